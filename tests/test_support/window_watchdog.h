#pragma once

namespace test_support {

// The window tests' watchdog: a test whose modal window is still open this many seconds after
// the test began has every modal window ended, nested ones included, and fails naming them. A
// test that rightly keeps a window open longer (a long download through the sanitizers) asks
// for more time at its start.
inline constexpr int kWindowTestSeconds = 60;
void AllowThisTestSeconds(int seconds);

}  // namespace test_support
