#include "kernel/copy_wait.h"

#include <unistd.h>

#include "platform/file_gate.h"
#include "platform/thread.h"
#include "ui/message_sink.h"

namespace {

// How long the window's thread waits for the work before its events run meanwhile.
constexpr std::uint32_t kQuietMs = 50;
// A cancelled wait ends within a look of the lock's line; this only bounds a write under way.
constexpr std::uint32_t kWorkEndMs = 10'000;

const char* DoingText(platform::LockHolding holding) {
    switch (holding) {
        case platform::LockHolding::Working:
            return " and is at work in its save";
        case platform::LockHolding::Stopped:
            return " and is stopped in its save";
        case platform::LockHolding::Asleep:
            return " and is asleep in its save";
        case platform::LockHolding::Unseen:
            break;
    }
    return "";
}

}  // namespace

std::string CopyWaitText(const std::filesystem::path& file) {
    // A save of this very copy (a slow disk, a busy machine) or no hold at all is no other copy's.
    const platform::LockHolder holder = platform::HolderOfLock(file);
    if (holder.pid == 0 || holder.pid == ::getpid()) {
        return {};
    }
    return "Waiting for " + file.string() + ": another copy of the program (process " +
           std::to_string(holder.pid) + ") holds it" + DoingText(holder.holding) +
           ". Cancel stops waiting.";
}

void RunWaitingForCopy(const std::filesystem::path& file, const std::function<void()>& work) {
    const platform::Handle ended = platform::CreateEventObject(true, false);
    if (!ui::IsGuiThread() || !ended) {
        platform::CloseObject(ended);
        work();
        return;
    }
    platform::HandleField thread;
    thread = platform::StartThread([&] {
        work();
        platform::SetEvent(ended);
        return 0u;
    });
    if (!thread.Get()) {
        platform::CloseObject(ended);
        work();
        return;
    }
    // A read or save no one holds up ends within the moment: the window's events run only for
    // one that waits, so nothing queued meanwhile runs before the caller expects it.
    if (platform::WaitForObject(ended, kQuietMs) != platform::kWaitObject0) {
        const auto running = [&] {
            return platform::WaitForObject(ended, 0) != platform::kWaitObject0;
        };
        if (!ui::ShowWaiting(running, [&] { return CopyWaitText(file); })) {
            // The user's input still waits for the work's end, as it did before the box.
            platform::RequestStop(thread.Get());
            ui::RunEventsWhile(running, true);
        }
    }
    platform::StopThread(thread, kWorkEndMs);
    platform::CloseObject(ended);
}
