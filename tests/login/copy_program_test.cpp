/*
 * Tests for the dialog that copies a program folder's listed files (CopyProgramFiles) to a target
 * folder. The fixture seeds a source folder, and Copy drives one dialog from OnInitDialog through
 * CopyProgramThread on the test thread. A RecordingMessageSink answers the one replace question
 * and records each box, and the failure count and percent text are kept for checking. The tests
 * cover Setting.ini being pointed at the copy, failed files being counted and reported, the source
 * folder being refused, and links planted or swapped in by another user, which must never be
 * written through.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "login/copy_program_dlg.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "test_support/recording_message_sink.h"
#include "test_support/shared_folder_link.h"
#include "test_support/temp_folder.h"
#include "widgets/skin_files.h"

namespace {

namespace fs = std::filesystem;
using test_support::RecordingMessageSink;
using test_support::TempFolder;

// A file that cannot be opened reads as an empty string; binary mode keeps the bytes exact for
// comparison.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& file, const std::string& text) {
    // Parent folders are made first so nested skin paths under BMP can be written.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

class CopyProgramTest : public ::testing::Test {
protected:
    // Seeds the source: indices 0 to 5 are always written, and from 6 on only even indices, so 6
    // is written, 7 skipped and 8 written, leaving some listed files absent.
    CopyProgramTest() {
        // A program folder with its files and every other skin bitmap; the rest are missing.
        const std::vector<std::string>& files = CopyProgramFiles();
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (files[i] == "Setting.ini") {
                // Real profile content, so tests can check that Record Path is rewritten and
                // Server Name is kept.
                WriteText(source.Path() / "Setting.ini",
                          "[Quarnel]\nServer Name=10.1.1.1\nRecord Path=/old/\n");
            } else if (i % 2 == 0 || i < 6) {
                // Each other file holds its own listed name, so a copy can be verified by reading
                // it back.
                WriteText(source.Path() / platform::FromBackslashPath(files[i]), files[i]);
            }
        }
    }

    // Runs a copy to its end and returns the messages it showed and the question it asked,
    // answered with `replace`.
    std::vector<std::string> Copy(const std::string& targetText, bool replace = true) {
        RecordingMessageSink messages;
        // Every question the copy asks is answered with `replace`.
        messages.SetAnswer(replace);
        CCopyProgramDlg dialog(nullptr, source.Path().string(), targetText);
        dialog.OnInitDialog();
        EXPECT_FALSE(dialog.m_btnOK->isEnabled());
        // Before the copy runs, the percent label shows the width-four form "  0%".
        EXPECT_EQ(dialog.m_strPercent->text(), "  0%");
        // The copy runs directly on the test thread, so it has finished, and OK is enabled, before
        // the next line.
        dialog.CopyProgramThread();
        EXPECT_TRUE(dialog.m_btnOK->isEnabled());
        // Kept in fields because the tests check them after Copy has returned its messages.
        failures = dialog.m_nFailures;
        percent = dialog.m_strPercent->text().toStdString();
        return messages.Texts();
    }

    TempFolder source;
    TempFolder target;
    int failures = 0;
    std::string percent;
};

TEST_F(CopyProgramTest, CopiesWhatExistsAndPointsTheSettingsAtTheCopy) {
    // An existing file at the first skin's path makes the target hold an older copy, so exactly
    // one question is expected.
    const fs::path old = target.Path() / platform::FromBackslashPath(ui::SkinFiles()[0].name);
    WriteText(old, "older copy");
    // Runs once without and once with a trailing slash; the second run also meets the first run's
    // files and still asks only once.
    for (const std::string& targetText : {target.Path().string(), target.Path().string() + "/"}) {
        // The older copy's files are replaced after one question.
        EXPECT_EQ(Copy(targetText).size(), 1u);
        EXPECT_EQ(percent, "100%");
        const std::vector<std::string>& files = CopyProgramFiles();
        for (std::size_t i = 0; i < files.size(); ++i) {
            const fs::path from = source.Path() / platform::FromBackslashPath(files[i]);
            const fs::path to = target.Path() / platform::FromBackslashPath(files[i]);
            // A file absent from the source stays absent from the target, and each present file
            // except Setting.ini, which is rewritten, must match byte for byte.
            EXPECT_EQ(fs::exists(to), fs::exists(from)) << files[i];
            if (fs::exists(from) && files[i] != "Setting.ini") {
                EXPECT_EQ(ReadText(to), ReadText(from)) << files[i];
            }
        }
        EXPECT_TRUE(fs::is_directory(target.Path() / "BMP" / "LOGIN"));
        const fs::path settings = target.Path() / "Setting.ini";
        // Both path keys must hold the target folder with a trailing separator, and the wave path
        // must be that folder plus alarm.wav.
        const std::string folder = platform::WithTrailingSeparator(target.Path().string());
        EXPECT_EQ(platform::ReadProfileString(settings, "Quarnel", "Record Path", ""), folder);
        EXPECT_EQ(platform::ReadProfileString(settings, "Quarnel", "Snapshot Path", ""), folder);
        EXPECT_EQ(platform::ReadProfileString(settings, "Quarnel", "Trigger Wav Path", ""),
                  folder + "alarm.wav");
        EXPECT_EQ(platform::ReadProfileString(settings, "Quarnel", "Server Name", ""), "10.1.1.1");
    }
}

TEST_F(CopyProgramTest, TheListHoldsEverySkinBitmap) {
    const std::vector<std::string>& files = CopyProgramFiles();
    for (const ui::SkinFile& skin : ui::SkinFiles()) {
        EXPECT_NE(std::find(files.begin(), files.end(), skin.name), files.end()) << skin.name;
    }
    // The list must end with the last skin bitmap.
    EXPECT_EQ(files.back(), ui::SkinFiles().back().name);
}

TEST_F(CopyProgramTest, FailedFilesAreCountedAndReported) {
    // Folders where two listed files should go: those copies fail, the rest go on.
    fs::create_directories(target.Path() / "CtrlFile.ini" / "x");
    fs::create_directories(target.Path() / platform::FromBackslashPath(ui::SkinFiles()[0].name) /
                           "x");
    const std::vector<std::string> messages = Copy(target.Path().string());
    EXPECT_EQ(failures, 2);
    ASSERT_EQ(messages.size(), 2u) << "the question, then the report";
    // The report must include the count 2 set off by spaces.
    EXPECT_NE(messages[1].find(" 2 "), std::string::npos) << messages[1];
    EXPECT_EQ(percent, "100%");
    // The files after a failure are still copied.
    EXPECT_TRUE(fs::exists(target.Path() / "AlarmData.dat"));
}

TEST_F(CopyProgramTest, SettingsThatCannotBeWrittenAreReported) {
    // A folder in place of Setting.ini makes both its copy and its rewrite fail, and it also makes
    // the target look like an older copy, giving two boxes.
    fs::create_directories(target.Path() / "Setting.ini" / "in the way");
    const std::vector<std::string> messages = Copy(target.Path().string());
    EXPECT_GE(failures, 2) << "the copy of Setting.ini and its rewrite";
    EXPECT_EQ(messages.size(), 2u);
}

TEST_F(CopyProgramTest, TheProgramFolderItselfIsRefused) {
    const std::string before = ReadText(source.Path() / "Setting.ini");
    // The path resolves to the source folder; the copy must refuse it with one box and leave its
    // Setting.ini unchanged.
    const std::vector<std::string> messages = Copy(source.Path().string() + "/./");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("own folder"), std::string::npos);
    EXPECT_EQ(ReadText(source.Path() / "Setting.ini"), before);
}

// Links another user planted in a target others can write to, to files and to a folder of
// theirs: all are refused by the gate's link rule and counted as failures, the refused folder is
// named in the box, and nothing is written through any of them.
TEST_F(CopyProgramTest, PlantedLinksAreNeverWrittenThrough) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can give a link to another user";
    }
    TempFolder theirs;
    WriteText(theirs.Path() / "ctrl", "their ctrl");
    WriteText(theirs.Path() / "settings", "[Theirs]\nKey=value\n");
    WriteText(theirs.Path() / "skins" / "keep.bmp", "theirs");
    // A dangling link target; the test checks afterwards that it was never created.
    const fs::path missing = theirs.Path() / "not there yet";
    fs::create_symlink(theirs.Path() / "ctrl", target.Path() / "CtrlFile.ini");
    fs::create_symlink(theirs.Path() / "settings", target.Path() / "Setting.ini");
    fs::create_symlink(missing, target.Path() / "alarm.wav");
    fs::create_symlink(theirs.Path() / "skins", target.Path() / "BMP");
    for (const char* name : {"CtrlFile.ini", "Setting.ini", "alarm.wav", "BMP"}) {
        // lchown changes the owner of the links themselves, not of what they point to, giving them
        // to another uid.
        ASSERT_EQ(::lchown((target.Path() / name).c_str(), 65534, 65534), 0);
    }
    // A world-writable folder with the sticky bit, the setting in which another user could plant
    // these links.
    ASSERT_EQ(::chmod(target.Path().c_str(), 01777), 0);
    int skins = 0;
    // Counts the skins present in the source; each one fails because the BMP link is refused.
    for (const std::string& file : CopyProgramFiles()) {
        skins += file.starts_with("BMP\\") &&
                         fs::exists(source.Path() / platform::FromBackslashPath(file))
                     ? 1
                     : 0;
    }

    const std::vector<std::string> messages = Copy(target.Path().string());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], platform::WithTrailingSeparator(target.Path().string()) +
                               " already holds 3 of the program's files. Replace them with this "
                               "copy?");
    // Three refused files, one settings rewrite, two skin folders and every skin; with two present
    // skins, for example, that makes 8.
    EXPECT_EQ(failures, 3 + 1 + 2 + skins)
        << "the three files, the settings pointed at the copy, the two skin folders and the skins";
    EXPECT_NE(messages[1].find((target.Path() / "BMP").string() +
                               " is a symbolic link that another user made"),
              std::string::npos)
        << messages[1];
    EXPECT_EQ(ReadText(theirs.Path() / "ctrl"), "their ctrl");
    EXPECT_EQ(ReadText(theirs.Path() / "settings"), "[Theirs]\nKey=value\n");
    EXPECT_FALSE(fs::exists(missing));
    // Their folder must still hold exactly ctrl, settings, skins and skins/keep.bmp.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(theirs.Path()),
                            fs::recursive_directory_iterator()),
              4)
        << "their three files and their folder, nothing more";
    for (const char* name : {"CtrlFile.ini", "Setting.ini", "alarm.wav", "BMP"}) {
        EXPECT_TRUE(fs::is_symlink(target.Path() / name)) << name;
    }
    // A file that sits behind no link is still copied normally.
    EXPECT_EQ(ReadText(target.Path() / "AlarmData.dat"), "AlarmData.dat");
}

// The user's own link in the user's own folder is followed like any other by the one rule: the
// skins go where it leads, and the link stays.
TEST_F(CopyProgramTest, TheUsersOwnFolderLinkIsFollowed) {
    TempFolder skins;
    // The link belongs to the test's own user, so the copy follows it.
    fs::create_symlink(skins.Path(), target.Path() / "BMP");
    // The target starts empty, so there is no question, no report and no failure.
    EXPECT_TRUE(Copy(target.Path().string()).empty());
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(fs::is_symlink(target.Path() / "BMP"));
    const std::string skin = ui::SkinFiles()[0].name;
    // The first skin lands directly in the linked folder under its plain file name.
    EXPECT_EQ(ReadText(skins.Path() / platform::FromBackslashPath(skin).filename()), skin);
    EXPECT_TRUE(fs::is_directory(skins.Path() / "LOGIN"));
}

// A target with an older copy is changed only after a Yes to the one question: on No nothing is
// made or replaced.
TEST_F(CopyProgramTest, ReplacingAskedOnceAndNoLeavesTheTargetAlone) {
    const TempFolder older;
    WriteText(older.Path() / "CtrlFile.ini", "older");
    // After No, the older folder must hold only its one original file.
    EXPECT_EQ(Copy(older.Path().string(), false).size(), 1u);
    EXPECT_EQ(fs::directory_iterator(older.Path())->path().filename(), "CtrlFile.ini");
    EXPECT_EQ(std::distance(fs::directory_iterator(older.Path()), {}), 1);

    EXPECT_TRUE(Copy(target.Path().string()).empty()) << "nothing there yet: nothing to ask";
    // Makes the target look like an older copy that lacks AlarmData.dat, with new settings in the
    // source to show whether anything was replaced.
    WriteText(target.Path() / "CtrlFile.ini", "older");
    fs::remove(target.Path() / "AlarmData.dat");
    WriteText(source.Path() / "Setting.ini", "[Quarnel]\nServer Name=10.2.2.2\n");

    const std::vector<std::string> asked = Copy(target.Path().string(), false);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("Replace them"), std::string::npos) << asked[0];
    // After No, the percent stays at its starting text, because nothing was copied.
    EXPECT_EQ(percent, "  0%");
    EXPECT_EQ(ReadText(target.Path() / "CtrlFile.ini"), "older");
    EXPECT_FALSE(fs::exists(target.Path() / "AlarmData.dat"));
    EXPECT_EQ(
        platform::ReadProfileString(target.Path() / "Setting.ini", "Quarnel", "Server Name", ""),
        "10.1.1.1");

    // After Yes, the only box is the question, and every file and setting comes from the new
    // source.
    EXPECT_EQ(Copy(target.Path().string(), true).size(), 1u);
    EXPECT_EQ(percent, "100%");
    EXPECT_EQ(ReadText(target.Path() / "CtrlFile.ini"), "CtrlFile.ini");
    EXPECT_TRUE(fs::exists(target.Path() / "AlarmData.dat"));
    EXPECT_EQ(
        platform::ReadProfileString(target.Path() / "Setting.ini", "Quarnel", "Server Name", ""),
        "10.2.2.2");
}

// Another user swaps the target's parent, in a group folder he may write to, for his link to a
// folder of his in a loop while the user copies the program again and again: no file ever goes
// through his link, and every copy that did not reach its folder says so.
TEST(CopyProgramRace, NothingGoesThroughALinkSwappedForTheTargetsParent) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can run a second user";
    }
    TempFolder program;
    for (const char* name : {"Setting.ini", "AlarmData.dat", "CtrlFile.ini"}) {
        WriteText(program.Path() / name, name);
    }
    const std::string skin = ui::SkinFiles().back().name;
    WriteText(program.Path() / platform::FromBackslashPath(skin), skin);
    TempFolder shared;
    TempFolder theirs;
    // A group-writable setgid folder whose group is the other user's, so that user may swap
    // entries inside it.
    ASSERT_EQ(::chmod(shared.Path().c_str(), 02770), 0);
    ASSERT_EQ(::chown(shared.Path().c_str(), 0, test_support::kOtherUser), 0);
    const fs::path parent = shared.Path() / "parent";
    const fs::path his = shared.Path() / "his";
    // parent/copy is the real target, and intoTheirs is where files would land if parent were
    // swapped for the link to their folder.
    fs::create_directories(parent / "copy");
    const fs::path intoTheirs = theirs.Path() / "copy";
    fs::create_directories(intoTheirs);
    ASSERT_EQ(::chown(theirs.Path().c_str(), test_support::kOtherUser, test_support::kOtherUser),
              0);
    ASSERT_EQ(::chown(intoTheirs.c_str(), test_support::kOtherUser, test_support::kOtherUser), 0);
    // The swapper runs in its own process until End stops it, replacing parent with the link again
    // and again.
    const pid_t swapper = test_support::SwapForHisLinkInALoop(parent, his, theirs.Path());
    constexpr int kCopies = 300;
    int refused = 0, refusedUntold = 0, throughHis = 0, filesThroughHis = 0, throughHisUntold = 0;
    for (int copy = 0; copy < kCopies; ++copy) {
        RecordingMessageSink messages;
        messages.SetAnswer(true);
        CCopyProgramDlg dialog(nullptr, program.Path().string(), (parent / "copy").string());
        dialog.CopyProgramThread();
        const std::vector<std::string> texts = messages.Texts();
        // Any failed copy must end with a box that names another user as the reason.
        if (dialog.m_nFailures > 0) {
            ++refused;
            const bool told =
                !texts.empty() && texts.back().find("another user") != std::string::npos;
            refusedUntold += told ? 0 : 1;
            EXPECT_TRUE(told) << (texts.empty() ? std::string("no box") : texts.back());
        }
        int landed = 0;
        // Any regular file under intoTheirs means a copy went through the link.
        for (auto it = fs::recursive_directory_iterator(intoTheirs);
             it != fs::recursive_directory_iterator(); ++it) {
            landed += it->is_regular_file() ? 1 : 0;
        }
        if (landed > 0) {
            ++throughHis;
            filesThroughHis += landed;
            throughHisUntold += dialog.m_nFailures == 0 ? 1 : 0;
            // The folder is rebuilt with the other user's ownership so that the next round starts
            // the same way.
            fs::remove_all(intoTheirs);
            fs::create_directory(intoTheirs);
            ASSERT_EQ(
                ::chown(intoTheirs.c_str(), test_support::kOtherUser, test_support::kOtherUser), 0);
        }
    }
    test_support::End(swapper);
    // The tally is printed whether or not the expectations hold.
    std::printf(
        "%d copies while the target's parent was swapped: %d refused (%d without saying why); "
        "%d wrote %d files through the other user's link (%d of them reporting no fault)\n",
        kCopies, refused, refusedUntold, throughHis, filesThroughHis, throughHisUntold);
    EXPECT_EQ(throughHis, 0);
    EXPECT_EQ(refusedUntold, 0);
    // Some copies must be refused and some must succeed, showing that the swaps really interleaved
    // with the copies.
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, kCopies);
}

}  // namespace
