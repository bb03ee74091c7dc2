// The rename that places a file over the one a save holds the lock of: the hold's last word,
// made under a write lock of the file it replaces.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "platform/file_gate.h"
#include "platform/file_gate_internal.h"
#include "platform/thread.h"

namespace platform::gate {
namespace {

// The bytes every placing's guard locks, from the file's start: more than any file holds, and of
// a length no other program's lock is likely to have. The kernel tells of a lock in the way its
// range and kind, but not whose it is (an open file's lock names no process, nor does a lock of a
// process in another process namespace): a write lock of exactly this range is a copy's guard,
// any other one another program's.
constexpr off_t kGuardBytes = (off_t{1} << 62) + 0x2a5;

struct flock GuardRange(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_len = kGuardBytes;
    return range;
}

// A lock of `type` on the guard's range of the file open as `fd`, held by that open file (so it
// keeps the process's other threads out too, and no other descriptor's close lets it go).
bool LockGuard(int fd, short type) {
    struct flock range = GuardRange(type);
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// The write lock that stands on the guard's range of the file open as `fd`, whoever holds it
// (l_type F_UNLCK when there is none). Only a process that may write the file can hold one;
// another user who may only read it can hold read locks alone, which this does not see, however
// many locks of any kind he holds elsewhere. The kernel answers from that one file's locks, the
// same on every file system.
struct flock WriteLockOn(int fd) {
    struct flock asked = GuardRange(F_RDLCK);
    if (::fcntl(fd, F_OFD_GETLK, &asked) != 0) {
        asked.l_type = F_UNLCK;
    }
    return asked;
}

// The name /proc gives process `pid`, with anything unprintable in it shown as "?".
std::string ProgramName(int pid) {
    std::string name = ProcText("/proc/" + std::to_string(pid) + "/comm", 64);
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    for (char& c : name) {
        c = std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
    return name;
}

// The refusal of a placing that gave up, after `looks`, on a copy's guard.
FileStatus CopyHolds(int looks) {
    FileStatus status{FileError::Locked, 0};
    status.heldSeconds = looks / 1000;
    return status;
}

// The refusal of a placing that gave up on the write lock `held` after `looks`: a copy's guard
// by its range; any other lock is another program's, named as far as the kernel and /proc show
// it (whose a process is by the owner of its folder there).
FileStatus LockedBy(const struct flock& held, int looks) {
    FileStatus status = CopyHolds(looks);
    if (held.l_start == 0 && held.l_len == kGuardBytes) {
        return status;
    }
    status.owner = LockOwner::Program;
    if (held.l_pid <= 0) {
        return status;
    }
    // A process /proc does not show (hidden from other users) is named by its number alone.
    status.code = held.l_pid;
    struct stat process {};
    if (::stat(("/proc/" + std::to_string(held.l_pid)).c_str(), &process) != 0) {
        return status;
    }
    status.owner =
        process.st_uid == ::geteuid() ? LockOwner::OwnProgram : LockOwner::OtherUsersProgram;
    status.program = ProgramName(held.l_pid);
    return status;
}

// Renames `temp` over `name` in `folder` only while nothing has the name, even as it appears
// meanwhile (EEXIST then); where the file system knows no such rename, by a link and an unlink,
// and where it knows no links either (a share without them), by a plain rename.
bool RenameNoReplace(int folder, const std::string& temp, const std::string& name) {
    if (::renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    if (::linkat(folder, temp.c_str(), folder, name.c_str(), 0) == 0) {
        ::unlinkat(folder, temp.c_str(), 0);
        return true;
    }
    return errno != EEXIST && ::renameat(folder, temp.c_str(), folder, name.c_str()) == 0;
}

// The file at `name` in `folder`, open to be locked: for reading and writing where the user may
// both, for writing alone else; else as a path (ENOENT when there is none), which takes no lock.
Fd OpenToGuard(int folder, const std::string& name, bool& lockable) {
    constexpr int kHow = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Fd there(::openat(folder, name.c_str(), O_RDWR | kHow));
    if (there.Get() < 0 && errno == EACCES) {
        there = Fd(::openat(folder, name.c_str(), O_WRONLY | kHow));
    }
    lockable = there.Get() >= 0;
    if (!lockable && errno != ENOENT) {
        there = Fd(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    return there;
}

}  // namespace

// Whether `a` and `b` are open as one file or folder.
bool SameFile(int a, int b) {
    struct stat first {};
    struct stat second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The hold's last word, which no cleaner can take away as it can the lock folder or a lock file:
// the file the rename replaces is write-locked from the look at the name to the rename, which
// every copy's placing does, so of two copies that both believe they hold the lock (the lock folder
// went after one's last look at its hold) the second finds the first's file where its change
// started from another and makes its change again to it, and a name that had no file is taken only
// while it still has none. The lock is held for that moment alone: a wait for it is a wait for a
// copy stopped in it, bounded as the line's (in looks, one a millisecond, so a waiter the machine
// did not run counts nothing against it); a write lock another program holds is waited for so too.
//
// Another user who may read the file may hold read locks on it, which keep the write lock out
// (and flocks, which it never meets). Those hold up no save: the placing shares them, with a read
// lock of its own, and two copies are kept apart instead by the flock of a folder no other user
// may open, the outermost on the way to the locks' folder (the home or its cache folder, which a
// cleaner of the locks' folder leaves; the locks' folder itself at worst). As every placing in the
// way of a copy's read lock meets read locks alone, it takes that flock too, whatever went of the
// other users' locks meanwhile. A file that cannot be opened for writing (one running as a
// program), or a file system that keeps no such locks, is replaced without the guard: the lock
// file's look before the rename still stands.
FileStatus FileLock::Replace(int folder, const std::string& temp, const std::string& name) const {
    const FileLock& owner = m_outer ? *m_outer : *this;
    int looks = 0;
    // One look more of a wait for a guard another holds; false when the wait is over.
    const auto waited = [&] {
        if (!owner.m_wait || ++looks >= kFileLockWaitMs || StopRequested()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    };
    for (;;) {
        bool lockable = false;
        Fd there = OpenToGuard(folder, name, lockable);
        if (there.Get() < 0) {
            if (errno != ENOENT) {
                return SystemError();
            }
            if (RenameNoReplace(folder, temp, name)) {
                return Ok();
            }
            if (errno != EEXIST) {
                return SystemError();
            }
            continue;
        }
        struct stat info {};
        if (::fstat(there.Get(), &info) != 0) {
            return SystemError();
        }
        if (!S_ISREG(info.st_mode)) {
            return Refused(FileError::NotRegular);
        }
        Fd apart;  // the private folder's flock, where read locks keep the write lock out
        for (bool readLocked = false; lockable && !LockGuard(there.Get(), F_WRLCK);) {
            if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
                break;
            }
            // Read locks alone stand in the way when no write lock is seen twice in a row: once
            // may be a holder that let go between the two looks.
            if (const struct flock held = WriteLockOn(there.Get()); held.l_type != F_UNLCK) {
                readLocked = false;
                if (!waited()) {
                    return LockedBy(held, looks);
                }
                continue;
            }
            if (!std::exchange(readLocked, true)) {
                continue;
            }
            // A write lock taken meanwhile is waited for as any other.
            if (!LockGuard(there.Get(), F_RDLCK) && (errno == EAGAIN || errno == EACCES)) {
                readLocked = false;
                continue;
            }
            Refusals refused;
            LockFolder(CurrentLockHome(), refused, &apart);
            while (apart.Get() >= 0 && ::flock(apart.Get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK && errno != EINTR) {
                    apart.Reset();  // a file system without flocks of folders
                } else if (!waited()) {
                    return CopyHolds(looks);
                }
            }
            break;
        }
        if (!StillNamed(folder, name, there.Get())) {
            continue;
        }
        if (owner.m_reading &&
            (owner.m_read.Get() < 0 || !SameFile(owner.m_read.Get(), there.Get()))) {
            return {FileError::LockFolder, kWrittenMeanwhile};
        }
        return ::renameat(folder, temp.c_str(), folder, name.c_str()) == 0 ? Ok() : SystemError();
    }
}

}  // namespace platform::gate
