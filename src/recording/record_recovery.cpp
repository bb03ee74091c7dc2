#include "recording/record_recovery.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "kernel/alarm_db.h"
#include "kernel/trace_log.h"
#include "platform/file_gate.h"
#include "recording/record_file.h"
#include "ui/message_sink.h"

namespace recording {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAlarmPrefix = "ALARM_MJPEG_";
constexpr std::string_view kUserPrefix = "USER_MJPEG_";
// The box names this many files; trace.log names every one.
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

bool Digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `name` is one the recorders make: prefix + YYMMDD + "T" + hhmmss + "_" and the rest of
// the name (the session cookie's safe characters, "UR", a "_N" that made it unique) + ".qrn".
// The prefix tells an alarm recording.
std::optional<bool> AlarmRecordingName(std::string_view name) {
    const std::string_view extension = kRecordFileExtension;
    std::optional<bool> alarm;
    if (name.starts_with(kAlarmPrefix)) {
        alarm = true;
        name.remove_prefix(kAlarmPrefix.size());
    } else if (name.starts_with(kUserPrefix)) {
        alarm = false;
        name.remove_prefix(kUserPrefix.size());
    }
    if (!alarm || !name.ends_with(extension) || name.size() < 14 + extension.size() ||
        !Digits(name.substr(0, 6)) || name[6] != 'T' || !Digits(name.substr(7, 6)) ||
        name[13] != '_') {
        return std::nullopt;
    }
    name = name.substr(0, name.size() - extension.size());
    const bool safe = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
    return safe ? alarm : std::nullopt;
}

// A close writes the frame count into the header and ends the file with an index of that many
// entries, the first naming the first record. A file so ended is finished (however damaged
// inside, which is the player's to judge), and is told without reading its records.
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
        at += RecordFrameRecord::kSize + frames[i].record.dwLength;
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

// Lists the finished alarm recording as its close would have: dated by the first frame written,
// with its frame count and the device's address.
void List(FinishedRecording& done, const RecordFileHeader& header, const std::string& programFolder,
          const std::string& serverName) {
    SystemConfig& list = AlarmDatabase();
    list.NewAlarmDataItem(done.path.string());
    const SystemTime& t = header.stStartTime;
    list.SetPendingCaptureTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    const std::string address = DeviceAddressBytes(serverName) == header.abAddress
                                    ? serverName
                                    : DottedAddress(header.abAddress);
    if (list.AppendAlarmData(programFolder, done.frames, address) == 0) {
        done.listFailure = list.LastAppendFailure().text;
    }
}

struct Recovery {
    const std::string& recordFolder;
    const std::string& programFolder;
    const std::string& serverName;
    RecoveryResult result;

    void Leave(const fs::path& path, const std::string& why) {
        result.left.push_back(path.string() + " was left as it is: " + why);
    }

