#pragma once

// How long a thread was blocked (asleep in a wait, a join, a sleep, a lock) over a span, as
// against running or waiting to run: the span's wall time less the thread's time on a processor
// and its time ready to run but not run (its schedstat's second field). A timing test
// judges by it what the code did, not how soon a busy machine ran it: a close that joins a
// thread or sleeps is blocked for it on any machine, one that only waited its turn is not.

#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

struct ThreadTimes {
    std::chrono::steady_clock::time_point at;
    std::chrono::nanoseconds onCpu{};
    std::chrono::nanoseconds waitingToRun{};
};

// Whether the kernel keeps the threads' schedstats. Without them a thread's time waiting to run
// reads as nil and counts as blocked: its blocked time is then only right on an idle machine.
inline bool SchedStatsKept() {
    std::ifstream stat("/proc/thread-self/schedstat");
    std::int64_t onCpu = 0;
    std::int64_t waiting = 0;
    return static_cast<bool>(stat >> onCpu >> waiting);
}

// The time the calling thread has waited to run, by its schedstat.
inline std::chrono::nanoseconds WaitedToRun() {
    std::ifstream stat("/proc/thread-self/schedstat");
    std::int64_t onCpu = 0;
    std::int64_t waiting = 0;
    stat >> onCpu >> waiting;
    return std::chrono::nanoseconds(waiting);
}

// The calling thread's times now: read again until no wait to run came between the readings,
// which would count it in one and not in the other. The time on a processor is asked of the
// thread's clock, which counts up to this moment; the schedstat's own count may lag behind by as
// long as the processor's tick stays off.
inline ThreadTimes TimesOf() {
    ThreadTimes times;
    for (std::chrono::nanoseconds before{-1}; before != times.waitingToRun;) {
        before = WaitedToRun();
        timespec cpu{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        times.at = std::chrono::steady_clock::now();
        times.onCpu = std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec);
        times.waitingToRun = WaitedToRun();
    }
    return times;
}

// The time the threads of process `pid` now running have waited to run, added up: what a busy
// machine held that process back by, which a test may add to a moment it counts for the
// process (a kill "500 ms into its recording"), as an idle machine would have run it.
inline std::chrono::nanoseconds WaitedToRunOf(pid_t pid) {
    std::chrono::nanoseconds waited{};
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "schedstat");
        std::int64_t onCpu = 0;
        std::int64_t waiting = 0;
        if (stat >> onCpu >> waiting) {
            waited += std::chrono::nanoseconds(waiting);
        }
    }
    return waited;
}

// The time blocked between two readings of one thread's times, in milliseconds.
inline double BlockedMs(const ThreadTimes& from, const ThreadTimes& to) {
    const auto blocked =
        (to.at - from.at) - (to.onCpu - from.onCpu) - (to.waitingToRun - from.waitingToRun);
    return std::max(0.0, std::chrono::duration<double, std::milli>(blocked).count());
}

// The time the calling thread was blocked since the timer was made.
class BlockedTimer {
public:
    double Ms() const { return BlockedMs(m_from, TimesOf()); }

private:
    ThreadTimes m_from = TimesOf();
};

}  // namespace test_support
