/*
 * Records schedule files: a thread wakes on the timer event or after a second, looks for an
 * enabled schedule row whose span holds the current time, opens a new file for it and writes ring
 * frames until the row's end passes or the recording stops otherwise. Rows live in a fixed-size
 * table guarded by m_ScheduleLock, and the open file is guarded by m_FileLock. m_bState drives the
 * writes: 1 writes the ring's backlog (WriteFirstFrames), 2 writes one newest frame per wake, and
 * 0 is idle.
 */
#include "recording/sch_record.h"

#include <algorithm>
#include <vector>

#include "kernel/kernel_object.h"
#include "kernel/stream_session.h"
#include "ui/message_sink.h"

namespace recording {
namespace {

constexpr std::uint32_t kPollMs = 1'000;
// The period's end is looked at every this many frames.
constexpr std::uint32_t kEndCheckFrames = 30;

}  // namespace

CSchRecord::CSchRecord(CPreAlarmRing& ring, ScheduleFileWriter::SecondsClock clock)
    : RecorderHandover(ring), m_File(m_InfoBlock, clock) {}

bool CSchRecord::CreateThread() {
    return StartRecorderThread(nullptr, [this] { return Sch_Record_Thread(); });
}

std::uint32_t CSchRecord::Stop() {
    // Always 1, whatever the close did.
    CloseRecording();
    return 1;
}

bool CSchRecord::AddScheduleEntry(const ScheduleEntry& entry) {
    std::lock_guard lock(m_ScheduleLock);
    // A full table refuses the entry rather than overwriting a row.
    if (m_nScheduleCount >= kScheduleRowCount) {
        return false;
    }
    m_Schedule[m_nScheduleCount++] = entry;
    return true;
}

bool CSchRecord::RemoveScheduleEntry(std::size_t row) {
    std::lock_guard lock(m_ScheduleLock);
    if (row >= m_nScheduleCount) {
        return false;
    }
    // Shifts the rows after `row` down by one so the used rows stay packed at the front; removing
    // row 1 of 3 moves row 2 into 1, and the old last slot is then cleared.
    std::move(m_Schedule.begin() + row + 1, m_Schedule.begin() + m_nScheduleCount,
              m_Schedule.begin() + row);
    m_Schedule[--m_nScheduleCount] = ScheduleEntry{};
    return true;
}

std::vector<ScheduleEntry> CSchRecord::ScheduleEntries() const {
    std::lock_guard lock(m_ScheduleLock);
    // A copy of only the used rows, taken under the lock.
    return {m_Schedule.begin(), m_Schedule.begin() + m_nScheduleCount};
}

std::filesystem::path CSchRecord::RecordFilePath() const {
    std::lock_guard lock(m_FileLock);
    return m_File.IsOpen() ? m_File.Path() : std::filesystem::path();
}

std::optional<std::time_t> CSchRecord::DueRowEnd(std::time_t now) const {
    std::lock_guard lock(m_ScheduleLock);
    // Scans every slot of the table; the first enabled row whose closed span [tmStart, tmEnd]
    // holds `now` wins.
    for (const ScheduleEntry& row : m_Schedule) {
        if (row.fEnabled && row.tmStart <= now && row.tmEnd >= now) {
            return row.tmEnd;
        }
    }
    return std::nullopt;
}

std::uint32_t CSchRecord::Sch_Record_Thread() {
    for (;;) {
        // The session's end event is always first, so index 0 means the session ended; the timer
        // event is added only when the kernel object has one.
        std::vector<platform::Handle> waits{SessionEndEvent()};
        if (g_lpApp && g_lpApp->h_TimerEvent) {
            waits.push_back(g_lpApp->h_TimerEvent);
        }
        const std::uint32_t woke = platform::WaitForAnyObject(waits, kPollMs);
        // A timeout or a timer wake goes on to look at the schedule.
        if (woke == platform::kWaitObject0 || woke == platform::kWaitFailed) {
            return 0;
        }
        const std::optional<std::time_t> end = DueRowEnd(std::time(nullptr));
        if (!end) {
            continue;
        }
        {
            std::lock_guard lock(m_FileLock);
            // A file that cannot be created ends the thread after the box, so no later row records
            // in this session.
            if (!OpenFile()) {
                ui::ShowMessage(kCreateScheduleFileFailed);
                return 0;
            }
        }
        // State 1 makes the first write take the ring's backlog.
        m_bState = 1;
        // The thread ends when RecordUntil stopped for a reason other than the period's end;
        // otherwise it goes back to polling for the next due row.
        if (EnterFrameLoop() && RecordUntil(*end)) {
            return 0;
        }
    }
}

bool CSchRecord::RecordUntil(std::time_t end) {
    std::uint32_t passes = 0;
    for (;;) {
        const Wake wake = WaitForFrame();
        bool periodOver = false;
        const bool written = WriteOrLeave(wake, [&] {
            // The clock is read only on every 30th pass: if the end passes at pass 31, the stop
            // comes at pass 60.
            periodOver = ++passes % kEndCheckFrames == 0 && std::time(nullptr) > end;
            if (periodOver) {
                return false;
            }
            const bool ok = m_bState == 1 ? WriteFirstFrames() : WriteNewestFrame();
            m_bState = 2;
            return ok;
        });
        if (written) {
            continue;
        }
        // However the recording stopped, the reply event is set and the state goes back to idle.
        platform::SetEvent(SessionHandle(h_ReplyEvent));
        m_bState = 0;
        // True when something other than the period's end stopped it, which the caller takes as
        // the thread's end.
        return !periodOver;
    }
}

bool CSchRecord::OpenFile() {
    std::string folder;
    std::string server;
    if (g_lpApp) {
        folder = g_lpApp->CSettingINI.m_strRecordPath;
        server = g_lpApp->CSettingINI.m_strServerName;
    }
    m_abAddress = DeviceAddressBytes(server);
    if (!m_File.Create(folder, RecordFileStem("SCH_MJPEG_", std::time(nullptr), ""))) {
        ReportFailure(kCreateScheduleFileFailed, m_File.Error());
        return false;
    }
    // Marks the new file as still owing its info block.
    m_fInfoBlockPending = true;
    return true;
}

void CSchRecord::CloseFile() {
    // A file that is not open is left alone; only a failed close is reported.
    if (m_File.IsOpen() && !m_File.Close()) {
        ReportFailure(kWriteRecordFileFailed, m_File.Error());
    }
}

bool CSchRecord::WriteFirstFrames() {
    // A recording starts at the newest frame that stands on its own; the frames after it follow.
    const std::uint16_t newest = m_Ring.NewestSlot();
    // Walks back at most one full ring from the newest slot (back 0 is the newest itself) to the
    // nearest JPEG frame.
    for (std::uint16_t back = 0; back < kPreAlarmSlotCount; ++back) {
        if (m_Ring.FrameType(CPreAlarmRing::Before(newest, back)) == kJpegFrameType) {
            // Writes from that frame forward to the newest: with back = 2 it writes Before(newest,
            // 2), then 1, then 0.
            for (std::uint16_t b = back + 1; b-- > 0;) {
                if (!WriteSlot(CPreAlarmRing::Before(newest, b))) {
                    return false;
                }
            }
            return true;
        }
    }
    // A ring with no JPEG frame writes nothing and still counts as success.
    return true;
}

bool CSchRecord::WriteSlot(std::uint16_t slot) {
    // False when no file is open.
    return m_File.IsOpen() &&
           m_File.WriteFrame(m_Ring.Info(slot), m_Ring.Frame(slot), m_Ring.FrameType(slot));
}

}  // namespace recording
