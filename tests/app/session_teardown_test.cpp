#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "app_fakes.h"
#include "kernel/kernel_object.h"
#include "kernel/recording_link.h"
#include "platform/clock.h"
#include "platform/jpeg.h"
#include "platform/thread.h"
#include "test_support/session_fixture.h"
#include "test_support/session_release.h"
#include "video/live_pipeline.h"

namespace {

// Stands in for the recorders and holds the compose thread inside its hand-over of a frame until
// the test lets it go. The gate is no wait of the platform layer, so a stop cannot cut it short:
// the thread is as late as one busy in a long copy or decode.
class GatedRecorder : public RecordingLink {
public:
    std::uint32_t PushPreAlarmFrame(const std::uint8_t* frame, std::uint32_t length,
                                    std::uint32_t) override {
        std::unique_lock lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
        // Read only now, long after the tear-down gave up on this thread.
        m_copied.assign(frame, frame + length);
        return 1;
    }
    bool AlarmItemPending() const override { return false; }
    std::uint32_t StartAlarmRecord(const std::string&) override { return 1; }
    std::uint32_t StopAlarmRecord() override { return 1; }
    bool ResumeUserRecord() override { return false; }

    bool WaitUntilHeld() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_held; });
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    std::vector<std::uint8_t> Copied() {
        std::lock_guard lock(m_mutex);
        return m_copied;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_open = false;
    std::vector<std::uint8_t> m_copied;
};

// The fakes, but the real compose thread.
class ComposingComponents : public test_support::FakeSessionComponents {
public:
    using FakeSessionComponents::FakeSessionComponents;
    std::uint32_t ComposeThread() override { return m_pipeline.ComposeThread(); }

private:
    LivePipeline m_pipeline;
};

// One small picture in socket buffer 0, handed to the compose thread as the receiver hands it.
std::vector<std::uint8_t> FillFirstSocketBuffer(KernelObject& app) {
    const std::vector<std::uint8_t> pixels(64 * 48 * 3, 0x80);
    std::vector<std::uint8_t> jpeg = platform::EncodeBottomUpBgr(pixels.data(), 64, 48);
    std::memcpy(app.m_lpSocketBuffer.get(), jpeg.data(), jpeg.size());
    app.m_lpPacketInfo[0].dwPayloadLength = static_cast<std::uint32_t>(jpeg.size());
    EXPECT_EQ(platform::WaitForObject(app.h_FreeSocketBufferSem, 0), platform::kWaitObject0);
    EXPECT_TRUE(platform::ReleaseSemaphore(app.h_FilledSocketBufferSem));
    return jpeg;
}

// The shut-down's release of a session whose compose thread is still inside its copy of a frame
// when every wait of the tear-down has run out: the memory it reads goes only when it has ended.
TEST(SessionTearDown, ASessionThreadStillRunningKeepsWhatItReadsUntilItEnds) {
    test_support::ProgramKernel kernel;
    test_support::EventLog log;
    test_support::FakeMainWindow window{log};
    kernel.Attach(window, window.Handle());
    ComposingComponents components{log};
    GatedRecorder recorder;
    KernelObject& app = *g_lpApp;
    ASSERT_EQ(AllocateSystemBuffer(components), 1u);
    ASSERT_EQ(InitialSemaphore(components), 1u);
    ASSERT_EQ(InitProcessResource(components), 1u);
    ASSERT_EQ(InitLoginResource(components), 1u);
    app.m_pRecording = &recorder;

    const std::vector<std::uint8_t> jpeg = FillFirstSocketBuffer(app);
    ASSERT_TRUE(recorder.WaitUntilHeld());
    platform::SetClockSpeed(50);  // the tear-down's waits, the time it gives a late thread included
    test_support::ReleaseSession(components);
    EXPECT_TRUE(app.m_lpCompressedFrameBuffer);
    EXPECT_TRUE(app.m_lpSocketBuffer);
    EXPECT_EQ(log.Count("FreeBuffers"), 0);

    recorder.Open();
    platform::JoinAllThreads();
    EXPECT_EQ(recorder.Copied(), jpeg);
    EXPECT_FALSE(app.m_lpCompressedFrameBuffer);
    EXPECT_FALSE(app.m_lpSocketBuffer);
    EXPECT_EQ(log.Count("FreeBuffers"), 1);
}

}  // namespace
