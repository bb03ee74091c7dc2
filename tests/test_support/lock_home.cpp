// Linked into every test program: the file locks of the programs' saves are kept in the build's
// own folder, never in the home of whoever runs them.

#include "platform/file_gate.h"

namespace {

[[maybe_unused]] const bool kLocksInTheBuild =
    (platform::SetLockHome(platform::LockHome::At(TORVEL_LOCK_HOME)), true);

}  // namespace
