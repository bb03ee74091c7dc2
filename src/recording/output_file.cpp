#include "recording/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <utility>
#include <vector>

#include "platform/file_gate.h"
#include "recording/record_bytes.h"

namespace recording {
namespace {

// Keeps only the last two decimal digits, zero-padded: 7 gives "07" and 2024 % 100 gives "24".
std::string TwoDigits(int value) {
    const char digits[] = {static_cast<char>('0' + value / 10 % 10),
                           static_cast<char>('0' + value % 10), '\0'};
    return digits;
}

// Name n of a file: n = 0 gives stem plus extension, and n = 2 gives stem "_2" plus extension
// (e.g. "rec.mp4", then "rec_2.mp4").
std::function<std::string(int)> NumberedNames(std::string stem, std::string extension) {
    return [stem = std::move(stem), extension = std::move(extension)](int n) {
        std::string name(stem);
        if (n > 0) {
            name += "_" + std::to_string(n);
        }
        return name += extension;
    };
}

}  // namespace

OutputFile::~OutputFile() {
    Close();
}

// Always returns false, so a caller can write `return Fail(...)` or `ok || Fail(...)`; errno must
// still hold the failing call's code.
bool OutputFile::Fail(const char* what) {
    m_strError = std::string(what) + ": " + std::strerror(errno);
    return false;
}

bool OutputFile::CreateUnique(const std::filesystem::path& folder, std::string_view stem,
                              std::string_view extension) {
    Close();
    return Take(platform::CreateNewFile(
        folder, NumberedNames(std::string(stem), std::string(extension)), kMaxNameSuffix));
}

bool OutputFile::CreateUnnamed(const std::filesystem::path& folder, std::string_view stem,
                               std::string_view extension) {
    Close();
    std::function<std::string(int)> nameOf =
        NumberedNames(std::string(stem), std::string(extension));
    const platform::CreatedFile made =
        platform::CreateAnonymousFile(folder, nameOf, kMaxNameSuffix);
    if (made.status.error == platform::FileError::System && made.status.code == EOPNOTSUPP) {
        if (!MakeStandIn(folder, nameOf)) {
            return false;
        }
    } else if (!Take(made)) {
        return false;
    }
    // Set after Take or MakeStandIn, because Adopt clears it.
    m_fUnnamed = true;
    m_nameOf = std::move(nameOf);
    return true;
}

bool OutputFile::MakeStandIn(const std::filesystem::path& folder,
                             const std::function<std::string(int)>& nameOf) {
    const platform::OpenedFolder opened =
        platform::OpenFolderAt(AT_FDCWD, folder.empty() ? "." : folder, false);
    if (opened.fd < 0) {
        m_strError = opened.Failure();
        return false;
    }
    std::string name = platform::FirstFreeName(opened.fd, nameOf, kMaxNameSuffix);
    const int fd = name.empty() ? -1 : ::memfd_create(name.c_str(), MFD_CLOEXEC);
    if (fd < 0) {
        // Saved because closing the folder may change errno before Fail reads it.
        const int code = errno;
        ::close(opened.fd);
        errno = code;
        return Fail(folder.c_str());
    }
    // m_fStandIn is set after Adopt, whose Close clears it.
    Adopt(fd, opened.fd, name, folder / name);
    m_fStandIn = true;
    return true;
}

bool OutputFile::MoveInto(int made) {
    struct stat held {};
    if (::fstat(m_fd, &held) != 0 ||
        !CopyBytes(m_fd, made, static_cast<std::uint64_t>(held.st_size)) ||
        ::dup3(made, m_fd, O_CLOEXEC) < 0) {
        const int code = errno;
        ::close(made);
        errno = code;
        return Fail(m_path.c_str());
    }
    ::close(made);
    m_fStandIn = false;
    return true;
}

bool CopyBytes(int from, int to, std::uint64_t size) {
    std::string buffer;
    for (std::uint64_t at = 0; at < size; at += buffer.size()) {
        // Copies in pieces of at most 1 MiB: 2.5 MiB goes as 1, 1 and 0.5 MiB, and a size of 0
        // copies nothing and succeeds.
        buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size - at, 1 << 20)));
        if (!platform::ReadAllAt(from, at, reinterpret_cast<std::uint8_t*>(buffer.data()),
                                 buffer.size()) ||
            !platform::WriteAll(to, buffer)) {
            return false;
        }
    }
    return true;
}

