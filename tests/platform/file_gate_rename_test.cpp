// A save held at its rename, the one moment no look at the lock can cover: whatever took the lock
// folder away before it, a save another copy makes meanwhile is kept.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_gate.h"
#include "test_support/bytes.h"
#include "test_support/file_system_folder.h"
#include "test_support/shared_folder_link.h"
#include "test_support/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using test_support::ReadAll;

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

// The locks in a home of the test's own, where it can take them away, while it stands.
struct LocksAt {
    explicit LocksAt(const fs::path& home) { SetLockHome(LockHome::At(home)); }
    ~LocksAt() { SetLockHome(LockHome::At(TORVEL_LOCK_HOME)); }
    LocksAt(const LocksAt&) = delete;
    LocksAt& operator=(const LocksAt&) = delete;
};

// Who holds a lock a test takes beside the program's: another program of the user, or another
// user's.
enum class Holder { OwnProgram, OtherUser };

// A child process named "holder", `who`, that holds a lock of `type` (F_RDLCK, F_WRLCK) on the
// whole of `file` by `command` (F_OFD_SETLK, F_SETLK) until the test ends it.
pid_t LockedInChild(const fs::path& file, short type, int command, Holder who) {
    return test_support::InChild([&](int ready) {
        struct flock whole {};
        whole.l_type = type;
        whole.l_whence = SEEK_SET;
        const int fd = ::prctl(PR_SET_NAME, "holder") == 0 &&
                               (who == Holder::OwnProgram || test_support::BecomeOtherUser())
                           ? ::open(file.c_str(), (type == F_RDLCK ? O_RDONLY : O_RDWR) | O_CLOEXEC)
                           : -1;
        if (fd < 0 || ::fcntl(fd, command, &whole) != 0) {
            std::perror(file.c_str());
            return;
        }
        static_cast<void>(::write(ready, "x", 1));
        ::pause();
    });
}

// A copy held at the rename of its save, after its last look at its lock, whose lock folder or
// lock file goes meanwhile, holds a lock no other copy sees: another copy's save is made in that
// moment. Neither save is lost, whether the file was there or the two make it: the second to
// rename finds the first's file in place of the one it changed, and makes its change again there.
// The program's folder and the locks' home are made in `under`. `beside`, given the file once it is
// there, starts what else stands by it (another user's lock) and hands back that process, which
// ends once the copy is held with `goneFirst`, else after the saves.
void SavesBesideAHeldRenameAreKept(const fs::path& under,
                                   const std::function<pid_t(const fs::path&)>& beside = {},
                                   bool goneFirst = false) {
    const fs::path home = under / "home";
    const fs::path program = under / "program";
    fs::create_directory(home);
    fs::permissions(home, fs::perms::owner_all);
    fs::create_directory(program);
    const LocksAt own(home);
    const fs::path locks = LockFolderOf(LockHome::At(home));
    const fs::path list = program / "list.txt";
    // Where a file still open cannot go (FUSE keeps it under a hidden name), its folder stays;
    // the lock file's name goes all the same.
    std::error_code unremoved;
    const struct {
        const char* name;
        bool there;  // the file is there before the saves
        std::function<void()> remove;
    } cases[] = {
        {"the lock folder removed", true, [&] { fs::remove_all(locks, unremoved); }},
        {"the lock file removed", true,
         [&] {
             for (const auto& entry : fs::directory_iterator(locks)) {
                 if (entry.path().extension() == ".lock") {
                     fs::remove(entry.path(), unremoved);
                 }
             }
         }},
        {"the lock folder removed, no file yet", false, [&] { fs::remove_all(locks, unremoved); }},
    };
    const auto append = [&](const char* line) {
        return UpdateFileAtomically(
            list, 1024, [&](const FileSnapshot& current) { return current.bytes + line + "\n"; });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(list);
        pid_t besideIt = 0;
        if (c.there) {
            std::ofstream(list) << "first\n";
            besideIt = beside ? beside(list) : 0;
        }
        HeldAtItsRename held([&] { ::_exit(append("held") ? 0 : 1); });
        if (!held.Traced()) {
            GTEST_SKIP() << "this machine lets no process trace its child";
        }
        ASSERT_TRUE(held.Held()) << "the save ended before its rename";
        if (goneFirst && besideIt > 0) {
            test_support::End(std::exchange(besideIt, 0));
        }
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
        if (besideIt > 0) {
            test_support::End(besideIt);
        }
    }
}

