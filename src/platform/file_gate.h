#pragma once

// The one way in and out of the files the program keeps beside itself and in the folders the user
// picks (settings, address book, alarm list, logs, control file, skins, sounds, records,
// snapshots, a program copy, a backup). Another user of the machine may share those folders, so
// every file passes the same rules here:
// - Only regular files are opened. A FIFO, a device or a folder at a name is refused at once,
//   never waited on or read.
// - One rule for symbolic links, judged for every link on the way, folder links as well as the
//   last name: in a folder that others can write to (group or world writable, sticky or not) a
//   link is followed only when it belongs to the user or to the folder's owner, as the kernel's
//   own guard for shared folders does; in a folder that only its owner can write, every link is
//   followed. A path is walked one name at a time on descriptors, so what was judged is what is
//   used, however the names change meanwhile.
// - Every read has a bound chosen by its caller from what the program itself ever writes there;
//   a larger file is not read whole but reported too large, so the caller can keep it aside.
// - A file is replaced whole, never edited in place: a temporary file under a name no one can
//   guess and no more readable than the file it replaces, created exclusively and never through a
//   link, synced, renamed over the name, then the folder synced. A file the user made read-only
//   is not replaced.
// - Every replacement, and every read-modify-write, of a file holds that file's lock: a lock file
//   named after the file's folder and its name, in a folder only the user can reach, so another
//   user can never hold it. Waiters keep a line, first come first served however many copies and
//   threads wait, so a copy that saves one after another never keeps another out; a wait gives up
//   only after kFileLockWaitMs of the waiter's own running in which no save ended and the holder
//   did no work (a copy of the program stopped or hung while holding it makes the save fail; a
//   slow one is waited for; one stopped while waiting is passed). One file's lock never waits on
//   another's. The locks' folder is found from the user database alone, whatever the environment
//   says (LockFolderOf); a hold whose folder or file was removed meanwhile is taken again before
//   anything is written. Where the user has no such folder, files are written unlocked and the
//   user is told so once a run.
// - A file the program makes new (a recording, a snapshot) is made in its folder as the walk
//   judged it, exclusively and never through a link, and so are the folders it makes on the way.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_gate_lock_home.h"
#include "platform/file_gate_nameless.h"
#include "platform/file_gate_status.h"

namespace platform {

// How long a save waits, in its own running time, for another copy of the program that holds
// the file's lock and neither ends its save nor works on it.
inline constexpr int kFileLockWaitMs = 2000;
// The keep-aside names run from "<file>.damaged", "<file>.damaged-2" to this.
inline constexpr int kMaxKeptAside = 999;

// A read's finding.
struct FileSnapshot {
    enum class State { Missing, Unreadable, TooLarge, Read };
    State state = State::Missing;
    std::string bytes;           // Read: the whole file; TooLarge: as much of its beginning as
                                 // the bound lets a reader take
    std::filesystem::path path;  // the file read: the target when the name was a link
    FileStatus status;           // why it is Unreadable
    dev_t device = 0;            // which file it was, for KeepFileAside
    ino_t inode = 0;
};

// Reads at most `limit` bytes of `file`.
FileSnapshot ReadFile(const std::filesystem::path& file, std::size_t limit);

// An open descriptor for reading `file` (a regular file, reached by the link rule); -1 with the
// reason otherwise. The caller closes it.
OpenedFile OpenFileForReading(const std::filesystem::path& file);

// Writes all of `bytes` to `fd`, going on after short writes and interruptions.
bool WriteAll(int fd, std::string_view bytes);
// Reads exactly `size` bytes at `offset` of `fd` into `out`, going on after short reads and
// interruptions; false at the file's end or on an error.
bool ReadAllAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t size);

// Syncs the file or folder open as `fd` to the disk: every disk sync of the gate and of the
// recordings goes through here. With `dataOnly` only what reading the bytes back needs (their
// blocks and the file's size, fdatasync): what a recording synced as it goes needs.
bool SyncToDisk(int fd, bool dataOnly = false);
// For the tests: each SyncToDisk takes `ms` longer, as on a slow disk (a USB stick, a busy
// network disk).
void SlowSyncs(std::uint32_t ms);
// For the tests: each SyncToDisk of the file of `file` (its device and inode; inode 0: every
// file of the device, its folders not) fails with EIO, as on a disk that lost its blocks;
// nullopt: none fails.
void FailSyncsOf(std::optional<std::pair<std::uint64_t, std::uint64_t>> file);

