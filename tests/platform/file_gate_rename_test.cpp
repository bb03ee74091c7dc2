// A save held at its rename, the one moment no look at the lock can cover: whatever took the lock
// folder away before it, a save another copy makes meanwhile is kept.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "platform/file_gate.h"
#include "test_support/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Places(std::uint64_t call) {
    switch (call) {
#ifdef SYS_rename
        case SYS_rename:
#endif
        case SYS_renameat:
        case SYS_renameat2:
        case SYS_linkat:
            return true;
        default:
            return false;
    }
}

// `save` in a child process that this process traces and holds at the entry of its first rename
// (or link, where the file system renames nothing over nothing): a copy stopped there by the
// machine, after every look it takes at its lock.
class HeldAtItsRename {
public:
    explicit HeldAtItsRename(const std::function<void()>& save) {
        m_pid = ::fork();
        if (m_pid == 0) {
            if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
                ::_exit(2);
            }
            ::raise(SIGSTOP);
            save();
            ::_exit(0);
        }
        int status = 0;
        if (::waitpid(m_pid, &status, 0) != m_pid || !WIFSTOPPED(status)) {
            m_pid = -1;
            return;
        }
        ::ptrace(PTRACE_SETOPTIONS, m_pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
        for (long signal = 0;;) {
            if (::ptrace(PTRACE_SYSCALL, m_pid, nullptr, signal) != 0 ||
                ::waitpid(m_pid, &status, 0) != m_pid || !WIFSTOPPED(status)) {
                return;
            }
            signal = 0;
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                signal = WSTOPSIG(status);
                continue;
            }
            __ptrace_syscall_info call{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, m_pid, sizeof call, &call) > 0 &&
                call.op == PTRACE_SYSCALL_INFO_ENTRY && Places(call.entry.nr)) {
                m_held = true;
                return;
            }
        }
    }
    ~HeldAtItsRename() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Finish();
        }
    }
    HeldAtItsRename(const HeldAtItsRename&) = delete;
    HeldAtItsRename& operator=(const HeldAtItsRename&) = delete;

    // Whether the machine lets a process trace its child (a container's rules may not).
    bool Traced() const { return m_pid > 0; }
    bool Held() const { return m_held; }

    // Lets it go on; true when it ended well.
    bool Finish() {
        if (m_held) {
            ::ptrace(PTRACE_DETACH, m_pid, nullptr, nullptr);
            m_held = false;
        }
        int status = 0;
        const bool ended = ::waitpid(m_pid, &status, 0) == m_pid;
        m_pid = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t m_pid = -1;
    bool m_held = false;
};

// A copy held at the rename of its save, after its last look at its lock, whose lock folder or
// lock file goes meanwhile, holds a lock no other copy sees: another copy's save is made in that
// moment. Neither save is lost, whether the file was there or the two make it: the second to
// rename finds the first's file in place of the one it changed, and makes its change again there.
TEST(FileGateRename, ASaveMadeWhileAnotherIsHeldAtItsRenameIsKept) {
    // The locks in a home of the test's own, where it can take them away.
    struct OwnLockHome {
        OwnLockHome() { SetLockHome(LockHome::At(home.Path())); }
        ~OwnLockHome() { SetLockHome(LockHome::At(TORVEL_LOCK_HOME)); }
        test_support::TempFolder home;
    } own;
    test_support::TempFolder program;
    const fs::path locks = LockFolderOf(LockHome::At(own.home.Path()));
    const fs::path list = program.Path() / "list.txt";
    const struct {
        const char* name;
        bool there;  // the file is there before the saves
        std::function<void()> remove;
    } cases[] = {
        {"the lock folder removed", true, [&] { fs::remove_all(locks); }},
        {"the lock file removed", true,
         [&] {
             for (const auto& entry : fs::directory_iterator(locks)) {
                 if (entry.path().extension() == ".lock") {
                     fs::remove(entry.path());
                 }
             }
         }},
        {"the lock folder removed, no file yet", false, [&] { fs::remove_all(locks); }},
    };
    const auto append = [&](const char* line) {
        return UpdateFileAtomically(
            list, 1024, [&](const FileSnapshot& current) { return current.bytes + line + "\n"; });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(list);
        if (c.there) {
            std::ofstream(list) << "first\n";
        }
        HeldAtItsRename held([&] { ::_exit(append("held") ? 0 : 1); });
        if (!held.Traced()) {
            GTEST_SKIP() << "this machine lets no process trace its child";
        }
        ASSERT_TRUE(held.Held()) << "the save ended before its rename";
        c.remove();
        std::atomic<bool> saved{false};
        std::atomic<bool> ended{false};
        std::thread other([&] {
            saved = static_cast<bool>(append("other"));
            ended = true;
        });
        // A second for the other save to end: the held copy, let go after it, loses it where
        // nothing but its looks at the lock stands in its way; the save that waits for it is kept.
        for (int ms = 0; ms < 1000 && !ended; ++ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(held.Finish());
        other.join();
        EXPECT_TRUE(saved);
        const std::string first = c.there ? "first\n" : "";
        const std::string kept = ReadAll(list);
        EXPECT_TRUE(kept == first + "held\nother\n" || kept == first + "other\nheld\n") << kept;
    }
}

}  // namespace
}  // namespace platform
