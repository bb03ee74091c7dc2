#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app_fakes.h"
#include "kernel/kernel_object.h"
#include "kernel/recording_link.h"
#include "kernel/stream_session.h"
#include "platform/clock.h"
#include "platform/jpeg.h"
#include "platform/thread.h"
#include "recording/recorder_set.h"
#include "test_support/gate.h"
#include "test_support/session_fixture.h"
#include "test_support/session_release.h"
#include "video/live_pipeline.h"

namespace {

// Stands in for the recorders and holds the compose thread inside its hand-over of a frame until
// the test lets it go.
class GatedRecorder : public RecordingLink {
public:
    std::uint32_t PushPreAlarmFrame(const std::uint8_t* frame, std::uint32_t length,
                                    std::uint32_t) override {
        {
            std::lock_guard lock(m_mutex);
            m_session = ThisThreadSession()->weak_from_this();
        }
        gate.Pass();
        // Read only now, long after the tear-down gave up on this thread.
        std::lock_guard lock(m_mutex);
        m_copied.assign(frame, frame + length);
        return 1;
    }
    bool AlarmItemPending() const override { return false; }
    std::uint32_t StartAlarmRecord(const std::string&) override { return 1; }
    std::uint32_t StopAlarmRecord() override { return 1; }
    bool ResumeUserRecord() override { return false; }

    std::vector<std::uint8_t> Copied() {
        std::lock_guard lock(m_mutex);
        return m_copied;
    }
    // The session of the compose thread that came to the gate.
    std::weak_ptr<StreamSession> Session() {
        std::lock_guard lock(m_mutex);
        return m_session;
    }

    test_support::Gate gate;

private:
    std::mutex m_mutex;
    std::vector<std::uint8_t> m_copied;
    std::weak_ptr<StreamSession> m_session;
};

// The fakes, but the real compose thread.
class ComposingComponents : public test_support::FakeSessionComponents {
public:
    using FakeSessionComponents::FakeSessionComponents;
    std::uint32_t ComposeThread() override { return m_pipeline.ComposeThread(); }

private:
    LivePipeline m_pipeline;
};

// One small picture in socket buffer `index`, handed to the compose thread as the receiver
// hands it.
std::vector<std::uint8_t> FillSocketBuffer(KernelObject& app, std::size_t index = 0) {
    const std::vector<std::uint8_t> pixels(64 * 48 * 3, 0x80);
    std::vector<std::uint8_t> jpeg = platform::EncodeBottomUpBgr(pixels.data(), 64, 48);
    std::memcpy(app.m_lpSocketBuffer.get() + index * kSocketBufferSize, jpeg.data(), jpeg.size());
    app.m_lpPacketInfo[index].dwPayloadLength = static_cast<std::uint32_t>(jpeg.size());
    EXPECT_EQ(platform::WaitForObject(app.h_FreeSocketBufferSem, 0), platform::kWaitObject0);
    EXPECT_TRUE(platform::ReleaseSemaphore(app.h_FilledSocketBufferSem));
    return jpeg;
}

// How many times the semaphore can be taken now; it is given back afterwards.
int Count(platform::Handle semaphore) {
    int count = 0;
    while (platform::WaitForObject(semaphore, 0) == platform::kWaitObject0) {
        ++count;
    }
    if (count > 0) {
        platform::ReleaseSemaphore(semaphore, count);
    }
    return count;
}

// Waits (real time) until `done` holds, for up to 20 s.
template <typename Done>
bool WaitUntil(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits (real time) until every thread of `session` has let go of it.
bool Ended(const std::weak_ptr<StreamSession>& session) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!session.expired() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return session.expired();
}

// A session whose compose thread is held inside its hand-over of a frame, past every wait the
// tear-down gives it.
class LateComposeThread : public ::testing::Test {
protected:
    LateComposeThread() : app(*g_lpApp) {
        kernel.Attach(window, window.Handle());
        EXPECT_EQ(AllocateSystemBuffer(components), 1u);
        EXPECT_EQ(InitialSemaphore(components), 1u);
        EXPECT_EQ(InitProcessResource(components), 1u);
        EXPECT_EQ(InitLoginResource(components), 1u);
        app.m_pRecording = &recorder;
        jpeg = FillSocketBuffer(app);
        EXPECT_TRUE(recorder.gate.WaitUntilHeld());
        lateSession = recorder.Session();
        // The tear-down's waits, the time it gives a late thread included.
        platform::SetClockSpeed(50);
    }
    ~LateComposeThread() override {
        recorder.gate.Open();
        platform::JoinAllThreads();
    }