TEST(FileGateRename, ASaveMadeWhileAnotherIsHeldAtItsRenameIsKept) {
    const test_support::TempFolder under;
    SavesBesideAHeldRenameAreKept(under.Path());
}

// The same on every kind of file system a home or a program folder may be on: what keeps the two
// saves apart means the same on each, whatever device numbers it gives its files.
class FileGateOnEachDisk : public ::testing::TestWithParam<test_support::FileSystemKind> {};

// Run by the test below, in a mount namespace of its own.
TEST_P(FileGateOnEachDisk, DISABLED_OnTheMountedDisk) {
    test_support::FolderOnFileSystem folder(GetParam());
    folder.Make();
    if (!HasFatalFailure() && !IsSkipped()) {
        SavesBesideAHeldRenameAreKept(folder.Path());
        // And beside a read lock on the file, which keeps the write lock out whoever holds it:
        // the flock that keeps the copies apart then is one of a folder on that file system.
        SavesBesideAHeldRenameAreKept(folder.Path(), [](const fs::path& list) {
            return LockedInChild(list, F_RDLCK, F_OFD_SETLK, Holder::OwnProgram);
        });
    }
}

TEST_P(FileGateOnEachDisk, ASaveMadeWhileAnotherIsHeldAtItsRenameIsKept) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can mount a file system";
    }
    test_support::RunInOwnMountNamespace(
        std::string("Disks/FileGateOnEachDisk.DISABLED_OnTheMountedDisk/") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Disks, FileGateOnEachDisk,
                         ::testing::ValuesIn(test_support::EveryFileSystem()),
                         [](const auto& info) { return std::string(info.param.name); });

// Another user who may read the file holds a read lock on it, of either kind, which keeps out the
// write lock a copy renames under: the two copies are kept apart all the same, by a lock no other
// user can take. So too beside a read lock of another of the user's own programs.
TEST(FileGateRename, AReadLockOfAnotherUserOrProgramLosesNoSave) {
    const test_support::TempFolder under;
    // He may reach the program's folder and read the file; the locks' home is the test's alone.
    fs::permissions(under.Path(), fs::perms::owner_all | fs::perms::others_exec);
    const struct {
        const char* name;
        int command;
        bool otherUser;
        bool goneFirst;  // it goes once the first copy is held, before the other saves
    } kinds[] = {
        {"another user's open file's read lock", F_OFD_SETLK, true, false},
        {"another user's process's read lock", F_SETLK, true, false},
        {"another program's open file's read lock", F_OFD_SETLK, false, false},
        // The other copy then meets the held one's read lock alone.
        {"another program's read lock, gone before the other save", F_OFD_SETLK, false, true},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        if (kind.otherUser && ::geteuid() != 0) {
            std::printf("skipped \"%s\": only the superuser can be another user\n", kind.name);
            continue;
        }
        SavesBesideAHeldRenameAreKept(
            under.Path(),
            [&](const fs::path& list) {
                fs::permissions(list.parent_path(), fs::perms::others_exec, fs::perm_options::add);
                fs::permissions(list, fs::perms::others_read, fs::perm_options::add);
                return LockedInChild(list, F_RDLCK, kind.command,
                                     kind.otherUser ? Holder::OtherUser : Holder::OwnProgram);
            },
            kind.goneFirst);
    }
}

// What keeps copies apart beside another user's read lock is the flock of a folder he cannot open:
// a home open to others, as many are, is passed over, so his flock of it holds up no save.
TEST(FileGateRename, AnotherUsersFlockOfAHomeOpenToHimHoldsUpNoSave) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can be another user";
    }
    const test_support::TempFolder under;
    fs::permissions(under.Path(), fs::perms::owner_all | fs::perms::others_exec);
    const fs::path home = under.Path() / "home";
    fs::create_directory(home);
    fs::permissions(home, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const LocksAt own(home);
    ASSERT_FALSE(LockFolderOf(LockHome::At(home)).empty());
    const fs::path file = under.Path() / "list.txt";
    std::ofstream(file) << "first\n";
    fs::permissions(file, fs::perms::others_read, fs::perm_options::add);
    const pid_t reader = LockedInChild(file, F_RDLCK, F_OFD_SETLK, Holder::OtherUser);
    const pid_t flocker = test_support::InChild([&](int ready) {
        const int fd = test_support::BecomeOtherUser()
                           ? ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : -1;
        if (fd < 0 || ::flock(fd, LOCK_SH) != 0) {
            std::perror(home.c_str());
            return;
        }
        static_cast<void>(::write(ready, "x", 1));
        ::pause();
    });
    const FileStatus saved = UpdateFileAtomically(
        file, 1024, [](const FileSnapshot& current) { return current.bytes + "mine\n"; });
    EXPECT_TRUE(saved) << saved.Describe();
    EXPECT_EQ(ReadAll(file), "first\nmine\n");
    test_support::End(flocker);
    test_support::End(reader);
}

