#pragma once

// The recorders' writer of the record of recordings in progress (recording/record_notes) and of
// the alarm list's entries: what may wait for seconds (another copy of the program holding a
// file's lock, a disk sync) is done here, so that no recorder, stream, window or tear-down thread
// ever waits for it. It works on three lines, each a thread that runs while its line has work:
// - the naming line: a new file's note, and its name once noted and holding a frame, in the order
//   asked. A note is on the disk before it takes the notes' name (a power cut leaves the notes as
//   they were or as they are), its folder's sync not waited for, so the file takes its name one
//   sync of that small file after its first frame: no recorder waits for that sync, this line does;
// - the syncing line: the notes' folder syncs, then a named file's and its folder's, in the order
//   asked, so a name reaches the disk only after its note (a named file whose note never did is
//   one no start finishes); and, while it has nothing else to do, each recording open synced about
//   once a second (data only), so a power cut costs a recording its last second or two;
// - the finishing line: the closes, each its file synced, its list entry written (an alarm
//   recording), its note taken out; and the steps tried again.
// So no close, frame sync or wait for another copy's list ever delays a later recording's name, and
// no recorder waits for a sync: the syncs run on the keeper's own descriptors, under no lock a
// recorder takes.
//
// A recorder makes its file without a name and writes into it from its first frame; the keeper
// notes the file and gives it its name once it is noted and holds a frame, so a crash before its
// name leaves nothing (the nameless file goes with the process) and one after leaves it noted,
// the note on the disk and its name readable by the next start after a kill even before its
// folder's sync ran (the kernel holds it; a power cut keeps what the syncs gave, as for the
// frames). An empty recording never shows in its folder. The keeper's own descriptors keep the
// file until it is done with, so a recording closed before its note is still noted, named and
// finished, in that order: a close goes to the finishing line only once the naming and the
// syncing line have done what was asked of them before. A note that cannot be written costs the
// recording nothing: the file takes its name un-noted, and the user is told.
//
// A closed recording is finished on the finishing line: its file synced (its folder with it, in
// case its name's syncs could not be queued), its list entry written (an alarm recording), then its
// note taken out, and only then are the keeper's descriptors, and with them the recorder's lock on
// the file (flock), let go, so no start of another copy lists it meanwhile. A recording a disk
// sync failed for, as it went or at its close, may have lost frames the program took as written:
// the user is told once, and at its close it stays noted and unlisted, for the next start to
// finish with what the disk kept. A step that cannot be
// done now (the list or the notes locked by another copy) leaves the recording noted and held, and
// is tried again a little later, after any job queued on that line meanwhile; at the end of the
// program what is still noted is the next start's.
//
// Steps the tests may hold or end the program at (recording/record_notes' hook): "noting" (on the
// keeper, before a new file's note is written), "named" (the file took its name).

#include <condition_variable>
#include <deque>
#include <filesystem>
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

// A recording's file from its making to the end of its close, shared by its recorder and the
// note keeper: the note that stands for it and the name it has, or will have.
class KeptFile {
public:
    enum class Kind {
        Nameless,  // takes its name by a link
        StandIn,   // its bytes held elsewhere until the keeper makes it by its name (a file
                   // system without nameless files): noted first with no inode
    };

    // What the keeper tells the file's recorder, on the keeper's thread.
    struct Recorder {
        // A note or a name the file could not get.
        std::function<void(const std::string&)> tell;
        // A stand-in's file is made (TakeMade): its bytes may go into it now. Those of a file
        // its recorder let go before are moved by the keeper once this returns.
        std::function<void(const KeptFile&)> made;
    };

    // Takes descriptors of its own of the file open as `fd` and of the folder open as `folder` it
    // was made in. A file not yet named takes `note.name`, or when another file took that
    // meanwhile the first of `nameOf(0)`, `nameOf(1)`, ... free then.
    KeptFile(RecordingNote note, int fd, int folder, Kind kind,
             std::function<std::string(int)> nameOf, Recorder recorder);
    ~KeptFile();
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

    RecordingNote Note() const;
    std::filesystem::path Path() const { return Note().Path(); }
    // Its recorder let it go without a frame: a note not yet written is not written, and a name
    // not yet given is not given.
    void Drop();
    // A stand-in's file once the keeper has made it by its name, for its recorder to move the
    // bytes into (once); -1 until then.
    int TakeMade();

private:
    friend class NoteKeeper;

    // The descriptor its bytes go to on the disk: -1 while a stand-in's file is not made.
    int Content() const;

    mutable std::mutex m_mutex;
    RecordingNote m_note;
    const bool m_fStandIn;
    bool m_fNamed = false;
    bool m_fNoteTried = false;
    bool m_fNoted = false;
    bool m_fFramed = false;
    bool m_fDropped = false;
    const int m_fd;
    const int m_folder;
    int m_made = -1;  // a stand-in's file made by its name
    bool m_fMoved = false;
    bool m_fSyncFailed = false;  // a sync of it failed: told once, and it stays noted
    const std::function<std::string(int)> m_nameOf;
    const Recorder m_recorder;
};

