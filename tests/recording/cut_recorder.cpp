// A copy of the program, for the tests of recordings the program did not see to their end: a
// process of its own, killed by the test wherever it stands.
//
//   cut_recorder PROGRAM_FOLDER RECORD_FOLDER alarm|user[-byname] FRAMES [STEP]
//     Records the frames it makes up into RECORD_FOLDER, the way a session does, its notes kept
//     in PROGRAM_FOLDER; with "-byname" as on a file system without nameless files. `alarm`
//     records an alarm whose end has come, so its recording is in the 5 s hold (a hold that runs
//     out only when the test says); `user` a manual recording (FRAMES 0: the file is made and
//     noted, and no frame comes, so it never takes its name). Once its frames are written and the
//     note keeper is done with what they ask (a note, a name), it writes the record file's path
//     as a line on its output. Without STEP it then waits for its input to end, or to be killed.
//     With STEP it ends the recording and stops for good at that step of the close ("closed",
//     "finished", "listed"), saying "at STEP"; STEP "made" stops it once the file is made, before
//     its note, and "named" once the file has its name, saying only "at STEP".
//   cut_recorder [--slow-syncs=MS] [--commit-after-notes] PROGRAM_FOLDER RECORD_FOLDER
//                alarm|alarm2|user[-byname]|user+alarm stream [CLOSE_MS]
//     Records a frame every 40 ms until it is killed, saying "recording NS" once the recording
//     has begun and "written ID NS" once each frame pushed since is in the file (or its
//     stand-in), NS the nanoseconds of the system's monotonic clock (CLOCK_MONOTONIC) then;
//     `alarm2` ends a first alarm's recording of 3 frames just before, so the second begins while
//     the first one's close is under way; `user+alarm` a manual recording, beside which an alarm
//     is recorded from 1.5 s to 3 s after it began ("alarm NS" once that recording has begun,
//     "alarm closing NS" before its close is asked). With --slow-syncs every disk sync takes MS ms
//     longer. It also says "made MS" and "named MS" at those steps of each file, MS counted from
//     that clock, and "changing NS" and "placed NS" as each change of the notes begins and takes
//     the file's name; with --commit-after-notes it then syncs the program folder at once, as any
//     sync on the disk (the file system's own timer, another program) may make it keep what it
//     holds at that moment. With CLOSE_MS it ends the recording that long after it began, saying
//     "closing NS" before and "closed NS" once the note keeper is done with the close (the file
//     synced, listed, its note out), and then writes nothing more until it is killed.
//   cut_recorder PROGRAM_FOLDER recover [STEP]
//     The start's recovery, stopping for good at STEP ("finished", "listed") and saying
//     "at STEP"; "done" when it ran through.
//   cut_recorder PROGRAM_FOLDER hold-list|hold-notes
//     Holds the lock of the alarm list (the record of recordings in progress) in PROGRAM_FOLDER,
//     as a copy saving it does, says "held" and lets go when its input ends.

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "kernel/alarm_db.h"
#include "kernel/kernel_object.h"
#include "platform/file_gate.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "recording/file_bytes.h"
#include "recording/record_notes.h"
#include "recording/record_recovery.h"
#include "recording/recorder_set.h"

namespace {

// Returns once no recorder holds the ring: every frame pushed is written.
void Settle(recording::RecorderSet& set) {
    for (recording::RecorderHandover* r : std::initializer_list<recording::RecorderHandover*>{
             &set.m_AlarmRecord, &set.m_UserRecord, &set.m_SchRecord}) {
        platform::WaitForObject(r->h_FreeSem, platform::kInfinite);
        platform::ReleaseSemaphore(r->h_FreeSem);
    }
}

void Push(recording::RecorderSet& set, std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t id = first; id < first + count; ++id) {
        const recording_test::Bytes frame = recording_test::NumberedFrame(id, 100 + id);
        set.PushPreAlarmFrame(frame.data(), static_cast<std::uint32_t>(frame.size()), id * 40);
        Settle(set);
    }
}

// Stops for good at `step`: the test kills the process there.
void StopAt(const std::string& step) {
    recording::SetRecordingStepHook([step](std::string_view at) {
        if (at == step) {
            std::cout << "at " << step << std::endl;
            for (;;) {
                ::pause();
            }
        }
    });
}

