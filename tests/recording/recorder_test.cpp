#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "recorder_harness.h"
#include "recording/record_notes.h"
#include "recording/record_recovery.h"
#include "test_support/child_process.h"
#include "test_support/gate.h"
#include "test_support/shared_folder_link.h"
#include "ui/message_sink.h"

namespace {

using namespace recording;
using namespace recording_test;

using Ring = RecorderSession;

// Holds every note the keeper writes at its step "noting" until the gate opens, as a sync that
// takes as long as the test likes (a busy disk, a USB stick); records the steps that follow and
// how many notes the file held when a recording took its name.
class HeldNotes {
public:
    HeldNotes() {
        SetRecordingStepHook([this](std::string_view step) {
            if (step == "noting") {
                gate.Pass();
            }
            if (step == "named") {
                notesWhenNamed = ReadRecordingNotes(g_lpApp->CSettingINI.m_strProgramPath).size();
            }
            // A recording's steps, not the changes of the notes they make.
            if (step != "changing notes" && step != "notes placed") {
                std::lock_guard lock(m_mutex);
                m_steps.emplace_back(step);
            }
        });
    }
    ~HeldNotes() {
        gate.Open();
        NoteKeeper::Instance().Drain();
        SetRecordingStepHook(nullptr);
    }
    HeldNotes(const HeldNotes&) = delete;
    HeldNotes& operator=(const HeldNotes&) = delete;

    // The keeper's steps from the first note on.
    std::vector<std::string> Steps() const {
        std::lock_guard lock(m_mutex);
        const auto first = std::find(m_steps.begin(), m_steps.end(), "noting");
        return {first, m_steps.end()};
    }

    test_support::Gate gate;
    std::atomic<std::size_t> notesWhenNamed{0};

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_steps;
};

TEST_F(Ring, PushesNeverBlockWithoutARecordingAndTheFillCountStopsAt21) {
    Push(0, 20);
    EXPECT_EQ(set.m_PreAlarmRing.m_wWriteIndex, 0);
    EXPECT_EQ(set.m_PreAlarmRing.NewestSlot(), 19);
    EXPECT_EQ(FrameId(Bytes(set.m_PreAlarmRing.Frame(0), set.m_PreAlarmRing.Frame(0) + 4)), 0u);
    Push(20, 1);
    EXPECT_EQ(FrameId(Bytes(set.m_PreAlarmRing.Frame(0), set.m_PreAlarmRing.Frame(0) + 4)), 20u);
    Push(21, 30);
    EXPECT_EQ(set.m_AlarmRecord.m_wRingFillCount, 21);

    const PreAlarmFrameInfo info = set.m_PreAlarmRing.Info(set.m_PreAlarmRing.NewestSlot());
    EXPECT_EQ(info.dwFrameNumber, 0u);
    EXPECT_EQ(info.dwFrameSize, 64u);
    EXPECT_EQ(info.dwMagic, kFrameInfoMagic);
    EXPECT_EQ(info.dwTimeStamp, 50u * 5);
    EXPECT_EQ(info.wWidth, 320);
    EXPECT_EQ(info.wHeight, 240);
    EXPECT_NE(info.stCaptureTime.wYear, 0);
    EXPECT_EQ(info.stCaptureTime.wDayOfWeek, 0);
}

TEST_F(Ring, AFrameLargerThanASlotIsRefusedAndASlotSizedOneFitsWhole) {
    const Bytes big = NumberedFrame(1, kPreAlarmSlotSize + 1);
    EXPECT_EQ(set.PushPreAlarmFrame(big.data(), kPreAlarmSlotSize + 1, 0), 0u);
    EXPECT_EQ(set.m_PreAlarmRing.m_wWriteIndex, 0);
    EXPECT_EQ(set.m_AlarmRecord.m_wRingFillCount, 0);

    // Through the alarm and the user recorder at once, which both write it whole.
    set.m_UserRecord.StartRecord(records.Path().string());
    ASSERT_TRUE(WaitRecording(set.m_UserRecord));
    set.m_AlarmRecord.StartRecord(records.Path().string());
    ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
    Push(7, 2, kPreAlarmSlotSize);
    set.StopAllRecording();
    const auto files = RecordFiles();
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
        EXPECT_EQ(FrameIds(file), Range(7, 2)) << file;
        RecordFileReader reader;
        ASSERT_TRUE(reader.Open(file));
        EXPECT_EQ(reader.ReadFrame(1), NumberedFrame(8, kPreAlarmSlotSize));
    }
}

// The push's waits end with the session, and a new session starts with fresh counts.
TEST_F(Ring, APushHeldUpByARecorderEndsWithTheSession) {
    ASSERT_EQ(platform::WaitForObject(set.m_UserRecord.h_FreeSem, 0), platform::kWaitObject0);
    std::atomic<std::uint32_t> result{99};
    std::thread compose([&] {
        const Bytes frame = NumberedFrame(1, 16);
        result = set.PushPreAlarmFrame(frame.data(), 16, 0);
    });
    platform::Sleep(50);
    EXPECT_EQ(result, 99u);
    platform::SetEvent(g_lpApp->h_EndofGetJpegImageEvent);
    compose.join();
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(set.m_PreAlarmRing.m_wWriteIndex, 0) << "nothing stored";

    EndSession();
    BeginSession();
    Push(1, 3);
}

using AlarmRecorder = RecorderSession;
using UserRecorder = RecorderSession;

TEST_F(AlarmRecorder, BeginsWithThePreAlarmFramesOldestFirst) {
    struct Case {
        std::uint32_t before;  // frames pushed before the alarm
        std::vector<std::uint32_t> expected;
    };
    // The frame that wakes the recorder is the newest of the pre-alarm frames.
    const Case cases[] = {{5, Range(0, 8)}, {25, Range(6, 22)}};
    for (const Case& c : cases) {
        Push(0, c.before);
        ASSERT_EQ(set.StartAlarmRecord(records.Path().string()), 1u);
        EXPECT_TRUE(set.AlarmItemPending());
        ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
        Push(c.before, 3);
        set.StopAlarmRecord();
        EXPECT_FALSE(set.AlarmItemPending()) << "the alarm ended; its recording holds";
        set.m_AlarmRecord.StopRecord();
        const auto files = RecordFiles();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(FrameIds(files[0]), c.expected) << c.before << " frames before";
        std::filesystem::remove(files[0]);
        EndSession();
        BeginSession();
    }
}

TEST_F(AlarmRecorder, AfterAReconnectTheFileHoldsOnlyThisSessionsFrames) {
    Push(100, 13);  // the first session leaves the ring's index at 13
    EndSession();
    BeginSession();
    Push(0, 4);
    set.StartAlarmRecord(records.Path().string());
    ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
    Push(4, 2);
    set.m_AlarmRecord.StopRecord();
    const auto files = RecordFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(FrameIds(files[0]), Range(0, 6));
}

TEST_F(AlarmRecorder, EachFinishedFileGetsItsOwnAlarmDataEntry) {
    for (int alarm = 0; alarm < 2; ++alarm) {
        set.StartAlarmRecord(records.Path().string());
        ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
        Push(10 * alarm, 2);
        set.m_AlarmRecord.StopRecord();
    }
    const auto files = RecordFiles();
    const auto entries = AlarmEntries();
    ASSERT_EQ(files.size(), 2u);
    ASSERT_EQ(entries.size(), 2u);
    // The second alarm begins with the first one's frames, still in the ring.
    EXPECT_EQ(FrameIds(files[0]), Range(0, 2));
    EXPECT_EQ(FrameIds(files[1]), (std::vector<std::uint32_t>{0, 1, 10, 11}));
    EXPECT_EQ(entries[0].dwFrames, 2u);
    EXPECT_EQ(entries[1].dwFrames, 4u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(entries[i].strFilePath, files[i].string());
        EXPECT_EQ(entries[i].strAddress, "192.168.1.10");
        EXPECT_GE(entries[i].wYear, 2024) << "the second alarm is dated too";
        EXPECT_GE(entries[i].wMonth, 1);
    }
    // Names carry the session cookie's first characters, made safe for a file name.
    EXPECT_NE(files[0].filename().string().find("ALARM_MJPEG_"), std::string::npos);
    EXPECT_NE(files[0].filename().string().find("_Ab1-.qrn"), std::string::npos)
        << files[0].filename();
    // The names carry the second the recording began: a second file of the same second is told
    // apart by a number, one of a later second needs none.
    const std::string first = files[0].stem().string();
    const std::string second = files[1].filename().string();
    if (second.starts_with(first)) {
        EXPECT_EQ(second, first + "_1.qrn") << "same second, new name";
    } else {
        EXPECT_TRUE(second.ends_with("_Ab1-.qrn")) << second;
    }
}

