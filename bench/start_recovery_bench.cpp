// The start's step that sees the recordings in progress to their end, with 1 or 20 cut
// recordings noted, in a record folder that holds 2,000 finished recordings beside them, and with
// 1,000 stale notes beside theirs (their names lead nowhere, their processes have ended), against
// the same step with as many cut recordings, an empty record folder and no other note, run beside
// it start by start in the same process:
//   BM_StartRecovery/recordings:2000/stale:0/cut:N   report ratio = its median time per start
//   BM_StartRecovery/recordings:0/stale:1000/cut:1   over the reference's (reference_ms).
// The step visits the notes, never the folder beyond one bounded read of its names where many
// notes name it, and takes every note it is done with out in one rewrite of the notes, so the
// ratios stay near 1.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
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

// A program folder and its record folder, `others` finished recordings beside the cut ones, and
// `stale` notes beside theirs.
class Scene {
public:
    Scene(const Recording& made, int others, int stale, int cut) : m_made(made), m_cut(cut) {
        for (int i = 0; i < others; ++i) {
            Write(m_records.Path() /
                      ("ALARM_MJPEG_051230T" + std::to_string(100000 + i) + "_Ab1-.qrn"),
                  made.closed);
        }
        // Noted once and put back before each start.
        test_support::TempFolder scratch;
        const pid_t ended = EndedProcess();
        for (int i = 0; i < stale; ++i) {
            recording::AddRecordingNote(
                scratch.Path().string(),
                {m_records.Path().string(),
                 "ALARM_MJPEG_051229T" + std::to_string(100000 + i) + "_Ab1-.qrn", 1,
                 static_cast<std::uint64_t>(i), true, ended});
        }
        if (stale > 0) {
            m_staleNotes = Bytes(scratch.Path() / recording::kRecordNotesFile);
        }
    }

    // Seconds the start takes, the folders made as a crash leaves them first.
    double Start() {
        const std::string folder = m_program.Path().string();
        fs::remove(m_program.Path() / "AlarmData.dat");
        // Synced, as notes written long before a start are: the start's own syncs carry only
        // what it writes.
        platform::WriteFileAtomically(m_program.Path() / recording::kRecordNotesFile,
                                      std::string_view(m_staleNotes.data(), m_staleNotes.size()));
        for (int i = 0; i < m_cut; ++i) {
            const std::string name =
                "ALARM_MJPEG_051231T" + std::to_string(140509 + i) + "_Ab1-.qrn";
            Write(m_records.Path() / name, m_made.cut);
            // Noted as a recorder notes its file.
            recording::RecordingNote note{m_records.Path().string(), name, 0, 0, true};
            const int fd = ::open((m_records.Path() / name).c_str(), O_RDONLY | O_CLOEXEC);
            recording::IdentifyNotedFile(note, fd);
            ::close(fd);
            recording::AddRecordingNote(folder, note);
        }
        const auto start = std::chrono::steady_clock::now();
        recording::FinishNotedRecordingsAtStart(folder, "192.168.1.10");
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    const Recording& m_made;
    const int m_cut;
    test_support::TempFolder m_program;
    test_support::TempFolder m_records;
    std::vector<char> m_staleNotes;
};

// The median: a start's syncs wait on whatever else the machine writes meanwhile, and the mean
// would carry those waits.
double Median(std::vector<double> seconds) {
    const auto middle = seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() / 2);
    std::nth_element(seconds.begin(), middle, seconds.end());
    return *middle;
}

void BM_StartRecovery(benchmark::State& state) {
    const auto cut = static_cast<int>(state.range(2));
    const Recording made = MakeRecording(25);
    Scene measured(made, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), cut);
    Scene reference(made, 0, 0, cut);
    test_support::RecordingMessageSink quiet;
    // Each start beside one of the reference, so both meet the same load of the disk.
    std::vector<double> seconds;
    std::vector<double> referenceSeconds;
    for (auto _ : state) {
        referenceSeconds.push_back(reference.Start());
        seconds.push_back(measured.Start());
        state.SetIterationTime(seconds.back());
    }
    state.counters["ms_per_start"] = Median(seconds) * 1000;
    state.counters["reference_ms"] = Median(referenceSeconds) * 1000;
    state.counters["ratio"] = Median(seconds) / Median(referenceSeconds);
}
BENCHMARK(BM_StartRecovery)
    ->Args({2'000, 0, 1})
    ->Args({0, 1'000, 1})
    ->ArgNames({"recordings", "stale", "cut"})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
// Each start of these finishes and lists 20 recordings, each with its syncs.
BENCHMARK(BM_StartRecovery)
    ->Args({2'000, 0, 20})
    ->ArgNames({"recordings", "stale", "cut"})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
