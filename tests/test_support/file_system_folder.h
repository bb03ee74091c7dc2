#pragma once

// A folder on a file system of one kind, for the tests that must hold on every kind a user's
// folders may be on: made on a disk image of the test's own (a loop device), in memory, as an
// overlay or served through FUSE, and mounted only in a test run by RunInOwnMountNamespace, so
// nothing of it outlives the test.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/fuse_folder.h"
#include "test_support/loop_device.h"
#include "test_support/own_mount_namespace.h"
#include "test_support/temp_folder.h"

namespace test_support {

struct FileSystemKind {
    enum class On { Image, Memory, Overlay, Fuse };

    const char* name;  // in a test's name
    On on;
    const char* type;   // as mount(2) names it
    const char* mkfs;   // the program that makes it on an image
    const char* force;  // its word for writing over what the image holds
    int megabytes;      // the least it is made on
    bool subvolume;     // the folder is a subvolume of its own (btrfs)
};

inline void PrintTo(const FileSystemKind& kind, std::ostream* out) {
    *out << kind.name;
}

// The kinds a home or a program folder may be on.
inline const std::vector<FileSystemKind>& EveryFileSystem() {
    using On = FileSystemKind::On;
    static const std::vector<FileSystemKind> kinds{
        {"ext4", On::Image, "ext4", "mkfs.ext4", "-F", 32, false},
        {"xfs", On::Image, "xfs", "mkfs.xfs", "-f", 300, false},
        {"btrfs", On::Image, "btrfs", "mkfs.btrfs", "-f", 110, false},
        {"btrfs_subvolume", On::Image, "btrfs", "mkfs.btrfs", "-f", 110, true},
        {"tmpfs", On::Memory, "tmpfs", nullptr, nullptr, 32, false},
        {"overlay", On::Overlay, "overlay", nullptr, nullptr, 32, false},
        {"fuse", On::Fuse, "fuse", "mkfs.ext2", "-F", 64, false},
    };
    return kinds;
}

class FolderOnFileSystem {
public:
    explicit FolderOnFileSystem(const FileSystemKind& kind) : m_kind(kind) {}
    ~FolderOnFileSystem() {
        m_fuse.Stop();
        for (auto mount = m_mounts.rbegin(); mount != m_mounts.rend(); ++mount) {
            ::umount2(mount->c_str(), MNT_DETACH);
        }
    }
    FolderOnFileSystem(const FolderOnFileSystem&) = delete;
    FolderOnFileSystem& operator=(const FolderOnFileSystem&) = delete;

    // Makes and mounts it; skips the test where the machine cannot (no namespace of its own, no
    // program to make it, no loop device or FUSE).
    void Make() {
        using On = FileSystemKind::On;
        if (!InOwnMountNamespace()) {
            GTEST_SKIP() << "mounts a file system: only in a mount namespace of its own";
        }
        const std::filesystem::path mount = m_under.Path() / "mnt";
        std::filesystem::create_directory(mount);
        switch (m_kind.on) {
            case On::Image:
            case On::Fuse: {
                const std::filesystem::path image = m_under.Path() / "disk.img";
                MakeImage(image);
                if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) {
                    return;
                }
                if (m_kind.on == On::Fuse) {
                    if (Installed("fuse2fs").empty() || ::access("/dev/fuse", R_OK | W_OK) != 0) {
                        GTEST_SKIP() << "needs fuse2fs and /dev/fuse";
                    }
                    m_fuse.Start(
                        {Installed("fuse2fs").string(), "-f", image.string(), mount.string()},
                        mount);
                    break;
                }
                LoopDevice device(image);
                if (device.Path().empty()) {
                    GTEST_SKIP() << "no loop device can be had here";
                }
                Mount(device.Path().c_str(), mount, m_kind.type, nullptr);
                break;
            }
            case On::Memory:
                Mount("tmpfs", mount, "tmpfs", "size=32m");
                break;
            case On::Overlay: {
                // Its layers in memory: an overlay's upper layer may not be on an overlay, as
                // the test's temporary folder may be.
                const std::filesystem::path layers = m_under.Path() / "layers";
                std::filesystem::create_directory(layers);
                Mount("tmpfs", layers, "tmpfs", "size=32m");
                for (const char* layer : {"lower", "upper", "work"}) {
                    std::filesystem::create_directory(layers / layer);
                }
                const std::string options = "lowerdir=" + (layers / "lower").string() +
                                            ",upperdir=" + (layers / "upper").string() +
                                            ",workdir=" + (layers / "work").string();
                Mount("overlay", mount, "overlay", options.c_str());
                break;
            }
        }
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        m_path = mount / "files";
        if (m_kind.subvolume) {
            ChildProcess made(Installed("btrfs").string(),
                              {"-q", "subvolume", "create", m_path.string()});
            ASSERT_EQ(made.Finish(), 0) << "btrfs subvolume create";
        } else {
            std::filesystem::create_directory(m_path);
        }
    }

    // The folder made on it.
    const std::filesystem::path& Path() const { return m_path; }

private:
    void MakeImage(const std::filesystem::path& image) {
        const std::filesystem::path mkfs = Installed(m_kind.mkfs);
        if (mkfs.empty() || (m_kind.subvolume && Installed("btrfs").empty())) {
            GTEST_SKIP() << "needs " << m_kind.mkfs << (m_kind.subvolume ? " and btrfs" : "");
        }
        std::ofstream(image).close();
        std::filesystem::resize_file(image, std::uintmax_t(m_kind.megabytes) << 20);
        ChildProcess made(mkfs.string(), {"-q", m_kind.force, image.string()});
        ASSERT_EQ(made.Finish(), 0) << m_kind.mkfs;
    }

    void Mount(const char* source, const std::filesystem::path& at, const char* type,
               const char* options) {
        ASSERT_EQ(::mount(source, at.c_str(), type, 0, options), 0)
            << type << " on " << at << ": " << std::strerror(errno);
        m_mounts.push_back(at);
    }

    FileSystemKind m_kind;
    TempFolder m_under;
    std::vector<std::filesystem::path> m_mounts;
    FuseServer m_fuse;
    std::filesystem::path m_path;
};

}  // namespace test_support
