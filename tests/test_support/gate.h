#pragma once

// Holds a thread at a point of the test's choosing until the test lets it go. The gate is no wait
// of the platform layer, so a stop request cannot cut it short: the thread is as late as one busy
// in a long copy, a slow disk or a box the user has not closed.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace test_support {

class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    // Opens, and returns once every held thread has left the gate.
    ~Gate() {
        std::unique_lock lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_inside == 0; });
    }

    // On the held thread: returns once the gate is open.
    void Pass() {
        std::unique_lock lock(m_mutex);
        m_held = true;
        ++m_inside;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
        --m_inside;
        m_changed.notify_all();
    }
    // True once a thread has come to the gate (false after 20 s without one).
    bool WaitUntilHeld() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_held; });
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_open = false;
    int m_inside = 0;
};

}  // namespace test_support
