#include "recording/record_recovery.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "kernel/alarm_db.h"
#include "kernel/trace_log.h"
#include "platform/file_gate.h"
#include "recording/record_file.h"
#include "recording/record_notes.h"
#include "ui/message_sink.h"

namespace recording {
namespace {

namespace fs = std::filesystem;

// The box names this many files of each kind; trace.log names every one.
constexpr std::size_t kNamedInNotice = 20;

// A descriptor closed with its scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// A close writes the frame count into the header and ends the file with an index of that many
// entries, the first naming the first record. A file so ended needs nothing written, and is told
// without reading its records; an alarm recording's records are read only before it is listed
// (ListClosed).
bool EndedByClose(int fd, std::uint64_t size) {
    std::array<std::uint8_t, RecordFileHeader::kSize> head{};
    std::array<std::uint8_t, 4> last{};
    if (!platform::ReadAllAt(fd, 0, head.data(), head.size()) ||
        !platform::ReadAllAt(fd, size - last.size(), last.data(), last.size())) {
        return false;
    }
    const std::uint32_t count = RecordFileHeader::Decode(head.data()).dwFrameCount;
    if (count == 0 || GetU32(last.data()) != count ||
        size < kFirstFrameOffset + 4 +
                   std::uint64_t{count} * (kIndexEntrySize + RecordFrameRecord::kSize)) {
        return false;
    }
    std::array<std::uint8_t, 4> first{};
    return platform::ReadAllAt(fd, size - 4 - std::uint64_t{count} * kIndexEntrySize, first.data(),
                               first.size()) &&
           GetU32(first.data()) == kFirstFrameOffset;
}

// Whether the frames are the writer's from the first record on, one behind the other and
// numbered 1, 2, ...
bool WrittenInOrder(const std::vector<RecordedFrame>& frames) {
    std::uint64_t at = kFirstFrameOffset;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].dwOffset != at || frames[i].record.dwSequence != i + 1) {
            return false;
        }
        at = frames[i].End();
    }
    return true;
}

// Whether the bytes behind the whole frames are what a cut leaves there: nothing, the beginning
// of the next frame's record (its length running past the end), or the beginning of the index a
// close was writing. Anything else is damage.
bool CutEnd(int fd, std::uint64_t end, std::uint64_t size,
            const std::vector<RecordedFrame>& frames) {
    const std::uint64_t tail = size - end;
    if (tail == 0) {
        return true;
    }
    const auto count = static_cast<std::uint32_t>(frames.size());
    std::array<std::uint8_t, RecordFrameRecord::kSize> next{};
    const auto have = static_cast<std::size_t>(std::min<std::uint64_t>(tail, next.size()));
    if (!platform::ReadAllAt(fd, end, next.data(), have)) {
        return false;
    }
    // The next record's bitmap and sequence number as far as they got out.
    std::array<std::uint8_t, 8> start{};
    PutU32(&start[0], kRecordFieldBitmap);
    PutU32(&start[4], count + 1);
    const RecordFrameRecord record = RecordFrameRecord::Decode(next.data());
    if (std::equal(next.begin(), next.begin() + std::min(have, start.size()), start.begin()) &&
        (have < next.size() ||
         (record.Plausible() &&
          RecordFrameRecord::kSize + std::uint64_t{record.dwLength} > tail))) {
        return true;
    }
    // The index: an entry (record offset, 0) per frame, then the count; only part of it, else
    // the file would be finished.
    const std::uint64_t indexSize = std::uint64_t{count} * kIndexEntrySize + 4;
    if (tail >= indexSize) {
        return false;
    }
    std::vector<std::uint8_t> written(static_cast<std::size_t>(tail));
    if (!platform::ReadAllAt(fd, end, written.data(), written.size())) {
        return false;
    }
    for (std::uint64_t i = 0; i < tail; ++i) {
        const std::uint64_t entry = i / kIndexEntrySize;
        const std::uint32_t word =
            entry < count ? (i % kIndexEntrySize < 4 ? frames[entry].dwOffset : 0) : count;
        if (written[i] != static_cast<std::uint8_t>(word >> (8 * (i % 4)))) {
            return false;
        }
    }
    return true;
}

