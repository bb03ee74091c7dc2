#include "video/snapshot.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

#include "kernel/kernel_object.h"
#include "kernel/text_helpers.h"
#include "kernel/trace_log.h"
#include "platform/file_gate.h"
#include "platform/jpeg.h"
#include "platform/thread.h"

namespace {

constexpr std::uint32_t kBmpHeaderSize = 54;
constexpr std::uint32_t kBmpInfoSize = 40;
constexpr int kMaxSuffix = 1'000;

void PutLittleEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void Tell(const SnapshotReport& report) {
    TraceLogWrite(report.trace.c_str());
    if (g_lpApp) {
        if (const auto window = g_lpApp->m_pMainDialog.Acquire()) {
            window->ShowNoticeText(report.notice);
        }
    }
}

}  // namespace

std::string SnapshotBaseName(const std::tm& local) {
    return FormatTwoDigits(local.tm_year + 1900) + FormatTwoDigits(local.tm_mon + 1) +
           FormatTwoDigits(local.tm_mday) + "T" + FormatTwoDigits(local.tm_hour) +
           FormatTwoDigits(local.tm_min) + FormatTwoDigits(local.tm_sec);
}

std::vector<std::uint8_t> BmpFileBytes(const std::uint8_t* picture, std::uint16_t width,
                                       std::uint16_t height) {
    const std::size_t row = std::size_t{width} * 3;
    const std::size_t paddedRow = (row + 3) & ~std::size_t{3};
    const std::size_t pixelBytes = paddedRow * height;
    std::vector<std::uint8_t> out;
    out.reserve(kBmpHeaderSize + pixelBytes);
    out.push_back('B');
    out.push_back('M');
    PutLittleEndian(out, static_cast<std::uint32_t>(kBmpHeaderSize + pixelBytes), 4);
    PutLittleEndian(out, 0, 4);
    PutLittleEndian(out, kBmpHeaderSize, 4);
    PutLittleEndian(out, kBmpInfoSize, 4);
    PutLittleEndian(out, width, 4);
    PutLittleEndian(out, height, 4);
    PutLittleEndian(out, 1, 2);
    PutLittleEndian(out, 24, 2);
    out.resize(kBmpHeaderSize, 0);  // no compression, sizes, resolutions and colours 0
    for (std::size_t y = 0; y < height; ++y) {
        out.insert(out.end(), picture + y * row, picture + (y + 1) * row);
        out.resize(out.size() + paddedRow - row, 0);
    }
    return out;
}

SnapshotFile WriteNewFile(const std::filesystem::path& folder, const std::string& baseName,
                          const std::string& extension, const std::vector<std::uint8_t>& bytes) {
    const platform::CreatedFile made = platform::CreateNewFile(
        folder,
        [&](int n) {
            return (n > 0 ? baseName + "_" + std::to_string(n + 1) : baseName) + extension;
        },
        kMaxSuffix);
    if (!made.status) {
        return {{}, made.Failure()};
    }
    bool kept =
        platform::WriteAll(made.fd, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    int code = errno;
    if (::close(made.fd) != 0 && kept) {
        kept = false;
        code = errno;
    }
    SnapshotFile file{made.path, {}};
    if (!kept) {
        ::unlinkat(made.folder, made.name.c_str(), 0);
        file = {{}, made.path.string() + ": " + std::strerror(code)};
    }
    ::close(made.folder);
    return file;
}

SnapshotFile SaveSnapshot(const std::string& folder, const std::uint8_t* picture,
                          std::uint16_t width, std::uint16_t height, std::uint32_t format,
                          std::time_t taken) {
    if (!picture || width == 0 || height == 0) {
        return {{}, "there is no picture"};
    }
    std::tm local{};
    localtime_r(&taken, &local);
    const bool bmp = format == kSnapshotBmp;
    const std::vector<std::uint8_t> bytes =
        bmp ? BmpFileBytes(picture, width, height)
            : platform::EncodeBottomUpBgr(picture, width, height);
    if (bytes.empty()) {
        return {{}, "the picture could not be encoded"};
    }
    return WriteNewFile(folder, SnapshotBaseName(local), bmp ? ".bmp" : ".jpg", bytes);
}

SnapshotReport ReportSnapshot(const SnapshotFile& file, const std::string& folder) {
    if (file.path.empty()) {
        return {"Snapshot not saved", "Snapshot not saved: cannot write to " + folder +
                                          (file.failure.empty() ? "" : " (" + file.failure + ")")};
    }
    return {"Snapshot " + file.path.filename().string() + " saved",
            "Snapshot saved to " + file.path.string()};
}

struct SnapshotWriter::Queue {
    std::mutex mutex;
    std::deque<SnapshotJob> jobs;
    bool running = false;
    platform::HandleField thread;
};

// Writes what waits, the newest taken while it writes too, and ends once none is left. A stop
// (the program's end) does not drop one: the user asked for each, and the disk may only be slow.
std::uint32_t SnapshotWriter::WriteWaiting(const std::shared_ptr<Queue>& queue) {
    for (;;) {
        SnapshotJob job;
        {
            std::lock_guard lock(queue->mutex);
            if (queue->jobs.empty()) {
                queue->running = false;
                platform::CloseOwnHandle(queue->thread);
                return 0;
            }
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        Tell(ReportSnapshot(SaveSnapshot(job.folder, job.picture.data(), job.width, job.height,
                                         job.format, job.taken),
                            job.folder));
    }
}

SnapshotWriter::SnapshotWriter() : m_queue(std::make_shared<Queue>()) {}

SnapshotWriter::~SnapshotWriter() = default;

void SnapshotWriter::Take(SnapshotJob job) {
    std::string refusal;
    {
        std::lock_guard lock(m_queue->mutex);
        if (m_queue->jobs.size() >= kMostWaiting) {
            refusal = std::to_string(m_queue->jobs.size()) + " earlier snapshots still wait";
        } else {
            m_queue->jobs.push_back(std::move(job));
            if (!m_queue->running) {
                m_queue->thread =
                    platform::StartThread([queue = m_queue] { return WriteWaiting(queue); });
                m_queue->running = static_cast<bool>(m_queue->thread);
            }
            if (m_queue->running) {
                return;
            }
            job = std::move(m_queue->jobs.back());
            m_queue->jobs.pop_back();
            refusal = "no thread could be started to write it";
        }
    }
    Tell(ReportSnapshot({{}, refusal}, job.folder));
}
