/*
 * Tests the platform path helpers against real temporary folders and overridden environment
 * variables. They cover where the desktop folder is found, how folder texts are normalized, how a
 * file's folder is taken, and how design paths written with backslashes and any letter case map to
 * files on disk. Each desktop test points HOME at a temporary folder and unsets XDG_CONFIG_HOME.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "test_support/env_override.h"
#include "test_support/temp_folder.h"

namespace platform {
namespace {

TEST(Paths, DesktopComesFromXdgUserDirsThenHome) {
    test_support::TempFolder home;
    test_support::EnvOverride homeVar("HOME", home.Path().string());
    test_support::EnvOverride configVar("XDG_CONFIG_HOME", std::nullopt);
    // With no user-dirs file present yet, the desktop is expected to be the home plus "Desktop".
    EXPECT_EQ(DesktopFolder(), home.Path() / "Desktop");

    std::filesystem::create_directories(home.Path() / ".config");
    // The value uses $HOME, so passing means it is expanded to the overridden home, giving
    // home/Schreibtisch.
    std::ofstream(home.Path() / ".config" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    EXPECT_EQ(DesktopFolder(), home.Path() / "Schreibtisch");
}

// The desktop's file is read only when it is a regular file, and never waited on: anything else
// at its name leaves the desktop in the home.
TEST(Paths, TheDesktopFileIsReadOnlyWhenItIsARegularFile) {
    test_support::TempFolder home;
    test_support::EnvOverride homeVar("HOME", home.Path().string());
    test_support::EnvOverride configVar("XDG_CONFIG_HOME", std::nullopt);
    const std::filesystem::path file = home.Path() / ".config" / "user-dirs.dirs";
    std::filesystem::create_directories(file.parent_path());
    // Opening a FIFO with no writer for reading would block, so this check returning at all shows
    // the file was not opened.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(DesktopFolder(), home.Path() / "Desktop") << "a FIFO";
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_EQ(DesktopFolder(), home.Path() / "Desktop") << "a folder";
    std::filesystem::remove(file);
    // With CR LF endings the CR must not end up in the value, and an absolute path is taken as
    // written.
    std::ofstream(file) << "XDG_DESKTOP_DIR=\"/srv/desk\"\r\nXDG_DOWNLOAD_DIR=\"$HOME\"\r\n";
    EXPECT_EQ(DesktopFolder(), std::filesystem::path("/srv/desk")) << "lines ending in CR LF";
}

TEST(Paths, NoHomeMeansNoDesktop) {
    test_support::EnvOverride homeVar("HOME", std::nullopt);
    // Without HOME the result tests false instead of falling back to some other folder.
    EXPECT_FALSE(DesktopFolder());
}

TEST(Paths, FolderTextsEndInOneSeparator) {
    // Repeated separators collapse to one and backslashes become slashes, while the root and the
    // empty text stay unchanged.
    EXPECT_EQ(WithTrailingSeparator("/a/b"), "/a/b/");
    EXPECT_EQ(WithTrailingSeparator("/a/b//"), "/a/b/");
    EXPECT_EQ(WithTrailingSeparator("C:\\x\\"), "C:/x/");
    EXPECT_EQ(WithTrailingSeparator("/"), "/");
    EXPECT_EQ(WithTrailingSeparator(""), "");
}

TEST(Paths, TheFolderOfAFile) {
    const struct {
        const char* file;
        const char* folder;
    } cases[] = {
        {"/home/u/fw/KERNEL.BIN", "/home/u/fw"},
        {"/KERNEL.BIN", "/"},
        {"rec/a.qrn", "rec"},
        {"KERNEL.BIN", "."},
        // A backslash is part of a name here, not a separator.
        {"/home/u/odd\\name.ini", "/home/u"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderOf(c.file), c.folder) << c.file;
    }
}

TEST(Paths, DesignPathsResolveWithBackslashesAndAnyCase) {
    test_support::TempFolder base;
    std::filesystem::create_directories(base.Path() / "BMP" / "LOGIN");
    std::ofstream(base.Path() / "BMP" / "LOGIN" / "Login_Bk.bmp") << "x";
    EXPECT_EQ(ResolvePath(base.Path(), "BMP\\LOGIN\\Login_Bk.bmp"),
              base.Path() / "BMP" / "LOGIN" / "Login_Bk.bmp");
    // Each component is matched without regard to case, and the result keeps the spelling found on
    // disk.
    EXPECT_EQ(ResolvePath(base.Path(), "bmp\\login\\LOGIN_BK.BMP"),
              base.Path() / "BMP" / "LOGIN" / "Login_Bk.bmp");
    // A component with no match on disk is kept as written under the matched part.
    EXPECT_EQ(ResolvePath(base.Path(), "BMP\\none.bmp"), base.Path() / "BMP" / "none.bmp");
}

}  // namespace
}  // namespace platform
