#pragma once

// The write log of a disk (tests/recording/logged_disk.cpp): what reached the disk, in the order
// it did, each entry stamped with the monotonic clock. Written and read on the same machine, so
// its fields are in the machine's own order.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace recording_test {

enum class DiskOp : std::uint32_t {
    kWrite = 1,  // `length` bytes at `offset`, which follow the entry
    kZero = 2,   // `length` bytes at `offset` read as zeros from here (a discard, zeroes written)
    kFlush = 3,  // the disk was told to keep what it had (a flush: the loop device's fsync)
};

struct DiskLogEntry {
    DiskOp op;
    std::uint32_t length;
    std::uint64_t offset;
    std::uint64_t nanoseconds;  // CLOCK_MONOTONIC when the disk got it
};

struct DiskWrite {
    DiskLogEntry entry;
    std::vector<char> bytes;  // of a kWrite
};

// The log at `path` whole; nothing when it cannot be read or ends inside an entry.
inline std::optional<std::vector<DiskWrite>> ReadDiskLog(const std::filesystem::path& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        return std::nullopt;
    }
    std::vector<DiskWrite> log;
    bool whole = true;
    for (DiskWrite next{};;) {
        const std::size_t read = std::fread(&next.entry, 1, sizeof next.entry, in);
        if (read != sizeof next.entry) {
            whole = read == 0;
            break;
        }
        next.bytes.resize(next.entry.op == DiskOp::kWrite ? next.entry.length : 0);
        if (!next.bytes.empty() && std::fread(next.bytes.data(), next.bytes.size(), 1, in) != 1) {
            whole = false;
            break;
        }
        log.push_back(std::move(next));
    }
    whole = whole && !std::ferror(in) && std::feof(in);
    std::fclose(in);
    return whole ? std::optional(std::move(log)) : std::nullopt;
}

}  // namespace recording_test
