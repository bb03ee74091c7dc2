#pragma once

namespace test_support {

// The screen a Qt suite's windows are shown on, set by each suite (tests/CMakeLists.txt): the
// offscreen platform's description of it, and the Qt scale ("" where the suite names none).
extern const char* const kSuiteScreenFile;
extern const char* const kSuiteScale;

}  // namespace test_support
