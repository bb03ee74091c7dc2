/*
 * Turns a bottom-up blue-green-red picture into BMP or JPEG bytes, writes them to a new file named
 * after the local time it was taken, and reports the outcome in trace.log and on the status line.
 * SaveSnapshot builds the bytes and WriteNewFile makes the file; ReportSnapshot turns the
 * resulting SnapshotFile into the two texts, and TellSnapshot shows them. SnapshotWriter keeps a
 * deque of jobs under a mutex, in a Queue it shares with one writer thread. Take appends a job and
 * starts the thread when none runs; WriteWaiting saves and tells jobs one at a time until the
 * deque is empty; Finish waits for that thread, giving up at a deadline.
 */
#include "video/snapshot.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "kernel/kernel_object.h"
#include "kernel/text_helpers.h"
#include "kernel/trace_log.h"
#include "platform/clock.h"
#include "platform/file_gate.h"
#include "platform/jpeg.h"
#include "platform/thread.h"

namespace {

// A BMP is a 14-byte file header plus the 40-byte info header; the pixels start right after them,
// at byte 54.
constexpr std::uint32_t kBmpHeaderSize = 54;
constexpr std::uint32_t kBmpInfoSize = 40;
// The limit WriteNewFile passes to CreateNewFile along with its name maker.
constexpr int kMaxSuffix = 1'000;

// Appends the low `size` bytes of value, lowest first: 54 with size 4 gives 36 00 00 00.
void PutLittleEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// The status line's words for what the system answered; any other answer in its own words.
struct ErrorWords {
    int code;
    const char* words;
};
constexpr ErrorWords kErrorWords[] = {
    {ENOSPC, "disk full"},           {EDQUOT, "disk full"},
    {EROFS, "disk is read-only"},    {EACCES, "no permission"},
    {EPERM, "no permission"},        {ENOENT, "folder not found"},
    {ENOTDIR, "not a folder"},       {EIO, "disk error"},
    {EFBIG, "file too large"},       {EEXIST, "no free file name"},
    {ENAMETOOLONG, "path too long"},
};

// Looks the code up in kErrorWords; an unlisted code falls back to strerror's text.
std::string WordsForError(int code) {
    for (const ErrorWords& entry : kErrorWords) {
        if (entry.code == code) {
            return entry.words;
        }
    }
    return std::strerror(code);
}

// Maps the file gate's refusal to status-line words; only a system error looks at the numeric
// code, through WordsForError.
std::string WordsForRefusal(const platform::FileStatus& status) {
    switch (status.error) {
        case platform::FileError::Missing:
            return "folder not found";
        case platform::FileError::NotRegular:
            return "not a folder";
        case platform::FileError::Link:
        case platform::FileError::UntrustedLink:
        case platform::FileError::LinkLoop:
            return "folder link refused";
        case platform::FileError::System:
            return WordsForError(status.code);
        default:
            return "folder refused";
    }
}

}  // namespace

// Writes the full line to the trace first. The notice goes to the main window only while g_lpApp
// exists and its window can still be acquired, so a report made during tear-down still reaches the
// trace.
void TellSnapshot(const SnapshotReport& report) {
    TraceLogWrite(report.trace.c_str());
    if (g_lpApp) {
        if (const auto window = g_lpApp->m_pMainDialog.Acquire()) {
            window->ShowNoticeText(report.notice);
        }
    }
}

std::string SnapshotBaseName(const std::tm& local) {
    return FormatTwoDigits(local.tm_year + 1900) + FormatTwoDigits(local.tm_mon + 1) +
           FormatTwoDigits(local.tm_mday) + "T" + FormatTwoDigits(local.tm_hour) +
           FormatTwoDigits(local.tm_min) + FormatTwoDigits(local.tm_sec);
}

// row is the packed bytes per line, and paddedRow rounds it up to a multiple of four: width 101
// gives 303 and 304, so one zero byte ends each row.
std::vector<std::uint8_t> BmpFileBytes(const std::uint8_t* picture, std::uint16_t width,
                                       std::uint16_t height) {
    const std::size_t row = std::size_t{width} * 3;
    const std::size_t paddedRow = (row + 3) & ~std::size_t{3};
    const std::size_t pixelBytes = paddedRow * height;
    std::vector<std::uint8_t> out;
    out.reserve(kBmpHeaderSize + pixelBytes);
    out.push_back('B');
    out.push_back('M');
    // The file header: total size, four reserved zero bytes and the pixel offset 54. Then the
    // start of the info header: its size, the width, a positive height (rows stored bottom-up, as
    // the input is), one plane and 24 bits per pixel.
    PutLittleEndian(out, static_cast<std::uint32_t>(kBmpHeaderSize + pixelBytes), 4);
    PutLittleEndian(out, 0, 4);
    PutLittleEndian(out, kBmpHeaderSize, 4);
    PutLittleEndian(out, kBmpInfoSize, 4);
    PutLittleEndian(out, width, 4);
    PutLittleEndian(out, height, 4);
    PutLittleEndian(out, 1, 2);
    PutLittleEndian(out, 24, 2);
    // The pushes so far fill 30 bytes; resizing to 54 zero-fills the rest of the info header.
    out.resize(kBmpHeaderSize, 0);  // no compression, sizes, resolutions and colours 0
    // Each input row is copied unpadded from picture + y * row, then padded out to paddedRow.
    for (std::size_t y = 0; y < height; ++y) {
        out.insert(out.end(), picture + y * row, picture + (y + 1) * row);
        out.resize(out.size() + paddedRow - row, 0);
    }
    return out;
}

