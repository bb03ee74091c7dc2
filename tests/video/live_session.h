/*
 * Runs a live session test against the device emulator, with the session's threads and buffers
 * supplied by a LivePipeline. PipelineComponents gives the session the pipeline's image, compose
 * and show threads, while its buffer, resource and recorder-thread steps do nothing and report
 * success. PaintingWindow and RecorderStub keep, under their own mutexes, what the stream threads
 * hand them, so the test thread can read it while streaming goes on. The LiveSession constructor
 * wires the window, recorder, snapshot folder and one master device into the global kernel object.
 * It starts the emulator and points the device address at its port, and only then builds the
 * session resources. Tests adjust the stream with Stream, call Start, and wait with WaitUntil or
 * WaitForFrames, both of which deliver posted window messages while they wait.
 */
#pragma once

// A whole live session against the device emulator on loopback: the kernel object, the real
// resource chains and mailbox, the live pipeline behind them, a main window that paints every
// frame with the pipeline's painter and records what it is given, and a recorder stub that
// records the frames pushed to it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/process_threads.h"
#include "app/session_components.h"
#include "app/system_buffers.h"
#include "app/torvel_app.h"
#include "device_emulator.h"
#include "kernel/kernel_object.h"
#include "kernel/trace_log.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "protocol/command_sender.h"
#include "protocol/session.h"
#include "test_support/fake_main_window.h"
#include "test_support/pump.h"
#include "test_support/recording_message_sink.h"
#include "test_support/session_fixture.h"
#include "test_support/temp_folder.h"
#include "ui/message_ids.h"
#include "video/live_pipeline.h"

namespace video_test {

using test_support::EventLog;

// Session steps backed by the live pipeline; each of them that logs writes to the fixture's shared
// EventLog, so tests can count them.
class PipelineComponents : public SessionComponents {
public:
    PipelineComponents(LivePipeline& pipeline, EventLog& log) : m_pipeline(pipeline), m_log(log) {}

    bool AllocateBuffers() override { return true; }
    void FreeBuffers() override {}
    bool CreateResources() override { return true; }
    void FreeResources() override {}
    std::uint32_t GetImageThread() override { return m_pipeline.GetImageThread(); }
    std::uint32_t ComposeThread() override { return m_pipeline.ComposeThread(); }
    std::uint32_t ShowThread() override { return m_pipeline.ShowThread(); }
    // Starts no thread; it only logs "ReLogin", so a test can count how often the kernel asked for
    // a re-login.
    std::uint32_t ReLoginThread() override {
        m_log.Add("ReLogin");
        return 0;
    }
    void StartRecorderThreads(std::uint8_t, const std::shared_ptr<StreamSession>&) override {}
    void StopRecorderThreads() override {}
    // The kernel thread's first step after a broken stream, before it has the session re-login.
    void StopAlarmAndScheduleRecording() override {
        // An empty callback is skipped, so tests that never break the stream need not set one.
        if (whenTheStreamBreaks) {
            whenTheStreamBreaks();
        }
    }
    bool LoadAlarmWave(const std::string& path) override { return m_pipeline.LoadAlarmWave(path); }
    void SetAlarmWavePlayEvent(platform::Handle playEvent) override {
        m_pipeline.SetAlarmWavePlayEvent(playEvent);
    }
    // Hands the shutdown deadline to the pipeline's snapshots and returns their result unchanged.
    bool FinishSnapshots(const platform::ClockDeadline& deadline) override {
        return m_pipeline.Snapshots().Finish(deadline);
    }

    // Called on the kernel thread, not the test thread, so anything it touches is shared between
    // the two.
    std::function<void()> whenTheStreamBreaks;  // set before the session starts

private:
    LivePipeline& m_pipeline;
    EventLog& m_log;
};

// The main window as the stream threads see it: DrawFrame paints with the pipeline's painter.
class PaintingWindow : public test_support::FakeMainWindow {
public:
    PaintingWindow(LivePipeline& pipeline, EventLog& log)
        : FakeMainWindow(log), m_log(log), m_pipeline(pipeline) {}

    void DrawFrame(StreamSession& session) override { m_pipeline.Painter().Paint(session); }
    // Logs every message as "Message <id> <lParam>", the form the tests count, and reports every
    // message as handled.
    bool OnMessage(std::uint32_t msg, ui::WPARAM, ui::LPARAM lParam) override {
        m_log.Add("Message " + std::to_string(msg) + " " + std::to_string(lParam));
        return true;
    }
    // Called from the stream threads; the mutex pairs this with Presented and Last, which the test
    // thread reads.
    void PresentFrame(std::shared_ptr<const PaintedFrame> frame) override {
        std::lock_guard lock(m_mutex);
        m_last = std::move(frame);
        ++m_presented;
    }

