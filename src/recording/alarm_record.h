#pragma once

// The alarm recorder: while the device reports an alarm, records the live stream into a record
// file that begins with the frames the pre-alarm ring still holds. Files hold at most 6,000
// frames; a longer alarm goes on in a new file. Each finished file gets its own entry in
// AlarmData.dat. Its thread runs for the length of a session.
//
// A recording that fails while its alarm lasts (the disk full, the folder gone) is tried again in
// a new file every kAlarmRetryMs, on the recorder's own thread, until one takes frames or the
// alarm ends: a disk that has room again records the rest of the alarm. The parser starts
// nothing meanwhile. The new file begins, as every alarm recording does, with the frames the ring
// holds, those pushed since the failure; the user is told once that the recording goes on.
//
// An alarm that ends is held for kAlarmHoldMs before its recording ends: a new alarm within the
// hold goes on in the same file, so an alarm input that bounces or a motion detection that
// flickers makes one recording, not one file and one list entry per flicker each led by the
// whole pre-alarm ring again. The frames of the hold are recorded too, so the recording plays
// through the gaps and a single alarm ends with what followed it. A stream that drops puts the
// recording into its hold as well. The hold is judged in one place, the hold's timer thread: when
// it runs out, the timer finishes the recording (index, close, list entry), whether a session runs
// or the device never comes back.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "kernel/alarm_db.h"
#include "recording/record_file_recorder.h"

namespace recording {

// Status-line text of an alarm recording that went on in a new file after a failure.
inline constexpr const char* kAlarmRecordGoesOn = "Alarm recording goes on";

class CAlarmRecord : public RecordFileRecorder {
public:
    // A contact that bounces settles within milliseconds and a flickering motion detection
    // drops out for a second or two between detections: five seconds bridges both with room,
    // while alarms further apart than that still get a recording each, and the tail after a
    // single alarm stays short.
    static constexpr std::uint32_t kAlarmHoldMs = 5'000;
    // A disk that is full stays so for a while: a try every few seconds finds the room soon after
    // it is given back, without a file made and dropped for every frame meanwhile.
    static constexpr std::uint32_t kAlarmRetryMs = 5'000;

    // `sessionCookie` gives the device's session cookie (part of the file names);
    // `clearParserAlarmFlag` clears the stream parser's alarm word.
    CAlarmRecord(CPreAlarmRing& ring, std::function<std::string()> sessionCookie,
                 std::function<void()> clearParserAlarmFlag,
                 RecordFileWriter::Clock clock = LocalSystemTimeNow);

    ~CAlarmRecord() override;

    // The clock a hold and the pace of tries are measured on: the program clock, unless a test
    // moves one by hand.
    using HoldClock = std::function<std::uint32_t()>;
    void SetHoldClock(HoldClock clock);
    // A clock moved by hand has moved: the hold's timer and a thread waiting to try again look at
    // it again.
    void HoldClockMoved();

    // Clears the counters and the stop request and starts the thread for a new session.
    bool CreateThread(const std::shared_ptr<StreamSession>& session);

    // Opens a new file in `recordPath` and lets the thread record into it; within the hold of an
    // alarm that ended, goes on in its file instead. 0 after Stop, while a recording is pending,
    // under way or waiting to be tried again, and when the file cannot be created (reported; the
    // thread tries again while the alarm lasts).
    std::uint32_t StartRecord(const std::string& recordPath);
    // The alarm ended: the recording goes on through the hold and ends when no new alarm came.
    // Without a thread to record the hold, without a file (also while waiting to try again), or
    // when the hold's timer cannot start, as StopRecord.
    std::uint32_t EndAlarm();
    // Ends the recording now: the thread closes the file, or this thread when none records; no
    // further try.
    std::uint32_t StopRecord();
    // StopRecord, and no further alarm recording in this session.
    std::uint32_t Stop();
    // The stream dropped: as Stop, except that a recording under way goes into its hold from now
    // and its file waits for the next session, whose thread goes on in it when the alarm comes
    // back within the hold. A drop is no end of the alarm: the device still reports it once the
    // stream is back. When the hold runs out first, its timer finishes the file, next session or
    // none.
    std::uint32_t Interrupt();

    // 1 from StartRecord until the recording's file is closed.
    std::atomic<std::uint32_t> m_fAlarmItemPending{0};
    // A recording of the alarm failed and the alarm has not ended: the thread tries a new one.
    std::atomic<bool> m_fRetryPending{false};
    // The recorder is on an alarm that has not ended, recording it (pending, and not in its hold)
    // or waiting to try again: meanwhile the parser starts no new recording.
    bool AlarmRunning() const { return (m_fAlarmItemPending && !m_fHolding) || m_fRetryPending; }
    // Frames pushed into the ring this session, counted up to 21 by the push.
    std::atomic<std::uint16_t> m_wRingFillCount{0};
    std::atomic<std::uint32_t> m_fStop{0};

protected:
    std::string FileStem() const override;
    void OnFileOpened() override;
    // The file's entry in the alarm list, which the note keeper enters.
    std::optional<AlarmDBItem> OnFileClosed(const std::filesystem::path& path,
                                            std::uint32_t frames) override;
    // A list that cannot take an entry is reported once a session.
    void OnListFailed(const std::filesystem::path& path, const AlarmDBFailure& why) override;

