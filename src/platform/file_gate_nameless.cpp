// New files made for the program's own output: nameless ones (O_TMPFILE) named once whole, and
// their stand-ins made by name where the file system has none.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/file_gate.h"
#include "platform/file_gate_internal.h"

namespace platform {
namespace {

std::atomic<bool> g_refuseNameless{false};

}  // namespace

using namespace gate;

CreatedFile CreateNewFile(const fs::path& folder, const std::function<std::string(int)>& nameOf,
                          int tries, mode_t mode) {
    CreatedFile made;
    Resolved r = Walk(AT_FDCWD, folder.empty() ? fs::path(".") : folder, false, Into::Folder);
    made.status = r.status;
    made.path = r.refused.empty() ? folder : r.refused;
    for (int n = 0; made.status && n < tries; ++n) {
        std::string name = nameOf(n);
        const OpenedFile file = MakeFileIn(r.folder.Get(), name, mode);
        if (file.fd >= 0) {
            made.fd = file.fd;
            made.folder = r.folder.Release();
            made.path = folder / name;
            made.name = std::move(name);
            return made;
        }
        if (file.status.code != EEXIST) {
            made.status = file.status;
            made.path = folder / name;
        }
    }
    if (made.status) {
        made.status = SystemError(EEXIST);
    }
    Report(made.path, made.status);
    return made;
}

void RefuseNamelessFiles(bool refuse) {
    g_refuseNameless = refuse;
}

CreatedFile CreateAnonymousFile(const fs::path& folder,
                                const std::function<std::string(int)>& nameOf, int tries,
                                mode_t mode) {
    CreatedFile made;
    Resolved r = Walk(AT_FDCWD, folder.empty() ? fs::path(".") : folder, false, Into::Folder);
    made.status = r.status;
    made.path = r.refused.empty() ? folder : r.refused;
    if (!made.status) {
        Report(made.path, made.status);
        return made;
    }
    Fd fd(g_refuseNameless ? -1
                           : ::openat(r.folder.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (fd.Get() < 0) {
        // A file system without such files (a FAT stick, some network mounts) says so in one of
        // these; the caller then makes the file by its name.
        const int code = g_refuseNameless ? EOPNOTSUPP : errno;
        const bool unsupported = code == EOPNOTSUPP || code == EISDIR || code == EINVAL;
        made.status = SystemError(unsupported ? EOPNOTSUPP : code);
        if (!unsupported) {
            Report(made.path, made.status);
        }
        return made;
    }
    std::string name = FirstFreeName(r.folder.Get(), nameOf, tries);
    if (name.empty()) {
        made.status = SystemError();
        Report(made.path, made.status);
        return made;
    }
    made.fd = fd.Release();
    made.folder = r.folder.Release();
    made.path = folder / name;
    made.name = std::move(name);
    return made;
}

std::string FirstFreeName(int folder, const std::function<std::string(int)>& nameOf, int tries) {
    for (int n = 0; n < tries; ++n) {
        std::string name = nameOf(n);
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? name : std::string();
        }
    }
    errno = EEXIST;
    return {};
}

FileStatus NameFile(int fd, int folder, const std::string& name) {
    // Linked through the descriptor's own entry: what was made is what gets the name, and a
    // link never replaces anything.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return SystemError();
    }
    return Ok();
}

OpenedFile MakeFileIn(int folder, const std::string& name, mode_t mode) {
    // O_EXCL with O_CREAT never follows a link, not even a dangling one.
    const int fd =
        ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    return fd >= 0 ? OpenedFile{fd, Ok()} : OpenedFile{-1, SystemError()};
}

}  // namespace platform
