// A manual recording as the live pipeline feeds it: frames pushed one a millisecond, each push
// timed until the recorder has written the frame, against a bare write of the same records to a
// file in the same folder at the same pace, run beside it recording by recording in the same
// process:
//   us_per_frame       the recorder's time per frame, push to written (the rate it can keep)
//   cpu_us_per_frame   the process's processor time per frame, every thread of it (the note
//                      keeper's lines with their syncs among them)
//   longest_push_ms    the longest push of the recording
//   ratio, cpu_ratio   those two over the bare writes' (reference_us, reference_cpu_us)
// A recording is synced as it goes, off the push: the ratios stay where a recording synced only
// at its close had them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include "kernel/kernel_object.h"
#include "platform/file_gate.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "recording/file_bytes.h"
#include "recording/recorder_set.h"
#include "test_support/recording_message_sink.h"
#include "test_support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFrames = 3'000;
constexpr std::size_t kFrameBytes = 24 * 1024;
// A record's prefix before its frame bytes.
constexpr std::size_t kPrefixBytes = 25;
constexpr auto kPace = std::chrono::milliseconds(1);

double CpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Us(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

struct Run {
    double usPerFrame = 0;
    double cpuUsPerFrame = 0;
    double longestMs = 0;
};

// Times `frame(i)` for every frame at the pace a device sends them.
template <typename Frame>
Run Paced(Frame frame) {
    Run run;
    double busyUs = 0;
    Clock::time_point next = Clock::now();
    const double cpuStart = CpuSeconds();
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        std::this_thread::sleep_until(next);
        next += kPace;
        const Clock::time_point start = Clock::now();
        frame(i);
        const double us = Us(Clock::now() - start);
        busyUs += us;
        run.longestMs = std::max(run.longestMs, us / 1000);
    }
    run.cpuUsPerFrame = (CpuSeconds() - cpuStart) * 1e6 / kFrames;
    run.usPerFrame = busyUs / kFrames;
    return run;
}

// The recorders of a session, their threads started, as the session chains make them.
class Recorders {
public:
    Recorders() {
        // The locks of the notes and the list, out of the home of whoever runs it.
        platform::SetLockHome(platform::LockHome::At(m_locks.Path()));
        g_lpApp = new KernelObject;
        g_lpApp->CSettingINI.m_strProgramPath = m_program.Path().string() + "/";
        g_lpApp->CSettingINI.m_strServerName = "192.168.1.10";
        g_lpApp->CSettingINI.m_strUserName = "admin";
        g_lpApp->m_wImageWidth = 640;
        g_lpApp->m_wImageHeight = 480;
        g_lpApp->h_EndofGetJpegImageEvent = platform::CreateEventObject(true, false);
        m_set.AllocateBuffers();
        m_set.CreateResources();
        m_set.StartRecorderThreads(0, nullptr);
    }
    ~Recorders() {
        m_set.StopAllRecording();
        m_set.StopRecorderThreads();
        m_set.FreeResources();
        platform::JoinAllThreads();
        platform::CloseObject(g_lpApp->h_EndofGetJpegImageEvent);
        delete g_lpApp;
        g_lpApp = nullptr;
        platform::SetLockHome(std::nullopt);
    }

    // One recording of kFrames frames in `folder`, to its close and what the keeper does with it.
    Run Record(const std::filesystem::path& folder, const recording_test::Bytes& frame) {
        m_set.m_UserRecord.StartRecord(folder.string());
        while (m_set.m_UserRecord.m_fRecording == 0) {
            platform::Sleep(1);
        }
        const Run run = Paced([&](std::uint32_t i) {
            m_set.PushPreAlarmFrame(frame.data(), static_cast<std::uint32_t>(frame.size()), i);
            Settle();
        });
        m_set.m_UserRecord.StopRecord();
        recording::NoteKeeper::Instance().Drain();
        return run;
    }

private:
    // Returns once every recorder has written the frame pushed last.
    void Settle() {
        for (recording::RecorderHandover* r : std::initializer_list<recording::RecorderHandover*>{
                 &m_set.m_AlarmRecord, &m_set.m_UserRecord, &m_set.m_SchRecord}) {
            platform::WaitForObject(r->h_FreeSem, platform::kInfinite);
            platform::ReleaseSemaphore(r->h_FreeSem);
        }
    }

    test_support::TempFolder m_locks;
    test_support::TempFolder m_program;
    recording::RecorderSet m_set{{[] { return std::string("Bench"); }, nullptr}};
};

// The same records written bare to a new file, closed and synced at the end as a close syncs.
Run WriteBare(const std::filesystem::path& folder, const recording_test::Bytes& frame) {
    const std::filesystem::path path = folder / "bare.bin";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::uint8_t> prefix(kPrefixBytes, 0x11);
    off_t at = 0;
    const Run run = Paced([&](std::uint32_t) {
        const iovec parts[] = {{prefix.data(), prefix.size()},
                               {const_cast<std::uint8_t*>(frame.data()), frame.size()}};
        at += ::pwritev(fd, parts, 2, at);
    });
    ::fsync(fd);
    ::close(fd);
    return run;
}

double Median(std::vector<double> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

void BM_Recording(benchmark::State& state) {
    test_support::RecordingMessageSink quiet;
    const test_support::TempFolder records;
    const recording_test::Bytes frame = recording_test::NumberedFrame(7, kFrameBytes);
    Recorders recorders;
    std::vector<double> us;
    std::vector<double> cpuUs;
    std::vector<double> referenceUs;
    std::vector<double> referenceCpuUs;
    double longestMs = 0;
    for (auto _ : state) {
        const Run reference = WriteBare(records.Path(), frame);
        const Run recorded = recorders.Record(records.Path(), frame);
        referenceUs.push_back(reference.usPerFrame);
        referenceCpuUs.push_back(reference.cpuUsPerFrame);
        us.push_back(recorded.usPerFrame);
        cpuUs.push_back(recorded.cpuUsPerFrame);
        longestMs = std::max(longestMs, recorded.longestMs);
        for (const auto& entry : std::filesystem::directory_iterator(records.Path())) {
            std::filesystem::remove(entry.path());
        }
    }
    state.counters["us_per_frame"] = Median(us);
    state.counters["cpu_us_per_frame"] = Median(cpuUs);
    state.counters["longest_push_ms"] = longestMs;
    state.counters["reference_us"] = Median(referenceUs);
    state.counters["reference_cpu_us"] = Median(referenceCpuUs);
    state.counters["ratio"] = Median(us) / Median(referenceUs);
    state.counters["cpu_ratio"] = Median(cpuUs) / Median(referenceCpuUs);
}
BENCHMARK(BM_Recording)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
