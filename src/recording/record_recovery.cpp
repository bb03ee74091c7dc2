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
#include "kernel/text_helpers.h"
#include "platform/file_gate.h"
#include "recording/record_file.h"
#include "recording/record_notes.h"

namespace recording {
namespace {

namespace fs = std::filesystem;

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

// How many of the frames are the writer's from the first record on, one behind the other and
// numbered 1, 2, ...: those a cut leaves whole, as the disk may keep a close's last blocks and
// lose those before them.
std::size_t WrittenInOrder(const std::vector<RecordedFrame>& frames) {
    std::uint64_t at = kFirstFrameOffset;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].dwOffset != at || frames[i].record.dwSequence != i + 1) {
            return i;
        }
        at = frames[i].End();
    }
    return frames.size();
}

// Whether the `have` bytes at `bytes` are the beginning of the record of frame `sequence`.
bool RecordBegun(const std::uint8_t* bytes, std::size_t have, std::uint32_t sequence) {
    std::array<std::uint8_t, 8> start{};
    PutU32(&start[0], kRecordFieldBitmap);
    PutU32(&start[4], sequence);
    return std::equal(bytes, bytes + std::min(have, start.size()), start.begin());
}

// Whether the file ends with the index a close wrote after the whole `frames` (ending at `end`)
// and the records of frames the cut lost, as a disk that kept the close's last blocks before
// those of its last frames leaves it: the count at the end, at least the whole frames'; each entry
// as the close wrote it or zeros (its block did not reach the disk), the whole frames named first
// and the next record at their end; and that record's place zeros or its beginning.
bool ClosingIndexAtTheEnd(int fd, std::uint64_t end, std::uint64_t size,
                          const std::vector<RecordedFrame>& frames) {
    std::array<std::uint8_t, 4> last{};
    if (size < end + last.size() || !platform::ReadAllAt(fd, size - 4, last.data(), 4)) {
        return false;
    }
    const std::uint32_t count = GetU32(last.data());
    const std::size_t whole = frames.size();
    const std::uint64_t indexSize = std::uint64_t{count} * kIndexEntrySize + 4;
    if (count < whole || count == 0 || count > kMaxFramesPerFile || size - end < indexSize) {
        return false;
    }
    const std::uint64_t indexStart = size - indexSize;
    const std::uint64_t lost = count - whole;
    if (indexStart - end < lost * RecordFrameRecord::kSize || (lost == 0 && indexStart != end)) {
        return false;
    }
    std::vector<std::uint8_t> index(indexSize - 4);
    if (!platform::ReadAllAt(fd, indexStart, index.data(), index.size())) {
        return false;
    }
    std::uint64_t next = end;
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint32_t offset = GetU32(&index[j * kIndexEntrySize]);
        const std::uint32_t word = GetU32(&index[j * kIndexEntrySize + 4]);
        if (offset == 0 && word == 0) {
            continue;
        }
        const bool named = j < whole ? offset == frames[j].dwOffset
                                     : offset >= next && (j > whole || offset == end) &&
                                           offset + RecordFrameRecord::kSize <= indexStart;
        if (word != 0 || !named) {
            return false;
        }
        next = j < whole ? end : offset + RecordFrameRecord::kSize;
    }
    std::array<std::uint8_t, 8> place{};
    const auto have = static_cast<std::size_t>(std::min<std::uint64_t>(indexStart - end, 8));
    return have == 0 || (platform::ReadAllAt(fd, end, place.data(), have) &&
                         (std::all_of(place.begin(), place.begin() + have,
                                      [](std::uint8_t b) { return b == 0; }) ||
                          RecordBegun(place.data(), have, static_cast<std::uint32_t>(whole + 1))));
}

// What the bytes behind the whole frames are.
enum class Tail {
    Cut,          // what a cut leaves there
    ManyZeros,    // more zeros written than a start reads through
    NoCutLeaves,  // anything else: damage
};

