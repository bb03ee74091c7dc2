#pragma once

// Runs the program's clock fast only from the event a time-out follows, never from the test's
// start. A test that lets the fast clock run out a stall starts it once the device has sent what
// the case needs and the stall has begun; one that lets it run out pauses runs it fast only while
// the device has nothing in hand. The other steps of a loaded machine meet their limits in real
// time, however slowly it runs them. Waits already running follow each change of speed.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "device_emulator.h"
#include "platform/clock.h"

namespace test_support {

// The clock runs `speed` times fast while `condition` holds and at `otherwise` times its own speed
// while it does not.
class ClockSpeedWhile {
public:
    // `condition` is looked at on a thread of its own every millisecond or so; it must be safe
    // to call there (the emulator's records, file sizes, atomics).
    ClockSpeedWhile(double speed, std::function<bool()> condition, double otherwise = 1.0) {
        platform::SetClockSpeed(otherwise);
        m_watch = std::thread([this, speed, otherwise, condition = std::move(condition)] {
            bool met = false;
            std::unique_lock lock(m_mutex);
            while (!m_stop) {
                lock.unlock();
                if (condition() != met) {
                    met = !met;
                    platform::SetClockSpeed(met ? speed : otherwise);
                }
                lock.lock();
                m_stopped.wait_for(lock, std::chrono::milliseconds(1), [this] { return m_stop; });
            }
        });
    }
    // The clock runs at its own speed again.
    ~ClockSpeedWhile() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_stopped.notify_all();
        }
        m_watch.join();
        platform::SetClockSpeed(1.0);
    }
    ClockSpeedWhile(const ClockSpeedWhile&) = delete;
    ClockSpeedWhile& operator=(const ClockSpeedWhile&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::thread m_watch;
};

// Holds once `event` has held once.
inline std::function<bool()> Since(std::function<bool()> event) {
    return [event = std::move(event), seen = false]() mutable {
        seen = seen || event();
        return seen;
    };
}

// The device has received a request of `path` since this call: one it answers with the stall,
// the trickle or the silence whose time-out a test runs out.
inline std::function<bool()> RequestArrived(const device_emulator::DeviceEmulator& device,
                                            const std::string& path) {
    return [&device, path, before = device.Requests(path).size()] {
        return device.Requests(path).size() > before;
    };
}

// The clock runs fast from the moment `event` first holds.
class FastClockFrom : public ClockSpeedWhile {
public:
    FastClockFrom(double speed, std::function<bool()> event)
        : ClockSpeedWhile(speed, Since(std::move(event))) {}
};

// The clock all but stands still until `event` holds, then runs at its own speed: a time limit
// that a test shortens counts from the event, however late a busy machine brings it.
class HeldClockUntil : public ClockSpeedWhile {
public:
    explicit HeldClockUntil(std::function<bool()> event)
        : ClockSpeedWhile(1.0, Since(std::move(event)), 0.001) {}
};

// The clock runs fast while the device has no connection open: the program's pauses between its
// exchanges pass fast, and each exchange with the device runs at the clock's own speed.
class FastClockWhileDeviceIdle : public ClockSpeedWhile {
public:
    FastClockWhileDeviceIdle(const device_emulator::DeviceEmulator& device, double speed)
        : ClockSpeedWhile(speed, [&device] { return device.OpenConnections() == 0; }) {}
};

}  // namespace test_support
