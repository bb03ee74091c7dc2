#include "recording/alarm_record.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "kernel/alarm_db.h"
#include "kernel/kernel_object.h"
#include "kernel/stream_session.h"
#include "kernel/trace_log.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "ui/message_sink.h"

namespace recording {
namespace {

// The timer never waits on anything but its wake-up event and the file lock.
constexpr std::uint32_t kHoldTimerStopWaitMs = 500;

}  // namespace

CAlarmRecord::CAlarmRecord(CPreAlarmRing& ring, std::function<std::string()> sessionCookie,
                           std::function<void()> clearParserAlarmFlag,
                           RecordFileWriter::Clock clock)
    : RecordFileRecorder(ring, kRecordKindAlarm, clock),
      m_SessionCookie(std::move(sessionCookie)),
      m_ClearParserAlarmFlag(std::move(clearParserAlarmFlag)),
      m_HoldClock(platform::GetTickCount) {}

CAlarmRecord::~CAlarmRecord() {
    platform::StopThread(h_HoldTimer, kHoldTimerStopWaitMs);
    // A timer that ended by itself may still be letting go of the lock, and the note keeper may
    // still tell of a list that refused a closed file's entry (OnListFailed, of this class).
    { std::lock_guard lock(m_FileLock); }
    NoteKeeper::Instance().Drain();
}

void CAlarmRecord::SetHoldClock(HoldClock clock) {
    std::lock_guard lock(m_FileLock);
    m_HoldClock = std::move(clock);
}

void CAlarmRecord::HoldClockMoved() {
    std::lock_guard lock(m_FileLock);
    if (m_fHoldTimerRunning) {
        platform::SetEvent(h_HoldTimerWake);
    }
    if (m_fRetryPending) {
        platform::SetEvent(h_StartEvent);
    }
}

bool CAlarmRecord::CreateThread(const std::shared_ptr<StreamSession>& session) {
    bool carried = false;
    {
        std::lock_guard lock(m_FileLock);
        carried = m_fCarried.exchange(false) && m_File.IsOpen();
        if (!carried) {
            // A file not carried over was opened by a stream thread of the last session after
            // the tear-down had closed the recorder's: no thread would ever record or close it.
            CloseFile();
            m_fAlarmItemPending = 0;
            EndHold();
            StopTrying();
        }
    }
    m_wRingFillCount = 0;
    m_fStop = 0;
    m_fFailureShown = false;
    m_fListFailureShown = false;
    m_fGoingOnShown = false;
    if (m_ClearParserAlarmFlag) {
        m_ClearParserAlarmFlag();
    }
    if (!StartRecorderThread(session, [this] { return Alarm_Record_Thread(); })) {
        return false;
    }
    // The new thread goes on in the held file at once: every frame of the hold is recorded, and
    // when the alarm does not come back the hold's timer asks this thread to finish it.
    if (carried) {
        platform::SetEvent(SessionHandle(h_StartEvent));
    }
    return true;
}

std::uint32_t CAlarmRecord::StartRecord(const std::string& recordPath) {
    if (m_fStop) {
        return 0;
    }
    bool begun = false;
    {
        std::lock_guard lock(m_FileLock);
        // A stream thread that outlived its session starts nothing in the next one.
        if (!OwnSessionCurrent()) {
            return 0;
        }
        if (m_fHolding && m_File.IsOpen() && !HoldOver()) {
            EndHold();
            return 1;
        }
        // The parser may ask while a try's file opens: it reads the two marks without the lock.
        if (m_File.IsOpen() || m_fAlarmItemPending || m_fRetryPending) {
            return 0;
        }
        m_fAlarmItemPending = 1;
        m_strAlarmFolder = recordPath;
        m_fTryFollows = true;
        begun = BeginRecording(recordPath);
        m_fTryFollows = false;
        if (!begun) {
            TryAgainLater();
        }
    }
    // The thread records the file, or waits for the next try.
    platform::SetEvent(SessionHandle(h_StartEvent));
    return begun ? 1 : 0;
}

std::string CAlarmRecord::FileStem() const {
    const std::string cookie = m_SessionCookie ? m_SessionCookie() : std::string();
    return RecordFileStem("ALARM_MJPEG_", std::time(nullptr), "_" + FileNameSafe(cookie, 4));
}

void CAlarmRecord::OnFileOpened() {
    AlarmDatabase().NewAlarmDataItem(m_File.Path().string());
}

std::optional<AlarmDBItem> CAlarmRecord::OnFileClosed(const std::filesystem::path& /*path*/,
                                                      std::uint32_t frames) {
    // Taken now: the next file's entry replaces it as soon as that file opens.
    return AlarmDatabase().ClosePendingItem(frames, m_strServerName);
}

void CAlarmRecord::OnListFailed(const std::filesystem::path& path, const AlarmDBFailure& why) {
    const std::string text =
        "The alarm recording " + path.string() + " was kept, but it could not be entered in the " +
        "alarm list: " + why.text +
        (why.foreign ? "." : ". It is entered as soon as the list can take it.");
    TraceLogWrite(text.c_str());
    // A list of another program is told of once a run, wherever it is met first.
    if ((!why.foreign || AlarmDatabase().FirstForeignNotice()) &&
        !m_fListFailureShown.exchange(true)) {
        ui::ShowMessage(text +
                        "\nFurther alarm recordings of this session that miss the list "
                        "are noted in trace.log only.");
    }
}

void CAlarmRecord::TellFailure(const std::string& what, const std::string& reason) {
    if (m_fTrying) {
        std::lock_guard lock(m_TryFailureLock);
        m_strTryFailure = what + ": " + reason;
        return;
    }
    const std::string tries = m_fTryFollows || m_fRetryPending
                                  ? "While the alarm lasts, its recording is tried again every " +
                                        std::to_string(kAlarmRetryMs / 1'000) +
                                        " seconds, in a new file."
                                  : std::string();
    TraceAndShowStatus(what, what + ": " + reason + (tries.empty() ? "" : " " + tries));
    if (!m_fFailureShown.exchange(true)) {
        ui::ShowMessage(what + ".\n" + reason + (tries.empty() ? "" : "\n" + tries) +
                        "\nFurther failed alarm recordings of this session are noted in "
                        "trace.log only.");
    }
}

void CAlarmRecord::TellUnnoted(const std::string& text) {
    {
        // The keeper may tell after the try has failed: its file, which got no frame, is gone.
        std::lock_guard lock(m_TryFailureLock);
        if (m_fTrying || m_fRetryPending) {
            m_strTryUnnoted = text;
            return;
        }
    }
    RecordFileRecorder::TellUnnoted(text);
}

void CAlarmRecord::TryAgainLater() {
    if (!m_fTrying.exchange(false)) {
        m_dwTries = 0;
    }
    m_fRetryPending = true;
    m_fAlarmItemPending = 0;
    m_dwTriedAt = m_HoldClock();
}

void CAlarmRecord::StopTrying() {
    m_fRetryPending = false;
    m_fTrying = false;
    std::string failure;
    {
        std::lock_guard lock(m_TryFailureLock);
        failure = std::exchange(m_strTryFailure, std::string());
        m_strTryUnnoted.clear();
    }
    if (!failure.empty()) {
        TraceLogWrite(("The alarm recording could not go on: " + std::to_string(m_dwTries) +
                       (m_dwTries == 1 ? " try" : " tries") +
                       " in a new file failed; the last: " + failure)
                          .c_str());
    }
    m_dwTries = 0;
}

std::uint32_t CAlarmRecord::WaitBeforeTry() const {
    std::lock_guard lock(m_FileLock);
    if (!m_fRetryPending) {
        return platform::kInfinite;
    }
    const std::uint32_t waited = m_HoldClock() - m_dwTriedAt;
    return waited >= kAlarmRetryMs ? 0 : kAlarmRetryMs - waited;
}

void CAlarmRecord::TryAgainIfDue() {
    std::lock_guard lock(m_FileLock);
    if (!m_fRetryPending || m_File.IsOpen() || m_HoldClock() - m_dwTriedAt < kAlarmRetryMs) {
        return;
    }
    m_dwTriedAt = m_HoldClock();
    // A stop clears the mark under this lock right after it has set m_fStop.
    if (m_fStop || !OwnSessionCurrent()) {
        return;
    }
    ++m_dwTries;
    {
        std::lock_guard tryLock(m_TryFailureLock);
        m_strTryUnnoted.clear();
    }
    m_fTrying = true;
    m_fAlarmItemPending = 1;
    m_fRetryPending = false;
    m_fTryFollows = true;
    const bool begun = BeginRecording(m_strAlarmFolder);
    m_fTryFollows = false;
    if (!begun) {
        TryAgainLater();
    }
}

void CAlarmRecord::TellGoingOn() {
    const std::string text = "The alarm recording goes on in a new file, " + m_File.Path().string();
    TraceAndShowStatus(kAlarmRecordGoesOn, text + " (try " + std::to_string(m_dwTries) + ").");
    if (!m_fGoingOnShown.exchange(true)) {
        ui::ShowMessage(text + ".");
    }
    std::string unnoted;
    {
        std::lock_guard lock(m_TryFailureLock);
        m_strTryFailure.clear();
        unnoted = std::exchange(m_strTryUnnoted, std::string());
    }
    if (!unnoted.empty()) {
        RecordFileRecorder::TellUnnoted(unnoted);
    }
}

void CAlarmRecord::OnFirstFrame(const PreAlarmFrameInfo& info) {
    const SystemTime& t = info.stCaptureTime;
    AlarmDatabase().SetPendingCaptureTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

std::uint32_t CAlarmRecord::EndAlarm() {
    {
        std::lock_guard lock(m_FileLock);
        if (!OwnSessionCurrent()) {
            return 0;
        }
        if (m_File.IsOpen() && ThreadRunning() && BeginHold()) {
            return 1;
        }
    }
    return StopRecord();
}

std::uint32_t CAlarmRecord::StopRecord() {
    CloseRecording();
    std::lock_guard lock(m_FileLock);
    if (!m_File.IsOpen() && OwnSessionCurrent()) {
        m_fAlarmItemPending = 0;
        EndHold();
        StopTrying();
    }
    return 1;
}

bool CAlarmRecord::HoldOver() const {
    return m_fHolding && m_HoldClock() - m_dwHoldStart >= kAlarmHoldMs;
}

bool CAlarmRecord::BeginHold() {
    if (m_fHolding) {
        return true;
    }
    if (m_fHoldTimerRunning) {
        // It looks at the clock again, for this hold.
        platform::SetEvent(h_HoldTimerWake);
    } else {
        h_HoldTimerWake = platform::CreateEventObject(false, false);
        if (!h_HoldTimerWake) {
            return false;
        }
        // The thread takes the file lock before it looks at anything, so it starts on the hold
        // set up below.
        h_HoldTimer = platform::StartThread([this] { return Hold_Timer_Thread(); });
        if (!h_HoldTimer) {
            platform::CloseObject(h_HoldTimerWake);
            return false;
        }
        m_fHoldTimerRunning = true;
    }
    m_dwHoldStart = m_HoldClock();
    m_fHolding = true;
    return true;
}

void CAlarmRecord::EndHold() {
    if (m_fHolding.exchange(false) && m_fHoldTimerRunning) {
        platform::SetEvent(h_HoldTimerWake);
    }
}

void CAlarmRecord::FinishHeldRecording() {
    if (m_fRecording) {
        AskThreadToClose();
        return;
    }
    CloseFile();
    m_fAlarmItemPending = 0;
    m_fCarried = false;
    EndHold();
    StopTrying();
}

std::uint32_t CAlarmRecord::Hold_Timer_Thread() {
    for (;;) {
        std::uint32_t wait = 0;
        {
            std::lock_guard lock(m_FileLock);
            if (!m_fHolding || !m_File.IsOpen()) {
                LeaveHoldTimer();
                return 0;
            }
            if (HoldOver()) {
                FinishHeldRecording();
                LeaveHoldTimer();
                return 0;
            }
            wait = kAlarmHoldMs - (m_HoldClock() - m_dwHoldStart);
        }
        // A stop request (the recorder going away, the program's end) fails the wait.
        if (platform::WaitForObject(h_HoldTimerWake, wait) == platform::kWaitFailed) {
            std::lock_guard lock(m_FileLock);
            LeaveHoldTimer();
            return 0;
        }
    }
}

void CAlarmRecord::LeaveHoldTimer() {
    m_fHoldTimerRunning = false;
    platform::CloseObject(h_HoldTimerWake);
    platform::CloseOwnHandle(h_HoldTimer);
}

std::uint32_t CAlarmRecord::Stop() {
    m_fStop = 1;
    StopRecord();
    if (m_ClearParserAlarmFlag) {
        m_ClearParserAlarmFlag();
    }
    return 1;
}

std::uint32_t CAlarmRecord::Interrupt() {
    bool carried = false;
    {
        std::lock_guard lock(m_FileLock);
        if (m_File.IsOpen() && BeginHold()) {
            m_fCarried = carried = true;
        }
    }
    if (!carried) {
        return Stop();
    }
    m_fStop = 1;
    if (m_ClearParserAlarmFlag) {
        m_ClearParserAlarmFlag();
    }
    return 1;
}

std::uint32_t CAlarmRecord::Alarm_Record_Thread() {
    // A timed-out wait looks whether a try is due.
    while (WaitForStart(h_StartEvent, WaitBeforeTry())) {
        TryAgainIfDue();
        if (EnterFrameLoop() && (RecordUntilStopped() || m_fStop)) {
            break;
        }
    }
    return 0;
}

bool CAlarmRecord::RecordUntilStopped() {
    bool first = true;
    bool wrote = false;
    // Of the frames the last write was given, those it did not write.
    std::uint16_t unwritten = 0;
    for (;;) {
        const Wake wake =
            platform::WaitForObject(SessionHandle(h_StopEvent), 0) == platform::kWaitObject0
                ? Wake::Stop
                : WaitForFrame();
        if (wake == Wake::SessionEnd && CarryToNextSession()) {
            return true;
        }
        if (WriteOrLeave(wake, [&] {
                // A file that fails now is tried again only for an alarm that lasts.
                m_fTryFollows = !m_fHolding && !m_fStop;
                const bool preAlarm = std::exchange(first, false);
                const std::uint16_t given = preAlarm ? PreAlarmFrameCount() : 1;
                const bool written = preAlarm ? WritePreAlarmFrames() : WriteNewestFrame();
                if (written) {
                    m_fTryFollows = false;
                } else {
                    unwritten = preAlarm ? static_cast<std::uint16_t>(given - FileFrameCount()) : 1;
                }
                // A try goes on from its first frame, also when the disk ends it before the
                // pre-alarm frames are all in.
                if (m_File.FrameCount() > 0) {
                    wrote = true;
                    if (m_fTrying.exchange(false)) {
                        TellGoingOn();
                    }
                }
                return written;
            })) {
            continue;
        }
        // Stopped (by a caller or the hold's timer), the session ended, or the file failed: the
        // file is closed. Only now may the next recording start: the push no longer sees this
        // one. After a failure while the alarm lasts, this thread tries again at its own pace,
        // and the parser starts nothing meanwhile. A recording begun meanwhile is left as it is.
        bool own = false;
        {
            std::lock_guard lock(m_FileLock);
            own = OwnSessionCurrent();
            const bool tryAgain = m_fTryFollows.exchange(false);
            if (own && !m_File.IsOpen()) {
                if (tryAgain) {
                    // The next file begins with the frames this one did not take: those before
                    // are in this one.
                    if (wrote) {
                        m_wRingFillCount = unwritten;
                    }
                    TryAgainLater();
                } else {
                    m_fAlarmItemPending = 0;
                    StopTrying();
                }
                EndHold();
            }
        }
        if (own) {
            platform::SetEvent(SessionHandle(h_ReplyEvent));
        }
        return wake == Wake::SessionEnd || !own;
    }
}

bool CAlarmRecord::CarryToNextSession() {
    std::lock_guard lock(m_FileLock);
    if (!OwnSessionCurrent()) {
        return true;
    }
    if (!m_fCarried || HoldOver()) {
        return false;
    }
    // This session's semaphores go with the session. Leaving under the lock lets the hold's
    // timer see at once that it must close the file itself.
    m_fRecording = 0;
    return true;
}

std::uint16_t CAlarmRecord::PreAlarmFrameCount() const {
    return std::min<std::uint16_t>(m_wRingFillCount.load(), kPreAlarmSlotCount);
}

bool CAlarmRecord::WritePreAlarmFrames() {
    // The ring's write index runs on from the last session while the fill count starts anew
    // with each: this session's frames are the newest `fill` ones, whatever slot they start in.
    for (std::uint16_t back = PreAlarmFrameCount(); back > 0; --back) {
        if (!WriteSlot(CPreAlarmRing::Before(m_Ring.m_wWriteIndex, back))) {
            return false;
        }
    }
    return true;
}

}  // namespace recording
