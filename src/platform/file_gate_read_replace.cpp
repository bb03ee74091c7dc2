// Reading, replacing whole (NewFile, WriteFileAtomically, UpdateFileAtomically), and the
// temporaries a replacement writes and their sweep.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/file_gate.h"
#include "platform/file_gate_internal.h"

namespace platform {
namespace {

using namespace gate;

constexpr std::string_view kTemporarySuffix = ".tmp";
// Far longer than a writer takes from making its temporary to locking it: a temporary untouched
// this long that no writer holds was left by a copy of the program that died.
constexpr std::time_t kStaleTemporaryAgeS = 60 * 60;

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

// Removes the stale temporaries of `name` in `folder`. The scan is bounded, and one done at the
// first write of the name finds everything an earlier run left.
void RemoveStaleTemporaries(int folder, std::string_view name, std::string_view suffix) {
    ForEachEntry(folder, [&](const char* entry) {
        if (TemporaryOf(entry, name, suffix) && Stale(folder, entry)) {
            ::unlinkat(folder, entry, 0);
        }
    });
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
FileStatus Replace(NewFile& file, std::string_view content, LaterSyncs* later = nullptr) {
    if (!file.Status()) {
        return file.Status();
    }
    if (!WriteAll(file.Fd(), content)) {
        return SystemError();
    }
    return file.Place({}, false, later);
}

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

namespace gate {

bool SyncFolder(int folder) {
    return SyncToDisk(folder);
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

}  // namespace gate

using namespace gate;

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
    // Held until the file is about to be placed, or removed: it tells the sweep that its writer
    // lives (which its age tells for the moment after).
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

FileStatus NewFile::Place(std::string_view otherName, bool keepOpen, LaterSyncs* later) {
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
        // On the disk before its name moves to it, whoever waits for the folder's sync: a
        // rename the file system commits before the bytes (btrfs, XFS, ext4 without
        // auto_da_alloc) leaves the name an empty file after a power cut, the old one gone.
        if (!SyncToDisk(m_fd)) {
            status = SystemError();
        } else {
            // Placed, the file is no temporary: the flock that marks a live writer goes.
            ::flock(m_fd, LOCK_UN);
            if (!keepOpen && ::close(std::exchange(m_fd, -1)) != 0) {
                status = SystemError();
            }
        }
    }
    // As late as the rename allows: a hold the locks' folder lost meanwhile is taken again.
    if (status) {
        status = lock.Keep(m_folder, name);
    }
    // Left for the caller to place elsewhere or discard (the destructor does).
    if (status) {
        status = lock.Replace(m_folder, m_tempName, name);
    }
    if (!status) {
        if (!WrittenMeanwhile(status)) {
            Report(m_shown.parent_path() / name, status);
        }
        return status;
    }
    m_placed = true;
    m_tempName.clear();
    return (later && later->Take(m_folder)) || SyncFolder(m_folder) ? Ok() : SystemError();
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

FileStatus UpdateFileAtomically(
    const fs::path& file, std::size_t limit,
    const std::function<std::optional<std::string>(const FileSnapshot&)>& change, bool waitForLock,
    LaterSyncs* later) {
    return UpdateFileAtomically(AT_FDCWD, file, limit, change, waitForLock, later);
}

FileStatus UpdateFileAtomically(
    int folder, const fs::path& file, std::size_t limit,
    const std::function<std::optional<std::string>(const FileSnapshot&)>& change, bool waitForLock,
    LaterSyncs* later) {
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
            NewFile replacement(r.folder.Get(), r.name, kTemporarySuffix, 0644, r.path);
            placed = Replace(replacement, *content, later);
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

namespace {

std::atomic<std::uint32_t> g_slowSyncMs{0};

// What the syncs gave the disk, while a test watches.
std::atomic<bool> g_watchSyncs{false};
std::mutex g_syncsSeenLock;
std::vector<DiskSync> g_syncsSeen;

// The file whose syncs fail, while a test asks it (device, inode).
std::atomic<bool> g_failingSyncs{false};
std::pair<std::uint64_t, std::uint64_t> g_failingFile;

// Whether the sync of `fd` is to fail as the test asked; errno says why.
bool FailsItsSync(int fd) {
    struct stat info {};
    const std::lock_guard lock(g_syncsSeenLock);
    if (!g_failingSyncs || ::fstat(fd, &info) != 0 || g_failingFile.first != info.st_dev ||
        (g_failingFile.second != info.st_ino &&
         (g_failingFile.second != 0 || S_ISDIR(info.st_mode)))) {
        return false;
    }
    errno = EIO;
    return true;
}

void SeeSync(int fd, bool dataOnly) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return;
    }
    const std::lock_guard lock(g_syncsSeenLock);
    if (g_watchSyncs) {
        g_syncsSeen.push_back({static_cast<std::uint64_t>(info.st_dev),
                               static_cast<std::uint64_t>(info.st_ino), S_ISDIR(info.st_mode),
                               dataOnly, static_cast<std::uint64_t>(info.st_size)});
    }
}

}  // namespace

bool SyncToDisk(int fd, bool dataOnly) {
    if (const std::uint32_t ms = g_slowSyncMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    if ((g_failingSyncs && FailsItsSync(fd)) || (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) != 0) {
        return false;
    }
    if (g_watchSyncs) {
        const int code = errno;
        SeeSync(fd, dataOnly);
        errno = code;
    }
    return true;
}

void WatchSyncs(bool watch) {
    const std::lock_guard lock(g_syncsSeenLock);
    g_watchSyncs = watch;
    g_syncsSeen.clear();
}

std::vector<DiskSync> SyncsSeen() {
    const std::lock_guard lock(g_syncsSeenLock);
    return g_syncsSeen;
}

void SlowSyncs(std::uint32_t ms) {
    g_slowSyncMs = ms;
}

void FailSyncsOf(std::optional<std::pair<std::uint64_t, std::uint64_t>> file) {
    const std::lock_guard lock(g_syncsSeenLock);
    g_failingFile = file.value_or(std::pair<std::uint64_t, std::uint64_t>());
    g_failingSyncs = file.has_value();
}

LaterSyncs::~LaterSyncs() {
    static_cast<void>(Run());
}

LaterSyncs::LaterSyncs(LaterSyncs&& other) noexcept : m_fds(std::exchange(other.m_fds, {})) {}

LaterSyncs& LaterSyncs::operator=(LaterSyncs&& other) noexcept {
    if (this != &other) {
        static_cast<void>(Run());
        m_fds = std::exchange(other.m_fds, {});
    }
    return *this;
}

bool LaterSyncs::Take(int fd) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        return false;
    }
    m_fds.push_back(own);
    return true;
}

bool LaterSyncs::Run() {
    bool synced = true;
    for (const int fd : std::exchange(m_fds, {})) {
        synced = SyncToDisk(fd) && synced;
        ::close(fd);
    }
    return synced;
}

}  // namespace platform
