#include "recording/record_notes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>

#include "kernel/trace_log.h"
#include "ui/message_sink.h"

namespace recording {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// One note a line: "ALARM" or "USER", the device, the inode, the folder, the name and the process
// that took it, separated by blanks (a line of five words has no process). A folder may hold any
// byte but NUL, so blanks, controls and "%" travel as %XX.
std::string Escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7F || c == '%') {
            out += '%';
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// `text` with each %XX turned back into its byte; false when a "%" is not followed by two hex
// digits.
bool Unescape(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t escape = std::min(text.find('%', at), text.size());
        out.append(text, at, escape - at);
        if (escape == text.size()) {
            break;
        }
        unsigned value = 0;
        const char* const digits = text.data() + escape + 1;
        if (escape + 2 >= text.size() ||
            std::from_chars(digits, digits + 2, value, 16).ptr != digits + 2) {
            return false;
        }
        out += static_cast<char>(value);
        at = escape + 3;
    }
    return true;
}

// The identity a note holds beyond its device and inode goes on a line of its own after the
// note's, "FILE", the file system id and the birth time's seconds and nanoseconds ("-" for none),
// written only when there is some. The program before it passes over a line it does not know and
// drops it with its next rewrite: the note it keeps is then known by its device and inode alone,
// as that program knows it.
constexpr std::string_view kIdentityWord = "FILE";
// A start that left the recording unfinished says so on a line after those, "LEFT", when and
// the refusal's errno; a program before it drops the line as it drops the identity's.
constexpr std::string_view kLeftWord = "LEFT";

std::string Line(const RecordingNote& note) {
    std::string line = std::string(note.alarm ? "ALARM " : "USER ") + std::to_string(note.device) +
                       " " + std::to_string(note.inode) + " " + Escaped(note.folder) + " " +
                       Escaped(note.name) + " " + std::to_string(note.process) + "\n";
    if (note.fileSystem != 0 || note.born) {
        line.append(kIdentityWord)
            .append(" ")
            .append(std::to_string(note.fileSystem))
            .append(note.born ? " " + std::to_string(note.born->seconds) + " " +
                                    std::to_string(note.born->nanoseconds)
                              : std::string(" - -"))
            .append("\n");
    }
    if (note.left) {
        line.append(kLeftWord)
            .append(" ")
            .append(std::to_string(note.left->seconds))
            .append(" ")
            .append(std::to_string(note.left->error))
            .append("\n");
    }
    return line;
}

// The line's words, at most `Max` (more count as `Max` + 1): their number.
template <std::size_t Max>
std::size_t Words(std::string_view line, std::array<std::string_view, Max + 1>& words) {
    std::size_t count = 0;
    for (std::size_t at = 0; at <= line.size() && count < words.size();) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        words[count++] = line.substr(at, end - at);
        at = end + 1;
    }
    return count;
}

// A number too large for its field is no number, not the 0 it would leave.
template <typename Number>
bool NumberIn(std::string_view word, Number& value) {
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return !word.empty() && error == std::errc() && end == word.data() + word.size();
}

