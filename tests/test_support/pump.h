#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <thread>

#include "ui/window_message.h"

namespace test_support {

// Delivers posted window messages and queued calls until `done` holds or `timeoutMs` of real time
// have passed. Call it on the GUI thread. The default patience is for what does come: it ends as
// soon as it comes, so only a failing test waits it out, and a ThreadSanitizer build on a loaded
// machine (the start of a ctest run, a second copy beside it) takes the live window's steps many
// times as long as a quiet one.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 60'000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        ui::ProcessPostedMessages();
        QApplication::processEvents();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Runs `act` once `window` is up (shown and active). A window may come up only after a wait of its
// own that lets the window's events go on (a read that may wait for another copy of the program),
// so a timer set before its DoModal can come first.
inline void OnceUp(QWidget& window, const std::function<void()>& act) {
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window, [poll, &window, act] {
        if (window.isVisible() && window.isActiveWindow()) {
            poll->stop();
            poll->deleteLater();
            act();
        }
    });
    poll->start(1);
}

}  // namespace test_support