std::string DottedAddress(const std::array<std::uint8_t, 4>& bytes) {
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

// The alarm list's entry a close would have made: dated by the first frame written, with its
// frame count and the device's address.
AlarmDBItem EntryOf(const FinishedRecording& done, const RecordFileHeader& header,
                    const std::string& serverName) {
    // Made as a recorder makes its pending entry, away from the recorders' own.
    SystemConfig entry;
    entry.NewAlarmDataItem(done.path.string());
    const SystemTime& t = header.stStartTime;
    entry.SetPendingCaptureTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return entry.ClosePendingItem(done.frames, DeviceAddressBytes(serverName) == header.abAddress
                                                   ? serverName
                                                   : DottedAddress(header.abAddress));
}

// Whether the list holds the entry of the closed recording: the program ended after writing it
// and before the note went.
bool Listed(const std::string& programFolder, const std::filesystem::path& path,
            std::uint32_t frames) {
    SystemConfig list;
    list.LoadAlarmDatabase(programFolder);
    const std::vector<AlarmDBItem> items = list.Items();
    // As the list's path field holds it.
    const std::string wanted = path.string().substr(0, kAlarmDBPathChars);
    return std::any_of(items.begin(), items.end(), [&](const AlarmDBItem& item) {
        return item.strFilePath == wanted && item.dwFrames == frames;
    });
}

// Whether the process that took the note still runs (another user's too): until it names its
// file, which it makes without a name, the note's name leads nowhere. The start runs before this
// process records, so a note of its own process id is a dead one's.
bool NotedByALiveProcess(const RecordingNote& note) {
    return note.process > 0 && note.process != ::getpid() &&
           (::kill(note.process, 0) == 0 || errno == EPERM);
}

// A note taken before its file was made by its name (a file system without nameless files) has no
// inode yet: it stands only for the empty file a crash between the two leaves.
bool SameFile(const struct stat& info, const RecordingNote& note) {
    return static_cast<std::uint64_t>(info.st_dev) == note.device &&
           (static_cast<std::uint64_t>(info.st_ino) == note.inode ||
            (note.inode == 0 && info.st_size == 0));
}

struct Recovery {
    const std::string& programFolder;
    const std::string& serverName;
    RecoveryResult result;

    void Leave(const fs::path& path, const std::string& why) {
        result.left.push_back(path.string() + " was left as it is: " + why);
    }

    // Reads the file open as `fd` into `reader`, at most the frames a file holds; false, the note
    // to be dropped, when it cannot be read as a record file.
    bool ReadBack(RecordFileReader& reader, const fs::path& path, int fd) {
        reader.SetFrameLimit(kMaxFramesPerFile);
        if (reader.Open(::dup(fd), path)) {
            return true;
        }
        Leave(path, reader.Error() + " (the note of it is dropped)");
        return false;
    }

    // Whether the note is done with: false leaves it for the next start (a live copy holds the
    // file, or a step could not be done).
    bool SeeToItsEnd(const RecordingNote& note) {
        const fs::path path = note.Path();
        const platform::OpenedFolder opened = platform::OpenFolderAt(AT_FDCWD, note.folder, false);
        // A folder out of reach (a drive or a share not mounted yet) may still hold the file.
        if (opened.fd < 0) {
            Leave(path, "its folder " + opened.Failure() +
                            " (the note of it is kept for a start that reaches it)");
            return false;
        }
        const Descriptor folder(opened.fd);
        struct stat named {};
        if (::fstatat(folder.Get(), note.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                Leave(path, std::string("it could not be looked at: ") + std::strerror(errno) +
                                " (the note of it is kept for the next start)");
                return false;
            }
            if (NotedByALiveProcess(note)) {
                Leave(path, "a copy of this program that still runs has not named it yet");
                return false;
            }
            Leave(path, "it is gone (the note of it is dropped)");
            return true;
        }
        if (!S_ISREG(named.st_mode) || !SameFile(named, note)) {
            Leave(path,
                  "the name no longer stands for the recording noted, which was moved or "
                  "replaced (the note of it is dropped)");
            return true;
        }
        if (named.st_uid != ::geteuid()) {
            Leave(path, "it is another user's (the note of it is dropped)");
            return true;
        }
        // A file made read-only is the user's word that it stays as it is, whoever runs this.
        if (!(named.st_mode & S_IWUSR)) {
            Leave(path, "it was made read-only (the note of it is dropped)");
            return true;
        }
        const platform::OpenedFile file = platform::OpenFileInFolder(folder.Get(), note.name);
        struct stat info {};
        // What the file is (gone, a link) drops the note; what the system could not do now (no
        // descriptor left, an I/O error, a drive mounted read-only) leaves it for the next start.
        if (file.fd < 0) {
            const bool now = file.status.error == platform::FileError::System;
            Leave(path, "it " + file.status.Describe() +
                            (now ? " (the note of it is kept for the next start)"
                                 : " (the note of it is dropped)"));
            return !now;
        }
        const Descriptor fd(file.fd);
        if (::fstat(fd.Get(), &info) != 0 || !SameFile(info, note)) {
            Leave(path,
                  "the name no longer stands for the recording noted (the note of it is "
                  "dropped)");
            return true;
        }
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            // Its recorder, or another copy's start, is at it: that copy sees it to its end.
            Leave(path, "a copy of this program that still runs holds it");
            return false;
        }
        const auto size = static_cast<std::uint64_t>(info.st_size);
        if (size >= kFirstFrameOffset && EndedByClose(fd.Get(), size)) {
            return ListClosed(note, fd.Get(), size);
        }
        return FinishCut(note, folder.Get(), fd.Get());
    }

    // A recording closed before the program ended: listed when the list lacks it, and only when
    // it reads back as its close wrote it (an alarm recording whose every frame the index names,
    // the index ending the file), so no damaged file takes a list entry.
    bool ListClosed(const RecordingNote& note, int fd, std::uint64_t size) {
        if (!note.alarm) {
            return true;
        }
        const fs::path path = note.Path();
        RecordFileReader reader;
        if (!ReadBack(reader, path, fd)) {
            return true;
        }
        const RecordFileHeader header = reader.Header();
        const std::vector<RecordedFrame>& frames = reader.Frames();
        if (header.byKind != kRecordKindAlarm || !reader.Indexed() || frames.empty() ||
            frames.size() != header.dwFrameCount || !WrittenInOrder(frames) ||
            size != frames.back().End() + frames.size() * kIndexEntrySize + 4) {
            Leave(path, "it is damaged (the note of it is dropped)");
            return true;
        }
        if (Listed(programFolder, path, header.dwFrameCount)) {
            return true;
        }
        if (::fsync(fd) != 0) {
            Leave(path, std::string("it could not be synced: ") + std::strerror(errno));
            return false;
        }
        FinishedRecording done{path, header.dwFrameCount, true, false, {}};
        return List(done, header);
    }

    // False, leaving the note, when the list could be written later.
    bool List(FinishedRecording& done, const RecordFileHeader& header) {
        bool kept = true;
        if (done.alarm) {
            if (AlarmDatabase().AppendAlarmItem(programFolder, EntryOf(done, header, serverName)) ==
                0) {
                const AlarmDBFailure why = AlarmDatabase().LastAppendFailure();
                done.listFailure = why.text;
                kept = why.foreign;
            } else {
                RecordingStepDone("listed");
            }
        }
        result.finished.push_back(std::move(done));
        return kept;
    }

    bool FinishCut(const RecordingNote& note, int folder, int fd) {
        const fs::path path = note.Path();
        struct stat info {};
        const auto size =
            ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : std::uint64_t{0};
        if (size < kFirstFrameOffset) {
            return RemoveEmpty(note, folder, fd);
        }
        RecordFileReader reader;
        if (!ReadBack(reader, path, fd)) {
            return true;
        }
        const RecordFileHeader header = reader.Header();
        const std::vector<RecordedFrame>& frames = reader.Frames();
        const std::uint64_t end = frames.empty() ? kFirstFrameOffset : frames.back().End();
        const bool alarm = header.byKind == kRecordKindAlarm;
        // A record file's offsets are 32 bits: no recorder writes past them, nor could a close.
        if (end > std::numeric_limits<std::uint32_t>::max() ||
            (header.byKind != kRecordKindManual && !alarm) || alarm != note.alarm ||
            (header.dwFrameCount != 0 && header.dwFrameCount != frames.size()) ||
            !WrittenInOrder(frames) || !CutEnd(fd, end, size, frames)) {
            Leave(path, "it is damaged (the note of it is dropped)");
            return true;
        }
        if (frames.empty()) {
            return RemoveEmpty(note, folder, fd);
        }
        RecordFileWriter writer(header.byKind);
        const bool ended =
            writer.Resume(::dup(fd), ::dup(folder), note.name, path, header, frames) &&
            writer.Close();
        // On the disk before it is listed: a power cut may not leave a listed recording cut.
        if (!ended || ::fsync(fd) != 0) {
            Leave(path, "it could not be finished: " +
                            (ended ? std::string(std::strerror(errno)) : writer.Error()));
            return false;
        }
        RecordingStepDone("finished");
        FinishedRecording done{path, static_cast<std::uint32_t>(frames.size()), alarm, true, {}};
        return List(done, header);
    }

    bool RemoveEmpty(const RecordingNote& note, int folder, int fd) {
        if (platform::RemoveFileInFolder(folder, note.name, fd)) {
            result.removed.push_back(note.Path());
            return true;
        }
        Leave(note.Path(), "it holds no frame, and it cannot be removed");
        return false;
    }
};

}  // namespace

