#include "app/torvel_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "app_fakes.h"
#include "kernel/alarm_db.h"
#include "kernel/kernel_object.h"
#include "platform/clock.h"
#include "platform/file_gate.h"
#include "platform/paths.h"
#include "protocol/session.h"
#include "recording/record_file.h"
#include "recording/record_notes.h"
#include "test_support/child_process.h"
#include "test_support/env_override.h"
#include "test_support/fuse_folder.h"
#include "test_support/gate.h"
#include "test_support/recording_message_sink.h"
#include "test_support/temp_folder.h"
#include "video/snapshot.h"

namespace {

using test_support::EventLog;

// A copy of the program recording (tests/recording/cut_recorder.cpp), a process of its own, its
// notes kept in the program folder: once its frames are on disk it names its record file, then
// records on until it is killed, or with `step` ends the recording and stops at that step of its
// close.
class RecordingCopy {
public:
    RecordingCopy(const std::filesystem::path& folder, const std::string& kind, int frames,
                  const std::string& step = {})
        : m_process(TORVEL_CUT_RECORDER, Arguments(folder, kind, frames, step)),
          // Stopped before its note, it has no file to tell of yet.
          m_path(step == "made" ? std::string() : m_process.ReadLine()) {
        if (!step.empty()) {
            EXPECT_EQ(m_process.ReadLine(), "at " + step);
        }
    }

    const std::filesystem::path& Path() const { return m_path; }
    pid_t Pid() const { return m_process.Pid(); }
    // Ends it at once, in the middle of its recording.
    void Kill() {
        const int status = m_process.Kill();
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
    }

private:
    static std::vector<std::string> Arguments(const std::filesystem::path& folder,
                                              const std::string& kind, int frames,
                                              const std::string& step) {
        std::vector<std::string> arguments{platform::ProgramFolder().string(), folder.string(),
                                           kind, std::to_string(frames)};
        if (!step.empty()) {
            arguments.push_back(step);
        }
        return arguments;
    }