std::optional<RecordingNote> Parse(std::string_view line) {
    // Seven words or more are too many: only the count past six matters.
    std::array<std::string_view, 7> words;
    const std::size_t count = Words<6>(line, words);
    RecordingNote note;
    std::uint64_t process = 0;
    if ((count != 5 && count != 6) || (words[0] != "ALARM" && words[0] != "USER") ||
        !NumberIn(words[1], note.device) || !NumberIn(words[2], note.inode) ||
        (count == 6 && (!NumberIn(words[5], process) || process > INT_MAX)) ||
        !Unescape(words[3], note.folder) || !Unescape(words[4], note.name)) {
        return std::nullopt;
    }
    // A name is one name, and no path holds a NUL: anything that would lead elsewhere than the
    // line says is no note of ours.
    if (note.name.empty() || note.name == "." || note.name == ".." ||
        note.name.find('/') != std::string::npos || note.name.find('\0') != std::string::npos ||
        note.folder.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    note.alarm = words[0] == "ALARM";
    note.process = static_cast<pid_t>(process);
    return note;
}

// Takes the identity `line` gives into `note`; false, `note` as it was, when the line is none.
bool ParseIdentity(std::string_view line, RecordingNote& note) {
    std::array<std::string_view, 5> words;
    std::uint64_t fileSystem = 0;
    BirthTime born;
    if (Words<4>(line, words) != 4 || words[0] != kIdentityWord ||
        !NumberIn(words[1], fileSystem)) {
        return false;
    }
    const bool none = words[2] == "-" && words[3] == "-";
    if (!none && (!NumberIn(words[2], born.seconds) || !NumberIn(words[3], born.nanoseconds) ||
                  born.nanoseconds >= 1'000'000'000)) {
        return false;
    }
    note.fileSystem = fileSystem;
    note.born = none ? std::nullopt : std::optional(born);
    return true;
}

// Takes the start that left it, as `line` gives it, into `note`; false when the line is none.
bool ParseLeft(std::string_view line, RecordingNote& note) {
    std::array<std::string_view, 4> words;
    StartLeft left;
    if (Words<3>(line, words) != 3 || words[0] != kLeftWord || !NumberIn(words[1], left.seconds) ||
        !NumberIn(words[2], left.error)) {
        return false;
    }
    note.left = left;
    return true;
}

std::vector<RecordingNote> ParseAll(std::string_view bytes) {
    std::vector<RecordingNote> notes;
    notes.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
    // Whether the line before was a note: its identity line, if any, comes next.
    bool noteBefore = false;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        // A last line without its end was cut: no note.
        if (end == std::string_view::npos) {
            break;
        }
        const std::string_view line = bytes.substr(0, end);
        if (std::optional<RecordingNote> note = Parse(line)) {
            notes.push_back(std::move(*note));
            noteBefore = true;
        } else {
            // The lines that follow a note say more of it, until one that does not.
            noteBefore =
                noteBefore && (ParseIdentity(line, notes.back()) || ParseLeft(line, notes.back()));
        }
        bytes.remove_prefix(end + 1);
    }
    return notes;
}

// What a note is known by among the others: the identity its next line adds is the same file's,
// and a rewrite by the program before that dropped it leaves the note the same.
auto Key(const RecordingNote& note) {
    return std::tie(note.device, note.inode, note.process, note.alarm, note.folder, note.name);
}

std::string Encode(const std::vector<RecordingNote>& notes) {
    std::string bytes;
    for (const RecordingNote& note : notes) {
        bytes += Line(note);
    }
    return bytes;
}

// What has the notes file's name, looked at without following a link; missing when its folder
// cannot be had (a write then fails on its own).
platform::FoundFile LookAtNotes(const std::string& programFolder) {
    const platform::OpenedFolder opened = platform::OpenFolderAt(AT_FDCWD, programFolder, false);
    if (opened.fd < 0) {
        return {true, 0, 0, {}};
    }
    platform::FoundFile found = platform::LookAtOwnFile(opened.fd, kRecordNotesFile);
    ::close(opened.fd);
    return found;
}

// Why `file`, read at the name where `found` was looked at, is no notes file to act on: nullopt
// when it is the user's own file read whole, or there is none.
std::optional<std::string> WhyUnusable(const platform::FoundFile& found,
                                       const platform::FileSnapshot& file) {
    if (found.missing && file.state == platform::FileSnapshot::State::Missing) {
        return std::nullopt;
    }
    if (!found.notOwn.empty()) {
        return found.notOwn;
    }
    if (file.state == platform::FileSnapshot::State::TooLarge) {
        return "is larger than " + std::to_string(kMaxRecordNotesBytes >> 20) +
               " MB, more than the program ever writes there";
    }
    if (file.state == platform::FileSnapshot::State::Unreadable) {
        return "cannot be read: it " + file.status.Describe();
    }
    // Replaced between the look and the read: what was read is not known to be the user's.
    if (file.state != platform::FileSnapshot::State::Read || file.device != found.device ||
        file.inode != found.inode) {
        return "was replaced while it was read";
    }
    return std::nullopt;
}

// One locked read-modify-write: `change` gives the notes to write in place of those in `bytes`,
// the file as it stands now, or nullopt when nothing changes. A file found unusable under the lock
// is never read or replaced: it is kept aside, and the change goes into a new one.
platform::FileStatus Update(
    const std::string& programFolder,
    const std::function<std::optional<std::vector<RecordingNote>>(const std::string& bytes)>&
        change,
    platform::LaterSyncs* later = nullptr) {
    if (programFolder.empty()) {
        return {platform::FileError::Missing, 0};
    }
    // Without a caller's `later` the folder's sync is run here all the same, once the lock is let
    // go: another copy's note waits for this one's disk no longer than the new file's sync.
    platform::LaterSyncs own;
    // A second round only after a file was kept aside; one replaced again meanwhile fails it.
    std::optional<NotesSetAside> setAside;
    platform::FileStatus written{platform::FileError::System, ESTALE};
    // Whether the last round had a file to write: a new one is started only then.
    bool changed = false;
    RecordingStepDone("changing notes");
    for (int round = 0; round < 2; ++round) {
        bool unusable = false;
        changed = false;
        written = platform::UpdateFileAtomically(
            RecordNotesIn(programFolder), kMaxRecordNotesBytes,
            [&](const platform::FileSnapshot& file) -> std::optional<std::string> {
                if (WhyUnusable(LookAtNotes(programFolder), file)) {
                    unusable = true;
                    return std::nullopt;
                }
                const std::optional<std::vector<RecordingNote>> notes = change(file.bytes);
                changed = notes.has_value();
                return notes ? std::optional(Encode(*notes)) : std::nullopt;
            },
            true, later ? later : &own);
        if (!unusable) {
            if (written && changed) {
                RecordingStepDone("notes placed");
            }
            if (written && !later && !own.Run()) {
                written = {platform::FileError::System, errno};
            }
            break;
        }
        written = {platform::FileError::System, ESTALE};
        std::optional<NotesSetAside> again = SetAsideUnusableNotes(programFolder);
        if (!again) {
            continue;
        }
        // Each file kept aside is told once the note is in a new file or failed to be.
        if (setAside) {
            setAside->renewed = written;
            TellNotesSetAside(*setAside);
        }
        setAside = std::move(again);
        if (!setAside->aside) {
            TellNotesSetAside(*setAside);
            return setAside->status;
        }
    }
    if (setAside) {
        if (changed) {
            setAside->renewed = written;
        }
        TellNotesSetAside(*setAside);
    }
    return written;
}

}  // namespace

