#include "video/snapshot.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kernel/text_helpers.h"
#include "platform/file_gate.h"
#include "platform/jpeg.h"

namespace {

constexpr std::uint32_t kBmpHeaderSize = 54;
constexpr std::uint32_t kBmpInfoSize = 40;
constexpr int kMaxSuffix = 1'000;

void PutLittleEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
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
                          std::uint16_t width, std::uint16_t height, std::uint32_t format) {
    if (!picture || width == 0 || height == 0) {
        return {{}, "there is no picture"};
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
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
