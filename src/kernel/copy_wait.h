#pragma once

// A read or save of a file the user's other copies of the program share, which may wait for
// another copy's hold of it. The window's thread never stands still for it: there the work runs
// on a thread of its own while the window's events go on, and once it has taken a moment a box
// says which copy holds the file and what that copy is doing, with Cancel, while another copy
// holds it. The user's input waits for the work's end, also after Cancel. Cancel ends the wait
// as the lock's own refusal does (platform::FileError::Locked), so the caller asks what it asks
// after one. On any other thread the work runs at once.

#include <filesystem>
#include <functional>
#include <string>

// Runs `work`, which reads or saves `file`, as above; returns once it has ended.
void RunWaitingForCopy(const std::filesystem::path& file, const std::function<void()>& work);

// What the box says while another copy holds `file`; empty while none does (no one, or this
// copy itself holds it).
std::string CopyWaitText(const std::filesystem::path& file);