FileIdentity IdentityOf(int fd) {
    FileIdentity identity;
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &info) == 0) {
        identity.device = makedev(info.stx_dev_major, info.stx_dev_minor);
        identity.inode = info.stx_ino;
        if (info.stx_mask & STATX_BTIME) {
            identity.born = BirthTime{info.stx_btime.tv_sec, info.stx_btime.tv_nsec};
        }
    } else if (struct stat file{}; ::fstat(fd, &file) == 0) {
        identity.device = file.st_dev;
        identity.inode = file.st_ino;
    }
    if (struct statfs system{}; ::fstatfs(fd, &system) == 0) {
        std::uint64_t id = 0;
        static_assert(sizeof(system.f_fsid) == sizeof(id));
        std::memcpy(&id, &system.f_fsid, sizeof(id));
        identity.fileSystem = id;
    }
    return identity;
}

void IdentifyNotedFile(RecordingNote& note, int fd, bool made) {
    const FileIdentity identity = IdentityOf(fd);
    note.device = identity.device;
    note.inode = made ? identity.inode : 0;
    note.fileSystem = identity.fileSystem;
    note.born = made ? identity.born : std::nullopt;
}

bool NoteStandsFor(const RecordingNote& note, const FileIdentity& file, std::uint64_t size,
                   const std::vector<std::int64_t>& firstFrame) {
    if (file.inode != note.inode && (note.inode != 0 || size != 0)) {
        return false;
    }
    if (note.born && file.born) {
        return *note.born == *file.born;
    }
    if (file.device != note.device &&
        (note.fileSystem == 0 || file.fileSystem != note.fileSystem)) {
        return false;
    }
    if (note.born || !file.born || note.inode == 0) {
        return true;
    }
    // A recorder makes its file as its recording begins and writes the header with the first
    // frame, which comes with the stream's next frame: a file of another time (a copy of an
    // earlier recording, an empty file) at an inode handed out again is none it made. The header
    // keeps whole local seconds, the birth time finer ones, and the clock may step a little.
    constexpr std::int64_t kClockSlack = 2;
    constexpr std::int64_t kMadeBeforeItsFirstFrame = 120;
    return std::any_of(firstFrame.begin(), firstFrame.end(), [&](std::int64_t at) {
        return at >= file.born->seconds - kClockSlack &&
               at <= file.born->seconds + kMadeBeforeItsFirstFrame;
    });
}

