// An alarm recording that the disk ends while its alarm lasts: tried again in a new file at the
// recorder's own pace until the disk takes writes, then recorded on; the tries end with the alarm.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "kernel/trace_log.h"
#include "recorder_harness.h"
#include "recording/record_notes.h"

namespace {

using namespace recording;
using namespace recording_test;

// Frames that a disk of kFullAt bytes a file cannot take one of, header and all.
constexpr std::size_t kFrameBytes = 10'000;
constexpr rlim_t kFullAt = 5'000;

// Counts the record files the recorders make: each try makes one.
class MadeFiles {
public:
    MadeFiles() {
        SetRecordingStepHook([this](std::string_view step) {
            if (step == "made") {
                ++m_made;
            }
        });
    }
    ~MadeFiles() { SetRecordingStepHook(nullptr); }
    MadeFiles(const MadeFiles&) = delete;
    MadeFiles& operator=(const MadeFiles&) = delete;

    int Count() const { return m_made; }

private:
    std::atomic<int> m_made{0};
};

// trace.log in the test's program folder, for the test's length.
class TraceLog {
public:
    explicit TraceLog(const std::filesystem::path& folder) : m_path(folder / "trace.log") {
        TraceLogInit(300, folder.string() + "/");
    }
    ~TraceLog() { TraceLogClose(); }
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    std::string Text() const {
        TraceLogFlush();
        std::ifstream in(m_path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path m_path;
};

class AlarmRetry : public RecorderSession {
protected:
    // Waits (real time, generously) for `condition`.
    static bool Eventually(const std::function<bool()>& condition) {
        for (int i = 0; i < 20'000; ++i) {
            if (condition()) {
                return true;
            }
            platform::Sleep(1);
        }
        return false;
    }

    // The alarm's file failed, and its thread has left the frame loop to wait for its next try.
    bool WaitTryPending() {
        return Eventually([this] {
            return set.m_AlarmRecord.m_fRetryPending && set.m_AlarmRecord.m_fRecording == 0 &&
                   set.m_AlarmRecord.RecordFilePath().empty();
        });
    }

    // Moves the clock on by `ms`, to a try, and waits until the try has made its file, the
    // test's `files`th, and records into it: the file's path.
    std::filesystem::path TryAfter(std::uint32_t ms, int files) {
        MoveHoldClock(ms);
        EXPECT_TRUE(Eventually([&] { return made.Count() == files; }));
        EXPECT_TRUE(WaitRecording(set.m_AlarmRecord));
        return set.m_AlarmRecord.RecordFilePath();
    }

    // An alarm recording of frames 1 to 5, which the disk ends at frame 6.
    void RecordUntilTheDiskFills(FullDisk& full) {
        Push(1, 3, kFrameBytes);
        ASSERT_EQ(set.StartAlarmRecord(records.Path().string()), 1u);
        ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
        Push(4, 2, kFrameBytes);
        // Its note is written before the disk fills: a note the disk refuses is another test's.
        NoteKeeper::Instance().Drain();
        full.At(kFullAt);
        Push(6, 1, kFrameBytes);
    }

    MadeFiles made;
};

// The disk fills during a lasting alarm: the recording ends with a box that says it is tried again,
// and the parser starts none meanwhile. The thread tries a new file every 5 s of the clock and not
// between; a try the full disk ends is told nowhere. Once the disk takes writes, the next try
// records the rest of the alarm in a new file that begins with the frame the first one failed on,
// the user is told once that the recording goes on, and the file is listed when the alarm ends.
TEST_F(AlarmRetry, ARecordingTheDiskEndedGoesOnInANewFileOnceTheDiskTakesWrites) {
    TraceLog trace(program.Path());
    FullDisk full;
    RecordUntilTheDiskFills(full);
    ASSERT_TRUE(WaitTryPending());
    EXPECT_TRUE(set.AlarmItemPending()) << "the parser would open a file for every frame";
    EXPECT_EQ(set.StartAlarmRecord(records.Path().string()), 0u);
    ASSERT_EQ(messages.Texts().size(), 1u) << messages.Texts().front();
    const std::string failed = messages.Texts()[0];
    EXPECT_TRUE(failed.starts_with(std::string(kWriteRecordFileFailed) + ".\n")) << failed;
    EXPECT_NE(failed.find("the 5 frames written before are kept"), std::string::npos) << failed;
    EXPECT_NE(failed.find("\nWhile the alarm lasts, its recording is tried again every 5 "
                          "seconds, in a new file.\n"),
              std::string::npos)
        << failed;

    // A clock that does not move makes no try, however many frames come.
    Push(7, 3, kFrameBytes);
    MoveHoldClock(CAlarmRecord::kAlarmRetryMs - 1);
    Push(10, 1, kFrameBytes);
    EXPECT_EQ(made.Count(), 1);
    ASSERT_FALSE(TryAfter(1, 2).empty());
    Push(11, 1, kFrameBytes);  // the try's first frame meets the full disk
    ASSERT_TRUE(WaitTryPending());
    EXPECT_EQ(made.Count(), 2);
    EXPECT_EQ(messages.Texts().size(), 1u) << messages.Texts().back();
    EXPECT_EQ(status.Texts(), std::vector<std::string>{kWriteRecordFileFailed});

    full.Lift();
    const std::filesystem::path again = TryAfter(CAlarmRecord::kAlarmRetryMs, 3);
    Push(12, 3, kFrameBytes);
    EXPECT_TRUE(set.AlarmItemPending());
    ASSERT_EQ(messages.Texts().size(), 2u);
    EXPECT_EQ(messages.Texts()[1],
              "The alarm recording goes on in a new file, " + again.string() + ".");
    EXPECT_EQ(status.Texts(),
              (std::vector<std::string>{kWriteRecordFileFailed, kAlarmRecordGoesOn}));

    set.StopAlarmRecord();
    MoveHoldClock(CAlarmRecord::kAlarmHoldMs);
    ASSERT_TRUE(WaitAlarmFinished());
    ASSERT_TRUE(WaitListed(1));
    const auto entries = AlarmEntries();
    EXPECT_EQ(entries[0].strFilePath, again.string());
    EXPECT_EQ(entries[0].dwFrames, 9u);
    EXPECT_EQ(FrameIds(again), Range(6, 9));
    // The file the disk ended stays noted, for the next start to finish.
    const auto files = RecordFiles();
    ASSERT_EQ(files.size(), 2u);
    const auto notes = ReadRecordingNotes(program.Path().string());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].Path(), again);

