// Keeping a damaged or foreign file aside (KeepFileAside), and whether a file is the user's own
// (LookAtOwnFile).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_gate.h"
#include "platform/file_gate_internal.h"

namespace platform {

using namespace gate;

KeptAside KeepFileAside(const FileSnapshot& snapshot) {
    KeptAside kept;
    const Resolved r = Walk(AT_FDCWD, snapshot.path, false);
    if (!r.status) {
        kept.status = r.status;
        Report(snapshot.path, kept.status);
        return kept;
    }
    const Fd& folder = r.folder;
    const std::string& name = r.name;
    const FileLock lock(folder.Get(), name, true);
    kept.status = lock.Status();
    struct stat there {};
    if (kept.status && ::fstatat(folder.Get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        kept.status = SystemError();
    }
    // Another copy of the program replaced the file since it was read: that one is not damaged.
    if (kept.status && (there.st_dev != snapshot.device || there.st_ino != snapshot.inode)) {
        kept.status = SystemError(ESTALE);
    }
    const auto asideName = [&](int n) {
        return name + (n == 1 ? ".damaged" : ".damaged-" + std::to_string(n));
    };
    // Two copies that read one damaged file at once both come to keep it aside: the second finds
    // it gone, most likely under a keep-aside name, which is then where the user finds it.
    if (kept.status.error == FileError::System &&
        (kept.status.code == ENOENT || kept.status.code == ESTALE)) {
        kept.gone = true;
        for (int n = 1; n <= kMaxKeptAside && !kept.elsewhere; ++n) {
            struct stat aside {};
            if (::fstatat(folder.Get(), asideName(n).c_str(), &aside, AT_SYMLINK_NOFOLLOW) == 0 &&
                aside.st_dev == snapshot.device && aside.st_ino == snapshot.inode) {
                kept.elsewhere = snapshot.path.parent_path() / asideName(n);
            }
        }
        if (kept.elsewhere) {
            Report(snapshot.path, Ok(),
                   "was kept aside as " + kept.elsewhere->string() + " by another copy");
        } else {
            Report(snapshot.path, kept.status);
        }
        return kept;
    }
    for (int n = 1; kept.status && n <= kMaxKeptAside; ++n) {
        const std::string aside = asideName(n);
        // Never over a name that is taken, not even by one that appears while we look.
        int moved =
            ::renameat2(folder.Get(), name.c_str(), folder.Get(), aside.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            moved = ::linkat(folder.Get(), name.c_str(), folder.Get(), aside.c_str(), 0);
            if (moved == 0) {
                ::unlinkat(folder.Get(), name.c_str(), 0);
            }
        }
        if (moved == 0) {
            kept.aside = snapshot.path.parent_path() / aside;
            SyncFolder(folder.Get());
            Report(snapshot.path, kept.status, "was kept aside as " + kept.aside->string());
            return kept;
        }
        if (errno != EEXIST) {
            kept.status = SystemError();
        }
    }
    if (kept.status) {
        kept.status = Refused(FileError::NamesTaken);
    }
    Report(snapshot.path, kept.status);
    return kept;
}

FoundFile LookAtOwnFile(int folder, const std::string& name) {
    FoundFile found;
    const Fd fd(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &info) != 0) {
        const int error = errno;
        found.missing = error == ENOENT;
        if (!found.missing) {
            found.notOwn = "cannot be looked at: " + std::string(std::strerror(error));
        }
        return found;
    }
    found.device = info.st_dev;
    found.inode = info.st_ino;
    const LockHome who = CurrentLockHome();
    if (S_ISLNK(info.st_mode)) {
        found.notOwn = "is a symbolic link";
    } else if (!S_ISREG(info.st_mode)) {
        found.notOwn = "is not a regular file";
    } else if (info.st_uid != ::geteuid()) {
        found.notOwn = "belongs to another user";
    } else if ((info.st_mode & S_IWOTH) != 0 ||
               ((info.st_mode & S_IWGRP) != 0 && !(who.privateGroup && info.st_gid == who.gid))) {
        found.notOwn = "may be written by other users (its permissions)";
    } else if (AclLetsOthersWrite(fd.Get(), info, who)) {
        found.notOwn = "may be written by other users (its access control list)";
    }
    return found;
}

}  // namespace platform
