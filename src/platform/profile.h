#pragma once

// Profile (ini) files as the settings code expects them: "[section]" lines and "key=value" lines,
// section and key names compared without regard to case, values cut to 255 characters. A UTF-8
// byte-order mark before the first line (as some editors write one) is read past.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_gate.h"

namespace platform {

inline constexpr std::size_t kProfileValueMax = 255;
// Far above any settings file the program writes; a larger one reads as no file and is kept aside
// at the next write.
inline constexpr std::size_t kProfileFileMax = 1 << 20;

// Why a file read with kProfileFileMax is no profile file the program can read as its own (past
// the bound, UTF-16 or UTF-32, each named, two byte-order marks, NUL bytes of another encoding or
// of damage), in words that follow its name; nullopt when it is one (or is missing). Such a file
// reads as no file, and a write keeps it aside for a new one: nothing is ever added to it.
std::optional<std::string> ForeignProfile(const FileSnapshot& read);

// The values of some keys of one section, from one read of the file: a load that wants thirty
// keys reads and splits the file once, not once a key. The first section of that name counts,
// and in it the first line of each key.
class ProfileSection {
public:
    ProfileSection(const std::filesystem::path& file, std::string_view section,
                   const std::vector<std::string>& keys);
    // The same from a read of the file the caller made (ForeignProfile: none).
    ProfileSection(const FileSnapshot& read, std::string_view section,
                   const std::vector<std::string>& keys);

    // The value of `key`, or `fallback` when the file, section or key is missing (or was not
    // among the keys asked for) or the value is empty. One pair of matching quotes (" or ')
    // around the value is dropped. Cut to kProfileValueMax characters.
    std::string String(std::string_view key, std::string_view fallback) const;
    // Like String, then parsed as the classic reader does: leading blanks, an optional sign,
    // decimal digits up to the first other character, wrapping modulo 2^32. A value without
    // digits reads as 0; a missing key or empty value gives `fallback`.
    std::int32_t Int(std::string_view key, std::int32_t fallback) const;

private:
    struct Value {
        std::string key;
        std::string text;
        bool found = false;
    };
    const Value* Find(std::string_view key) const;

    std::vector<Value> m_values;
};

// One key of one section, as ProfileSection reads it.
std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view fallback);
std::int32_t ReadProfileInt(const std::filesystem::path& file, std::string_view section,
                            std::string_view key, std::int32_t fallback);

// Replaces the value in place, or appends the key to its section, creating the section and the
// file as needed; every other line stays as it was, with its own line end (a new line ends as
// the file's first one does, unless that end would join the line after it), and a byte-order
// mark before the first line stays too. A file ForeignProfile refuses is kept aside for a new
// one. A write
// that would make the file larger than kProfileFileMax, which a read takes for no file, is
// refused (FileError::TooLarge) and leaves the file as it is. The file is replaced as one update
// (platform/file_gate), so a failed write leaves the old file whole. A value ends at its first
// line break. Fails when the file exists but cannot be read, or cannot be written.
FileStatus WriteProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view value);

struct ProfileEntry {
    std::string key;
    std::string value;
};
// Several writes into one section as one update of the file as it stands: all or nothing. A file
// that holds them all already (or no writes) is left untouched.
FileStatus WriteProfileStrings(const std::filesystem::path& file, std::string_view section,
                               const std::vector<ProfileEntry>& entries);
// The same for `file` in the folder open as `folder` (platform::OpenFolderAt).
FileStatus WriteProfileStrings(int folder, const std::filesystem::path& file,
                               std::string_view section, const std::vector<ProfileEntry>& entries);

}  // namespace platform
