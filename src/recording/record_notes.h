#pragma once

// The record of recordings in progress: RecordNotes.dat beside AlarmData.dat. A recorder makes
// each file without a name and writes it from its first frame; the note keeper notes it (its
// folder, the name chosen, the file's device and inode, its kind, the process noting it) and only
// then gives it its name, so no crash leaves a file of ours that is not noted; a note whose name
// is another file's is passed over, and one whose name is missing once the process that took it
// is no running copy of the program. The note is taken out only once the file is closed, synced
// and, for an alarm recording, listed. What a crash leaves noted is what the next start finishes
// (recording/record_recovery); nothing else in the record folder is ever taken for a recording of
// ours. A start the system kept from finishing one says so in its note, for the start that
// finishes it to tell.
//
// Copies of the program sharing the program folder share the file: every change is one locked
// update of the file as it stands (platform/file_gate), adding or taking out only its own notes,
// so no copy loses another's notes. The new file is on the disk before it takes the name (a power
// cut leaves the notes as they were or as they are, never an empty file), so the lock is held for
// that one sync of a small file; the folder's sync runs once the lock is let go (or later still,
// by the caller's platform::LaterSyncs).
//
// The notes are acted on only when the file is the user's own (owned by the user, writable by no
// one else, ACL included, and no link): in a folder others may write to, another user could put a
// file of his in its place naming the user's files. A notes file that is not, or that cannot be
// read whole (over its bound, unreadable), is kept aside byte for byte
// (platform::KeepFileAside), the user told where and why, and the next note starts a new one; one
// that cannot be kept aside is never read or written, and the user is told once a run that
// recordings go un-noted.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_gate.h"

namespace recording {

inline constexpr const char* kRecordNotesFile = "RecordNotes.dat";
// Far more notes than recordings can ever be in progress at once; a larger file is none of ours.
inline constexpr std::size_t kMaxRecordNotesBytes = 1 << 20;

// When a file was made, as its file system keeps it.
struct BirthTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    friend bool operator==(const BirthTime&, const BirthTime&) = default;
};

// What tells a file apart from every other: its device and inode, and what stays of it where
// those do not. The device number is the mount's, given when the disk is mounted: a disk mounted
// again through another device (a USB disk enumerated in another order, a volume manager, a
// network or FUSE mount) has another, while its file system's own id (statfs f_fsid, 0 where the
// file system gives none) stays. An inode is handed out again once its file is removed, while the
// file's birth time (where the file system keeps one) is the new file's own.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t fileSystem = 0;
    std::optional<BirthTime> born = std::nullopt;
};

// The identity of the file open as `fd`; of what the system does not tell, the zero.
FileIdentity IdentityOf(int fd);

// A start that could not see a noted recording to its end as the system refused it (a disk full,
// read-only or failing): when (seconds since the epoch) and the refusal's errno. The start that
// finishes it later tells it.
struct StartLeft {
    std::int64_t seconds = 0;
    int error = 0;
    friend bool operator==(const StartLeft&, const StartLeft&) = default;
};

struct RecordingNote {
    std::string folder;  // the record folder as the recorder was given it
    std::string name;    // the file's name in it
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool alarm = false;
    // The process that took the note, 0 when unknown: until it names the file, the name leads
    // nowhere, and only its end tells that it never will.
    pid_t process = 0;
    // What else identifies the file (FileIdentity); none in a note of the program before them.
    std::uint64_t fileSystem = 0;
    std::optional<BirthTime> born = std::nullopt;
    // The first start that left it unfinished, where one did.
    std::optional<StartLeft> left = std::nullopt;

    std::filesystem::path Path() const { return std::filesystem::path(folder) / name; }
    friend bool operator==(const RecordingNote&, const RecordingNote&) = default;
};

// Takes the identity of the file open as `fd` into `note`; with `made` false, `fd` is the folder
// a file is to be made in by its name, and only the device and file system are taken (the inode
// 0): such a note stands for that empty file alone.
void IdentifyNotedFile(RecordingNote& note, int fd, bool made = true);