    void Finish(int folder, const std::string& name, bool alarmByName) {
        const fs::path path = fs::path(recordFolder) / name;
        const platform::OpenedFile opened = platform::OpenFileInFolder(folder, name);
        if (opened.fd < 0) {
            // A file made read-only is the user's word that it stays as it is.
            if (opened.status.error != platform::FileError::Missing &&
                opened.status.error != platform::FileError::ReadOnly) {
                Leave(path, "it " + opened.status.Describe());
            }
            return;
        }
        const Descriptor fd(opened.fd);
        struct stat info {};
        if (::fstat(fd.Get(), &info) != 0) {
            Leave(path, "it cannot be read");
            return;
        }
        const auto size = static_cast<std::uint64_t>(info.st_size);
        // A recorder locks its file before it writes the header: a shorter file may be one that
        // a recorder made a moment ago, and is no recording to finish either way.
        if (size < kFirstFrameOffset || EndedByClose(fd.Get(), size)) {
            return;
        }
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            Leave(path,
                  "another program holds it (a copy of this program may be recording into "
                  "it)");
            return;
        }
        RecordFileReader reader;
        reader.SetFrameLimit(kMaxFramesPerFile);
        // Read anew under the lock: another copy's start may have finished it meanwhile.
        if (!reader.Open(::dup(fd.Get()), path)) {
            Leave(path, reader.Error());
            return;
        }
        if (reader.Indexed()) {
            return;
        }
        const RecordFileHeader header = reader.Header();
        const std::vector<RecordedFrame>& frames = reader.Frames();
        const std::uint64_t end = frames.empty() ? kFirstFrameOffset
                                                 : std::uint64_t{frames.back().dwOffset} +
                                                       RecordFrameRecord::kSize +
                                                       frames.back().record.dwLength;
        const bool alarm = header.byKind == kRecordKindAlarm;
        if ((header.byKind != kRecordKindManual && !alarm) || alarm != alarmByName ||
            (header.dwFrameCount != 0 && header.dwFrameCount != frames.size()) ||
            !WrittenInOrder(frames) || ::fstat(fd.Get(), &info) != 0 ||
            !CutEnd(fd.Get(), end, static_cast<std::uint64_t>(info.st_size), frames)) {
            Leave(path, "it is damaged");
            return;
        }
        if (frames.empty()) {
            if (platform::RemoveFileInFolder(folder, name, fd.Get())) {
                result.removed.push_back(path);
            } else {
                Leave(path, "it holds no frame, and it cannot be removed");
            }
            return;
        }
        RecordFileWriter writer(header.byKind);
        const bool ended =
            writer.Resume(::dup(fd.Get()), ::dup(folder), name, path, header, frames) &&
            writer.Close();
        // On the disk before it is listed: a list entry is never made twice for one recording.
        if (!ended || ::fsync(fd.Get()) != 0) {
            Leave(path, "it could not be finished: " +
                            (ended ? std::string(std::strerror(errno)) : writer.Error()));
            return;
        }
        FinishedRecording done{path, static_cast<std::uint32_t>(frames.size()), alarm, {}};
        if (alarm) {
            List(done, header, programFolder, serverName);
        }
        result.finished.push_back(std::move(done));
    }
};

}  // namespace

RecoveryResult FinishCutRecordings(const std::string& recordFolder,
                                   const std::string& programFolder,
                                   const std::string& serverName) {
    Recovery recovery{recordFolder, programFolder, serverName, {}};
    if (recordFolder.empty()) {
        return recovery.result;
    }
    platform::FolderListing listing = platform::ListFolder(
        recordFolder, [](std::string_view name) { return AlarmRecordingName(name).has_value(); });
    const Descriptor folder(listing.fd);
    // Oldest first, as they were recorded.
    std::sort(listing.names.begin(), listing.names.end());
    for (const std::string& name : listing.names) {
        recovery.Finish(folder.Get(), name, *AlarmRecordingName(name));
    }
    return recovery.result;
}

std::string RecoveryNotice(const RecoveryResult& result) {
    if (result.finished.empty()) {
        return {};
    }
    std::string text =
        "The program ended last time while it was recording. These recordings were left "
        "unfinished and have been finished now; they play whole up to where the recording "
        "stopped:";
    for (std::size_t i = 0; i < result.finished.size() && i < kNamedInNotice; ++i) {
        const FinishedRecording& done = result.finished[i];
        text += "\n" + done.path.string() + " (" + std::to_string(done.frames) + " frames";
        if (done.alarm) {
            text += done.listFailure.empty()
                        ? ", entered in the alarm list"
                        : "; it could not be entered in the alarm list: " + done.listFailure;
        }
        text += ")";
    }
    if (result.finished.size() > kNamedInNotice) {
        text += "\nand " + std::to_string(result.finished.size() - kNamedInNotice) +
                " more, named in trace.log.";
    }
    return text;
}

void FinishCutRecordingsAtStart(const std::string& recordFolder, const std::string& programFolder,
                                const std::string& serverName) {
    const RecoveryResult result = FinishCutRecordings(recordFolder, programFolder, serverName);
    for (const FinishedRecording& done : result.finished) {
        TraceLogWrite(("Finished the cut recording " + done.path.string() + " (" +
                       std::to_string(done.frames) + " frames)")
                          .c_str());
    }
    for (const fs::path& path : result.removed) {
        TraceLogWrite(
            ("Removed the cut recording " + path.string() + ": it holds no frame").c_str());
    }
    for (const std::string& line : result.left) {
        TraceLogWrite(("An unfinished recording, " + line).c_str());
    }
    if (const std::string notice = RecoveryNotice(result); !notice.empty()) {
        ui::ShowMessage(notice);
    }
}

}  // namespace recording
