#pragma once

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <functional>
#include <thread>

#include "../protocol/device_fixture.h"
#include "platform/paths.h"

namespace test_support {

// The emulator on loopback and the generated skin as the program folder.
class LoginFixture : public DeviceFixture {
protected:
    LoginFixture() {
        platform::SetProgramFolder(TORVEL_SKIN_DIR);
        SetDeviceAddress("", 80);
    }
    ~LoginFixture() override { platform::SetProgramFolder({}); }

    std::string Port() const { return std::to_string(device.Port()); }

    // Lets posted messages and Qt events run until `done` holds (real time, bounded).
    static bool RunUntil(const std::function<bool()>& done, int timeoutMs = 10'000) {
        for (int waited = 0; waited < timeoutMs; waited += 5) {
            QApplication::processEvents();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    // Runs a modal window: `act` once its loop runs. A window left open fails the test by the
    // window tests' watchdog.
    template <class Dialog>
    static int RunModal(Dialog& dialog, const std::function<void()>& act) {
        QTimer::singleShot(0, &dialog, act);
        return dialog.DoModal();
    }
};

}  // namespace test_support