// Whether `file`, of `size` bytes, is the one `note` names: the same inode (the empty file of a
// note without one), and
// - where note and file have a birth time, the same one, whatever the device number and the
//   file system id (both may follow the device a disk comes back through, as on XFS);
// - else the same device or, where the disk was mounted again under another, the same file
//   system; and where the file has a birth time and the note none (a note of the program before
//   identities, which an inode handed to another file would fit), only when the file's first
//   frame was written in the moments after its birth, as a recorder writes it: `firstFrame`,
//   the moments its header's local time stands for (seconds since the epoch; two in an hour
//   repeated as summer time ends), none when the file holds no such time.
bool NoteStandsFor(const RecordingNote& note, const FileIdentity& file, std::uint64_t size,
                   const std::vector<std::int64_t>& firstFrame);

// The notes' file in the program folder `programFolder`.
std::filesystem::path RecordNotesIn(const std::string& programFolder);

// Adds `note` to the file; an empty program folder keeps no notes (refused as missing). The new
// file is synced before it takes the name; given `later`, the change is in place, for a start
// after a kill to read, without waiting for its folder's sync, which goes to `later`
// (platform::LaterSyncs).
platform::FileStatus AddRecordingNote(const std::string& programFolder, const RecordingNote& note,
                                      platform::LaterSyncs* later = nullptr);
// Takes `note` out of the file; OK when it is not there (any more). `later` as for the adding.
platform::FileStatus RemoveRecordingNote(const std::string& programFolder,
                                         const RecordingNote& note,
                                         platform::LaterSyncs* later = nullptr);
// The notes the file holds, oldest first, none when it is not the user's own; a line that is no
// note is passed over.
std::vector<RecordingNote> ReadRecordingNotes(const std::string& programFolder);

// The notes as one read of the file found them, and the bytes it read.
struct RecordingNotesRead {
    std::vector<RecordingNote> notes;
    std::string bytes;
};
RecordingNotesRead ReadRecordingNotesAndBytes(const std::string& programFolder);
// Takes the notes of `read` marked in `done` (by their place) out of the file in one update, and
// notes in each that stays what `left` gives at its place. While the file holds the bytes read,
// what stays is the rest of the notes read, not read again; once another copy changed it, the
// notes marked are taken out of those it holds then, and the others marked where it holds them.
platform::FileStatus RemoveRecordingNotes(const std::string& programFolder,
                                          const RecordingNotesRead& read,
                                          const std::vector<bool>& done,
                                          const std::vector<std::optional<StartLeft>>& left = {});

// A notes file the program could not use, and what became of it.
struct NotesSetAside {
    std::filesystem::path file;
    std::string why;  // in words that follow its name
    std::optional<std::filesystem::path> aside;
    platform::FileStatus status;  // why it could not be kept aside
    // What became of the note that met it, written into a new file; nullopt where no note was to
    // be written (the start keeps it aside before it reads a note).
    std::optional<platform::FileStatus> renewed = std::nullopt;
};
// Keeps the notes file aside when it is not the user's own or cannot be read whole; nullopt when
// it is missing or usable.
std::optional<NotesSetAside> SetAsideUnusableNotes(const std::string& programFolder);
// What the user is told of it.
std::string NotesSetAsideNotice(const NotesSetAside& setAside);
// Tells it in trace.log and in a box; of a file that could not be kept aside only once a run.
void TellNotesSetAside(const NotesSetAside& setAside);

// The steps of a recording and of the start's recovery, for the tests that end the program
// between two of them: "made" (a recorder made its file, before its note), "closed" (a recorder
// ended the file), "finished" (the file ended and synced), "listed" (its alarm list entry
// written), each before the note goes; "changing notes" (a change of the notes begins) and "notes
// placed" (it took the file's name, before the folder's sync). Nothing is called unless a hook is
// set.
void SetRecordingStepHook(std::function<void(std::string_view step)> hook);
void RecordingStepDone(std::string_view step);

}  // namespace recording