    test_support::ChildProcess m_process;
    const std::filesystem::path m_path;
};

// The start's recovery in a process of its own, stopped at `step` and killed there.
void KillRecoveryAt(const std::string& step) {
    test_support::ChildProcess recovery(TORVEL_CUT_RECORDER,
                                        {platform::ProgramFolder().string(), "recover", step});
    EXPECT_EQ(recovery.ReadLine(), "at " + step);
    EXPECT_TRUE(WIFSIGNALED(recovery.Kill()));
}

std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class StartUp : public ::testing::Test {
protected:
    StartUp() {
        platform::SetProgramFolder(program.Path());
        std::ofstream(program.Path() / "CtrlFile.ini") << "[EOF]\nEND\n";
    }

    void Run(std::deque<int> loginResults) {
        test_support::FakeSessionComponents components(log);
        dialogs = std::make_unique<test_support::FakeStartupDialogs>(log, std::move(loginResults));
        CTorvelApp app(components, *dialogs);
        EXPECT_FALSE(app.InitInstance());
        EXPECT_EQ(app.ExitInstance(), 0);
        threadsStarted = log.Count("GetImage started");
    }

    void KillAtEveryStepAndStartAgain(const std::filesystem::path& records);

    test_support::TempFolder home;
    test_support::TempFolder program;
    test_support::EnvOverride homeVar{"HOME", home.Path().string()};
    test_support::RecordingMessageSink messages;
    EventLog log;
    std::unique_ptr<test_support::FakeStartupDialogs> dialogs;
    long threadsStarted = 0;
};

TEST_F(StartUp, CancelledLoginEndsCleanly) {
    Run({});
    EXPECT_EQ(log.Count("LoginDialog"), 1);
    EXPECT_EQ(log.Count("MainWindow"), 0);
    EXPECT_EQ(threadsStarted, 0);
    EXPECT_EQ(log.Count("FreeBuffers"), 1);
    EXPECT_EQ(g_lpApp, nullptr);
    EXPECT_FALSE(g_strHostName.Empty());
    // Settings loaded and the logs opened in the program folder.
    ASSERT_EQ(dialogs->presets.size(), 1u);
    EXPECT_EQ(dialogs->presets[0].server, "192.168.1.10");
    EXPECT_EQ(dialogs->presets[0].user, "admin");
    EXPECT_EQ(dialogs->presets[0].port, "80");
    EXPECT_EQ(dialogs->presets[0].bitRate, "1200");
    EXPECT_TRUE(std::filesystem::exists(program.Path() / "DebugTrace.log"));
    EXPECT_TRUE(messages.Texts().empty());
}

// A stored port beyond 65535 reaches the login window as written, where the login refuses it
// in its range words (login_dialog_test), instead of as the port its low 16 bits name.
TEST_F(StartUp, AStoredPortOutOfRangeReachesTheLoginWindowAsWritten) {
    std::ofstream(program.Path() / "Setting.ini") << "[Quarnel]\r\nServerPort=70000\r\n";
    Run({});
    ASSERT_EQ(dialogs->presets.size(), 1u);
    EXPECT_EQ(dialogs->presets[0].port, "70000");
}

TEST_F(StartUp, MissingCtrlFileShowsItsMessageAndEnds) {
    std::filesystem::remove(program.Path() / "CtrlFile.ini");
    Run({30});
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Open device control file is failed"});
    EXPECT_EQ(log.Count("LoginDialog"), 0);
    EXPECT_EQ(g_lpApp, nullptr);
}

TEST_F(StartUp, RepeatedLoginShowsAFreshDialogThenTheMainWindow) {
    Run({100, 100, 30});
    EXPECT_EQ(log.Count("LoginDialog"), 3);
    EXPECT_EQ(log.Count("MainWindow"), 1);
    EXPECT_EQ(threadsStarted, 1);
    EXPECT_EQ(log.Count("StartRecorders 0"), 1);
    // The main window's close is stood in for by ExitInstance: the session threads ended.
    EXPECT_EQ(log.Count("GetImage ended"), 1);
    EXPECT_EQ(log.Count("Show ended"), 1);
    EXPECT_EQ(log.Count("StopRecorders"), 1);
}

TEST_F(StartUp, OtherLoginResultsBuildTheSessionButShowNoMainWindow) {
    for (int result : {102, 5}) {
        log.Clear();
        Run({result});
        EXPECT_EQ(log.Count("MainWindow"), 0) << result;
        EXPECT_EQ(threadsStarted, 1) << result;
    }
    for (int result : {0, 10, 20}) {
        Run({result});
    }
    EXPECT_EQ(log.Count("MainWindow"), 3);
}

TEST_F(StartUp, FailuresAtEveryCreationEndStartUpAndReleaseEverything) {
    // Count the creations of a full start-up, then fail each one in turn.
    // A folder's making is no part of it: one whose thread cannot be had is told, and the start
    // goes on.
    const auto foldersNotMade = [&] {
        const std::vector<std::string> texts = messages.Texts();
        return std::count_if(texts.begin(), texts.end(), [](const std::string& text) {
            return text.ends_with(" was not made: no thread could be started to make it");
        });
    };
    int creations = 0;
    for (long notMade = 0;; ++creations) {
        log.Clear();
        platform::FailObjectCreationAfter(creations);
        Run({30});
        platform::FailObjectCreationAfter(-1);
        if (foldersNotMade() != notMade) {
            notMade = foldersNotMade();
            EXPECT_EQ(log.Count("MainWindow"), 1) << creations;
            continue;
        }
        if (log.Count("MainWindow") == 1) {
            break;
        }
        EXPECT_EQ(g_lpApp, nullptr) << creations;
        EXPECT_EQ(log.Count("GetImage started"), log.Count("GetImage ended")) << creations;
    }
    EXPECT_GT(creations, 20);
}

// The program's end, the window gone, with a snapshot its disk still holds. A disk that answers
// while the end waits gets the snapshot written and told in trace.log, which stays open for it.
// One that does not answer holds the end only until its bound (30 s, a tenth of a second once the
// end waits): trace.log says what was left, and the end leaves the thread the disk holds running
// and the state object it may still reach in place, for the program to end at once.
TEST_F(StartUp, TheEndTellsLateSnapshotsInTraceLogAndWaitsForTheDiskOnlySoLong) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the disk answers" : "the disk does not answer");
        const test_support::TempFolder pictures;
        test_support::Gate disk;
        SnapshotWriter writer([&](const SnapshotJob& job) {
            disk.Pass();
            return SaveSnapshotJob(job);
        });
        test_support::FakeSessionComponents components(log);
        components.finishSnapshots = [&](const platform::ClockDeadline& deadline) {
            if (answers) {
                disk.Open();
            } else {
                platform::SetClockSpeed(300.0);
            }
            return writer.Finish(deadline);
        };
        dialogs = std::make_unique<test_support::FakeStartupDialogs>(log, std::deque<int>{30});
        CTorvelApp app(components, *dialogs);
        EXPECT_FALSE(app.InitInstance());
        writer.Take({pictures.Path().string(), std::vector<std::uint8_t>(4 * 4 * 3, 0x80), 4, 4, 1,
                     std::time(nullptr)});
        ASSERT_TRUE(disk.WaitUntilHeld());
        // A disk that answers only after 20 s: the end must have given up on it long before.
        std::promise<void> ended;
        std::thread lateAnswer([&disk, end = ended.get_future()] {
            end.wait_for(std::chrono::seconds(20));
            disk.Open();
        });
        EXPECT_EQ(app.ExitInstance(), 0);
        platform::SetClockSpeed(1.0);
        ended.set_value();
        lateAnswer.join();
        EXPECT_EQ(app.LeftThreadsRunning(), !answers);
        const std::string trace = FileBytes(program.Path() / "trace.log");
        if (answers) {
            EXPECT_NE(trace.find("Snapshot saved to " + pictures.Path().string()),
                      std::string::npos)
                << trace;
            EXPECT_EQ(g_lpApp, nullptr);
        } else {
            EXPECT_NE(trace.find("Snapshots not saved: " + pictures.Path().string() +
                                 " did not answer before the program ended; 1 snapshot was not "
                                 "written"),
                      std::string::npos)
                << trace;
            ASSERT_NE(g_lpApp, nullptr);
            platform::JoinAllThreads();
            delete g_lpApp;
            g_lpApp = nullptr;
        }
    }
}

