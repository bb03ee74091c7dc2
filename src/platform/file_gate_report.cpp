// The gate's reporter, and the words of its refusals.

#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/file_gate.h"
#include "platform/file_gate_internal.h"

namespace platform {
namespace {

using namespace gate;

// Shared state behind every report, guarded by `mutex`. The callback's bool is true only for the
// one-time notice from ReportNoticeOnce; ReportLine always passes false.
struct Reporter {
    std::mutex mutex;
    std::function<void(const std::string&, bool)> report;
    // The missing lock folder is told once to each reporter, not at every save.
    bool noLockFolderTold = false;
    // The files whose saves another copy's hold refused, with that copy: told once, however often
    // retries meet it, and again when a save gets the lock.
    std::map<std::string, int> refusedBy;
};

// Never destroyed, as a thread still running at exit may report.
Reporter& TheReporter() {
    static Reporter* const reporter = new Reporter;
    return *reporter;
}

void ReportLine(const std::string& line) {
    std::function<void(const std::string&, bool)> reporter;
    {
        // The callback is copied under the lock and called after it is released. A callback that
        // reports again, or calls SetFileGateReporter, then cannot deadlock on this non-recursive
        // mutex, and a replacement set meanwhile does not disturb a call already running.
        std::lock_guard lock(TheReporter().mutex);
        reporter = TheReporter().report;
    }
    if (reporter) {
        reporter(line, false);
    }
}

// The words for a write lock on the file that a program other than a copy holds: which, as far
// as the system shows it, and what the user can do.
std::string ProgramLockText(const FileStatus& status) {
    // A non-positive code means no process is known, so the parenthesis is left out. For example,
    // code 4321 with program "sh" gives ` (process 4321, "sh")`, and code 4321 with no program
    // gives ` (process 4321)`.
    const std::string process =
        status.code <= 0 ? std::string()
                         : " (process " + std::to_string(status.code) +
                               (status.program.empty() ? "" : ", \"" + status.program + "\"") + ")";
    // Program, and any value outside the named cases, get the generic text below. Describe sends
    // only owners other than Copy here.
    switch (status.owner) {
        case LockOwner::OwnProgram:
            return "is locked by another of your programs" + process +
                   ", not by a copy of this one. Close that program or let it finish with the "
                   "file, then try again";
        case LockOwner::OtherUsersProgram:
            return "is locked by a program of another user who may write it" + process +
                   ", not by a copy of this one. Ask that user to close it, then try again";
        case LockOwner::Program:
        case LockOwner::Copy:
            break;
    }
    return "is locked by another program" + process +
           ", not by a copy of this one: one of yours, or one of another user who may write it. "
           "Close the program that has it open, or ask its user to, then try again";
}

// A System error gets the errno text after a colon, for example "/a/b: Permission denied". Every
// other status gets its Describe words after a space, for example "/a/b is read-only, so it was
// not replaced".
std::string FailureText(const fs::path& path, const FileStatus& status) {
    if (status.error == FileError::System) {
        return path.string() + ": " + std::strerror(status.code);
    }
    return path.string() + " " + status.Describe();
}

}  // namespace

namespace gate {

// Given once to a reporter: the flag is spent only when one took it.
void ReportNoticeOnce(const std::string& line) {
    std::function<void(const std::string&, bool)> reporter;
    {
        std::lock_guard lock(TheReporter().mutex);
        // With no reporter set, the notice is dropped and the flag stays unspent, so a reporter
        // set later still gets it once.
        if (!TheReporter().report || TheReporter().noLockFolderTold) {
            return;
        }
        TheReporter().noLockFolderTold = true;
        reporter = TheReporter().report;
    }
    reporter(line, true);
}

void Report(const fs::path& file, const FileStatus& status, const std::string& done) {
    // A success is reported only when `done` has words, for example "/a/b was saved". A missing
    // file is never reported.
    if ((status && done.empty()) || status.error == FileError::Missing) {
        return;
    }
    ReportLine(file.string() + " " + (status ? done : status.Describe()));
}

void ReportHeld(const fs::path& file, const FileStatus& status) {
    {
        std::lock_guard lock(TheReporter().mutex);
        // The map holds the last holder told for each file. A repeat refusal by the same process
        // is silent. A refusal by a different process overwrites the entry and is told: refused by
        // 100, then 100 again (silent), then 200 (told).
        const auto [told, added] = TheReporter().refusedBy.try_emplace(file.string(), status.code);
        if (!added && told->second == status.code) {
            return;
        }
        told->second = status.code;
    }
    // This runs outside the lock because ReportLine takes the same mutex.
    Report(file, status);
}

void ReportHoldEnded(const fs::path& file) {
    int holder = 0;
    {
        std::lock_guard lock(TheReporter().mutex);
        const auto told = TheReporter().refusedBy.find(file.string());
        if (told == TheReporter().refusedBy.end()) {
            return;
        }
        // Erasing the entry means a later refusal of this file is told again. A holder of 0 or
        // less had no known process, so the line names "another copy".
        holder = told->second;
        TheReporter().refusedBy.erase(told);
    }
    ReportLine(file.string() + " is saved again: the hold of " +
               (holder > 0 ? "process " + std::to_string(holder) : std::string("another copy")) +
               " that refused its saves has ended");
}

}  // namespace gate

std::string HoldingText(LockHolding holding, int seconds) {
    // A non-positive `seconds` omits the duration. 1 takes the singular, and 5 gives " for 5
    // seconds". The Stopped text never uses the duration.
    const std::string held = seconds <= 0   ? std::string()
                             : seconds == 1 ? " for 1 second"
                                            : " for " + std::to_string(seconds) + " seconds";
    switch (holding) {
        case LockHolding::Stopped:
            return "which is stopped in its save. Let it go on or close it, then try again";
        case LockHolding::Asleep:
            return "which has been asleep in its save" + held +
                   ", doing no work there (it hangs). Close it, then try again";
        case LockHolding::Working:
            return "which has been working in its save" + held +
                   ". Wait for it to end, then try again";
        case LockHolding::Unseen:
            break;
    }
    // Unseen, and any value outside the enum, get this text, which hedges between stopped and
    // hung.
    return "which is stopped or hangs in its save. Wait for it or close it, then try again";
}

std::string FileStatus::Describe() const {
    switch (error) {
        case FileError::None:
            return "is fine";
        case FileError::Missing:
            return "does not exist";
        case FileError::NotRegular:
            return "is not a regular file (a pipe, a device or a folder), so it was not opened";
        case FileError::Link:
            return "is a symbolic link, which is not followed here";
        case FileError::UntrustedLink:
            return "is a symbolic link that another user made in a folder others can write to, so "
                   "it was not followed";
        case FileError::LinkLoop:
            return "leads through too many symbolic links";
        case FileError::ReadOnly:
            return "is read-only, so it was not replaced";
        case FileError::TooLarge:
            return "is larger than the program ever writes";
        case FileError::Locked:
            if (owner != LockOwner::Copy) {
                return ProgramLockText(*this);
            }
            // The holder's process is this one, so the lock is held by another save within this
            // same program.
            if (code == ::getpid()) {
                return "is being written by this program at the same moment; try again";
            }
            return "is being written by another copy of the program" +
                   (code > 0 ? " (process " + std::to_string(code) + ")" : std::string()) + ", " +
                   HoldingText(holding, heldSeconds);
        case FileError::LockFolder:
            // A positive code is the errno the lock folder gave. A code of 0 means the folder kept
            // vanishing while the lock was held.
            if (code > 0) {
                return "could not be locked in the lock folder " + LockFolderName().string() +
                       ": " + std::strerror(code);
            }
            return "could not be locked: the lock folder " + LockFolderName().string() +
                   " went while the save held its lock there and could not be had again for "
                   "long (something such as a cache cleaner keeps removing it), so other copies "
                   "of the program could not see that lock";
        case FileError::NamesTaken:
            // The count shown comes from kMaxKeptAside, so the message follows any change to that
            // bound.
            return "could not be kept aside: the old copies fill every name from .damaged to "
                   ".damaged-" +
                   std::to_string(kMaxKeptAside);
        case FileError::System:
            return std::string("cannot be used: ") + std::strerror(code);
    }
    // This is reached only for a value outside the enum, and gives an empty description.
    return {};
}

void SetFileGateReporter(std::function<void(const std::string&, bool)> reporter) {
    std::lock_guard lock(TheReporter().mutex);
    TheReporter().report = std::move(reporter);
    // Each new reporter, or a cleared one, is owed the lock-folder notice again. The refusedBy map
    // is kept, so holds already told are still announced when they end.
    TheReporter().noLockFolderTold = false;
}

// The same wording as OpenedFolder::Failure, built from the path and status this file recorded.
std::string CreatedFile::Failure() const {
    return FailureText(path, status);
}

std::string OpenedFolder::Failure() const {
    return FailureText(path, status);
}

}  // namespace platform
