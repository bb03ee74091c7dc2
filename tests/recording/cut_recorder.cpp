// A copy of the program recording, for the tests of recordings cut short: a process of its own
// that records the frames it makes up into RECORD_FOLDER, the way a session does, and is killed
// while it records. `alarm` records an alarm whose end has come, so its recording is in the 5 s
// hold (a hold that runs out only when the test says); `user` a manual recording. Once its frames
// are on disk it writes the record file's path as a line on its output and waits for its input
// to end, or to be killed.
//
//   cut_recorder RECORD_FOLDER alarm|user FRAMES

#include <cstdio>
#include <iostream>
#include <string>

#include "kernel/kernel_object.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "recording/file_bytes.h"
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: cut_recorder RECORD_FOLDER alarm|user FRAMES\n";
        return 2;
    }
    const std::string folder = argv[1];
    const bool alarm = std::string(argv[2]) == "alarm";
    const auto frames = static_cast<std::uint32_t>(std::stoul(argv[3]));

    g_lpApp = new KernelObject;
    g_lpApp->CSettingINI.m_strRecordPath = folder;
    g_lpApp->CSettingINI.m_strServerName = "192.168.1.10";
    g_lpApp->CSettingINI.m_strUserName = "admin";
    g_lpApp->m_wImageWidth = 320;
    g_lpApp->m_wImageHeight = 240;
    g_lpApp->h_EndofGetJpegImageEvent = platform::CreateEventObject(true, false);

    recording::RecorderSet set{{[] { return std::string("Cut9"); }, nullptr}};
    set.m_AlarmRecord.SetHoldClock([] { return 0u; });
    if (!set.AllocateBuffers() || !set.CreateResources()) {
        return 1;
    }
    set.StartRecorderThreads(0, nullptr);
    // A session's first frames fill the pre-alarm ring.
    Push(set, 1, 5);
    recording::RecordFileRecorder& recorder =
        alarm ? static_cast<recording::RecordFileRecorder&>(set.m_AlarmRecord) : set.m_UserRecord;
    if (alarm) {
        set.StartAlarmRecord(folder);
    } else {
        set.m_UserRecord.StartRecord(folder);
    }
    while (!recorder.m_fRecording) {
        platform::Sleep(1);
    }
    Push(set, 6, frames);
    if (alarm) {
        // The alarm ends: the recording goes on through its hold.
        set.StopAlarmRecord();
        Push(set, 6 + frames, 2);
    }
    std::cout << recorder.RecordFilePath().string() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
