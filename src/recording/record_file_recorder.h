#pragma once

// What the alarm and the user recorder share: both write record files from the ring's frames,
// roll over to a new file after 6,000 frames, and differ in the file names and in what happens
// around opening and closing a file.

#include <atomic>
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
    // The keeper's work for this recorder's files is done before it goes.
    ~RecordFileRecorder() override;

    bool AllocateBuffer() { return m_File.AllocateBuffer(); }
    bool FreeBuffer() { return m_File.FreeBuffer(); }
    // The hand-over semaphores and the start, stop and reply events.
    bool CreateResource();
    bool FreeResource();

    // Path of the open file, the name it has or is to take; empty when none is open.
    std::filesystem::path RecordFilePath() const;

    platform::HandleField h_StartEvent;

protected:
    RecordFileRecorder(CPreAlarmRing& ring, std::uint8_t kind, RecordFileWriter::Clock clock);

    // File lock held. Takes the folder (made, with its parents, when missing), the device
    // address and user name for the recording and opens its first file.
    bool BeginRecording(const std::string& recordPath);
    // A new file named by FileStem(), made without a name and written from its first frame on;
    // the note keeper notes it in the record of recordings in progress and, once it holds a
    // frame, gives it its name. Nothing here waits for either.
    bool OpenFile() override;
    bool WriteSlot(std::uint16_t slot) override;
    bool FileOpen() const override { return m_File.IsOpen(); }
    std::uint32_t FileFrameCount() const override { return m_File.FrameCount(); }
    // Closes the file (a failure is reported) and hands the rest of the close to the note keeper,
    // after the file's note and name: the sync, the list entry OnFileClosed gives, the note taken
    // out. A file the close could not end (its index did not fit on the disk) stays noted and
    // unlisted, for a start to finish. A file that got no frame is dropped instead: the keeper
    // takes back its name and note, if it gave them. An empty recording is no recording.
    void CloseFile() override;

    virtual std::string FileStem() const = 0;
    virtual void OnFileOpened() {}
    // File lock held: the closed file's entry in the alarm list, if it gets one.
    virtual std::optional<AlarmDBItem> OnFileClosed(const std::filesystem::path& /*path*/,
                                                    std::uint32_t /*frames*/) {
        return std::nullopt;
    }
    // On the note keeper's thread: the alarm list refused the entry of `path` (it stays noted and
    // is tried again, unless the list is another program's). The recorder outlives the call: its
    // destructor waits for the keeper.
    virtual void OnListFailed(const std::filesystem::path& /*path*/,
                              const AlarmDBFailure& /*why*/) {}

    RecordFileWriter m_File;
    std::string m_strServerName;

    // On the note keeper's thread: a file of this recorder could not be noted or named. In
    // trace.log each time; in a box the first time this run.
    virtual void TellUnnoted(const std::string& text);

private:
    // File lock held: a stand-in's bytes go into its file once the keeper has made it.
    void MoveIntoMadeFile();

    const bool m_fAlarmKind;
    std::filesystem::path m_RecordFolder;
    std::string m_strUserName;
    std::string m_strProgramFolder;
    // The open file as the note keeper notes and names it.
    std::shared_ptr<KeptFile> m_Kept;
    std::atomic<bool> m_fUnnotedShown{false};
};

}  // namespace recording
