/*
 * Finds the folders the program works with and turns backslash-separated names into paths. The
 * program folder is computed once under g_mutex from the executable's link, or from the current
 * directory when that link cannot be read, and SetProgramFolder may replace it at any time. The
 * desktop comes from the XDG_DESKTOP_DIR line of the user-dirs file in the config home, else from
 * $HOME/Desktop. ResolvePath tries the exact path first, then matches each name without regard to
 * case.
 */
#include "platform/paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "platform/file_gate.h"
#include "platform/text.h"

namespace platform {
namespace {

// The desktop writes a few lines there.
constexpr std::size_t kUserDirsFileMax = 64 * 1024;

// Both ProgramFolder and SetProgramFolder lock this, so a folder set before the first
// ProgramFolder call is the one it returns.
std::mutex g_mutex;
std::optional<std::filesystem::path> g_programFolder;

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// XDG_DESKTOP_DIR="$HOME/Desktop" from the user-dirs file.
std::optional<std::filesystem::path> XdgDesktop(const std::filesystem::path& home) {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path config =
        configHome && *configHome ? std::filesystem::path(configHome) : home / ".config";
    // The desktop keeps this file, and anyone may put anything at its name: only a regular file
    // is read, so a FIFO there never holds up the start.
    const FileSnapshot read = ReadFile(config / "user-dirs.dirs", kUserDirsFileMax);
    if (read.state != FileSnapshot::State::Read) {
        return std::nullopt;
    }
    const std::string key = "XDG_DESKTOP_DIR=";
    for (std::string_view rest = read.bytes; !rest.empty();) {
        const TextLine line = FirstLine(rest);
        rest.remove_prefix(line.consumed);
        if (!line.text.starts_with(key)) {
            continue;
        }
        std::string value(line.text.substr(key.size()));
        // One pair of double quotes is dropped: "$HOME/Desktop" in quotes becomes $HOME/Desktop.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (value.starts_with("$HOME")) {
            // substr(5) leaves "/Desktop", and relative_path drops its leading slash, since
            // appending an absolute path would replace home: home /home/u gives /home/u/Desktop.
            return home / std::filesystem::path(value.substr(5)).relative_path();
        }
        // A value in neither form is skipped and later lines are still searched.
        if (value.starts_with("/")) {
            return std::filesystem::path(value);
        }
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path ProgramFolder() {
    std::lock_guard lock(g_mutex);
    if (!g_programFolder) {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        g_programFolder = ec ? std::filesystem::current_path() : exe.parent_path();
    }
    return *g_programFolder;
}

void SetProgramFolder(const std::filesystem::path& folder) {
    std::lock_guard lock(g_mutex);
    g_programFolder = folder;
}

std::optional<std::filesystem::path> DesktopFolder() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        return std::nullopt;
    }
    if (auto xdg = XdgDesktop(home)) {
        return xdg;
    }
    return std::filesystem::path(home) / "Desktop";
}

std::filesystem::path FolderOf(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path();
    // A bare name such as "a.txt" has an empty parent, so "." stands for the current folder.
    return folder.empty() ? std::filesystem::path(".") : folder;
}

std::string WithTrailingSeparator(std::string_view folder) {
    std::string text(folder);
    if (text.empty()) {
        return text;
    }
    std::replace(text.begin(), text.end(), '\\', '/');
    // Trailing slashes collapse to one: "a\\\\" becomes "a/", and "///" becomes "/", which gets no
    // second slash.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    if (text != "/") {
        text += '/';
    }
    return text;
}

std::filesystem::path FromBackslashPath(std::string_view path) {
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return std::filesystem::path(text);
}

std::filesystem::path ResolvePath(const std::filesystem::path& base, std::string_view relative) {
    const std::filesystem::path rel = FromBackslashPath(relative);
    std::filesystem::path exact = base / rel;
    std::error_code ec;
    // A failing check counts as a missing path.
    if (std::filesystem::exists(exact, ec)) {
        return exact;
    }
    // Each part takes the first entry, in directory order, whose name matches ignoring case:
    // "Sub/File.txt" may find "sub/file.TXT". If any part has no match, or its folder cannot be
    // listed, the exact path is returned unchanged.
    std::filesystem::path found = base;
    for (const auto& part : rel) {
        const std::string wanted = part.string();
        std::filesystem::path next;
        for (const auto& entry : std::filesystem::directory_iterator(found, ec)) {
            if (SameNameIgnoringCase(entry.path().filename().string(), wanted)) {
                next = entry.path();
                break;
            }
        }
        if (next.empty()) {
            return exact;
        }
        found = std::move(next);
    }
    return found;
}

}  // namespace platform