    int Presented() const {
        std::lock_guard lock(m_mutex);
        return m_presented;
    }
    std::shared_ptr<const PaintedFrame> Last() const {
        std::lock_guard lock(m_mutex);
        return m_last;
    }

private:
    EventLog& m_log;
    LivePipeline& m_pipeline;
    mutable std::mutex m_mutex;
    int m_presented = 0;
    std::shared_ptr<const PaintedFrame> m_last;
};

class RecorderStub : public RecordingLink {
public:
    explicit RecorderStub(EventLog& log) : m_log(log) {}

    // Copies the frame's bytes into its own vector and keeps the time stamp at the same index;
    // always reports 1.
    std::uint32_t PushPreAlarmFrame(const std::uint8_t* frame, std::uint32_t length,
                                    std::uint32_t timeStamp) override {
        std::lock_guard lock(m_mutex);
        m_frames.emplace_back(frame, frame + length);
        m_timeStamps.push_back(timeStamp);
        return 1;
    }
    // m_pending is atomic and is read without m_mutex, which guards only the frames and time
    // stamps.
    bool AlarmItemPending() const override { return m_pending; }
    std::uint32_t StartAlarmRecord(const std::string&) override {
        m_pending = true;
        m_log.Add("StartAlarmRecord");
        return 1;
    }
    std::uint32_t StopAlarmRecord() override {
        m_pending = false;
        m_log.Add("StopAlarmRecord");
        return 1;
    }
    bool ResumeUserRecord() override { return false; }

    std::size_t Count() const {
        std::lock_guard lock(m_mutex);
        return m_frames.size();
    }
    std::vector<std::vector<std::uint8_t>> Frames() const {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    std::vector<std::uint32_t> TimeStamps() const {
        std::lock_guard lock(m_mutex);
        return m_timeStamps;
    }

private:
    EventLog& m_log;
    mutable std::mutex m_mutex;
    std::vector<std::vector<std::uint8_t>> m_frames;
    std::vector<std::uint32_t> m_timeStamps;
    std::atomic<bool> m_pending{false};
};

// Members are built in declaration order, so the pipeline exists before the components and window
// that hold references to it.
class LiveSession : public ::testing::Test {
protected:
    // A loaded machine under a sanitizer takes this long for a thousand frames.
    static constexpr auto kPatience = std::chrono::seconds(60);

    // g_lpApp is dereferenced right after Attach, so Attach must leave the global kernel object
    // set.
    LiveSession() {
        kernel.Attach(window, window.Handle());
        TraceLogInit(30, kernel.Folder().string() + "/");
        KernelObject& app = *g_lpApp;
        app.m_pRecording = &recorder;
        app.CSettingINI.m_strSnapshotPath = kernel.Folder().string();
        app.m_DeviceList.Add(0, 1, KLM300_DVR, CDeviceList::kMasterKind);

        device.Start();
        device.Update([](device_emulator::Settings& s) {
            s.identity.check_cookie = false;
            s.stream.frame_rate = 0;
            s.stream.split_pause = std::chrono::milliseconds(2);
        });
        // Port is read only after device.Start, so the emulator must already be listening.
        SetDeviceAddress("127.0.0.1", device.Port());
        g_szSessionCookie.Set("C00KIE");
        g_strHostName.Set("10.0.0.5");
        // Built last, after the device list, the emulator and the globals are set, from the
        // components declared above.
        resources.emplace(components);
    }

    void Stream(const std::function<void(device_emulator::StreamSettings&)>& change) {
        device.Update([&](device_emulator::Settings& s) { change(s.stream); });
    }

    void Start() { test_support::StartStream(); }

    // "Alarm Trigger Record" on, with the R.E.T.R. switch every settings load sets and a device
    // that reports R.E.T.R. on: stream alarms record.
    static void RecordAlarms() {
        g_lpApp->CSettingINI.m_bAlarmTriggerRecord = 1;
        g_lpApp->CSettingINI.m_bRetrAlarmRecord = 1;
        g_lpApp->m_DeviceList.SetRetrState(1);
    }

    // Waits (real time) until `done` holds, delivering posted window messages meanwhile.
    bool WaitUntil(const std::function<bool()>& done) {
        // kPatience becomes a millisecond count for the pump: 60 s gives 60000.
        return test_support::PumpUntil(
            done, static_cast<int>(std::chrono::milliseconds(kPatience).count()));
    }
    // Holds only once both sides have caught up: with count 1000, the recorder needs 1000 pushed
    // frames and the window 1000 presented ones.
    bool WaitForFrames(std::size_t count) {
        return WaitUntil([&] {
            return recorder.Count() >= count && window.Presented() >= static_cast<int>(count);
        });
    }

    test_support::ProgramKernel kernel;
    test_support::RecordingMessageSink messages;
    EventLog log;
    device_emulator::DeviceEmulator device;
    LivePipeline pipeline;
    PipelineComponents components{pipeline, log};
    PaintingWindow window{pipeline, log};
    RecorderStub recorder{log};
    // Declared last, so it is destroyed first, while the pipeline, window, recorder and emulator
    // it uses still exist.
    std::optional<test_support::SessionResources> resources;
};

}  // namespace video_test
