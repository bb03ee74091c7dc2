// What a recording gives the disk, as the gate's syncs saw it: its note first, then its name,
// then its frames while it records, and at its close its file before its list entry and the
// removal of its note. A power cut keeps only what was synced, and in the order it was.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_gate.h"
#include "recorder_harness.h"
#include "recording/record_notes.h"
#include "recording/record_recovery.h"
#include "test_support/gate.h"

namespace {

namespace fs = std::filesystem;
using recording_test::RecorderSession;

struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
};

Identity Of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return {info.st_dev, info.st_ino, static_cast<std::uint64_t>(info.st_size)};
}

constexpr std::size_t kNone = ~std::size_t{0};

// Where in `syncs`, from `from` on, `of` was first synced with at least `size` bytes and as
// `dataOnly` asks (either kind when unset); kNone when never.
std::size_t Synced(const std::vector<platform::DiskSync>& syncs, const Identity& of,
                   std::size_t from = 0, std::uint64_t size = 0,
                   std::optional<bool> dataOnly = std::nullopt) {
    for (std::size_t i = from; i < syncs.size(); ++i) {
        const platform::DiskSync& s = syncs[i];
        if (s.device == of.device && s.inode == of.inode && s.size >= size &&
            (!dataOnly || s.dataOnly == *dataOnly)) {
            return i;
        }
    }
    return kNone;
}

class DiskSyncs : public RecorderSession {
protected:
    DiskSyncs() { platform::WatchSyncs(true); }
    ~DiskSyncs() override {
        platform::SlowSyncs(0);
        platform::WatchSyncs(false);
    }

    recording::RecordFileRecorder& Recorder(bool alarm) {
        return alarm ? static_cast<recording::RecordFileRecorder&>(set.m_AlarmRecord)
                     : set.m_UserRecord;
    }
    void Start(bool alarm) {
        const std::string path = records.Path().string();
        ASSERT_EQ(alarm ? set.StartAlarmRecord(path) : set.m_UserRecord.StartRecord(path), 1u);
        ASSERT_TRUE(WaitRecording(Recorder(alarm)));
    }
    void Stop(bool alarm) {
        if (alarm) {
            set.StopAlarmRecord();
            set.m_AlarmRecord.StopRecord();
            ASSERT_TRUE(WaitListed(1));
        } else {
            set.m_UserRecord.StopRecord();
        }
        recording::NoteKeeper::Instance().Drain();
    }

    // Waits (real time, generously: a second's round of syncs on a loaded machine) until `of`
    // is synced with at least `size` bytes (data only, as a recording is synced as it goes,
    // unless `dataOnly` says otherwise).
    static std::vector<platform::DiskSync> WaitSynced(const Identity& of, std::uint64_t size,
                                                      std::optional<bool> dataOnly = true) {
        for (int i = 0; i < 20'000; ++i) {
            std::vector<platform::DiskSync> syncs = platform::SyncsSeen();
            if (Synced(syncs, of, 0, size, dataOnly) != kNone) {
                return syncs;
            }
            platform::Sleep(1);
        }
        return platform::SyncsSeen();
    }
};