std::filesystem::path RecordNotesIn(const std::string& programFolder) {
    return std::filesystem::path(programFolder) / kRecordNotesFile;
}

platform::FileStatus AddRecordingNote(const std::string& programFolder, const RecordingNote& note,
                                      platform::LaterSyncs* later) {
    bool refused = false;
    const platform::FileStatus status = Update(
        programFolder,
        [&](const std::string& bytes) -> std::optional<std::vector<RecordingNote>> {
            std::vector<RecordingNote> notes = ParseAll(bytes);
            notes.push_back(note);
            refused = Encode(notes).size() > kMaxRecordNotesBytes;
            return refused ? std::nullopt : std::optional(std::move(notes));
        },
        later);
    return refused ? platform::FileStatus{platform::FileError::TooLarge, 0} : status;
}

platform::FileStatus RemoveRecordingNote(const std::string& programFolder,
                                         const RecordingNote& note, platform::LaterSyncs* later) {
    return Update(
        programFolder,
        [&](const std::string& bytes) -> std::optional<std::vector<RecordingNote>> {
            std::vector<RecordingNote> notes = ParseAll(bytes);
            return std::erase_if(
                       notes, [&](const RecordingNote& held) { return Key(held) == Key(note); }) > 0
                       ? std::optional(std::move(notes))
                       : std::nullopt;
        },
        later);
}

platform::FileStatus RemoveRecordingNotes(const std::string& programFolder,
                                          const RecordingNotesRead& read,
                                          const std::vector<bool>& done,
                                          const std::vector<std::optional<StartLeft>>& left) {
    const auto isDone = [&done](std::size_t i) { return i < done.size() && done[i]; };
    const auto leftAt = [&left](std::size_t i) {
        return i < left.size() ? left[i] : std::optional<StartLeft>();
    };
    if (std::find(done.begin(), done.end(), true) == done.end() &&
        std::find_if(left.begin(), left.end(), [](const auto& l) { return l.has_value(); }) ==
            left.end()) {
        return platform::FileStatus{};
    }
    return Update(programFolder,
                  [&](const std::string& bytes) -> std::optional<std::vector<RecordingNote>> {
                      std::vector<RecordingNote> kept;
                      // Untouched since it was read: the notes in it are those read.
                      if (bytes == read.bytes) {
                          for (std::size_t i = 0; i < read.notes.size(); ++i) {
                              if (!isDone(i)) {
                                  kept.push_back(read.notes[i]);
                                  if (const std::optional<StartLeft> mark = leftAt(i)) {
                                      kept.back().left = mark;
                                  }
                              }
                          }
                          return kept;
                      }
                      // Changed by another copy meanwhile: the notes done with go from those it
                      // holds now.
                      const auto order = [](const RecordingNote* a, const RecordingNote* b) {
                          return Key(*a) < Key(*b);
                      };
                      std::vector<const RecordingNote*> gone;
                      bool changed = false;
                      kept = ParseAll(bytes);
                      for (std::size_t i = 0; i < read.notes.size(); ++i) {
                          if (isDone(i)) {
                              gone.push_back(&read.notes[i]);
                          } else if (const std::optional<StartLeft> mark = leftAt(i)) {
                              for (RecordingNote& note : kept) {
                                  if (Key(note) == Key(read.notes[i]) && note.left != mark) {
                                      note.left = mark;
                                      changed = true;
                                  }
                              }
                          }
                      }
                      std::sort(gone.begin(), gone.end(), order);
                      changed |=
                          std::erase_if(kept, [&](const RecordingNote& note) {
                              return std::binary_search(gone.begin(), gone.end(), &note, order);
                          }) > 0;
                      return changed ? std::optional(std::move(kept)) : std::nullopt;
                  });
}

