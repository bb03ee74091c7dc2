#include "recording/record_notes.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

namespace recording {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// One note a line: "ALARM" or "USER", the device, the inode, the folder, the name and the process
// that took it, separated by blanks (a line of five words has no process). A folder may hold any
// byte but NUL, so blanks, controls and "%" travel as %XX.
std::string Escaped(std::string_view text) {
    std::string out;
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

std::optional<std::string> Unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        unsigned value = 0;
        if (i + 2 >= text.size() ||
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr !=
                text.data() + i + 3) {
            return std::nullopt;
        }
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

std::string Line(const RecordingNote& note) {
    return std::string(note.alarm ? "ALARM " : "USER ") + std::to_string(note.device) + " " +
           std::to_string(note.inode) + " " + Escaped(note.folder) + " " + Escaped(note.name) +
           " " + std::to_string(note.process) + "\n";
}

std::optional<RecordingNote> Parse(std::string_view line) {
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at <= line.size();) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    RecordingNote note;
    // A number too large for its field is no device or inode, not the 0 it would leave.
    const auto number = [](std::string_view word, std::uint64_t& value) {
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        return !word.empty() && error == std::errc() && end == word.data() + word.size();
    };
    std::uint64_t process = 0;
    if ((words.size() != 5 && words.size() != 6) || (words[0] != "ALARM" && words[0] != "USER") ||
        !number(words[1], note.device) || !number(words[2], note.inode) ||
        (words.size() == 6 && (!number(words[5], process) || process > INT_MAX))) {
        return std::nullopt;
    }
    const std::optional<std::string> folder = Unescaped(words[3]);
    const std::optional<std::string> name = Unescaped(words[4]);
    // A name is one name, and no path holds a NUL: anything that would lead elsewhere than the
    // line says is no note of ours.
    if (!folder || !name || name->empty() || *name == "." || *name == ".." ||
        name->find('/') != std::string::npos || name->find('\0') != std::string::npos ||
        folder->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    note.alarm = words[0] == "ALARM";
    note.folder = *folder;
    note.name = *name;
    note.process = static_cast<pid_t>(process);
    return note;
}

std::vector<RecordingNote> ParseAll(std::string_view bytes) {
    std::vector<RecordingNote> notes;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        // A last line without its end was cut: no note.
        if (end == std::string_view::npos) {
            break;
        }
        if (std::optional<RecordingNote> note = Parse(bytes.substr(0, end))) {
            notes.push_back(std::move(*note));
        }
        bytes.remove_prefix(end + 1);
    }
    return notes;
}

std::string Encode(const std::vector<RecordingNote>& notes) {
    std::string bytes;
    for (const RecordingNote& note : notes) {
        bytes += Line(note);
    }
    return bytes;
}

// One locked read-modify-write: `change` edits the notes as the file holds them now and says
// whether anything changed.
platform::FileStatus Update(const std::string& programFolder,
                            const std::function<bool(std::vector<RecordingNote>&)>& change) {
    if (programFolder.empty()) {
        return {platform::FileError::Missing, 0};
    }
    platform::FileStatus unread;
    const platform::FileStatus written = platform::UpdateFileAtomically(
        RecordNotesIn(programFolder), kMaxRecordNotesBytes,
        [&](const platform::FileSnapshot& file) -> std::optional<std::string> {
            // A file the notes cannot be read from is never replaced by what little is known.
            if (file.state == platform::FileSnapshot::State::Unreadable) {
                unread = file.status;
                return std::nullopt;
            }
            if (file.state == platform::FileSnapshot::State::TooLarge) {
                unread = {platform::FileError::TooLarge, 0};
                return std::nullopt;
            }
            std::vector<RecordingNote> notes = ParseAll(file.bytes);
            return change(notes) ? std::optional(Encode(notes)) : std::nullopt;
        });
    return unread ? written : unread;
}

}  // namespace

std::filesystem::path RecordNotesIn(const std::string& programFolder) {
    return std::filesystem::path(programFolder) / kRecordNotesFile;
}

platform::FileStatus AddRecordingNote(const std::string& programFolder, const RecordingNote& note) {
    bool refused = false;
    const platform::FileStatus status =
        Update(programFolder, [&](std::vector<RecordingNote>& notes) {
            notes.push_back(note);
            refused = Encode(notes).size() > kMaxRecordNotesBytes;
            return !refused;
        });
    return refused ? platform::FileStatus{platform::FileError::TooLarge, 0} : status;
}

platform::FileStatus RemoveRecordingNote(const std::string& programFolder,
                                         const RecordingNote& note) {
    return Update(programFolder,
                  [&](std::vector<RecordingNote>& notes) { return std::erase(notes, note) > 0; });
}

std::vector<RecordingNote> ReadRecordingNotes(const std::string& programFolder) {
    if (programFolder.empty()) {
        return {};
    }
    const platform::FileSnapshot file =
        platform::ReadFile(RecordNotesIn(programFolder), kMaxRecordNotesBytes);
    return file.state == platform::FileSnapshot::State::Read ? ParseAll(file.bytes)
                                                             : std::vector<RecordingNote>{};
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