bool OutputFile::Take(const platform::CreatedFile& made) {
    if (made.status) {
        // A new file: no one else can hold its lock yet. Where the file system has no locks the
        // recording goes on all the same, and a start-up's recovery, finding none either, leaves
        // the file alone.
        static_cast<void>(::flock(made.fd, LOCK_EX | LOCK_NB));
        Adopt(made.fd, made.folder, made.name, made.path);
        return true;
    }
    m_strError = made.Failure();
    return false;
}

void OutputFile::Adopt(int fd, int folder, std::string name, std::filesystem::path path) {
    Close();
    m_fd = fd;
    m_folder = folder;
    m_name = std::move(name);
    m_fUnnamed = false;
    m_path = std::move(path);
    m_strError.clear();
}

bool OutputFile::WriteAt(std::uint64_t offset,
                         std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::vector<iovec> vec;
    std::uint64_t end = offset;
    for (auto part : parts) {
        if (!part.empty()) {
            vec.push_back({const_cast<std::uint8_t*>(part.data()), part.size()});
            end += part.size();
        }
    }
    if (m_fStandIn && end > kStandInBytes) {
        m_strError = m_path.string() +
                     ": the file system makes no nameless files, and the file could not be made "
                     "by its name in time to take more";
        return false;
    }
    std::size_t first = 0;
    while (first < vec.size()) {
        const ssize_t written = ::pwritev(m_fd, &vec[first], static_cast<int>(vec.size() - first),
                                          static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                // A write of zero bytes would loop forever, so it is reported as a full disk.
                errno = ENOSPC;
            }
            return Fail(m_path.c_str());
        }
        offset += static_cast<std::uint64_t>(written);
        // Skip what went out; a short write continues inside the part it stopped in.
        auto done = static_cast<std::size_t>(written);
        // Example: parts of 10 and 20 bytes with 15 written drop the first part (done = 5), and
        // the second continues 5 bytes in with 15 bytes left.
        while (first < vec.size() && done >= vec[first].iov_len) {
            done -= vec[first].iov_len;
            ++first;
        }
        if (first < vec.size()) {
            vec[first].iov_base = static_cast<std::uint8_t*>(vec[first].iov_base) + done;
            vec[first].iov_len -= done;
        }
    }
    return true;
}

bool OutputFile::Truncate(std::uint64_t size) {
    return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0 || Fail(m_path.c_str());
}

bool OutputFile::Close() {
    if (m_fd < 0) {
        return true;
    }
    ::close(std::exchange(m_folder, -1));
    m_fUnnamed = false;
    m_fStandIn = false;
    m_nameOf = nullptr;
    return ::close(std::exchange(m_fd, -1)) == 0 || Fail(m_path.c_str());
}

bool OutputFile::Remove() {
    if (m_fd < 0) {
        return true;
    }
    // Removed from the folder it was made in, wherever the path leads by now. A file made
    // nameless goes with its last descriptor: whoever gave it a name takes that back.
    const bool removed = m_fUnnamed || ::unlinkat(m_folder, m_name.c_str(), 0) == 0;
    const int code = errno;
    // What was written no longer matters: only the failure that ended it does (Error()).
    const std::string error = m_strError;
    Close();
    m_strError = error;
    errno = code;
    return removed || Fail(m_path.c_str());
}

std::string RecordFileStem(std::string_view prefix, std::int64_t t, std::string_view suffix) {
    const SystemTime st = LocalSystemTime(static_cast<std::time_t>(t));
    std::string stem(prefix);
    // The stem is prefix, then YYMMDD "T" HHMMSS in local time, then suffix: 14:05:09 on a date in
    // 2024 ends in "T140509".
    stem += TwoDigits(st.wYear % 100) + TwoDigits(st.wMonth) + TwoDigits(st.wDay) + "T" +
            TwoDigits(st.wHour) + TwoDigits(st.wMinute) + TwoDigits(st.wSecond);
    stem += suffix;
    return stem;
}

std::string FileNameSafe(std::string_view text, std::size_t maxChars) {
    // Truncation comes first, so maxChars counts bytes of the input. Each byte outside A-Z, a-z,
    // 0-9, '_' and '-' becomes '_', one for each byte of a multi-byte character.
    std::string safe(text.substr(0, maxChars));
    for (char& c : safe) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed) {
            c = '_';
        }
    }
    return safe;
}

}  // namespace recording
