#include "recording/record_file_recorder.h"

#include <unistd.h>

#include <utility>

#include "kernel/folder_maker.h"
#include "kernel/kernel_object.h"
#include "kernel/text_helpers.h"
#include "kernel/trace_log.h"
#include "ui/message_sink.h"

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

RecordFileRecorder::~RecordFileRecorder() {
    NoteKeeper::Instance().Drain();
}

std::filesystem::path RecordFileRecorder::RecordFilePath() const {
    std::lock_guard lock(m_FileLock);
    return m_File.IsOpen() && m_Kept ? m_Kept->Path() : std::filesystem::path();
}

bool RecordFileRecorder::BeginRecording(const std::string& recordPath) {
    m_RecordFolder = recordPath;
    // Made where it is missing; a failure shows when the file cannot be created in it. A folder
    // whose disk does not answer is not waited for past a moment: the caller may be the window.
    if (const std::string silent =
            FolderMaker::Instance().Answering(recordPath, "record", FolderMaker::kRecordingWaitMs);
        !silent.empty()) {
        ReportFailure(kCreateRecordFileFailed, silent);
        return false;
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
    if (!m_File.Create(m_RecordFolder, FileStem(), m_abAddress, m_strUserName, true)) {
        ReportFailure(kCreateRecordFileFailed, m_File.Error());
        return false;
    }
    RecordingStepDone("made");
    // A stand-in is noted by its folder's device and file system alone: its file has no inode yet.
    const bool standIn = m_File.StandIn();
    RecordingNote note{m_RecordFolder.string(), m_File.Name(), 0, 0, m_fAlarmKind, ::getpid()};
    IdentifyNotedFile(note, standIn ? m_File.Folder() : m_File.Fd(), !standIn);
    m_Kept = std::make_shared<KeptFile>(
        std::move(note), m_File.Fd(), m_File.Folder(),
        standIn ? KeptFile::Kind::StandIn : KeptFile::Kind::Nameless, m_File.NameOf(),
        KeptFile::Recorder{[this](const std::string& text) { TellUnnoted(text); },
                           [this](const KeptFile& file) {
                               // The bytes go to disk now, not with the next frame, which may
                               // not come before a crash.
                               std::lock_guard lock(m_FileLock);
                               if (m_Kept.get() == &file) {
                                   MoveIntoMadeFile();
                               }
                           }});
    NoteKeeper::Instance().Note(m_strProgramFolder, m_Kept);
    m_fInfoBlockPending = true;
    OnFileOpened();
    return true;
}

void RecordFileRecorder::TellUnnoted(const std::string& text) {
    TraceLogWrite(text.c_str());
    if (!m_fUnnotedShown.exchange(true)) {
        ui::ShowMessage(text +
                        "\nFurther recordings that cannot be noted are noted in trace.log only.");
    }
}

void RecordFileRecorder::CloseFile() {
    if (!m_File.IsOpen()) {
        return;
    }
    MoveIntoMadeFile();
    // Frames still in a stand-in are in memory only, until the keeper has made the file.
    const bool inMemory = m_File.StandIn();
    const std::uint32_t frames = m_File.FrameCount();
    ClosedRecording closed{m_strProgramFolder,
                           std::exchange(m_Kept, nullptr),
                           false,
                           std::nullopt,
                           nullptr,
                           true,
                           nullptr};
    const std::filesystem::path path = closed.file->Path();
    if (frames == 0) {
        closed.file->Drop();
        closed.dropped = true;
        if (!m_File.Discard()) {
            ReportFailure(kWriteRecordFileFailed,
                          m_File.Error() + ". Nothing could be written, so no file was kept.");
        }
        NoteKeeper::Instance().Finish(std::move(closed));
        return;
    }
    const bool closedWell = m_File.Close();
    // A file the close could not end (the disk is full) stays noted, for a start to finish it.
    const bool ended = m_File.Ended();
    if (!closedWell) {
        std::string reason =
            m_File.Error() + ". The recording ended there; the " +
            Counted(m_File.FramesKept(), "frame written before is kept",
                    "frames written before are kept") +
            (ended ? "."
                   : ", and a later start of the program finishes the file once its disk "
                     "takes writes.");
        if (inMemory) {
            // Said once they are in the file made by its name, not before.
            closed.tellKept = [this, reason = std::move(reason)] {
                ReportFailure(kWriteRecordFileFailed, reason);
            };
        } else {
            ReportFailure(kWriteRecordFileFailed, reason);
        }
    }
    RecordingStepDone("closed");
    closed.entry = OnFileClosed(path, frames);
    // A file the close could not end stays noted and unlisted, for a start to finish; a
    // stand-in's bytes still go into its file.
    if (!ended) {
        closed.entry.reset();
        closed.ended = false;
    }
    if (closed.entry) {
        closed.listFailed = [this, file = closed.file](const AlarmDBFailure& why) {
            OnListFailed(file->Path(), why);
        };
    }
    NoteKeeper::Instance().Finish(std::move(closed));
}

void RecordFileRecorder::MoveIntoMadeFile() {
    if (m_File.StandIn()) {
        if (const int made = m_Kept->TakeMade(); made >= 0) {
            // A failure shows as the next write's.
            static_cast<void>(m_File.MoveInto(made));
        }
    }
}

bool RecordFileRecorder::WriteSlot(std::uint16_t slot) {
    if (!m_File.IsOpen()) {
        return false;
    }
    MoveIntoMadeFile();
    if (!m_File.WriteFrame(m_Ring.Info(slot), m_Ring.Frame(slot))) {
        return false;
    }
    if (m_File.FrameCount() == 1) {
        NoteKeeper::Instance().Framed(m_strProgramFolder, m_Kept);
    }
    return true;
}

}  // namespace recording
