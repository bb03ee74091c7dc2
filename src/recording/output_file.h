#pragma once

// A file written at explicit offsets, whose every write is checked. Record files are created new
// and empty: an existing file is never opened for writing, so a finished recording can never be
// overwritten by a later one. A recording is made without a name and named only once it is noted
// as in progress (recording/record_notes, recording/note_keeper), so a crash in between never
// leaves a file no start knows of.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_gate.h"

namespace recording {

// Far more than one second's recordings can ever need.
inline constexpr int kMaxNameSuffix = 1000;
// What a stand-in holds at the most: minutes of frames at any rate the devices send, for a note
// that waits seconds.
inline constexpr std::uint64_t kStandInBytes = 64 << 20;

// Copies the first `size` bytes of `from` into `to`, a new file written from its start; false,
// with errno, on failure.
bool CopyBytes(int from, int to, std::uint64_t size);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the first free name of folder/stem + extension, folder/stem_1 + extension, ...
    // through the file gate (the folder must exist, reached by the gate's rule for links).
    // False, with the reason in Error(), when none can be created.
    // The file is locked (flock) for as long as it is open here, so a start-up of another copy of
    // the program never takes a recording under way for one that a crash cut short.
    bool CreateUnique(const std::filesystem::path& folder, std::string_view stem,
                      std::string_view extension);
    // The same, made without a name: Name() and Path() are the name chosen, which
    // the file takes when its caller gives it (platform::NameFile, NameOf() for a name taken
    // meanwhile). Where the file system has no nameless files, the bytes go to a stand-in in
    // memory (StandIn(), at most kStandInBytes) until the caller has made the file by its name
    // and moves them into it (MoveInto).
    bool CreateUnnamed(const std::filesystem::path& folder, std::string_view stem,
                       std::string_view extension);
    bool StandIn() const { return m_fStandIn; }
    // The file `made` (this object's descriptor from now on) takes the stand-in's place, with
    // all it holds. False, with the reason in Error(), when the bytes could not be written.
    bool MoveInto(int made);
    // The names the file may take, the first free one: Name() is the first of them.
    const std::function<std::string(int)>& NameOf() const { return m_nameOf; }
    // Takes over a file open as `fd` in the folder open as `folder` (both closed by this object
    // from now on), named `name` there and `path` in reports.
    void Adopt(int fd, int folder, std::string name, std::filesystem::path path);
    bool IsOpen() const { return m_fd >= 0; }
    const std::filesystem::path& Path() const { return m_path; }
    // The open file's descriptor and its name in its folder.
    int Fd() const { return m_fd; }
    int Folder() const { return m_folder; }
    const std::string& Name() const { return m_name; }

    // Writes the parts one after another from `offset`, all or nothing reported: false when any
    // byte could not be written (a full disk, a file-size limit, an I/O error).
    bool WriteAt(std::uint64_t offset, std::initializer_list<std::span<const std::uint8_t>> parts);
    bool Truncate(std::uint64_t size);
    // Closes the file; false when the system reports that data could not be written.
    bool Close();
    // Closes the file and removes it (a nameless one goes with its last descriptor, and a name
    // given to it is its namer's to take back); false when it cannot be removed.
    bool Remove();

    // The system's text for the last failure.
    const std::string& Error() const { return m_strError; }

private:
    bool Fail(const char* what);
    bool MakeStandIn(const std::filesystem::path& folder,
                     const std::function<std::string(int)>& nameOf);
    // Takes over the file `made`, locked; false with the reason when none was made.
    bool Take(const platform::CreatedFile& made);

    int m_fd = -1;
    int m_folder = -1;  // where the file was made, for removing it
    std::string m_name;
    bool m_fUnnamed = false;  // made by CreateUnnamed without a name
    bool m_fStandIn = false;
    std::function<std::string(int)> m_nameOf;
    std::filesystem::path m_path;
    std::string m_strError;
};

// prefix + YYMMDD + "T" + hhmmss + suffix, from the local time of `t`.
std::string RecordFileStem(std::string_view prefix, std::int64_t t, std::string_view suffix);

// The first `maxChars` characters of the device's session cookie, safe in a file name: anything
// outside [A-Za-z0-9_-] becomes "_".
std::string FileNameSafe(std::string_view text, std::size_t maxChars);

}  // namespace recording
