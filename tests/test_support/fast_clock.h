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

// The clock runs `speed` times fast while `condition` holds and at its own speed otherwise.
class FastClockWhile {
public:
    // `condition` is looked at on a thread of its own every millisecond or so; it must be safe
    // to call there (the emulator's records, file sizes, atomics).
    FastClockWhile(double speed, std::function<bool()> condition) {
        platform::SetClockSpeed(1.0);
        m_watch = std::thread([this, speed, condition = std::move(condition)] {
            bool fast = false;
            std::unique_lock lock(m_mutex);
            while (!m_stop) {
                lock.unlock();
                if (condition() != fast) {
                    fast = !fast;
                    platform::SetClockSpeed(fast ? speed : 1.0);
                }
                lock.lock();
                m_stopped.wait_for(lock, std::chrono::milliseconds(1), [this] { return m_stop; });
            }
        });
    }
    // The clock runs at its own speed again.
    ~FastClockWhile() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_stopped.notify_all();
        }
        m_watch.join();
        platform::SetClockSpeed(1.0);
    }
    FastClockWhile(const FastClockWhile&) = delete;
    FastClockWhile& operator=(const FastClockWhile&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::thread m_watch;
};

// The clock runs fast from the moment `event` first holds.
class FastClockFrom : public FastClockWhile {
public:
    FastClockFrom(double speed, std::function<bool()> event)
        : FastClockWhile(speed, [event = std::move(event), seen = false]() mutable {
              seen = seen || event();
              return seen;
          }) {}
};

// The clock runs fast from the device's next request of `path` on, which the device answers with
// the stall, the trickle or the silence whose time-out the test runs out.
class FastClockFromRequest : public FastClockFrom {
public:
    FastClockFromRequest(const device_emulator::DeviceEmulator& device, const std::string& path,
                         double speed)
        : FastClockFrom(speed, [&device, path, before = device.Requests(path).size()] {
              return device.Requests(path).size() > before;
          }) {}
};

// The clock runs fast while the device has no connection open: the program's pauses between its
// exchanges pass fast, and each exchange with the device runs at the clock's own speed.
class FastClockWhileDeviceIdle : public FastClockWhile {
public:
    FastClockWhileDeviceIdle(const device_emulator::DeviceEmulator& device, double speed)
        : FastClockWhile(speed, [&device] { return device.OpenConnections() == 0; }) {}
};

}  // namespace test_support