TEST_F(DiskSyncs, ARecordingsNoteThenItsNameThenItsFramesReachTheDiskWhileItRecords) {
    for (const bool alarm : {true, false}) {
        SCOPED_TRACE(alarm ? "alarm" : "manual");
        platform::WatchSyncs(true);
        // The note is written once the file holds frames, so the keeper names it straight after:
        // nothing but the order of their syncs keeps the name off the disk before the note.
        test_support::Gate noting;
        recording::SetRecordingStepHook([&](std::string_view step) {
            if (step == "noting") {
                noting.Pass();
            }
        });
        Start(alarm);
        Push(0, 5, 1'000);
        ASSERT_TRUE(noting.WaitUntilHeld());
        noting.Open();
        const auto files = RecordFiles();
        recording::SetRecordingStepHook(nullptr);
        ASSERT_EQ(files.size(), 1u);
        const Identity notes = Of(program.Path() / recording::kRecordNotesFile);
        const Identity programFolder = Of(program.Path());
        const Identity recordFolder = Of(records.Path());
        Push(5, 20, 1'000);
        const Identity file = Of(files[0]);

        // While it records: every frame pushed so far is synced before the close asks it.
        const std::vector<platform::DiskSync> syncs = WaitSynced(file, file.size);
        const std::size_t note = Synced(syncs, notes);
        const std::size_t noteFolder = Synced(syncs, programFolder, note == kNone ? 0 : note);
        const std::size_t name = Synced(syncs, recordFolder);
        const std::size_t frames = Synced(syncs, file, 0, file.size, true);
        ASSERT_NE(note, kNone) << "the note never reached the disk";
        ASSERT_NE(noteFolder, kNone) << "the note's folder never reached the disk";
        ASSERT_NE(name, kNone) << "the recording's name never reached the disk";
        ASSERT_NE(frames, kNone) << "the frames never reached the disk while it recorded";
        EXPECT_LT(note, name) << "a name on the disk without its note is a recording no start "
                                 "finishes";
        EXPECT_LT(noteFolder, name);
        EXPECT_LT(name, frames);

        Stop(alarm);
        const std::vector<platform::DiskSync> all = platform::SyncsSeen();
        const Identity closed = Of(files[0]);
        const std::size_t ended = Synced(all, closed, frames + 1, closed.size, false);
        ASSERT_NE(ended, kNone) << "the closed file never reached the disk";
        const Identity notesAfter = Of(program.Path() / recording::kRecordNotesFile);
        const std::size_t unnoted = Synced(all, notesAfter, ended);
        EXPECT_NE(unnoted, kNone) << "the note's removal never reached the disk after the file";
        if (alarm) {
            const Identity list = Of(program.Path() / "AlarmData.dat");
            const std::size_t listed = Synced(all, list, ended, list.size);
            ASSERT_NE(listed, kNone) << "the list entry never reached the disk after the file";
            EXPECT_NE(Synced(all, programFolder, listed), kNone) << "nor its name";
            EXPECT_LT(listed, unnoted) << "the note went before the entry was on the disk";
        }
        std::filesystem::remove(files[0]);
    }
}

// A disk whose every sync takes 3 s: no push waits for a sync, the frames are synced all the
// same while it records, and the recording keeps every frame.
TEST_F(DiskSyncs, OnASlowDiskNoPushWaitsAndEveryFrameIsKept) {
    constexpr std::uint32_t kSyncMs = 3'000;
    Start(false);
    Push(0, 1, 1'000);
    const auto files = RecordFiles();
    ASSERT_EQ(files.size(), 1u);
    const Identity file = Of(files[0]);
    // Named and synced: from here on it is synced as it goes.
    ASSERT_NE(Synced(WaitSynced(Of(records.Path()), 0, std::nullopt), Of(records.Path())), kNone);
    platform::SlowSyncs(kSyncMs);
    // Long enough for two rounds of its syncs, each slowed.
    std::chrono::steady_clock::duration longest{};
    std::uint32_t pushed = 1;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(7 * kSyncMs / 3)) {
        const auto before = std::chrono::steady_clock::now();
        Push(pushed++, 1, 1'000);
        longest = std::max(longest, std::chrono::steady_clock::now() - before);
        platform::Sleep(10);
    }
    std::size_t rounds = 0;
    for (const platform::DiskSync& s : platform::SyncsSeen()) {
        rounds += s.device == file.device && s.inode == file.inode && s.dataOnly ? 1 : 0;
    }
    platform::SlowSyncs(0);
    Stop(false);
    RecordProperty(
        "longest_push_ms",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
    // A push that waited for a sync would take its 3 s.
    EXPECT_LT(longest, std::chrono::milliseconds(kSyncMs / 2));
    EXPECT_GE(rounds, 1u) << "the frames were not synced while it recorded";
    EXPECT_EQ(FrameIds(files[0]), Range(0, pushed));
}

// A disk that fails a sync of a recording, while it records or at its close: the user is told
// once, what the disk may have lost and what comes of it; the recording stays noted and out of
// the alarm list, and the next start sees it to its end with what the disk kept and lists it.
TEST_F(DiskSyncs, ASyncThatFailsIsToldAndKeepsTheRecordingNoted) {
    for (const bool atClose : {false, true}) {
        SCOPED_TRACE(atClose ? "at its close" : "while it records");
        const std::size_t toldBefore = messages.Texts().size();
        const auto told = [&] {
            const std::vector<std::string> texts = messages.Texts();
            return std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(toldBefore),
                                            texts.end());
        };
        Start(true);
        Push(0, 1, 1'000);
        const auto files = RecordFiles();
        ASSERT_EQ(files.size(), 1u);
        // Named and synced: from here on it is synced as it goes.
        ASSERT_NE(Synced(WaitSynced(Of(records.Path()), 0, std::nullopt), Of(records.Path())),
                  kNone);
        const Identity file = Of(files[0]);
        platform::FailSyncsOf({{file.device, file.inode}});
        Push(1, 5, 1'000);
        for (int i = 0; !atClose && told().empty() && i < 20'000; ++i) {
            platform::Sleep(1);
        }
        set.StopAlarmRecord();
        set.m_AlarmRecord.StopRecord();
        recording::NoteKeeper::Instance().Drain();
        platform::FailSyncsOf(std::nullopt);
        EXPECT_EQ(told(),
                  std::vector<std::string>{
                      "The recording " + files[0].string() +
                      " could not be synced to the disk (Input/output error), so frames written "
                      "to it may not all be on the disk. It stays noted as unfinished, and the "
                      "next start of the program finishes it with the frames the disk kept and "
                      "enters it in the alarm list."});
        EXPECT_TRUE(AlarmEntries().empty());
        const std::vector<recording::RecordingNote> notes =
            recording::ReadRecordingNotes(program.Path().string());
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].Path(), files[0]);

        const std::size_t frames = FrameIds(files[0]).size();
        const recording::RecoveryResult start =
            recording::FinishNotedRecordings(program.Path().string(), "192.168.1.10");
        ASSERT_EQ(start.finished.size(), 1u);
        EXPECT_EQ(start.finished[0].frames, frames);
        EXPECT_FALSE(start.finished[0].cut) << "closed whole, it needed only its list entry";
        EXPECT_EQ(AlarmEntries().size(), 1u);
        EXPECT_TRUE(recording::ReadRecordingNotes(program.Path().string()).empty());
        std::filesystem::remove(files[0]);
        std::filesystem::remove(program.Path() / "AlarmData.dat");
    }
}

// A full disk, or one losing its blocks, refuses the notes' new file as a new alarm recording is
// noted beside a manual one: the alarm's recording is named un-noted and the user told why, and
// the notes stand as they were, the manual recording's note in them; never a name for notes
// that did not reach the disk.
TEST_F(DiskSyncs, ANoteTheDiskRefusesLeavesTheNotesAsTheyWere) {
    Start(false);
    Push(0, 1, 1'000);
    ASSERT_EQ(RecordFiles().size(), 1u);
    ASSERT_NE(Synced(WaitSynced(Of(records.Path()), 0, std::nullopt), Of(records.Path())), kNone);
    const std::vector<recording::RecordingNote> before =
        recording::ReadRecordingNotes(program.Path().string());
    ASSERT_EQ(before.size(), 1u);
    const std::size_t toldBefore = messages.Texts().size();
    const Identity disk = Of(program.Path());
    platform::FailSyncsOf({{disk.device, 0}});
    ASSERT_EQ(set.StartAlarmRecord(records.Path().string()), 1u);
    ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
    Push(1, 2, 1'000);
    recording::NoteKeeper::Instance().Drain();
    const std::vector<recording::RecordingNote> after =
        recording::ReadRecordingNotes(program.Path().string());
    platform::FailSyncsOf(std::nullopt);
    const fs::path alarm = set.m_AlarmRecord.RecordFilePath();
    EXPECT_TRUE(fs::exists(alarm)) << "the recording was not named";
    ASSERT_EQ(after.size(), 1u) << "the notes were replaced by a file the disk refused";
    EXPECT_EQ(after[0].Path(), before[0].Path());
    const std::vector<std::string> texts = messages.Texts();
    const std::string told =
        "The recording " + alarm.string() + " could not be noted as in progress (" +
        (program.Path() / recording::kRecordNotesFile).string() +
        " cannot be used: Input/output error). It is kept, but a crash before its end would "
        "leave it unfinished.\nFurther recordings that cannot be noted are noted in trace.log "
        "only.";
    EXPECT_NE(std::find(texts.begin() + static_cast<std::ptrdiff_t>(toldBefore), texts.end(), told),
              texts.end())
        << "told: " << ::testing::PrintToString(texts);
    // Its frames' syncs failed too: what is said of it promises no start's finishing, which an
    // un-noted recording never gets, and its close lists it as it is.
    const std::string unsynced = "The recording " + alarm.string() +
                                 " could not be synced to the disk (Input/output error), so frames "
                                 "written to it may not all be on the disk.";
    EXPECT_NE(
        std::find(texts.begin() + static_cast<std::ptrdiff_t>(toldBefore), texts.end(), unsynced),
        texts.end())
        << "told: " << ::testing::PrintToString(texts);
    set.m_AlarmRecord.StopRecord();
    recording::NoteKeeper::Instance().Drain();
    const std::vector<AlarmDBItem> listed = AlarmEntries();
    ASSERT_EQ(listed.size(), 1u) << "the un-noted recording was never listed";
    EXPECT_EQ(listed[0].strFilePath, alarm.string());
}

}  // namespace
