// A recording on a file system without nameless files (a seam of the file gate refuses them
// here) whose stand-in fills before the note keeper has made its file: what the box calls kept
// is in the file made by its name before the box says so, and the next start finishes it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "recorder_harness.h"
#include "recording/note_keeper.h"
#include "recording/output_file.h"
#include "recording/record_notes.h"
#include "recording/record_recovery.h"
#include "test_support/gate.h"

namespace {

using namespace recording;
using namespace recording_test;

namespace fs = std::filesystem;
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
    EXPECT_NE(boxes[0].find("frames written before are kept, and a later start"),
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

// A stand-in's bytes go into the file made by its name while the note that stands for that
// file empty (noted before it was made, without an inode) is still there; only then does that note
// go. So a crash between never leaves the file made empty under its own note alone, which the next
// start takes for a recording that got no frame and removes.
TEST_F(StandIn, ItsBytesGoIntoItsFileBeforeItsFirstNoteGoes) {
    const std::string programFolder = program.Path().string();
    const int folder = ::open(records.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int held = ::memfd_create("stand-in", MFD_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_GE(held, 0);
    const Bytes bytes = NumberedFrame(1, 5000);
    ASSERT_EQ(::write(held, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    RecordingNote first{records.Path().string(), "USER_MJPEG_x.qrn", 0, 0, false, ::getpid()};
    IdentifyNotedFile(first, folder, false);
    std::vector<RecordingNote> notedWhenMade;
    auto file = std::make_shared<KeptFile>(
        first, held, folder, KeptFile::Kind::StandIn,
        [](int i) { return "USER_MJPEG_x_" + std::to_string(i + 1) + ".qrn"; },
        KeptFile::Recorder{
            [](const std::string& told) { ADD_FAILURE() << told; },
            [&](const KeptFile&) { notedWhenMade = ReadRecordingNotes(programFolder); }});
    ::close(held);
    ::close(folder);
    NoteKeeper::Instance().Note(programFolder, file);
    NoteKeeper::Instance().Framed(programFolder, file);
    NoteKeeper::Instance().Drain();

    EXPECT_TRUE(std::any_of(notedWhenMade.begin(), notedWhenMade.end(),
                            [&](const RecordingNote& n) { return n == first; }))
        << "the note of the empty file went before the bytes were moved";
    const fs::path path = records.Path() / first.name;
    EXPECT_EQ(ReadBytes(path), bytes);
    const std::vector<RecordingNote> notes = ReadRecordingNotes(programFolder);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].inode, 0u);

    NoteKeeper::Instance().Finish(
        {programFolder, file, false, std::nullopt, nullptr, true, nullptr});
    file.reset();
    NoteKeeper::Instance().Drain();
    EXPECT_TRUE(ReadRecordingNotes(programFolder).empty());
}

}  // namespace
