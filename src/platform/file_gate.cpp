#include "platform/file_gate.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;
// A walk of more names than this, or this many folders deep, is no path the program keeps; the
// depth bound also bounds the descriptors a walk holds.
constexpr int kMaxSteps = 4096;
constexpr std::size_t kMaxDepth = 128;
// Enough draws that only a folder we may not write to, never a planted name, ends the search.
constexpr int kTemporaryDraws = 16;
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kRandomDigits = 16;
// A folder holding more entries than this is not searched further for stale temporaries: a
// folder flooded with names must not make the program slow.
constexpr std::size_t kMaxScannedEntries = 1 << 16;
// Far longer than a writer takes from making its temporary to locking it: a temporary untouched
// this long that no writer holds was left by a copy of the program that died.
constexpr std::time_t kStaleTemporaryAgeS = 60 * 60;

FileStatus Ok() {
    return {};
}

FileStatus Refused(FileError error) {
    return {error, 0};
}

FileStatus SystemError(int code = errno) {
    return {FileError::System, code};
}

struct Reporter {
    std::mutex mutex;
    std::function<void(const std::string&, bool)> report;
    // The missing lock folder is told once to each reporter, not at every save.
    bool noLockFolderTold = false;
    // The files whose saves another copy's hold refused, with that copy: told once, however often
    // retries meet it, and again when a save gets the lock.
    std::map<std::string, int> refusedBy;
};

// Never destroyed, as a thread still running at exit may report.
Reporter& TheReporter() {
    static Reporter* const reporter = new Reporter;
    return *reporter;
}

void ReportLine(const std::string& line) {
    std::function<void(const std::string&, bool)> reporter;
    {
        std::lock_guard lock(TheReporter().mutex);
        reporter = TheReporter().report;
    }
    if (reporter) {
        reporter(line, false);
    }
}

// Given once to a reporter: the flag is spent only when one took it.
void ReportNoticeOnce(const std::string& line) {
    std::function<void(const std::string&, bool)> reporter;
    {
        std::lock_guard lock(TheReporter().mutex);
        if (!TheReporter().report || TheReporter().noLockFolderTold) {
            return;
        }
        TheReporter().noLockFolderTold = true;
        reporter = TheReporter().report;
    }
    reporter(line, true);
}

void Report(const fs::path& file, const FileStatus& status, const std::string& done = {}) {
    if ((status && done.empty()) || status.error == FileError::Missing) {
        return;
    }
    ReportLine(file.string() + " " + (status ? done : status.Describe()));
}

// A refusal by another copy's hold (FileError::Locked), told once for that copy.
void ReportHeld(const fs::path& file, const FileStatus& status) {
    {
        std::lock_guard lock(TheReporter().mutex);
        const auto [told, added] = TheReporter().refusedBy.try_emplace(file.string(), status.code);
        if (!added && told->second == status.code) {
            return;
        }
        told->second = status.code;
    }
    Report(file, status);
}

// A save of `file` got its lock: the end of a hold told as refusing it is told too.
void ReportHoldEnded(const fs::path& file) {
    int holder = 0;
    {
        std::lock_guard lock(TheReporter().mutex);
        const auto told = TheReporter().refusedBy.find(file.string());
        if (told == TheReporter().refusedBy.end()) {
            return;
        }
        holder = told->second;
        TheReporter().refusedBy.erase(told);
    }
    ReportLine(file.string() + " is saved again: the hold of " +
               (holder > 0 ? "process " + std::to_string(holder) : std::string("another copy")) +
               " that refused its saves has ended");
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }
    void Reset() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// Only the folder's owner (and root) can make entries in a folder without group or world write
// permission, so a link there is as trusted as the folder; where others can write, a link counts
// only when the user or the folder's owner made it.
bool LinkTrusted(uid_t linkOwner, const struct stat& folder) {
    if ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return true;
    }
    return linkOwner == ::geteuid() || linkOwner == folder.st_uid;
}

// The name a path stands for after the links the rule lets us follow: its folder (open) and its
// name there, which is not a link (or is missing).
struct Resolved {
    Fd start;  // the folder of the last name as the path gives it (-1 when it cannot be listed)
    std::string startName;
    Fd folder;
    std::string name;
    fs::path path;  // for messages: the target as the links spell it
    FileStatus status;
    fs::path refused;  // the link not followed, as the links before it spell it
};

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

// A descriptor to list, sync and lock a folder the walk holds as a path descriptor: "." is no
// name anyone can change.
Fd OpenFolder(int walked) {
    return Fd(::openat(walked, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// What a walk ends at: a file's name, or a folder to make files in (which `folder` then holds
// as a path descriptor), made on the way where it is missing with MakeMissing.
enum class Into { File, Folder, MakeMissing };

// Walks `path` from `at` (an absolute one from "/") one name at a time, each opened without
// following from the folder before it, so nothing is looked up twice between its check and its
// use: a link is judged and read on the descriptor it was opened as, folder links as well as the
// last name of a file (which is followed only with `followLast`).
Resolved Walk(int at, const fs::path& path, bool followLast, Into into = Into::File) {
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

Resolved Resolve(const fs::path& file) {
    return Walk(AT_FDCWD, file, true);
}
// A read-only mark is the user's word that the file stays as it is.
bool MayReplace(int folder, const std::string& name, const struct stat& file) {
    if (file.st_uid == ::geteuid()) {
        return (file.st_mode & S_IWUSR) != 0;
    }
    return ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) == 0;
}

// What may stand at a name the gate replaces: nothing, or a regular file the user may write.
FileStatus CheckReplaceable(int folder, const std::string& name, struct stat* found = nullptr) {
    struct stat there {};
    if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Ok() : SystemError();
    }
    if (!S_ISREG(there.st_mode)) {
        return Refused(FileError::NotRegular);
    }
    if (!MayReplace(folder, name, there)) {
        return Refused(FileError::ReadOnly);
    }
    if (found) {
        *found = there;
    }
    return Ok();
}

bool SyncFolder(int folder) {
    return ::fsync(folder) == 0;
}

bool RandomDigits(std::string& digits) {
    std::uint64_t word = 0;
    for (;;) {
        const ssize_t n = ::getrandom(&word, sizeof word, 0);
        if (n == static_cast<ssize_t>(sizeof word)) {
            break;
        }
        if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    char text[kRandomDigits + 1];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(word));
    digits = text;
    return true;
}

// "<name>.<16 random hex digits><suffix>", made exclusively: a file or link planted under any
// name is never opened, followed or truncated, at worst it costs another draw.
std::pair<Fd, std::string> CreateUnique(int folder, std::string_view name, std::string_view suffix,
                                        mode_t mode) {
    for (int draw = 0; draw < kTemporaryDraws; ++draw) {
        std::string digits;
        if (!RandomDigits(digits)) {
            return {};
        }
        std::string temp(name);
        temp += '.';
        temp += digits;
        temp += suffix;
        // O_EXCL with O_CREAT never follows a link, not even a dangling one.
        Fd fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       mode));
        if (fd.Get() >= 0) {
            return {std::move(fd), std::move(temp)};
        }
        if (errno != EEXIST) {
            return {};
        }
    }
    errno = EEXIST;
    return {};
}