// An alarm that flaps, on for one frame and off for the next, as the stream parser reports it:
// one recording, led once by the pre-alarm frames and holding every frame from there on, with one
// list entry, however near its end each hold was. Once the alarm stays off for the whole hold, the
// hold's timer finishes the recording without a further frame; the next alarm begins a recording
// of its own.
TEST_F(AlarmRecorder, AnAlarmThatComesBackWithinTheHoldGoesOnInTheSameRecording) {
    Push(0, 25);
    ASSERT_EQ(set.StartAlarmRecord(records.Path().string()), 1u);
    ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
    std::uint32_t next = 25;
    for (int flap = 0; flap < 50; ++flap) {
        Push(next++, 1);
        EXPECT_TRUE(set.AlarmItemPending());
        EXPECT_EQ(set.StopAlarmRecord(), 1u);
        EXPECT_FALSE(set.AlarmItemPending()) << "the alarm ended: the parser may start again";
        MoveHoldClock(CAlarmRecord::kAlarmHoldMs - 1);
        Push(next++, 1);
        EXPECT_EQ(set.StartAlarmRecord(records.Path().string()), 1u) << "the same recording";
    }
    EXPECT_EQ(RecordFiles().size(), 1u);
    set.StopAlarmRecord();
    Push(next, 3);
    next += 3;
    MoveHoldClock(CAlarmRecord::kAlarmHoldMs - 1);
    EXPECT_FALSE(set.m_AlarmRecord.RecordFilePath().empty()) << "still within the hold";
    MoveHoldClock(1);
    ASSERT_TRUE(WaitAlarmFinished()) << "the hold ran out";
    EXPECT_FALSE(set.AlarmItemPending());

    auto files = RecordFiles();
    ASSERT_EQ(files.size(), 1u);
    const auto ids = FrameIds(files[0]);
    // The twenty frames before the alarm, then every frame, the hold's among them.
    EXPECT_EQ(ids, Range(6, next - 6));
    ASSERT_TRUE(WaitListed(1));
    auto entries = AlarmEntries();
    EXPECT_EQ(entries[0].dwFrames, ids.size());
    EXPECT_EQ(entries[0].strFilePath, files[0].string());

    ASSERT_EQ(set.StartAlarmRecord(records.Path().string()), 1u);
    ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
    Push(next, 2);
    set.m_AlarmRecord.StopRecord();
    files = RecordFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(FrameIds(files[1]).back(), next + 1);
    EXPECT_EQ(AlarmEntries().size(), 2u);
}

// An alarm list that cannot be read (here a folder stands in its place) is left alone; the
// recordings are kept, and the user hears once a session that they are missing from the list.
TEST_F(AlarmRecorder, AListThatTakesNoEntryIsReportedOnceASession) {
    std::filesystem::create_directory(program.Path() / "AlarmData.dat");
    for (int session = 0; session < 2; ++session) {
        for (std::uint32_t alarm = 0; alarm < 2; ++alarm) {
            ASSERT_EQ(set.StartAlarmRecord(records.Path().string()), 1u);
            ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
            Push(10 * alarm, 2);
            set.m_AlarmRecord.StopRecord();
        }
        // The list's refusals are told as the note keeper meets them.
        recording::NoteKeeper::Instance().Drain();
        EndSession();
        BeginSession();
    }
    const auto files = RecordFiles();
    ASSERT_EQ(files.size(), 4u);
    EXPECT_TRUE(std::filesystem::is_directory(program.Path() / "AlarmData.dat"));
    const auto boxes = messages.Texts();
    ASSERT_EQ(boxes.size(), 2u) << "once a session";
    EXPECT_NE(boxes[0].find(files[0].string()), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("AlarmData.dat"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[1].find(files[2].string()), std::string::npos) << boxes[1];
}

// A message box that stays open until the test closes it, as the user may leave it.
class OpenBox : public ui::MessageSink {
public:
    OpenBox() : m_previous(ui::CurrentMessageSink()) { ui::SetMessageSink(this); }
    ~OpenBox() override {
        gate.Open();
        ui::SetMessageSink(m_previous);
    }
    void Show(const std::string&) override { gate.Pass(); }
    bool Ask(const std::string&) override {
        gate.Pass();
        return false;
    }

    test_support::Gate gate;

private:
    ui::MessageSink* m_previous;
};

// An alarm recording of two frames under way, and an alarm list that takes no entry (a folder
// stands in its place): the recording's end tells the user in a box.
class UnlistedAlarm : public RecorderSession {
protected:
    void SetUp() override {
        std::filesystem::create_directory(program.Path() / "AlarmData.dat");
        ASSERT_EQ(set.StartAlarmRecord(records.Path().string()), 1u);
        ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
        Push(0, 2);
    }

    // Runs `act` on a thread of its own, as a stream thread, while the box holds the recorder's
    // list update; true when it returned within 20 s. The box is closed before the thread is
    // joined.
    static bool ReturnsWhileHeld(OpenBox& box, const std::function<void()>& act) {
        std::mutex mutex;
        std::condition_variable returned;
        bool done = false;
        std::thread thread([&] {
            act();
            std::lock_guard lock(mutex);
            done = true;
            returned.notify_all();
        });
        bool inTime = false;
        {
            std::unique_lock lock(mutex);
            inTime = returned.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
        }
        box.gate.Open();
        thread.join();
        return inTime;
    }
};

// The alarm list's update after a recording is done by the note keeper: here it waits on a box
// about a list that takes no entry, as it may wait seconds for another copy's lock on the list.
// The stream's next alarm meanwhile gets its answer at once.
TEST_F(UnlistedAlarm, AListUpdateThatWaitsHoldsUpNoAlarmStart) {
    OpenBox box;
    ASSERT_EQ(set.m_AlarmRecord.EndAlarm(), 1u);
    MoveHoldClock(CAlarmRecord::kAlarmHoldMs);
    ASSERT_TRUE(box.gate.WaitUntilHeld());

    EXPECT_TRUE(ReturnsWhileHeld(box, [&] { set.StartAlarmRecord(records.Path().string()); }))
        << "the alarm's start waited for the list";
    set.m_AlarmRecord.StopRecord();
    ASSERT_TRUE(WaitAlarmFinished());
    EXPECT_FALSE(RecordFiles().empty());
}

// A finished alarm recording's list entry is written by the note keeper, never the recorder's
// thread: here the entry waits on a box (as it may wait seconds for another copy's lock on the
// list), and the stream's frames go on meanwhile.
TEST_F(UnlistedAlarm, AListUpdateThatWaitsHoldsUpNoFrame) {
    OpenBox box;
    platform::SetClockSpeed(
        50);  // the stop's wait for the thread's reply, which comes after the box
    set.m_AlarmRecord.StopRecord();
    ASSERT_TRUE(box.gate.WaitUntilHeld());

    EXPECT_TRUE(ReturnsWhileHeld(box, [&] { Push(10, 5); })) << "the frames waited for the list";
    EXPECT_EQ(FrameIds(RecordFiles().at(0)), Range(0, 2));
}

// Whether a thread of this process waits in line for the lock that the process `holder` holds:
// the lock file ("<line>.lock") says the process id of its holder first, and each place in its
// line ("<line>.<number>.wait") the process id of its waiter. Other lines are not looked at: the
// keeper may wait in line for the notes on its way to the list.
bool WaitingInLineForTheLockOf(pid_t holder) {
    const std::filesystem::path locks =
        platform::LockFolderOf(platform::LockHome::At(TORVEL_LOCK_HOME));
    const auto saidBy = [](const std::filesystem::path& file) {
        std::string word;
        std::ifstream(file) >> word;
        return word;
    };
    std::vector<std::string> lines;
    std::vector<std::filesystem::path> places;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(locks, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".lock" && saidBy(entry.path()) == std::to_string(holder)) {
            lines.push_back(name.substr(0, name.size() - 4));
        } else if (entry.path().extension() == ".wait") {
            places.push_back(entry.path());
        }
    }
    const std::string mine = std::to_string(::getpid());
    return std::any_of(places.begin(), places.end(), [&](const std::filesystem::path& place) {
        const std::string name = place.filename().string();
        return saidBy(place) == mine &&
               std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return name.starts_with(line); });
    });
}

