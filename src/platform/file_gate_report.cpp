// The gate's reporter, and the words of its refusals.

#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "platform/file_gate.h"
#include "platform/file_gate_internal.h"

namespace platform {
namespace {

using namespace gate;

struct Reporter {
    std::mutex mutex;
    std::function<void(const std::string&, bool)> report;
    // The missing lock folder is told once to each reporter, not at every save.
    bool noLockFolderTold = false;
};

// Never destroyed, as a thread still running at exit may report.
Reporter& TheReporter() {
    static Reporter* const reporter = new Reporter;
    return *reporter;
}

void ReportLine(const std::string& line) {
    std::function<void(const std::string&, bool)> reporter;
    {
        std::lock_guard lock(TheReporter().mutex);
        reporter = TheReporter().report;
    }
    if (reporter) {
        reporter(line, false);
    }
}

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
        if (!TheReporter().report || TheReporter().noLockFolderTold) {
            return;
        }
        TheReporter().noLockFolderTold = true;
        reporter = TheReporter().report;
    }
    reporter(line, true);
}

void Report(const fs::path& file, const FileStatus& status, const std::string& done) {
    if ((status && done.empty()) || status.error == FileError::Missing) {
        return;
    }
    ReportLine(file.string() + " " + (status ? done : status.Describe()));
}

}  // namespace gate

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
            if (code == ::getpid()) {
                return "is being written by this program at the same moment; try again";
            }
            return "is being written by another copy of the program" +
                   (code > 0 ? " (process " + std::to_string(code) + ")" : std::string()) +
                   ", which is stopped or hangs in its save. Wait for it or close it, then try "
                   "again";
        case FileError::LockFolder:
            if (code > 0) {
                return "could not be locked in the lock folder " + LockFolderName().string() +
                       ": " + std::strerror(code);
            }
            return "could not be locked: the lock folder " + LockFolderName().string() +
                   " went while the save held its lock there and could not be had again for "
                   "long (something such as a cache cleaner keeps removing it), so other copies "
                   "of the program could not see that lock";
        case FileError::NamesTaken:
            return "could not be kept aside: the old copies fill every name from .damaged to "
                   ".damaged-" +
                   std::to_string(kMaxKeptAside);
        case FileError::System:
            return std::string("cannot be used: ") + std::strerror(code);
    }
    return {};
}

void SetFileGateReporter(std::function<void(const std::string&, bool)> reporter) {
    std::lock_guard lock(TheReporter().mutex);
    TheReporter().report = std::move(reporter);
    TheReporter().noLockFolderTold = false;
}

std::string CreatedFile::Failure() const {
    return FailureText(path, status);
}

std::string OpenedFolder::Failure() const {
    return FailureText(path, status);
}

}  // namespace platform