// Whether `entry` is a temporary NewFile makes for `name`: "<name>.<16 hex digits><suffix>".
bool TemporaryOf(std::string_view entry, std::string_view name, std::string_view suffix) {
    if (entry.size() != name.size() + 1 + kRandomDigits + suffix.size() ||
        !entry.starts_with(name) || !entry.ends_with(suffix) || entry[name.size()] != '.') {
        return false;
    }
    const std::string_view digits = entry.substr(name.size() + 1, kRandomDigits);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A temporary of `name` left by a copy of the program that died while it wrote: the user's, not
// touched for longer than any save takes, and not locked. A writer holds flock on its temporary
// from its making to its placing, and the lock goes with the writer's process, so a live one of
// another copy (which may take its folder locks elsewhere) is never taken; the age covers the
// moment between the making and the flock.
bool Stale(int folder, const char* entry) {
    const Fd fd(::openat(folder, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_uid != ::geteuid() ||
        opened.st_mtime > std::time(nullptr) - kStaleTemporaryAgeS ||
        ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    struct stat named {};
    return ::fstatat(folder, entry, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// Calls `look` with the names in the folder open as `folder` ("." and ".." too), at most `most` of
// them; true when that was every one. A name added or removed meanwhile may or may not be seen;
// every other one is, once.
bool ForEachEntry(int folder, const std::function<void(const char*)>& look,
                  std::size_t most = kMaxScannedEntries) {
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

// Removes the stale temporaries of `name` in `folder`. The scan is bounded, and one done at the
// first write of the name finds everything an earlier run left.
void RemoveStaleTemporaries(int folder, std::string_view name, std::string_view suffix) {
    ForEachEntry(folder, [&](const char* entry) {
        if (TemporaryOf(entry, name, suffix) && Stale(folder, entry)) {
            ::unlinkat(folder, entry, 0);
        }
    });
}

// When the folder was made, where the file system knows it: an inode number comes back for a new
// folder once the old one is gone.
std::string BirthOf(int folder) {
    struct statx info {};
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_BTIME, &info) != 0 ||
        !(info.stx_mask & STATX_BTIME)) {
        return {};
    }
    return std::to_string(info.stx_btime.tv_sec) + "." + std::to_string(info.stx_btime.tv_nsec);
}

std::string KeyOf(const struct stat& folder) {
    return std::to_string(folder.st_dev) + "-" + std::to_string(folder.st_ino);
}

// A file's name in a lock's name: of a fixed width whatever the name's length (FNV-1a). Two
// names that share a hash share a lock, which costs only a wait.
std::string NameHash(std::string_view name) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

struct LockHomeSetting {
    std::mutex mutex;
    std::optional<LockHome> set;   // a test's
    std::optional<LockHome> real;  // the user database's, found once a run
};

LockHomeSetting& TheLockHome() {
    static LockHomeSetting* const setting = new LockHomeSetting;
    return *setting;
}

// Runs `look` (a getpw*_r or getgr*_r call) with a buffer large enough for its answer.
template <class Look>
bool LookUp(std::vector<char>& buffer, Look look) {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.assign(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096, '\0');
    int error = 0;
    while ((error = look(buffer.data(), buffer.size())) == ERANGE &&
           buffer.size() < (std::size_t{1} << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    return error == 0;
}

// Whether `gid` is the group of `user` alone: the group lists no other member, and no other
// entry of the user database has it for its primary group.
bool GroupIsPrivate(gid_t gid, uid_t uid, const std::string& user) {
    std::vector<char> buffer;
    struct group entry {};
    struct group* found = nullptr;
    if (!LookUp(buffer,
                [&](char* at, std::size_t size) {
                    return ::getgrgid_r(gid, &entry, at, size, &found);
                }) ||
        !found) {
        return false;
    }
    for (char** member = found->gr_mem; member && *member; ++member) {
        if (user != *member) {
            return false;
        }
    }
    // Called once a run, under TheLockHome's mutex: the walk through the database is not shared.
    bool alone = true;
    ::setpwent();
    std::vector<char> other(4096);
    struct passwd next {};
    struct passwd* got = nullptr;
    for (;;) {
        const int error = ::getpwent_r(&next, other.data(), other.size(), &got);
        if (error == ERANGE && other.size() < (std::size_t{1} << 20)) {
            other.resize(other.size() * 2);
            continue;
        }
        if (error != 0 || !got) {
            break;
        }
        if (got->pw_gid == gid && got->pw_uid != uid) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

// The user as the user database gives it for the process's user id: the same for every copy of
// the program the user runs, whatever its environment says, and no one else's to choose.
LockHome RealLockHome() {
    LockHome who;
    who.uid = ::geteuid();
    who.gid = ::getegid();
    who.runtime = "/run/user/" + std::to_string(who.uid);
    std::vector<char> buffer;
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (LookUp(buffer,
               [&](char* at, std::size_t size) {
                   return ::getpwuid_r(who.uid, &entry, at, size, &found);
               }) &&
        found) {
        who.home = found->pw_dir ? found->pw_dir : "";
        who.gid = found->pw_gid;
        who.privateGroup =
            GroupIsPrivate(found->pw_gid, who.uid, found->pw_name ? found->pw_name : "");
    }
    return who;
}

LockHome CurrentLockHome() {
    std::lock_guard lock(TheLockHome().mutex);
    if (TheLockHome().set) {
        return *TheLockHome().set;
    }
    if (!TheLockHome().real) {
        TheLockHome().real = RealLockHome();
    }
    return *TheLockHome().real;
}

// Why the locks' folder could not be had: each folder refused on the way, and why, in words that
// follow its name.
using Refusals = std::vector<std::pair<fs::path, std::string>>;

// The little-endian fields of the access ACL the file system keeps as an extended attribute.
std::uint32_t LittleEndian(const unsigned char* at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

// Whether the access ACL of the folder open as `fd` lets anyone but `who` (or the user's private
// group) make names in it: a named user or group, or the owning group, with write permission as
// far as the mask lets it through. An ACL that cannot be read, or is of an unknown kind, is
// taken as letting others in.
bool AclLetsOthersWrite(int fd, const struct stat& info, const LockHome& who) {
    constexpr std::size_t kHeader = 4;
    constexpr std::size_t kEntry = 8;
    constexpr std::uint32_t kVersion = 2;
    enum : std::uint32_t { kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10 };
    constexpr std::uint32_t kWrite = 2;
    unsigned char acl[kHeader + kEntry * 512];
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", acl, sizeof acl);
    if (n < 0) {
        return errno != ENODATA && errno != ENOTSUP;
    }
    const auto size = static_cast<std::size_t>(n);
    if (size < kHeader || (size - kHeader) % kEntry != 0 || LittleEndian(acl, 4) != kVersion) {
        return true;
    }
    std::uint32_t mask = 7;
    for (std::size_t at = kHeader; at < size; at += kEntry) {
        if (LittleEndian(acl + at, 2) == kMask) {
            mask = LittleEndian(acl + at + 2, 2);
        }
    }
    const auto ours = [&](gid_t group) { return who.privateGroup && group == who.gid; };
    for (std::size_t at = kHeader; at < size; at += kEntry) {
        const std::uint32_t tag = LittleEndian(acl + at, 2);
        const std::uint32_t id = LittleEndian(acl + at + 4, 4);
        if ((LittleEndian(acl + at + 2, 2) & mask & kWrite) == 0) {
            continue;
        }
        if ((tag == kUser && id != who.uid) || (tag == kGroup && !ours(id)) ||
            (tag == kGroupObj && !ours(info.st_gid))) {
            return true;
        }
    }
    return false;
}

// The folder at `name` from `at` when it is `who`'s and only the user (or the user's private
// group) may make names in it, by its permissions and its ACL; a link there is followed only
// with `follow`. `shown` names it in a refusal.
Fd UsersFolder(int at, const char* name, bool follow, const LockHome& who, const fs::path& shown,
               Refusals& refused) {
    Fd folder(::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
    struct stat info {};
    if (folder.Get() < 0 || ::fstat(folder.Get(), &info) != 0) {
        const int error = errno;
        refused.emplace_back(shown, error == ENOENT
                                        ? "does not exist"
                                        : "cannot be used: " + std::string(std::strerror(error)));
        return Fd();
    }
    if (info.st_uid != who.uid) {
        refused.emplace_back(shown, "belongs to another user");
        return Fd();
    }
    if ((info.st_mode & S_IWOTH) != 0 ||
        ((info.st_mode & S_IWGRP) != 0 && !(who.privateGroup && info.st_gid == who.gid))) {
        refused.emplace_back(shown, "may be written by other users (its permissions)");
        return Fd();
    }
    if (AclLetsOthersWrite(folder.Get(), info, who)) {
        refused.emplace_back(shown, "may be written by other users (its access control list)");
        return Fd();
    }
    return folder;
}

// The locks' own folder in `parent`, made when missing: the user's, and no one else's to open.
// With an ACL, the group's permission bits are its mask, so no entry of it lets anyone in.
Fd PrivateFolderIn(int parent, const LockHome& who, const fs::path& shown, Refusals& refused) {
    constexpr const char* kLocks = "torvel-locks";
    ::mkdirat(parent, kLocks, 0700);
    Fd folder(::openat(parent, kLocks, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (folder.Get() < 0 || ::fstat(folder.Get(), &info) != 0 || info.st_uid != who.uid ||
        (info.st_mode & 077) != 0) {
        refused.emplace_back(shown / kLocks, "is not a folder only you can open");
        return Fd();
    }
    return folder;
}

// ".cache" in the home: made when missing; a link the user made there (the home is the user's
// alone, so no one else put it there) leads to the cache, which is then judged where it is.
Fd CacheIn(int home, const LockHome& who, const fs::path& shown, Refusals& refused) {
    ::mkdirat(home, ".cache", 0700);
    struct stat named {};
    if (::fstatat(home, ".cache", &named, AT_SYMLINK_NOFOLLOW) != 0) {
        refused.emplace_back(shown, "cannot be used: " + std::string(std::strerror(errno)));
        return Fd();
    }
    const bool link = S_ISLNK(named.st_mode);
    if (link && named.st_uid != who.uid) {
        refused.emplace_back(shown, "is a link another user made");
        return Fd();
    }
    return UsersFolder(home, ".cache", link, who, shown, refused);
}

// One look for the locks' folder; see LockFolder.
Fd FindLockFolder(const LockHome& who, Refusals& refused) {
    if (who.home.is_absolute()) {
        // The home may well be a link an administrator made; what it leads to is judged.
        const Fd home = UsersFolder(AT_FDCWD, who.home.c_str(), true, who, who.home, refused);
        const Fd cache =
            home.Get() < 0 ? Fd() : CacheIn(home.Get(), who, who.home / ".cache", refused);
        if (Fd locks = cache.Get() < 0
                           ? Fd()
                           : PrivateFolderIn(cache.Get(), who, who.home / ".cache", refused);
            locks.Get() >= 0) {
            return locks;
        }
    }
    if (who.runtime.is_absolute()) {
        // The runtime folder is the user's alone: not even a private group writes there.
        LockHome alone = who;
        alone.privateGroup = false;
        const Fd runtime =
            UsersFolder(AT_FDCWD, who.runtime.c_str(), true, alone, who.runtime, refused);
        if (runtime.Get() >= 0) {
            return PrivateFolderIn(runtime.Get(), who, who.runtime, refused);
        }
    }
    return Fd();
}

// See LockFolderOf; the folder open, or what refused each place. A cache cleaner that removes
// the folders at that moment can take one away between its making and its opening, so a refused
// look is made again.
Fd LockFolder(const LockHome& who, Refusals& refused) {
    constexpr int kLooks = 3;
    for (int look = 1;; ++look) {
        refused.clear();
        if (Fd locks = FindLockFolder(who, refused); locks.Get() >= 0 || look == kLooks) {
            return locks;
        }
    }
}

Fd LockFolder(const LockHome& who) {
    Refusals refused;
    return LockFolder(who, refused);
}

void ReportNoLockFolder(const Refusals& refused) {
    std::string why;
    for (const auto& [folder, refusal] : refused) {
        why += (why.empty() ? "" : "; ") + folder.string() + " " + refusal;
    }
    ReportNoticeOnce(
        "There is no private folder for the file locks: " +
        (refused.empty() ? std::string("the user database gives no home and no runtime folder")
                         : why) +
        ". Files are saved without them, so two copies of the program running at once may lose "
        "each other's changes. " +
        (refused.empty() ? std::string("Run one copy at a time.")
                         : "Make " + refused.front().first.string() +
                               " a folder only you can write to, or run one copy at a time."));
}

class FileLock;

struct LockRecord {
    std::mutex mutex;
    // lock → the thread of ours that holds it, and its hold (used on that thread alone)
    std::map<std::string, std::pair<std::thread::id, FileLock*>> holders;
    std::set<std::string> swept;  // names whose stale temporaries are gone
    // lock folder → when this process last took out the lines dead copies left there
    std::map<std::string, std::chrono::steady_clock::time_point> linesSwept;
};

// Never destroyed, as a writer thread still running at exit (trace.log's) may take a lock.
LockRecord& Record() {
    static LockRecord* const record = new LockRecord;
    return *record;
}

// Once a run for each name written in each folder.
void RemoveStaleTemporariesOnce(int folder, const std::string& name, std::string_view suffix) {
    struct stat info {};
    if (folder < 0 || ::fstat(folder, &info) != 0) {
        return;
    }
    const std::string key = KeyOf(info) + "-" + BirthOf(folder) + "/" + name + std::string(suffix);
    {
        std::lock_guard lock(Record().mutex);
        if (!Record().swept.insert(key).second) {
            return;
        }
    }
    RemoveStaleTemporaries(folder, name, suffix);
}

// The name's own folder is swept as well as the target's when a link led elsewhere: a link may
// have taken the place of a file that a dead copy was writing.
void RemoveStaleTemporariesOnce(const Resolved& r, std::string_view suffix) {
    RemoveStaleTemporariesOnce(r.folder.Get(), r.name, suffix);
    RemoveStaleTemporariesOnce(r.start.Get(), r.startName, suffix);
}

// How often a waiter looks at its line.
constexpr auto kLookPeriod = std::chrono::milliseconds(1);
// A moment between two looks of a waiter longer than this is its own stop, not the holder's.
constexpr auto kLongestLook = std::chrono::milliseconds(100);
// The longest a hold is waited for while its holder keeps at work: a slow copy (a loaded machine,
// a slow disk) ends its save far sooner, one in an endless loop holds up no save for ever.
constexpr auto kLongestHold = std::chrono::seconds(60);
// How often a copy takes out what dead copies left in the lines of a locks' folder.
constexpr auto kLineSweepPeriod = std::chrono::seconds(10);
// The most lines one sweep of a locks' folder looks at; the rest wait for the next.
constexpr std::size_t kMostLinesSwept = 256;
// How often one hold may find the locks' folder or its lock file gone before its save is refused.
constexpr int kMostLost = 100;
// FileLock::Keep's word (the code of a FileError::LockFolder) that the hold was taken again and
// the file was written meanwhile: the change is made again to the file as it stands.
constexpr int kWrittenMeanwhile = -1;

bool WrittenMeanwhile(const FileStatus& status) {
    return status.error == FileError::LockFolder && status.code == kWrittenMeanwhile;
}

// One lock file in the locks' folder, taken without waiting: opened (made when missing), locked
// with flock, and still the file at the name once locked. A lock file is removed by its holder
// while held, so a taker that locked a removed one has nothing and tries again.
enum class Take { Taken, Busy, Failed };

// Whether `name` in `locks` still names the file open as `fd`.
bool StillNamed(int locks, const std::string& name, int fd) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 &&
           ::fstatat(locks, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_ino == named.st_ino && held.st_dev == named.st_dev;
}

Take TryTake(int locks, const std::string& name, Fd& taken) {
    Fd fd(::openat(locks, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.Get() < 0) {
        return Take::Failed;
    }
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK || errno == EINTR ? Take::Busy : Take::Failed;
    }
    if (!StillNamed(locks, name, fd.Get())) {
        return Take::Busy;
    }
    taken = std::move(fd);
    return Take::Taken;
}

// A lock file, draw lock or place let go: removed while still held, so the next taker makes a
// new one.
void LetGo(int locks, const std::string& name, Fd& fd) {
    if (fd.Get() < 0) {
        return;
    }
    if (StillNamed(locks, name, fd.Get())) {
        ::unlinkat(locks, name.c_str(), 0);
    }
    fd.Reset();
}

// `name` in `locks`, open, while someone holds its flock. One whose flock can be had has no
// holder left, as every holder removes its file before it lets go: it is removed (when the name
// still stands for it) and nothing is handed back.
Fd HeldOrRemoved(int locks, const std::string& name) {
    Fd fd(::openat(locks, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() >= 0 && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
        RemoveFileInFolder(locks, name, fd.Get());
        fd.Reset();
    }
    return fd;
}

// What a lock file says: its holder's process id, a number drawn for that one hold (so a waiter
// sees every hold end, even one whose file gets the inode of the one before) and the holding
// thread; empty when there is no such file. A place in the line says its waiter's process id.
std::string Said(int locks, const std::string& name) {
    const Fd fd(::openat(locks, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    char text[64] = {};
    const ssize_t n = fd.Get() < 0 ? 0 : ::pread(fd.Get(), text, sizeof text - 1, 0);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

void Say(int fd) {
    std::string digits;
    static_cast<void>(RandomDigits(digits));
    const std::string said =
        std::to_string(::getpid()) + " " + digits + " " + std::to_string(::gettid());
    static_cast<void>(::ftruncate(fd, 0));
    static_cast<void>(::pwrite(fd, said.data(), said.size(), 0));
}

// The process id a lock file or a place says; 0 when it says none.
int SaidProcess(const std::string& said) {
    const long pid = said.empty() ? 0 : std::strtol(said.c_str(), nullptr, 10);
    return pid > 0 && pid <= INT_MAX ? static_cast<int>(pid) : 0;
}

// The thread a lock file says holds it; the process's first thread when it names none (a copy
// that wrote no thread).
int SaidThread(const std::string& said) {
    const std::size_t last = said.rfind(' ');
    const std::size_t first = said.find(' ');
    if (last == std::string::npos || last == first) {
        return SaidProcess(said);
    }
    const long tid = std::strtol(said.c_str() + last + 1, nullptr, 10);
    return tid > 0 && tid <= INT_MAX ? static_cast<int>(tid) : SaidProcess(said);
}

// What a thread of a copy of ours is doing, as the system shows it: its state (R running or
// ready to, D waiting for the disk, S asleep, T or t stopped; 0 when it cannot be seen).
struct Activity {
    char state = 0;

    bool Busy() const { return state == 'R' || state == 'D'; }
    bool Stopped() const { return state == 'T' || state == 't'; }
};

// At most the first `size` - 1 bytes of a small file of /proc; empty when it cannot be read.
std::string ProcText(const std::string& path, std::size_t size) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::string text(size, '\0');
    const ssize_t n = fd.Get() < 0 ? 0 : ::read(fd.Get(), text.data(), size - 1);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

Activity ActivityOf(int pid, int tid) {
    Activity activity;
    if (pid <= 0 || tid <= 0) {
        return activity;
    }
    // The state follows the command's name, which may hold spaces and parentheses itself.
    const std::string stat =
        ProcText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat", 1024);
    const std::size_t named = stat.rfind(')');
    if (named != std::string::npos && named + 3 < stat.size() && stat[named + 1] == ' ' &&
        stat[named + 3] == ' ') {
        activity.state = stat[named + 2];
    }
    return activity;
}

// How often a waiter looks at what its holder does, in its own looks at the line.
constexpr int kLooksPerHolderLook = 10;

// What a waiter saw its holder do since it last judged it: how often it looked, and how often it
// saw the holder running, ready to run or waiting for the disk. A copy at work on its save, even
// at the lowest priority on a loaded machine, is seen so nearly every time; one asleep in a timed
// retry loop wakes often and has the processor for a share of the time a slow copy may not get,
// but is seen so only now and then.
struct HolderLooks {
    int looked = 0;
    int busy = 0;

    void Add(const Activity& at) {
        ++looked;
        busy += at.Busy() ? 1 : 0;
    }
    bool Working() const { return looked > 0 && busy * 2 >= looked; }
};

// Whether a holder shows it is at work on its save: seen busy most of the time since the waiter
// last judged it, and not stopped now. One that is stopped, cannot be seen, or slept (hung on
// something that does not come, or only waking to sleep again) shows nothing.
bool AtWork(const Activity& now, const HolderLooks& looks) {
    return now.state != 0 && !now.Stopped() && looks.Working();
}

// What a holder was doing, for the refusal: as AtWork judges it, or, with no looks to judge by,
// as it is now.
LockHolding HoldingOf(const Activity& now, const HolderLooks& looks) {
    if (looks.looked == 0 ? now.Busy() : AtWork(now, looks)) {
        return LockHolding::Working;
    }
    return now.state == 0  ? LockHolding::Unseen
           : now.Stopped() ? LockHolding::Stopped
                           : LockHolding::Asleep;
}

Activity ActivityOfHolder(const std::string& said) {
    return ActivityOf(SaidProcess(said), SaidThread(said));
}

constexpr std::string_view kPlaceSuffix = ".wait";

// The number of `entry` when it is a place in the line of `base` ("<base>.<number>.wait"), 0
// otherwise.
std::uint64_t PlaceNumber(std::string_view entry, std::string_view base) {
    if (entry.size() <= base.size() + 1 + kPlaceSuffix.size() || !entry.starts_with(base) ||
        entry[base.size()] != '.' || !entry.ends_with(kPlaceSuffix)) {
        return 0;
    }
    const std::string_view digits =
        entry.substr(base.size() + 1, entry.size() - base.size() - 1 - kPlaceSuffix.size());
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return error == std::errc() && end == digits.data() + digits.size() && digits[0] != '0' ? number
                                                                                            : 0;
}

// The places in the line of `base`, by number.
std::map<std::uint64_t, std::string> Places(int locks, std::string_view base) {
    std::map<std::uint64_t, std::string> places;
    // The locks' folder is held as a path, which cannot be listed.
    const Fd listed = OpenFolder(locks);
    ForEachEntry(listed.Get(), [&](const char* entry) {
        if (const std::uint64_t number = PlaceNumber(entry, base); number != 0) {
            places.emplace(number, entry);
        }
    });
    return places;
}

// The line `entry` belongs to ("<device>-<inode>-<hash>") when it is a lock file, a draw lock or
// a place of ours; empty for any other name.
std::string_view LineOf(std::string_view entry) {
    std::size_t at = 0;
    const auto number = [&] {
        const std::size_t from = at;
        while (at < entry.size() && entry[at] >= '0' && entry[at] <= '9') {
            ++at;
        }
        return at > from && at < entry.size() && entry[at++] == '-';
    };
    if (!number() || !number() || entry.size() < at + kRandomDigits) {
        return {};
    }
    const std::string_view hash = entry.substr(at, kRandomDigits);
    if (!std::all_of(hash.begin(), hash.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        return {};
    }
    const std::string_view base = entry.substr(0, at + kRandomDigits);
    const std::string_view rest = entry.substr(base.size());
    return rest == ".lock" || rest == ".draw" || PlaceNumber(entry, base) != 0 ? base
                                                                               : std::string_view();
}

// Takes out what copies that died left in the lines of the locks' folder open as `locks`: lock
// files, draw locks and places whose flock can be had. Each line is looked at under its draw
// lock, so every place in it is whole (made and flocked before the draw lock went) and one whose
// flock can be had is a dead waiter's; a line someone draws in now is left to its waiters. Done
// at most once a kLineSweepPeriod for each folder a process takes locks in, with one listing of
// the folder and at most kMostLinesSwept lines, so a take costs little and that only now and
// then, however many copies died.
void SweepDeadLines(int locks) {
    struct stat info {};
    if (::fstat(locks, &info) != 0) {
        return;
    }
    {
        std::lock_guard lock(Record().mutex);
        const auto now = std::chrono::steady_clock::now();
        auto [last, first] =
            Record().linesSwept.try_emplace(KeyOf(info) + "-" + BirthOf(locks), now);
        if (!first && now < last->second + kLineSweepPeriod) {
            return;
        }
        last->second = now;
    }
    std::map<std::string, std::vector<std::string>> places;  // line → its places
    const Fd listed = OpenFolder(locks);
    ForEachEntry(listed.Get(), [&](const char* entry) {
        const std::string_view line = LineOf(entry);
        if (line.empty() ||
            (places.size() >= kMostLinesSwept && !places.count(std::string(line)))) {
            return;
        }
        auto& ofLine = places[std::string(line)];
        if (PlaceNumber(entry, line) != 0) {
            ofLine.emplace_back(entry);
        }
    });
    for (const auto& [line, ofLine] : places) {
        const std::string drawName = line + ".draw";
        Fd draw;
        if (TryTake(locks, drawName, draw) != Take::Taken) {
            continue;
        }
        for (const std::string& place : ofLine) {
            HeldOrRemoved(locks, place);
        }
        HeldOrRemoved(locks, line + ".lock");
        LetGo(locks, drawName, draw);
    }
}

// Whether the folders open as `a` and `b` are one.
bool SameFolder(int a, int b) {
    struct stat first {};
    struct stat second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Whether `name` in `folder` is still the file open as `fd`, or still nothing when `fd` is -1.
bool StillThere(int folder, const std::string& name, int fd) {
    struct stat info {};
    return fd >= 0 ? StillNamed(folder, name, fd)
                   : ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
                         errno == ENOENT;
}

// The time a waiter has itself run: the moments between its looks, each counted up to
// kLongestLook. A longer one is the waiter's own stop (a signal stopped it, a loaded machine did
// not run it), which tells nothing of the copy it waits for.
class RunningTime {
public:
    using Clock = std::chrono::steady_clock;

    Clock::duration Now() {
        const auto now = Clock::now();
        m_ran += std::min<Clock::duration>(now - m_last, kLongestLook);
        m_last = now;
        return m_ran;
    }

private:
    Clock::time_point m_last = Clock::now();
    Clock::duration m_ran{};
};

// The lock of one file, named after its folder's device and inode and its name in the user's
// private lock folder: the file's own inode changes at every replacement, its folder's and name
// do not. flock belongs to the open file description, so it excludes the other threads of this
// process as well as other copies of the program. A thread that holds a file's lock takes it
// again without waiting for itself (an update holds it while it reads, writes and places).
//
// Waiters keep a line, first come first served, whatever the number of copies and threads: a
// waiter draws a number and holds a place, "<base>.<number>.wait", and takes the lock only when
// no live place with a smaller number is left; then it removes its place. A holder that saves
// again draws anew, behind every waiter that came before, so a copy of the program that saves one
// after another keeps no other out, however often it saves. Numbers are drawn under the line's
// draw lock ("<base>.draw"): one more than the highest place present, and the place is made and
// flocked before the draw lock goes, so every place a waiter compares itself with was whole
// before it drew, and one whose flock can be taken belongs to a waiter that died: whoever finds
// it so removes it, and the first take of a lock in a folder now and then takes out every such
// file of the folder's lines (SweepDeadLines).
//
// The wait is bounded only while nothing moves, counted in the waiter's own running time: after
// kFileLockWaitMs in which no hold ended, a holder that is not at work on its save (stopped, or
// asleep all along) is taken for hung and the waiter gives up; one at work is only slow and is
// waited for, up to kLongestHold. When the lock is free, the first in line had it free all that
// time, so it is stopped: its place is removed and the line goes on without it (it draws again
// at the back should it go on; so does one stopped while it held the draw lock, which goes the
// same way). A holder that dies lets go with its process. Each lock file names its holder, each
// place its waiter; both are removed while held, as is the draw lock, so none is left behind.
//
// A cache cleaner or the user may remove the locks' folder, or a lock file, at any moment: a
// removed folder keeps working for whoever has it open, but a copy that makes the folder again
// does not see a lock in the removed one. So a hold is checked (Keep) against the folder its path
// leads to now before the holder writes and again just before it places its file; one no longer
// there is taken again, through the line of the folder that is there.
class FileLock {
public:
    FileLock(int folder, std::string_view name, bool wait) : m_wait(wait) {
        struct stat info {};
        if (::fstat(folder, &info) != 0) {
            m_status = SystemError();
            return;
        }
        m_base = KeyOf(info) + "-" + NameHash(name);
        m_name = m_base + ".lock";
        {
            std::lock_guard lock(Record().mutex);
            const auto held = Record().holders.find(m_name);
            if (held != Record().holders.end() &&
                held->second.first == std::this_thread::get_id()) {
                m_outer = held->second.second;
                return;
            }
        }
        Refusals refused;
        m_locks = LockFolder(CurrentLockHome(), refused);
        if (m_locks.Get() < 0) {
            ReportNoLockFolder(refused);
            return;
        }
        m_status = Acquire();
        if (!m_status) {
            return;
        }
        std::lock_guard lock(Record().mutex);
        Record().holders[m_name] = {std::this_thread::get_id(), this};
        m_owner = true;
    }
    ~FileLock() {
        LetGo(m_locks.Get(), m_placeName, m_place);
        if (!m_owner) {
            return;
        }
        {
            std::lock_guard lock(Record().mutex);
            Record().holders.erase(m_name);
        }
        LetGo(m_locks.Get(), m_name, m_fd);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    const FileStatus& Status() const { return m_status; }

    // Whether the hold is still the lock every copy finds, taken again when not (see above). When
    // it was taken again, `name` in `folder` is checked to be still the file it was when the
    // holder read it (Read): else another copy wrote it meanwhile, and kWrittenMeanwhile says
    // the holder's change is to be made again to the file as it now stands.
    FileStatus Keep(int folder, const std::string& name) {
        if (m_outer) {
            return m_outer->Keep(folder, name);
        }
        if (!m_owner) {
            return Ok();
        }
        const int lost = m_lost;
        FileStatus kept = Hold();
        if (kept && lost != m_lost && m_reading && !StillThere(folder, name, m_read.Get())) {
            kept = {FileError::LockFolder, kWrittenMeanwhile};
        }
        return kept;
    }

    // The file the holder's change starts from: `name` in `folder` as it is now, held open so
    // that no file made later can take its inode.
    void Read(int folder, const std::string& name) {
        FileLock& owner = m_outer ? *m_outer : *this;
        owner.m_read = Fd(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        owner.m_reading = true;
    }

private:
    static FileStatus Refusal(int error) { return {FileError::LockFolder, error}; }

    // The locks' folder its path leads to now, made again when missing; false when there is none
    // or it has gone this way too often for one hold.
    bool Reopen() {
        Fd locks;
        while (locks.Get() < 0) {
            if (++m_lost > kMostLost) {
                return false;
            }
            Refusals refused;
            locks = LockFolder(CurrentLockHome(), refused);
        }
        LetGo(m_locks.Get(), m_placeName, m_place);
        m_locks = std::move(locks);
        return true;
    }

    // After a failure with `error` in the locks' folder: OK when the folder's removal explains
    // it and the folder is opened again, to try again there.
    FileStatus ReopenedAfter(int error) {
        struct stat info {};
        if (::fstat(m_locks.Get(), &info) == 0 && info.st_nlink > 0 && error != ENOENT) {
            return Refusal(error);
        }
        return Reopen() ? Ok() : Refusal(0);
    }

    FileStatus Hold() {
        for (;;) {
            Refusals refused;
            const Fd there = LockFolder(CurrentLockHome(), refused);
            if (there.Get() >= 0 && SameFolder(there.Get(), m_locks.Get()) &&
                StillNamed(m_locks.Get(), m_name, m_fd.Get())) {
                return Ok();
            }
            m_fd.Reset();
            if (!Reopen()) {
                return Refusal(0);
            }
            if (FileStatus taken = Acquire(); !taken) {
                return taken;
            }
        }
    }

    FileStatus Acquire() {
        SweepDeadLines(m_locks.Get());
        // An update that may not wait keeps no place in the line: it has the lock now or fails.
        while (!m_wait) {
            switch (TryTake(m_locks.Get(), m_name, m_fd)) {
                case Take::Taken:
                    Say(m_fd.Get());
                    return Ok();
                case Take::Busy:
                    return {FileError::Locked, Holder()};
                case Take::Failed:
                    if (FileStatus reopened = ReopenedAfter(errno); !reopened) {
                        return reopened;
                    }
            }
        }
        const auto bound = std::chrono::milliseconds(kFileLockWaitMs);
        RunningTime ran;
        std::string seen = Said(m_locks.Get(), m_name);
        auto quietSince = ran.Now();  // when the last hold seen ended, or its holder last worked
        auto heldSince = quietSince;  // when the last hold seen ended
        HolderLooks looks;
        int lookCount = 0;
        std::string front;  // the first live place ahead
        auto frontSince = quietSince;
        for (;;) {
            const auto now = ran.Now();
            // Every hold that ends starts the bound again: only a holder that does not end its
            // save makes the waiter give up.
            if (std::string said = Said(m_locks.Get(), m_name); said != seen) {
                seen = std::move(said);
                quietSince = heldSince = now;
                looks = {};
            }
            if (++lookCount % kLooksPerHolderLook == 0) {
                looks.Add(ActivityOfHolder(seen));
            }
            Ahead ahead;
            Take took = Take::Busy;
            if (m_place.Get() < 0 || !StillNamed(m_locks.Get(), m_placeName, m_place.Get())) {
                // Not in line yet, or passed while stopped: in at the back.
                m_place.Reset();
                took = Enter();
                if (took == Take::Taken) {
                    continue;
                }
            } else if (ahead = FirstAhead(); ahead.name.empty()) {
                took = TryTake(m_locks.Get(), m_name, m_fd);
                if (took == Take::Taken) {
                    Say(m_fd.Get());
                    LetGo(m_locks.Get(), m_placeName, m_place);
                    return Ok();
                }
            }
            if (took == Take::Failed) {
                if (FileStatus reopened = ReopenedAfter(errno); !reopened) {
                    return reopened;
                }
                seen.clear();
                continue;
            }
            if (ahead.name != front) {
                front = ahead.name;
                frontSince = now;
            }
            if (now >= quietSince + bound) {
                const bool held = LockHeld();
                if (Said(m_locks.Get(), m_name) == seen) {
                    if (held) {
                        // A slow holder at work is waited for; one stopped or hung is not.
                        const Activity at = ActivityOfHolder(seen);
                        if (AtWork(at, looks) && now < heldSince + kLongestHold) {
                            looks = {};
                            quietSince = now;
                            continue;
                        }
                        LetGo(m_locks.Get(), m_placeName, m_place);
                        return Locked(HoldingOf(at, looks), now - heldSince);
                    }
                    if (m_place.Get() < 0) {
                        // A waiter stopped while it draws its number is passed as well: its
                        // draw lock goes, and it draws again should it go on.
                        ::unlinkat(m_locks.Get(), (m_base + ".draw").c_str(), 0);
                        quietSince = now;
                        continue;
                    }
                    // A live waiter first in line takes a free lock at once: one that has had it
                    // free all this time is stopped, and the line goes on without it.
                    if (!front.empty() && now >= frontSince + bound) {
                        RemoveFileInFolder(m_locks.Get(), ahead.name, ahead.fd.Get());
                        continue;
                    }
                }
            }
            // A waiter whose thread is asked to stop (a command of a window that closed) waits
            // no more, as every other wait of its thread; a free lock it still takes above.
            if (StopRequested()) {
                LetGo(m_locks.Get(), m_placeName, m_place);
                return Locked(HoldingOf(ActivityOfHolder(seen), looks), now - heldSince);
            }
            std::this_thread::sleep_for(kLookPeriod);
        }
    }

    // Draws the next number and makes its place, under the line's draw lock: Busy while another
    // waiter draws. The place is the waiter's, flocked, before the draw lock goes.
    Take Enter() {
        const std::string drawName = m_base + ".draw";
        Fd draw;
        const Take taken = TryTake(m_locks.Get(), drawName, draw);
        if (taken != Take::Taken) {
            return taken;
        }
        const auto places = Places(m_locks.Get(), m_base);
        std::uint64_t number = places.empty() ? 1 : places.rbegin()->first + 1;
        Take made = Take::Failed;
        int error = EEXIST;
        // A name past the highest seen is taken only where the listing was cut short.
        for (int tries = 0; tries < kTemporaryDraws && made == Take::Failed; ++tries, ++number) {
            std::string name = m_base + "." + std::to_string(number) + std::string(kPlaceSuffix);
            Fd fd(::openat(m_locks.Get(), name.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (fd.Get() < 0) {
                error = errno;
                if (error != EEXIST) {
                    break;
                }
                continue;
            }
            if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
                error = errno;
                ::unlinkat(m_locks.Get(), name.c_str(), 0);
                continue;
            }
            const std::string pid = std::to_string(::getpid());
            static_cast<void>(::pwrite(fd.Get(), pid.data(), pid.size(), 0));
            m_place = std::move(fd);
            m_placeName = std::move(name);
            m_number = number;
            made = Take::Taken;
        }
        if (made == Take::Taken && !StillNamed(m_locks.Get(), drawName, draw.Get())) {
            // Passed while it drew: what it listed may be old, so its number may be too small.
            LetGo(m_locks.Get(), m_placeName, m_place);
            made = Take::Busy;
        }
        LetGo(m_locks.Get(), drawName, draw);
        errno = error;
        return made;
    }

    struct Ahead {
        std::string name;
        Fd fd;
    };

    // The first live place with a smaller number than this waiter's. A waiter removes its place
    // before it lets its flock go, so a place still named whose flock can be taken belongs to a
    // waiter that died: it is removed on the way.
    Ahead FirstAhead() const {
        for (const auto& [number, name] : Places(m_locks.Get(), m_base)) {
            if (number >= m_number) {
                break;
            }
            if (Fd fd = HeldOrRemoved(m_locks.Get(), name); fd.Get() >= 0) {
                return {name, std::move(fd)};
            }
        }
        return {};
    }

    // Whether a holder has the lock: looked at with a shared flock, which two waiters looking at
    // once do not keep from each other.
    bool LockHeld() const {
        const Fd fd(::openat(m_locks.Get(), m_name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        return fd.Get() >= 0 && ::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0;
    }

    // The refusal of a wait that gave up on a holder doing `holding` for `held`.
    FileStatus Locked(LockHolding holding, RunningTime::Clock::duration held) const {
        FileStatus status{FileError::Locked, Holder()};
        status.holding = holding;
        status.heldSeconds =
            static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(held).count());
        return status;
    }

    // The process that holds the lock, or else the one first in line: this one when another of
    // its threads holds it; 0 when the lock files do not say.
    int Holder() const {
        {
            std::lock_guard lock(Record().mutex);
            if (Record().holders.count(m_name) != 0) {
                return ::getpid();
            }
        }
        if (const int pid = SaidProcess(Said(m_locks.Get(), m_name)); pid != 0) {
            return pid;
        }
        const auto places = Places(m_locks.Get(), m_base);
        return places.empty() ? 0 : SaidProcess(Said(m_locks.Get(), places.begin()->second));
    }

    const bool m_wait;
    FileStatus m_status;
    Fd m_locks;
    std::string m_base;
    std::string m_name;
    Fd m_fd;
    Fd m_place;
    std::string m_placeName;
    std::uint64_t m_number = 0;
    bool m_owner = false;
    FileLock* m_outer = nullptr;  // the hold of this thread this one takes again
    int m_lost = 0;               // how often the hold was no longer there
    bool m_reading = false;       // Read was called: the holder is in a read-modify-write
    Fd m_read;                    // the file it read; -1 when there was none
};

// Opens the resolved name for reading: never a FIFO or a device, and never waiting on one.
OpenedFile OpenResolved(const Resolved& r) {
    struct stat there {};
    if (::fstatat(r.folder.Get(), r.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        return {-1, errno == ENOENT ? Refused(FileError::Missing) : SystemError()};
    }
    if (!S_ISREG(there.st_mode)) {
        return {-1, Refused(FileError::NotRegular)};
    }
    Fd fd(::openat(r.folder.Get(), r.name.c_str(),
                   O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        return {-1, errno == ENOENT ? Refused(FileError::Missing) : SystemError()};
    }
    // Checked again on what was opened: the name may have changed since.
    if (::fstat(fd.Get(), &there) != 0 || !S_ISREG(there.st_mode)) {
        return {-1, Refused(FileError::NotRegular)};
    }
    return {fd.Release(), Ok()};
}

FileSnapshot ReadResolved(const Resolved& r, std::size_t limit) {
    FileSnapshot snapshot;
    snapshot.path = r.path;
    const OpenedFile opened = OpenResolved(r);
    if (opened.fd < 0) {
        snapshot.state = opened.status.error == FileError::Missing
                             ? FileSnapshot::State::Missing
                             : FileSnapshot::State::Unreadable;
        snapshot.status = opened.status;
        return snapshot;
    }
    const Fd fd(opened.fd);
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        snapshot.state = FileSnapshot::State::Unreadable;
        snapshot.status = SystemError();
        return snapshot;
    }
    snapshot.device = info.st_dev;
    snapshot.inode = info.st_ino;
    // Of a file over the bound only as much is read as the bound lets a reader take, so it can
    // tell the file's kind and carry over what fits; one byte past the bound tells a file that
    // grew while it was read.
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    const std::size_t want = size > limit ? limit : static_cast<std::size_t>(size) + 1;
    snapshot.bytes.resize(want);
    std::size_t done = 0;
    while (done < want) {
        const ssize_t n = ::read(fd.Get(), snapshot.bytes.data() + done, want - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            snapshot.state = FileSnapshot::State::Unreadable;
            snapshot.status = SystemError();
            snapshot.bytes.clear();
            return snapshot;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    const bool tooLarge = size > limit || done > limit;
    snapshot.bytes.resize(tooLarge ? std::min(done, limit) : done);
    snapshot.state = tooLarge ? FileSnapshot::State::TooLarge : FileSnapshot::State::Read;
    if (snapshot.state == FileSnapshot::State::TooLarge) {
        snapshot.status = Refused(FileError::TooLarge);
    }
    return snapshot;
}

// Reports its refusals itself (through NewFile).
FileStatus Replace(NewFile& file, std::string_view content) {
    if (!file.Status()) {
        return file.Status();
    }
    if (!WriteAll(file.Fd(), content)) {
        return SystemError();
    }
    return file.Place();
}

// The locks' folder as a refusal names it: where it is now, else where it is first looked for.
fs::path LockFolderName() {
    const LockHome who = CurrentLockHome();
    if (fs::path folder = LockFolderOf(who); !folder.empty()) {
        return folder;
    }
    return (who.home.is_absolute() ? who.home / ".cache" : who.runtime) / "torvel-locks";
}

}  // namespace

std::string HoldingText(LockHolding holding, int seconds) {
    const std::string held = seconds <= 0   ? std::string()
                             : seconds == 1 ? " for 1 second"
                                            : " for " + std::to_string(seconds) + " seconds";
    switch (holding) {
        case LockHolding::Stopped:
            return "which is stopped in its save. Let it go on or close it, then try again";
        case LockHolding::Asleep:
            return "which has been asleep in its save" + held +
                   ", doing no work there (it hangs). Close it, then try again";
        case LockHolding::Working:
            return "which has been working in its save" + held +
                   ". Wait for it to end, then try again";
        case LockHolding::Unseen:
            break;
    }
    return "which is stopped or hangs in its save. Wait for it or close it, then try again";
}

std::string FileStatus::Describe() const {
    switch (error) {
        case FileError::None:
            return "is fine";
        case FileError::Missing:
            return "does not exist";
        case FileError::NotRegular:
            return "is not a regular file (a pipe, a device or a folder), so it was not opened";
        case FileError::Link:
            return "is a symbolic link, which is not followed here";
        case FileError::UntrustedLink:
            return "is a symbolic link that another user made in a folder others can write to, so "
                   "it was not followed";
        case FileError::LinkLoop:
            return "leads through too many symbolic links";
        case FileError::ReadOnly:
            return "is read-only, so it was not replaced";
        case FileError::TooLarge:
            return "is larger than the program ever writes";
        case FileError::Locked:
            if (code == ::getpid()) {
                return "is being written by this program at the same moment; try again";
            }
            return "is being written by another copy of the program" +
                   (code > 0 ? " (process " + std::to_string(code) + ")" : std::string()) + ", " +
                   HoldingText(holding, heldSeconds);
        case FileError::LockFolder:
            if (code > 0) {
                return "could not be locked in the lock folder " + LockFolderName().string() +
                       ": " + std::strerror(code);
            }
            return "could not be locked: the lock folder " + LockFolderName().string() +
                   " went while the save held its lock there and could not be had again for "
                   "long (something such as a cache cleaner keeps removing it), so other copies "
                   "of the program could not see that lock";
        case FileError::NamesTaken:
            return "could not be kept aside: the old copies fill every name from .damaged to "
                   ".damaged-" +
                   std::to_string(kMaxKeptAside);
        case FileError::System:
            return std::string("cannot be used: ") + std::strerror(code);
    }
    return {};
}

void SetFileGateReporter(std::function<void(const std::string&, bool)> reporter) {
    std::lock_guard lock(TheReporter().mutex);
    TheReporter().report = std::move(reporter);
    TheReporter().noLockFolderTold = false;
}

namespace {

// Runs `step` (a write or a read of what is left, at what is done) until `size` bytes are done.
template <class Step>
bool AllOf(std::size_t size, Step step) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
    return AllOf(bytes.size(), [&](std::size_t done) {
        return ::write(fd, bytes.data() + done, bytes.size() - done);
    });
}

bool ReadAllAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
    return AllOf(size, [&](std::size_t done) {
        return ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    });
}

FileSnapshot ReadFile(const fs::path& file, std::size_t limit) {
    const Resolved r = Resolve(file);
    if (!r.status) {
        Report(file, r.status);
        FileSnapshot snapshot;
        snapshot.path = r.path;
        snapshot.state = FileSnapshot::State::Unreadable;
        snapshot.status = r.status;
        return snapshot;
    }
    FileSnapshot snapshot = ReadResolved(r, limit);
    Report(file, snapshot.status);
    return snapshot;
}

OpenedFile OpenFileForReading(const fs::path& file) {
    const Resolved r = Resolve(file);
    OpenedFile opened{-1, r.status};
    if (r.status) {
        opened = OpenResolved(r);
    }
    Report(file, opened.status);
    return opened;
}

CreatedFile CreateNewFile(const fs::path& folder, const std::function<std::string(int)>& nameOf,
                          int tries, mode_t mode) {
    CreatedFile made;
    Resolved r = Walk(AT_FDCWD, folder.empty() ? fs::path(".") : folder, false, Into::Folder);
    made.status = r.status;
    made.path = r.refused.empty() ? folder : r.refused;
    for (int n = 0; made.status && n < tries; ++n) {
        std::string name = nameOf(n);
        // O_EXCL with O_CREAT never follows a link, not even a dangling one.
        Fd fd(::openat(r.folder.Get(), name.c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.Get() >= 0) {
            made.fd = fd.Release();
            made.folder = r.folder.Release();
            made.path = folder / name;
            made.name = std::move(name);
            return made;
        }
        if (errno != EEXIST) {
            made.status = SystemError();
            made.path = folder / name;
        }
    }
    if (made.status) {
        made.status = SystemError(EEXIST);
    }
    Report(made.path, made.status);
    return made;
}

namespace {

std::atomic<bool> g_refuseNameless{false};

}  // namespace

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
    struct stat named {};
    struct stat opened {};
    return ::fstat(fd, &opened) == 0 &&
           ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
           ::unlinkat(folder, name.c_str(), 0) == 0;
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

namespace {

std::string FailureText(const fs::path& path, const FileStatus& status) {
    if (status.error == FileError::System) {
        return path.string() + ": " + std::strerror(status.code);
    }
    return path.string() + " " + status.Describe();
}

}  // namespace

std::string CreatedFile::Failure() const {
    return FailureText(path, status);
}

std::string OpenedFolder::Failure() const {
    return FailureText(path, status);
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

LockHome LockHome::At(const fs::path& home) {
    LockHome who;
    who.home = home;
    who.uid = ::geteuid();
    who.gid = ::getegid();
    return who;
}

fs::path LockFolderOf(const LockHome& who) {
    const Fd folder = LockFolder(who);
    if (folder.Get() < 0) {
        return {};
    }
    std::string link = "/proc/self/fd/" + std::to_string(folder.Get());
    std::error_code error;
    return fs::read_symlink(link, error);
}

void SetLockHome(std::optional<LockHome> who) {
    std::lock_guard lock(TheLockHome().mutex);
    TheLockHome().set = std::move(who);
}

NewFile::NewFile(int folder, std::string_view name, std::string_view suffix, mode_t mode,
                 const fs::path& shown) {
    Init(folder, name, shown.empty() ? fs::path(name) : shown, suffix, mode);
}

NewFile::NewFile(const fs::path& file, std::string_view suffix, mode_t mode) {
    Init(AT_FDCWD, file, file, suffix, mode);
}

void NewFile::Init(int folder, const fs::path& file, const fs::path& shown, std::string_view suffix,
                   mode_t mode) {
    m_shown = shown;
    Resolved r = Walk(folder, file, true);
    m_status = r.status;
    if (m_status) {
        RemoveStaleTemporariesOnce(r, suffix);
        m_folder = r.folder.Release();
        m_name = std::move(r.name);
        Make(suffix, mode);
    }
    Report(m_shown, m_status);
}

void NewFile::Make(std::string_view suffix, mode_t mode) {
    // Refused before anything is written: the same checks hold again when it is placed.
    struct stat replaced {};
    m_status = CheckReplaceable(m_folder, m_name, &replaced);
    if (!m_status) {
        return;
    }
    // The new text is never readable by more than the file it replaces while it is written.
    auto [fd, temp] = CreateUnique(m_folder, m_name, suffix,
                                   replaced.st_mode != 0 ? replaced.st_mode & 0777 : mode);
    if (fd.Get() < 0) {
        m_status = SystemError();
        return;
    }
    // Held until the file is placed or removed: it tells the sweep that its writer lives.
    static_cast<void>(::flock(fd.Get(), LOCK_EX | LOCK_NB));
    m_fd = fd.Release();
    m_tempName = std::move(temp);
}

NewFile::~NewFile() {
    Discard();
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (m_folder >= 0) {
        ::close(m_folder);
    }
}

FileStatus NewFile::Place(std::string_view otherName, bool keepOpen) {
    if (!m_status || m_placed) {
        return m_status ? Refused(FileError::Missing) : m_status;
    }
    const std::string name = otherName.empty() ? m_name : std::string(otherName);
    FileLock lock(m_folder, name, true);
    struct stat replaced {};
    FileStatus status = lock.Status();
    if (status) {
        status = CheckReplaceable(m_folder, name, &replaced);
    }
    if (status && m_fd >= 0) {
        // A file the user made private stays private. A file system without permissions
        // refuses the change; what the file holds matters more than its mode.
        if (replaced.st_mode != 0) {
            static_cast<void>(::fchmod(m_fd, replaced.st_mode & 07777));
        }
        if (::fsync(m_fd) != 0) {
            status = SystemError();
        } else if (!keepOpen && ::close(std::exchange(m_fd, -1)) != 0) {
            status = SystemError();
        }
    }
    // As late as the rename allows: a hold the locks' folder lost meanwhile is taken again.
    if (status) {
        status = lock.Keep(m_folder, name);
    }
    // Left for the caller to place elsewhere or discard (the destructor does).
    if (status && ::renameat(m_folder, m_tempName.c_str(), m_folder, name.c_str()) != 0) {
        status = SystemError();
    }
    if (!status) {
        if (!WrittenMeanwhile(status)) {
            Report(m_shown.parent_path() / name, status);
        }
        return status;
    }
    m_placed = true;
    m_tempName.clear();
    if (keepOpen) {
        ::flock(m_fd, LOCK_UN);
    }
    return SyncFolder(m_folder) ? Ok() : SystemError();
}

void NewFile::Discard() {
    if (!m_placed && m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempName.empty()) {
        ::unlinkat(m_folder, m_tempName.c_str(), 0);
        m_tempName.clear();
    }
}

int NewFile::ReleaseFd() {
    return m_placed ? std::exchange(m_fd, -1) : -1;
}

FileStatus WriteFileAtomically(const fs::path& file, std::string_view content) {
    NewFile replacement(file);
    return Replace(replacement, content);
}

LockHolder HolderOfLock(const fs::path& file) {
    const Resolved r = Resolve(file);
    struct stat info {};
    if (r.folder.Get() < 0 || ::fstat(r.folder.Get(), &info) != 0) {
        return {};
    }
    const Fd locks = LockFolder(CurrentLockHome());
    const std::string said =
        locks.Get() < 0 ? std::string()
                        : Said(locks.Get(), KeyOf(info) + "-" + NameHash(r.name) + ".lock");
    return {SaidProcess(said), HoldingOf(ActivityOfHolder(said), {})};
}

FileStatus UpdateFileAtomically(
    const fs::path& file, std::size_t limit,
    const std::function<std::optional<std::string>(const FileSnapshot&)>& change,
    bool waitForLock) {
    return UpdateFileAtomically(AT_FDCWD, file, limit, change, waitForLock);
}

FileStatus UpdateFileAtomically(
    int folder, const fs::path& file, std::size_t limit,
    const std::function<std::optional<std::string>(const FileSnapshot&)>& change,
    bool waitForLock) {
    const Resolved r = Walk(folder, file, true);
    if (!r.status) {
        Report(file, r.status);
        return r.status;
    }
    RemoveStaleTemporariesOnce(r, kTemporarySuffix);
    FileLock lock(r.folder.Get(), r.name, waitForLock);
    if (lock.Status().error == FileError::Locked) {
        ReportHeld(file, lock.Status());
        return lock.Status();
    }
    if (!lock.Status()) {
        Report(file, lock.Status());
        return lock.Status();
    }
    ReportHoldEnded(file);
    // Once more for each time the hold was lost (its lock folder removed) and another copy wrote
    // the file before it was taken again: the change is made to the file that copy left.
    for (;;) {
        lock.Read(r.folder.Get(), r.name);
        const FileSnapshot current = ReadResolved(r, limit);
        Report(file, current.status);
        const std::optional<std::string> content = change(current);
        if (!content) {
            return Ok();
        }
        FileStatus placed = lock.Keep(r.folder.Get(), r.name);
        if (placed) {
            // The change may have moved the file aside itself.
            lock.Read(r.folder.Get(), r.name);
            NewFile replacement(r.folder.Get(), r.name, kTemporarySuffix, 0644, r.path);
            placed = Replace(replacement, *content);
        } else if (!WrittenMeanwhile(placed)) {
            Report(file, placed);
        }
        if (!WrittenMeanwhile(placed)) {
            return placed;
        }
    }
}

void RemoveStaleTemporariesOf(const fs::path& file) {
    const Resolved r = Walk(AT_FDCWD, file, true);
    if (r.status) {
        RemoveStaleTemporariesOnce(r, kTemporarySuffix);
    }
}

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
