#include "platform/profile.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/file_gate.h"
#include "platform/text.h"

namespace platform {
namespace {

std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// What some editors put before a file's first line: the bytes of no line, kept as they are.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view WithoutByteOrderMark(std::string_view bytes) {
    if (bytes.starts_with(kByteOrderMark)) {
        bytes.remove_prefix(kByteOrderMark.size());
    }
    return bytes;
}

// The byte-order marks of the encodings the program does not read, by the name the user knows
// each by. A UTF-32 mark begins with the bytes of a UTF-16 one, so it comes first.
struct OtherEncoding {
    std::string_view mark;
    std::string_view name;
};
constexpr OtherEncoding kOtherEncodings[] = {
    {std::string_view("\xFF\xFE\0\0", 4), "UTF-32"},
    {std::string_view("\0\0\xFE\xFF", 4), "UTF-32"},
    {"\xFF\xFE", "UTF-16 (\"Unicode\")"},
    {"\xFE\xFF", "UTF-16 (\"Unicode\")"},
};

std::optional<std::string_view> OtherEncodingOf(std::string_view bytes) {
    for (const OtherEncoding& encoding : kOtherEncodings) {
        if (bytes.starts_with(encoding.mark)) {
            return encoding.name;
        }
    }
    return std::nullopt;
}

bool StartsWithAByteOrderMark(std::string_view bytes) {
    return bytes.starts_with(kByteOrderMark) || OtherEncodingOf(bytes);
}

// A line of a file as it stands, with its own end ("\r\n", "\n", "\r" or none at the end).
struct Line {
    std::string text;
    std::string end;
};

// Every line end counts (FirstLine), so no value ever holds a line break: what is read is what a
// write of it keeps.
std::vector<Line> SplitLines(std::string_view bytes) {
    std::vector<Line> lines;
    while (!bytes.empty()) {
        const TextLine line = FirstLine(bytes);
        lines.push_back(
            {std::string(line.text),
             std::string(bytes.substr(line.text.size(), line.consumed - line.text.size()))});
        bytes.remove_prefix(line.consumed);
    }
    return lines;
}

// The section name of a "[name]" line.
std::optional<std::string_view> SectionOf(std::string_view line) {
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[') {
        return std::nullopt;
    }
    const auto close = line.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return Trim(line.substr(1, close - 1));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

// One pair of matching quotes around a value is not part of it: `Server Name="10.0.0.5"` names
// the address, not a text with quotes in it.
std::string_view Unquoted(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

std::optional<KeyLine> KeyOf(std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || Trim(line).starts_with(';')) {
        return std::nullopt;
    }
    return KeyLine{Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))};
}

struct Location {
    std::optional<std::size_t> sectionLine;  // index of the "[section]" line
    std::optional<std::size_t> keyLine;      // index of the "key=value" line
    std::size_t sectionEnd = 0;              // index after the section's last key line
};

Location Locate(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    Location where;
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = SectionOf(lines[i].text)) {
            if (inside) {
                break;
            }
            inside = SameName(*name, section);
            if (inside) {
                where.sectionLine = i;
                where.sectionEnd = i + 1;
            }
            continue;
        }
        if (!inside) {
            continue;
        }
        if (!Trim(lines[i].text).empty()) {
            where.sectionEnd = i + 1;
        }
        if (const auto kv = KeyOf(lines[i].text); kv && !where.keyLine && SameName(kv->key, key)) {
            where.keyLine = i;
        }
    }
    return where;
}

}  // namespace

std::optional<std::string> ForeignProfile(const FileSnapshot& read) {
    if (read.state == FileSnapshot::State::TooLarge) {
        return "is larger than " + std::to_string(kProfileFileMax >> 20) +
               " MB, more than the program ever writes there";
    }
    if (read.state != FileSnapshot::State::Read) {
        return std::nullopt;
    }
    const std::string_view bytes = read.bytes;
    if (bytes.starts_with(kByteOrderMark) &&
        StartsWithAByteOrderMark(WithoutByteOrderMark(bytes))) {
        return "begins with two byte-order marks";
    }
    if (const std::optional<std::string_view> encoding = OtherEncodingOf(bytes)) {
        return "is saved as " + std::string(*encoding) +
               ", not as the plain text the program reads";
    }
    if (bytes.find('\0') != std::string_view::npos) {
        // Text never holds them: a file that does is in another encoding or was damaged (a
        // power cut may leave a file's blocks zeroed).
        return "holds NUL bytes: it is damaged, or saved as UTF-16 or in another encoding, not "
               "as the plain text the program reads";
    }
    return std::nullopt;
}

ProfileSection::ProfileSection(const std::filesystem::path& file, std::string_view section,
                               const std::vector<std::string>& keys)
    : ProfileSection(ReadFile(file, kProfileFileMax), section, keys) {}

