#pragma once

// What the pieces of the file gate share, and only they: included by the gate's own files in
// platform/ (file_gate_*.cpp), never by its callers, which include platform/file_gate.h. Each
// piece's other helpers stay in an unnamed namespace of its file.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_gate.h"

namespace platform::gate {

namespace fs = std::filesystem;

// Enough draws that only a folder we may not write to, never a planted name, ends the search.
constexpr int kTemporaryDraws = 16;
constexpr std::size_t kRandomDigits = 16;
// A folder holding more entries than this is not searched further for stale temporaries: a
// folder flooded with names must not make the program slow.
constexpr std::size_t kMaxScannedEntries = 1 << 16;

inline FileStatus Ok() {
    return {};
}

inline FileStatus Refused(FileError error) {
    return {error, 0};
}

inline FileStatus SystemError(int code = errno) {
    return {FileError::System, code};
}

// The reporter (file_gate_report.cpp).

// Given once to a reporter: the flag is spent only when one took it.
void ReportNoticeOnce(const std::string& line);
void Report(const fs::path& file, const FileStatus& status, const std::string& done = {});
// A refusal by another copy's hold (FileError::Locked), told once for that copy.
void ReportHeld(const fs::path& file, const FileStatus& status);
// A save of `file` got its lock: the end of a hold told as refusing it is told too.
void ReportHoldEnded(const fs::path& file);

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

// The walk and the link rule (file_gate_walk.cpp).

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

// A descriptor to list, sync and lock a folder the walk holds as a path descriptor: "." is no
// name anyone can change.
Fd OpenFolder(int walked);

// What a walk ends at: a file's name, or a folder to make files in (which `folder` then holds
// as a path descriptor), made on the way where it is missing with MakeMissing.
enum class Into { File, Folder, MakeMissing };

// Walks `path` from `at` (an absolute one from "/") one name at a time, each opened without
// following from the folder before it, so nothing is looked up twice between its check and its
// use: a link is judged and read on the descriptor it was opened as, folder links as well as the
// last name of a file (which is followed only with `followLast`).
Resolved Walk(int at, const fs::path& path, bool followLast, Into into = Into::File);

// Whether `name` in `folder` still names the file open as `fd`.
bool StillNamed(int folder, const std::string& name, int fd);

// Whether `a` and `b` are open as one file or folder (file_gate_lock_rename.cpp).
bool SameFile(int a, int b);

// Calls `look` with the names in the folder open as `folder` ("." and ".." too), at most `most` of
// them; true when that was every one. A name added or removed meanwhile may or may not be seen;
// every other one is, once.
bool ForEachEntry(int folder, const std::function<void(const char*)>& look,
                  std::size_t most = kMaxScannedEntries);

// The temporaries (file_gate_read_replace.cpp).
bool RandomDigits(std::string& digits);
bool SyncFolder(int folder);

// The lock home and the locks' folder (file_gate_lock_home.cpp).

// Why the locks' folder could not be had: each folder refused on the way, and why, in words that
// follow its name.
using Refusals = std::vector<std::pair<fs::path, std::string>>;

LockHome CurrentLockHome();

// What a folder's permissions may let another user do with it: open it (and so lock it), or make
// names in it.
enum class Access : std::uint32_t { Read = 4, Write = 2 };

// Whether the mode bits of `info` let anyone but `who` (or the user's private group) have `access`.
bool ModeLetsOthers(const struct stat& info, const LockHome& who, Access access);

// Whether the access ACL of the file or folder open as `fd` lets anyone but `who` (or the user's
// private group) have `access`: a named user or group, or the owning group, with that permission
// as far as the mask lets it through. An ACL that cannot be read, or is of an unknown kind, is
// taken as letting others in.
bool AclLetsOthers(int fd, const struct stat& info, const LockHome& who, Access access);

inline bool AclLetsOthersWrite(int fd, const struct stat& info, const LockHome& who) {
    return AclLetsOthers(fd, info, who, Access::Write);
}

// See LockFolderOf; the folder open, or what refused each place. Given `closed`, the outermost
// folder on the way to it that no other user may open goes there too, open to be flocked (the
// locks' folder itself at least; nothing when there is no locks' folder).
Fd LockFolder(const LockHome& who, Refusals& refused, Fd* closed = nullptr);

// Tells the user once a run that there is no locks' folder, and why.
void ReportNoLockFolder(const Refusals& refused);

// The locks' folder as a refusal names it: where it is now, else where it is first looked for.
fs::path LockFolderName();

// A file's lock and the line of its waiters (file_gate_lock_line.cpp).

// At most the first `size` - 1 bytes of a small file of /proc; empty when it cannot be read.
std::string ProcText(const std::string& path, std::size_t size);

// When the folder was made, where the file system knows it: an inode number comes back for a new
// folder once the old one is gone.
std::string BirthOf(int folder);
std::string KeyOf(const struct stat& folder);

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
LockRecord& Record();

// FileLock::Keep's word (the code of a FileError::LockFolder) that the hold was taken again and
// the file was written meanwhile: the change is made again to the file as it stands.
constexpr int kWrittenMeanwhile = -1;

inline bool WrittenMeanwhile(const FileStatus& status) {
    return status.error == FileError::LockFolder && status.code == kWrittenMeanwhile;
}

// One lock file in the locks' folder, taken without waiting: opened (made when missing), locked
// with flock, and still the file at the name once locked. A lock file is removed by its holder
// while held, so a taker that locked a removed one has nothing and tries again.
enum class Take { Taken, Busy, Failed };

// The lock of one file, held from its making to its end; see file_gate_lock_line.cpp.
class FileLock {
public:
    FileLock(int folder, std::string_view name, bool wait);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    const FileStatus& Status() const { return m_status; }

    // Whether the hold is still the lock every copy finds, taken again when not. When it was
    // taken again and another copy wrote `name` in `folder` since Read, kWrittenMeanwhile.
    FileStatus Keep(int folder, const std::string& name);
    // The file the holder's change starts from: `name` in `folder` as it is now.
    void Read(int folder, const std::string& name);
    // Renames `temp` over `name` in `folder` while the file it replaces is still the one the
    // change started from (any, without Read), under that file's write lock; kWrittenMeanwhile when
    // another copy replaced it first.
    FileStatus Replace(int folder, const std::string& temp, const std::string& name) const;

private:
    struct Ahead {
        std::string name;
        Fd fd;
    };

    static FileStatus Refusal(int error) { return {FileError::LockFolder, error}; }

    bool Reopen();
    FileStatus ReopenedAfter(int error);
    FileStatus Hold();
    FileStatus Acquire();
    Take Enter();
    Ahead FirstAhead() const;
    bool LockHeld() const;
    int Holder() const;
    // The refusal of a wait that gave up on a holder doing `holding` for `held`.
    FileStatus Locked(LockHolding holding, std::chrono::steady_clock::duration held) const;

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
    bool m_reading = false;       // Read saw what the name stood for: a read-modify-write
    Fd m_read;                    // the file it read; -1 when there was none
};

}  // namespace platform::gate
