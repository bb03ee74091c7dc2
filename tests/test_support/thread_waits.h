#pragma once

// What a thread's blocked time (test_support/blocked_time.h) holds that the code did not choose to
// wait for, seen by a thread of the meter's own that looks at it every millisecond:
// - its waits for the disk: uninterruptible sleep ('D' in its stat), where a read of a page of
//   the program brought in again, a read of a file or a sync waits, and which a disk that other
//   programs keep busy stretches. The code's own waits (its locks, joins, sleeps, polls and timed
//   waits) sleep interruptibly and are never counted. A span counts when the thread was seen in
//   that state at both of its ends, and at most 2 ms of it, so that however late a busy machine
//   runs the looks, a wait of the code's own between two waits for the disk is never taken for
//   one of them.
// - the time the process's other threads waited for a processor while it waited on one of them:
//   asleep in a wait with no time limit on a futex (a lock, a semaphore, a condition, a join),
//   which lasts as long as the thread that ends it takes, and on a machine with more work than
//   cores, that one waits its turn to run for most of it. Their times ready to run but not run
//   (their schedstats' second fields) count as they end in a span the thread was seen so asleep
//   at either end of. A wait with a time limit (a timed wait, a sleep, a poll) or on anything
//   else (a file lock, a pipe, a socket) is the code's own and counts whole; on an idle machine
//   nothing is left out.

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "test_support/blocked_time.h"

