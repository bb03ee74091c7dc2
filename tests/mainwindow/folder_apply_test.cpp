// The settings sheet's apply and the record button with the record and snapshot folders on a
// disk that stops answering.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "config/my_system_dialog.h"
#include "kernel/folder_maker.h"
#include "live_window_fixture.h"
#include "test_support/answer_dialog.h"
#include "test_support/fuse_folder.h"
#include "test_support/pump.h"
#include "test_support/temp_folder.h"
#include "test_support/window_pause.h"

namespace {

using test_support::PumpUntil;

using FolderApplyTest = LiveWindowTest;

// The user picks a record and a snapshot folder on a disk that has stopped (a network share, a
// stalled USB disk: FUSE here, its server stopped) and applies, twice: the window goes on, the
// pictures too, and the user is told of each folder once; the record button is refused in
// words, and the window is blocked no longer than a moment; once the disk answers the folders
// are made.
TEST_F(FolderApplyTest, FoldersOnADiskThatStopsAnsweringHoldBackNeitherApplyNorRecording) {
    test_support::RunOnFuseDisk("FolderApplyTest.DISABLED_OnADiskThatStopsAnswering");
}

TEST_F(FolderApplyTest, DISABLED_OnADiskThatStopsAnswering) {
    test_support::TempFolder disk;
    test_support::FuseDiskFolder folder(disk.Path());
    folder.Mount();
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    const std::string newRecords = (folder.Path() / "records" / "new").string();
    const std::string newShots = (folder.Path() / "shots").string();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitForFrames(3));

    test_support::StoppedDisk stopped(folder);
    const auto applyFolders = [&] {
        const test_support::DialogAnswer applied =
            test_support::AnswerNextDialog<MySystemDialog>([&](MySystemDialog& sheet) {
                sheet.m_RecordPage.m_strRecordPath = newRecords;
                sheet.m_RecordPage.m_strSnapshotPath = newShots;
                sheet.m_btnApply.click();
            });
        return Command(1006);
    };
    const WindowPauseMeter meter;
    ASSERT_TRUE(applyFolders());
    EXPECT_FALSE(stopped.Answered()) << "the apply waited for the disk";
    EXPECT_EQ(g_lpApp->CSettingINI.m_strRecordPath, newRecords);
    const std::string tail =
        " does not answer: its disk may have stopped (a network share, a USB disk). ";
    const std::string recordsSilent = "The record folder " + newRecords + tail +
                                      "Recordings are not started there until it answers.";
    const std::string shotsSilent =
        "The snapshot folder " + newShots + tail + "Snapshots wait until it answers.";
    const auto told = [&](const std::string& text) {
        const std::vector<std::string> texts = messages.Texts();
        return std::count(texts.begin(), texts.end(), text);
    };
    EXPECT_TRUE(PumpUntil([&] { return told(recordsSilent) == 1 && told(shotsSilent) == 1; }));
    ASSERT_TRUE(applyFolders());
    EXPECT_EQ(FolderMaker::Instance().Waiting(), 2u) << "a second apply asks for no more";
    EXPECT_TRUE(WaitForFrames(5) && !stopped.Answered()) << "the pictures wait for the disk";

    Window().OnCommand(1005);
    EXPECT_FALSE(stopped.Answered()) << "the record button waited for the disk";
    EXPECT_EQ(LastMessage(), "Create record file is failed.\n" + recordsSilent);
    EXPECT_FALSE(components.Recorders().m_UserRecord.IsRecording());
    EXPECT_EQ(Window().GetDlgItem(1005)->GetImageIndex(), 0);
    EXPECT_EQ(told(recordsSilent), 1) << "each folder is told of once";
    EXPECT_EQ(told(shotsSilent), 1);
    // A window waiting for the disk is blocked until it answers; the apply and the record
    // button's refusal hold it a moment (kRecordingWaitMs at most: the folder was told of).
    EXPECT_LT(meter.LongestBlockedMs(), 1'000.0) << "the window waited for the disk";
    std::printf(
        "disk stopped: the apply and the record button blocked the window %.0f ms at "
        "most (longest pause %.0f ms)\n",
        meter.LongestBlockedMs(), meter.LongestMs());

    stopped.Answer();
    EXPECT_TRUE(PumpUntil([] { return FolderMaker::Instance().Waiting() == 0; }));
    EXPECT_TRUE(std::filesystem::is_directory(newRecords));
    EXPECT_TRUE(std::filesystem::is_directory(newShots));
}

}  // namespace
