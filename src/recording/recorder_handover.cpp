#include "recording/recorder_handover.h"

#include "kernel/kernel_object.h"
#include "kernel/stream_session.h"
#include "kernel/trace_log.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "recording/record_notes.h"
#include "ui/message_sink.h"

namespace recording {
namespace {

using platform::kInfinite;
using platform::kWaitObject0;

constexpr std::uint32_t kReplyWaitMs = 500;
constexpr std::uint32_t kThreadStopWaitMs = 10;
constexpr std::uint8_t kRecordMode4 = 4;

}  // namespace

platform::Handle SessionEndEvent() {
    if (const StreamSession* session = ThisThreadSession()) {
        return session->endGetImage;
    }
    return g_lpApp ? g_lpApp->h_EndofGetJpegImageEvent.Get() : platform::Handle{};
}

void RecorderHandover::NoteFirstFrame(const PreAlarmFrameInfo& info) {
    if (!m_fInfoBlockPending.exchange(false)) {
        return;
    }
    ScheduleRecordHeader block;
    block.abAddress = m_abAddress;
    block.byFirstFrameByte16 = info.byte16;
    block.stCaptureTime = info.stCaptureTime;
    const bool mode4 = g_lpApp && g_lpApp->m_bRecordMode == kRecordMode4;
    block.dwMagic = mode4 ? kScheduleMagicMode4 : kScheduleMagicMode0;
    m_InfoBlock = block;
    OnFirstFrame(info);
}

bool RecorderHandover::CreateHandover() {
    FreeHandover();
    h_FreeSem = platform::CreateSemaphoreObject(1, 1);
    h_ReadySem = platform::CreateSemaphoreObject(0, 1);
    h_StopEvent = platform::CreateEventObject(false, false);
    h_ReplyEvent = platform::CreateEventObject(false, false);
    return h_FreeSem && h_ReadySem && h_StopEvent && h_ReplyEvent;
}

void RecorderHandover::FreeHandover() {
    for (platform::HandleField* field : {&h_FreeSem, &h_ReadySem, &h_StopEvent, &h_ReplyEvent}) {
        platform::CloseObject(*field);
    }
}

bool RecorderHandover::StartRecorderThread(std::shared_ptr<StreamSession> session,
                                           std::function<std::uint32_t()> proc) {
    {
        // A thread of the last session given up on in its frame loop leaves no mark on this one.
        std::lock_guard lock(m_FileLock);
        m_fRecording = 0;
    }
    if (session) {
        proc = [session = std::move(session), body = std::move(proc)] {
            return RunSessionThread(session, body);
        };
    }
    h_RecordThread = platform::StartThread(std::move(proc));
    return static_cast<bool>(h_RecordThread);
}

bool RecorderHandover::TerminateThread() {
    platform::StopThread(h_RecordThread, kThreadStopWaitMs);
    std::lock_guard lock(m_FileLock);
    // The session ended before its recorders stop: a thread that still runs acts on the recorder
    // no more, so none is in the frame loop, whether or not the thread got to leave it itself,
    // and a close or a hold's end closes the file on its own thread.
    m_fRecording = 0;
    if (!KeepsFileAcrossSessions() && FileOpen()) {
        CloseFile();
    }
    return true;
}

bool RecorderHandover::ThreadRunning() const {
    const platform::Handle thread = h_RecordThread.Get();
    return thread && platform::WaitForObject(thread, 0) == platform::kWaitTimeout;
}

bool RecorderHandover::WaitForStart(const platform::HandleField& startEvent,
                                    std::uint32_t timeoutMs) {
    const platform::Handle waits[] = {SessionHandle(startEvent), SessionEndEvent()};
    const std::uint32_t got = platform::WaitForAnyObject(waits, timeoutMs);
    return got == kWaitObject0 || got == platform::kWaitTimeout;
}

RecorderHandover::Wake RecorderHandover::WaitForFrame() {
    const platform::Handle waits[] = {SessionHandle(h_ReadySem), SessionHandle(h_StopEvent),
                                      SessionEndEvent()};
    switch (platform::WaitForAnyObject(waits, kInfinite)) {
        case kWaitObject0:
            return Wake::Frame;
        case kWaitObject0 + 1:
            return Wake::Stop;
        default:
            return Wake::SessionEnd;
    }
}

bool RecorderHandover::OwnSessionCurrent() {
    const StreamSession* session = ThisThreadSession();
    return !session || session->Current();
}

bool RecorderHandover::EnterFrameLoop() {
    std::lock_guard lock(m_FileLock);
    if (!FileOpen() || !OwnSessionCurrent()) {
        return false;
    }
    platform::ResetEvent(SessionHandle(h_StopEvent));
    m_fRecording = 1;
    return true;
}

void RecorderHandover::LeaveFrameLoop(bool holdingRing) {
    m_fRecording = 0;
    const platform::Handle freeSem = SessionHandle(h_FreeSem);
    if (holdingRing) {
        platform::ReleaseSemaphore(freeSem);
        return;
    }
    // A push that saw m_fRecording 1 just before it changed hands over h_ReadySem; one that sees
    // 0 gives h_FreeSem back. Either way exactly one of the two turns up, and soon: the push
    // takes no file lock.
    const platform::Handle waits[] = {SessionHandle(h_ReadySem), freeSem, SessionEndEvent()};
    const std::uint32_t got = platform::WaitForAnyObject(waits, kInfinite);
    if (got == kWaitObject0 || got == kWaitObject0 + 1) {
        platform::ReleaseSemaphore(freeSem);
    }
}

bool RecorderHandover::WriteOrLeave(Wake wake, const std::function<bool()>& write) {
    if (wake != Wake::Frame) {
        RecordingStepDone("stopping");
    }
    std::lock_guard lock(m_FileLock);
    if (!OwnSessionCurrent()) {
        return false;
    }
    if (wake == Wake::Frame) {
        NoteFirstFrame(m_Ring.Info(m_Ring.NewestSlot()));
        if (write()) {
            platform::ReleaseSemaphore(SessionHandle(h_FreeSem));
            return true;
        }
    }
    CloseFile();
    LeaveFrameLoop(wake == Wake::Frame);
    return false;
}

bool RecorderHandover::WriteNewestFrame() {
    // Any frame may begin a file: every frame of the stream is a whole picture.
    if (FileFrameCount() >= kMaxFramesPerFile) {
        CloseFile();
        if (!OpenFile()) {
            return false;
        }
        // The frame that begins the new file has been pushed already.
        NoteFirstFrame(m_Ring.Info(m_Ring.NewestSlot()));
    }
    return WriteSlot(m_Ring.NewestSlot());
}

void RecorderHandover::AskThreadToClose() {
    platform::ResetEvent(SessionHandle(h_ReplyEvent));
    platform::SetEvent(SessionHandle(h_StopEvent));
}

void RecorderHandover::CloseRecording() {
    platform::Handle reply;
    {
        std::lock_guard lock(m_FileLock);
        if (!FileOpen() || !OwnSessionCurrent()) {
            return;
        }
        if (!m_fRecording) {
            CloseFile();
            return;
        }
        reply = SessionHandle(h_ReplyEvent);
        AskThreadToClose();
    }
    if (platform::WaitForObject(reply, kReplyWaitMs) == kWaitObject0) {
        return;
    }
    // The thread may have left its loop meanwhile without the file (its session ended).
    std::lock_guard lock(m_FileLock);
    if (FileOpen() && !m_fRecording && OwnSessionCurrent()) {
        CloseFile();
    }
}

void RecorderHandover::ReportFailure(const std::string& what, const std::string& reason) {
    {
        std::lock_guard lock(m_FailureLock);
        m_strLastFailure = what;
    }
    TellFailure(what, reason);
}

void RecorderHandover::TellFailure(const std::string& what, const std::string& reason) {
    TraceAndShowStatus(what, what + ": " + reason);
    ui::ShowMessage(what + ".\n" + reason);
}

void RecorderHandover::TraceAndShowStatus(const std::string& what, const std::string& line) {
    TraceLogWrite(line.c_str());
    if (g_lpApp) {
        if (const auto window = g_lpApp->m_pMainDialog.Acquire()) {
            window->ShowStatusText(what);
        }
    }
}

std::string RecorderHandover::LastFailure() const {
    std::lock_guard lock(m_FailureLock);
    return m_strLastFailure;
}

}  // namespace recording