// The program killed during its recordings: at the next start each recording it cut is finished
// (the reader finds its index, every frame whole) and an alarm recording listed, and the user is
// told once which. A recording another copy is still making, and a damaged file, stay as they
// are.
TEST_F(StartUp, RecordingsOfAKilledCopyAreFinishedAndListedAtTheNextStart) {
    test_support::TempFolder records;
    std::ofstream(program.Path() / "Setting.ini")
        << "[Quarnel]\nRecord Path=" << records.Path().string() << "\n";
    RecordingCopy alarm(records.Path(), "alarm", 6);
    RecordingCopy user(records.Path(), "user", 3);
    RecordingCopy recording(records.Path(), "alarm", 4);
    for (const auto* copy : {&alarm, &user, &recording}) {
        ASSERT_FALSE(copy->Path().empty());
    }
    alarm.Kill();
    user.Kill();
    const std::filesystem::path damaged = records.Path() / "ALARM_MJPEG_051231T140509_Dmg1.qrn";
    std::string bytes = FileBytes(alarm.Path());
    bytes[82 + 25 + 101] = 0;  // the second record's bitmap (the first frame is 101 bytes)
    std::ofstream(damaged, std::ios::binary) << bytes;
    const std::string held = FileBytes(recording.Path());

    Run({});
    // The pre-alarm frames 1 to 5, the alarm's 6, the hold's 2; the manual recording's 3.
    const auto framesOf = [](const std::filesystem::path& path) {
        recording::RecordFileReader reader;
        EXPECT_TRUE(reader.Open(path)) << reader.Error();
        EXPECT_TRUE(reader.Indexed()) << path;
        EXPECT_EQ(reader.Skipped(), 0u);
        EXPECT_EQ(reader.Header().dwFrameCount, reader.Frames().size());
        std::vector<std::uint32_t> ids;
        for (std::size_t i = 0; i < reader.Frames().size(); ++i) {
            const std::vector<std::uint8_t> frame = reader.ReadFrame(i);
            EXPECT_EQ(frame.size(), reader.Frames()[i].record.dwLength);
            ids.push_back(frame.size() < 4 ? 0 : frame[0] | frame[1] << 8);
        }
        return ids;
    };
    EXPECT_EQ(framesOf(alarm.Path()),
              (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(framesOf(user.Path()), (std::vector<std::uint32_t>{6, 7, 8}));
    SystemConfig list;
    list.LoadAlarmDatabase(program.Path().string());
    ASSERT_EQ(list.Items().size(), 1u);
    EXPECT_EQ(list.Items()[0].strFilePath, alarm.Path().string());
    EXPECT_EQ(list.Items()[0].dwFrames, 13u);
    EXPECT_EQ(list.Items()[0].strAddress, "192.168.1.10");
    ASSERT_EQ(messages.Texts().size(), 1u);
    const std::string told = messages.Texts()[0];
    EXPECT_NE(told.find(alarm.Path().string() + " (13 frames, entered in the alarm list)"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find(user.Path().string() + " (3 frames)"), std::string::npos) << told;
    EXPECT_EQ(told.find(recording.Path().string()), std::string::npos) << told;
    EXPECT_EQ(FileBytes(recording.Path()), held);
    EXPECT_EQ(FileBytes(damaged), bytes);

    // The copy still recording ends the same way: its recording is the next start's.
    recording.Kill();
    Run({});
    EXPECT_EQ(framesOf(recording.Path()).size(), 5u + 4u + 2u);
    list.LoadAlarmDatabase(program.Path().string());
    EXPECT_EQ(list.Items().size(), 2u);
    ASSERT_EQ(messages.Texts().size(), 2u);
    EXPECT_NE(messages.Texts()[1].find(recording.Path().string()), std::string::npos);
    EXPECT_EQ(messages.Texts()[1].find(alarm.Path().string()), std::string::npos);
    EXPECT_EQ(FileBytes(damaged), bytes);

    // Told once: a start after that finds nothing to finish.
    Run({});
    EXPECT_EQ(messages.Texts().size(), 2u);
    list.LoadAlarmDatabase(program.Path().string());
    EXPECT_EQ(list.Items().size(), 2u);
}

// The program, recording into `records`, killed at each step of a recording's close and list
// entry, and its next start killed at each step of its recovery: the start after that leaves
// every recording whole, listed exactly once (an alarm recording), and says what it did in true
// words, or nothing when there was nothing left to do. A recording under way is noted by the
// file it was made as.
void StartUp::KillAtEveryStepAndStartAgain(const std::filesystem::path& records) {
    std::ofstream(program.Path() / "Setting.ini")
        << "[Quarnel]\nRecord Path=" << records.string() << "\n";
    enum class Told { Cut, Unlisted, Nothing };
    struct Case {
        const char* kind;
        const char* closeStep;     // "" : killed while recording
        const char* recoveryStep;  // "" : no start killed
        Told told;
    };
    const Case cases[] = {
        {"alarm", "", "", Told::Cut},
        {"alarm", "closed", "", Told::Unlisted},
        {"alarm", "finished", "", Told::Unlisted},
        {"alarm", "listed", "", Told::Nothing},
        {"alarm", "", "finished", Told::Unlisted},
        {"alarm", "", "listed", Told::Nothing},
        {"user", "closed", "", Told::Nothing},
        {"user", "", "finished", Told::Nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " close at '" + c.closeStep + "', recovery at '" +
                     c.recoveryStep + "'");
        std::filesystem::remove(program.Path() / "AlarmData.dat");
        const std::size_t toldBefore = messages.Texts().size();
        std::filesystem::path path;
        {
            RecordingCopy copy(records, c.kind, 3, c.closeStep);
            path = copy.Path();
            if (!*c.closeStep) {
                struct stat made {};
                ASSERT_EQ(::stat(path.c_str(), &made), 0) << path;
                recording::RecordingNote noted{
                    records.string(), path.filename().string(),       made.st_dev,
                    made.st_ino,      std::string(c.kind) == "alarm", copy.Pid()};
                const std::vector<recording::RecordingNote> notes =
                    recording::ReadRecordingNotes(program.Path().string());
                ASSERT_EQ(notes.size(), 1u);
                // What else identifies the file is seen to by the record notes' own tests.
                noted.fileSystem = notes[0].fileSystem;
                noted.born = notes[0].born;
                EXPECT_EQ(notes[0], noted);
            }
            copy.Kill();
        }
        if (*c.recoveryStep) {
            KillRecoveryAt(c.recoveryStep);
        }
        Run({});
        recording::RecordFileReader reader;
        ASSERT_TRUE(reader.Open(path)) << reader.Error();
        EXPECT_TRUE(reader.Indexed());
        SystemConfig list;
        list.LoadAlarmDatabase(program.Path().string());
        EXPECT_EQ(list.Items().size(), std::string(c.kind) == "alarm" ? 1u : 0u);
        const std::vector<std::string> all = messages.Texts();
        const std::vector<std::string> told(all.begin() + static_cast<std::ptrdiff_t>(toldBefore),
                                            all.end());
        if (c.told == Told::Nothing) {
            EXPECT_TRUE(told.empty()) << told.front();
        } else {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_NE(told[0].find(c.told == Told::Cut ? "cut short" : "before it was entered"),
                      std::string::npos)
                << told[0];
            EXPECT_NE(told[0].find(path.string()), std::string::npos) << told[0];
        }
        EXPECT_FALSE(std::filesystem::exists(program.Path() / "RecordNotes.dat") &&
                     std::filesystem::file_size(program.Path() / "RecordNotes.dat") != 0);
        std::filesystem::remove(path);
    }
}

// Killed anywhere in a recording, its close or the start's recovery, each recording is listed
// once; killed before its first frame, it leaves no file.
TEST_F(StartUp, EachRecordingIsListedOnceWhereverTheProgramWasKilled) {
    test_support::TempFolder records;
    KillAtEveryStepAndStartAgain(records.Path());

    // Killed once its file is made, before its note is written, and once it is made and its note
    // asked for, before its first frame: no file, empty or not, is left under a recording's name,
    // nor any note after the next start.
    const std::pair<const char*, const char*> early[] = {
        {"alarm", "made"}, {"user", "made"}, {"user", ""}};
    for (const auto& [kind, step] : early) {
        SCOPED_TRACE(std::string(kind) + " killed at '" + step + "'");
        {
            RecordingCopy copy(records.Path(), kind, 0, step);
            copy.Kill();
        }
        EXPECT_TRUE(std::filesystem::is_empty(records.Path()));
        Run({});
        EXPECT_TRUE(std::filesystem::is_empty(records.Path()));
        EXPECT_TRUE(recording::ReadRecordingNotes(program.Path().string()).empty());
    }
}

// Run by the test below alone, in a mount namespace of its own.
TEST_F(StartUp, DISABLED_OnAFileSystemWithoutNamelessFiles) {
    test_support::TempFolder disk;
    test_support::FolderWithoutNamelessFiles records(disk.Path());
    records.Mount();
    if (!HasFatalFailure() && !IsSkipped()) {
        KillAtEveryStepAndStartAgain(records.Path());
    }
}

// Where the record folder's file system makes no nameless files (FUSE here, a FAT stick or a
// network mount elsewhere), each recording is made by its name, and noted, listed and recovered
// after a kill as in any other folder.
TEST_F(StartUp, ARecordingIsRecoveredAlikeWhereNoFileIsMadeWithoutAName) {
    test_support::RunOnFuseDisk("StartUp.DISABLED_OnAFileSystemWithoutNamelessFiles");
}

// Run by the test below alone, in a mount namespace of its own.
TEST_F(StartUp, DISABLED_OnADiskThatStopsAnswering) {
    test_support::TempFolder disk;
    test_support::FuseDiskFolder folder(disk.Path());
    folder.Mount();
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    for (const char* key : {"Record Path", "Snapshot Path"}) {
        SCOPED_TRACE(key);
        const std::filesystem::path path = folder.Path() / key / "day";
        std::ofstream(program.Path() / "Setting.ini", std::ios::binary)
            << "[Quarnel]\r\n"
            << key << "=" << path.string() << "\r\n";
        log.Clear();
        // The disk answers once the login window is up, or after a minute: a start that waits
        // for the disk shows it only then.
        test_support::StoppedDisk stopped(folder, [&] { return log.Count("LoginDialog") != 0; });
        Run({});
        stopped.Answer();
        EXPECT_FALSE(stopped.TimedOut()) << "the start waited for the disk";
        // Made all the same once the disk answers, though the program ended meanwhile.
        for (int i = 0; i < 3'000 && !std::filesystem::is_directory(path); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(std::filesystem::is_directory(path));
        EXPECT_TRUE(folder.WaitUntilLetGo());
    }
}

// The record or the snapshot folder on a disk that does not answer (a network share, a stalled
// USB disk: FUSE here, its server stopped): the login window comes all the same.
TEST_F(StartUp, AFolderOnADiskThatStopsAnsweringHoldsBackNoStart) {
    test_support::RunOnFuseDisk("StartUp.DISABLED_OnADiskThatStopsAnswering");
}

}  // namespace
