// The start's step that sees the recordings in progress to their end, with one cut recording
// noted, in a record folder that holds 2,000 finished recordings beside it, against the same step
// with that folder empty:
//   BM_StartRecovery/recordings:2000   reports ratio = its time per start over the empty folder's,
//                                      measured in the same process.
// The step visits the notes, never the folder, so the ratio stays near 1.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recording/record_file.h"
#include "recording/record_notes.h"
#include "recording/record_recovery.h"
#include "test_support/recording_message_sink.h"
#include "test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

double g_empty = 0;  // seconds per start with the empty folder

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

void BM_StartRecovery(benchmark::State& state) {
    const auto others = static_cast<int>(state.range(0));
    const Recording made = MakeRecording(25);
    test_support::TempFolder program;
    test_support::TempFolder records;
    for (int i = 0; i < others; ++i) {
        Write(records.Path() / ("ALARM_MJPEG_051230T" + std::to_string(100000 + i) + "_Ab1-.qrn"),
              made.closed);
    }
    test_support::RecordingMessageSink quiet;
    const std::string folder = program.Path().string();
    const std::string name = "ALARM_MJPEG_051231T140509_Ab1-.qrn";
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(program.Path() / "AlarmData.dat");
        Write(records.Path() / name, made.cut);
        struct stat info {};
        ::stat((records.Path() / name).c_str(), &info);
        recording::AddRecordingNote(
            folder, {records.Path().string(), name, info.st_dev, info.st_ino, true});
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        recording::FinishNotedRecordingsAtStart(folder, "192.168.1.10");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double perStart = seconds / static_cast<double>(state.iterations());
    if (others == 0) {
        g_empty = perStart;
    } else if (g_empty > 0) {
        state.counters["ratio"] = perStart / g_empty;
    }
    state.counters["ms_per_start"] = perStart * 1000;
}
BENCHMARK(BM_StartRecovery)
    ->Arg(0)
    ->Arg(2'000)
    ->ArgNames({"recordings"})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
