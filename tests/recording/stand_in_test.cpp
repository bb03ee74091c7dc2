// A recording on a file system without nameless files (a seam of the file gate refuses them
// here) whose stand-in fills before the note keeper has made its file: what the box calls kept
// is in the file made by its name before the box says so, and the next start finishes it.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "recorder_harness.h"
#include "recording/output_file.h"
#include "recording/record_notes.h"
#include "recording/record_recovery.h"
#include "test_support/gate.h"

namespace {

using namespace recording;
using namespace recording_test;

using StandIn = RecorderSession;

TEST_F(StandIn, FullBeforeItsFileIsMadeItsFramesAreInTheFileBeforeTheBoxCallsThemKept) {
    platform::RefuseNamelessFiles(true);
    test_support::Gate noting;
    const struct Undo {
        ~Undo() {
            SetRecordingStepHook(nullptr);
            platform::RefuseNamelessFiles(false);
        }
    } undo;
    // The note waits as for a copy of the program that holds the notes for long.
    SetRecordingStepHook([&](std::string_view step) {
        if (step == "noting") {
            noting.Pass();
        }
    });
    ASSERT_EQ(set.m_UserRecord.StartRecord(records.Path().string()), 1u);
    ASSERT_TRUE(WaitRecording(set.m_UserRecord));
    ASSERT_TRUE(noting.WaitUntilHeld());
    // Frames small enough that the index of so many does not fit in what the stand-in has left,
    // so the close cannot end the file either, and few enough that it rolls over to no other.
    constexpr std::size_t kFrameBytes = 16 << 10;
    constexpr auto kFrames = static_cast<std::uint32_t>(kStandInBytes / kFrameBytes + 16);
    Push(1, kFrames, kFrameBytes);
    ASSERT_TRUE(WaitRecording(set.m_UserRecord, false)) << "the full stand-in ended nothing";
    EXPECT_TRUE(messages.Texts().empty()) << "called kept while only in memory";
    EXPECT_TRUE(FilesIn(records.Path(), ".qrn").empty());

    noting.Open();
    NoteKeeper::Instance().Drain();
    const auto files = FilesIn(records.Path(), ".qrn");
    ASSERT_EQ(files.size(), 1u);
    const auto boxes = messages.Texts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("frames written before are kept, and the next start"),
              std::string::npos)
        << boxes[0];
    const std::vector<RecordingNote> notes = ReadRecordingNotes(program.Path().string());
    ASSERT_EQ(notes.size(), 1u) << "left un-noted, the next start cannot finish it";
    EXPECT_EQ(notes[0].Path(), files[0]);

    const RecoveryResult start = FinishNotedRecordings(program.Path().string(), "192.168.1.10");
    ASSERT_EQ(start.finished.size(), 1u);
    const auto ids = FrameIds(files[0]);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids, Range(1, static_cast<std::uint32_t>(ids.size())));
    EXPECT_NE(boxes[0].find(std::to_string(ids.size()) + " frames"), std::string::npos) << boxes[0];
}

}  // namespace