// Whether the bytes behind the whole frames are what a cut leaves there: nothing, the beginning
// of the next frame's record (its length running past what was written), the beginning of the
// index a close was writing, or the close's index with the records it names lost before it; each
// maybe followed by zeros to the end, as a power cut leaves the blocks the file's size reached
// before its data did.
Tail CutEnd(int fd, std::uint64_t end, std::uint64_t size,
            const std::vector<RecordedFrame>& frames) {
    if (ClosingIndexAtTheEnd(fd, end, size, frames)) {
        return Tail::Cut;
    }
    bool tooMany = false;
    const std::optional<std::uint64_t> zeros = WrittenEnd(fd, end, size, &tooMany);
    if (!zeros) {
        return tooMany ? Tail::ManyZeros : Tail::NoCutLeaves;
    }
    const std::uint64_t tail = *zeros - end;
    if (tail == 0) {
        return Tail::Cut;
    }
    const auto count = static_cast<std::uint32_t>(frames.size());
    std::array<std::uint8_t, RecordFrameRecord::kSize> next{};
    const auto have = static_cast<std::size_t>(std::min<std::uint64_t>(tail, next.size()));
    if (!platform::ReadAllAt(fd, end, next.data(), have)) {
        return Tail::NoCutLeaves;
    }
    // The next record's bitmap and sequence number as far as they got out.
    const RecordFrameRecord record = RecordFrameRecord::Decode(next.data());
    if (RecordBegun(next.data(), have, count + 1) &&
        (have < next.size() ||
         (record.Plausible() &&
          RecordFrameRecord::kSize + std::uint64_t{record.dwLength} > tail))) {
        return Tail::Cut;
    }
    // The index: an entry (record offset, 0) per frame, then the count; only part of it, else
    // the file would be finished.
    const std::uint64_t indexSize = std::uint64_t{count} * kIndexEntrySize + 4;
    if (tail >= indexSize) {
        return Tail::NoCutLeaves;
    }
    std::vector<std::uint8_t> written(static_cast<std::size_t>(tail));
    if (!platform::ReadAllAt(fd, end, written.data(), written.size())) {
        return Tail::NoCutLeaves;
    }
    for (std::uint64_t i = 0; i < tail; ++i) {
        const std::uint64_t entry = i / kIndexEntrySize;
        const std::uint32_t word =
            entry < count ? (i % kIndexEntrySize < 4 ? frames[entry].dwOffset : 0) : count;
        if (written[i] != static_cast<std::uint8_t>(word >> (8 * (i % 4)))) {
            return Tail::NoCutLeaves;
        }
    }
    return Tail::Cut;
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
// header keeps it (local time, whole seconds): the moments that time stands for, in seconds since
// the epoch; none when the file is too short to hold it.
std::vector<std::int64_t> FirstFrameTimes(const std::array<std::uint8_t, kFirstFrameOffset>& head,
                                          std::size_t have) {
    constexpr std::size_t kTime = 24;
    if (have < kTime + SystemTime::kSize) {
        return {};
    }
    const std::vector<std::time_t> times = TimesOfLocal(SystemTime::Decode(&head[kTime]));
    return {times.begin(), times.end()};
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

// What a refusal of the system (its errno) means for a recording the start could not see to its
// end now, in words the user reads: why, when a later start can, and whether the refusal left its
// frames as they were (a disk that fails may have lost them).
struct Refusal {
    int error;
    const char* why;
    const char* until;
    bool keepsFrames;
};
constexpr std::array<Refusal, 7> kRefusals{{
    {ENOSPC, "its disk is full", "once its disk has room", true},
    {EDQUOT, "the user's share of its disk is used up", "once that share has room", true},
    {EFBIG, "the system lets the file grow no larger there", "once it may grow", true},
    {EROFS, "its disk takes no writes (it is mounted read-only)", "once its disk takes writes",
     true},
    {EIO, "its disk failed to read or write it (an input/output error)",
     "once its disk reads and writes", false},
    {EACCES, "the system does not let the program write it", "once it may", true},
    {EPERM, "the system does not let the program write it", "once it may", true},
}};

// What the refusal `error` kept from the start that left a recording, in words that follow "as".
std::string Because(int error) {
    const auto refusal = std::find_if(kRefusals.begin(), kRefusals.end(),
                                      [&](const Refusal& r) { return r.error == error; });
    return refusal != kRefusals.end() ? refusal->why
                                      : std::string("the system refused: ") + std::strerror(error);
}

// The earlier start that left a recording unfinished, and why, as its note keeps it.
std::string EarlierStart(const std::optional<StartLeft>& left) {
    if (!left) {
        return {};
    }
    const auto seconds = static_cast<std::time_t>(left->seconds);
    std::tm local{};
    std::array<char, 32> when{};
    const bool dated = ::localtime_r(&seconds, &local) != nullptr &&
                       std::strftime(when.data(), when.size(), "%Y-%m-%d %H:%M", &local) > 0;
    return std::string("the start of ") + (dated ? when.data() : "an earlier run") +
           " could not finish it, as " + Because(left->error);
}

// A file left as it is, and what becomes of its note: dropped (the file is none the program can
// finish), kept for a later start (the system refused a step now), or left to the running copy of
// the program that holds it.
enum class NoteThen { Dropped, Kept, ToTheCopy };

struct Left {
    fs::path path;
    bool alarm = false;
    std::string why;  // in words that follow the file's name
    NoteThen then = NoteThen::Dropped;
    // Dropped: the bytes the file holds, named in the box when any. Kept: the system's refusal
    // (errno), 0 when it gave none.
    std::uint64_t bytes = 0;
    int error = 0;
    // Kept: when a later start sees to it, where no refusal says; and whether it holds frames
    // (one that holds none is removed then, never listed).
    std::string until;
    bool frames = true;
};

// The line of trace.log and, but for a file a running copy holds, of the box, once it is known
// whether the notes done with could be taken out.
void Tell(const Left& left, bool notesOut, RecoveryResult& result) {
    const std::string path = left.path.string();
    std::string why = left.why;
    std::string then;
    if (left.then == NoteThen::Kept) {
        const auto refusal = std::find_if(kRefusals.begin(), kRefusals.end(),
                                          [&](const Refusal& r) { return r.error == left.error; });
        if (left.error != 0) {
            why.append(", as ").append(Because(left.error));
        }
        const std::string until = refusal != kRefusals.end() ? refusal->until : left.until;
        then = "it stays noted, and a later start tries again" +
               (until.empty() ? std::string() : " " + until);
        if (left.frames && refusal != kRefusals.end() && refusal->keepsFrames) {
            then += "; its frames are kept as they are meanwhile";
        }
        if (left.frames && left.alarm) {
            then += "; as an alarm recording, it is entered in the alarm list then";
        }
        result.waiting.push_back(path + ": " + why + "; " + then + ".");
    } else if (left.then == NoteThen::Dropped) {
        then = notesOut ? "the note of it is dropped"
                        : "the note of it could not be dropped, so the next start looks at it "
                          "again";
        if (left.bytes > 0) {
            result.untouched.push_back(
                path + ": " + why + "; " + then +
                (left.alarm ? "; as an alarm recording, it was not entered in the alarm list"
                            : ""));
        }
    }
    result.left.push_back(path + " was left as it is: " + why + (then.empty() ? "" : "; ") + then);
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

    // The notes seen to, and what each that stays is to say of the start that left it.
    const std::vector<RecordingNote>& notes;
    std::vector<std::optional<StartLeft>> marks;

    Recovery(const std::string& program, const std::string& server,
             const std::vector<RecordingNote>& all)
        : programFolder(program), serverName(server), notes(all), marks(all.size()) {
        for (const RecordingNote& note : all) {
            ++noted[note.folder];
        }
    }
    Recovery(const Recovery&) = delete;
    Recovery& operator=(const Recovery&) = delete;

    // Told once the notes done with are out: whether they could be says what became of the
    // notes dropped.
    std::vector<Left> left;

    // A file of `bytes` left as it is, its note dropped: named in the box as well when it holds
    // a byte (one that holds nothing is plainly none of the user's concern). Of an alarm
    // recording the box says it was not listed: the user finds it in its folder only.
    void Leave(const RecordingNote& note, const std::string& why, std::uint64_t bytes = 0) {
        left.push_back({note.Path(), note.alarm, why, NoteThen::Dropped, bytes, 0, {}, true});
    }
    // A file the system kept the start from seeing to its end now (`error`, its errno, says why;
    // `until`, when no errno does, when a later start can): its note stays, and the box says so.
    // The first start the system refused notes it in the note, so a later one can tell of it.
    void Keep(const RecordingNote& note, const std::string& why, int error, std::string until = {},
              bool frames = true) {
        if (error != 0 && !note.left) {
            marks[static_cast<std::size_t>(&note - notes.data())] =
                StartLeft{static_cast<std::int64_t>(std::time(nullptr)), error};
        }
        left.push_back(
            {note.Path(), note.alarm, why, NoteThen::Kept, 0, error, std::move(until), frames});
    }
    // A file a running copy of the program holds, or has yet to name: that copy sees it to its
    // end, and tells of it.
    void LeaveToTheCopy(const RecordingNote& note, const std::string& why) {
        left.push_back({note.Path(), note.alarm, why, NoteThen::ToTheCopy, 0, 0, {}, true});
    }

    // A note whose name leads to something that is not the file noted: told in the box with what
    // the user can do, as the file at its name may still be the recording (its disk mounted again
    // where the program cannot tell).
    void Unmatched(const RecordingNote& note, const std::string& why) {
        Leave(note, why);
        result.unmatched.push_back(note.Path().string() +
                                   (note.alarm ? " (an alarm recording: it was not entered in the "
                                                 "alarm list)"
                                               : ""));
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
    bool ReadBack(RecordFileReader& reader, const RecordingNote& note, int fd, std::uint64_t size) {
        reader.SetFrameLimit(kMaxFramesPerFile);
        if (reader.Open(::dup(fd), note.Path())) {
            return true;
        }
        Leave(note, reader.Error(), size);
        return false;
    }

    // Whether the note is done with: false leaves it for the next start (a live copy holds the
    // file, or a step could not be done).
    bool SeeToItsEnd(const RecordingNote& note) {
        const NotedFolder& noted = FolderOf(note);
        const int folder = noted.opened.fd;
        // A folder out of reach (a drive or a share not mounted yet) may still hold the file.
        if (folder < 0) {
            Keep(note, "its folder " + noted.opened.Failure(), 0, "once it reaches the folder");
            return false;
        }
        struct stat named {};
        if (const int error = noted.Look(note.name, named); error != 0) {
            if (error != ENOENT) {
                Keep(note, "it could not be looked at", error);
                return false;
            }
            if (NotedByALiveCopy(note)) {
                LeaveToTheCopy(note, "a copy of this program that still runs has not named it yet");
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
            Leave(note, "it is another user's", size);
            return true;
        }
        // A file made read-only is the user's word that it stays as it is, whoever runs this.
        if (!(named.st_mode & S_IWUSR)) {
            Leave(note, "it was made read-only", size);
            return true;
        }
        // A recorder's file has the one name it gave it, a name of the note's kind.
        if (!RecordingName(note)) {
            Leave(note, "its name is none a recording of its kind is given", size);
            return true;
        }
        if (named.st_nlink != 1) {
            Leave(note, "it has other names too", size);
            return true;
        }
        const platform::OpenedFile file = platform::OpenFileInFolder(folder, note.name);
        // What the file is (gone, a link) drops the note; what the system could not do now (no
        // descriptor left, an I/O error, a drive mounted read-only) leaves it for the next start.
        if (file.fd < 0) {
            if (file.status.error == platform::FileError::System) {
                Keep(note, "it could not be opened", file.status.code);
                return false;
            }
            Leave(note, "it " + file.status.Describe());
            return true;
        }
        const Descriptor fd(file.fd);
        struct stat info {};
        std::array<std::uint8_t, kFirstFrameOffset> head{};
        const std::size_t have =
            ::fstat(fd.Get(), &info) == 0
                ? static_cast<std::size_t>(std::min<std::uint64_t>(info.st_size, head.size()))
                : 0;
        if (have > 0 && !platform::ReadAllAt(fd.Get(), 0, head.data(), have)) {
            Keep(note, "it could not be read", errno);
            return false;
        }
        const auto opened = static_cast<std::uint64_t>(info.st_size);
        if (!NoteStandsFor(note, IdentityOf(fd.Get()), opened, FirstFrameTimes(head, have))) {
            Unmatched(note, "the file at its name is not known to be the one recorded there");
            return true;
        }
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            // Its recorder, or another copy's start, is at it: that copy sees it to its end.
            LeaveToTheCopy(note, "a copy of this program that still runs holds it");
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
            Leave(note, "it does not begin as a recording of its kind does", size);
            return true;
        }
        if (size <= kFirstFrameOffset) {
            return RemoveEmpty(note, folder, fd);
        }
        RecordFileReader reader;
        if (!ReadBack(reader, note, fd, size)) {
            return true;
        }
        if (ReadsAsClosed(reader, size)) {
            return ListClosed(note, reader, fd);
        }
        return FinishCut(note, reader, folder, fd, size);
    }

    // Whether the file reads back as its close writes it: every frame the index names, in order,
    // the index ending the file, the header counting them. Only then is it taken as closed, so no
    // damaged file, nor one whose close a cut left half on the disk, takes a list entry.
    static bool ReadsAsClosed(const RecordFileReader& reader, std::uint64_t size) {
        const std::vector<RecordedFrame>& frames = reader.Frames();
        return reader.Indexed() && !frames.empty() &&
               frames.size() == reader.Header().dwFrameCount &&
               WrittenInOrder(frames) == frames.size() &&
               size == frames.back().End() + frames.size() * kIndexEntrySize + 4;
    }

    // A recording closed before the program ended (or before a disk sync that failed was told):
    // an alarm recording is listed when the list lacks it.
    bool ListClosed(const RecordingNote& note, const RecordFileReader& reader, int fd) {
        const RecordFileHeader& header = reader.Header();
        if (!note.alarm || header.byKind != kRecordKindAlarm) {
            return true;
        }
        const fs::path path = note.Path();
        if (Listed(programFolder, fd, path, header.dwFrameCount)) {
            return true;
        }
        if (::fsync(fd) != 0) {
            Keep(note, "it could not be synced to its disk to be listed", errno);
            return false;
        }
        FinishedRecording done{path, header.dwFrameCount, true, false, {}, EarlierStart(note.left)};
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

    // A recording cut short, at any moment of its recording or its close: ended with its whole
    // frames from the first on. Its header counts none (a cut while recording) or as many as its
    // close was writing, at least those whole; its close's blocks may have reached the disk in
    // any order, so whole frames after one the cut lost are let go with it.
    bool FinishCut(const RecordingNote& note, const RecordFileReader& reader, int folder, int fd,
                   std::uint64_t size) {
        const fs::path path = note.Path();
        const RecordFileHeader header = reader.Header();
        std::vector<RecordedFrame> frames = reader.Frames();
        const std::size_t inOrder = WrittenInOrder(frames);
        const bool after = inOrder < frames.size();
        frames.resize(inOrder);
        const std::uint64_t end = frames.empty() ? kFirstFrameOffset : frames.back().End();
        const bool alarm = header.byKind == kRecordKindAlarm;
        // A record file's offsets are 32 bits: no recorder writes past them, nor could a close.
        // Frames whole after none in order from the first are damage, not a cut.
        if (end > std::numeric_limits<std::uint32_t>::max() ||
            (header.byKind != kRecordKindManual && !alarm) || alarm != note.alarm ||
            (header.dwFrameCount != 0 && header.dwFrameCount < frames.size()) ||
            (frames.empty() && after)) {
            Leave(note, "it is damaged", size);
            return true;
        }
        if (const Tail tail = CutEnd(fd, end, size, frames); tail != Tail::Cut) {
            Leave(note,
                  std::string("after its last whole frame it holds ") +
                      (tail == Tail::ManyZeros
                           ? "more zeros written to the disk than a start reads through"
                           : "bytes that no cut leaves there") +
                      " (it plays up to them)",
                  size);
            return true;
        }
        if (frames.empty()) {
            return RemoveEmpty(note, folder, fd);
        }
        RecordFileWriter writer(header.byKind);
        // The writer's failed step leaves its errno.
        errno = 0;
        const bool ended =
            writer.Resume(::dup(fd), ::dup(folder), note.name, path, header, frames) &&
            writer.Close();
        // On the disk before it is listed: a power cut may not leave a listed recording cut.
        if (!ended || ::fsync(fd) != 0) {
            Keep(note, "it could not be finished", errno);
            return false;
        }
        RecordingStepDone("finished");
        const auto count = static_cast<std::uint32_t>(frames.size());
        FinishedRecording done{path, count, alarm, true, {}, EarlierStart(note.left)};
        return List(done, header);
    }

    bool RemoveEmpty(const RecordingNote& note, int folder, int fd) {
        // The removal's refusal, if the system made one, leaves its errno.
        errno = 0;
        if (platform::RemoveFileInFolder(folder, note.name, fd)) {
            result.removed.push_back(note.Path());
            return true;
        }
        Keep(note, "it holds no frame, and it could not be removed", errno, {}, false);
        return false;
    }
};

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
    const auto count = static_cast<std::uint64_t>(std::count(done.begin(), done.end(), true));
    const platform::FileStatus removed =
        RemoveRecordingNotes(programFolder, read, done, recovery.marks);
    for (const Left& left : recovery.left) {
        Tell(left, removed || count == 0, recovery.result);
    }
    // Only what a start left is then not noted: the next start tells it as this one did.
    if (!removed && count == 0) {
        recovery.result.left.push_back("what this start left could not be noted in " +
                                       RecordNotesIn(programFolder).string() + ", which " +
                                       removed.Describe());
    } else if (!removed) {
        recovery.result.notesKept =
            RecordNotesIn(programFolder).string() + ", which " + removed.Describe();
        recovery.result.left.push_back((count == 1 ? "the note of " : "the notes of ") +
                                       Counted(count, "recording", "recordings") +
                                       " seen to their end could not be taken out of " +
                                       recovery.result.notesKept);
    }
    return std::move(recovery.result);
}

}  // namespace recording
