#pragma once

// The recorders' writer of the record of recordings in progress (recording/record_notes) and of
// the alarm list's entries: one thread of the recording layer that does, in the order asked (a new
// file's note before the closes waiting), what may wait for seconds (another copy of the program
// holding a file's lock, a disk sync), so that no stream, window or tear-down thread ever waits for
// it. It runs while there is work and ends when there is none.
//
// A closed recording is finished here: its file synced, its list entry written (an alarm
// recording), then its note taken out, and only then is the recorder's lock on the file let go, so
// no start of another copy lists it meanwhile. A step that cannot be done now (the list or the
// notes locked by another copy) leaves the recording noted and held, and is tried again a little
// later, after any job queued meanwhile; at the end of the program what is still noted is the next
// start's.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/alarm_db.h"
#include "platform/file_gate.h"
#include "platform/sync.h"
#include "recording/record_notes.h"

namespace recording {

// Done once the note it stands for is written, or could not be.
class NoteTicket {
public:
    void Wait();
    void Done(platform::FileStatus status);
    platform::FileStatus Status() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_fDone = false;
    platform::FileStatus m_status;
};

struct ClosedRecording {
    std::string programFolder;
    RecordingNote note;
    // The closed file (a descriptor of its own), which keeps the recorder's lock (flock) on it
    // until its note is out: no start of another copy takes it meanwhile. -1 for a file removed.
    int heldFd = -1;
    // The alarm list's entry; none for a manual recording and a removed one.
    std::optional<AlarmDBItem> entry;
    // Told, on the keeper's thread, when the list refused the entry the first time.
    std::function<void(const AlarmDBFailure&)> listFailed;
};

class NoteKeeper {
public:
    // The one of the program.
    static NoteKeeper& Instance();

    // Queues the note of a file just made; the recorder writes the file's first byte once the
    // ticket is done.
    std::shared_ptr<NoteTicket> Note(std::string programFolder, RecordingNote note);
    // Queues taking out the note of a name its file never took (another file took it first).
    std::shared_ptr<NoteTicket> Forget(std::string programFolder, RecordingNote note);
    // Queues the rest of a recording's close.
    void Finish(ClosedRecording closed);
    // Returns once everything queued so far has been tried (a step tried again later may still
    // be pending).
    void Drain();

    // Waits between two tries of a step that could not be done.
    static constexpr std::uint32_t kRetryMs = 5'000;

private:
    struct Job {
        std::string programFolder;
        RecordingNote note;
        std::shared_ptr<NoteTicket> ticket;  // a note to add, or to take out when `forget`
        bool forget = false;
        std::optional<ClosedRecording> closed;
    };

    void Queue(Job job);
    std::uint32_t Run();
    // True when the closed recording is done with; false when a step is to be tried again.
    static bool FinishNow(ClosedRecording& closed);

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    std::vector<ClosedRecording> m_retry;
    bool m_fRunning = false;
    int m_nBusy = 0;  // jobs taken off the queue and not yet done
    platform::HandleField h_Thread;
    platform::HandleField h_Wake;
};

}  // namespace recording
