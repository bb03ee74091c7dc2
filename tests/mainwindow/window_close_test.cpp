// The main window's close and disconnect against what may still run when they come: a snapshot on
// a disk that stops answering, and a re-login the user or a break started just before.

#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "live_window_fixture.h"
#include "test_support/fuse_folder.h"
#include "test_support/temp_folder.h"
#include "test_support/window_pause.h"
#include "ui/message_ids.h"
#include "ui/window_message.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_support::PumpUntil;

double MsSince(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// Lets the window's events run for `ms` of real time.
void PumpFor(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    PumpUntil([&] { return Clock::now() >= end; });
}

using WindowCloseTest = LiveWindowTest;

// A re-login the window posted itself (as after a stream that broke twice) runs as a device
// command: a pause of up to 2 s, the disconnect, then the re-login thread. A close 0 to 200 ms
// into it cancels that command, and nothing of it starts after the close: no request reaches the
// device once the window is gone, and no thread of a session is left.
TEST_F(WindowCloseTest, AReLoginFollowedByACloseLeavesNoSession) {
    constexpr int kRuns = 20;
    for (int run = 0; run < kRuns; ++run) {
        const int delayMs = run * 200 / (kRuns - 1);
        SCOPED_TRACE("close " + std::to_string(delayMs) + " ms after the re-login");
        ASSERT_TRUE(Open());
        ASSERT_TRUE(WaitForFrames(1));
        ASSERT_TRUE(ui::PostMessage(g_lpApp->h_MainDialogHandle, ui::WM_RELOGIN, 0, 0));
        ASSERT_TRUE(PumpUntil([&] { return Window().IsWaitingForDevice(); }));
        PumpFor(delayMs);
        ASSERT_TRUE(Window().DestroyWindow());
        device.ClearRequests();
        // What the cancelled command would still do, its pause and the re-login's waits, passes
        // in a moment of real time.
        platform::SetClockSpeed(20.0);
        EXPECT_FALSE(device.WaitForRequests("", 1, std::chrono::seconds(1)))
            << device.Requests().front().path << " after the close";
        platform::SetClockSpeed(1.0);
        const KernelObject& app = *g_lpApp;
        for (const platform::HandleField* thread :
             {&app.h_ReLoginThread, &app.h_ConnectionThread, &app.h_GetJpegImageThread,
              &app.h_ComposeImageDataThread, &app.h_ShowImageDataThread}) {
            EXPECT_FALSE(*thread) << "a session thread runs on after the close";
        }
        EXPECT_EQ(app.m_fConnected, 0u);
        EndSession();
    }
}

// The user presses disconnect while a snapshot's notice holds the status line: the line says
// the disconnect at once, not the snapshot for the rest of the notice's time.
TEST_F(WindowCloseTest, ADisconnectAfterASnapshotIsWhatTheStatusLineSays) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitForFrames(3));
    Window().OnCommand(1004);
    ASSERT_TRUE(StatusLineShows([](const std::string& text) {
        return text.starts_with("Snapshot ") && text.ends_with(" saved");
    }));
    Window().OnCommand(1002);
    EXPECT_EQ(Window().StatusText(), "DISCONNECT!!");
    ASSERT_TRUE(WaitForCommand());
    EXPECT_EQ(g_lpApp->m_fConnected, 0u);
}

// Presses that come faster than the pictures each make a snapshot of their own.
TEST_F(WindowCloseTest, EachSnapshotPressMakesASnapshot) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitForFrames(3));
    for (int press = 0; press < 3; ++press) {
        Window().OnCommand(1004);
    }
    const auto written = [&] {
        return std::distance(std::filesystem::directory_iterator(snapshots.Path()),
                             std::filesystem::directory_iterator());
    };
    EXPECT_TRUE(PumpUntil([&] { return written() == 3; })) << written();
    ASSERT_TRUE(WaitForFrames(3));
    EXPECT_EQ(written(), 3);
}

// Presses that no picture came for before the disconnect are told as not saved, not taken of
// the next session's first picture.
TEST_F(WindowCloseTest, PressesNoPictureCameForBeforeADisconnectAreToldAsNotSaved) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitForFrames(3));
    Window().OnCommand(1004);
    Window().OnCommand(1004);
    g_lpApp->m_fVideoReady = 0;  // as a stream that stalls: no paint takes them
    Window().OnCommand(1002);
    ASSERT_TRUE(WaitForCommand());
    EXPECT_TRUE(StatusLineShows("Snapshot not saved: no picture came"));
    EXPECT_EQ(g_lpApp->m_fSnapshotRequest, 0u);
    Window().OnCommand(1002);
    ASSERT_TRUE(WaitForCommand());
    ASSERT_TRUE(WaitForFrames(3));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(snapshots.Path()),
                            std::filesystem::directory_iterator()),
              0);
}

