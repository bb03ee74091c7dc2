#include "kernel/folder_maker.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "kernel/trace_log.h"
#include "platform/aside_call.h"
#include "platform/clock.h"
#include "platform/file_gate.h"
#include "platform/thread.h"
#include "ui/message_sink.h"

namespace {

std::string NotAnswering(const std::string& folder, const std::string& use) {
    return "The " + use + " folder " + folder +
           " does not answer: its disk may have stopped (a network share, a USB disk). " +
           (use == "snapshot" ? "Snapshots wait until it answers."
                              : "Recordings are not started there until it answers.");
}

std::string NotMade(const std::string& folder, const std::string& use, const std::string& why) {
    return "The " + use + " folder " + folder + " was not made: " + why;
}

void Tell(const std::string& text, bool box) {
    TraceLogWrite(text.c_str());
    if (box) {
        ui::ShowMessage(text);
    }
}

// How often a recording's wait for its folder looks whether its time is up.
constexpr std::chrono::milliseconds kLook(20);

}  // namespace

// A making under way, once its watcher has started it, and whether the user has been told that
// it does not answer.
struct FolderMaker::Making {
    std::optional<platform::AsideCall<platform::FileStatus>> call;
    bool told = false;
};

// The folders whose making is under way. The watching threads share it with the maker.
struct FolderMaker::Book {
    mutable std::mutex mutex;
    std::condition_variable answered;
    std::map<std::string, Making> waiting;
};

FolderMaker::FolderMaker() : m_book(std::make_shared<Book>()) {}

FolderMaker& FolderMaker::Instance() {
    static FolderMaker maker;
    return maker;
}

std::uint32_t FolderMaker::Watch(const std::shared_ptr<Book>& book, const std::string& folder,
                                 const std::string& use) {
    platform::AsideCall<platform::FileStatus> making(
        [folder] { return platform::MakeFolders(folder); });
    {
        std::lock_guard lock(book->mutex);
        book->waiting.at(folder).call = making;
    }
    std::optional<platform::FileStatus> made = making.Wait(kAnswerMs);
    bool told = false;
    if (!made && making.Started() && !platform::StopRequested()) {
        {
            std::lock_guard lock(book->mutex);
            book->waiting.at(folder).told = told = true;
        }
        Tell(NotAnswering(folder, use), true);
        made = making.Wait(platform::kInfinite);
    }
    // Told before the making counts as ended, so whoever sees it end finds it told.
    if (!making.Started()) {
        Tell(NotMade(folder, use, "no thread could be started to make it"), true);
    } else if (made && !*made) {
        Tell("The " + use + " folder " + folder + " could not be made: " + made->Describe(), false);
    } else if (made && told) {
        Tell("The " + use + " folder " + folder + " answers again", false);
    }
    {
        std::lock_guard lock(book->mutex);
        book->waiting.erase(folder);
    }
    book->answered.notify_all();
    // Without an answer the program is ending: the making finishes in the background.
    return 0;
}

bool FolderMaker::Start(const std::string& folder, const std::string& use) {
    std::string refusal;
    {
        std::lock_guard lock(m_book->mutex);
        if (m_book->waiting.contains(folder)) {
            return true;
        }
        if (m_book->waiting.size() >= kMostWaiting) {
            refusal = std::to_string(m_book->waiting.size()) +
                      " folders on disks that do not answer still wait";
        } else {
            m_book->waiting.emplace(folder, Making{});
            platform::Handle thread = platform::StartThread(
                [book = m_book, folder, use] { return Watch(book, folder, use); });
            if (thread) {
                // The thread ends by itself; the program's end stops it as every other.
                platform::CloseObject(thread);
                return true;
            }
            m_book->waiting.erase(folder);
            refusal = "no thread could be started to make it";
        }
    }
    Tell(NotMade(folder, use, refusal), true);
    return false;
}

void FolderMaker::Make(const std::string& folder, const std::string& use) {
    if (!folder.empty()) {
        static_cast<void>(Start(folder, use));
    }
}

std::string FolderMaker::Answering(const std::string& folder, const std::string& use,
                                   std::uint32_t waitMs) {
    if (folder.empty()) {
        return {};
    }
    if (!Start(folder, use)) {
        return NotAnswering(folder, use);
    }
    std::unique_lock lock(m_book->mutex);
    for (;;) {
        const auto it = m_book->waiting.find(folder);
        if (it == m_book->waiting.end()) {
            return {};
        }
        // One the user was told of answers no sooner for a wait.
        if (it->second.told || (it->second.call && it->second.call->RunningForMs() >= waitMs)) {
            return NotAnswering(folder, use);
        }
        m_book->answered.wait_for(lock, kLook);
    }
}

std::size_t FolderMaker::Waiting() const {
    std::lock_guard lock(m_book->mutex);
    return m_book->waiting.size();
}