RecordingNotesRead ReadRecordingNotesAndBytes(const std::string& programFolder) {
    if (programFolder.empty()) {
        return {};
    }
    platform::FileSnapshot file =
        platform::ReadFile(RecordNotesIn(programFolder), kMaxRecordNotesBytes);
    if (file.state != platform::FileSnapshot::State::Read ||
        WhyUnusable(LookAtNotes(programFolder), file)) {
        return {};
    }
    return {ParseAll(file.bytes), std::move(file.bytes)};
}

std::vector<RecordingNote> ReadRecordingNotes(const std::string& programFolder) {
    return ReadRecordingNotesAndBytes(programFolder).notes;
}

std::optional<NotesSetAside> SetAsideUnusableNotes(const std::string& programFolder) {
    if (programFolder.empty()) {
        return std::nullopt;
    }
    const std::filesystem::path path = RecordNotesIn(programFolder);
    const platform::FoundFile found = LookAtNotes(programFolder);
    if (found.missing) {
        return std::nullopt;
    }
    // Only the user's own file is read: whatever another user put at the name is kept aside
    // unread.
    const platform::FileSnapshot file = found.notOwn.empty()
                                            ? platform::ReadFile(path, kMaxRecordNotesBytes)
                                            : platform::FileSnapshot{};
    std::optional<std::string> why = WhyUnusable(found, file);
    if (found.notOwn.empty() && file.state == platform::FileSnapshot::State::Read) {
        // The user's own, replaced by another of the user's between the look and the read: no
        // file to keep aside.
        why.reset();
    }
    if (!why) {
        return std::nullopt;
    }
    // KeepFileAside moves only what was looked at: whatever has the name, a link or a folder too.
    platform::FileSnapshot lookedAt;
    lookedAt.path = path;
    lookedAt.device = found.device;
    lookedAt.inode = found.inode;
    const platform::KeptAside kept = platform::KeepFileAside(lookedAt);
    return NotesSetAside{path, *why, kept.aside, kept.status};
}

void TellNotesSetAside(const NotesSetAside& setAside) {
    // Every write meets a file that could not be kept aside again.
    static std::atomic<bool> toldUnkept{false};
    const std::string notice = NotesSetAsideNotice(setAside);
    TraceLogWrite(notice.c_str());
    if (setAside.aside || !toldUnkept.exchange(true)) {
        ui::ShowMessage(notice);
    }
}

std::string NotesSetAsideNotice(const NotesSetAside& setAside) {
    const std::string told = "The record of recordings in progress " + setAside.file.string() +
                             " " + setAside.why + ", so the program does not use it. ";
    if (setAside.aside) {
        // What it notes is never acted on unread: the user, who can tell whether its lines are
        // the program's, gives it back.
        const std::string renewed =
            !setAside.renewed ? ", and the next recording is noted in a new one"
            : *setAside.renewed
                ? ", and a new one was started"
                : ", and a new one could not be started: it " + setAside.renewed->Describe();
        return told + "It was kept aside as " + setAside.aside->string() + renewed +
               ". Recordings it notes that the program did not see to "
               "their end (a crash, a power cut) stay unfinished and out of the alarm list. If "
               "the file is yours, they are finished once you close the program, put it back as " +
               setAside.file.string() +
               " (its lines added to that file when there is one again), writable only by you "
               "(mode 644), and start the program again.";
    }
    // Names all taken say themselves that it could not be kept aside.
    const bool namesTaken = setAside.status.error == platform::FileError::NamesTaken;
    return told + (namesTaken ? "It " : "It could not be kept aside: it ") +
           setAside.status.Describe() +
           ". Until it is moved away, recordings are not noted as in progress, and one the "
           "program does not end (a crash, a power cut) is left unfinished.";
}

namespace {

std::mutex g_hookLock;
std::function<void(std::string_view)> g_hook;

}  // namespace

void SetRecordingStepHook(std::function<void(std::string_view step)> hook) {
    std::lock_guard lock(g_hookLock);
    g_hook = std::move(hook);
}

void RecordingStepDone(std::string_view step) {
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(g_hookLock);
        hook = g_hook;
    }
    if (hook) {
        hook(step);
    }
}

}  // namespace recording