    test_support::ProgramKernel kernel;
    test_support::EventLog log;
    test_support::FakeMainWindow window{log};
    ComposingComponents components{log};
    GatedRecorder recorder;
    KernelObject& app;
    std::weak_ptr<StreamSession> lateSession;
    std::vector<std::uint8_t> jpeg;
};

// Torn down and built again by the process threads, as after a broken stream, while the compose
// thread of the last session is still in its frame: let go, it finishes on its own session's
// buffers and moves nothing of the new session's rings, semaphores, flags or picture.
TEST_F(LateComposeThread, FinishesOnItsOwnSessionAndLeavesTheNextAlone) {
    ASSERT_FALSE(lateSession.expired());
    const std::uint8_t* oldFrames = app.m_lpCompressedFrameBuffer.get();
    ASSERT_TRUE(test_support::TearDownAndRebuild());
    ASSERT_TRUE(log.WaitFor("GetImage started", 2));
    // The new session writes into buffers of its own.
    EXPECT_NE(app.m_lpCompressedFrameBuffer.get(), oldFrames);
    app.m_fConnected = 1;
    app.m_dwFramesShown = 0;

    recorder.gate.Open();
    ASSERT_TRUE(Ended(lateSession));
    EXPECT_EQ(recorder.Copied(), jpeg);
    EXPECT_EQ(Count(app.JPEGImageBufferRelSem), 0) << "a picture of the last session announced";
    EXPECT_EQ(Count(app.h_FreeImageBufferSem), kImageSlotCount);
    EXPECT_EQ(Count(app.h_FreeSocketBufferSem), kSocketBufferCount - 1);
    EXPECT_EQ(Count(app.h_FilledSocketBufferSem), 0);
    EXPECT_EQ(app.m_fConnected, 1u);
    EXPECT_EQ(app.m_dwFramesShown, 0u);
    EXPECT_EQ(app.m_lpCurrentImage.load(), nullptr);
    test_support::ReleaseSession(components);
}

// Shut down, then the buffers allocated again (the next test's start-up) while the compose thread
// is still in its copy of a frame: it reads the buffers of its own session to the end, and the
// recorders' buffers, which it writes, go with the last that holds them and never under the
// new allocation.
TEST_F(LateComposeThread, KeepsWhatItReadsThroughShutDownAndANewAllocation) {
    test_support::ReleaseSession(components);
    EXPECT_FALSE(app.m_lpSocketBuffer);
    EXPECT_EQ(log.Count("FreeBuffers"), 0);
    ASSERT_EQ(AllocateSystemBuffer(components), 1u);
    ASSERT_EQ(InitialSemaphore(components), 1u);
    std::memset(app.m_lpCompressedFrameBuffer.get(), 0x5A, kImageSlotSize);

    recorder.gate.Open();
    ASSERT_TRUE(Ended(lateSession));
    EXPECT_EQ(recorder.Copied(), jpeg);
    EXPECT_EQ(app.m_lpCompressedFrameBuffer[kImageSlotSize - 1], 0x5A);
    EXPECT_EQ(log.Count("FreeBuffers"), 0) << "the new allocation's recorder buffers were freed";
    FreeSystemBuffer(components);
    FreeSemaphore(components);
    EXPECT_EQ(log.Count("FreeBuffers"), 1);
}

// The real compose and show threads, and the painter they paint with, one pipeline for every
// session as in the program.
class PaintingComponents : public test_support::FakeSessionComponents {
public:
    PaintingComponents(test_support::EventLog& log, LivePipeline& pipeline)
        : FakeSessionComponents(log), m_pipeline(pipeline) {}
    std::uint32_t ComposeThread() override { return m_pipeline.ComposeThread(); }
    std::uint32_t ShowThread() override { return m_pipeline.ShowThread(); }

private:
    LivePipeline& m_pipeline;
};

// The main window's painting, with the first paint held on the show thread that asked for it
// until the test lets it go. Each paint notes whether it painted and how many image slots were
// free as it began.
class HeldPaintWindow : public test_support::FakeMainWindow {
public:
    HeldPaintWindow(test_support::EventLog& log, LivePipeline& pipeline)
        : FakeMainWindow(log), m_log(log), m_pipeline(pipeline) {}
    void DrawFrame(StreamSession& session) override {
        if (m_draws++ == 0) {
            gate.Pass();
        }
        const int free = Count(g_lpApp->h_FreeImageBufferSem);
        const std::uint32_t painted = m_pipeline.Painter().Paint(session);
        m_log.Add("Painted " + std::to_string(painted) + " free " + std::to_string(free));
        m_log.Add("Paint");
    }