namespace test_support {

class ThreadWaitMeter {
public:
    // Meters the calling thread.
    ThreadWaitMeter()
        : m_tid(::gettid()),
          m_stat(OpenOwn("stat")),
          m_syscall(OpenOwn("syscall")),
          m_tasks(::opendir("/proc/self/task")),
          m_sampler([this](std::stop_token stop) { Sample(stop); }) {}
    ~ThreadWaitMeter() {
        m_sampler.request_stop();
        m_sampler.join();
        for (const auto& [tid, other] : m_others) {
            ::close(other.schedstat);
        }
        if (m_tasks != nullptr) {
            ::closedir(m_tasks);
        }
        for (const int fd : {m_stat, m_syscall}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    ThreadWaitMeter(const ThreadWaitMeter&) = delete;
    ThreadWaitMeter& operator=(const ThreadWaitMeter&) = delete;

    // A moment of the metered thread, taken on it.
    struct Mark {
        ThreadTimes times;
        std::chrono::nanoseconds notChosen{};
    };
    Mark Now() const { return {TimesOf(), ForDisk() + ForOthersToRun()}; }
    // The time the thread waited of its own choice between two moments, in milliseconds: its
    // blocked time less its waits for the disk and for other threads to run.
    static double OwnWaitsMs(const Mark& from, const Mark& to) {
        const double notChosenMs =
            std::chrono::duration<double, std::milli>(to.notChosen - from.notChosen).count();
        return std::max(0.0, BlockedMs(from.times, to.times) - notChosenMs);
    }

    // The time waited for the disk since the meter was made.
    std::chrono::nanoseconds ForDisk() const { return std::chrono::nanoseconds(m_disk.load()); }
    // The time the process's other threads waited for a processor while the thread waited on one
    // of them, since the meter was made.
    std::chrono::nanoseconds ForOthersToRun() const {
        return std::chrono::nanoseconds(m_othersToRun.load());
    }

private:
    static constexpr std::chrono::milliseconds kLook{1};
    static constexpr std::chrono::milliseconds kMostForDiskPerSpan{2};

    struct Other {
        int schedstat = -1;
        std::int64_t waitedToRun = 0;
        bool seen = false;  // in the latest look
    };

    // The metering threads of every meter: no thread waits on them.
    static std::set<pid_t>& Meters(std::unique_lock<std::mutex>& lock) {
        static std::mutex mutex;
        static std::set<pid_t> meters;
        lock = std::unique_lock(mutex);
        return meters;
    }

    int OpenOwn(const char* file) const {
        return ::open(("/proc/self/task/" + std::to_string(m_tid) + "/" + file).c_str(),
                      O_RDONLY | O_CLOEXEC);
    }

    static bool Read(int fd, char (&text)[512]) {
        const ssize_t got = fd < 0 ? -1 : ::pread(fd, text, sizeof text - 1, 0);
        text[std::max<ssize_t>(got, 0)] = '\0';
        return got > 0;
    }

    // True while the thread sleeps uninterruptibly: the state follows the name's closing bracket.
    bool WaitingForDisk() const {
        char text[512];
        if (!Read(m_stat, text)) {
            return false;
        }
        const char* end = std::strrchr(text, ')');
        return end != nullptr && end[1] == ' ' && end[2] == 'D';
    }

    // True while the thread is in a futex wait with no time-out: its call's number, then its
    // arguments (the word, the operation, the value, the time-out), in hexadecimal.
    bool WaitingOnAThread() const {
        char text[512];
        if (!Read(m_syscall, text)) {
            return false;
        }
        char* at = text;
        if (std::strtol(at, &at, 10) != SYS_futex) {
            return false;
        }
        unsigned long long args[4] = {};
        for (auto& arg : args) {
            arg = std::strtoull(at, &at, 16);
        }
        // The operation less its private and clock flags.
        const unsigned long long command = args[1] & 0x7f;
        const bool wait = command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET ||
                          command == FUTEX_LOCK_PI || command == FUTEX_WAIT_REQUEUE_PI;
        return wait && args[3] == 0;
    }

    static std::int64_t WaitedToRun(int schedstat) {
        char text[128];
        const ssize_t got = ::pread(schedstat, text, sizeof text - 1, 0);
        if (got <= 0) {
            return -1;
        }
        text[got] = '\0';
        char* field = nullptr;
        std::strtoll(text, &field, 10);
        return std::strtoll(field, nullptr, 10);
    }

    // The other threads' times waited to run that ended since the last look, added up. A thread
    // born since the meter was made counts from its birth; one that ended takes its last waits
    // with it.
    std::int64_t OthersWaitedToRunSinceLastLook(bool first) {
        if (m_tasks == nullptr) {
            return 0;
        }
        std::set<pid_t> meters;
        {
            std::unique_lock<std::mutex> lock;
            meters = Meters(lock);
        }
        for (auto& [tid, other] : m_others) {
            other.seen = false;
        }
        std::int64_t waited = 0;
        ::rewinddir(m_tasks);
        while (const dirent* entry = ::readdir(m_tasks)) {
            const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (tid <= 0 || tid == m_tid || meters.contains(tid)) {
                continue;
            }
            auto [at, born] = m_others.try_emplace(tid);
            Other& other = at->second;
            if (born) {
                other.schedstat =
                    ::openat(::dirfd(m_tasks), (std::string(entry->d_name) + "/schedstat").c_str(),
                             O_RDONLY | O_CLOEXEC);
            }
            const std::int64_t now = other.schedstat < 0 ? -1 : WaitedToRun(other.schedstat);
            if (now < 0) {
                continue;
            }
            other.seen = true;
            if (!(born && first)) {
                waited += std::max<std::int64_t>(0, now - other.waitedToRun);
            }
            other.waitedToRun = now;
        }
        std::erase_if(m_others, [](const auto& entry) {
            if (!entry.second.seen) {
                ::close(entry.second.schedstat);
            }
            return !entry.second.seen;
        });
        return waited;
    }

    void Sample(const std::stop_token& stop) {
        {
            std::unique_lock<std::mutex> lock;
            Meters(lock).insert(::gettid());
        }
        auto last = std::chrono::steady_clock::now();
        bool wasForDisk = WaitingForDisk();
        bool wasOnAThread = WaitingOnAThread();
        OthersWaitedToRunSinceLastLook(true);
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(kLook);
            const bool forDisk = WaitingForDisk();
            const bool onAThread = WaitingOnAThread();
            const std::int64_t othersWaited = OthersWaitedToRunSinceLastLook(false);
            const auto now = std::chrono::steady_clock::now();
            if (wasForDisk && forDisk) {
                m_disk += std::chrono::nanoseconds(
                              std::min<std::chrono::nanoseconds>(now - last, kMostForDiskPerSpan))
                              .count();
            }
            if (wasOnAThread || onAThread) {
                m_othersToRun += othersWaited;
            }
            last = now;
            wasForDisk = forDisk;
            wasOnAThread = onAThread;
        }
        std::unique_lock<std::mutex> lock;
        Meters(lock).erase(::gettid());
    }

    const pid_t m_tid;
    const int m_stat;
    const int m_syscall;
    DIR* const m_tasks;
    std::map<pid_t, Other> m_others;  // the sampler's alone
    std::atomic<std::int64_t> m_disk{0};
    std::atomic<std::int64_t> m_othersToRun{0};
    std::jthread m_sampler;
};

}  // namespace test_support