// A snapshot that fails just before the user disconnects: the line says the disconnect at once,
// the failure and why once the disconnect is done, and then the disconnect again.
TEST_F(WindowCloseTest, ASnapshotThatFailedJustBeforeADisconnectIsToldAfterIt) {
    const std::filesystem::path notAFolder = snapshots.Path() / "a file";
    std::ofstream(notAFolder).close();
    presetSettings = [&](::CSettingINI& settings) { settings.m_strSnapshotPath = notAFolder; };
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitForFrames(3));
    Window().OnCommand(1004);
    ASSERT_TRUE(StatusLineShows("Snapshot not saved: not a folder"));
    Window().OnCommand(1002);
    EXPECT_EQ(Window().StatusText(), "DISCONNECT!!");
    ASSERT_TRUE(WaitForCommand());
    EXPECT_EQ(g_lpApp->m_fConnected, 0u);
    EXPECT_TRUE(StatusLineShows("Snapshot not saved: not a folder"));
    EXPECT_TRUE(StatusLineShows("DISCONNECT!!"));
}

// The snapshot folder on a disk that stops answering for 10 s: the snapshots wait for it off the
// window's paths. The pictures go on, a disconnect ends in its own time, the next session's
// pictures come, and the close blocks the window's thread no longer than a close does; each
// snapshot is written once the disk answers again.
TEST_F(WindowCloseTest, SnapshotsOnADiskThatStopsAnsweringHoldNothingBack) {
    test_support::RunOnFuseDisk("WindowCloseTest.DISABLED_OnADiskThatStopsAnswering");
}

TEST_F(WindowCloseTest, DISABLED_OnADiskThatStopsAnswering) {
    test_support::TempFolder disk;
    test_support::FuseDiskFolder folder(disk.Path());
    folder.Mount();
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    // Frames come ten a second: the pictures that wait for the disk never come.
    constexpr int kPatienceMs = 20'000;
    presetSettings = [&](::CSettingINI& settings) {
        settings.m_strSnapshotPath = folder.Path().string();
    };
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitForFrames(3));
    folder.StopAnswering();
    const auto stopped = Clock::now();
    // The disk answers again 10 s after it stopped, or once the window has closed if that takes
    // longer (a busy machine), though never later than 40 s: what waits for the disk then ends.
    // Each step below must end before the disk answers; what waited for it is done before it goes.
    std::atomic<bool> closed{false};
    std::atomic<bool> answered{false};
    std::thread answerer([&] {
        while (Clock::now() < stopped + std::chrono::seconds(40) &&
               (Clock::now() < stopped + std::chrono::seconds(10) || !closed)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        answered = true;
        folder.AnswerAgain();
    });
    std::shared_ptr<void> answerAgain(nullptr, [&](void*) {
        platform::SetClockSpeed(1.0);
        closed = true;
        answerer.join();
        Window().DestroyWindow();
        platform::JoinAllThreads();
    });

    Window().OnCommand(1004);
    ASSERT_TRUE(PumpUntil([] { return g_lpApp->m_fSnapshotRequest == 0; }));
    EXPECT_TRUE(WaitForFrames(5, kPatienceMs) && !answered) << "the pictures wait for the disk";

    // The disconnect's waits are timed on the program's clock, here at a tenth of real time: a
    // wait for a thread held on the disk (a stop and its grace, seconds) counts in full, what a
    // busy machine adds to its steps a tenth.
    platform::SetClockSpeed(0.1);
    const std::uint32_t pressedTick = platform::GetTickCount();
    const auto pressed = Clock::now();
    Window().OnCommand(1002);
    ASSERT_TRUE(WaitForCommand());
    const std::uint32_t disconnectClockMs = platform::GetTickCount() - pressedTick;
    const double disconnectMs = MsSince(pressed);
    platform::SetClockSpeed(1.0);
    EXPECT_EQ(g_lpApp->m_fConnected, 0u);
    EXPECT_LT(disconnectClockMs, 1'500u) << "the disconnect waited for the disk";
    EXPECT_FALSE(answered) << "the disconnect waited for the disk";

    Window().OnCommand(1002);
    ASSERT_TRUE(WaitForCommand());
    EXPECT_TRUE(WaitForFrames(3, kPatienceMs))
        << "the next session's pictures wait for the snapshot";
    Window().OnCommand(1004);
    ASSERT_TRUE(PumpUntil([] { return g_lpApp->m_fSnapshotRequest == 0; }));
    EXPECT_TRUE(WaitForFrames(2, kPatienceMs) && !answered) << "the pictures wait for the disk";

    const WindowPauseMeter meter;
    PumpFor(20);
    ASSERT_TRUE(Window().DestroyWindow());
    EXPECT_FALSE(answered) << "the close waited for the disk";
    closed = true;
    PumpFor(20);
    // A close held by the disk is held past the stop it gives the show thread and its grace
    // (3 s); a quiet machine's close is blocked about 130 ms, a busy one's joins take longer.
    EXPECT_LT(meter.LongestBlockedMs(), 1'000.0) << "the close waited for the disk";
    std::printf(
        "disk stopped: disconnect %.0f ms (%u ms of its clock), close blocked %.0f ms "
        "(longest pause %.0f ms), closed %.0f ms after the disk stopped\n",
        disconnectMs, disconnectClockMs, meter.LongestBlockedMs(), meter.LongestMs(),
        MsSince(stopped));

    // Written once the disk answers, the window gone: both snapshots, whole.
    answerAgain.reset();
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
        EXPECT_FALSE(QImage(QString::fromStdString(file.string())).isNull()) << file;
    }
}

}  // namespace