// The longest a recorder call that waits for nothing may take here: it takes milliseconds, and
// this leaves room for a loaded machine's pauses under the sanitizers; one that waited on the
// note keeper's way would take the keeper's wait for another copy, from half a second up.
constexpr std::chrono::milliseconds kWaitsForNothing{250};

// How long `call` took.
template <typename Call>
std::chrono::steady_clock::duration Timed(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::steady_clock::now() - start;
}

std::string InMs(std::chrono::steady_clock::duration took) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
           " ms";
}

// While another copy of the program holds the alarm list (a process of its own) and the note
// keeper waits for it with a finished recording's entry, the stream's next alarm starts its
// recording at once: the recorders' pending entry waits for no list.
TEST_F(AlarmRecorder, AnAlarmStartsWhileAnEarlierEntryWaitsForTheList) {
    test_support::ChildProcess holder(TORVEL_CUT_RECORDER, {program.Path().string(), "hold-list"});
    ASSERT_EQ(holder.ReadLine(), "held");
    ASSERT_EQ(set.StartAlarmRecord(records.Path().string()), 1u);
    ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
    Push(0, 2);
    set.m_AlarmRecord.StopRecord();
    bool waiting = false;
    for (int i = 0; i < 20'000 && !(waiting = WaitingInLineForTheLockOf(holder.Pid())); ++i) {
        platform::Sleep(1);
    }
    ASSERT_TRUE(waiting) << "the keeper never waited for the list";

    const auto started =
        Timed([&] { EXPECT_EQ(set.StartAlarmRecord(records.Path().string()), 1u); });
    EXPECT_TRUE(WaitingInLineForTheLockOf(holder.Pid()))
        << "the alarm's start waited until the keeper gave up";
    EXPECT_LT(started, kWaitsForNothing) << "the alarm's start took " << InMs(started);
    ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
    const auto pushed = Timed([&] { Push(10, 2); });
    EXPECT_LT(pushed, kWaitsForNothing) << "its first frames took " << InMs(pushed);
    set.m_AlarmRecord.StopRecord();
    ASSERT_EQ(holder.Finish(), 0);
    EXPECT_TRUE(WaitListed(2));
}

// Recordings the alarm list could not take wait in the note keeper to be tried again, and each
// try waits for the list while another copy holds it (a process of its own). A recording started
// meanwhile is noted before the next of those tries, not after them all: until its note is
// written it records nothing.
TEST_F(AlarmRecorder, ARecordingStartedWhileEntriesWaitIsNotedBeforeTheNextTry) {
    // The first tries fail at once: a folder stands in the list's place.
    std::filesystem::create_directory(program.Path() / "AlarmData.dat");
    for (std::uint32_t first : {0u, 10u}) {
        ASSERT_EQ(set.StartAlarmRecord(records.Path().string()), 1u);
        ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
        Push(first, 2);
        set.m_AlarmRecord.StopRecord();
    }
    NoteKeeper::Instance().Drain();
    std::filesystem::remove(program.Path() / "AlarmData.dat");
    test_support::ChildProcess holder(TORVEL_CUT_RECORDER, {program.Path().string(), "hold-list"});
    ASSERT_EQ(holder.ReadLine(), "held");
    // What the hook counts outlives the test: a try the keeper began before the unhook may end
    // after it.
    const auto tries = std::make_shared<std::atomic<int>>(0);
    const auto firstTry = std::make_shared<test_support::Gate>();
    const struct Unhook {
        ~Unhook() { SetRecordingStepHook(nullptr); }
    } unhook;
    SetRecordingStepHook([tries, firstTry](std::string_view step) {
        if (step == "finished" && ++*tries == 1) {
            firstTry->Pass();
        }
    });
    ASSERT_TRUE(firstTry->WaitUntilHeld());
    ASSERT_EQ(set.StartAlarmRecord(records.Path().string()), 1u);
    const std::filesystem::path third = set.m_AlarmRecord.RecordFilePath();
    firstTry->Open();
    const auto noted = [&] {
        const std::vector<RecordingNote> notes = ReadRecordingNotes(program.Path().string());
        return std::any_of(notes.begin(), notes.end(),
                           [&](const RecordingNote& note) { return note.Path() == third; });
    };
    for (int i = 0; i < 20'000 && !noted(); ++i) {
        platform::Sleep(1);
    }
    const int triesBeforeTheNote = *tries;
    ASSERT_TRUE(noted());
    EXPECT_EQ(triesBeforeTheNote, 1) << "the keeper tried the second recording before the note";
    ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
    Push(20, 2);
    set.m_AlarmRecord.StopRecord();
    ASSERT_EQ(holder.Finish(), 0);
    EXPECT_TRUE(WaitListed(3));
}

// A recording whose note waits: for its write, held at the keeper's step "noting" as by a sync of
// a busy disk, or for another copy of the program that holds the notes (a process of its own).
struct NoteWaitCase {
    const char* name;
    bool alarm;
    bool anotherCopy;
    bool byName;  // a file system without nameless files
};

// A file system without nameless files, as the file gate sees it while this lives.
class NoNamelessFiles {
public:
    explicit NoNamelessFiles(bool refuse = true) { platform::RefuseNamelessFiles(refuse); }
    ~NoNamelessFiles() { platform::RefuseNamelessFiles(false); }
    NoNamelessFiles(const NoNamelessFiles&) = delete;
    NoNamelessFiles& operator=(const NoNamelessFiles&) = delete;
};

class ARecordingWhoseNoteWaits : public RecorderSession,
                                 public ::testing::WithParamInterface<NoteWaitCase> {};

// Every frame goes into the file while the note waits, the alarm's led by the ring's as without
// the wait; the recording ends before its note is written and is still noted, then named, then
// finished and listed, with no note left.
TEST_P(ARecordingWhoseNoteWaits, KeepsEveryFrameAndIsNotedBeforeItIsNamed) {
    const NoteWaitCase& c = GetParam();
    const NoNamelessFiles byName(c.byName);
    const std::string path = records.Path().string();
    RecordFileRecorder& recorder =
        c.alarm ? static_cast<RecordFileRecorder&>(set.m_AlarmRecord) : set.m_UserRecord;
    Push(0, 25);
    std::optional<test_support::ChildProcess> holder;
    std::optional<HeldNotes> held;
    if (c.anotherCopy) {
        holder.emplace(TORVEL_CUT_RECORDER,
                       std::vector<std::string>{program.Path().string(), "hold-notes"});
        ASSERT_EQ(holder->ReadLine(), "held");
    } else {
        held.emplace();
    }
    ASSERT_EQ(c.alarm ? set.StartAlarmRecord(path) : set.m_UserRecord.StartRecord(path), 1u);
    ASSERT_TRUE(WaitRecording(recorder)) << "the recorder waited for its note";
    if (holder) {
        bool waiting = false;
        for (int i = 0; i < 20'000 && !(waiting = WaitingInLineForTheLockOf(holder->Pid())); ++i) {
            platform::Sleep(1);
        }
        ASSERT_TRUE(waiting) << "the recorder waited until the keeper gave up on the note";
    }
    Push(25, 197);
    EXPECT_TRUE(ReadRecordingNotes(program.Path().string()).empty())
        << "the frames waited for the note";
    if (c.alarm) {
        set.m_AlarmRecord.StopRecord();
    } else {
        set.m_UserRecord.StopRecord();
    }
    EXPECT_TRUE(recorder.RecordFilePath().empty()) << "the stop waited for the note";
    if (held) {
        EXPECT_TRUE(FilesIn(records.Path(), ".qrn").empty()) << "named before its note";
        held->gate.Open();
    } else {
        ASSERT_EQ(holder->Finish(), 0);
    }
    NoteKeeper::Instance().Drain();

    const auto files = RecordFiles();
    ASSERT_EQ(files.size(), 1u);
    const auto ids = FrameIds(files[0]);
    EXPECT_EQ(ids, c.alarm ? Range(6, 216) : Range(25, 197));
    std::cout << ids.size() << " frames kept with the note waiting\n";
    if (held) {
        std::vector<std::string> steps{"noting", "named", "finished"};
        if (c.alarm) {
            steps.emplace_back("listed");
        }
        EXPECT_EQ(held->Steps(), steps);
        EXPECT_EQ(held->notesWhenNamed, 1u);
    }
    if (c.alarm) {
        const auto entries = AlarmEntries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].strFilePath, files[0].string());
        EXPECT_EQ(entries[0].dwFrames, ids.size());
    }
    EXPECT_TRUE(ReadRecordingNotes(program.Path().string()).empty());
}

