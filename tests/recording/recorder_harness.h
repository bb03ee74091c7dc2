#pragma once

// A session of the recorders without the live pipeline: the kernel object with its settings,
// the session's end event, and a push that hands frames over the way the compose thread does.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "file_bytes.h"
#include "kernel/alarm_db.h"
#include "kernel/kernel_object.h"
#include "kernel/stream_session.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "recording/recorder_set.h"
#include "test_support/alarm_list.h"
#include "test_support/null_main_window.h"
#include "test_support/recording_message_sink.h"
#include "test_support/temp_folder.h"

namespace recording_test {

// A full disk, as a file-size limit on the process: a write past it fails (EFBIG) rather than
// ending the process. Lifted at Lift or at the end of the scope.
class FullDisk {
public:
    FullDisk() {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &m_old), 0);
        m_oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    }
    ~FullDisk() { Lift(); }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // Files may grow to `bytes`, and no further.
    void At(rlim_t bytes) {
        struct rlimit limited = m_old;
        limited.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        m_set = true;
    }
    void Lift() {
        if (std::exchange(m_set, false)) {
            ::setrlimit(RLIMIT_FSIZE, &m_old);
        }
        if (m_oldHandler != SIG_ERR) {
            ::signal(SIGXFSZ, std::exchange(m_oldHandler, SIG_ERR));
        }
    }

private:
    struct rlimit m_old {};
    sighandler_t m_oldHandler = SIG_ERR;
    bool m_set = false;
};