ProfileSection::ProfileSection(const FileSnapshot& read, std::string_view section,
                               const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        m_values.push_back({key, {}, false});
    }
    // A file that is not the program's own reads as no file: every key takes its default.
    const std::string_view bytes = read.state == FileSnapshot::State::Read && !ForeignProfile(read)
                                       ? std::string_view(read.bytes)
                                       : std::string_view();
    std::string_view rest = WithoutByteOrderMark(bytes);
    bool inside = false;
    std::size_t missing = m_values.size();
    while (!rest.empty() && missing > 0) {
        const TextLine line = FirstLine(rest);
        rest.remove_prefix(line.consumed);
        if (const auto name = SectionOf(line.text)) {
            if (inside) {
                break;
            }
            inside = SameName(*name, section);
            continue;
        }
        const auto kv = inside ? KeyOf(line.text) : std::nullopt;
        if (!kv) {
            continue;
        }
        for (Value& v : m_values) {
            if (!v.found && SameName(v.key, kv->key)) {
                v.text = std::string(Unquoted(kv->value).substr(0, kProfileValueMax));
                v.found = true;
                --missing;
            }
        }
    }
}

const ProfileSection::Value* ProfileSection::Find(std::string_view key) const {
    for (const Value& v : m_values) {
        if (v.found && SameName(v.key, key)) {
            return &v;
        }
    }
    return nullptr;
}

std::string ProfileSection::String(std::string_view key, std::string_view fallback) const {
    const Value* v = Find(key);
    return v && !v->text.empty() ? v->text : std::string(fallback.substr(0, kProfileValueMax));
}

std::int32_t ProfileSection::Int(std::string_view key, std::int32_t fallback) const {
    const Value* v = Find(key);
    return v && !v->text.empty() ? static_cast<std::int32_t>(AtoiModulo32(v->text)) : fallback;
}

std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view fallback) {
    return ProfileSection(file, section, {std::string(key)}).String(key, fallback);
}

std::int32_t ReadProfileInt(const std::filesystem::path& file, std::string_view section,
                            std::string_view key, std::int32_t fallback) {
    return ProfileSection(file, section, {std::string(key)}).Int(key, fallback);
}

FileStatus WriteProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view value) {
    return WriteProfileStrings(file, section, {{std::string(key), std::string(value)}});
}

namespace {

// The writes made to a file's `content`: only the lines of the keys written change or are added,
// each new one ending as the file's first line does (as the system's profile functions end them
// in a new file), and every other byte stays, a byte-order mark before the first line too.
std::string WithProfileStrings(std::string_view content, std::string_view section,
                               const std::vector<ProfileEntry>& entries) {
    const std::string_view text = WithoutByteOrderMark(content);
    std::vector<Line> lines = SplitLines(text);
    const std::string end =
        !lines.empty() && !lines.front().end.empty() ? lines.front().end : "\r\n";
    const auto insert = [&](std::size_t at, std::string line) {
        // The line before a new one ends, if it was the file's last and had no end.
        if (at > 0 && lines[at - 1].end.empty()) {
            lines[at - 1].end = end;
        }
        // A lone CR before an empty line's LF would make one line end of the two, and the empty
        // line would be gone.
        const bool joins = end == "\r" && at < lines.size() && lines[at].text.empty() &&
                           lines[at].end.starts_with('\n');
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at),
                     Line{std::move(line), joins ? "\r\n" : end});
    };
    for (const ProfileEntry& e : entries) {
        const Location where = Locate(lines, section, e.key);
        // A value is one line: a line break in it (a device's name, say) would otherwise write
        // keys and sections of its own.
        const std::string_view value(e.value);
        std::string entry = e.key + "=" + std::string(value.substr(0, value.find_first_of("\r\n")));
        if (where.keyLine) {
            lines[*where.keyLine].text = std::move(entry);
        } else if (where.sectionLine) {
            insert(where.sectionEnd, std::move(entry));
        } else {
            insert(lines.size(), "[" + std::string(section) + "]");
            insert(lines.size(), std::move(entry));
        }
    }
    std::string result(content.substr(0, content.size() - text.size()));
    for (const Line& line : lines) {
        result += line.text;
        result += line.end;
    }
    return result;
}

}  // namespace

FileStatus WriteProfileStrings(const std::filesystem::path& file, std::string_view section,
                               const std::vector<ProfileEntry>& entries) {
    return WriteProfileStrings(AT_FDCWD, file, section, entries);
}

FileStatus WriteProfileStrings(int folder, const std::filesystem::path& file,
                               std::string_view section, const std::vector<ProfileEntry>& entries) {
    if (entries.empty()) {
        return {};
    }
    FileStatus refused;
    const FileStatus updated = UpdateFileAtomically(
        folder, file, kProfileFileMax,
        [&](const FileSnapshot& current) -> std::optional<std::string> {
            // A file that exists but cannot be read would lose every other key if rewritten; one
            // that is not the program's own is kept aside for a new one, never added to.
            if (current.state == FileSnapshot::State::Unreadable) {
                refused = current.status;
                return std::nullopt;
            }
            if (ForeignProfile(current)) {
                refused = KeepFileAside(current).status;
                if (!refused) {
                    return std::nullopt;
                }
                return WithProfileStrings({}, section, entries);
            }
            std::string written = WithProfileStrings(current.bytes, section, entries);
            // The load would take a larger file for none at all.
            if (written.size() > kProfileFileMax) {
                refused = {FileError::TooLarge, 0};
                return std::nullopt;
            }
            // Values the file holds already leave its bytes as they are.
            if (current.state == FileSnapshot::State::Read && written == current.bytes) {
                return std::nullopt;
            }
            return written;
        });
    return refused ? updated : refused;
}

}  // namespace platform