const NoteWaitCase kNoteWaitCases[] = {
    {"AlarmWhileItsWriteWaits", true, false, false},
    {"ManualWhileItsWriteWaits", false, false, false},
    {"AlarmWhileAnotherCopyHoldsTheNotes", true, true, false},
    {"ManualWhileAnotherCopyHoldsTheNotes", false, true, false},
    {"AlarmWithoutNamelessFilesWhileItsWriteWaits", true, false, true},
    {"ManualWithoutNamelessFilesWhileAnotherCopyHoldsTheNotes", false, true, true},
};

INSTANTIATE_TEST_SUITE_P(Waits, ARecordingWhoseNoteWaits, ::testing::ValuesIn(kNoteWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Another copy holds the notes longer than a note waits for them: the recording takes its name
// un-noted rather than be lost with the program, the user is told once (a second such recording
// is told in trace.log only), and both recordings are whole and listed.
TEST_F(AlarmRecorder, ARecordingThatCannotBeNotedIsNamedAndToldOnce) {
    test_support::ChildProcess holder(TORVEL_CUT_RECORDER, {program.Path().string(), "hold-notes"});
    ASSERT_EQ(holder.ReadLine(), "held");
    for (std::uint32_t alarm = 0; alarm < 2; ++alarm) {
        ASSERT_EQ(set.StartAlarmRecord(records.Path().string()), 1u);
        ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
        Push(10 * alarm, 2);
        for (int i = 0; i < 20'000 && RecordFiles().size() <= alarm; ++i) {
            platform::Sleep(1);
        }
        ASSERT_EQ(RecordFiles().size(), alarm + 1) << "never named while the notes were held";
        set.m_AlarmRecord.StopRecord();
    }
    const auto boxes = messages.Texts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("could not be noted as in progress"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find(kRecordNotesFile), std::string::npos) << boxes[0];
    ASSERT_EQ(holder.Finish(), 0);
    const auto files = RecordFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(FrameIds(files[0]), Range(0, 2));
    EXPECT_EQ(FrameIds(files[1]), (std::vector<std::uint32_t>{0, 1, 10, 11}));
    EXPECT_EQ(AlarmEntries().size(), 2u);
    EXPECT_TRUE(ReadRecordingNotes(program.Path().string()).empty());
}

// A manual recording rolls over to its next file while the note keeper waits for another copy's
// hold on the alarm list (a process of its own) with an alarm recording's entry: the new file's
// note waits behind that entry, and every push returns while the keeper still waits.
TEST_F(UserRecorder, ARollOverWaitsForNoNote) {
    const std::string path = records.Path().string();
    ASSERT_EQ(set.m_UserRecord.StartRecord(path), 1u);
    ASSERT_TRUE(WaitRecording(set.m_UserRecord));
    Push(1, 5'999, 4);
    test_support::ChildProcess holder(TORVEL_CUT_RECORDER, {program.Path().string(), "hold-list"});
    ASSERT_EQ(holder.ReadLine(), "held");
    ASSERT_EQ(set.StartAlarmRecord(path), 1u);
    ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
    Push(6'000, 1, 4);
    set.m_AlarmRecord.StopRecord();
    bool waiting = false;
    for (int i = 0; i < 20'000 && !(waiting = WaitingInLineForTheLockOf(holder.Pid())); ++i) {
        platform::Sleep(1);
    }
    ASSERT_TRUE(waiting) << "the keeper never waited for the list";

    std::chrono::steady_clock::duration longest{};
    for (std::uint32_t id = 6'001; id <= 6'010; ++id) {
        longest = std::max(longest, Timed([&] { Push(id, 1, 4); }));
    }
    EXPECT_TRUE(WaitingInLineForTheLockOf(holder.Pid()))
        << "a push waited until the keeper gave up";
    EXPECT_LT(longest, kWaitsForNothing)
        << "the longest push across the roll-over took " << InMs(longest);
    set.m_UserRecord.StopRecord();
    ASSERT_EQ(holder.Finish(), 0);
    ASSERT_TRUE(WaitListed(1));
    std::vector<std::filesystem::path> manual;
    for (const auto& file : RecordFiles()) {
        if (file.filename().string().starts_with("USER_MJPEG_")) {
            manual.push_back(file);
        }
    }
    ASSERT_EQ(manual.size(), 2u);
    EXPECT_EQ(FrameIds(manual[0]), Range(1, 6'000));
    EXPECT_EQ(FrameIds(manual[1]), Range(6'001, 10));
}

// On a file system without nameless files (a seam refuses them here) a recording is noted before
// its file is made by its name, and again under the file's own identity once made: a copy of the
// program killed the moment the name appears leaves the empty file noted, and the next start
// removes it.
TEST_F(UserRecorder, WithoutNamelessFilesAKillAtTheNameLeavesItNotedAndTheStartRemovesIt) {
    for (const char* kind : {"user-byname", "alarm-byname"}) {
        SCOPED_TRACE(kind);
        test_support::ChildProcess copy(
            TORVEL_CUT_RECORDER,
            {program.Path().string(), records.Path().string(), kind, "3", "named"});
        ASSERT_EQ(copy.ReadLine(), "at named");
        copy.Kill();
        const auto files = FilesIn(records.Path(), ".qrn");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(std::filesystem::file_size(files[0]), 0u);
        const std::vector<RecordingNote> notes = ReadRecordingNotes(program.Path().string());
        ASSERT_EQ(notes.size(), 1u) << "made by its name un-noted";
        EXPECT_EQ(notes[0].Path(), files[0]);

        const RecoveryResult result =
            FinishNotedRecordings(program.Path().string(), "192.168.1.10");
        EXPECT_EQ(result.removed, files);
        EXPECT_TRUE(FilesIn(records.Path(), ".qrn").empty());
        EXPECT_TRUE(ReadRecordingNotes(program.Path().string()).empty());
    }
}

// Without nameless files a recording's frames wait in memory until the keeper has made its file
// and noted that file's own identity; then they all go into it at once, and the next ones after.
TEST_F(UserRecorder, WithoutNamelessFilesTheFramesGoIntoTheFileOnceItIsMade) {
    const NoNamelessFiles byName;
    ASSERT_EQ(set.m_UserRecord.StartRecord(records.Path().string()), 1u);
    ASSERT_TRUE(WaitRecording(set.m_UserRecord));
    Push(1, 3);
    auto files = RecordFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(files[0]), kFirstFrameOffset + 3 * (25 + 64));
    const std::vector<RecordingNote> notes = ReadRecordingNotes(program.Path().string());
    ASSERT_EQ(notes.size(), 1u);
    struct stat made {};
    ASSERT_EQ(::stat(files[0].c_str(), &made), 0);
    EXPECT_EQ(notes[0].inode, made.st_ino);
    Push(4, 3);
    set.m_UserRecord.StopRecord();
    files = RecordFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(FrameIds(files[0]), Range(1, 6));
    EXPECT_TRUE(ReadRecordingNotes(program.Path().string()).empty());
}

// The alarm recorder's thread of an ended session, held on its way to close the recording after
// a stop until the tear-down has given up on it and closed the file itself, and the next session
// records: let go, it leaves the next session's recording alone, which goes on taking every frame,
// and the old recording is finished and listed once.
TEST_F(AlarmRecorder, AThreadLetGoInTheNextSessionLeavesItsRecordingAlone) {
    ASSERT_EQ(set.StartAlarmRecord(records.Path().string()), 1u);
    ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
    Push(0, 2);
    test_support::Gate stopping;
    const struct Unhook {
        ~Unhook() { SetRecordingStepHook(nullptr); }
    } unhook;
    SetRecordingStepHook([&](std::string_view step) {
        if (step == "stopping") {
            stopping.Pass();
        }
    });
    platform::SetClockSpeed(50);  // the stop's wait for the held thread's reply
    set.m_AlarmRecord.StopRecord();
    ASSERT_TRUE(stopping.WaitUntilHeld());
    SetRecordingStepHook(nullptr);
    const std::weak_ptr<StreamSession> late = session;
    EndSession();
    BeginSession();
    ASSERT_FALSE(late.expired()) << "the recorder's thread ended in time";
    ASSERT_EQ(set.StartAlarmRecord(records.Path().string()), 1u);
    ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
    Push(10, 2);

    stopping.Open();
    for (int i = 0; i < 20'000 && !late.expired(); ++i) {
        platform::Sleep(1);
    }
    ASSERT_TRUE(late.expired());
    EXPECT_EQ(set.m_AlarmRecord.m_fRecording, 1u);
    EXPECT_TRUE(set.AlarmItemPending());
    Push(12, 2);
    set.m_AlarmRecord.StopRecord();
    const auto files = RecordFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(FrameIds(files[0]), Range(0, 2));
    EXPECT_EQ(FrameIds(files[1]), Range(10, 4));
    const auto entries = AlarmEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].strFilePath, files[0].string());
    EXPECT_EQ(entries[1].strFilePath, files[1].string());
}

// The parser's alarm starts and ends come from the stream's receive thread. One that outlived
// its session's tear-down starts no recording in the next session and ends none of its.
TEST_F(AlarmRecorder, AStreamThreadOfAnEndedSessionStartsAndEndsNothing) {
    const std::string path = records.Path().string();
    const std::shared_ptr<StreamSession> ended = session;
    EndSession();
    BeginSession();
    const auto late = [&](const std::function<std::uint32_t()>& act) {
        std::uint32_t result = 99;
        std::thread thread([&] { result = RunSessionThread(ended, act); });
        thread.join();
        return result;
    };
    EXPECT_EQ(late([&] { return set.StartAlarmRecord(path); }), 0u);
    EXPECT_TRUE(RecordFiles().empty());
    EXPECT_FALSE(set.AlarmItemPending());

    ASSERT_EQ(set.StartAlarmRecord(path), 1u);
    ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
    Push(0, 2);
    late([&] { return set.StopAlarmRecord(); });
    EXPECT_TRUE(set.AlarmItemPending()) << "the next session's alarm is still on";
    Push(2, 2);
    set.m_AlarmRecord.StopRecord();
    const auto files = RecordFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(FrameIds(files[0]), Range(0, 4));
}

TEST_F(AlarmRecorder, CookieCharactersOutsideTheSafeSetBecomeUnderscores) {
    cookie = "a/.\\";
    set.StartAlarmRecord(records.Path().string());
    ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
    Push(0, 1);
    set.m_AlarmRecord.StopRecord();
    const auto files = RecordFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].parent_path(), records.Path());
    EXPECT_NE(files[0].filename().string().find("_a___.qrn"), std::string::npos)
        << files[0].filename();
}

TEST_F(AlarmRecorder, StopAndAStartAfterItEndTheSessionsAlarmRecording) {
    set.StartAlarmRecord(records.Path().string());
    ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
    Push(0, 2);
    set.m_AlarmRecord.Stop();
    EXPECT_EQ(set.StartAlarmRecord(records.Path().string()), 0u);
    EXPECT_EQ(RecordFiles().size(), 1u);
    EXPECT_FALSE(set.m_AlarmRecord.ThreadRunning() && set.m_AlarmRecord.m_fRecording);
    EndSession();
    BeginSession();
    EXPECT_EQ(set.StartAlarmRecord(records.Path().string()), 1u);
}

// What comes back after a dropped stream, and when.
enum class Return { AlarmWithinTheHold, StreamWithinTheHold, NothingWithinTheHold };

struct DropCase {
    const char* name;
    Return back;
};

// An alarm cut by a dropped stream once ended its recording at the drop, and the alarm, still on
// when the stream came back, began a new file without pre-alarm frames: one alarm cut by three
// drops made four files. The recording goes on through the drop as through an alarm's end: in
// the same file when the alarm is back within the hold, else it is finished when the hold runs
// out, whether a session runs by then or not (it once waited, open and unlisted, for the next
// session), and the alarm gets a file of its own.
class AlarmAcrossADrop : public AlarmRecorder, public ::testing::WithParamInterface<DropCase> {};

TEST_P(AlarmAcrossADrop, GoesOnInTheSameRecordingOnlyWithinTheHold) {
    const Return back = GetParam().back;
    const std::string path = records.Path().string();
    Push(0, 25);
    ASSERT_EQ(set.StartAlarmRecord(path), 1u);
    ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
    Push(25, 3);
    set.StopAlarmAndScheduleRecording();
    EXPECT_EQ(set.StartAlarmRecord(path), 0u) << "not in the broken session";
    EndSession();
    // The twenty frames before the alarm and the alarm's frames up to the drop.
    auto held = Range(6, 22);
    if (back != Return::NothingWithinTheHold) {
        MoveHoldClock(CAlarmRecord::kAlarmHoldMs - 1);
        BeginSession();
        // The new session's thread goes on in the held file at once.
        ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
        if (back == Return::AlarmWithinTheHold) {
            ASSERT_EQ(set.StartAlarmRecord(path), 1u) << "the same recording";
        }
        Push(40, 3);
        held.insert(held.end(), {40, 41, 42});
    }
    if (back == Return::AlarmWithinTheHold) {
        set.m_AlarmRecord.StopRecord();
    } else {
        MoveHoldClock(CAlarmRecord::kAlarmHoldMs);
        ASSERT_TRUE(WaitAlarmFinished()) << "the hold ran out";
        EXPECT_TRUE(WaitListed(1)) << "listed once finished, whether a session runs or not";
        if (back == Return::NothingWithinTheHold) {
            BeginSession();
        }
        // The alarm, still on, gets a recording of its own.
        ASSERT_EQ(set.StartAlarmRecord(path), 1u);
        ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
        Push(50, 3);
        set.m_AlarmRecord.StopRecord();
    }

    const auto files = RecordFiles();
    const auto entries = AlarmEntries();
    ASSERT_EQ(files.size(), back == Return::AlarmWithinTheHold ? 1u : 2u);
    ASSERT_EQ(entries.size(), files.size());
    EXPECT_EQ(FrameIds(files[0]), held);
    EXPECT_EQ(entries[0].dwFrames, held.size());
    EXPECT_EQ(entries[0].strFilePath, files[0].string());
    if (files.size() == 2) {
        EXPECT_EQ(FrameIds(files[1]).back(), 52u);
    }
}

const DropCase kDropCases[] = {
    {"AlarmBackWithinTheHold", Return::AlarmWithinTheHold},
    {"StreamBackWithoutTheAlarm", Return::StreamWithinTheHold},
    {"NothingBackWithinTheHold", Return::NothingWithinTheHold},
};

INSTANTIATE_TEST_SUITE_P(Drops, AlarmAcrossADrop, ::testing::ValuesIn(kDropCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The stream is back just as the hold runs out: the next session takes the held file over, or
// the hold's timer finishes it, never both and never neither. Whichever wins, the file is whole
// and listed, with the frames before the drop and, when taken over, the new session's first one.
TEST_F(AlarmRecorder, ASessionBackAsTheHoldRunsOutTakesTheFileOrLeavesItFinished) {
    const std::string path = records.Path().string();
    std::uint32_t next = 0;
    std::size_t taken = 0;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        // A fresh session, so the recording begins with this round's frames alone.
        EndSession();
        BeginSession();
        const std::uint32_t first = next;
        Push(next, 3);
        ASSERT_EQ(set.StartAlarmRecord(path), 1u);
        ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
        Push(next + 3, 2);
        next += 5;
        set.StopAlarmAndScheduleRecording();
        EndSession();
        MoveHoldClock(CAlarmRecord::kAlarmHoldMs - 1);
        std::thread timer([&] { MoveHoldClock(1); });
        BeginSession();
        timer.join();
        Push(next++, 1);
        ASSERT_TRUE(WaitAlarmFinished()) << "round " << round;
        const auto files = RecordFiles();
        ASSERT_EQ(files.size(), 1u) << "round " << round;
        const auto ids = FrameIds(files[0]);
        ASSERT_GE(ids.size(), 5u) << "round " << round;
        EXPECT_LE(ids.size(), 6u) << "round " << round;
        EXPECT_EQ(ids, Range(first, static_cast<std::uint32_t>(ids.size()))) << "round " << round;
        taken += ids.size() == 6 ? 1 : 0;
        std::filesystem::remove(files[0]);
    }
    EXPECT_TRUE(WaitListed(kRounds));
    std::cout << taken << " of " << kRounds
              << " held files got a frame of the next session before the hold ran out\n";
}

struct EndOfAHold {
    const char* name;
    void (*end)(RecorderSet&);
};

// The window closes, or the user disconnects, while the stream is down: the recording held for
// the next session is finished and listed at once.
class AHeldRecordingEnds : public AlarmRecorder, public ::testing::WithParamInterface<EndOfAHold> {
protected:
    // Three frames recorded, then the alarm ends as the stream drops: held for the next session.
    void HoldARecording() {
        ASSERT_EQ(set.StartAlarmRecord(records.Path().string()), 1u);
        ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
        Push(0, 3);
        set.StopAlarmAndScheduleRecording();
        EndSession();
    }
};

TEST_P(AHeldRecordingEnds, AtOnceAndListed) {
    ASSERT_NO_FATAL_FAILURE(HoldARecording());
    EXPECT_FALSE(set.m_AlarmRecord.RecordFilePath().empty()) << "held for the next session";
    GetParam().end(set);
    EXPECT_TRUE(set.m_AlarmRecord.RecordFilePath().empty());
    EXPECT_EQ(set.m_AlarmRecord.m_fAlarmItemPending, 0u);
    const auto files = RecordFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(FrameIds(files[0]), Range(0, 3));
    ASSERT_EQ(AlarmEntries().size(), 1u);
    BeginSession();
}

// The same while another copy of the program holds the alarm list's lock (a process of its own):
// the window's close or the disconnect still returns at once, and the recording, noted until then,
// is listed once, when the list can take it.
TEST_P(AHeldRecordingEnds, AtOnceWhileAnotherCopyHoldsTheList) {
    ASSERT_NO_FATAL_FAILURE(HoldARecording());
    test_support::ChildProcess holder(TORVEL_CUT_RECORDER, {program.Path().string(), "hold-list"});
    ASSERT_EQ(holder.ReadLine(), "held");
    const auto start = std::chrono::steady_clock::now();
    GetParam().end(set);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    std::cout << GetParam().name << " returned in " << took
              << " ms while another copy held the alarm list\n";
    // 100 ms is what is meant; the bound only leaves room for a loaded machine.
    EXPECT_LT(took, 1'000);
    EXPECT_TRUE(set.m_AlarmRecord.RecordFilePath().empty());
    EXPECT_EQ(recording::ReadRecordingNotes(program.Path().string()).size(), 1u);
    // Held past the list's wait for its lock: the entry fails, the user is told, and the keeper
    // tries again.
    for (int i = 0; i < 20'000 && messages.Texts().empty(); ++i) {
        platform::Sleep(1);
    }
    ASSERT_EQ(messages.Texts().size(), 1u);
    EXPECT_NE(messages.Texts()[0].find("as soon as the list can take it"), std::string::npos)
        << messages.Texts()[0];
    ASSERT_EQ(holder.Finish(), 0);
    ASSERT_TRUE(WaitListed(1));
    for (int i = 0; i < 20'000 && !recording::ReadRecordingNotes(program.Path().string()).empty();
         ++i) {
        platform::Sleep(1);
    }
    EXPECT_TRUE(recording::ReadRecordingNotes(program.Path().string()).empty());
    EXPECT_EQ(AlarmEntries().size(), 1u);
    BeginSession();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, AHeldRecordingEnds,
    ::testing::Values(EndOfAHold{"WindowCloses", [](RecorderSet& s) { s.StopAllRecording(); }},
                      EndOfAHold{"Disconnect", [](RecorderSet& s) { s.EndHeldAlarmRecording(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A schedule file's frame ids, checking its numbering, index and count.
std::vector<std::uint32_t> ScheduleFrameIds(const std::filesystem::path& path) {
    const Bytes b = ReadBytes(path);
    if (b.size() < ScheduleRecordHeader::kSize + 4) {
        ADD_FAILURE() << path << " is too short";
        return {};
    }
    const std::uint32_t count = U32At(b, b.size() - 4);
    const std::size_t indexStart = b.size() - 4 - 8 * std::size_t{count};
    EXPECT_EQ(ScheduleRecordHeader::Decode(b.data()).dwFrameCount, count);
    std::vector<std::uint32_t> ids;
    std::size_t offset = ScheduleRecordHeader::kSize;
    for (std::uint32_t k = 0; k < count && offset + PreAlarmFrameInfo::kSize <= indexStart; ++k) {
        EXPECT_EQ(U32At(b, indexStart + 8 * k), offset);
        EXPECT_EQ(U32At(b, indexStart + 8 * k + 4), kJpegFrameType);
        const PreAlarmFrameInfo info = PreAlarmFrameInfo::Decode(&b[offset]);
        EXPECT_EQ(info.dwFrameNumber, k + 1);
        ids.push_back(U32At(b, offset + PreAlarmFrameInfo::kSize));
        offset += PreAlarmFrameInfo::kSize + info.dwFrameSize;
    }
    EXPECT_EQ(offset, indexStart);
    return ids;
}

// Runs a schedule row from a minute ago to an hour from now, and wakes the recorder's poll.
std::uint32_t StartScheduleRecording(RecorderSet& set) {
    const std::time_t now = std::time(nullptr);
    set.m_SchRecord.AddScheduleEntry({now - 60, now + 3'600, 1});
    g_lpApp->h_TimerEvent = platform::CreateEventObject(false, false);
    set.m_SchRecord.CreateThread();
    return platform::SetEvent(g_lpApp->h_TimerEvent) ? 1 : 0;
}

// The 6,000-frame limit, for the three recorders.
struct RollOverCase {
    const char* name;
    std::uint32_t (*start)(RecorderSet&, const std::string&);
    void (*stop)(RecorderSet&);
    RecorderHandover& (*recorder)(RecorderSet&);
    const char* extension;
    std::uint32_t firstFrameOffset;
    std::uint32_t recordPrefix;
};

class RollOver : public RecorderSession, public ::testing::WithParamInterface<RollOverCase> {
protected:
    std::vector<std::uint32_t> Ids(const std::filesystem::path& path) {
        return GetParam().extension == std::string(".qr4") ? ScheduleFrameIds(path)
                                                           : FrameIds(path);
    }
};

TEST_P(RollOver, The6001stFrameBeginsASecondFile) {
    const RollOverCase& c = GetParam();
    ASSERT_EQ(c.start(set, records.Path().string()), 1u);
    ASSERT_TRUE(WaitRecording(c.recorder(set)));
    Push(1, 6'003, 4);
    c.stop(set);
    const auto files = RecordFiles(c.extension);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(Ids(files[0]), Range(1, 6'000));
    EXPECT_EQ(Ids(files[1]), Range(6'001, 3));
    const Bytes second = ReadBytes(files[1]);
    const std::size_t index = second.size() - 4 - 3 * 8;
    EXPECT_EQ(U32At(second, index), c.firstFrameOffset);
    EXPECT_EQ(U32At(second, index + 8), c.firstFrameOffset + c.recordPrefix + 4);
}

INSTANTIATE_TEST_SUITE_P(
    Recorders, RollOver,
    ::testing::Values(
        RollOverCase{
            "Alarm", [](RecorderSet& s, const std::string& p) { return s.StartAlarmRecord(p); },
            [](RecorderSet& s) { s.m_AlarmRecord.StopRecord(); },
            [](RecorderSet& s) -> RecorderHandover& { return s.m_AlarmRecord; }, ".qrn", 82, 25},
        RollOverCase{
            "User",
            [](RecorderSet& s, const std::string& p) { return s.m_UserRecord.StartRecord(p); },
            [](RecorderSet& s) { s.m_UserRecord.StopRecord(); },
            [](RecorderSet& s) -> RecorderHandover& { return s.m_UserRecord; }, ".qrn", 82, 25},
        RollOverCase{"Schedule",
                     [](RecorderSet& s, const std::string&) { return StartScheduleRecording(s); },
                     [](RecorderSet& s) { s.m_SchRecord.Stop(); },
                     [](RecorderSet& s) -> RecorderHandover& { return s.m_SchRecord; }, ".qr4", 96,
                     56}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlarmRecorder, ARollOverFilesTheClosedFileAndDatesTheNewOne) {
    set.StartAlarmRecord(records.Path().string());
    ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
    Push(1, 6'001, 4);
    set.m_AlarmRecord.StopRecord();
    const auto files = RecordFiles();
    const auto entries = AlarmEntries();
    ASSERT_EQ(files.size(), 2u);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].strFilePath, files[0].string());
    EXPECT_EQ(entries[0].dwFrames, 6'000u);
    EXPECT_EQ(entries[1].strFilePath, files[1].string());
    EXPECT_EQ(entries[1].dwFrames, 1u);
    EXPECT_GE(entries[1].wYear, 2024);
}

// An empty recording is no recording: neither a file in the folder's listing nor an entry in the
// alarm list, nor a note left. A file takes its name only once it is noted and holds a frame: the
// stop comes once it is noted, or while its note is still held.
TEST_F(Ring, AStopBeforeTheFirstFrameLeavesNoFileAndNoEntry) {
    for (const bool noted : {true, false}) {
        SCOPED_TRACE(noted ? "stopped once noted" : "stopped before the note");
        std::optional<HeldNotes> held;
        if (!noted) {
            held.emplace();
        }
        EXPECT_EQ(set.StartAlarmRecord(records.Path().string()), 1u);
        EXPECT_EQ(set.m_UserRecord.StartRecord(records.Path().string()), 1u);
        ASSERT_TRUE(WaitRecording(set.m_AlarmRecord));
        ASSERT_TRUE(WaitRecording(set.m_UserRecord));
        if (noted) {
            ASSERT_EQ(RecordFiles().size(), 0u);
            ASSERT_EQ(ReadRecordingNotes(program.Path().string()).size(), 2u);
        }
        set.StopAllRecording();
        held.reset();
        EXPECT_TRUE(RecordFiles().empty());
        EXPECT_TRUE(ReadRecordingNotes(program.Path().string()).empty());
        EXPECT_TRUE(AlarmEntries().empty());
        EXPECT_TRUE(messages.Texts().empty());
        EXPECT_FALSE(set.AlarmItemPending());
        EndSession();
        BeginSession();
    }
}

using ScheduleRecorder = RecorderSession;

TEST_F(ScheduleRecorder, RecordsWhileARowRunsIntoAScheduleFile) {
    g_lpApp->m_bRecordMode = 0;
    ASSERT_EQ(StartScheduleRecording(set), 1u);
    ASSERT_TRUE(WaitRecording(set.m_SchRecord));
    Push(1, 5, 32);
    set.m_SchRecord.Stop();
    EXPECT_FALSE(set.m_SchRecord.m_fRecording);
    const auto files = RecordFiles(".qr4");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("SCH_MJPEG_"));
    EXPECT_EQ(ScheduleFrameIds(files[0]), Range(1, 5));
    const Bytes bytes = ReadBytes(files[0]);
    const ScheduleRecordHeader header = ScheduleRecordHeader::Decode(bytes.data());
    EXPECT_EQ(header.dwFrameCount, 5u);
    EXPECT_EQ(header.abAddress, (std::array<std::uint8_t, 4>{192, 168, 1, 10}));
    EXPECT_EQ(header.byMode, kScheduleHeaderMode);
    EXPECT_EQ(header.dwMagic, kScheduleMagicMode0);
    EXPECT_GE(header.stCaptureTime.wYear, 2024);
    EXPECT_GE(header.dwLastSeconds, header.dwStartSeconds);
    EXPECT_EQ(PreAlarmFrameInfo::Decode(&bytes[96]).dwTimeStamp, 5u);
}

TEST_F(ScheduleRecorder, RowsAreAddedAtTheEndAndMoveUpWhenOneIsRemoved) {
    CSchRecord& schedule = set.m_SchRecord;
    for (std::time_t row = 0; row < 10; ++row) {
        EXPECT_TRUE(schedule.AddScheduleEntry({row, row + 1, 1}));
    }
    EXPECT_FALSE(schedule.AddScheduleEntry({99, 100, 1}));
    EXPECT_TRUE(schedule.RemoveScheduleEntry(3));
    EXPECT_FALSE(schedule.RemoveScheduleEntry(9));
    const auto rows = schedule.ScheduleEntries();
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[2].tmStart, 2);
    EXPECT_EQ(rows[3].tmStart, 4);
    EXPECT_EQ(rows[8].tmStart, 9);
    EXPECT_TRUE(schedule.AddScheduleEntry({99, 100, 1}));
}

TEST_F(UserRecorder, ARecordingGoesOnInTheSameFileAfterASessionBreak) {
    ASSERT_EQ(set.m_UserRecord.StartRecord(records.Path().string()), 1u);
    ASSERT_TRUE(WaitRecording(set.m_UserRecord));
    Push(1, 3);
    EndSession();
    EXPECT_TRUE(set.m_UserRecord.IsRecording());
    BeginSession();
    Push(50, 2);  // before the re-login resumes the recording: not recorded
    EXPECT_EQ(set.m_UserRecord.StartRecord(records.Path().string()), 0u) << "one is pending";
    ASSERT_EQ(set.m_UserRecord.ResumeRecord(), 1u);
    ASSERT_TRUE(WaitRecording(set.m_UserRecord));
    Push(4, 4);
    set.m_UserRecord.StopRecord();
    EXPECT_FALSE(set.m_UserRecord.IsRecording());
    EXPECT_EQ(set.m_UserRecord.ResumeRecord(), 0u);
    const auto files = RecordFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(FrameIds(files[0]), Range(1, 7));
}

TEST_F(UserRecorder, AStopWithNoThreadClosesTheFileOnTheCallersThread) {
    set.m_UserRecord.StartRecord(records.Path().string());
    ASSERT_TRUE(WaitRecording(set.m_UserRecord));
    Push(1, 3);
    EndSession();
    set.m_UserRecord.StopRecord();
    EXPECT_FALSE(set.m_UserRecord.IsRecording());
    const auto files = RecordFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(FrameIds(files[0]), Range(1, 3));
    BeginSession();
}

TEST_F(UserRecorder, TwoRecordingsInOneSecondGetTwoFiles) {
    for (std::uint32_t i = 0; i < 2; ++i) {
        set.m_UserRecord.StartRecord(records.Path().string());
        ASSERT_TRUE(WaitRecording(set.m_UserRecord));
        Push(10 * i, 2);
        set.m_UserRecord.StopRecord();
    }
    const auto files = RecordFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(FrameIds(files[0]), Range(0, 2));
    EXPECT_EQ(FrameIds(files[1]), Range(10, 2));
}

// A full disk, as a file-size limit on the process: the recording stops, says so in the status
// line and in a box that names the file and the reason, and its file keeps every frame written
// before the failure. A recording that can write nothing at all leaves no file.
TEST_F(UserRecorder, AFullDiskEndsTheRecordingWithAReportAndAnIntactFile) {
    FullDisk full;
    set.m_UserRecord.StartRecord(records.Path().string());
    ASSERT_TRUE(WaitRecording(set.m_UserRecord));
    full.At(100'000);
    Push(1, 12, 10'000);
    const bool stopped = WaitRecording(set.m_UserRecord, false);
    // RECORD again on the full disk: not even the header fits.
    const auto before = RecordFiles();
    ASSERT_EQ(set.m_UserRecord.StartRecord(records.Path().string()), 1u);
    ASSERT_TRUE(WaitRecording(set.m_UserRecord));
    // A note the full disk refuses is another test's: here the note is written first.
    NoteKeeper::Instance().Drain();
    full.At(50);
    Push(13, 1, 10'000);
    const bool stoppedAgain = WaitRecording(set.m_UserRecord, false);
    full.Lift();
    EXPECT_TRUE(stoppedAgain);
    EXPECT_EQ(RecordFiles(), before) << "an empty recording leaves no file";

    EXPECT_TRUE(stopped);
    EXPECT_FALSE(set.m_UserRecord.IsRecording());
    EXPECT_EQ(set.m_UserRecord.LastFailure(), kWriteRecordFileFailed);
    EXPECT_EQ(status.Texts(),
              (std::vector<std::string>{kWriteRecordFileFailed, kWriteRecordFileFailed}));
    const auto boxes = messages.Texts();
    ASSERT_EQ(boxes.size(), 2u);
    for (const std::string& box : boxes) {
        EXPECT_TRUE(box.starts_with(kWriteRecordFileFailed)) << box;
        EXPECT_NE(box.find(records.Path().string() + "/USER_MJPEG_"), std::string::npos) << box;
        EXPECT_NE(box.find("File too large"), std::string::npos) << box;
    }
    EXPECT_NE(boxes[0].find("the 9 frames written before are kept"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[1].find("no file was kept"), std::string::npos) << boxes[1];
    // The thread tells the window after it has closed the file.
    for (int i = 0; i < 2'000 && status.ButtonImages().empty(); ++i) {
        platform::Sleep(1);
    }
    for (int i = 0; i < 2'000 && status.ButtonImages().size() < 2; ++i) {
        platform::Sleep(1);
    }
    EXPECT_EQ(status.ButtonImages(),
              (std::vector<std::pair<int, int>>{{kRecordButtonId, 0}, {kRecordButtonId, 0}}))
        << "the record button no longer shows a recording";
    Push(20, 3);  // the pipeline goes on
    const auto files = RecordFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(FrameIds(files[0]), Range(1, 9));  // 82 + 9 x 10,025 bytes fit in 100,000
}

// A full disk that leaves no room for the index either: the close cannot end the file, so the
// recording stays noted, unlisted and unfinished, and the next start, with room again, finishes
// it with every frame written.
TEST_F(UserRecorder, AFileTheDiskLeftWithoutItsIndexIsFinishedByTheNextStart) {
    FullDisk full;
    set.m_UserRecord.StartRecord(records.Path().string());
    ASSERT_TRUE(WaitRecording(set.m_UserRecord));
    // The header and 9 frames of 10,025 bytes, and 10 bytes of the 76 of their index.
    full.At(82 + 9 * 10'025 + 10);
    Push(1, 12, 10'000);
    const bool stopped = WaitRecording(set.m_UserRecord, false);
    NoteKeeper::Instance().Drain();
    full.Lift();
    ASSERT_TRUE(stopped);
    const auto files = RecordFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::vector<RecordingNote> notes = ReadRecordingNotes(program.Path().string());
    ASSERT_EQ(notes.size(), 1u) << "the file the close could not end is no longer noted";
    EXPECT_EQ(notes[0].Path(), files[0]);
    const auto boxes = messages.Texts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(
        boxes[0].find("a later start of the program finishes the file once its disk takes writes"),
        std::string::npos)
        << boxes[0];

    const RecoveryResult result = FinishNotedRecordings(program.Path().string(), "192.168.1.10");
    ASSERT_EQ(result.finished.size(), 1u);
    EXPECT_EQ(result.finished[0].frames, 9u);
    const std::string notice = RecoveryNotice(result);
    EXPECT_NE(notice.find("or the disk was full"), std::string::npos) << notice;
    EXPECT_EQ(FrameIds(files[0]), Range(1, 9));
    EXPECT_TRUE(ReadRecordingNotes(program.Path().string()).empty());
}

// A record folder that cannot exist (a file stands where one of its parents would be): both
// recorders say so, in the status line and in a box naming the file and the reason; the alarm
// recorder's box comes once a session.
TEST_F(UserRecorder, AFileThatCannotBeCreatedIsReported) {
    std::ofstream(records.Path() / "blocker") << "a file, not a folder";
    const std::string unusable = (records.Path() / "blocker" / "records").string();
    EXPECT_EQ(set.m_UserRecord.StartRecord(unusable), 0u);
    EXPECT_FALSE(set.m_UserRecord.IsRecording());
    EXPECT_EQ(set.m_UserRecord.LastFailure(), kCreateRecordFileFailed);
    for (int alarm = 0; alarm < 2; ++alarm) {
        EXPECT_EQ(set.StartAlarmRecord(unusable), 0u);
        EXPECT_TRUE(set.AlarmItemPending())
            << "tried again at the recorder's pace, not the parser's";
        EXPECT_EQ(set.StartAlarmRecord(records.Path().string()), 0u);
        set.StopAlarmRecord();
        EXPECT_FALSE(set.AlarmItemPending());
    }
    EXPECT_EQ(status.Texts().size(), 3u);
    const auto boxes = messages.Texts();
    ASSERT_EQ(boxes.size(), 2u);
    for (const std::string& box : boxes) {
        EXPECT_TRUE(box.starts_with(kCreateRecordFileFailed)) << box;
        EXPECT_NE(box.find(unusable + ": "), std::string::npos) << box;
        EXPECT_NE(box.find("Not a directory"), std::string::npos) << box;
    }
    Push(1, 2);
}

// A record folder whose parents are missing too is made, parents and all, when a recording
// starts in it.
TEST_F(UserRecorder, AMissingRecordFolderIsMadeWithItsParents) {
    const auto folder = records.Path() / "a" / "b" / "c";
    ASSERT_EQ(set.m_UserRecord.StartRecord(folder.string()), 1u);
    ASSERT_TRUE(WaitRecording(set.m_UserRecord));
    Push(1, 2);
    set.m_UserRecord.StopRecord();
    NoteKeeper::Instance().Drain();
    const auto files = FilesIn(folder, ".qrn");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(FrameIds(files[0]), Range(1, 2));
    EXPECT_TRUE(messages.Texts().empty());
}

// Another user's link on the record path, in a folder others can write to, is not followed,
// whether it stands for the record folder or for a parent of a missing one: nothing is made or
// written in his folder, and the user is told which link was refused.
TEST_F(UserRecorder, AnotherUsersLinkOnTheRecordPathIsNotFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can give a link to another user";
    }
    test_support::TempFolder his;
    const auto link = test_support::LinkInASharedFolder(records.Path(), "shared", his.Path(),
                                                        test_support::kOtherUser);
    ASSERT_FALSE(link.empty());
    for (const auto& folder : {link, link / "new" / "records"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(set.m_UserRecord.StartRecord(folder.string()), 0u);
        EXPECT_FALSE(set.m_UserRecord.IsRecording());
        EXPECT_EQ(set.m_UserRecord.LastFailure(), kCreateRecordFileFailed);
    }
    EXPECT_TRUE(std::filesystem::is_empty(his.Path()));
    EXPECT_EQ(status.Texts(),
              (std::vector<std::string>{kCreateRecordFileFailed, kCreateRecordFileFailed}));
    const auto boxes = messages.Texts();
    ASSERT_EQ(boxes.size(), 2u);
    for (const std::string& box : boxes) {
        EXPECT_NE(box.find(link.string() + " is a symbolic link that another user made"),
                  std::string::npos)
            << box;
    }
}

}  // namespace