struct ClosedRecording {
    std::string programFolder;
    std::shared_ptr<KeptFile> file;
    // A file that got no frame, so never named: its note goes.
    bool dropped = false;
    // The alarm list's entry; none for a manual recording and a dropped one. Its path is the
    // file's name as the keeper gave it.
    std::optional<AlarmDBItem> entry;
    // Told, on the keeper's thread, when the list refused the entry the first time.
    std::function<void(const AlarmDBFailure&)> listFailed;
    // A file its close could not end (its index did not fit): its bytes go into its file, and it
    // stays noted and unlisted, for a start to finish.
    bool ended = true;
    // Told, on the keeper's thread, once the frames that were in the file's stand-in at its close
    // are in the file made by its name: what calls them kept waits for that.
    std::function<void()> tellKept;
};

class NoteKeeper {
public:
    // The one of the program.
    static NoteKeeper& Instance();

    // Queues the note of a file just made.
    void Note(std::string programFolder, std::shared_ptr<KeptFile> file);
    // The file got its first frame: it takes its name once its note is written (or could not be).
    void Framed(std::string programFolder, std::shared_ptr<KeptFile> file);
    // Queues the rest of a recording's close, after what was asked for its file before.
    void Finish(ClosedRecording closed);
    // Returns once everything queued so far has been tried (a step tried again later may still
    // be pending).
    void Drain();

    // Waits between two tries of a step that could not be done.
    static constexpr std::uint32_t kRetryMs = 5'000;
    // A recording open is synced this often (program clock), so a power cut costs at most its
    // last second or two, a slow disk's sync besides.
    static constexpr std::uint32_t kSyncEveryMs = 1'000;

private:
    struct Job {
        std::string programFolder;
        std::shared_ptr<KeptFile> file;  // a new file to note, or with `framed` to name
        bool framed = false;
        std::optional<ClosedRecording> closed;
        platform::LaterSyncs syncs;  // a note's folder sync, on the syncing line
        bool named = false;          // on the syncing line: `file` took its name
    };
    // One line of work and the thread that runs it while it has some.
    struct Line {
        std::deque<Job> jobs;
        bool running = false;
        platform::HandleField thread;
        platform::HandleField wake;
    };

    // False when the line's thread could not be started (the job is not queued).
    bool Queue(Line& line, Job& job);
    void QueueNaming(Job job);
    // The folder syncs of a note written, run on the syncing line (here when it has no thread).
    void SyncLater(platform::LaterSyncs syncs);
    // The syncs of a file that took its name, on the syncing line after those queued before (its
    // note's); from then on it is synced as it goes, until its close passes the line.
    void SyncName(std::shared_ptr<KeptFile> file);
    // On the syncing line: the file's bytes and its name, then the file goes among those open.
    void SyncNamed(const std::shared_ptr<KeptFile>& file);
    // On the syncing line: the bytes of every recording open.
    void SyncOpen();
    // The user told, in a box and in trace.log, the first time for the file: errno says why.
    // From then on the file stays noted and unlisted at its close, for the next start to see
    // what the disk kept.
    static void TellSyncFailed(KeptFile& file);
    std::uint32_t Run(Line& line);
    void Do(Line& line, Job& job);
    // The finishing line's steps to be tried again, once no job waits there.
    void Retry();
    void Write(const std::string& programFolder, const std::shared_ptr<KeptFile>& kept);
    // Gives a file that is noted (or could not be) and holds a frame its name, noting a name it
    // took instead of the one noted first, and a stand-in's file made by its name under its own
    // inode (its recorder told when `tellMade`, to move its bytes in before the first note goes).
    void Name(const std::string& programFolder, const std::shared_ptr<KeptFile>& kept,
              bool tellMade = true);
    // The name `name` for the file: linked, or a stand-in's file made (into file.m_made).
    static platform::FileStatus GiveName(KeptFile& file, const std::string& name, int& made);
    // Moves a stand-in's bytes into its file made by its name, unless its recorder took them to
    // do so: true once they are there.
    static bool MoveStandIn(KeptFile& file);
    // True when the closed recording is done with; false when a step is to be tried again.
    static bool FinishNow(ClosedRecording& closed);

    std::mutex m_mutex;
    std::condition_variable m_idle;
    Line m_naming;
    Line m_syncing;
    Line m_finishing;
    // The recordings named and not yet closed, synced as they go on the syncing line.
    std::vector<std::shared_ptr<KeptFile>> m_open;
    std::vector<ClosedRecording> m_retry;
    int m_nBusy = 0;  // jobs taken off a line and not yet done
};

}  // namespace recording