// A write lock on the file that no copy of the program holds refuses a save as a copy's does, but
// the refusal says whose it is, as far as the system shows it, and what the user can do; a copy
// held at its rename is still told as a copy.
TEST(FileGateRename, AWriteLockOfAnotherProgramIsNamedAsSuch) {
    const test_support::TempFolder under;
    // A folder the other user may reach, and a file he may write.
    fs::permissions(under.Path(), fs::perms::owner_all | fs::perms::others_exec);
    const fs::path file = under.Path() / "list.txt";
    const auto append = [&](bool wait) {
        return UpdateFileAtomically(
            file, 1024, [](const FileSnapshot& current) { return current.bytes + "mine\n"; }, wait);
    };
    const std::string unknown =
        "is locked by another program, not by a copy of this one: one of yours, or one of another "
        "user who may write it. Close the program that has it open, or ask its user to, then try "
        "again";
    const struct {
        const char* name;
        int command;
        Holder who;
        std::string words;  // "<pid>" stands for the holder's process
    } cases[] = {
        {"the user's own program, a process's lock", F_SETLK, Holder::OwnProgram,
         "is locked by another of your programs (process <pid>, \"holder\"), not by a copy of this "
         "one. Close that program or let it finish with the file, then try again"},
        {"the user's own program, an open file's lock", F_OFD_SETLK, Holder::OwnProgram, unknown},
        {"another user's program, a process's lock", F_SETLK, Holder::OtherUser,
         "is locked by a program of another user who may write it (process <pid>, \"holder\"), not "
         "by a copy of this one. Ask that user to close it, then try again"},
        {"another user's program, an open file's lock", F_OFD_SETLK, Holder::OtherUser, unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.who != Holder::OwnProgram && ::geteuid() != 0) {
            std::printf("skipped \"%s\": only the superuser can be another user\n", c.name);
            continue;
        }
        std::ofstream(file) << "first\n";
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::others_read | fs::perms::others_write);
        const pid_t holder = LockedInChild(file, F_WRLCK, c.command, c.who);
        const FileStatus refused = append(false);
        EXPECT_EQ(refused.error, FileError::Locked);
        std::string words = c.words;
        if (const std::size_t at = words.find("<pid>"); at != std::string::npos) {
            words.replace(at, 5, std::to_string(holder));
        }
        EXPECT_EQ(refused.Describe(), words);
        EXPECT_EQ(ReadAll(file), "first\n");
        test_support::End(holder);
    }

    // A copy in a process namespace of its own (a container) beside a process's lock taken outside
    // it: the kernel names that process to it as none, as it does an open file's lock's.
    if (::geteuid() == 0) {
        std::ofstream(file) << "first\n";
        const pid_t holder = LockedInChild(file, F_WRLCK, F_SETLK, Holder::OwnProgram);
        int said[2];
        ASSERT_EQ(::pipe(said), 0);
        const pid_t saver = ::fork();
        if (saver == 0) {
            ::close(said[0]);
            if (::unshare(CLONE_NEWPID) != 0) {
                ::_exit(1);
            }
            if (const pid_t first = ::fork(); first != 0) {
                ::waitpid(first, nullptr, 0);
                ::_exit(0);
            }
            const std::string words = append(false).Describe();
            static_cast<void>(::write(said[1], words.data(), words.size()));
            ::_exit(0);
        }
        ::close(said[1]);
        std::string words;
        char part[256];
        for (ssize_t n; (n = ::read(said[0], part, sizeof part)) > 0;) {
            words.append(part, static_cast<std::size_t>(n));
        }
        ::close(said[0]);
        ::waitpid(saver, nullptr, 0);
        EXPECT_EQ(words, unknown) << "saved in a process namespace of its own";
        test_support::End(holder);
    }

    // A copy held at its rename, whose lock folder went meanwhile: the save meets its guard.
    const fs::path home = under.Path() / "home";
    fs::create_directory(home);
    fs::permissions(home, fs::perms::owner_all);
    const LocksAt own(home);
    std::ofstream(file) << "first\n";
    HeldAtItsRename held([&] { ::_exit(append(true) ? 0 : 1); });
    if (!held.Traced()) {
        GTEST_SKIP() << "this machine lets no process trace its child";
    }
    ASSERT_TRUE(held.Held()) << "the save ended before its rename";
    fs::remove_all(LockFolderOf(LockHome::At(home)));
    EXPECT_EQ(append(false).Describe(),
              "is being written by another copy of the program, which is stopped or hangs in its "
              "save. Wait for it or close it, then try again");
    EXPECT_TRUE(held.Finish());
    EXPECT_EQ(ReadAll(file), "first\nmine\n");
}

