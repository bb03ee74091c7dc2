// The rename that places a file over the one a save holds the lock of: the hold's last word,
// made under the flock of the file it replaces.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "platform/file_gate.h"
#include "platform/file_gate_internal.h"
#include "platform/thread.h"

namespace platform::gate {
namespace {

// Whether a process of this user holds an flock on the file open as `fd`, as /proc/locks shows
// the holders ("1: FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> 0 EOF"). Another user who may
// read a file may flock it too, which no copy of ours waits for.
bool FlockedByThisUser(int fd) {
    struct stat file {};
    if (::fstat(fd, &file) != 0) {
        return false;
    }
    char key[64];
    std::snprintf(key, sizeof key, "%02x:%02x:%llu", ::major(file.st_dev), ::minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    const Fd locks(::open("/proc/locks", O_RDONLY | O_CLOEXEC));
    std::string text;
    char chunk[4096];
    for (ssize_t n = 0; locks.Get() >= 0 && text.size() < (std::size_t{1} << 22) &&
                        (n = ::read(locks.Get(), chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        char kind[16] = {};
        char device[64] = {};
        int pid = 0;
        struct stat holder {};
        if (std::sscanf(text.substr(at, end - at).c_str(), "%*s %15s %*s %*s %d %63s", kind, &pid,
                        device) == 3 &&
            std::string_view(kind) == "FLOCK" && std::string_view(device) == key &&
            ::stat(("/proc/" + std::to_string(pid)).c_str(), &holder) == 0 &&
            holder.st_uid == ::geteuid()) {
            return true;
        }
        at = end + 1;
    }
    return false;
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
// the file the rename replaces is flocked from the look at the name to the rename, which every
// copy's placing does, so of two copies that both believe they hold the lock (the lock folder went
// after one's last look at its hold) the second finds the first's file where its change started
// from another and makes its change again to it, and a name that had no file is taken only while
// it still has none. The flock is held for that moment alone: a wait for it is a wait for a copy
// stopped in it, bounded as the line's (in looks, one a millisecond, so a waiter
// the machine did not run counts nothing against it); one another user holds (who may read the
// file) is none.
FileStatus FileLock::Replace(int folder, const std::string& temp, const std::string& name) const {
    const FileLock& owner = m_outer ? *m_outer : *this;
    int looks = 0;
    for (;;) {
        Fd there(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // A file the user may write but not read is replaced without its flock.
        const bool readable = there.Get() >= 0 || errno != EACCES;
        if (!readable) {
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
        while (readable && ::flock(there.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                return SystemError();
            }
            if (!FlockedByThisUser(there.Get())) {
                break;
            }
            if (!owner.m_wait || ++looks >= kFileLockWaitMs || StopRequested()) {
                FileStatus held{FileError::Locked, 0};
                held.heldSeconds = looks / 1000;
                return held;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        struct stat info {};
        if (::fstat(there.Get(), &info) != 0) {
            return SystemError();
        }
        if (!S_ISREG(info.st_mode)) {
            return Refused(FileError::NotRegular);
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
