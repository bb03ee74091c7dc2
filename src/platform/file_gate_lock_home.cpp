// The lock home: the user the locks are taken for, found in the user database (the user's private
// group among it), and the locks' folder, judged by its owner, its permissions and its access ACL.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_gate.h"
#include "platform/file_gate_internal.h"

namespace platform {
namespace {

using namespace gate;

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

// The little-endian fields of the access ACL the file system keeps as an extended attribute.
std::uint32_t LittleEndian(const unsigned char* at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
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
    if (ModeLetsOthers(info, who, Access::Write)) {
        refused.emplace_back(shown, "may be written by other users (its permissions)");
        return Fd();
    }
    if (AclLetsOthers(folder.Get(), info, who, Access::Write)) {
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

// Keeps in `closed`, when it has none yet, the folder open as `folder` if no one but `who` (or
// the user's private group) may open it, so no other user can hold its flock.
void KeepWhenClosed(Fd* closed, const Fd& folder, const LockHome& who) {
    struct stat info {};
    if (closed && closed->Get() < 0 && folder.Get() >= 0 && ::fstat(folder.Get(), &info) == 0 &&
        !ModeLetsOthers(info, who, Access::Read) &&
        !AclLetsOthers(folder.Get(), info, who, Access::Read)) {
        *closed = OpenFolder(folder.Get());
    }
}

// One look for the locks' folder; see LockFolder.
Fd FindLockFolder(const LockHome& who, Refusals& refused, Fd* closed) {
    if (who.home.is_absolute()) {
        // The home may well be a link an administrator made; what it leads to is judged.
        const Fd home = UsersFolder(AT_FDCWD, who.home.c_str(), true, who, who.home, refused);
        KeepWhenClosed(closed, home, who);
        const Fd cache =
            home.Get() < 0 ? Fd() : CacheIn(home.Get(), who, who.home / ".cache", refused);
        KeepWhenClosed(closed, cache, who);
        if (Fd locks = cache.Get() < 0
                           ? Fd()
                           : PrivateFolderIn(cache.Get(), who, who.home / ".cache", refused);
            locks.Get() >= 0) {
            KeepWhenClosed(closed, locks, who);
            return locks;
        }
    }
    if (who.runtime.is_absolute()) {
        // The runtime folder is the user's alone: not even a private group writes there.
        LockHome alone = who;
        alone.privateGroup = false;
        const Fd runtime =
            UsersFolder(AT_FDCWD, who.runtime.c_str(), true, alone, who.runtime, refused);
        KeepWhenClosed(closed, runtime, alone);
        if (Fd locks = runtime.Get() < 0
                           ? Fd()
                           : PrivateFolderIn(runtime.Get(), who, who.runtime, refused);
            locks.Get() >= 0) {
            KeepWhenClosed(closed, locks, who);
            return locks;
        }
    }
    if (closed) {
        closed->Reset();
    }
    return Fd();
}

Fd LockFolder(const LockHome& who) {
    Refusals refused;
    return gate::LockFolder(who, refused);
}

}  // namespace

namespace gate {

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

bool ModeLetsOthers(const struct stat& info, const LockHome& who, Access access) {
    const auto bits = static_cast<mode_t>(access);
    return (info.st_mode & bits) != 0 ||
           ((info.st_mode & (bits << 3)) != 0 && !(who.privateGroup && info.st_gid == who.gid));
}

bool AclLetsOthers(int fd, const struct stat& info, const LockHome& who, Access access) {
    constexpr std::size_t kHeader = 4;
    constexpr std::size_t kEntry = 8;
    constexpr std::uint32_t kVersion = 2;
    enum : std::uint32_t { kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10 };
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
        if ((LittleEndian(acl + at + 2, 2) & mask & static_cast<std::uint32_t>(access)) == 0) {
            continue;
        }
        if ((tag == kUser && id != who.uid) || (tag == kGroup && !ours(id)) ||
            (tag == kGroupObj && !ours(info.st_gid))) {
            return true;
        }
    }
    return false;
}

// See LockFolderOf; the folder open, or what refused each place. A cache cleaner that removes
// the folders at that moment can take one away between its making and its opening, so a refused
// look is made again.
Fd LockFolder(const LockHome& who, Refusals& refused, Fd* closed) {
    constexpr int kLooks = 3;
    for (int look = 1;; ++look) {
        refused.clear();
        if (Fd locks = FindLockFolder(who, refused, closed); locks.Get() >= 0 || look == kLooks) {
            return locks;
        }
    }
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

// The locks' folder as a refusal names it: where it is now, else where it is first looked for.
fs::path LockFolderName() {
    const LockHome who = CurrentLockHome();
    if (fs::path folder = LockFolderOf(who); !folder.empty()) {
        return folder;
    }
    return (who.home.is_absolute() ? who.home / ".cache" : who.runtime) / "torvel-locks";
}

}  // namespace gate

using namespace gate;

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

}  // namespace platform
