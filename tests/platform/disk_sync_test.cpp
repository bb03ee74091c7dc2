// What a save gives the disk, as the gate's syncs saw it: the new file whole, then the folder
// whose entry names it, so a power cut leaves the old file or the new one, never a name for
// bytes that did not reach the disk. A save that hands its syncs on gives none until they run.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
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

TEST_F(DiskSyncs, ASaveWhoseSyncsComeLaterSyncsNothingUntilTheyRun) {
    const fs::path file = folder.Path() / "RecordNotes.dat";
    platform::LaterSyncs later;
    ASSERT_TRUE(platform::UpdateFileAtomically(
        file, 1 << 20,
        [](const platform::FileSnapshot&) -> std::optional<std::string> { return "note\n"; }, true,
        &later));
    EXPECT_EQ(SyncOf(platform::SyncsSeen(), file), kNone) << "synced under the lock";
    EXPECT_EQ(SyncOf(platform::SyncsSeen(), folder.Path()), kNone) << "synced under the lock";
    ASSERT_TRUE(later.Run());
    const std::vector<platform::DiskSync> syncs = platform::SyncsSeen();
    ASSERT_NE(SyncOf(syncs, file), kNone) << "the file never reached the disk";
    ASSERT_NE(SyncOf(syncs, folder.Path()), kNone) << "its name never reached the disk";
    EXPECT_LT(SyncOf(syncs, file), SyncOf(syncs, folder.Path()));
}

}  // namespace