    // The first failed recording of a session in a box; later ones only in the status line and
    // the trace, so a full disk under a run of alarms does not pile up boxes. A try that fails is
    // told of only when the tries end (StopTrying).
    void TellFailure(const std::string& what, const std::string& reason) override;
    // A try's file that cannot be noted is told of once it goes on: one the disk ends before its
    // first frame is not kept. Told while the tries wait, it is the last try's.
    void TellUnnoted(const std::string& text) override;
    // Dates the pending alarm-database entry.
    void OnFirstFrame(const PreAlarmFrameInfo& info) override;
    bool KeepsFileAcrossSessions() const override { return m_fCarried; }

private:
    std::uint32_t Alarm_Record_Thread();
    // File lock held for these. The open file failed and a recording of the lasting alarm is
    // tried again from kAlarmRetryMs on.
    void TryAgainLater();
    // No further try: told in trace.log when tries failed.
    void StopTrying();
    // How long the thread waits before it looks whether a try is due.
    std::uint32_t WaitBeforeTry() const;
    // On the thread: a new file, when a try is due.
    void TryAgainIfDue();
    // On the thread: the first frame of a try's file is written; told once a session in a box.
    void TellGoingOn();
    // Records until a stop or the session's end; true at the session's end.
    bool RecordUntilStopped();
    // The frames of the ring a new file begins with: those pushed this session, or since the
    // last file failed, up to the ring's size.
    std::uint16_t PreAlarmFrameCount() const;
    bool WritePreAlarmFrames();
    // At the session's end: true, leaving the frame loop, when the file waits for the next
    // session, that is when the stream dropped and its hold has not run out; true, touching
    // nothing, when the tear-down has already ended the session.
    bool CarryToNextSession();

    // File lock held for all of these. The alarm ended a whole hold ago and did not come back;
    // once over, a hold stays over until its recording is finished.
    bool HoldOver() const;
    // Begins the hold of the open file unless it holds already; false when the timer cannot
    // start.
    bool BeginHold();
    // The recording left its hold (back in an alarm, or finished).
    void EndHold();
    // The hold ran out: the file is closed here when no thread records, else by the thread,
    // asked to stop.
    void FinishHeldRecording();

    // Runs while a hold does: finishes the recording when it runs out, ends when the hold ends.
    std::uint32_t Hold_Timer_Thread();
    // File lock held: the timer thread's last step; nothing of this object is touched after it.
    void LeaveHoldTimer();

    std::function<std::string()> m_SessionCookie;
    std::function<void()> m_ClearParserAlarmFlag;
    // Set by BeginHold (with the hold clock's tick), cleared by a new alarm within the hold and
    // when the recording ends. The start and the clock are read under the file lock.
    std::atomic<bool> m_fHolding{false};
    std::uint32_t m_dwHoldStart = 0;
    HoldClock m_HoldClock;
    // The hold's timer thread and the event that makes it look at the clock again (an arm, an end
    // of the hold, a moved clock). Both exist only while the thread runs, which the file lock's
    // m_fHoldTimerRunning says.
    platform::HandleField h_HoldTimer;
    platform::HandleField h_HoldTimerWake;
    bool m_fHoldTimerRunning = false;
    // Set by Interrupt while a file is open; the next CreateThread takes the file over.
    std::atomic<bool> m_fCarried{false};
    // This session told the user of a failed recording, of an alarm list that took no entry.
    std::atomic<bool> m_fFailureShown{false};
    std::atomic<bool> m_fListFailureShown{false};
    std::atomic<bool> m_fGoingOnShown{false};

    // File lock held for these. The folder the alarm's recording began in, where a try goes; the
    // hold clock's tick of the failure or of the last try; the tries so far.
    std::string m_strAlarmFolder;
    std::uint32_t m_dwTriedAt = 0;
    std::uint32_t m_dwTries = 0;
    // What the last try that failed met: TellFailure, which the note keeper may call too, keeps it.
    // What could not be noted of the last try's file, told if it goes on. Under the same lock.
    std::mutex m_TryFailureLock;
    std::string m_strTryFailure;
    std::string m_strTryUnnoted;
    // A failure now is one a try follows: the alarm lasts. Read by TellFailure.
    std::atomic<bool> m_fTryFollows{false};
    // The open file is a try that has written no frame yet: its failure is told with the end of
    // the tries. Read by TellFailure.
    std::atomic<bool> m_fTrying{false};
};

}  // namespace recording
