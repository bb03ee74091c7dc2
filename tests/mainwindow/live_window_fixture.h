#pragma once

// A whole session of the main window against the device emulator: the real pipeline, recorders,
// resource chains and skin, on the offscreen platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/live_session_components.h"
#include "app/process_threads.h"
#include "app/system_buffers.h"
#include "app/torvel_app.h"
#include "device_emulator.h"
#include "kernel/kernel_object.h"
#include "mainwindow/torvel_dlg.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "protocol/command_sender.h"
#include "protocol/login.h"
#include "status_line_on_screen.h"
#include "test_support/live_window_teardown.h"
#include "test_support/pump.h"
#include "test_support/recording_message_sink.h"
#include "test_support/temp_folder.h"

class LiveWindowTest : public ::testing::Test {
protected:
    LiveWindowTest() {
        platform::SetProgramFolder(TORVEL_SKIN_DIR);
        // The tests count frames and never time them. A slow stream leaves room for the
        // sanitizer builds, which run several of these sessions at once.
        device.Update([](device_emulator::Settings& s) { s.stream.frame_rate = 10.0; });
        device.Start();
    }

    ~LiveWindowTest() override { test_support::EndLiveWindow(window, components, device); }

    // Logs in as `user` the way the login dialog does, opens the window and waits for its
    // start-up. True when the window started.
    bool Open(const std::string& user = "admin") {
        return Begin(user) && WaitForCommand() &&
               window->StartupState() == CTorvelDlg::Startup::Started;
    }

    // Logs in as `user` and opens the window, whose start-up requests then run. True when they
    // could be started.
    bool Begin(const std::string& user = "admin") {
        EXPECT_EQ(InitKernelObject(), 1u);
        KernelObject& app = *g_lpApp;
        ::CSettingINI& settings = app.CSettingINI;
        settings.m_strProgramPath = program.Path().string() + "/";
        settings.m_strRecordPath = records.Path().string();
        settings.m_strSnapshotPath = snapshots.Path().string();
        settings.m_strServerName = "127.0.0.1";
        settings.m_strUserName = user;
        settings.m_strPassword = user;
        if (presetSettings) {
            presetSettings(settings);
        }
        SetDeviceAddress("127.0.0.1", device.Port());
        EXPECT_EQ(SendLoginRequest(user, user), LoginOutcome::LoggedIn);
        app.m_fConnected = 1;
        EXPECT_EQ(AllocateSystemBuffer(components), 1u);
        EXPECT_EQ(InitialSemaphore(components), 1u);
        EXPECT_EQ(InitProcessResource(components), 1u);
        EXPECT_EQ(InitLoginResource(components), 1u);
        window = std::make_unique<CTorvelDlg>(
            MainWindowServices{components.Pipeline(), components.Recorders(),
                               [this] { return ExitLoginResource(components) != 0; },
                               [] { return ExitProcessResource() != 0; }});
        const bool started = window->OnInitDialog();
        window->show();
        return started;
    }

    // After a window's close sequence: the rest of its session goes, so that a case can open the
    // next one.
    void EndSession() {
        window.reset();
        FreeSystemBuffer(components);
        FreeSemaphore(components);
        platform::JoinAllThreads();
        delete g_lpApp;
        g_lpApp = nullptr;
    }

    CTorvelDlg& Window() { return *window; }

    // Waits until the window has taken the result of the device command it runs, if any.
    bool WaitForCommand() {
        return test_support::PumpUntil([&] { return !window->IsWaitingForDevice(); });
    }

    // A command of the window, run to its end.
    bool Command(int controlId) {
        const bool handled = window->OnCommand(controlId);
        EXPECT_TRUE(WaitForCommand());
        return handled;
    }

    QRect VideoRect() const { return window->VideoArea()->geometry(); }

    // Waits until the painter has shown `frames` more frames (its count restarts with a stream).
    bool WaitForFrames(int frames, int timeoutMs = 60'000) {
        std::uint32_t last = g_lpApp->m_dwFramesShown;
        int seen = 0;
        return test_support::PumpUntil(
            [&] {
                const std::uint32_t now = g_lpApp->m_dwFramesShown;
                seen += now != last;
                last = now;
                return seen >= frames;
            },
            timeoutMs);
    }

    std::string LastMessage() const {
        const std::vector<std::string> texts = messages.Texts();
        return texts.empty() ? std::string() : texts.back();
    }

    std::vector<std::filesystem::path> Files(const test_support::TempFolder& folder) const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
            files.push_back(entry.path());
        }
        return files;
    }

    void Click(QPoint point) {
        QMouseEvent press(QEvent::MouseButtonPress, point, window->mapToGlobal(point),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, point, window->mapToGlobal(point),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &release);
    }

    // True once the screen shows the window's status text, and `wanted` takes that text. What
    // the window system holds of the window is read, not a fresh rendering of its state: a text
    // that was set but never repainted does not count.
    bool StatusLineShows(const std::function<bool(const std::string&)>& wanted) {
        return test_support::PumpUntil([&] {
            const std::string& text = Window().StatusText();
            return wanted(text) && test_support::ShowsStatusText(Window(), text);
        });
    }
    bool StatusLineShows(const std::string& text) {
        return StatusLineShows([&text](const std::string& shown) { return shown == text; });
    }

    test_support::TempFolder program;
    test_support::TempFolder records;
    test_support::TempFolder snapshots;
    test_support::RecordingMessageSink messages;
    // Settings of a case, made before the session's threads read them.
    std::function<void(::CSettingINI&)> presetSettings;
    device_emulator::DeviceEmulator device;
    LiveSessionComponents components;
    std::unique_ptr<CTorvelDlg> window;
};