class StatusLine : public test_support::NullMainWindow {
public:
    void ShowStatusText(const std::string& text) override {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(text);
    }
    std::vector<std::string> Texts() const {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    void SetButtonImage(int controlId, int imageIndex) override {
        std::lock_guard lock(m_mutex);
        m_buttons.emplace_back(controlId, imageIndex);
    }
    std::vector<std::pair<int, int>> ButtonImages() const {
        std::lock_guard lock(m_mutex);
        return m_buttons;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
    std::vector<std::pair<int, int>> m_buttons;
};

class RecorderSession : public ::testing::Test {
protected:
    RecorderSession() {
        g_lpApp = new KernelObject;
        g_lpApp->m_pMainDialog.Attach(&status);
        g_lpApp->CSettingINI.m_strProgramPath = program.Path().string() + "/";
        g_lpApp->CSettingINI.m_strRecordPath = records.Path().string();
        g_lpApp->CSettingINI.m_strServerName = "192.168.1.10";
        g_lpApp->CSettingINI.m_strUserName = "admin";
        g_lpApp->m_wImageWidth = 320;
        g_lpApp->m_wImageHeight = 240;
        // The program's pending alarm entry must not leak from one test into the next.
        AlarmDatabase().NewAlarmDataItem("");
        // A hold runs out only when a test moves its clock, however slowly this machine goes.
        set.m_AlarmRecord.SetHoldClock([this] { return holdClock.load(); });
        EXPECT_TRUE(set.AllocateBuffers());
        BeginSession();
    }

    ~RecorderSession() override {
        EndSession();
        set.StopAllRecording();
        platform::JoinAllThreads();
        platform::CloseObject(g_lpApp->h_TimerEvent);
        platform::SetClockSpeed(1.0);
        delete g_lpApp;
        g_lpApp = nullptr;
    }

    // As the session chains do: events and semaphores anew, the session its threads hold, then
    // the recorder threads.
    void BeginSession() {
        g_lpApp->h_EndofGetJpegImageEvent = platform::CreateEventObject(true, false);
        EXPECT_TRUE(set.CreateResources());
        session = std::make_shared<StreamSession>(*g_lpApp, nullptr);
        set.StartRecorderThreads(0, session);
    }

    void EndSession() {
        platform::SetEvent(g_lpApp->h_EndofGetJpegImageEvent);
        platform::CloseObject(g_lpApp->h_EndofGetJpegImageEvent);
        if (session) {
            session->End();
        }
        set.StopRecorderThreads();
        session.reset();
        set.FreeResources();
    }

    // Pushes frames numbered first, first + 1, ... and waits until every recorder is done with
    // the last one.
    void Push(std::uint32_t first, std::uint32_t count, std::size_t size = 64) {
        for (std::uint32_t id = first; id < first + count; ++id) {
            const Bytes frame = NumberedFrame(id, size);
            ASSERT_EQ(set.PushPreAlarmFrame(frame.data(), static_cast<std::uint32_t>(size), id * 5),
                      1u);
        }
        Settle();
    }

    // Returns once no recorder holds the ring.
    void Settle() {
        for (recording::RecorderHandover* r : std::initializer_list<recording::RecorderHandover*>{
                 &set.m_AlarmRecord, &set.m_UserRecord, &set.m_SchRecord}) {
            ASSERT_EQ(platform::WaitForObject(r->h_FreeSem, 5'000), platform::kWaitObject0);
            platform::ReleaseSemaphore(r->h_FreeSem);
        }
    }

    // Moves the alarm hold's clock on by `ms` and lets its timer look.
    void MoveHoldClock(std::uint32_t ms) {
        holdClock += ms;
        set.m_AlarmRecord.HoldClockMoved();
    }

    // Waits (real time, generously) until the alarm recording is finished: no file open, and the
    // parser free to start the next one.
    bool WaitAlarmFinished() {
        for (int i = 0; i < 20'000; ++i) {
            if (set.m_AlarmRecord.m_fAlarmItemPending == 0 &&
                set.m_AlarmRecord.RecordFilePath().empty()) {
                return true;
            }
            platform::Sleep(1);
        }
        return false;
    }

    // Waits (real time, generously) until the alarm list holds `entries` entries: a finished
    // recording is entered once its file lock is let go.
    bool WaitListed(std::size_t entries) {
        for (int i = 0; i < 20'000; ++i) {
            if (AlarmEntries().size() == entries) {
                return true;
            }
            platform::Sleep(1);
        }
        return false;
    }

    // Waits (real time) for a recorder's thread to take frames.
    static bool WaitRecording(const recording::RecorderHandover& r, bool recording = true) {
        for (int i = 0; i < 2'000; ++i) {
            if ((r.m_fRecording != 0) == recording) {
                return true;
            }
            platform::Sleep(1);
        }
        return false;
    }

    // The ids of the frames in a record file, checking numbering and index on the way.
    static std::vector<std::uint32_t> FrameIds(const std::filesystem::path& path) {
        recording::RecordFileReader reader;
        EXPECT_TRUE(reader.Open(path)) << reader.Error();
        EXPECT_TRUE(reader.Indexed()) << path;
        EXPECT_EQ(reader.Header().dwFrameCount, reader.Frames().size());
        std::vector<std::uint32_t> ids;
        for (std::size_t i = 0; i < reader.Frames().size(); ++i) {
            EXPECT_EQ(reader.Frames()[i].record.dwSequence, i + 1);
            ids.push_back(FrameId(reader.ReadFrame(i)));
        }
        return ids;
    }

    static std::vector<std::uint32_t> Range(std::uint32_t first, std::uint32_t count) {
        std::vector<std::uint32_t> ids;
        for (std::uint32_t id = first; id < first + count; ++id) {
            ids.push_back(id);
        }
        return ids;
    }

    // The record files once the note keeper has named those made so far.
    std::vector<std::filesystem::path> RecordFiles(const std::string& ext = ".qrn") const {
        recording::NoteKeeper::Instance().Drain();
        return FilesIn(records.Path(), ext);
    }

    // The list once the closes handed to the note keeper so far have been tried.
    std::vector<AlarmDBItem> AlarmEntries() const {
        recording::NoteKeeper::Instance().Drain();
        return test_support::AlarmListIn(program.Path().string());
    }

    test_support::TempFolder program;
    test_support::TempFolder records;
    test_support::RecordingMessageSink messages;
    StatusLine status;
    std::string cookie = "Ab1-x/7.Q";
    std::atomic<std::uint32_t> holdClock{0};
    std::shared_ptr<StreamSession> session;
    recording::RecorderSet set{{[this] { return cookie; }, nullptr}};
};

}  // namespace recording_test
