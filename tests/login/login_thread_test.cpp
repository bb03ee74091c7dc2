/*
 * Tests ParseWebPort's text-to-port rules and the login animation thread. The animation thread
 * runs AnimateThreadProc on its own thread, which sends WM_LOGINANIMATE messages to a window. The
 * test pumps messages until three ticks arrive, then signals the stop event and requires the
 * thread to end.
 */
#include "login/login_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kernel/kernel_object.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "test_support/pump.h"
#include "ui/message_ids.h"

namespace {

// Leading spaces and '+' are accepted, and digits count up to the first other character ("443x"
// gives 443). Zero, negatives, empty text and anything above 65535 are refused, including
// 4294967376 (2^32 + 80), which must not wrap to 80.
TEST(ParseWebPort, AcceptsOnlyTcpPorts) {
    const struct {
        const char* text;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"80", 80},       {"  8080", 8080}, {"+81", 81},   {"443x", 443},
        {"65535", 65535}, {"65536", {}},    {"70000", {}}, {"4294967376", {}},
        {"0", {}},        {"-80", {}},      {"", {}},      {"http", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseWebPort(c.text), c.port) << c.text;
    }
}

class TickWindow : public ui::MessageWindow {
public:
    bool OnMessage(std::uint32_t msg, ui::WPARAM, ui::LPARAM lParam) override {
        // Only ticks carrying 4, the id handed to AnimateThreadProc, are counted.
        if (msg == ui::WM_LOGINANIMATE && lParam == 4) {
            ++ticks;
        }
        return true;
    }
    int ticks = 0;
};

TEST(AnimateThread, TicksUntilItsStopEventThenEnds) {
    // A 20× clock makes the thread's ticks come quickly.
    platform::SetClockSpeed(20.0);
    TickWindow window;
    const platform::Handle stop = platform::CreateEventObject(false, false);
    platform::HandleField thread;
    thread = platform::StartThread(
        [&] { return LoginThreads::AnimateThreadProc(window.Handle(), 4, stop); });
    test_support::PumpUntil([&] { return window.ticks >= 3; }, 10'000);
    EXPECT_GE(window.ticks, 3);
    // The thread's end is waited for in the clock's own time, however busy the machine.
    platform::SetClockSpeed(1.0);
    platform::SetEvent(stop);
    // Once the stop event is set, the thread must end within one second.
    EXPECT_EQ(platform::WaitForObject(thread, 1000), platform::kWaitObject0);
    EXPECT_EQ(platform::StopThread(thread, 30), 0u);
    platform::CloseObject(stop);
}

}  // namespace