SnapshotFile WriteNewFile(const std::filesystem::path& folder, const std::string& baseName,
                          const std::string& extension, const std::vector<std::uint8_t>& bytes) {
    // The name maker gives attempt 0 the plain name and attempt n the suffix n + 1, so the second
    // file of a second is ..._2, never _1.
    const platform::CreatedFile made = platform::CreateNewFile(
        folder,
        [&](int n) {
            return (n > 0 ? baseName + "_" + std::to_string(n + 1) : baseName) + extension;
        },
        kMaxSuffix);
    if (!made.status) {
        return {{}, made.Failure(), WordsForRefusal(made.status)};
    }
    bool kept =
        platform::WriteAll(made.fd, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    // errno is saved at once because close below may change it. A failed close counts only when
    // the write itself succeeded, so the first failure's code is the one reported.
    int code = errno;
    if (::close(made.fd) != 0 && kept) {
        kept = false;
        code = errno;
    }
    SnapshotFile file{made.path, {}, {}};
    // A failed write removes the partial file by name within the folder's descriptor, so no
    // incomplete snapshot stays; the folder descriptor is closed on both paths.
    if (!kept) {
        ::unlinkat(made.folder, made.name.c_str(), 0);
        file = {{}, made.path.string() + ": " + std::strerror(code), WordsForError(code)};
    }
    ::close(made.folder);
    return file;
}

SnapshotFile SaveSnapshot(const std::string& folder, const std::uint8_t* picture,
                          std::uint16_t width, std::uint16_t height, std::uint32_t format,
                          std::time_t taken) {
    // A missing picture or a zero size is refused before any time is read or any file made.
    if (!picture || width == 0 || height == 0) {
        return {{}, "there is no picture", "no picture"};
    }
    std::tm local{};
    localtime_r(&taken, &local);
    const bool bmp = format == kSnapshotBmp;
    const std::vector<std::uint8_t> bytes =
        bmp ? BmpFileBytes(picture, width, height)
            : platform::EncodeBottomUpBgr(picture, width, height);
    // An empty byte vector is taken as a failed encode; the BMP path always returns at least the
    // 54 header bytes.
    if (bytes.empty()) {
        return {{}, "the picture could not be encoded", "picture not encoded"};
    }
    return WriteNewFile(folder, SnapshotBaseName(local), bmp ? ".bmp" : ".jpg", bytes);
}

SnapshotReport ReportSnapshot(const SnapshotFile& file, const std::string& folder) {
    // An empty path is the failure case. The trace names the folder and the full failure, the
    // notice only the short reason: reason "disk full" gives "Snapshot not saved: disk full".
    if (file.path.empty()) {
        return {"Snapshot not saved" + (file.reason.empty() ? "" : ": " + file.reason),
                "Snapshot not saved: cannot write to " + folder +
                    (file.failure.empty() ? "" : " (" + file.failure + ")")};
    }
    return {"Snapshot " + file.path.filename().string() + " saved",
            "Snapshot saved to " + file.path.string()};
}

void TellPressesWithoutPicture(std::uint32_t presses, const std::string& folder) {
    // One report per press, so three presses in an ended session give three lines.
    for (std::uint32_t press = 0; press < presses; ++press) {
        TellSnapshot(ReportSnapshot(
            {{}, "the session ended before a picture came for it", "no picture came"}, folder));
    }
}

SnapshotFile RefusedAsTooMany(std::size_t held) {
    const std::string count = std::to_string(held);
    return {{}, count + " earlier snapshots still wait", count + " earlier still wait"};
}

SnapshotFile SaveSnapshotJob(const SnapshotJob& job) {
    return SaveSnapshot(job.folder, job.picture.data(), job.width, job.height, job.format,
                        job.taken);
}

// Shared between the writer and its thread, whose lambda holds its own shared_ptr, so destroying
// the writer leaves the queue alive while a write is in hand. Every field but save is guarded by
// mutex.
struct SnapshotWriter::Queue {
    explicit Queue(Save saveJob) : save(std::move(saveJob)) {}

    const Save save;
    std::mutex mutex;
    std::condition_variable ended;
    std::deque<SnapshotJob> jobs;
    // The folder of the snapshot the thread has in hand (taken, not yet told), empty when none.
    std::string writing;
    // running is true from a successful thread start until the thread exits under the mutex.
    // givenUp is set only by Finish, and it makes the thread stop after its current job.
    bool running = false;
    bool givenUp = false;
    platform::HandleField thread;

    // The snapshots not yet told: those waiting and the one in hand. Caller holds the mutex.
    std::size_t Held() const { return jobs.size() + (writing.empty() ? 0 : 1); }
};

// Writes what waits, the newest taken while it writes too, and ends once none is left. A stop
// (the program's end) does not drop one: the user asked for each, and the disk may only be slow.
// Only Finish's giving up does, once it has told them as not written.
std::uint32_t SnapshotWriter::WriteWaiting(const std::shared_ptr<Queue>& queue) {
    for (;;) {
        SnapshotJob job;
        {
            std::lock_guard lock(queue->mutex);
            // Clearing writing at the top of each turn means the job just told no longer counts in
            // Held.
            queue->writing.clear();
            // The thread exits under the mutex and closes its own handle there, so a Take that
            // next sees running false starts a fresh thread; Finish is woken through ended.
            if (queue->jobs.empty() || queue->givenUp) {
                queue->running = false;
                platform::CloseOwnHandle(queue->thread);
                queue->ended.notify_all();
                return 0;
            }
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
            // An empty folder is shown as "." so that Finish's trace line always names a place.
            queue->writing = job.folder.empty() ? "." : job.folder;
        }
        // Saving and telling happen outside the mutex, so a slow disk does not hold Take or
        // Finish.
        TellSnapshot(ReportSnapshot(queue->save(job), job.folder));
    }
}

SnapshotWriter::SnapshotWriter(Save save) : m_queue(std::make_shared<Queue>(std::move(save))) {}

SnapshotWriter::~SnapshotWriter() = default;

void SnapshotWriter::Take(SnapshotJob job) {
    SnapshotFile refusal;
    {
        std::lock_guard lock(m_queue->mutex);
        // The limit counts only waiting jobs, yet the refusal reports Held, which adds the one in
        // hand: 8 waiting plus one being written gives "9 earlier snapshots still wait".
        if (m_queue->jobs.size() >= kMostWaiting) {
            refusal = RefusedAsTooMany(m_queue->Held());
        } else {
            m_queue->jobs.push_back(std::move(job));
            if (!m_queue->running) {
                // The thread gets its own copy of the shared_ptr; running follows whether a handle
                // came back.
                m_queue->thread =
                    platform::StartThread([queue = m_queue] { return WriteWaiting(queue); });
                m_queue->running = static_cast<bool>(m_queue->thread);
            }
            if (m_queue->running) {
                return;
            }
            // No thread could start, so the job is taken back off the deque and refused rather
            // than left with no thread to write it.
            job = std::move(m_queue->jobs.back());
            m_queue->jobs.pop_back();
            refusal = {{}, "no thread could be started to write it", "no thread to write it"};
        }
    }
    // The refusal is told after the mutex is released, just as the writer thread tells its
    // reports.
    TellSnapshot(ReportSnapshot(refusal, job.folder));
}

bool SnapshotWriter::Finish(const platform::ClockDeadline& deadline) {
    std::unique_lock lock(m_queue->mutex);
    // Waits in steps given by NextLook until the thread has ended or the deadline has passed; each
    // wake from ended re-checks running.
    while (m_queue->running && !deadline.Passed()) {
        m_queue->ended.wait_until(lock, deadline.NextLook());
    }
    if (!m_queue->running) {
        return true;
    }
    // Held is read before the deque is cleared, so the line counts the waiting jobs plus the one
    // in hand.
    const std::size_t held = m_queue->Held();
    const std::string line =
        "Snapshots not saved: " + m_queue->writing + " did not answer before the program ended; " +
        (held == 1 ? "1 snapshot was" : std::to_string(held) + " snapshots were") +
        " not written (the one being written may be left incomplete there)";
    // givenUp makes the thread exit once its current write returns, instead of taking another job;
    // the trace line is written after unlocking.
    m_queue->givenUp = true;
    m_queue->jobs.clear();
    lock.unlock();
    TraceLogWrite(line.c_str());
    return false;
}