    const std::string log = trace.Text();
    EXPECT_NE(log.find("tried again every 5 seconds, in a new file."), std::string::npos) << log;
    EXPECT_NE(
        log.find("The alarm recording goes on in a new file, " + again.string() + " (try 2)."),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("no file was kept"), std::string::npos) << "a try is told of: " << log;
}

// Room for fewer frames than the ring holds: the try's file takes what fits and is a recording like
// any other, told as going on, then as failed, kept whole and listed; the next try begins with the
// frame it failed on.
TEST_F(AlarmRetry, ATryTheDiskEndsAfterItsFirstFramesIsKeptAndToldOf) {
    FullDisk full;
    RecordUntilTheDiskFills(full);
    ASSERT_TRUE(WaitTryPending());
    Push(7, 3, kFrameBytes);
    // The header, three frames of 10,025 bytes and their index.
    full.At(82 + 3 * 10'025 + 28);
    const std::filesystem::path again = TryAfter(CAlarmRecord::kAlarmRetryMs, 2);
    Push(10, 1, kFrameBytes);
    ASSERT_TRUE(WaitTryPending());
    ASSERT_EQ(messages.Texts().size(), 2u);
    EXPECT_EQ(messages.Texts()[1],
              "The alarm recording goes on in a new file, " + again.string() + ".");
    EXPECT_EQ(status.Texts(), (std::vector<std::string>{kWriteRecordFileFailed, kAlarmRecordGoesOn,
                                                        kWriteRecordFileFailed}));
    ASSERT_TRUE(WaitListed(1));
    EXPECT_EQ(AlarmEntries()[0].strFilePath, again.string());
    EXPECT_EQ(FrameIds(again), Range(6, 3));

    full.Lift();
    const std::filesystem::path third = TryAfter(CAlarmRecord::kAlarmRetryMs, 3);
    Push(11, 1, kFrameBytes);
    set.m_AlarmRecord.StopRecord();
    ASSERT_TRUE(WaitListed(2));
    EXPECT_EQ(FrameIds(third), Range(9, 3));
}

// A full disk that holds the notes too: a try the disk ends before its first frame is dropped, and
// is not told of as a recording kept un-noted; the try that goes on is noted as any recording.
TEST_F(AlarmRetry, ATryThatCouldNotBeNotedIsToldOfOnlyWhenItGoesOn) {
    FullDisk full;
    RecordUntilTheDiskFills(full);
    ASSERT_TRUE(WaitTryPending());
    full.At(100);  // no room for a note
    ASSERT_FALSE(TryAfter(CAlarmRecord::kAlarmRetryMs, 2).empty());
    Push(7, 1, kFrameBytes);
    ASSERT_TRUE(WaitTryPending());
    NoteKeeper::Instance().Drain();
    full.Lift();
    const std::filesystem::path again = TryAfter(CAlarmRecord::kAlarmRetryMs, 3);
    Push(8, 1, kFrameBytes);
    NoteKeeper::Instance().Drain();
    const auto boxes = messages.Texts();
    ASSERT_EQ(boxes.size(), 2u) << boxes[1];
    EXPECT_TRUE(boxes[0].starts_with(kWriteRecordFileFailed)) << boxes[0];
    EXPECT_EQ(boxes[1], "The alarm recording goes on in a new file, " + again.string() + ".");
    set.m_AlarmRecord.StopRecord();
    ASSERT_TRUE(WaitListed(1));
}

// What ends the tries: the alarm's end (a new alarm then starts a recording at once), and the
// window's close. A file that fails in the hold after the alarm ended is not tried again. Tries
// that failed are told in one line of trace.log.
enum class TriesEnd { AlarmEnds, WindowCloses, FailsInTheHold };

class AlarmRetryEnd : public AlarmRetry, public ::testing::WithParamInterface<TriesEnd> {};

TEST_P(AlarmRetryEnd, TheTriesEndWithTheAlarm) {
    TraceLog trace(program.Path());
    FullDisk full;
    if (GetParam() == TriesEnd::FailsInTheHold) {
        Push(1, 3, kFrameBytes);
        ASSERT_EQ(set.StartAlarmRecord(records.Path().string()), 1u);
        ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
        Push(4, 2, kFrameBytes);
        NoteKeeper::Instance().Drain();
        set.StopAlarmRecord();
        full.At(kFullAt);
        Push(6, 1, kFrameBytes);
        ASSERT_TRUE(WaitRecording(set.m_AlarmRecord, false));
        ASSERT_EQ(messages.Texts().size(), 1u);
        EXPECT_EQ(messages.Texts()[0].find("tried again"), std::string::npos)
            << messages.Texts()[0];
    } else {
        RecordUntilTheDiskFills(full);
        ASSERT_TRUE(WaitTryPending());
        ASSERT_FALSE(TryAfter(CAlarmRecord::kAlarmRetryMs, 2).empty());
        Push(7, 1, kFrameBytes);
        ASSERT_TRUE(WaitTryPending());
        if (GetParam() == TriesEnd::AlarmEnds) {
            set.StopAlarmRecord();
        } else {
            set.StopAllRecording();
        }
    }
    EXPECT_FALSE(set.m_AlarmRecord.m_fRetryPending);
    EXPECT_FALSE(set.AlarmItemPending()) << "the parser may start the next recording";
    full.Lift();
    MoveHoldClock(CAlarmRecord::kAlarmRetryMs);
    EXPECT_EQ(set.m_AlarmRecord.RecordFilePath(), std::filesystem::path());
    const std::string log = trace.Text();
    if (GetParam() != TriesEnd::FailsInTheHold) {
        EXPECT_NE(log.find("The alarm recording could not go on: 1 try in a new file failed; the "
                           "last: " +
                           std::string(kWriteRecordFileFailed) + ": "),
                  std::string::npos)
            << log;
    }
    if (GetParam() == TriesEnd::AlarmEnds) {
        const int before = made.Count();
        ASSERT_EQ(set.StartAlarmRecord(records.Path().string()), 1u);
        EXPECT_EQ(made.Count(), before + 1);
        set.m_AlarmRecord.StopRecord();
    }
}

INSTANTIATE_TEST_SUITE_P(, AlarmRetryEnd,
                         ::testing::Values(TriesEnd::AlarmEnds, TriesEnd::WindowCloses,
                                           TriesEnd::FailsInTheHold),
                         [](const ::testing::TestParamInfo<TriesEnd>& info) {
                             switch (info.param) {
                                 case TriesEnd::AlarmEnds:
                                     return "AlarmEnds";
                                 case TriesEnd::WindowCloses:
                                     return "WindowCloses";
                                 case TriesEnd::FailsInTheHold:
                                     return "FailsInTheHold";
                             }
                             return "";
                         });

}  // namespace