// For the tests: what one SyncToDisk the system carried out gave the disk.
struct DiskSync {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool folder = false;
    bool dataOnly = false;
    std::uint64_t size = 0;  // the file's, once synced
};
// Keeps every sync made from now on, in the order made, forgetting those kept before; with
// false, keeps none. Off by default.
void WatchSyncs(bool watch);
std::vector<DiskSync> SyncsSeen();

// The folder syncs of a change placed without waiting for them (NewFile::Place and
// UpdateFileAtomically given one), run by Run, or by the destructor when Run was not called. The
// file itself was synced before its name moved to it, so a power cut before Run leaves the old
// file or the new one whole, never a name for bytes that did not reach the disk; a process
// killed before leaves the change readable all the same (the kernel holds it).
class LaterSyncs {
public:
    LaterSyncs() = default;
    ~LaterSyncs();
    LaterSyncs(LaterSyncs&& other) noexcept;
    LaterSyncs& operator=(LaterSyncs&& other) noexcept;

    // Syncs the folders of what was placed; false when the system refused one.
    bool Run();
    bool Empty() const { return m_fds.empty(); }

private:
    friend class NewFile;
    // Keeps a descriptor of its own of `fd`; false, with errno, when none could be had.
    bool Take(int fd);

    std::vector<int> m_fds;
};

// A file on its way to its name: written under a name no one can guess beside the file the name
// stands for, and put in place whole by Place. Destroying it unplaced removes it.
class NewFile {
public:
    // In the folder open as `folder` (AT_FDCWD: the current folder), for `name` there; `shown`
    // names it in reports (the name when empty).
    NewFile(int folder, std::string_view name, std::string_view suffix = ".tmp", mode_t mode = 0644,
            const std::filesystem::path& shown = {});
    explicit NewFile(const std::filesystem::path& file, std::string_view suffix = ".tmp",
                     mode_t mode = 0644);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Whether the file could be made; Fd() is then open for writing.
    const FileStatus& Status() const { return m_status; }
    int Fd() const { return m_fd; }

    // Syncs the file and renames it over the name (or over `otherName` in the same folder), under
    // the lock of the file at that name (taken here, on the calling thread, unless that thread
    // holds it), then syncs the folder. Only nothing or a regular file the user may write is
    // replaced; the replacement keeps the mode of the file it replaces. With `keepOpen` the
    // descriptor stays open for writing after the rename (the caller takes it over). Given
    // `later`, the folder's sync is not waited for here: it goes to `later`, for the caller to
    // run once the lock is let go. The file's own sync is always made here, before the rename.
    FileStatus Place(std::string_view otherName = {}, bool keepOpen = false,
                     LaterSyncs* later = nullptr);
    // Removes the file unplaced.
    void Discard();
    // Hands over the open descriptor of a placed file.
    int ReleaseFd();

private:
    void Init(int folder, const std::filesystem::path& file, const std::filesystem::path& shown,
              std::string_view suffix, mode_t mode);
    void Make(std::string_view suffix, mode_t mode);

    std::filesystem::path m_shown;  // the name as the caller gave it, for reports
    int m_folder = -1;              // the target's folder
    std::string m_name;
    std::string m_tempName;
    int m_fd = -1;
    FileStatus m_status;
    bool m_placed = false;
};

// `file` replaced whole by `content`.
FileStatus WriteFileAtomically(const std::filesystem::path& file, std::string_view content);

// One read-modify-write of `file` under its lock. `change` gets the file as it stands
// (read with `limit`) and returns its new content, or nullopt to leave it as it is. OK when the
// file was written or left alone. With `waitForLock` false, a lock another copy of the program
// holds fails the update at once (for writes at exit). Given `later`, the change is placed
// without waiting for its folder's sync, which goes to `later` (NewFile::Place): the lock is held
// for the new file's sync alone.
FileStatus UpdateFileAtomically(
    const std::filesystem::path& file, std::size_t limit,
    const std::function<std::optional<std::string>(const FileSnapshot&)>& change,
    bool waitForLock = true, LaterSyncs* later = nullptr);
// The same for `file` in the folder open as `folder` (a descriptor OpenFolderAt handed out), which
// is never looked up again by its name.
FileStatus UpdateFileAtomically(
    int folder, const std::filesystem::path& file, std::size_t limit,
    const std::function<std::optional<std::string>(const FileSnapshot&)>& change,
    bool waitForLock = true, LaterSyncs* later = nullptr);

