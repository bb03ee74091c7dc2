#pragma once

// The time a thread spends waiting for the disk: in uninterruptible sleep ('D' in its stat), where
// a read of a page of the program brought in again, a read of a file or a sync waits, and which a
// disk that other programs keep busy stretches. The code's own waits (its locks, joins, sleeps,
// polls and timed waits) sleep interruptibly and are never counted. A thread of the meter's own
// looks at the state every millisecond; a span counts when the thread was seen in that state at
// both of its ends, and at most 2 ms of it, so that however late a busy machine runs the looks,
// a wait of the code's own between two waits for the disk is never taken for one of them.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace test_support {

class DiskWaitMeter {
public:
    // Meters the calling thread.
    DiskWaitMeter()
        : m_stat(::open(("/proc/self/task/" + std::to_string(::gettid()) + "/stat").c_str(),
                        O_RDONLY | O_CLOEXEC)),
          m_sampler([this](std::stop_token stop) { Sample(stop); }) {}
    ~DiskWaitMeter() {
        m_sampler.request_stop();
        m_sampler.join();
        if (m_stat >= 0) {
            ::close(m_stat);
        }
    }
    DiskWaitMeter(const DiskWaitMeter&) = delete;
    DiskWaitMeter& operator=(const DiskWaitMeter&) = delete;

    // The time waited for the disk since the meter was made.
    std::chrono::nanoseconds Total() const { return std::chrono::nanoseconds(m_total.load()); }

private:
    static constexpr std::chrono::milliseconds kLook{1};
    static constexpr std::chrono::milliseconds kMostPerSpan{2};

    // True while the thread sleeps uninterruptibly: the state follows the name's closing bracket.
    bool WaitingForDisk() const {
        char text[512];
        const ssize_t got = m_stat < 0 ? -1 : ::pread(m_stat, text, sizeof text - 1, 0);
        if (got <= 0) {
            return false;
        }
        text[got] = '\0';
        const char* end = std::strrchr(text, ')');
        return end != nullptr && end[1] == ' ' && end[2] == 'D';
    }

    void Sample(const std::stop_token& stop) {
        auto last = std::chrono::steady_clock::now();
        bool wasWaiting = WaitingForDisk();
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(kLook);
            const bool waiting = WaitingForDisk();
            const auto now = std::chrono::steady_clock::now();
            if (wasWaiting && waiting) {
                m_total += std::chrono::nanoseconds(
                               std::min<std::chrono::nanoseconds>(now - last, kMostPerSpan))
                               .count();
            }
            last = now;
            wasWaiting = waiting;
        }
    }

    const int m_stat;
    std::atomic<std::int64_t> m_total{0};
    std::jthread m_sampler;
};

}  // namespace test_support
