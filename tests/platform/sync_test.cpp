#include "platform/sync.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/aside_call.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "test_support/process_usage.h"
#include "test_support/silent_name_server.h"

namespace platform {
namespace {

// A thread no stop reaches, as one held in a system call: it ends once `release` is set.
Handle StartHeldThread(const std::atomic<bool>& release, std::atomic<bool>& finished) {
    return StartThread([&] {
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        finished = true;
        return 0u;
    });
}

TEST(Sync, AutoResetEventWakesOneWaitThenResets) {
    const Handle e = CreateEventObject(false, false);
    EXPECT_EQ(WaitForObject(e, 0), kWaitTimeout);
    SetEvent(e);
    EXPECT_EQ(WaitForObject(e, 0), kWaitObject0);
    EXPECT_EQ(WaitForObject(e, 0), kWaitTimeout);
    CloseObject(e);
}

TEST(Sync, ManualResetEventStaysSignalledUntilReset) {
    const Handle e = CreateEventObject(true, true);
    EXPECT_EQ(WaitForObject(e, 0), kWaitObject0);
    EXPECT_EQ(WaitForObject(e, 0), kWaitObject0);
    ResetEvent(e);
    EXPECT_EQ(WaitForObject(e, 0), kWaitTimeout);
    CloseObject(e);
}

TEST(Sync, SemaphoreReleasePastMaximumFailsAndKeepsCount) {
    const Handle s = CreateSemaphoreObject(1, 2);
    std::int32_t previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(ReleaseSemaphore(s, 1));
    EXPECT_EQ(WaitForObject(s, 0), kWaitObject0);
    EXPECT_EQ(WaitForObject(s, 0), kWaitObject0);
    EXPECT_EQ(WaitForObject(s, 0), kWaitTimeout);
    EXPECT_FALSE(CreateSemaphoreObject(3, 2));
    CloseObject(s);
}

TEST(Sync, WaitOnSeveralTakesLowestSignalledIndexOnly) {
    const Handle a = CreateEventObject(false, false);
    const Handle b = CreateSemaphoreObject(1, 1);
    const Handle c = CreateEventObject(false, true);
    const std::array handles{a, b, c};
    EXPECT_EQ(WaitForAnyObject(handles, 0), kWaitObject0 + 1);
    // c was not consumed by the first wait.
    EXPECT_EQ(WaitForAnyObject(handles, 0), kWaitObject0 + 2);
    EXPECT_EQ(WaitForAnyObject(handles, 0), kWaitTimeout);
    for (Handle h : handles) {
        CloseObject(h);
    }
}

TEST(Sync, NullOrClosedHandleFailsAtOnce) {
    EXPECT_EQ(WaitForObject(Handle{}, kInfinite), kWaitFailed);
    const Handle e = CreateEventObject(false, false);
    CloseObject(e);
    EXPECT_EQ(WaitForObject(e, kInfinite), kWaitFailed);
    EXPECT_FALSE(SetEvent(e));
}

TEST(Sync, ClosingAHandleWakesAWaitUnderWay) {
    HandleField e;
    e = CreateEventObject(false, false);
    std::atomic<std::uint32_t> result{0};
    HandleField waiter;
    waiter = StartThread([&] {
        result = WaitForObject(e, kInfinite);
        return 0u;
    });
    Sleep(50);
    CloseObject(e);
    EXPECT_EQ(StopThread(waiter, 2000), 0u);
    EXPECT_EQ(result.load(), kWaitFailed);
    EXPECT_FALSE(e);
}

TEST(Sync, CreationFailureInjection) {
    FailObjectCreationAfter(1);
    const Handle ok = CreateEventObject(false, false);
    const Handle failed = CreateSemaphoreObject(0, 1);
    const Handle again = CreateEventObject(false, false);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(again);
    CloseObject(ok);
    CloseObject(again);
}

TEST(Thread, StopWakesEveryKindOfBlockingWait) {
    const Handle never = CreateEventObject(true, false);
    test_support::SilentNameServer nameServer;
    struct Case {
        const char* name;
        ThreadProc proc;
    };
    const Case cases[] = {
        {"wait", [&] { return WaitForObject(never, kInfinite) == kWaitFailed ? 7u : 1u; }},
        {"sleep", [] { return Sleep(kInfinite) ? 1u : 7u; }},
        {"long sleep", [] { return Sleep(3'600'000) ? 1u : 7u; }},
        {"name lookup", [] { return ResolveIPv4("dvr.example") ? 1u : 7u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandleField thread;
        thread = StartThread(c.proc);
        Sleep(20);
        EXPECT_EQ(StopThread(thread, 2000), 7u);
        EXPECT_FALSE(thread);
    }
    CloseObject(never);
}

TEST(Thread, ThreadThatMissesItsDeadlineIsRecordedWith31AndStillJoined) {
    std::atomic<bool> finished{false};
    HandleField thread;
    thread = StartThread([&] {
        // Busy work that does not look at the stop request.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finished = true;
        return 0u;
    });
    EXPECT_EQ(StopThread(thread, 10), kLateStopExitCode);
    EXPECT_TRUE(finished.load());
}

TEST(Thread, AThreadStuckPastTheGraceIsLeftToEndOnItsOwn) {
    SetClockSpeed(100.0);
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    HandleField thread;
    thread = StartHeldThread(release, finished);
    EXPECT_EQ(StopThread(thread, 10), kLateStopExitCode);
    EXPECT_FALSE(thread);
    EXPECT_FALSE(finished.load());
    release = true;
    JoinAllThreads();
    EXPECT_TRUE(finished.load());
    SetClockSpeed(1.0);
}

// A join with a deadline joins the threads that end on their stop, and leaves one that no stop
// reaches (held as by a disk that does not answer) once the deadline has passed; it is joined
// when it ends.
TEST(Thread, AJoinWithADeadlineLeavesAThreadNoStopReaches) {
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    HandleField stoppable;
    stoppable = StartThread([] { return Sleep(kInfinite) ? 0u : 1u; });
    HandleField held;
    held = StartHeldThread(release, finished);
    SetClockSpeed(100.0);
    EXPECT_FALSE(JoinAllThreads(ClockDeadline(30'000)));
    SetClockSpeed(1.0);
    EXPECT_EQ(RunningThreadCount(), 1u) << "only the held thread runs on";
    EXPECT_FALSE(finished.load());
    release = true;
    EXPECT_TRUE(JoinAllThreads(ClockDeadline(30'000)));
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(RunningThreadCount(), 0u);
}

// What a thread's body captured is gone once the thread is seen to have ended, whoever sees it:
// a stopper, or a wait on the handle of a thread that ended by itself. The resource chains tell
// from it whether a thread of the last session still runs.
TEST(Thread, WhatABodyCapturedIsGoneOnceItsEndIsSeen) {
    auto captured = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = captured;
    HandleField stopped;
    stopped = StartThread([captured] { return Sleep(kInfinite) ? 1u : 0u; });
    const Handle ended = StartThread([captured] { return 0u; });
    ASSERT_TRUE(ended);
    ASSERT_EQ(WaitForObject(ended, 10'000), kWaitObject0);
    StopThread(stopped, 10'000);
    captured.reset();
    EXPECT_TRUE(watch.expired());
    CloseObject(ended);
    JoinAllThreads();
}

// Nothing else happens in the platform layer meanwhile, so nothing else would reap it.
TEST(Thread, AThreadWhoseHandleIsClosedLeavesNothingBehindWhenItEnds) {
    const Handle go = CreateEventObject(false, false);
    // ThreadSanitizer's runtime starts a thread of its own with the process's first thread: let
    // that happen before counting.
    std::thread([] {}).join();
    const long threads = test_support::ProcessThreadCount();
    const long descriptors = test_support::ProcessDescriptorCount();
    const Handle thread = StartThread([go] {
        // Closing the thread's handle does not stop it: it ends when let go.
        WaitForObject(go, kInfinite);
        return 0u;
    });
    ASSERT_TRUE(thread);
    ASSERT_TRUE(CloseObject(thread));
    SetEvent(go);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((RunningThreadCount() != 0 || test_support::ProcessThreadCount() > threads ||
            test_support::ProcessDescriptorCount() > descriptors) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(RunningThreadCount(), 0u);
    // Fewer is no fault: a thread an earlier test left to end on its own (one watching a child
    // process) may end meanwhile, with its descriptors.
    EXPECT_LE(test_support::ProcessThreadCount(), threads);
    EXPECT_LE(test_support::ProcessDescriptorCount(), descriptors);
    CloseObject(go);
    JoinAllThreads();
}

TEST(Net, NamesGoToTheResolverAndDottedTextDoesNot) {
    int asked = 0;
    SetNameResolver([&](const std::string& name) -> std::optional<in_addr_t> {
        ++asked;
        return name == "dvr.example" ? std::optional<in_addr_t>(htonl(0x0A000001)) : std::nullopt;
    });
    EXPECT_EQ(ResolveIPv4("dvr.example"), htonl(0x0A000001));
    EXPECT_EQ(ResolveIPv4("other.example"), std::nullopt);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(ResolveIPv4("192.168.1.10"), htonl(0xC0A8010A));
    EXPECT_EQ(ResolveIPv4(""), std::nullopt);
    EXPECT_EQ(asked, 2);
    SetNameResolver({});
}

// A call that may never end (a disk that stopped) is waited for as long as its caller says,
// counted from the call's start, and its end is seen by every copy; a stop ends the wait as
// StopWakesEveryKindOfBlockingWait's name lookup shows.
TEST(AsideCall, AWaitEndsAtItsBoundAndTheEndIsSeenByEveryCopy) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    AsideCall<int> call([released] {
        released.wait();
        return 7;
    });
    ASSERT_TRUE(call.Started());
    EXPECT_EQ(call.Wait(100), std::nullopt);
    EXPECT_GE(call.RunningForMs(), 100u);
    AsideCall<int> copy = call;
    release.set_value();
    EXPECT_EQ(copy.Wait(kInfinite), 7);
    EXPECT_EQ(call.Wait(0), 7);
}

TEST(Thread, HandleIsSignalledWhenTheThreadEnds) {
    const Handle t = StartThread([] { return 5u; });
    EXPECT_EQ(WaitForObject(t, 5000), kWaitObject0);
    EXPECT_EQ(ThreadExitCode(t), 5u);
    CloseObject(t);
    JoinAllThreads();
}

TEST(Thread, StopRequestReachesPollThroughTheStopFd) {
    std::atomic<int> fd{-2};
    HandleField thread;
    thread = StartThread([&] {
        fd = CurrentStopFd();
        while (!StopRequested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 3u;
    });
    while (fd == -2) {
        std::this_thread::yield();
    }
    EXPECT_GE(fd.load(), 0);
    EXPECT_EQ(CurrentStopFd(), -1);
    EXPECT_EQ(StopThread(thread, 2000), 3u);
}

// The caller does not wait: the thread unwinds by itself and its handle still tells how it ended.
TEST(Thread, ARequestedStopLeavesTheHandleToItsOwner) {
    HandleField thread;
    const Handle release = CreateEventObject(true, false);
    thread = StartThread([release] {
        // Blocked until asked to stop; the event is never set.
        return WaitForObject(release, kInfinite) == kWaitFailed && StopRequested() ? 7u : 1u;
    });
    RequestStop(thread);
    EXPECT_EQ(WaitForObject(thread, 5000), kWaitObject0);
    EXPECT_EQ(ThreadExitCode(thread), 7u);
    EXPECT_EQ(StopThread(thread, 0), 7u);
    RequestStop(Handle());
    CloseObject(release);
}

// A minute of the clock: far more real time than a fast clock ever leaves it, however busy the
// machine.
constexpr std::uint32_t kClockMinute = 60'000;

// A day of the clock at a million times its speed takes some 86 ms. The wait must end within two
// seconds: room a busy machine always gives it, and a time no clock sped less than forty thousand
// times meets. An unsped clock's wait, which would take the day, is stopped at that bound.
TEST(Clock, FastClockShortensWaitsAndAdvancesTicks) {
    constexpr std::uint32_t kClockDay = 86'400'000;
    constexpr double kSpeed = 1'000'000.0;
    constexpr auto kBound = std::chrono::seconds(2);
    SetClockSpeed(kSpeed);
    const auto elapsed = std::make_shared<std::atomic<std::uint32_t>>(0);
    const auto start = std::chrono::steady_clock::now();
    HandleField sleeper;
    sleeper = StartThread([elapsed] {
        const std::uint32_t before = GetTickCount();
        const bool slept = Sleep(kClockDay);
        *elapsed = GetTickCount() - before;
        return slept ? 1u : 0u;
    });
    // Looked for in real time: the clock's own waits are what is measured.
    bool ended = false;
    while (!(ended = WaitForObject(sleeper, 0) == kWaitObject0) &&
           std::chrono::steady_clock::now() - start < kBound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::chrono::duration<double, std::milli> real = std::chrono::steady_clock::now() - start;
    SetClockSpeed(1.0);
    const std::uint32_t code = StopThread(sleeper, 0);
    ASSERT_TRUE(ended) << "a day of the clock took more than " << real.count() << " ms";
    EXPECT_EQ(code, 1u);
    EXPECT_GE(*elapsed, kClockDay);
    // The ticks run at the clock's speed and no faster: what they counted fits in the real time.
    EXPECT_LE(*elapsed, kSpeed * real.count() + 1);
}

// A test speeds the clock once a stall has begun: the waits already running then end at their
// point of the clock, each kind of wait alike.
TEST(Clock, ASpeedChangeReachesTheWaitsAlreadyRunning) {
    SetClockSpeed(1.0);
    const Handle never = CreateEventObject(true, false);
    std::array<int, 2> pair{};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()), 0);
    std::atomic<int> timedOut{0};
    const auto start = std::chrono::steady_clock::now();
    std::thread sleeper([&] { timedOut += Sleep(kClockMinute) ? 1 : 0; });
    std::thread event(
        [&] { timedOut += WaitForObject(never, kClockMinute) == kWaitTimeout ? 1 : 0; });
    std::thread socket(
        [&] { timedOut += WaitReadable(pair[0], kClockMinute) == Readiness::TimedOut ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SetClockSpeed(1000.0);
    sleeper.join();
    event.join();
    socket.join();
    const auto real = std::chrono::steady_clock::now() - start;
    SetClockSpeed(1.0);
    EXPECT_EQ(timedOut, 3);
    EXPECT_LT(real, std::chrono::milliseconds(kClockMinute / 2));
    ::close(pair[0]);
    ::close(pair[1]);
    CloseObject(never);
}

}  // namespace
}  // namespace platform
