#pragma once

// Measures how long the window thread goes without running its events: a 1 ms timer ticks on it,
// and the longest gap between two ticks is the longest pause since the meter was made. Of each
// gap it also keeps the time the thread was blocked in it (test_support/blocked_time.h) less its
// waits for the disk: what a test judges, as a busy machine lengthens the gaps, and a disk that
// other programs keep busy stretches the reads of the program's own pages, but blocks the thread
// in the code's own waits in none of them.

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "test_support/blocked_time.h"
#include "test_support/disk_wait.h"

class WindowPauseMeter {
public:
    WindowPauseMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const test_support::ThreadTimes now = test_support::TimesOf();
            const std::chrono::nanoseconds disk = m_disk.Total();
            m_longest = std::max(m_longest, now.at - m_last.at);
            const double diskMs =
                std::chrono::duration<double, std::milli>(disk - m_lastDisk).count();
            m_longestBlockedMs =
                std::max(m_longestBlockedMs, test_support::BlockedMs(m_last, now) - diskMs);
            m_last = now;
            m_lastDisk = disk;
        });
        m_timer.start(1);
    }

    // The longest gap, however it was spent: for the figures a run prints.
    double LongestMs() const {
        return std::chrono::duration<double, std::milli>(m_longest).count();
    }
    // The longest time the thread was blocked within one gap, its waits for the disk left out:
    // for the bounds a test checks.
    double LongestBlockedMs() const { return m_longestBlockedMs; }

private:
    QTimer m_timer;
    test_support::DiskWaitMeter m_disk;
    test_support::ThreadTimes m_last = test_support::TimesOf();
    std::chrono::nanoseconds m_lastDisk = m_disk.Total();
    std::chrono::steady_clock::duration m_longest{};
    double m_longestBlockedMs = 0;
};
