#pragma once

// The end of a test that ran the main window against the device emulator, in the program's own
// order.

#include <memory>

#include "app/session_components.h"
#include "device_emulator.h"
#include "kernel/kernel_object.h"
#include "mainwindow/torvel_dlg.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "test_support/session_release.h"

namespace test_support {

// The window closed and its session released, every thread joined, then the device stopped and
// the program's object gone, as the program ends; the clock's speed and the program's folder are
// set back for the next test.
inline void EndLiveWindow(std::unique_ptr<CTorvelDlg>& window, SessionComponents& components,
                          device_emulator::DeviceEmulator& device) {
    if (window) {
        window->DestroyWindow();
        window.reset();
    }
    if (g_lpApp) {
        ReleaseSession(components);
    }
    platform::JoinAllThreads();
    platform::SetClockSpeed(1.0);
    device.Stop();
    delete g_lpApp;
    g_lpApp = nullptr;
    platform::SetProgramFolder({});
}

}  // namespace test_support
