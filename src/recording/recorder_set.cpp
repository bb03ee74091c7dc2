#include "recording/recorder_set.h"

#include <ctime>

#include "kernel/kernel_object.h"
#include "kernel/stream_session.h"
#include "platform/clock.h"

namespace recording {
namespace {

constexpr std::uint16_t kRingFillCountLimit = 21;

}  // namespace

RecorderSet::RecorderSet(RecorderHooks hooks)
    : m_AlarmRecord(m_PreAlarmRing, std::move(hooks.sessionCookie),
                    std::move(hooks.clearParserAlarmFlag)),
      m_UserRecord(m_PreAlarmRing),
      m_SchRecord(m_PreAlarmRing) {}

RecorderSet::~RecorderSet() {
    StopRecorderThreads();
    m_AlarmRecord.StopRecord();
    m_UserRecord.StopRecord();
}

std::uint32_t RecorderSet::PushPreAlarmFrame(const std::uint8_t* frame, std::uint32_t length,
                                             std::uint32_t timeStamp) {
    if (length > kPreAlarmSlotSize || !m_PreAlarmRing.Allocated() || !g_lpApp) {
        return 0;
    }
    RecorderHandover* const recorders[] = {&m_AlarmRecord, &m_UserRecord, &m_SchRecord};
    // Holding every recorder's h_FreeSem means no recorder reads the ring.
    const platform::Handle end = SessionEndEvent();
    std::size_t taken = 0;
    for (; taken < std::size(recorders); ++taken) {
        const platform::Handle waits[] = {SessionHandle(recorders[taken]->h_FreeSem), end};
        const std::span<const platform::Handle> objects(waits, end ? 2 : 1);
        if (platform::WaitForAnyObject(objects, platform::kInfinite) != platform::kWaitObject0) {
            break;
        }
    }
    if (taken < std::size(recorders)) {
        for (std::size_t i = 0; i < taken; ++i) {
            platform::ReleaseSemaphore(SessionHandle(recorders[i]->h_FreeSem));
        }
        return 0;
    }

    KernelObject& app = *g_lpApp;
    const std::time_t now = std::time(nullptr);
    app.m_tmCapture = now;
    PreAlarmFrameInfo info;
    info.dwFrameSize = length;
    info.dwMagic = kFrameInfoMagic;
    info.wWidth = app.m_wImageWidth;
    info.wHeight = app.m_wImageHeight;
    info.dwTimeStamp = timeStamp;
    info.byChannel = app.CSettingINI.m_bSelectedChannel;
    info.stCaptureTime = LocalSystemTime(now);
    info.stCaptureTime.wDayOfWeek = 0;
    // The ring outlives the session: a frame of a compose thread whose session ended would be
    // the next session's pre-alarm, so it goes in only while its session is the current one.
    const auto put = [&] {
        m_PreAlarmRing.Put(frame, info, kJpegFrameType);
        if (m_AlarmRecord.m_wRingFillCount < kRingFillCountLimit) {
            ++m_AlarmRecord.m_wRingFillCount;
        }
    };
    StreamSession* const session = ThisThreadSession();
    if (session ? !session->WhileCurrent(put) : (put(), false)) {
        return 0;  // the session's semaphores end with it
    }

    // The recorder's thread notes the frame as its file's first when it takes it.
    for (RecorderHandover* recorder : recorders) {
        platform::ReleaseSemaphore(
            SessionHandle(recorder->m_fRecording ? recorder->h_ReadySem : recorder->h_FreeSem));
    }
    return 1;
}

bool RecorderSet::AlarmItemPending() const {
    return m_AlarmRecord.AlarmRunning();
}

std::uint32_t RecorderSet::StartAlarmRecord(const std::string& recordPath) {
    return m_AlarmRecord.StartRecord(recordPath);
}

std::uint32_t RecorderSet::StopAlarmRecord() {
    return m_AlarmRecord.EndAlarm();
}

bool RecorderSet::ResumeUserRecord() {
    return m_UserRecord.ResumeRecord() != 0;
}

bool RecorderSet::AllocateBuffers() {
    const bool ring = m_PreAlarmRing.AllocateBuffer();
    const bool alarm = m_AlarmRecord.AllocateBuffer();
    const bool user = m_UserRecord.AllocateBuffer();
    const bool schedule = m_SchRecord.AllocateBuffer();
    return ring && alarm && user && schedule;
}

void RecorderSet::FreeBuffers() {
    // The program's end: the closes handed to the note keeper are tried before its threads go.
    NoteKeeper::Instance().Drain();
    m_PreAlarmRing.FreeBuffer();
    m_AlarmRecord.FreeBuffer();
    m_UserRecord.FreeBuffer();
    m_SchRecord.FreeBuffer();
}

bool RecorderSet::CreateResources() {
    const bool alarm = m_AlarmRecord.CreateResource();
    const bool user = m_UserRecord.CreateResource();
    const bool schedule = m_SchRecord.CreateResource();
    return alarm && user && schedule;
}

void RecorderSet::FreeResources() {
    m_AlarmRecord.FreeResource();
    m_UserRecord.FreeResource();
    m_SchRecord.FreeResource();
}

// The push reads the record mode from the kernel object itself.
void RecorderSet::StartRecorderThreads(std::uint8_t /*recordMode*/,
                                       const std::shared_ptr<StreamSession>& session) {
    m_AlarmRecord.CreateThread(session);
    m_UserRecord.CreateThread(session);
}

void RecorderSet::StopRecorderThreads() {
    m_AlarmRecord.TerminateThread();
    m_UserRecord.TerminateThread();
    m_SchRecord.TerminateThread();
}

void RecorderSet::StopAlarmAndScheduleRecording() {
    m_AlarmRecord.Interrupt();
    m_SchRecord.Stop();
}

void RecorderSet::StopAllRecording() {
    m_AlarmRecord.Stop();
    m_UserRecord.StopRecord();
    m_SchRecord.Stop();
}

void RecorderSet::EndHeldAlarmRecording() {
    m_AlarmRecord.StopRecord();
}

}  // namespace recording
