// Linked into every test program: the tests change the clock's speed while the program waits, so
// every wait follows such a change from the start, also one begun before the first change.

#include "platform/clock.h"

namespace {

[[maybe_unused]] const bool kClockVaries = (platform::SetClockSpeed(1.0), true);

}  // namespace
