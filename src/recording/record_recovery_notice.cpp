// What the start tells of the recordings it saw to their end: the box, and trace.log's lines.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "kernel/text_helpers.h"
#include "kernel/trace_log.h"
#include "platform/file_gate.h"
#include "recording/record_recovery.h"
#include "ui/message_sink.h"

namespace recording {
namespace {

namespace fs = std::filesystem;

// The box names this many files of each kind; trace.log names every one.
constexpr std::size_t kNamedInNotice = 20;

// A paragraph's heading as it reads over one line and over more.
struct Heading {
    const char* one;
    const char* many;
};

// A note may wait through several starts (a disk full or out of reach), so no heading says when
// the recording was cut: a line names the start that could not finish it.
constexpr Heading kCutFinished{
    "This recording was cut short, as the program ended while recording (a crash, a power cut) "
    "or the disk was full or failed, and has been finished now; it plays whole up to where the "
    "recording stopped:",
    "These recordings were cut short, as the program ended while recording (a crash, a power "
    "cut) or the disk was full or failed, and have been finished now; they play whole up to "
    "where the recording stopped:"};
constexpr Heading kClosedListed{
    "This alarm recording was closed, but the program ended, or a disk sync failed, before it "
    "was entered in the alarm list; it was whole already:",
    "These alarm recordings were closed, but the program ended, or a disk sync failed, before "
    "they were entered in the alarm list; they were whole already:"};
constexpr Heading kRemoved{
    "This recording the program was making when it ended held no frame when it started again (a "
    "power cut can come before a recording's frames reach the disk), so its empty file was "
    "removed:",
    "These recordings the program was making when it ended held no frame when it started again "
    "(a power cut can come before a recording's frames reach the disk), so their empty files "
    "were removed:"};
constexpr Heading kWaiting{
    "This recording, cut short by the program's end or by its disk, could not be finished at this "
    "start; why, and what becomes of it:",
    "These recordings, cut short by the program's end or by their disk, could not be finished at "
    "this start; why, and what becomes of each:"};
constexpr Heading kUnmatched{
    "This recording the program was making when it ended was not finished, as the file "
    "at its name is not known to be the one recorded there: it was replaced since, or the program "
    "cannot tell it is (its disk mounted again through another device, or noted by an earlier "
    "version of the program). It was left as it is; where it is the recording, it plays up to "
    "where it was cut:",
    "These recordings the program was making when it ended were not finished, as the "
    "file at each name is not known to be the one recorded there: it was replaced since, or the "
    "program cannot tell it is (its disk mounted again through another device, or noted by an "
    "earlier version of the program). Each was left as it is; where it is the recording, it plays "
    "up to where it was cut:"};
constexpr Heading kUntouched{
    "This file was noted as a recording in progress, but is none the program can finish, so it "
    "was left as it is:",
    "These files were noted as recordings in progress, but are none the program can finish, so "
    "they were left as they are:"};

// The heading and the first of `lines`, one a line, with how many more trace.log names; empty
// without a line.
std::string Paragraph(const Heading& heading, const std::vector<std::string>& lines) {
    if (lines.empty()) {
        return {};
    }
    std::string paragraph = lines.size() == 1 ? heading.one : heading.many;
    for (std::size_t i = 0; i < std::min(lines.size(), kNamedInNotice); ++i) {
        paragraph.append("\n").append(lines[i]);
    }
    if (lines.size() > kNamedInNotice) {
        paragraph.append("\nand ")
            .append(std::to_string(lines.size() - kNamedInNotice))
            .append(" more, named in trace.log.");
    }
    return paragraph;
}

// The notes whose files are gone, however many: the paths of the first few, and how many more.
std::string GoneNamed(const RecoveryResult& result) {
    std::string named;
    for (std::size_t i = 0; i < result.goneNamed.size(); ++i) {
        named.append(i > 0 ? ", " : "").append(result.goneNamed[i]);
    }
    if (result.gone > result.goneNamed.size()) {
        named.append(" and ")
            .append(std::to_string(result.gone - result.goneNamed.size()))
            .append(" more");
    }
    return named + ".";
}

}  // namespace

std::string RecoveryNotice(const RecoveryResult& result) {
    // Each kind has its heading and its own count of names: a recording a crash cut is never
    // left out behind the closed ones named before it, nor counted among them.
    const auto finished = [&result](bool cut) {
        std::vector<std::string> lines;
        for (const FinishedRecording& done : result.finished) {
            if (done.cut != cut) {
                continue;
            }
            std::string line = done.path.string() + " (" + Counted(done.frames, "frame", "frames");
            if (done.alarm) {
                line += done.listFailure.empty()
                            ? ", entered in the alarm list"
                            : "; it could not be entered in the alarm list: " + done.listFailure;
            }
            if (!done.earlier.empty()) {
                line += "; " + done.earlier;
            }
            lines.push_back(line + ")");
        }
        return lines;
    };
    // A recorder's file is noted as it is made and named as soon as it holds a frame: a note
    // whose name leads nowhere, of a process that has ended, stands for a recording that had
    // frames (short of one ended before its first), and is told in one line however many. Its
    // name reaches the disk with the folder's next sync, which a power cut can come before.
    const bool one = result.gone == 1;
    const std::string gone =
        result.gone == 0
            ? std::string()
            : (one ? "The file of " : "The files of ") +
                  Counted(result.gone, "recording", "recordings") +
                  " the program was making when it ended " +
                  (one ? "is not where it was" : "are not where they were") + " recorded, so " +
                  (one ? "it" : "they") + " could not be finished: a power cut may have kept " +
                  (one ? "it" : "them") + " from reaching the disk, or " +
                  (one ? "it was" : "they were") + " moved or removed since: " + GoneNamed(result);
    std::vector<std::string> removed;
    for (const fs::path& path : result.removed) {
        removed.push_back(path.string());
    }
    // What a start said of a note is so only once the notes done with are out.
    const std::string notesKept =
        result.notesKept.empty()
            ? std::string()
            : "The notes of the recordings above could not be taken out of " + result.notesKept +
                  ". They stay, also those said to be dropped, and the next start looks at each "
                  "of these recordings again (one finished or listed now is done with then).";
    const std::array<std::string, 8> paragraphs{
        Paragraph(kWaiting, result.waiting),
        Paragraph(kCutFinished, finished(true)),
        Paragraph(kClosedListed, finished(false)),
        Paragraph(kRemoved, removed),
        Paragraph(kUnmatched, result.unmatched),
        Paragraph(kUntouched, result.untouched),
        gone,
        notesKept,
    };
    std::string notice;
    for (const std::string& paragraph : paragraphs) {
        if (!paragraph.empty()) {
            notice.append(notice.empty() ? "" : "\n\n").append(paragraph);
        }
    }
    return notice;
}

void FinishNotedRecordingsAtStart(const std::string& programFolder, const std::string& serverName) {
    // What a save of the list or of the notes left when the program ended in it goes now, as
    // the other files' do at their first save: either may see no save this run.
    for (const fs::path& file :
         {fs::path(programFolder) / "AlarmData.dat", RecordNotesIn(programFolder)}) {
        platform::RemoveStaleTemporariesOf(file);
    }
    const RecoveryResult result = FinishNotedRecordings(programFolder, serverName);
    if (result.notes) {
        TellNotesSetAside(*result.notes);
    }
    for (const FinishedRecording& done : result.finished) {
        TraceLogWrite(((done.cut ? "Finished the cut recording " : "Listed the closed recording ") +
                       done.path.string() + " (" + Counted(done.frames, "frame", "frames") +
                       (done.earlier.empty() ? "" : "; " + done.earlier) + ")")
                          .c_str());
    }
    for (const fs::path& path : result.removed) {
        TraceLogWrite(
            ("Removed the cut recording " + path.string() + ": it holds no frame").c_str());
    }
    for (const std::string& line : result.left) {
        TraceLogWrite(("A recording in progress, " + line).c_str());
    }
    if (result.gone > 0) {
        const bool one = result.gone == 1;
        TraceLogWrite(((one ? "The note of " : "The notes of ") +
                       Counted(result.gone, "recording", "recordings") +
                       (one ? " in progress whose file is gone was dropped: "
                            : " in progress whose files are gone were dropped: ") +
                       GoneNamed(result))
                          .c_str());
    }
    if (const std::string notice = RecoveryNotice(result); !notice.empty()) {
        ui::ShowMessage(notice);
    }
}

}  // namespace recording
