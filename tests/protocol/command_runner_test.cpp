#include "protocol/command_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "platform/clock.h"
#include "platform/thread.h"
#include "test_support/blocked_time.h"

namespace {

// The owner's thread is the test's: posted results wait in a queue until Deliver runs them.
class CommandRunnerTest : public ::testing::Test {
protected:
    ~CommandRunnerTest() override { platform::JoinAllThreads(); }

    // Runs what the runner posted, waiting up to `wait` for the first of it.
    int Deliver(std::chrono::milliseconds wait = std::chrono::seconds(2)) {
        const auto end = std::chrono::steady_clock::now() + wait;
        std::deque<std::function<void()>> calls;
        while (calls.empty() && std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard lock(m_mutex);
                calls.swap(m_posted);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (auto& call : calls) {
            call();
        }
        return static_cast<int>(calls.size());
    }

    // Waits, a while at most, until a cancelled command's thread has unwound on its own.
    static void UntilThreadsRunningAtMost(std::size_t running) {
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             platform::RunningThreadCount() > running && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_posted;
    CommandRunner runner{[this](std::function<void()> call) {
        std::lock_guard lock(m_mutex);
        m_posted.push_back(std::move(call));
    }};
};

TEST_F(CommandRunnerTest, ResultsArriveOnTheOwnersThreadOneCommandAtATime) {
    const std::thread::id owner = std::this_thread::get_id();
    std::thread::id worker;
    int result = 0;
    ASSERT_TRUE(runner.Start<int>(
        [&worker] {
            worker = std::this_thread::get_id();
            return 42;
        },
        [&result, owner](int value) {
            EXPECT_EQ(std::this_thread::get_id(), owner);
            result = value;
        }));
    EXPECT_TRUE(runner.Busy());
    EXPECT_FALSE(runner.Start([] {})) << "a second command waits for the first one's result";
    ASSERT_EQ(Deliver(), 1);
    EXPECT_EQ(result, 42);
    EXPECT_NE(worker, owner);
    EXPECT_FALSE(runner.Busy());

    // The next command runs on the same thread: one runner, not a thread per command.
    std::thread::id second;
    ASSERT_TRUE(runner.Start([&second] { second = std::this_thread::get_id(); }));
    ASSERT_EQ(Deliver(), 1);
    EXPECT_EQ(second, worker);
}

TEST_F(CommandRunnerTest, CancelWakesTheWaitingCommandAndDropsItsResult) {
    std::atomic<bool> sleeping{false};
    std::atomic<bool> woke{false};
    bool delivered = false;
    ASSERT_TRUE(runner.Start(
        [&] {
            sleeping = true;
            woke = !platform::Sleep(60'000);
        },
        [&delivered] { delivered = true; }));
    // The cancel must find the command in its sleep, not before it began.
    while (!sleeping) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    runner.Cancel();
    EXPECT_FALSE(runner.Busy());
    // The cancelled thread unwinds on its own.
    UntilThreadsRunningAtMost(0);
    EXPECT_TRUE(woke) << "the sleep ended early because of the cancel";
    Deliver(std::chrono::milliseconds(200));
    EXPECT_FALSE(delivered);

    // The runner serves again.
    ASSERT_TRUE(runner.Start([] {}, [&delivered] { delivered = true; }));
    ASSERT_EQ(Deliver(), 1);
    EXPECT_TRUE(delivered);
}

// A command that does not heed the stop (busy computing, or blocked outside this layer) holds
// no one at its cancel: the owner's thread goes on at once, however long the command runs; the
// command's end posts nothing, and the next command runs beside it on a thread of its own.
TEST_F(CommandRunnerTest, CancelWaitsForNoCommand) {
    constexpr auto kCommandMs = std::chrono::milliseconds(600);
    std::atomic<bool> running{false};
    std::atomic<bool> ended{false};
    bool delivered = false;
    ASSERT_TRUE(runner.Start(
        [&] {
            running = true;
            std::this_thread::sleep_for(kCommandMs);
            ended = true;
        },
        [&delivered] { delivered = true; }));
    while (!running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const test_support::BlockedTimer blocked;
    runner.Cancel();
    // A cancel that waited for the command would be blocked for the rest of its 600 ms.
    EXPECT_LT(blocked.Ms(), 100.0);
    EXPECT_FALSE(ended);

    bool next = false;
    ASSERT_TRUE(runner.Start([] {}, [&next] { next = true; }));
    ASSERT_EQ(Deliver(), 1);
    EXPECT_TRUE(next);
    UntilThreadsRunningAtMost(1);
    EXPECT_TRUE(ended);
    EXPECT_EQ(Deliver(std::chrono::milliseconds(100)), 0);
    EXPECT_FALSE(delivered);
}

}  // namespace