    test_support::Gate gate;

private:
    test_support::EventLog& m_log;
    LivePipeline& m_pipeline;
    std::atomic<int> m_draws{0};
};

// A paint of the last session, held until the session has been torn down and built again as
// after a broken stream, holds back none of the next session's pictures: each is painted and
// handed to the window while the old paint is still held. Let go, the held paint paints nothing:
// the picture current by then and the finish event are the next session's.
TEST(HeldPaint, HoldsBackNoneOfTheNextSessionsPictures) {
    test_support::ProgramKernel kernel;
    test_support::EventLog log;
    LivePipeline pipeline;
    HeldPaintWindow window{log, pipeline};
    PaintingComponents components{log, pipeline};
    kernel.Attach(window, window.Handle());
    KernelObject& app = *g_lpApp;
    test_support::SessionResources resources(components);
    const std::shared_ptr<void> letGo(nullptr, [&](void*) { window.gate.Open(); });
    app.m_fVideoReady = 1;
    platform::SetEvent(app.h_StartToShowImageEvent);
    FillSocketBuffer(app);
    ASSERT_TRUE(window.gate.WaitUntilHeld());
    platform::SetClockSpeed(50);  // the tear-down's waits
    ASSERT_TRUE(test_support::TearDownAndRebuild());
    ASSERT_TRUE(log.WaitFor("GetImage started", 2));
    platform::SetClockSpeed(1);
    app.m_fVideoReady = 1;
    platform::SetEvent(app.h_StartToShowImageEvent);
    const auto painted = [&](const std::string& what) {
        const auto events = log.Events();
        return std::count_if(events.begin(), events.end(),
                             [&](const std::string& e) { return e.starts_with(what); });
    };
    constexpr int kFrames = 3;
    for (int frame = 0; frame < kFrames; ++frame) {
        FillSocketBuffer(app, static_cast<std::size_t>(frame));
        ASSERT_TRUE(WaitUntil([&] { return log.Count("PresentFrame") == frame + 1; }))
            << "frame " << frame << " of the next session was not presented while the last "
            << "session's paint was held: " << ::testing::PrintToString(log.Events());
    }
    // Each paint logs what it painted once it returns, after its frame was presented.
    EXPECT_TRUE(WaitUntil([&] { return painted("Painted 1 ") == kFrames; }))
        << ::testing::PrintToString(log.Events());

    window.gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return log.Count("Paint") == kFrames + 1; }));
    EXPECT_EQ(painted("Painted 0 "), 1) << "the held paint painted";
    EXPECT_EQ(log.Count("PresentFrame"), kFrames);
    EXPECT_TRUE(WaitUntil([&] { return Count(app.h_FreeImageBufferSem) == kImageSlotCount; }));
    EXPECT_EQ(platform::WaitForObject(app.h_FinishShowImageJobEvent, 0), platform::kWaitTimeout)
        << "a finish left for the next picture";
}

