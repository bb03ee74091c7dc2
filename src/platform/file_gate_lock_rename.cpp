// The rename that places a file over the one a save holds the lock of: the hold's last word,
// made under a write lock of the file it replaces.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Whether a write lock stands on the file open as `fd`, whoever holds it. Only a process that may
// write the file can hold one; another user who may only read it can hold read locks alone, which
// this does not see, however many locks of any kind he holds elsewhere. The kernel answers from
// that one file's locks, the same on every file system.
bool WriteLocked(int fd) {
    struct flock asked {};
    asked.l_type = F_RDLCK;
    asked.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_GETLK, &asked) == 0 && asked.l_type != F_UNLCK;
}

// The placing's guard: a write lock of the whole file open as `fd`, held by that open file (so it
// keeps the process's other threads out too, and no other descriptor's close lets it go).
bool GuardWith(int fd) {
    struct flock guard {};
    guard.l_type = F_WRLCK;
    guard.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &guard) == 0;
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
// did not run counts nothing against it). Only those who may write the file take a write lock;
// read locks of another user who may read it (and flocks, which it never meets) hold up no save,
// and where they stand in the way of the guard the rename is made without it. A file that cannot
// be opened for writing (one running as a program) or a file system that keeps no such locks is
// replaced without the guard too: the lock file's look before the rename still stands.
FileStatus FileLock::Replace(int folder, const std::string& temp, const std::string& name) const {
    const FileLock& owner = m_outer ? *m_outer : *this;
    int looks = 0;
    for (;;) {
        Fd there(::openat(folder, name.c_str(),
                          O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        const bool guard = there.Get() >= 0;
        if (!guard && errno != ENOENT) {
            there = Fd(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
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
        for (bool readLocked = false; guard && !GuardWith(there.Get());) {
            if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
                break;
            }
            // Read locks alone stand in the way (no copy of ours takes one) when no write lock
            // is seen twice in a row: once may be a holder that let go between the two looks.
            if (!WriteLocked(there.Get())) {
                if (std::exchange(readLocked, true)) {
                    break;
                }
                continue;
            }
            readLocked = false;
            if (!owner.m_wait || ++looks >= kFileLockWaitMs || StopRequested()) {
                FileStatus held{FileError::Locked, 0};
                held.heldSeconds = looks / 1000;
                return held;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
