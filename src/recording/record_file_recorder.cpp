#include "recording/record_file_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "kernel/kernel_object.h"
#include "kernel/trace_log.h"
#include "platform/file_gate.h"

namespace recording {

RecordFileRecorder::RecordFileRecorder(CPreAlarmRing& ring, std::uint8_t kind,
                                       RecordFileWriter::Clock clock)
    : RecorderHandover(ring), m_File(kind, clock), m_fAlarmKind(kind == kRecordKindAlarm) {}

bool RecordFileRecorder::CreateResource() {
    const bool handover = CreateHandover();
    platform::CloseObject(h_StartEvent);
    h_StartEvent = platform::CreateEventObject(false, false);
    return handover && h_StartEvent;
}

bool RecordFileRecorder::FreeResource() {
    FreeHandover();
    platform::CloseObject(h_StartEvent);
    return true;
}

std::filesystem::path RecordFileRecorder::RecordFilePath() const {
    std::lock_guard lock(m_FileLock);
    return m_File.IsOpen() ? m_File.Path() : std::filesystem::path();
}

bool RecordFileRecorder::BeginRecording(const std::string& recordPath) {
    m_RecordFolder = recordPath;
    if (!m_RecordFolder.empty()) {
        // A failure shows when the file cannot be created in it.
        static_cast<void>(platform::MakeFolders(m_RecordFolder));
    }
    if (g_lpApp) {
        m_strServerName = g_lpApp->CSettingINI.m_strServerName;
        m_strUserName = g_lpApp->CSettingINI.m_strUserName;
        m_strProgramFolder = g_lpApp->CSettingINI.m_strProgramPath;
    }
    return OpenFile();
}

bool RecordFileRecorder::OpenFile() {
    m_abAddress = DeviceAddressBytes(m_strServerName);
    // Unnamed until its note is written (WriteSlot).
    if (!m_File.Create(m_RecordFolder, FileStem(), m_abAddress, m_strUserName, true)) {
        ReportFailure(kCreateRecordFileFailed, m_File.Error());
        return false;
    }
    RecordingStepDone("made");
    struct stat made {};
    static_cast<void>(::fstat(m_File.Fd(), &made));
    m_Note = {
        m_RecordFolder.string(), m_File.Name(), made.st_dev, made.st_ino, m_fAlarmKind, ::getpid()};
    m_NoteTicket = NoteKeeper::Instance().Note(m_strProgramFolder, m_Note);
    m_fInfoBlockPending = true;
    OnFileOpened();
    return true;
}

void RecordFileRecorder::WaitForNote() {
    std::shared_ptr<NoteTicket> ticket;
    {
        std::lock_guard lock(m_FileLock);
        ticket = m_NoteTicket;
    }
    if (ticket) {
        ticket->Wait();
    }
}

void RecordFileRecorder::CloseFile() {
    if (!m_File.IsOpen()) {
        return;
    }
    const std::uint32_t frames = m_File.FrameCount();
    const std::filesystem::path path = m_File.Path();
    m_NoteTicket.reset();
    ClosedRecording closed{m_strProgramFolder, m_Note, -1, std::nullopt, nullptr};
    if (frames == 0) {
        // A file that cannot be removed stays noted: the next start removes it.
        if (m_File.Discard()) {
            NoteKeeper::Instance().Finish(std::move(closed));
        } else {
            ReportFailure(kWriteRecordFileFailed,
                          m_File.Error() + ". Nothing could be written, so no file was kept.");
        }
        return;
    }
    // A descriptor of its own keeps the file's lock until the keeper has listed it.
    closed.heldFd = ::fcntl(m_File.Fd(), F_DUPFD_CLOEXEC, 0);
    const bool closedWell = m_File.Close();
    // A file the close could not end (the disk is full) stays noted, for a start to finish it.
    const bool ended = m_File.Ended();
    if (!closedWell) {
        ReportFailure(kWriteRecordFileFailed,
                      m_File.Error() + ". The recording ended there; the " +
                          std::to_string(m_File.FramesKept()) + " frames written before are kept" +
                          (ended ? "." : ", and the next start of the program finishes the file."));
    }
    RecordingStepDone("closed");
    closed.entry = OnFileClosed(path, frames);
    if (!ended) {
        if (closed.heldFd >= 0) {
            ::close(closed.heldFd);
        }
        return;
    }
    if (closed.entry) {
        closed.listFailed = [this, path](const AlarmDBFailure& why) { OnListFailed(path, why); };
    }
    NoteKeeper::Instance().Finish(std::move(closed));
}

bool RecordFileRecorder::WriteSlot(std::uint16_t slot) {
    if (!m_File.IsOpen()) {
        return false;
    }
    if (const std::shared_ptr<NoteTicket> ticket = std::exchange(m_NoteTicket, nullptr)) {
        ticket->Wait();
        if (const platform::FileStatus noted = ticket->Status(); !noted) {
            TraceLogWrite(("The recording " + m_File.Path().string() +
                           " could not be noted as in progress (" +
                           RecordNotesIn(m_strProgramFolder).string() + " " + noted.Describe() +
                           "): a crash would leave it unfinished")
                              .c_str());
        }
        // Named only now that it is noted: a crash before leaves nothing under a recording's
        // name. A name another copy took meanwhile is noted anew with the next free one first.
        const auto renamed = [&] {
            RecordingNote stale = m_Note;
            m_Note.name = m_File.Name();
            NoteKeeper::Instance().Note(m_strProgramFolder, m_Note)->Wait();
            NoteKeeper::Instance().Forget(m_strProgramFolder, std::move(stale))->Wait();
            OnFileRenamed();
        };
        if (!m_File.GiveName(renamed)) {
            ReportFailure(kCreateRecordFileFailed, m_File.Error());
            return false;
        }
    }
    return m_File.WriteFrame(m_Ring.Info(slot), m_Ring.Frame(slot));
}

}  // namespace recording
