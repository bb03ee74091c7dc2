#pragma once

// Snapshots of the painted picture, as BMP or JPEG files named after the local date and time
// (yymmddThhmmss). A second snapshot within the same second gets a suffix ("_2", "_3" ...) instead
// of replacing the first.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class ClockDeadline;
}

inline constexpr std::uint32_t kSnapshotBmp = 0;

// The file name without the extension for a local time: 051231T235959.
std::string SnapshotBaseName(const std::tm& local);

// The BMP file of a bottom-up blue-green-red picture; rows are padded to four bytes as the
// format requires.
std::vector<std::uint8_t> BmpFileBytes(const std::uint8_t* picture, std::uint16_t width,
                                       std::uint16_t height);

// The file a snapshot was written to, or an empty path and why nothing was written (nothing is
// left behind then): in full for trace.log, and in a few words for the status line ("disk full").
struct SnapshotFile {
    std::filesystem::path path;
    std::string failure;
    std::string reason;
};

// Creates `folder`/`baseName` + `extension`, or the first free name with a suffix, through the
// file gate (the folder reached by its rule for links), and writes `bytes` to it.
SnapshotFile WriteNewFile(const std::filesystem::path& folder, const std::string& baseName,
                          const std::string& extension, const std::vector<std::uint8_t>& bytes);

// Writes the picture (bottom-up, blue-green-red, rows of width x 3 bytes) to the folder as BMP
// (format 0) or JPEG (any other format), named after the local time it was `taken`.
SnapshotFile SaveSnapshot(const std::string& folder, const std::uint8_t* picture,
                          std::uint16_t width, std::uint16_t height, std::uint32_t format,
                          std::time_t taken);

// What the user is told after a snapshot: the status line's notice names the file (or says that
// none was written, and why in a few words), the trace line gives the whole path (or the folder
// that refused it, and why in full).
struct SnapshotReport {
    std::string notice;
    std::string trace;
};
SnapshotReport ReportSnapshot(const SnapshotFile& file, const std::string& folder);
// Tells it: in trace.log, and on the main window's status line while there is one.
void TellSnapshot(const SnapshotReport& report);
// Tells each of `presses` of the snapshot button as not saved: their session ended before a
// picture came for them.
void TellPressesWithoutPicture(std::uint32_t presses, const std::string& folder);

// A snapshot to be written: the folder, a copy of the picture as SaveSnapshot takes it and when
// it was taken (its file's name, however long the disk takes to write it).
struct SnapshotJob {
    std::string folder;
    std::vector<std::uint8_t> picture;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t format = kSnapshotBmp;
    std::time_t taken = 0;
};

// What the painter hands a snapshot to; it returns at once.
using SnapshotHandOver = std::function<void(SnapshotJob)>;

// The refusal of a snapshot taken while `held` earlier ones are not yet written.
SnapshotFile RefusedAsTooMany(std::size_t held);

// SaveSnapshot of a job.
SnapshotFile SaveSnapshotJob(const SnapshotJob& job);

// Writes snapshots, in the order taken, on a thread of its own that runs while any wait: a disk
// that stops answering holds no paint, close or disconnect, and each snapshot is written once the
// disk answers again. Each is told as ReportSnapshot says, in trace.log and, while there is one,
// in the main window's status line. A few wait at most; one taken beyond them is told at once
// as not saved. The thread lives on its own share of the writer, so the writer may go while a
// write is held; the program's end waits for it, but only so long (Finish).
class SnapshotWriter {
public:
    static constexpr std::size_t kMostWaiting = 8;

    using Save = std::function<SnapshotFile(const SnapshotJob&)>;

    explicit SnapshotWriter(Save save = SaveSnapshotJob);
    ~SnapshotWriter();
    SnapshotWriter(const SnapshotWriter&) = delete;
    SnapshotWriter& operator=(const SnapshotWriter&) = delete;

    void Take(SnapshotJob job);

    // Waits until every snapshot taken is written and told, or until `deadline`. False when some
    // are left then: a disk that does not answer holds the thread in the system, where nothing
    // wakes it. trace.log then says how many were not written and where; those still waiting are
    // dropped, and the thread is left to the end of the process, which must not take from under
    // it what it touches (the writer's own share, the trace, g_lpApp).
    bool Finish(const platform::ClockDeadline& deadline);

private:
    struct Queue;
    static std::uint32_t WriteWaiting(const std::shared_ptr<Queue>& queue);

    std::shared_ptr<Queue> m_queue;
};
