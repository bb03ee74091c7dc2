// A disk whose every write is logged, for the power-cut tests: serves the image BACKING as the one
// file MOUNTPOINT/disk through FUSE, passing reads and writes through to BACKING, and appends to
// LOG (tests/recording/write_log.h) each write, each range zeroed and each fsync, in the order
// they came. A loop device on MOUNTPOINT/disk carries a real file system: its flush is an fsync
// of that file, so the log's marks are where the file system told the disk to keep what it had.
// The file is served without a page cache (direct I/O), so every write the loop device makes
// reaches the log at once.
//
//   logged_disk BACKING LOG MOUNTPOINT
//     Serves until MOUNTPOINT is unmounted or it gets SIGTERM; the log is whole once it ended.

#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "write_log.h"

namespace {

using recording_test::DiskLogEntry;
using recording_test::DiskOp;

constexpr const char* kDisk = "/disk";

int g_backing = -1;
std::FILE* g_log = nullptr;

// Served by one thread (-s), so the log's order is the order the requests were served in.
void Log(DiskOp op, off_t offset, std::size_t length, const char* bytes) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const DiskLogEntry entry{op, static_cast<std::uint32_t>(length),
                             static_cast<std::uint64_t>(offset),
                             static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
                                 static_cast<std::uint64_t>(now.tv_nsec)};
    std::fwrite(&entry, sizeof entry, 1, g_log);
    if (bytes) {
        std::fwrite(bytes, 1, length, g_log);
    }
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0700;
        st->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, kDisk) != 0) {
        return -ENOENT;
    }
    struct stat backing {};
    if (::fstat(g_backing, &backing) != 0) {
        return -errno;
    }
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = backing.st_size;
    st->st_blocks = backing.st_blocks;
    return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) {
        return -ENOTDIR;
    }
    for (const char* name : {".", "..", kDisk + 1}) {
        fill(buffer, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    if (std::strcmp(path, kDisk) != 0) {
        return -ENOENT;
    }
    fi->direct_io = 1;
    return 0;
}

// Passes `size` bytes at `offset` through `io` (pread or pwrite) whole, as far as the file goes.
template <typename Io, typename Buffer>
int Whole(Io io, Buffer buffer, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n =
            io(g_backing, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -errno;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<int>(done);
}

int Read(const char*, char* buffer, std::size_t size, off_t offset, fuse_file_info*) {
    return Whole(::pread, buffer, size, offset);
}

int Write(const char*, const char* buffer, std::size_t size, off_t offset, fuse_file_info*) {
    Log(DiskOp::kWrite, offset, size, buffer);
    return Whole(::pwrite, buffer, size, offset);
}

int Fsync(const char*, int, fuse_file_info*) {
    Log(DiskOp::kFlush, 0, 0, nullptr);
    return 0;
}

// A discard or zeroes written: the loop device punches or zeroes the range of its file.
int Fallocate(const char*, int mode, off_t offset, off_t length, fuse_file_info*) {
    if (::fallocate(g_backing, mode, offset, length) != 0) {
        return -errno;
    }
    if (mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) {
        Log(DiskOp::kZero, offset, static_cast<std::size_t>(length), nullptr);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: logged_disk BACKING LOG MOUNTPOINT\n");
        return 2;
    }
    g_backing = ::open(argv[1], O_RDWR | O_CLOEXEC);
    g_log = std::fopen(argv[2], "wbe");
    if (g_backing < 0 || !g_log) {
        std::perror("logged_disk");
        return 1;
    }
    static char buffer[1 << 20];
    std::setvbuf(g_log, buffer, _IOFBF, sizeof buffer);
    fuse_operations operations{};
    operations.getattr = GetAttr;
    operations.readdir = ReadDir;
    operations.open = Open;
    operations.read = Read;
    operations.write = Write;
    operations.fsync = Fsync;
    operations.fallocate = Fallocate;
    char name[] = "logged_disk";
    char foreground[] = "-f";
    char oneThread[] = "-s";
    char* fuseArgs[] = {name, foreground, oneThread, argv[3], nullptr};
    const int served = fuse_main(4, fuseArgs, &operations, nullptr);
    const bool logged = std::fclose(g_log) == 0;
    ::close(g_backing);
    return served != 0 ? served : logged ? 0 : 1;
}
