// The start's step that sees the recordings in progress to their end, with 1 or 20 cut
// recordings noted, in a record folder that holds 2,000 finished recordings beside them, and with
// 1,000 stale notes beside theirs (their names lead nowhere, their processes have ended), against
// the same step with as many cut recordings, that folder empty and no other note:
//   BM_StartRecovery/recordings:2000/stale:0/cut:N   report ratio = its time per start over the
//   BM_StartRecovery/recordings:0/stale:1000/cut:1   reference's of N cut recordings, measured in
//                                                    the same process.
// The step visits the notes, never the folder, and takes every note it is done with out in one
// rewrite of the notes, so the ratios stay near 1.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_gate.h"
#include "recording/record_file.h"
#include "recording/record_notes.h"
#include "recording/record_recovery.h"
#include "test_support/recording_message_sink.h"
#include "test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Seconds per start with the empty folder and no other note, by the cut recordings noted.
std::map<int, double> g_reference;

recording::SystemTime FixedTime() {
    return {2005, 12, 6, 31, 14, 5, 9, 0};
}

// A recording of `frames` frames as its close leaves it, and as a crash leaves it.
struct Recording {
    std::vector<char> closed;
    std::vector<char> cut;
};

std::vector<char> Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Recording MakeRecording(std::uint32_t frames) {
    test_support::TempFolder folder;
    recording::RecordFileWriter writer(recording::kRecordKindAlarm, FixedTime);
    writer.Create(folder.Path(), "ALARM_MJPEG_051231T140509_Ab1-", {192, 168, 1, 10}, "admin");
    const std::vector<std::uint8_t> frame(2'000, 0x5A);
    for (std::uint32_t i = 0; i < frames; ++i) {
        recording::PreAlarmFrameInfo info;
        info.dwFrameSize = static_cast<std::uint32_t>(frame.size());
        info.dwTimeStamp = 40 * (i + 1);
        writer.WriteFrame(info, frame.data());
    }
    const fs::path path = writer.Path();
    Recording made;
    made.cut = Bytes(path);
    writer.Close();
    made.closed = Bytes(path);
    return made;
}

void Write(const fs::path& path, const std::vector<char>& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
}

// The process id of a process that has ended.
pid_t EndedProcess() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

void BM_StartRecovery(benchmark::State& state) {
    const auto others = static_cast<int>(state.range(0));
    const auto stale = static_cast<int>(state.range(1));
    const auto cut = static_cast<int>(state.range(2));
    const Recording made = MakeRecording(25);
    test_support::TempFolder program;
    test_support::TempFolder records;
    for (int i = 0; i < others; ++i) {
        Write(records.Path() / ("ALARM_MJPEG_051230T" + std::to_string(100000 + i) + "_Ab1-.qrn"),
              made.closed);
    }
    test_support::RecordingMessageSink quiet;
    const std::string folder = program.Path().string();
    // The stale notes as the program writes them, noted once and put back before each start.
    test_support::TempFolder scratch;
    const pid_t ended = EndedProcess();
    for (int i = 0; i < stale; ++i) {
        recording::AddRecordingNote(
            scratch.Path().string(),
            {records.Path().string(),
             "ALARM_MJPEG_051229T" + std::to_string(100000 + i) + "_Ab1-.qrn", 1,
             static_cast<std::uint64_t>(i), true, ended});
    }
    const std::vector<char> staleNotes =
        stale > 0 ? Bytes(scratch.Path() / recording::kRecordNotesFile) : std::vector<char>{};
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(program.Path() / "AlarmData.dat");
        // Synced, as notes written long before a start are: the start's own syncs carry only
        // what it writes.
        platform::WriteFileAtomically(program.Path() / recording::kRecordNotesFile,
                                      std::string_view(staleNotes.data(), staleNotes.size()));
        for (int i = 0; i < cut; ++i) {
            const std::string name =
                "ALARM_MJPEG_051231T" + std::to_string(140509 + i) + "_Ab1-.qrn";
            Write(records.Path() / name, made.cut);
            struct stat info {};
            ::stat((records.Path() / name).c_str(), &info);
            recording::AddRecordingNote(
                folder, {records.Path().string(), name, info.st_dev, info.st_ino, true});
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        recording::FinishNotedRecordingsAtStart(folder, "192.168.1.10");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double perStart = seconds / static_cast<double>(state.iterations());
    if (others == 0 && stale == 0) {
        g_reference[cut] = perStart;
    } else if (g_reference[cut] > 0) {
        state.counters["ratio"] = perStart / g_reference[cut];
    }
    state.counters["ms_per_start"] = perStart * 1000;
}
BENCHMARK(BM_StartRecovery)
    ->Args({0, 0, 1})
    ->Args({2'000, 0, 1})
    ->Args({0, 1'000, 1})
    ->ArgNames({"recordings", "stale", "cut"})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
// Each start of these finishes and lists 20 recordings, each with its syncs.
BENCHMARK(BM_StartRecovery)
    ->Args({0, 0, 20})
    ->Args({2'000, 0, 20})
    ->ArgNames({"recordings", "stale", "cut"})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
