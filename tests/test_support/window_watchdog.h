#pragma once

namespace test_support {

// The window tests' watchdog: a test that holds a window (a modal loop, a box, a menu) open this
// many seconds has every such window ended, nested modal loops innermost first, and fails naming
// them. A test that rightly keeps one window open longer (a long download through the
// sanitizers) asks for more time.
inline constexpr int kWindowTestSeconds = 60;
void AllowThisTestSeconds(int seconds);

}  // namespace test_support