RecoveryResult FinishNotedRecordings(const std::string& programFolder,
                                     const std::string& serverName) {
    Recovery recovery{programFolder, serverName, {}};
    for (const RecordingNote& note : ReadRecordingNotes(programFolder)) {
        if (recovery.SeeToItsEnd(note)) {
            const platform::FileStatus removed = RemoveRecordingNote(programFolder, note);
            if (!removed) {
                recovery.result.left.push_back(
                    "the note of " + note.Path().string() + " could not be taken out: " +
                    RecordNotesIn(programFolder).string() + " " + removed.Describe());
            }
        }
    }
    return recovery.result;
}

std::string RecoveryNotice(const RecoveryResult& result) {
    // Each kind has its heading and its own count of names: a recording a crash cut is never
    // left out behind the closed ones named before it, nor counted among them.
    const auto paragraph = [&result](bool cut, std::string heading) {
        std::size_t count = 0;
        for (const FinishedRecording& done : result.finished) {
            if (done.cut != cut || ++count > kNamedInNotice) {
                continue;
            }
            heading += "\n" + done.path.string() + " (" + std::to_string(done.frames) + " frames";
            if (done.alarm) {
                heading += done.listFailure.empty()
                               ? ", entered in the alarm list"
                               : "; it could not be entered in the alarm list: " + done.listFailure;
            }
            heading += ")";
        }
        if (count > kNamedInNotice) {
            heading +=
                "\nand " + std::to_string(count - kNamedInNotice) + " more, named in trace.log.";
        }
        return count == 0 ? std::string() : heading;
    };
    const std::string cut = paragraph(
        true,
        "These recordings were cut short last time, as the program ended while recording or the "
        "disk was full, and have been finished now; they play whole up to where the recording "
        "stopped:");
    const std::string unlisted = paragraph(
        false,
        "The program ended last time after these alarm recordings were closed and before they "
        "were entered in the alarm list; they were whole already:");
    return cut + (cut.empty() || unlisted.empty() ? "" : "\n\n") + unlisted;
}

void FinishNotedRecordingsAtStart(const std::string& programFolder, const std::string& serverName) {
    // What a save of the list or of the notes left when the program ended in it goes now, as
    // the other files' do at their first save: either may see no save this run.
    for (const fs::path& file :
         {fs::path(programFolder) / "AlarmData.dat", RecordNotesIn(programFolder)}) {
        platform::RemoveStaleTemporariesOf(file);
    }
    const RecoveryResult result = FinishNotedRecordings(programFolder, serverName);
    for (const FinishedRecording& done : result.finished) {
        TraceLogWrite(((done.cut ? "Finished the cut recording " : "Listed the closed recording ") +
                       done.path.string() + " (" + std::to_string(done.frames) + " frames)")
                          .c_str());
    }
    for (const fs::path& path : result.removed) {
        TraceLogWrite(
            ("Removed the cut recording " + path.string() + ": it holds no frame").c_str());
    }
    for (const std::string& line : result.left) {
        TraceLogWrite(("A recording in progress, " + line).c_str());
    }
    if (const std::string notice = RecoveryNotice(result); !notice.empty()) {
        ui::ShowMessage(notice);
    }
}

}  // namespace recording
