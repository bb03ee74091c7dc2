#pragma once

// Recordings that a crash or a power cut cut short: the program ended before it closed them, so
// they have no index, and an alarm recording has no entry in AlarmData.dat. At start each one in
// the record folder is finished as its close would have finished it: the header and the index
// written from its whole frames (a record the cut left half written is dropped), and an alarm
// recording listed. The user is told once which files were finished.
//
// Only a recording of ours is touched: its name is one the recorders make (ALARM_MJPEG_... or
// USER_MJPEG_..., ".qrn"), its header says the same kind, its records are whole and numbered from
// 1 up to the cut, and what follows them is what a cut leaves (nothing, the start of the next
// record, or part of the index a close was writing). A damaged file, one of more frames than a
// recording holds, one the user made read-only and one that another program holds are left as
// they are. A recorder holds a lock (flock) on its file for as long as it
// writes it (OutputFile), so a copy of the program recording right now, or another copy's start
// finishing the same file, keeps its file: the lock is only tried, never waited for. A recording
// that got no frame is removed, as its close would have removed it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace recording {

struct FinishedRecording {
    std::filesystem::path path;
    std::uint32_t frames = 0;
    bool alarm = false;
    // Why the alarm list did not take it; empty when it did or it is no alarm recording.
    std::string listFailure;
};

struct RecoveryResult {
    std::vector<FinishedRecording> finished;
    // Recordings without a frame, removed.
    std::vector<std::filesystem::path> removed;
    // Unfinished files left as they are, each a line saying which and why.
    std::vector<std::string> left;
};

// Finishes the cut recordings of `recordFolder`. An alarm recording is listed in AlarmData.dat
// in `programFolder`, dated by its header's start time (when its first frame was written) and
// with `serverName` as its device when that is the address its header holds, else the header's
// dotted address.
RecoveryResult FinishCutRecordings(const std::string& recordFolder,
                                   const std::string& programFolder, const std::string& serverName);

// What the user is told of `result`; empty when no recording was finished.
std::string RecoveryNotice(const RecoveryResult& result);

// The start's step: FinishCutRecordings, every file it finished, removed or left noted in
// trace.log, and the user told in one box when any was finished.
void FinishCutRecordingsAtStart(const std::string& recordFolder, const std::string& programFolder,
                                const std::string& serverName);

}  // namespace recording
