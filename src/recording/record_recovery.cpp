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
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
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
// Of the notes whose files are gone, trace.log names this many.
constexpr std::size_t kGoneNamed = 3;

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
// of the next frame's record (its length running past what was written), or the beginning of the
// index a close was writing; each maybe followed by zeros to the end, as a power cut leaves the
// blocks the file's size reached before its data did. Anything else is damage.
bool CutEnd(int fd, std::uint64_t end, std::uint64_t size,
            const std::vector<RecordedFrame>& frames) {
    const std::optional<std::uint64_t> zeros = WrittenEnd(fd, end, size);
    if (!zeros) {
        return false;
    }
    const std::uint64_t tail = *zeros - end;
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

// Whether `bytes`, `size` of them and at most a header and its separator, are the beginning of
// one a recorder writes for a recording of `kind`: every field the writer sets as it sets it, the
// start time a time and the user name padded with NULs; the time stamps, the count and the
// address may be any.
bool HeaderBegun(const std::uint8_t* bytes, std::size_t size, std::uint8_t kind) {
    RecordFileHeader written;
    written.byKind = kind;
    std::array<std::uint8_t, kFirstFrameOffset> expected{};
    const auto header = written.Encode();
    std::copy(header.begin(), header.end(), expected.begin());
    PutU16(&expected[RecordFileHeader::kSize], kRecordSeparator);
    // Where the start time, the time stamps, the count and the address lie, and the user name.
    constexpr std::size_t kTime = 24;
    constexpr std::size_t kFilledEnd = 56;
    constexpr std::size_t kUser = 60;
    constexpr std::size_t kUserEnd = kUser + kUserNameField;
    for (std::size_t i = 0; i < size; ++i) {
        const bool filled = (i >= kTime && i < kFilledEnd) || (i >= kUser && i < kUserEnd);
        if (!filled && bytes[i] != expected[i]) {
            return false;
        }
    }
    // Year, month, day of the week, day, hour, minute, second (a leap one too), millisecond.
    constexpr std::array<std::pair<std::uint16_t, std::uint16_t>, 8> kTimeFields{
        {{0, 0xFFFF}, {1, 12}, {0, 6}, {1, 31}, {0, 23}, {0, 59}, {0, 60}, {0, 999}}};
    for (std::size_t f = 0; f < kTimeFields.size() && kTime + 2 * f + 2 <= size; ++f) {
        const std::uint16_t value = GetU16(bytes + kTime + 2 * f);
        if (value < kTimeFields[f].first || value > kTimeFields[f].second) {
            return false;
        }
    }
    if (size <= kUser) {
        return true;
    }
    const std::uint8_t* const userEnd = bytes + std::min(size, kUserEnd);
    return std::all_of(std::find(bytes + kUser, userEnd, 0), userEnd,
                       [](std::uint8_t byte) { return byte == 0; });
}

// When the first frame of the file whose first `have` bytes are `head` was written, as its
// header keeps it (local time, whole seconds): seconds since the epoch; nullopt when the file is
// too short to hold it.
std::optional<std::int64_t> FirstFrameTime(const std::array<std::uint8_t, kFirstFrameOffset>& head,
                                           std::size_t have) {
    constexpr std::size_t kTime = 24;
    if (have < kTime + SystemTime::kSize) {
        return std::nullopt;
    }
    const std::time_t at = TimeOfLocal(SystemTime::Decode(&head[kTime]));
    return at == static_cast<std::time_t>(-1) ? std::nullopt : std::optional<std::int64_t>(at);
}

// Whether `name` is one a recorder gives a recording of the note's kind.
bool RecordingName(const RecordingNote& note) {
    return note.name.starts_with(note.alarm ? "ALARM_MJPEG_" : "USER_MJPEG_") &&
           note.name.ends_with(kRecordFileExtension);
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

// Whether the list holds the entry of the closed recording open as `fd`: the program ended after
// writing it and before the note went. An entry stands for the file its path leads to, however
// that path is spelled (a note's folder may be "//records" or "records/."); one the list's field
// cut short is known by its text alone.
bool Listed(const std::string& programFolder, int fd, const std::filesystem::path& path,
            std::uint32_t frames) {
    struct stat file {};
    if (::fstat(fd, &file) != 0) {
        return false;
    }
    SystemConfig list;
    list.LoadAlarmDatabase(programFolder);
    const std::vector<AlarmDBItem> items = list.Items();
    const std::string cut = path.string().substr(0, kAlarmDBPathChars);
    return std::any_of(items.begin(), items.end(), [&](const AlarmDBItem& item) {
        struct stat listed {};
        return item.dwFrames == frames &&
               (item.strFilePath == cut ||
                (::stat(item.strFilePath.c_str(), &listed) == 0 && listed.st_dev == file.st_dev &&
                 listed.st_ino == file.st_ino));
    });
}

// Whether `process` is a copy of the program whose file is `program` run by this user.
bool ACopyOfTheProgram(pid_t process, const struct stat& program) {
    const std::string proc = "/proc/" + std::to_string(process);
    struct stat runs {};
    struct stat image {};
    return ::stat(proc.c_str(), &runs) == 0 && runs.st_uid == ::geteuid() &&
           ::stat((proc + "/exe").c_str(), &image) == 0 && image.st_dev == program.st_dev &&
           image.st_ino == program.st_ino;
}

// A folder the notes name, walked once a start; and the names it holds, read once where enough
// notes share it that reading them costs less than a look at each note's name, and only while it
// holds no more than a few names a note (the start grows with the notes, never with the folder).
struct NotedFolder {
    static constexpr std::size_t kListedFromNotes = 32;
    static constexpr std::size_t kNamesPerNote = 16;

    platform::OpenedFolder opened;
    std::optional<std::vector<std::string>> names;

    NotedFolder(const std::string& folder, std::size_t notes)
        : opened(platform::OpenFolderAt(AT_FDCWD, folder, false)) {
        if (opened.fd >= 0 && notes >= kListedFromNotes) {
            names = platform::NamesInFolder(opened.fd, notes * kNamesPerNote);
        }
    }
    ~NotedFolder() {
        if (opened.fd >= 0) {
            ::close(opened.fd);
        }
    }
    NotedFolder(const NotedFolder&) = delete;
    NotedFolder& operator=(const NotedFolder&) = delete;

    // What has `name` here, not following a link: 0, else the error (ENOENT with no look of its
    // own when the names read lack it).
    int Look(const std::string& name, struct stat& named) const {
        if (names && !std::binary_search(names->begin(), names->end(), name)) {
            return ENOENT;
        }
        return ::fstatat(opened.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    }
};

struct Recovery {
    const std::string& programFolder;
    const std::string& serverName;
    RecoveryResult result;
    // The folders the notes name, with how many notes name each: most notes share one.
    std::map<std::string, std::size_t> noted;
    std::map<std::string, NotedFolder> folders;
    // The processes notes name, each looked at once a start: whether it is a live copy.
    std::map<pid_t, bool> copies;
    const pid_t self = ::getpid();

    Recovery(const std::string& program, const std::string& server,
             const std::vector<RecordingNote>& notes)
        : programFolder(program), serverName(server) {
        for (const RecordingNote& note : notes) {
            ++noted[note.folder];
        }
    }
    Recovery(const Recovery&) = delete;
    Recovery& operator=(const Recovery&) = delete;

    // A file of `bytes` left as it is is named in the box as well: one that holds nothing is
    // plainly none of the user's concern.
    void Leave(const std::string& path, const std::string& why, std::uint64_t bytes = 0) {
        result.left.push_back(path + " was left as it is: " + why);
        if (bytes > 0) {
            result.untouched.push_back(path + ": " + why);
        }
    }

    // A note whose name leads to something that is not the file noted: told in the box with what
    // the user can do, as the file at its name may still be the recording (its disk mounted again
    // where the program cannot tell).
    void Unmatched(const RecordingNote& note, const std::string& why) {
        result.left.push_back(note.Path().string() + " was left as it is: " + why +
                              " (the note of it is dropped)");
        result.unmatched.push_back(note.Path().string());
    }

    // A note whose name leads to no file, of a process that no longer runs: told together, in a
    // line of trace.log, as there may be many (a log of a few hundred lines would keep nothing
    // else).
    void Gone(const RecordingNote& note) {
        if (result.gone++ < kGoneNamed) {
            result.goneNamed.push_back(note.Path().string());
        }
    }

    // Whether the process that took the note is a copy of this program of this user that still
    // runs: until it names its file, which it makes without a name, the note's name leads
    // nowhere. A process that has its number now and is no such copy (an unrelated one, another
    // user's, the first process of the system) will never name it. The start runs before this
    // process records, so a note of its own process id is a dead one's.
    bool NotedByALiveCopy(const RecordingNote& note) {
        if (note.process <= 0 || note.process == self) {
            return false;
        }
        const auto known = copies.find(note.process);
        if (known != copies.end()) {
            return known->second;
        }
        struct stat program {};
        return copies[note.process] = ::stat("/proc/self/exe", &program) == 0 &&
                                      ACopyOfTheProgram(note.process, program);
    }

    const NotedFolder& FolderOf(const RecordingNote& note) {
        auto found = folders.find(note.folder);
        if (found == folders.end()) {
            found = folders
                        .emplace(std::piecewise_construct, std::forward_as_tuple(note.folder),
                                 std::forward_as_tuple(note.folder, noted[note.folder]))
                        .first;
        }
        return found->second;
    }

    // Reads the file open as `fd` into `reader`, at most the frames a file holds; false, the note
    // to be dropped, when it cannot be read as a record file.
    bool ReadBack(RecordFileReader& reader, const fs::path& path, int fd, std::uint64_t size) {
        reader.SetFrameLimit(kMaxFramesPerFile);
        if (reader.Open(::dup(fd), path)) {
            return true;
        }
        Leave(path.string(), reader.Error() + " (the note of it is dropped)", size);
        return false;
    }

    // Whether the note is done with: false leaves it for the next start (a live copy holds the
    // file, or a step could not be done).
    bool SeeToItsEnd(const RecordingNote& note) {
        const NotedFolder& noted = FolderOf(note);
        const int folder = noted.opened.fd;
        // A folder out of reach (a drive or a share not mounted yet) may still hold the file.
        if (folder < 0) {
            Leave(note.Path().string(),
                  "its folder " + noted.opened.Failure() +
                      " (the note of it is kept for a start that reaches it)");
            return false;
        }
        struct stat named {};
        if (const int error = noted.Look(note.name, named); error != 0) {
            if (error != ENOENT) {
                Leave(note.Path().string(), std::string("it could not be looked at: ") +
                                                std::strerror(error) +
                                                " (the note of it is kept for the next start)");
                return false;
            }
            if (NotedByALiveCopy(note)) {
                Leave(note.Path().string(),
                      "a copy of this program that still runs has not named it yet");
                return false;
            }
            Gone(note);
            return true;
        }
        if (!S_ISREG(named.st_mode)) {
            Unmatched(note, "what has its name now is no file, but a link, a folder or the like");
            return true;
        }
        const auto size = static_cast<std::uint64_t>(named.st_size);
        if (named.st_uid != ::geteuid()) {
            Leave(note.Path().string(), "it is another user's (the note of it is dropped)", size);
            return true;
        }
        // A file made read-only is the user's word that it stays as it is, whoever runs this.
        if (!(named.st_mode & S_IWUSR)) {
            Leave(note.Path().string(), "it was made read-only (the note of it is dropped)", size);
            return true;
        }
        // A recorder's file has the one name it gave it, a name of the note's kind.
        if (!RecordingName(note)) {
            Leave(note.Path().string(),
                  "its name is none a recording of its kind is given (the note of it is "
                  "dropped)",
                  size);
            return true;
        }
        if (named.st_nlink != 1) {
            Leave(note.Path().string(), "it has other names too (the note of it is dropped)", size);
            return true;
        }
        const platform::OpenedFile file = platform::OpenFileInFolder(folder, note.name);
        // What the file is (gone, a link) drops the note; what the system could not do now (no
        // descriptor left, an I/O error, a drive mounted read-only) leaves it for the next start.
        if (file.fd < 0) {
            const bool now = file.status.error == platform::FileError::System;
            Leave(note.Path().string(), "it " + file.status.Describe() +
                                            (now ? " (the note of it is kept for the next start)"
                                                 : " (the note of it is dropped)"));
            return !now;
        }
        const Descriptor fd(file.fd);
        struct stat info {};
        std::array<std::uint8_t, kFirstFrameOffset> head{};
        const std::size_t have =
            ::fstat(fd.Get(), &info) == 0
                ? static_cast<std::size_t>(std::min<std::uint64_t>(info.st_size, head.size()))
                : 0;
        if (have > 0 && !platform::ReadAllAt(fd.Get(), 0, head.data(), have)) {
            Leave(note.Path().string(),
                  "it could not be read (the note of it is kept for the next start)");
            return false;
        }
        const auto opened = static_cast<std::uint64_t>(info.st_size);
        if (!NoteStandsFor(note, IdentityOf(fd.Get()), opened, FirstFrameTime(head, have))) {
            Unmatched(note, "the file at its name is not known to be the one recorded there");
            return true;
        }
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            // Its recorder, or another copy's start, is at it: that copy sees it to its end.
            Leave(note.Path().string(), "a copy of this program that still runs holds it");
            return false;
        }
        return SeeToItsEnd(note, folder, fd.Get(), opened, std::span(head.data(), have));
    }

    // The noted file, open as `fd` and held: only what its recorder can have written is acted on.
    // A file of no byte, or of only the beginning of its header, is what a recorder leaves
    // before its first frame, and is removed; a file that does not begin as the recorder begins
    // it is left as it is.
    bool SeeToItsEnd(const RecordingNote& note, int folder, int fd, std::uint64_t size,
                     std::span<const std::uint8_t> head) {
        const std::uint8_t kind = note.alarm ? kRecordKindAlarm : kRecordKindManual;
        if (!HeaderBegun(head.data(), head.size(), kind)) {
            Leave(note.Path().string(),
                  "it does not begin as a recording of its kind does (the note of it is dropped)",
                  size);
            return true;
        }
        if (size <= kFirstFrameOffset) {
            return RemoveEmpty(note, folder, fd);
        }
        if (EndedByClose(fd, size)) {
            return ListClosed(note, fd, size);
        }
        return FinishCut(note, folder, fd, size);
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
        if (!ReadBack(reader, path, fd, size)) {
            return true;
        }
        const RecordFileHeader header = reader.Header();
        const std::vector<RecordedFrame>& frames = reader.Frames();
        if (header.byKind != kRecordKindAlarm || !reader.Indexed() || frames.empty() ||
            frames.size() != header.dwFrameCount || !WrittenInOrder(frames) ||
            size != frames.back().End() + frames.size() * kIndexEntrySize + 4) {
            Leave(path.string(), "it is damaged (the note of it is dropped)", size);
            return true;
        }
        if (Listed(programFolder, fd, path, header.dwFrameCount)) {
            return true;
        }
        if (::fsync(fd) != 0) {
            Leave(path.string(), std::string("it could not be synced: ") + std::strerror(errno));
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

    bool FinishCut(const RecordingNote& note, int folder, int fd, std::uint64_t size) {
        const fs::path path = note.Path();
        RecordFileReader reader;
        if (!ReadBack(reader, path, fd, size)) {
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
            !WrittenInOrder(frames)) {
            Leave(path.string(), "it is damaged (the note of it is dropped)", size);
            return true;
        }
        if (!CutEnd(fd, end, size, frames)) {
            Leave(path.string(),
                  "after its last whole frame it holds bytes that no cut leaves there (it plays up "
                  "to them; the note of it is dropped)",
                  size);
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
            Leave(path.string(), "it could not be finished: " +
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
        Leave(note.Path().string(), "it holds no frame, and it cannot be removed");
        return false;
    }
};

// `heading` and the first of `lines`, one a line, with how many more trace.log names; empty
// without a line.
std::string Paragraph(std::string heading, const std::vector<std::string>& lines) {
    if (lines.empty()) {
        return {};
    }
    for (std::size_t i = 0; i < std::min(lines.size(), kNamedInNotice); ++i) {
        heading.append("\n").append(lines[i]);
    }
    if (lines.size() > kNamedInNotice) {
        heading.append("\nand ")
            .append(std::to_string(lines.size() - kNamedInNotice))
            .append(" more, named in trace.log.");
    }
    return heading;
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

RecoveryResult FinishNotedRecordings(const std::string& programFolder,
                                     const std::string& serverName) {
    const RecordingNotesRead read = ReadRecordingNotesAndBytes(programFolder);
    Recovery recovery(programFolder, serverName, read.notes);
    // A file that is not the user's own or cannot be read whole gives no note: only then is there
    // one to keep aside.
    if (read.notes.empty()) {
        recovery.result.notes = SetAsideUnusableNotes(programFolder);
    }
    std::vector<bool> done(read.notes.size());
    for (std::size_t i = 0; i < read.notes.size(); ++i) {
        done[i] = recovery.SeeToItsEnd(read.notes[i]);
    }
    // Taken out together: each rewrite of the notes costs its syncs.
    if (const platform::FileStatus removed = RemoveRecordingNotes(programFolder, read, done);
        !removed) {
        const auto count = std::count(done.begin(), done.end(), true);
        recovery.result.left.push_back(
            (count == 1 ? std::string("the note of 1 recording")
                        : "the notes of " + std::to_string(count) + " recordings") +
            " seen to their end could not be taken out: " + RecordNotesIn(programFolder).string() +
            " " + removed.Describe());
    }
    return std::move(recovery.result);
}

std::string RecoveryNotice(const RecoveryResult& result) {
    // Each kind has its heading and its own count of names: a recording a crash cut is never
    // left out behind the closed ones named before it, nor counted among them.
    const auto finished = [&result](bool cut) {
        std::vector<std::string> lines;
        for (const FinishedRecording& done : result.finished) {
            if (done.cut != cut) {
                continue;
            }
            std::string line = done.path.string() + " (" + std::to_string(done.frames) + " frames";
            if (done.alarm) {
                line += done.listFailure.empty()
                            ? ", entered in the alarm list"
                            : "; it could not be entered in the alarm list: " + done.listFailure;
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
            : (one ? "The file of 1 recording"
                   : "The files of " + std::to_string(result.gone) + " recordings") +
                  " the program was making when it ended last time " +
                  (one ? "is not where it was" : "are not where they were") + " recorded, so " +
                  (one ? "it" : "they") + " could not be finished: a power cut may have kept " +
                  (one ? "it" : "them") + " from reaching the disk, or " +
                  (one ? "it was" : "they were") + " moved or removed since: " + GoneNamed(result);
    std::vector<std::string> removed;
    for (const fs::path& path : result.removed) {
        removed.push_back(path.string());
    }
    const std::array<std::string, 6> paragraphs{
        Paragraph("These recordings were cut short last time, as the program ended while "
                  "recording (a crash, a power cut) or the disk was full, and have been finished "
                  "now; they play whole up to where the recording stopped:",
                  finished(true)),
        Paragraph("The program ended last time after these alarm recordings were closed and "
                  "before they were entered in the alarm list; they were whole already:",
                  finished(false)),
        Paragraph("These recordings the program was making when it ended last time held no frame "
                  "when it started again (a power cut can come before a recording's frames reach "
                  "the disk), so their empty files were removed:",
                  removed),
        Paragraph("These recordings the program was making when it ended last time were not "
                  "finished, as the file at each name is not known to be the one recorded there: "
                  "it was replaced since, or the program cannot tell it is (its disk mounted "
                  "again through another device, or noted by an earlier version of the program). "
                  "Each was left as it is; where it is the recording, it plays up to where it was "
                  "cut, but it is not in the alarm list:",
                  result.unmatched),
        Paragraph("These files were noted as recordings in progress, but are none the program "
                  "can finish, so they were left as they are:",
                  result.untouched),
        gone,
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
    if (result.gone > 0) {
        TraceLogWrite((result.gone == 1
                           ? "The note of 1 recording in progress whose file is gone was dropped: "
                           : "The notes of " + std::to_string(result.gone) +
                                 " recordings in progress whose files are gone were dropped: ")
                          .append(GoneNamed(result))
                          .c_str());
    }
    if (const std::string notice = RecoveryNotice(result); !notice.empty()) {
        ui::ShowMessage(notice);
    }
}

}  // namespace recording
