#pragma once

// Recordings the program did not see to their end: a crash or a power cut cut them short (no
// index, and an alarm recording no entry in AlarmData.dat), in their recording or in their close
// (whose header, last frames and index a disk may keep in any order), or ended the program (or a
// failed disk sync stopped it) after a close and before the alarm list's entry. At start, before
// any recorder runs, each recording still noted in the record of recordings in progress
// (recording/record_notes) is seen to its end as its close would have: the header and the index
// written from its whole frames from the first on (a record the cut left half written is
// dropped, and so are the zeros a power cut leaves where the file's size reached the disk before
// its data, and what a close's blocks left after the first frame the cut lost), the file synced,
// an alarm recording listed when the list lacks it, and the note taken out; the notes done with
// go out together, in one rewrite. A recording that holds no frame is removed. The user is told
// once what was finished, listed, removed or left, and why: every file not seen to its end but
// one a running copy of the program holds, and of one the system kept it from finishing now (a
// disk full, read-only or failing), that it stays noted and when a later start tries again.
//
// The notes name the recordings; the record folder itself is never searched for them, and no file
// the program did not make is ever touched. Where many notes name one folder, its names are read
// once in place of a look at each note's name, but only while it holds a few names a note at
// most, so the start costs the same however many files the folder holds.
// Notes are read only from a notes file that is the user's own (record_notes keeps any other
// aside first). A note is acted on only when its name still leads to the very file noted (by
// record_notes' rule, NoteStandsFor: the same inode and birth time wherever the disk comes back,
// or without a birth time on the same device or file system; a regular file, not through a link,
// of no other name), the name is one a
// recorder gives a recording of the note's kind, the file is this user's, and no live copy of the
// program holds it (a recorder holds a lock, flock, on its file from its making until its note is
// out; the lock is only tried). Only what its recorder can have left is changed: a file of no
// byte, or of only the beginning of the header a recorder writes for the note's kind (with at
// most the first record begun, and zeros after), is removed, and a file is finished or listed
// only when it begins with that header and reads as a record file of that kind. A note whose file
// is gone, moved, replaced, another user's or none of that is dropped with a line in trace.log,
// and that file is left as it is (named in the box when it holds a byte or is not the file noted;
// the notes whose files are gone in one line of it); one whose name leads nowhere stays while
// the process that took it is a live copy of this program run by this user, as its file may not
// have its name yet, and one whose folder cannot be reached (a drive not mounted) stays for a
// start that reaches it. A file the user made read-only (its mode says so, whoever runs the
// program) and a damaged one are left as they are too.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "recording/record_notes.h"

namespace recording {

struct FinishedRecording {
    std::filesystem::path path;
    std::uint32_t frames = 0;
    bool alarm = false;
    // Cut short by the program's end; else it was closed, and only its list entry was missing.
    bool cut = true;
    // Why the alarm list did not take it; empty when it did or it is no alarm recording.
    std::string listFailure;
    // Which earlier start could not see it to its end, and why, in words; empty when none did.
    std::string earlier;
};

struct RecoveryResult {
    std::vector<FinishedRecording> finished;
    // Recordings without a frame, removed: a recorder names its file once it holds one, so a
    // crash or a power cut lost what it held.
    std::vector<std::filesystem::path> removed;
    // Files left as they are and notes dropped, each a line saying which and why: trace.log's.
    std::vector<std::string> left;
    // Of those, the files that hold bytes and were noted as they stand (the very file), each a
    // line naming it and why it was left: what the user is told of.
    std::vector<std::string> untouched;
    // Of those, the ones the system kept the start from seeing to their end now (a disk full,
    // read-only or failing, a folder out of reach), their notes kept for a later start: each a
    // line naming it, why, and what becomes of it. The box tells every file left but those a
    // running copy of the program holds, which that copy sees to its end.
    std::vector<std::string> waiting;
    // The notes file and why the notes done with could not be taken out of it ("..., which is
    // ..."); empty when they were. They stay, and the next start looks at their files again.
    std::string notesKept;
    // The recordings noted whose names lead to something the note does not stand for: a file
    // the program cannot tell from another (replaced, or on a disk mounted again where it cannot
    // tell), a link, a folder.
    std::vector<std::string> unmatched;
    // Notes dropped as their names lead to no file and the processes that took them have ended:
    // how many, and the paths of the first few.
    std::size_t gone = 0;
    std::vector<std::string> goneNamed;
    // The notes file, when it was not the user's own or could not be read whole.
    std::optional<NotesSetAside> notes;
};

// Sees the recordings noted in `programFolder` to their end. An alarm recording is listed in
// AlarmData.dat there, dated by its header's start time (when its first frame was written) and
// with `serverName` as its device when that is the address its header holds, else the header's
// dotted address.
RecoveryResult FinishNotedRecordings(const std::string& programFolder,
                                     const std::string& serverName);

// What the user is told of `result`; empty when no recording was finished or listed and no file
// noted was left as it is.
std::string RecoveryNotice(const RecoveryResult& result);

// The start's step: FinishNotedRecordings, every file it finished, removed or left noted in
// trace.log (the notes of files that are gone in one line), and the user told in one box when any
// was finished, listed or left as it is, and in one of its own when the notes file was kept aside.
void FinishNotedRecordingsAtStart(const std::string& programFolder, const std::string& serverName);

}  // namespace recording
