#pragma once

// Measures how long the window thread goes without running its events: a 1 ms timer ticks on it,
// and the longest gap between two ticks is the longest pause since the meter was made. Of each
// gap it also keeps the time the thread was blocked in it (test_support/blocked_time.h) less its
// waits for the disk and the time the process's other threads waited for a processor while it
// slept (test_support/thread_waits.h): what a test judges. A busy machine lengthens the gaps, a
// disk that other programs keep busy stretches the reads of the program's own pages, and a thread
// the window's thread waits on (a lock's holder, a helper of the painting, a thread it joins) waits
// its turn to run; none of them blocks the thread in the code's own waits.

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "test_support/thread_waits.h"

class WindowPauseMeter {
public:
    WindowPauseMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const test_support::ThreadWaitMeter::Mark now = m_waits.Now();
            m_longest = std::max(m_longest, now.times.at - m_last.times.at);
            m_longestBlockedMs = std::max(m_longestBlockedMs,
                                          test_support::ThreadWaitMeter::OwnWaitsMs(m_last, now));
            m_last = now;
        });
        m_timer.start(1);
    }

    // The longest gap, however it was spent: for the figures a run prints.
    double LongestMs() const {
        return std::chrono::duration<double, std::milli>(m_longest).count();
    }
    // The longest time the thread was blocked within one gap, its waits for the disk and for
    // other threads to run left out: for the bounds a test checks.
    double LongestBlockedMs() const { return m_longestBlockedMs; }

private:
    QTimer m_timer;
    test_support::ThreadWaitMeter m_waits;
    test_support::ThreadWaitMeter::Mark m_last = m_waits.Now();
    std::chrono::steady_clock::duration m_longest{};
    double m_longestBlockedMs = 0;
};
