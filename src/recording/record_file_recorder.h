#pragma once

// What the alarm and the user recorder share: both write record files from the ring's frames,
// roll over to a new file after 6,000 frames, and differ in the file names and in what happens
// around opening and closing a file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kernel/alarm_db.h"
#include "recording/note_keeper.h"
#include "recording/pre_alarm_ring.h"
#include "recording/record_file.h"
#include "recording/recorder_handover.h"

namespace recording {

class RecordFileRecorder : public RecorderHandover {
public:
    bool AllocateBuffer() { return m_File.AllocateBuffer(); }
    bool FreeBuffer() { return m_File.FreeBuffer(); }
    // The hand-over semaphores and the start, stop and reply events.
    bool CreateResource();
    bool FreeResource();

    // Path of the open file; empty when none is open.
    std::filesystem::path RecordFilePath() const;

    platform::HandleField h_StartEvent;

protected:
    RecordFileRecorder(CPreAlarmRing& ring, std::uint8_t kind, RecordFileWriter::Clock clock);

    // File lock held. Takes the folder (made, with its parents, when missing), the device
    // address and user name for the recording and opens its first file.
    bool BeginRecording(const std::string& recordPath);
    // A new file named by FileStem(), noted in the record of recordings in progress before its
    // first byte is written.
    bool OpenFile() override;
    // Writes no byte of a file before its note is written (or could not be).
    bool WriteSlot(std::uint16_t slot) override;
    bool FileOpen() const override { return m_File.IsOpen(); }
    std::uint32_t FileFrameCount() const override { return m_File.FrameCount(); }
    // Closes the file (a failure is reported) and hands the rest of the close to the note keeper:
    // the sync, the list entry OnFileClosed gives, the note taken out. A file the close could not
    // end (its index did not fit on the disk) stays noted and unlisted, for a start to finish. A
    // file that got no frame is removed instead, and only its note goes: an empty recording is no
    // recording.
    void CloseFile() override;
    // On the recorder's thread, no lock held: waits until the open file's note is written, so
    // the frame loop's first write does not hold the ring while the note waits for its file.
    void WaitForNote();

    virtual std::string FileStem() const = 0;
    virtual void OnFileOpened() {}
    // The file took another name than the one it was opened under (GiveName).
    virtual void OnFileRenamed() {}
    // File lock held: the closed file's entry in the alarm list, if it gets one.
    virtual std::optional<AlarmDBItem> OnFileClosed(const std::filesystem::path& /*path*/,
                                                    std::uint32_t /*frames*/) {
        return std::nullopt;
    }
    // On the note keeper's thread: the alarm list refused the entry of `path` (it stays noted and
    // is tried again, unless the list is another program's).
    virtual void OnListFailed(const std::filesystem::path& /*path*/,
                              const AlarmDBFailure& /*why*/) {}

    RecordFileWriter m_File;
    std::string m_strServerName;

private:
    const bool m_fAlarmKind;
    std::filesystem::path m_RecordFolder;
    std::string m_strUserName;
    std::string m_strProgramFolder;
    // The open file's note, and until its first write the ticket of its writing.
    RecordingNote m_Note;
    std::shared_ptr<NoteTicket> m_NoteTicket;
};

}  // namespace recording