// The copy of the program that holds the lock of `file` now, and what it is doing as every look
// of the caller's at that hold shows it; no process when none holds it. When the holder is this
// process, its doing is not looked at.
struct LockHolder {
    int pid = 0;
    LockHolding holding = LockHolding::Unseen;
};
LockHolder HolderOfLock(const std::filesystem::path& file);

// A damaged or foreign file of ours moved beside itself to the first free "<file>.damaged",
// "<file>.damaged-2", ... "<file>.damaged-999", never over anything that has one of those names.
// Moves only the file `snapshot` read (a copy of the program that replaced it meanwhile keeps its
// file), under the file's lock.
struct KeptAside {
    std::optional<std::filesystem::path> aside;
    FileStatus status;
    // The file read was no longer at its name (status: ENOENT, or ESTALE when another file stands
    // there now): another copy of the program kept it aside first, or it was moved or replaced.
    bool gone = false;
    // Where it is kept then, when one of the keep-aside names holds it.
    std::optional<std::filesystem::path> elsewhere;
};
KeptAside KeepFileAside(const FileSnapshot& snapshot);

// `folder` made with its parents where they are missing, as the walk reaches them: each one in
// the folder it judged before it, so no link another user put on the way is followed. OK when
// the folder stands at the end.
FileStatus MakeFolders(const std::filesystem::path& folder);

// A folder reached by the link rule from the folder open as `at` (AT_FDCWD: the current folder),
// its missing folders made on the way as MakeFolders makes them when `make`. The files of the
// folder are then made, read and replaced relative to `fd` (NewFile, UpdateFileAtomically), so
// what the walk judged is what is written into, however the names on its path change meanwhile.
// `fd` is the caller's to close; -1 with the reason when the folder cannot be had.
struct OpenedFolder {
    int fd = -1;
    // `folder` as the caller gave it; when it could not be had, what refused it: the link on the
    // way that was not followed, else the folder.
    std::filesystem::path path;
    FileStatus status;

    // Why it could not be had, in words that begin with what refused it.
    std::string Failure() const;
};
OpenedFolder OpenFolderAt(int at, const std::filesystem::path& folder, bool make);

// Removes the name `file` (a link itself, never what it leads to) from its folder, reached by
// the link rule. OK when nothing has the name any more.
FileStatus RemoveFile(const std::filesystem::path& file);

// `name` in a folder OpenFolderAt opened, for reading and writing: only a regular file, never
// through a link (FileError::Link) and never waiting on one; -1 with the reason otherwise.
OpenedFile OpenFileInFolder(int folder, const std::string& name);

// Removes `name` from `folder` when it still names the file open as `fd`.
bool RemoveFileInFolder(int folder, const std::string& name, int fd);

// The names in the folder open as `folder`, sorted, when it holds at most `most` ("." and ".."
// aside); nullopt when it holds more or cannot be read to its end. A name added or removed
// meanwhile may or may not be among them; every other one is.
std::optional<std::vector<std::string>> NamesInFolder(int folder, std::size_t most);

// Removes what saves of `file` left when their program ended in them, as the first save of the
// name in a run does (the temporaries of the user's that no live writer holds and that have not
// been touched for an hour), for a file that may see no save this run.
void RemoveStaleTemporariesOf(const std::filesystem::path& file);

// What has the name `name` in the folder open as `folder`, looked at without following a link,
// and whether it is the user's own file: a regular file owned by the effective user that no one
// else may write, by its permission bits or its access ACL (the user's private group counts as the
// user, as for the locks' folder).
struct FoundFile {
    bool missing = false;  // nothing has the name
    dev_t device = 0;      // what has it, for KeepFileAside
    ino_t inode = 0;
    // Empty when it is the user's own file; else why not, in words that follow its name.
    std::string notOwn;
};
FoundFile LookAtOwnFile(int folder, const std::string& name);

// Where the gate reports: a refusal, in one line of text (e.g. to the trace log), or a notice
// the user is to be told (`notice`), which is given once a run, to the first reporter there is to
// take it, whatever thread meets it. Nothing by default. Called on the thread that met it. A
// notice given once a run is given again to a reporter set later.
void SetFileGateReporter(std::function<void(const std::string& line, bool notice)> reporter);

}  // namespace platform
