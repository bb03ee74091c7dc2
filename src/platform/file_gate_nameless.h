#pragma once

// New files made for the program's own output, nameless until whole where the file system can.
// Part of platform/file_gate.h, which includes it.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/file_gate_status.h"

namespace platform {

// A new file made for the program's own output (a recording, a snapshot): `folder` is walked by
// the link rule ("" is the current folder), and the file is made exclusively in the folder so
// judged, never through a link and never over anything, under the first of `nameOf(0)`,
// `nameOf(1)`, ... `nameOf(tries - 1)` that is free. Both descriptors are the caller's to close:
// `fd` open for reading and writing, `folder` for removing the file again by `name`.
struct CreatedFile {
    int fd = -1;
    int folder = -1;
    std::string name;
    // `folder` / `name` as the caller gave it; when none was made, what refused it: the link on
    // the way that was not followed, the file the system refused, else the folder.
    std::filesystem::path path;
    FileStatus status;

    // Why none was made, in words that begin with what refused it.
    std::string Failure() const;
};
CreatedFile CreateNewFile(const std::filesystem::path& folder,
                          const std::function<std::string(int)>& nameOf, int tries,
                          mode_t mode = 0644);

// The same file made without a name, where the file system can make one so: `name` is the first
// free one of the names at the time, which it takes only at NameFile. A program that ends before
// leaves nothing behind. Where the file system cannot, FileError::System with EOPNOTSUPP: the
// caller makes it by its name (CreateNewFile, MakeFileIn).
CreatedFile CreateAnonymousFile(const std::filesystem::path& folder,
                                const std::function<std::string(int)>& nameOf, int tries,
                                mode_t mode = 0644);
// The first of `nameOf(0)`, ... `nameOf(tries - 1)` that nothing, not even a link, has in the
// folder open as `folder`; empty, with errno (EEXIST when none is free), otherwise.
std::string FirstFreeName(int folder, const std::function<std::string(int)>& nameOf, int tries);
// Gives the nameless file open as `fd` the name `name` in the folder open as `folder`, never over
// anything: a name taken meanwhile fails it with EEXIST.
FileStatus NameFile(int fd, int folder, const std::string& name);
// A new, empty file `name` in the folder open as `folder`, for reading and writing, made
// exclusively and never through a link: a name taken meanwhile fails it with EEXIST.
OpenedFile MakeFileIn(int folder, const std::string& name, mode_t mode = 0644);
// For the tests: CreateAnonymousFile refuses as on a file system without nameless files.
void RefuseNamelessFiles(bool refuse);

}  // namespace platform