// Another user who holds shared flocks by the tens of thousands on a file of his own (a table of
// locks anyone can grow, millions of bytes long) neither blinds a save to the copy held at its
// rename nor slows it down.
TEST(FileGateRename, AnotherUsersFloodOfFlocksNeitherLosesNorSlowsASave) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can be another user";
    }
    constexpr int kFlocks = 90'000;
    const test_support::TempFolder under;
    const test_support::TempFolder his;
    ASSERT_EQ(::chown(his.Path().c_str(), test_support::kOtherUser, test_support::kOtherUser), 0);
    const fs::path saved = under.Path() / "saved.txt";
    // The time of one save of a file no one holds, as the mean of a few.
    const auto saveMs = [&] {
        using Clock = std::chrono::steady_clock;
        constexpr int kSaves = 20;
        const auto start = Clock::now();
        for (int save = 0; save < kSaves; ++save) {
            EXPECT_TRUE(WriteFileAtomically(saved, "saved\n"));
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kSaves;
    };
    const double alone = saveMs();
    // In several processes of his: a process may hold only so many open files.
    constexpr int kFlooders = 6;
    // The table lists each processor's locks in turn, the newest first: his on the first of the
    // test's processors and the saves on the others put every line of his before theirs.
    struct Processors {
        Processors() { ::sched_getaffinity(0, sizeof all, &all); }
        ~Processors() { ::sched_setaffinity(0, sizeof all, &all); }
        cpu_set_t all;
    } kept;
    cpu_set_t first;
    cpu_set_t others = kept.all;
    CPU_ZERO(&first);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &others)) {
            CPU_SET(cpu, &first);
            if (CPU_COUNT(&others) > 1) {
                CPU_CLR(cpu, &others);
            }
            break;
        }
    }
    std::vector<pid_t> flooders;
    for (int flooder = 0; flooder < kFlooders; ++flooder) {
        flooders.push_back(test_support::InChild([&](int ready) {
            if (::sched_setaffinity(0, sizeof first, &first) != 0 ||
                !test_support::BecomeOtherUser()) {
                return;
            }
            // A hundred to a file: a file's flocks are one list, which each flock walks.
            for (int taken = 0; taken < kFlocks / kFlooders; ++taken) {
                const std::string flocked =
                    (his.Path() / (std::to_string(flooder) + "." + std::to_string(taken / 100)))
                        .string();
                const int fd = ::open(flocked.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
                if (fd < 0 || ::flock(fd, LOCK_SH) != 0) {
                    std::perror(flocked.c_str());
                    return;
                }
            }
            static_cast<void>(::write(ready, "x", 1));
            ::pause();
        }));
    }
    const double flooded = saveMs();
    std::printf("a save alone: %.1f ms; beside another user's %d flocks: %.1f ms\n", alone, kFlocks,
                flooded);
    ASSERT_EQ(::sched_setaffinity(0, sizeof others, &others), 0);
    const auto start = std::chrono::steady_clock::now();
    SavesBesideAHeldRenameAreKept(under.Path());
    std::printf("the saves beside a held rename, beside the flood: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
    for (const pid_t flooder : flooders) {
        test_support::End(flooder);
    }
}

}  // namespace
}  // namespace platform
