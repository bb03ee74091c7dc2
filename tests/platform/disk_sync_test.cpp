// What a save gives the disk, as the gate's syncs saw it: the new file whole, then the folder
// whose entry names it, so a power cut leaves the old file or the new one, never a name for
// bytes that did not reach the disk. A save that hands its folder's sync on still syncs the file
// before the rename.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_gate.h"
#include "platform/profile.h"
#include "test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNone = ~std::size_t{0};

// Where `path`'s file or folder, as it stands now, was first synced in `syncs`; kNone when never.
std::size_t SyncOf(const std::vector<platform::DiskSync>& syncs, const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    for (std::size_t i = 0; i < syncs.size(); ++i) {
        if (syncs[i].device == info.st_dev && syncs[i].inode == info.st_ino) {
            EXPECT_EQ(syncs[i].size, static_cast<std::uint64_t>(info.st_size))
                << path << " synced before it was whole";
            EXPECT_FALSE(syncs[i].dataOnly) << path;
            return i;
        }
    }
    return kNone;
}

class DiskSyncs : public ::testing::Test {
protected:
    DiskSyncs() { platform::WatchSyncs(true); }
    ~DiskSyncs() override { platform::WatchSyncs(false); }

    test_support::TempFolder folder;
};

TEST_F(DiskSyncs, ASaveSyncsTheNewFileAndThenItsFolder) {
    struct Case {
        const char* save;
        std::function<platform::FileStatus(const fs::path&, int n)> write;  // its n-th save
    };
    const Case cases[] = {
        {"a file replaced whole",
         [](const fs::path& file, int) { return platform::WriteFileAtomically(file, "whole\n"); }},
        {"a read-modify-write (the alarm list's, the address book's)",
         [](const fs::path& file, int) {
             return platform::UpdateFileAtomically(
                 file, 1 << 20,
                 [](const platform::FileSnapshot& was) -> std::optional<std::string> {
                     return was.bytes + "one more\n";
                 });
         }},
        {"Setting.ini's keys",
         [](const fs::path& file, int n) {
             return platform::WriteProfileStrings(file, "Setting",
                                                  {{"ServerName", "10.0.0." + std::to_string(n)}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.save);
        const fs::path file = folder.Path() / "Saved.ini";
        for (int save = 0; save < 2; ++save) {
            platform::WatchSyncs(true);
            ASSERT_TRUE(c.write(file, save)) << (save == 0 ? "made" : "replaced");
            const std::vector<platform::DiskSync> syncs = platform::SyncsSeen();
            const std::size_t bytes = SyncOf(syncs, file);
            const std::size_t name = SyncOf(syncs, folder.Path());
            ASSERT_NE(bytes, kNone) << "the file never reached the disk";
            ASSERT_NE(name, kNone) << "its name never reached the disk";
            EXPECT_LT(bytes, name) << "its name reached the disk before its bytes";
        }
        fs::remove(file);
    }
}

// Handed on, the folder's sync alone waits: the new file is on the disk before its name moves.
TEST_F(DiskSyncs, ASaveWhoseFolderSyncComesLaterSyncsTheFileBeforeItsName) {
    const fs::path file = folder.Path() / "RecordNotes.dat";
    platform::LaterSyncs later;
    ASSERT_TRUE(platform::UpdateFileAtomically(
        file, 1 << 20,
        [](const platform::FileSnapshot&) -> std::optional<std::string> { return "note\n"; }, true,
        &later));
    EXPECT_NE(SyncOf(platform::SyncsSeen(), file), kNone) << "renamed before it was synced";
    EXPECT_EQ(SyncOf(platform::SyncsSeen(), folder.Path()), kNone) << "synced under the lock";
    ASSERT_TRUE(later.Run());
    const std::vector<platform::DiskSync> syncs = platform::SyncsSeen();
    ASSERT_NE(SyncOf(syncs, folder.Path()), kNone) << "its name never reached the disk";
    EXPECT_LT(SyncOf(syncs, file), SyncOf(syncs, folder.Path()));
}

// A disk that fails the new file's sync (full, or losing its blocks): the save fails, saying
// why, and the file it was to replace stands as it was, with no temporary beside it.
TEST_F(DiskSyncs, ASaveWhoseFileSyncFailsLeavesTheOldFile) {
    struct Case {
        const char* save;
        std::function<platform::FileStatus(const fs::path&, platform::LaterSyncs&)> write;
    };
    const auto update = [](const fs::path& file, platform::LaterSyncs* later) {
        return platform::UpdateFileAtomically(
            file, 1 << 20,
            [](const platform::FileSnapshot& was) -> std::optional<std::string> {
                return was.bytes + "new\n";
            },
            true, later);
    };
    const Case cases[] = {
        {"a file replaced whole",
         [](const fs::path& file, platform::LaterSyncs&) {
             return platform::WriteFileAtomically(file, "new\n");
         }},
        {"a read-modify-write", [&](const fs::path& file, auto&) { return update(file, nullptr); }},
        {"a read-modify-write whose folder's sync comes later",
         [&](const fs::path& file, platform::LaterSyncs& later) { return update(file, &later); }},
    };
    const fs::path file = folder.Path() / "Saved.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.save);
        std::ofstream(file) << "old\n";
        struct stat disk {};
        ASSERT_EQ(::stat(folder.Path().c_str(), &disk), 0);
        platform::FailSyncsOf({{disk.st_dev, 0}});
        platform::LaterSyncs later;
        const platform::FileStatus saved = c.write(file, later);
        platform::FailSyncsOf(std::nullopt);
        EXPECT_EQ(saved.error, platform::FileError::System);
        EXPECT_EQ(saved.code, EIO);
        EXPECT_EQ(saved.Describe(), "cannot be used: Input/output error");
        std::ifstream in(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old\n");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.Path())) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"Saved.ini"});
    }
}

}  // namespace