// The real recorders, with a receive thread of the session being torn down that starts an alarm
// recording just as the tear-down stops the recorders: once the session has ended, a late start
// opens nothing.
class LateAlarmStartComponents : public test_support::FakeSessionComponents {
public:
    using FakeSessionComponents::FakeSessionComponents;
    bool AllocateBuffers() override { return set.AllocateBuffers(); }
    void FreeBuffers() override { set.FreeBuffers(); }
    bool CreateResources() override { return set.CreateResources(); }
    void FreeResources() override { set.FreeResources(); }
    std::uint32_t GetImageThread() override {
        {
            std::lock_guard lock(m_mutex);
            m_session = ThisThreadSession()->shared_from_this();
        }
        return FakeSessionComponents::GetImageThread();
    }
    void StartRecorderThreads(std::uint8_t mode,
                              const std::shared_ptr<StreamSession>& session) override {
        set.StartRecorderThreads(mode, session);
    }
    void StopRecorderThreads() override {
        std::shared_ptr<StreamSession> session;
        {
            std::lock_guard lock(m_mutex);
            session.swap(m_session);
        }
        if (session) {
            std::thread([&] {
                RunSessionThread(session, [&] {
                    lateStart = set.StartAlarmRecord(recordPath);
                    return 0u;
                });
            }).join();
        }
        set.StopRecorderThreads();
    }

    recording::RecorderSet set;
    std::string recordPath;
    std::uint32_t lateStart = 9;

private:
    std::mutex m_mutex;
    std::shared_ptr<StreamSession> m_session;
};

TEST(LateAlarmStart, InTheTearDownOpensNoRecording) {
    test_support::ProgramKernel kernel;
    test_support::EventLog log;
    test_support::FakeMainWindow window{log};
    LateAlarmStartComponents components{log};
    kernel.Attach(window, window.Handle());
    components.recordPath = (kernel.Folder() / "records").string();
    std::filesystem::create_directories(components.recordPath);
    test_support::SessionResources resources(components);
    ASSERT_TRUE(log.WaitFor("GetImage started"));
    platform::SetClockSpeed(50);  // the tear-down's waits
    ASSERT_TRUE(test_support::TearDownAndRebuild());
    platform::SetClockSpeed(1);
    EXPECT_EQ(components.lateStart, 0u);
    EXPECT_FALSE(components.set.AlarmItemPending());
    EXPECT_TRUE(std::filesystem::is_empty(components.recordPath));
}

// The main window's painting, held at a gate of the test's own (a snapshot on a disk that stops
// answering once held it so), on a window that goes as soon as its close lets it.
class PaintHeldAtGate : public test_support::FakeMainWindow {
public:
    PaintHeldAtGate(test_support::EventLog& log, LivePipeline& pipeline, test_support::Gate& gate)
        : FakeMainWindow(log), m_log(log), m_pipeline(pipeline), m_gate(gate) {}
    void DrawFrame(StreamSession& session) override {
        m_gate.Pass();
        m_pipeline.Painter().Paint(session);
        m_log.Add("Paint");
    }

private:
    test_support::EventLog& m_log;
    LivePipeline& m_pipeline;
    test_support::Gate& m_gate;
};

// A paint held 5 s, past the stop the close gives the show thread and its grace: the close goes
// on, and the window goes only once the paint has returned from it. Nothing reaches the window
// after that (a call would meet freed memory).
TEST(HeldPaint, AcrossTheWindowsCloseEndsBeforeTheWindowGoes) {
    test_support::ProgramKernel kernel;
    test_support::EventLog log;
    test_support::Gate gate;
    LivePipeline pipeline;
    auto window = std::make_unique<PaintHeldAtGate>(log, pipeline, gate);
    PaintingComponents components{log, pipeline};
    kernel.Attach(*window, window->Handle());
    KernelObject& app = *g_lpApp;
    test_support::SessionResources resources(components);
    app.m_fVideoReady = 1;
    platform::SetEvent(app.h_StartToShowImageEvent);
    FillSocketBuffer(app);
    ASSERT_TRUE(gate.WaitUntilHeld());
    std::thread letGo([&gate] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        gate.Open();
    });
    // The window's close: the session released, then the window's link revoked, then the window.
    EXPECT_EQ(ExitLoginResource(components), 1u);
    app.m_pMainDialog.Revoke(window.get());
    log.Add("Gone");
    window.reset();
    letGo.join();
    const auto events = log.Events();
    EXPECT_EQ(std::find(events.begin(), events.end(), "Gone") - events.begin(),
              static_cast<long>(events.size()) - 1)
        << "called after the window went: " << ::testing::PrintToString(events);
    EXPECT_EQ(log.Count("Paint"), 1);
}

}  // namespace