// One line of output, whichever thread says it.
void Say(const std::string& line) {
    static std::mutex lock;
    const std::lock_guard hold(lock);
    std::cout << line << std::endl;
}

// The monotonic clock, on which the tests also read a disk's write log.
template <typename Unit>
std::string Now() {
    return std::to_string(
        std::chrono::duration_cast<Unit>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Says when each file is made and named, for the tests that measure the time between, and when
// each change of the notes begins and is placed, syncing `commitFolder` then unless it is empty.
void SaySteps(const std::string& commitFolder) {
    recording::SetRecordingStepHook([commitFolder](std::string_view step) {
        if (step == "made" || step == "named") {
            Say(std::string(step) + " " + Now<std::chrono::milliseconds>());
        } else if (step == "changing notes") {
            Say("changing " + Now<std::chrono::nanoseconds>());
        } else if (step == "notes placed") {
            Say("placed " + Now<std::chrono::nanoseconds>());
            if (!commitFolder.empty()) {
                const int folder = ::open(commitFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                static_cast<void>(::fsync(folder));
                ::close(folder);
            }
        }
    });
}

int Hold(const std::filesystem::path& file) {
    platform::UpdateFileAtomically(file, 1 << 20,
                                   [](const platform::FileSnapshot&) -> std::optional<std::string> {
                                       std::cout << "held" << std::endl;
                                       for (std::string line; std::getline(std::cin, line);) {
                                       }
                                       return std::nullopt;
                                   });
    return 0;
}

// The recorders of a session with the device's settings, their threads started and the
// pre-alarm ring filled.
bool Prepare(recording::RecorderSet& set, const std::string& programFolder,
             const std::string& folder) {
    g_lpApp = new KernelObject;
    g_lpApp->CSettingINI.m_strProgramPath = programFolder;
    g_lpApp->CSettingINI.m_strRecordPath = folder;
    g_lpApp->CSettingINI.m_strServerName = "192.168.1.10";
    g_lpApp->CSettingINI.m_strUserName = "admin";
    g_lpApp->m_wImageWidth = 320;
    g_lpApp->m_wImageHeight = 240;
    g_lpApp->h_EndofGetJpegImageEvent = platform::CreateEventObject(true, false);

    set.m_AlarmRecord.SetHoldClock([] { return 0u; });
    if (!set.AllocateBuffers() || !set.CreateResources()) {
        return false;
    }
    set.StartRecorderThreads(0, nullptr);
    // A session's first frames fill the pre-alarm ring.
    Push(set, 1, 5);
    return true;
}

const recording::RecorderHooks kHooks{[] { return std::string("Cut9"); }, nullptr};

bool Start(recording::RecorderSet& set, const std::string& folder, bool alarm) {
    recording::RecordFileRecorder& recorder =
        alarm ? static_cast<recording::RecordFileRecorder&>(set.m_AlarmRecord) : set.m_UserRecord;
    if ((alarm ? set.StartAlarmRecord(folder) : set.m_UserRecord.StartRecord(folder)) != 1) {
        return false;
    }
    while (!recorder.m_fRecording) {
        platform::Sleep(1);
    }
    return true;
}

[[noreturn]] void Stream(const std::string& programFolder, const std::string& folder,
                         const std::string& kind, std::optional<std::uint32_t> closeMs,
                         bool commitAfterNotes) {
    // It records until it is killed: a test that ends without killing it (a crash) takes it along.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    recording::RecorderSet set{kHooks};
    if (!Prepare(set, programFolder, folder)) {
        std::exit(1);
    }
    SaySteps(commitAfterNotes ? programFolder : std::string());
    const bool alarm = kind.starts_with("alarm");
    const bool besideAlarm = kind == "user+alarm";
    constexpr auto kAlarmBegins = std::chrono::milliseconds(1500);
    constexpr auto kAlarmEnds = std::chrono::milliseconds(3000);
    std::uint32_t id = 6;
    if (kind.starts_with("alarm2")) {
        if (!Start(set, folder, true)) {
            std::exit(1);
        }
        Push(set, id, 3);
        id += 3;
        set.m_AlarmRecord.StopRecord();
    }
    if (!Start(set, folder, alarm)) {
        std::exit(1);
    }
    Say("recording " + Now<std::chrono::nanoseconds>());
    const auto began = std::chrono::steady_clock::now();
    for (;; ++id) {
        Push(set, id, 1);
        Say("written " + std::to_string(id) + " " + Now<std::chrono::nanoseconds>());
        const auto since = std::chrono::steady_clock::now() - began;
        if (besideAlarm && !set.m_AlarmRecord.m_fRecording && since >= kAlarmBegins &&
            since < kAlarmEnds) {
            if (!Start(set, folder, true)) {
                std::exit(1);
            }
            Say("alarm " + Now<std::chrono::nanoseconds>());
        } else if (besideAlarm && set.m_AlarmRecord.m_fRecording && since >= kAlarmEnds) {
            Say("alarm closing " + Now<std::chrono::nanoseconds>());
            set.m_AlarmRecord.StopRecord();
        }
        platform::Sleep(40);
        if (closeMs &&
            std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(*closeMs)) {
            break;
        }
    }
    Say("closing " + Now<std::chrono::nanoseconds>());
    if (alarm) {
        set.m_AlarmRecord.StopRecord();
    } else {
        set.m_UserRecord.StopRecord();
    }
    recording::NoteKeeper::Instance().Drain();
    Say("closed " + Now<std::chrono::nanoseconds>());
    for (;;) {
        ::pause();
    }
}

int Record(const std::string& programFolder, const std::string& folder, bool alarm,
           std::uint32_t frames, const std::string& step) {
    recording::RecorderSet set{kHooks};
    if (!Prepare(set, programFolder, folder)) {
        return 1;
    }
    recording::RecordFileRecorder& recorder =
        alarm ? static_cast<recording::RecordFileRecorder&>(set.m_AlarmRecord) : set.m_UserRecord;
    if (step == "made" || step == "named") {
        StopAt(step);
    }
    Start(set, folder, alarm);
    Push(set, 6, frames);
    if (alarm) {
        // The alarm ends: the recording goes on through its hold.
        set.StopAlarmRecord();
        Push(set, 6 + frames, 2);
    }
    // Noted and named by now.
    recording::NoteKeeper::Instance().Drain();
    std::cout << recorder.RecordFilePath().string() << std::endl;
    if (!step.empty()) {
        StopAt(step);
        set.StopAllRecording();
        for (;;) {
            ::pause();
        }
    }
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    constexpr std::string_view kSlowSyncs = "--slow-syncs=";
    if (!args.empty() && args[0].starts_with(kSlowSyncs)) {
        platform::SlowSyncs(
            static_cast<std::uint32_t>(std::stoul(args[0].substr(kSlowSyncs.size()))));
        args.erase(args.begin());
    }
    const bool commitAfterNotes = !args.empty() && args[0] == "--commit-after-notes";
    if (commitAfterNotes) {
        args.erase(args.begin());
    }
    if (args.size() == 2 && args[1] == "hold-list") {
        return Hold(std::filesystem::path(args[0]) / "AlarmData.dat");
    }
    if (args.size() == 2 && args[1] == "hold-notes") {
        return Hold(recording::RecordNotesIn(args[0]));
    }
    if ((args.size() == 2 || args.size() == 3) && args[1] == "recover") {
        if (args.size() == 3) {
            StopAt(args[2]);
        }
        recording::FinishNotedRecordings(args[0], "192.168.1.10");
        std::cout << "done" << std::endl;
        return 0;
    }
    if (args.size() != 4 && args.size() != 5) {
        std::cerr << "usage: cut_recorder PROGRAM_FOLDER RECORD_FOLDER alarm|user[-byname] FRAMES "
                     "[STEP]\n"
                     "       cut_recorder [--slow-syncs=MS] [--commit-after-notes] "
                     "PROGRAM_FOLDER RECORD_FOLDER alarm|alarm2|user[-byname]|user+alarm stream "
                     "[CLOSE_MS]\n"
                     "       cut_recorder PROGRAM_FOLDER recover [STEP]\n"
                     "       cut_recorder PROGRAM_FOLDER hold-list|hold-notes\n";
        return 2;
    }
    platform::RefuseNamelessFiles(args[2].ends_with("-byname"));
    if (args[3] == "stream") {
        Stream(args[0], args[1], args[2],
               args.size() == 5 ? std::optional(static_cast<std::uint32_t>(std::stoul(args[4])))
                                : std::nullopt,
               commitAfterNotes);
    }
    return Record(args[0], args[1], args[2].starts_with("alarm"),
                  static_cast<std::uint32_t>(std::stoul(args[3])), args.size() == 5 ? args[4] : "");
}
