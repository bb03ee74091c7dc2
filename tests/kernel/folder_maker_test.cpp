#include "kernel/folder_maker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "kernel/trace_log.h"
#include "platform/thread.h"
#include "test_support/bytes.h"
#include "test_support/fuse_folder.h"
#include "test_support/recording_message_sink.h"
#include "test_support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

class FolderMakerTest : public ::testing::Test {
protected:
    FolderMakerTest() { TraceLogInit(300, program.Path().string() + "/"); }
    ~FolderMakerTest() override {
        platform::JoinAllThreads();
        TraceLogClose();
    }

    // trace.log as it stands once the log's writer has caught up.
    std::string Trace() const {
        TraceLogFlush();
        return test_support::ReadAll(program.Path() / "trace.log");
    }

    // Waits up to `seconds` for `done`.
    template <class Done>
    static bool WaitUntil(Done done, int seconds = 30) {
        for (const auto end = Clock::now() + std::chrono::seconds(seconds); !done();) {
            if (Clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    static std::string NotAnswering(const std::filesystem::path& folder, const std::string& use,
                                    const std::string& tail) {
        return "The " + use + " folder " + folder.string() +
               " does not answer: its disk may have stopped (a network share, a USB disk). " + tail;
    }

    test_support::TempFolder program;
    test_support::RecordingMessageSink messages;
    FolderMaker& maker = FolderMaker::Instance();
};

// A folder that answers is made at once with the folders on its way; one that cannot be made
// (a file stands on its way) is told in trace.log, and neither is waited for past its answer.
TEST_F(FolderMakerTest, AFolderIsMadeAndOneThatCannotBeIsToldInTheTrace) {
    test_support::TempFolder root;
    const std::filesystem::path made = root.Path() / "records" / "day";
    std::ofstream(root.Path() / "file") << "x";
    const std::filesystem::path refused = root.Path() / "file" / "shots";
    maker.Make(made.string(), "record");
    EXPECT_EQ(maker.Answering(refused.string(), "snapshot", 10'000), "");
    ASSERT_TRUE(WaitUntil([&] { return maker.Waiting() == 0; }));
    EXPECT_TRUE(std::filesystem::is_directory(made));
    EXPECT_NE(Trace().find("The snapshot folder " + refused.string() + " could not be made: "),
              std::string::npos)
        << Trace();
    EXPECT_EQ(Trace().find(made.string()), std::string::npos) << "a folder made is no news";
    EXPECT_TRUE(messages.Texts().empty());
}

// A disk that stops answering (a FUSE server stopped): the making returns at once, the user is
// told once the folder has not answered for a while, a recording is refused in words, a few
// folders wait at most, and the folders are made and the answer told once the disk answers.
// The program's end does not wait for the disk.
TEST_F(FolderMakerTest, AFolderOnADiskThatStopsAnsweringHoldsNoOneBack) {
    test_support::RunOnFuseDisk("FolderMakerTest.DISABLED_OnADiskThatStopsAnswering");
}

TEST_F(FolderMakerTest, DISABLED_OnADiskThatStopsAnswering) {
    test_support::TempFolder under;
    test_support::FuseDiskFolder disk(under.Path());
    disk.Mount();
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    const std::filesystem::path shots = disk.Path() / "shots" / "day";
    std::optional<test_support::StoppedDisk> stopped(std::in_place, disk);
    maker.Make(shots.string(), "snapshot");
    maker.Make(shots.string(), "snapshot");
    EXPECT_FALSE(stopped->Answered()) << "the making waited for the disk";
    EXPECT_EQ(maker.Waiting(), 1u) << "one making for one folder";
    const std::string told = NotAnswering(shots, "snapshot", "Snapshots wait until it answers.");
    ASSERT_TRUE(WaitUntil([&] { return !messages.Texts().empty(); }));
    EXPECT_FALSE(stopped->Answered());
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{told});
    EXPECT_NE(Trace().find(told), std::string::npos);
    // The user was told: a recording there is refused at once, in words.
    EXPECT_EQ(maker.Answering(shots.string(), "record", 60'000),
              NotAnswering(shots, "record", "Recordings are not started there until it answers."));
    EXPECT_FALSE(stopped->Answered()) << "the recording waited for the disk";
    // A folder not yet known to be silent is waited for no longer than the caller says.
    const std::filesystem::path records = disk.Path() / "records";
    EXPECT_NE(maker.Answering(records.string(), "record", FolderMaker::kRecordingWaitMs), "");
    EXPECT_FALSE(stopped->Answered());
    // A few wait at most: the next is refused in words.
    for (int i = 2; i < static_cast<int>(FolderMaker::kMostWaiting); ++i) {
        maker.Make((disk.Path() / std::to_string(i)).string(), "record");
    }
    EXPECT_EQ(maker.Waiting(), FolderMaker::kMostWaiting);
    const std::filesystem::path beyond = disk.Path() / "beyond";
    maker.Make(beyond.string(), "record");
    const std::vector<std::string> texts = messages.Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "The record folder " + beyond.string() +
                             " was not made: 8 folders on disks that do not answer still wait"),
              1);
    EXPECT_FALSE(stopped->Answered());

    stopped->Answer();
    ASSERT_TRUE(WaitUntil([&] { return maker.Waiting() == 0; }));
    EXPECT_TRUE(std::filesystem::is_directory(shots));
    EXPECT_TRUE(std::filesystem::is_directory(records));
    EXPECT_FALSE(std::filesystem::exists(beyond));
    EXPECT_NE(Trace().find("The snapshot folder " + shots.string() + " answers again"),
              std::string::npos)
        << Trace();

    // The program's end stops the watch at once; the making finishes once the disk answers.
    stopped.emplace(disk);
    const std::filesystem::path late = disk.Path() / "late";
    maker.Make(late.string(), "record");
    platform::JoinAllThreads();
    EXPECT_FALSE(stopped->Answered()) << "the program's end waited for the disk";
    EXPECT_EQ(maker.Waiting(), 0u);
    stopped->Answer();
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::is_directory(late); }));
    EXPECT_TRUE(disk.WaitUntilLetGo());
}

}  // namespace
