#include "test_support/thread_waits.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "test_support/blocked_time.h"

namespace {

using namespace std::chrono_literals;

// The calling thread kept to one processor, the first it may run on, until the guard goes.
class OnOneCore {
public:
    OnOneCore() {
        ::sched_getaffinity(0, sizeof m_was, &m_was);
        while (m_core < CPU_SETSIZE - 1 && !CPU_ISSET(m_core, &m_was)) {
            ++m_core;
        }
        Pin();
    }
    ~OnOneCore() { ::sched_setaffinity(0, sizeof m_was, &m_was); }
    OnOneCore(const OnOneCore&) = delete;
    OnOneCore& operator=(const OnOneCore&) = delete;

    // Keeps the calling thread to the same processor.
    void Pin() const {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(m_core, &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }

private:
    cpu_set_t m_was{};
    int m_core = 0;
};

// Processes of their own that only compute, on the processor the calling thread is kept to: the
// busy machine, whose work is no thread of the test's. The meter's own thread, made before,
// runs wherever it may, as it does beside the window's thread.
class BusyLoops {
public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;) {
                }
            }
            if (child > 0) {
                m_children.push_back(child);
            }
        }
    }
    ~BusyLoops() {
        for (const pid_t child : m_children) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> m_children;
};

constexpr int kBusyLoops = 4;

double Ms(std::chrono::nanoseconds span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

void Compute(std::chrono::nanoseconds onCpu) {
    const auto until = test_support::TimesOf().onCpu + onCpu;
    while (test_support::TimesOf().onCpu < until) {
    }
}

class ThreadWaitMeterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test_support::SchedStatsKept()) {
            GTEST_SKIP() << "this kernel keeps no schedstats (/proc/thread-self/schedstat): a "
                            "thread's time waiting to run cannot be told from its waits";
        }
    }
};

// A sleep is the code's own wait, whole, on an idle core as beside busy loops, which only delay
// the thread's turn after it.
TEST_F(ThreadWaitMeterTest, ASleepCountsWhole) {
    for (const int busy : {0, kBusyLoops}) {
        SCOPED_TRACE(testing::Message() << busy << " busy loops");
        const test_support::ThreadWaitMeter meter;
        const OnOneCore core;
        const BusyLoops loops(busy);
        const auto from = meter.Now();
        std::this_thread::sleep_for(100ms);
        EXPECT_GE(test_support::ThreadWaitMeter::OwnWaitsMs(from, meter.Now()), 99.0);
    }
}

// A thread that only computes beside busy loops on its core spends most of the time waiting for
// its turn: none of it is a wait.
TEST_F(ThreadWaitMeterTest, ComputingBesideBusyLoopsIsNoWait) {
    const test_support::ThreadWaitMeter meter;
    const OnOneCore core;
    const BusyLoops loops(kBusyLoops);
    const auto from = meter.Now();
    Compute(50ms);
    const auto to = meter.Now();
    const auto waitedToRun = to.times.waitingToRun - from.times.waitingToRun;
    ASSERT_GT(waitedToRun, 50ms) << "the busy loops never took the core";
    EXPECT_LT(test_support::ThreadWaitMeter::OwnWaitsMs(from, to), 10.0);
}

// A thread that waits on another of its process, without a time limit, waits for as long as that
// one waits its turn beside the busy loops: the meter leaves that out, and keeps the time the
// other computed. A timed wait the other does not end is the code's own, whole.
TEST_F(ThreadWaitMeterTest, AWaitOnAThreadLeavesOutItsTurnsButATimedWaitCountsWhole) {
    constexpr int kHandOvers = 10;
    constexpr auto kWork = 2ms;
    const test_support::ThreadWaitMeter meter;
    const OnOneCore core;
    const BusyLoops loops(kBusyLoops);
    std::mutex mutex;
    std::condition_variable changed;
    int handedOver = 0;
    int done = 0;
    std::chrono::nanoseconds helperWaitedToRun{};
    std::jthread helper([&] {
        core.Pin();
        const auto from = test_support::TimesOf();
        for (int i = 0; i < kHandOvers; ++i) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return handedOver > i; });
            }
            Compute(kWork);
            {
                const std::lock_guard lock(mutex);
                ++done;
                helperWaitedToRun = test_support::TimesOf().waitingToRun - from.waitingToRun;
            }
            changed.notify_all();
        }
    });

    const auto from = meter.Now();
    for (int i = 0; i < kHandOvers; ++i) {
        std::unique_lock lock(mutex);
        ++handedOver;
        changed.notify_all();
        changed.wait(lock, [&] { return done > i; });
    }
    const auto to = meter.Now();
    helper.join();
    ASSERT_GT(helperWaitedToRun, 50ms) << "the busy loops never took the core";
    const double ownMs = test_support::ThreadWaitMeter::OwnWaitsMs(from, to);
    std::printf(
        "waits on a thread: blocked %.0f ms, its own %.0f ms, the thread waited to run "
        "%.0f ms\n",
        test_support::BlockedMs(from.times, to.times), ownMs, Ms(helperWaitedToRun));
    EXPECT_LT(ownMs, Ms(helperWaitedToRun) / 2);

    std::jthread busy([&](std::stop_token stop) {
        core.Pin();
        while (!stop.stop_requested()) {
            Compute(1ms);
        }
    });
    const auto before = meter.Now();
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 100ms, [] { return false; });
    }
    EXPECT_GE(test_support::ThreadWaitMeter::OwnWaitsMs(before, meter.Now()), 99.0);
}

}  // namespace
