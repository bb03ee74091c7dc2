// The walk on descriptors and the link rule, and what is done in a folder it opened.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_gate.h"
#include "platform/file_gate_internal.h"

namespace platform {
namespace {

using namespace gate;

constexpr int kMaxLinks = 40;
// A walk of more names than this, or this many folders deep, is no path the program keeps; the
// depth bound also bounds the descriptors a walk holds.
constexpr int kMaxSteps = 4096;
constexpr std::size_t kMaxDepth = 128;

// Only the folder's owner (and root) can make entries in a folder without group or world write
// permission, so a link there is as trusted as the folder; where others can write, a link counts
// only when the user or the folder's owner made it.
bool LinkTrusted(uid_t linkOwner, const struct stat& folder) {
    if ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return true;
    }
    return linkOwner == ::geteuid() || linkOwner == folder.st_uid;
}

// Whether a path can only stand for a folder: "/", a trailing "/", "." or "..".
bool NamesAFolder(const fs::path& path) {
    const fs::path last = path.filename();
    return last.empty() || last == "." || last == "..";
}

// Adds the names of `path` to those still to walk, the next one last ("a//./b" walks "a", "b").
void PushNames(std::vector<std::string>& names, const fs::path& path) {
    std::vector<std::string> in;
    for (const fs::path& part : path.relative_path()) {
        if (!part.empty() && part != ".") {
            in.push_back(part.string());
        }
    }
    names.insert(names.end(), in.rbegin(), in.rend());
}

Fd OpenRoot() {
    return Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

namespace gate {

// A descriptor to list, sync and lock a folder the walk holds as a path descriptor: "." is no
// name anyone can change.
Fd OpenFolder(int walked) {
    return Fd(::openat(walked, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Walks `path` from `at` (an absolute one from "/") one name at a time, each opened without
// following from the folder before it, so nothing is looked up twice between its check and its
// use: a link is judged and read on the descriptor it was opened as, folder links as well as the
// last name of a file (which is followed only with `followLast`).
Resolved Walk(int at, const fs::path& path, bool followLast, Into into) {
    Resolved r;
    r.path = path;
    if (path.empty()) {
        r.status = SystemError(ENOENT);
        return r;
    }
    const bool toFile = into == Into::File;
    if (toFile && NamesAFolder(path)) {
        r.status = Refused(FileError::NotRegular);
        return r;
    }
    std::vector<std::string> names;
    PushNames(names, path);
    Fd current =
        path.is_absolute() ? OpenRoot() : Fd(::openat(at, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The folders the walk came through, for "..": it goes back to the folder it came from, as
    // it was then, so a folder moved meanwhile takes the walk nowhere else. Only above where the
    // walk began is ".." looked up.
    std::vector<Fd> walked;
    fs::path spelled = path.root_path();
    int links = 0;
    for (int step = 0; step < kMaxSteps && walked.size() < kMaxDepth; ++step) {
        if (current.Get() < 0) {
            r.status = SystemError();
            return r;
        }
        if (names.empty() && !toFile) {
            r.folder = std::move(current);
            r.path = spelled.lexically_normal();
            r.status = Ok();
            return r;
        }
        if (names.empty()) {
            r.status = Refused(FileError::NotRegular);
            return r;
        }
        const std::string name = std::move(names.back());
        names.pop_back();
        const bool last = toFile && names.empty();
        if (name == "..") {
            if (walked.empty()) {
                current = Fd(::openat(current.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            } else {
                current = std::move(walked.back());
                walked.pop_back();
            }
            spelled /= name;
            continue;
        }
        if (last && r.startName.empty()) {
            r.start = OpenFolder(current.Get());
            r.startName = name;
        }
        Fd next(::openat(current.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        // Made in the folder just judged; whatever has the name once it is opened (a link put
        // there meanwhile) is judged like any other.
        if (next.Get() < 0 && errno == ENOENT && into == Into::MakeMissing &&
            (::mkdirat(current.Get(), name.c_str(), 0777) == 0 || errno == EEXIST)) {
            next = Fd(::openat(current.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        struct stat info {};
        const bool found = next.Get() >= 0 && ::fstat(next.Get(), &info) == 0;
        if (!found && !(last && errno == ENOENT)) {
            r.status = SystemError();
            return r;
        }
        if (found && S_ISLNK(info.st_mode) && (!last || followLast)) {
            struct stat folder {};
            if (::fstat(current.Get(), &folder) != 0) {
                r.status = SystemError();
                return r;
            }
            if (!LinkTrusted(info.st_uid, folder)) {
                r.status = Refused(FileError::UntrustedLink);
                r.refused = spelled / name;
                return r;
            }
            if (++links > kMaxLinks) {
                r.status = Refused(FileError::LinkLoop);
                return r;
            }
            std::string target(static_cast<std::size_t>(std::max<off_t>(info.st_size, PATH_MAX)),
                               '\0');
            const ssize_t length = ::readlinkat(next.Get(), "", target.data(), target.size());
            if (length <= 0 || static_cast<std::size_t>(length) == target.size()) {
                r.status = SystemError(length < 0 ? errno : ENAMETOOLONG);
                return r;
            }
            target.resize(static_cast<std::size_t>(length));
            const fs::path to(target);
            if (last && NamesAFolder(to)) {
                r.status = Refused(FileError::NotRegular);
                return r;
            }
            if (to.is_absolute()) {
                walked.clear();
                current = OpenRoot();
                spelled = "/";
            }
            PushNames(names, to);
            continue;
        }
        if (last) {
            r.folder = OpenFolder(current.Get());
            r.status = r.folder.Get() < 0 ? SystemError() : Ok();
            r.name = name;
            r.path = (spelled / name).lexically_normal();
            return r;
        }
        if (!S_ISDIR(info.st_mode)) {
            r.status = SystemError(ENOTDIR);
            return r;
        }
        walked.push_back(std::move(current));
        current = std::move(next);
        spelled /= name;
    }
    r.status = SystemError(ENAMETOOLONG);
    return r;
}

// Whether `name` in `folder` still names the file open as `fd`.
bool StillNamed(int folder, const std::string& name, int fd) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 &&
           ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_ino == named.st_ino && held.st_dev == named.st_dev;
}

// Calls `look` with the names in the folder open as `folder` ("." and ".." too), at most `most` of
// them; true when that was every one. A name added or removed meanwhile may or may not be seen;
// every other one is, once.
bool ForEachEntry(int folder, const std::function<void(const char*)>& look, std::size_t most) {
    Fd copy(::dup(folder));
    DIR* dir = copy.Get() >= 0 ? ::fdopendir(copy.Get()) : nullptr;
    if (!dir) {
        return false;
    }
    copy.Release();
    ::rewinddir(dir);
    std::size_t scanned = 0;
    bool whole = false;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            whole = errno == 0;
            break;
        }
        if (++scanned > most) {
            break;
        }
        look(entry->d_name);
    }
    ::closedir(dir);
    return whole;
}

}  // namespace gate

using namespace gate;

OpenedFile OpenFileInFolder(int folder, const std::string& name) {
    // Nothing but a regular file is opened, so no device is ever woken by an open.
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return {-1, errno == ENOENT ? Refused(FileError::Missing) : SystemError()};
    }
    if (!S_ISREG(info.st_mode)) {
        return {-1, Refused(S_ISLNK(info.st_mode) ? FileError::Link : FileError::NotRegular)};
    }
    Fd fd(::openat(folder, name.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        return {-1, errno == ENOENT   ? Refused(FileError::Missing)
                    : errno == ELOOP  ? Refused(FileError::Link)
                    : errno == EACCES ? Refused(FileError::ReadOnly)
                                      : SystemError()};
    }
    // Checked again on what was opened: the name may have changed since.
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {-1, Refused(FileError::NotRegular)};
    }
    return {fd.Release(), Ok()};
}

bool RemoveFileInFolder(int folder, const std::string& name, int fd) {
    return StillNamed(folder, name, fd) && ::unlinkat(folder, name.c_str(), 0) == 0;
}

std::optional<std::vector<std::string>> NamesInFolder(int folder, std::size_t most) {
    std::vector<std::string> names;
    // "." and ".." besides.
    if (!ForEachEntry(
            folder,
            [&](const char* entry) {
                if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0) {
                    names.emplace_back(entry);
                }
            },
            most + 2) ||
        names.size() > most) {
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    return names;
}

OpenedFolder OpenFolderAt(int at, const fs::path& folder, bool make) {
    Resolved r = Walk(at, folder.empty() ? fs::path(".") : folder, false,
                      make ? Into::MakeMissing : Into::Folder);
    OpenedFolder opened;
    opened.path = r.refused.empty() ? folder : r.refused;
    opened.status = r.status;
    if (!make && r.status.error == FileError::System && r.status.code == ENOENT) {
        opened.status = Refused(FileError::Missing);
    }
    if (r.status) {
        // The walk holds the folder as a path; files are made, synced and listed in it.
        Fd fd = OpenFolder(r.folder.Get());
        opened.fd = fd.Release();
        opened.status = opened.fd < 0 ? SystemError() : Ok();
    }
    Report(opened.path, opened.status);
    return opened;
}

FileStatus MakeFolders(const fs::path& folder) {
    const OpenedFolder made = OpenFolderAt(AT_FDCWD, folder, true);
    const Fd close(made.fd);
    return made.status;
}

FileStatus RemoveFile(const fs::path& file) {
    const Resolved r = Walk(AT_FDCWD, file, false);
    FileStatus status = r.status;
    if (status && ::unlinkat(r.folder.Get(), r.name.c_str(), 0) != 0 && errno != ENOENT) {
        status = SystemError();
    }
    Report(file, status);
    return status;
}

}  // namespace platform
