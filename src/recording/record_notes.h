#pragma once

// The record of recordings in progress: RecordNotes.dat beside AlarmData.dat. A recorder makes
// each file without a name, notes it (its folder, the name chosen, the file's device and inode,
// its kind, the process noting it), and only then gives it its name and writes its first byte, so
// no crash leaves a file of ours that is not noted; a note whose name is another file's is passed
// over, and one whose name is missing once the process that took it has ended. The note is taken
// out only once the file is closed, synced and, for an alarm recording, listed.
// What a crash leaves noted is what the next start finishes (recording/record_recovery); nothing
// else in the record folder is ever taken for a recording of ours.
//
// Copies of the program sharing the program folder share the file: every change is one locked
// update of the file as it stands (platform/file_gate), adding or taking out only the one note,
// so no copy loses another's notes.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_gate.h"

namespace recording {

inline constexpr const char* kRecordNotesFile = "RecordNotes.dat";
// Far more notes than recordings can ever be in progress at once; a larger file is none of ours.
inline constexpr std::size_t kMaxRecordNotesBytes = 1 << 20;

struct RecordingNote {
    std::string folder;  // the record folder as the recorder was given it
    std::string name;    // the file's name in it
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool alarm = false;
    // The process that took the note, 0 when unknown: until it names the file, the name leads
    // nowhere, and only its end tells that it never will.
    pid_t process = 0;

    std::filesystem::path Path() const { return std::filesystem::path(folder) / name; }
    friend bool operator==(const RecordingNote&, const RecordingNote&) = default;
};

// The notes' file in the program folder `programFolder`.
std::filesystem::path RecordNotesIn(const std::string& programFolder);

// Adds `note` to the file; an empty program folder keeps no notes (refused as missing).
platform::FileStatus AddRecordingNote(const std::string& programFolder, const RecordingNote& note);
// Takes `note` out of the file; OK when it is not there (any more).
platform::FileStatus RemoveRecordingNote(const std::string& programFolder,
                                         const RecordingNote& note);
// The notes the file holds, oldest first; a line that is no note is passed over.
std::vector<RecordingNote> ReadRecordingNotes(const std::string& programFolder);

// The steps of a recording and of the start's recovery, for the tests that end the program
// between two of them: "made" (a recorder made its file, before its note), "closed" (a recorder
// ended the file), "finished" (the file ended and synced), "listed" (its alarm list entry
// written), each before the note goes. Nothing is called unless a hook is set.
void SetRecordingStepHook(std::function<void(std::string_view step)> hook);
void RecordingStepDone(std::string_view step);

}  // namespace recording
