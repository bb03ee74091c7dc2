#pragma once

// Runs the program's clock fast from the event a time-out follows, never from the test's start.
// A test that lets the fast clock run out a stall starts it once the device has sent what the
// case needs and the stall has begun: before that, every step of a loaded machine meets its
// limits in real time. Waits already running follow the change of speed.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace test_support {

class FastClockFrom {
public:
    // `event` is looked at on a thread of its own every millisecond or so, until it holds; it must
    // be safe to call there (the emulator's records, file sizes, atomics).
    FastClockFrom(double speed, std::function<bool()> event) {
        // Normal speed until the event, set here so that the waits begun from now on follow
        // the change.
        platform::SetClockSpeed(1.0);
        m_watch = std::thread([this, speed, event = std::move(event)] {
            std::unique_lock lock(m_mutex);
            while (!m_stop) {
                lock.unlock();
                const bool happened = event();
                lock.lock();
                if (happened) {
                    platform::SetClockSpeed(speed);
                    m_started = true;
                    m_changed.notify_all();
                    return;
                }
                m_changed.wait_for(lock, std::chrono::milliseconds(1), [this] { return m_stop; });
            }
        });
    }
    // The clock runs at its own speed again.
    ~FastClockFrom() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_changed.notify_all();
        }
        m_watch.join();
        platform::SetClockSpeed(1.0);
    }
    FastClockFrom(const FastClockFrom&) = delete;
    FastClockFrom& operator=(const FastClockFrom&) = delete;

    // True once the event has been seen and the clock runs fast (false after 20 s without it).
    bool WaitUntilStarted() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_started; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_started = false;
    std::thread m_watch;
};

}  // namespace test_support
