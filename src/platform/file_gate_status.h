#pragma once

// The file gate's word on a file: what refused it, and an open descriptor with that word. Part of
// platform/file_gate.h, which includes it.

#include <string>

namespace platform {

enum class FileError {
    None,
    Missing,        // nothing has the name
    NotRegular,     // a FIFO, device, socket or folder has the name
    Link,           // a symbolic link has a name where no link is followed
    UntrustedLink,  // a link another user made in a folder others can write to
    LinkLoop,       // links that lead on without end
    ReadOnly,       // the user made the file read-only
    TooLarge,       // larger than the program ever writes there
    Locked,         // another copy of the program is stopped, hangs or works too long in its hold,
                    // or another program holds a write lock on the file
    LockFolder,     // the lock could not be kept: its folder went again and again, or refused it
    NamesTaken,     // every keep-aside name is taken
    System,         // the system refused; `code` holds errno
};

// What the copy of the program that holds a lock was doing when a wait for it ended: stopped
// (state T), asleep (hung, or only waking to sleep again), at work on its save, or not to be seen.
enum class LockHolding { Unseen, Stopped, Asleep, Working };

// The words for it, as they follow the holder's name ("which ...").
std::string HoldingText(LockHolding holding, int seconds);

// Who holds a lock that refused a save: a copy of the program, or a program that is not one,
// whose write lock on the file the program waits for as it does for a copy's but knows no more of
// than the kernel tells: one of the user's own, another user's (who may write the file), or one
// whose user is not known (the kernel names no process for an open file's lock, nor for one of a
// process in another process namespace).
enum class LockOwner { Copy, OwnProgram, OtherUsersProgram, Program };

struct FileStatus {
    FileError error = FileError::None;
    int code = 0;  // errno for FileError::System, the holder for FileError::Locked, errno or 0
                   // for FileError::LockFolder
    // FileError::Locked: what the holder did, and how long the wait saw it hold.
    LockHolding holding = LockHolding::Unseen;
    int heldSeconds = 0;
    LockOwner owner = LockOwner::Copy;
    std::string program = {};  // the name of the program that holds it, where the system shows it

    explicit operator bool() const { return error == FileError::None; }
    // Why, in words that follow the file's name: "is read-only", "is not a regular file", ...
    std::string Describe() const;
};

// An open descriptor (-1 with the reason otherwise). The caller closes it.
struct OpenedFile {
    int fd = -1;
    FileStatus status;
};

}  // namespace platform
