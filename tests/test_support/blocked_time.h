#pragma once

// How long a thread was blocked (asleep in a wait, a join, a sleep, a lock) over a span, as
// against running or waiting to run: the span's wall time less the thread's time on a processor
// and its time ready to run but not run, from /proc/self/task/<tid>/schedstat. A timing test
// judges by it what the code did, not how soon a busy machine ran it: a close that joins a
// thread or sleeps is blocked for it on any machine, one that only waited its turn is not.

#include <sys/types.h>
#include <unistd.h>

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

// The times of thread `tid` of this process now (the calling thread's by default).
inline ThreadTimes TimesOf(pid_t tid = ::gettid()) {
    ThreadTimes times;
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    std::int64_t onCpu = 0;
    std::int64_t waiting = 0;
    stat >> onCpu >> waiting;
    times.at = std::chrono::steady_clock::now();
    times.onCpu = std::chrono::nanoseconds(onCpu);
    times.waitingToRun = std::chrono::nanoseconds(waiting);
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

// The time a thread was blocked since the timer was made.
class BlockedTimer {
public:
    explicit BlockedTimer(pid_t tid = ::gettid()) : m_tid(tid), m_from(TimesOf(tid)) {}
    double Ms() const { return BlockedMs(m_from, TimesOf(m_tid)); }

private:
    pid_t m_tid;
    ThreadTimes m_from;
};

}  // namespace test_support
