#include "recording/note_keeper.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "kernel/trace_log.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "recording/output_file.h"
#include "ui/message_sink.h"

namespace recording {
namespace {

int OwnDescriptor(int fd) {
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// One the folder can be synced through too: the walk holds folders as paths only. "." is no name
// anyone can change; a folder that may not be read keeps the walk's, and its syncs fail.
int OwnFolderDescriptor(int folder) {
    const int fd = folder < 0 ? -1 : ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? fd : OwnDescriptor(folder);
}

}  // namespace

KeptFile::KeptFile(RecordingNote note, int fd, int folder, Kind kind,
                   std::function<std::string(int)> nameOf, Recorder recorder)
    : m_note(std::move(note)),
      m_fStandIn(kind == Kind::StandIn),
      m_fd(OwnDescriptor(fd)),
      m_folder(OwnFolderDescriptor(folder)),
      m_nameOf(std::move(nameOf)),
      m_recorder(std::move(recorder)) {}

KeptFile::~KeptFile() {
    for (const int fd : {m_fd, m_folder, m_made}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

RecordingNote KeptFile::Note() const {
    std::lock_guard lock(m_mutex);
    return m_note;
}

void KeptFile::Drop() {
    std::lock_guard lock(m_mutex);
    m_fDropped = true;
}

int KeptFile::Content() const {
    std::lock_guard lock(m_mutex);
    return m_fStandIn ? m_made : m_fd;
}

int KeptFile::TakeMade() {
    std::lock_guard lock(m_mutex);
    if (m_made < 0 || m_fMoved) {
        return -1;
    }
    m_fMoved = true;
    return OwnDescriptor(m_made);
}

NoteKeeper& NoteKeeper::Instance() {
    // Never destroyed: a recorder may close its file while the program ends.
    static NoteKeeper* const keeper = new NoteKeeper;
    return *keeper;
}

void NoteKeeper::Note(std::string programFolder, std::shared_ptr<KeptFile> file) {
    QueueNaming({std::move(programFolder), std::move(file), false, std::nullopt, {}});
}

void NoteKeeper::Framed(std::string programFolder, std::shared_ptr<KeptFile> file) {
    {
        std::lock_guard lock(file->m_mutex);
        file->m_fFramed = true;
    }
    QueueNaming({std::move(programFolder), std::move(file), true, std::nullopt, {}});
}

void NoteKeeper::Finish(ClosedRecording closed) {
    // Through the naming line: a close never passes its own file's note and name, asked before.
    QueueNaming({{}, nullptr, false, std::move(closed), {}});
}

bool NoteKeeper::Queue(Line& line, Job& job) {
    std::lock_guard lock(m_mutex);
    if (!line.running) {
        line.wake = platform::CreateEventObject(false, false);
        line.thread = platform::StartThread([this, &line] { return Run(line); });
        if (!line.thread) {
            platform::CloseObject(line.wake);
            return false;
        }
        line.running = true;
    }
    // A note's syncs go before the closes waiting, each of which may wait seconds for a lock.
    const auto at = job.closed
                        ? line.jobs.end()
                        : std::find_if(line.jobs.begin(), line.jobs.end(),
                                       [](const Job& queued) { return queued.closed.has_value(); });
    line.jobs.insert(at, std::move(job));
    platform::SetEvent(line.wake);
    return true;
}

void NoteKeeper::QueueNaming(Job job) {
    if (Queue(m_naming, job)) {
        return;
    }
    if (job.closed) {
        // What cannot be finished now stays noted, for the next start.
        static_cast<void>(Queue(m_finishing, job));
        return;
    }
    // Without the keeper a file is named un-noted rather than lost with the process; what stays
    // noted is the next start's.
    {
        std::lock_guard fileLock(job.file->m_mutex);
        job.file->m_fNoteTried = true;
    }
    if (!job.framed) {
        job.file->m_recorder.tell("The recording " + job.file->Path().string() +
                                  " could not be noted as in progress: no thread could be "
                                  "started for it. It is kept, but a crash before its end "
                                  "would leave it unfinished.");
    }
    // The caller holds the recorder's file lock: the recorder moves a stand-in's bytes itself,
    // with its next write.
    Name(job.programFolder, job.file, false);
}

void NoteKeeper::SyncLater(platform::LaterSyncs syncs) {
    if (syncs.Empty()) {
        return;
    }
    Job job{{}, nullptr, false, std::nullopt, std::move(syncs)};
    // Without the syncing line they run here and now (the job's end runs them).
    static_cast<void>(Queue(m_syncing, job));
}

void NoteKeeper::SyncName(std::shared_ptr<KeptFile> file) {
    Job job{{}, std::move(file), false, std::nullopt, {}, true};
    // Without the syncing line the file is synced, name and all, at its close.
    static_cast<void>(Queue(m_syncing, job));
}

void NoteKeeper::Drain() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] {
        return m_naming.jobs.empty() && m_syncing.jobs.empty() && m_finishing.jobs.empty() &&
               m_nBusy == 0;
    });
}

void NoteKeeper::Write(const std::string& programFolder, const std::shared_ptr<KeptFile>& kept) {
    KeptFile& file = *kept;
    RecordingNote note;
    {
        std::lock_guard lock(file.m_mutex);
        if (file.m_fDropped) {
            return;
        }
        note = file.m_note;
    }
    RecordingStepDone("noting");
    platform::LaterSyncs syncs;
    const platform::FileStatus noted = AddRecordingNote(programFolder, note, &syncs);
    SyncLater(std::move(syncs));
    {
        std::lock_guard lock(file.m_mutex);
        file.m_fNoteTried = true;
        file.m_fNoted = static_cast<bool>(noted);
    }
    Name(programFolder, kept);
    // Told once the file is kept: named, or to be at its first frame.
    if (!noted) {
        file.m_recorder.tell(
            "The recording " + file.Path().string() + " could not be noted as in progress (" +
            RecordNotesIn(programFolder).string() + " " + noted.Describe() +
            "). It is kept, but a crash before its end would leave it unfinished.");
    }
}

void NoteKeeper::Name(const std::string& programFolder, const std::shared_ptr<KeptFile>& kept,
                      bool tellMade) {
    KeptFile& file = *kept;
    for (;;) {
        RecordingNote note;
        bool noted = false;
        {
            std::lock_guard lock(file.m_mutex);
            if (file.m_fNamed || file.m_fDropped || !file.m_fNoteTried || !file.m_fFramed) {
                return;
            }
            note = file.m_note;
            noted = file.m_fNoted;
        }
        int made = -1;
        const platform::FileStatus named = GiveName(file, note.name, made);
        platform::LaterSyncs syncs;
        if (named) {
            RecordingStepDone("named");
            RecordingNote own = note;
            const bool notedFirst = noted;
            if (made >= 0) {
                // Noted again under the file's own identity before a byte goes into it.
                IdentifyNotedFile(own, made);
                noted = noted && AddRecordingNote(programFolder, own, &syncs);
            }
            {
                std::lock_guard lock(file.m_mutex);
                file.m_note = own;
                file.m_fNoted = noted;
                file.m_made = made;
                file.m_fNamed = true;
            }
            if (made >= 0) {
                // The bytes go in at once, by the recorder or, when it let the file go before,
                // here; the note without inode, which a start takes for the file only while it
                // is empty, goes after.
                if (tellMade) {
                    file.m_recorder.made(file);
                    static_cast<void>(MoveStandIn(file));
                }
                if (notedFirst) {
                    static_cast<void>(RemoveRecordingNote(programFolder, note, &syncs));
                }
                if (notedFirst && !noted) {
                    file.m_recorder.tell(
                        "The recording " + own.Path().string() +
                        " could not be noted as in progress once made. It is kept, "
                        "but a crash before its end would leave it unfinished.");
                }
            }
            // Its note's syncs are queued before its name's: a name on the disk without the note
            // would be a recording no start finishes.
            SyncLater(std::move(syncs));
            SyncName(kept);
            return;
        }
        RecordingNote renamed = note;
        if (named.code == EEXIST) {
            renamed.name = platform::FirstFreeName(file.m_folder, file.m_nameOf, kMaxNameSuffix);
        }
        if (renamed.name.empty() || named.code != EEXIST) {
            file.m_recorder.tell("The recording " + note.Path().string() +
                                 " could not be given its name (" +
                                 std::strerror(named.code != EEXIST ? named.code : errno) +
                                 "). It is lost when the program ends.");
            return;
        }
        // Another file took the name meanwhile: the next free one is noted before the file
        // takes it.
        bool renoted = false;
        if (noted) {
            renoted = static_cast<bool>(AddRecordingNote(programFolder, renamed, &syncs));
            if (!renoted) {
                file.m_recorder.tell(
                    "The recording " + renamed.Path().string() +
                    " could not be noted as in progress under the name it takes instead. "
                    "It is kept, but a crash before its end would leave it unfinished.");
            }
            // The name noted first is another file's now.
            static_cast<void>(RemoveRecordingNote(programFolder, note, &syncs));
        }
        SyncLater(std::move(syncs));
        std::lock_guard lock(file.m_mutex);
        file.m_note = std::move(renamed);
        file.m_fNoted = renoted;
    }
}

platform::FileStatus NoteKeeper::GiveName(KeptFile& file, const std::string& name, int& made) {
    if (!file.m_fStandIn) {
        return platform::NameFile(file.m_fd, file.m_folder, name);
    }
    const platform::OpenedFile opened = platform::MakeFileIn(file.m_folder, name);
    if (opened.fd >= 0) {
        // Locked from its making, as a nameless file is: no start of another copy takes it.
        static_cast<void>(::flock(opened.fd, LOCK_EX | LOCK_NB));
        made = opened.fd;
    }
    return opened.status;
}

bool NoteKeeper::MoveStandIn(KeptFile& file) {
    bool moved = true;
    int made = -1;
    {
        std::lock_guard lock(file.m_mutex);
        moved = std::exchange(file.m_fMoved, true);
        made = file.m_made;
    }
    struct stat held {};
    if (made < 0 || moved) {
        return made >= 0;
    }
    if (::fstat(file.m_fd, &held) != 0 ||
        !CopyBytes(file.m_fd, made, static_cast<std::uint64_t>(held.st_size))) {
        TraceLogWrite(("The recording " + file.Path().string() +
                       " could not be written: " + std::strerror(errno))
                          .c_str());
        return false;
    }
    return true;
}

bool NoteKeeper::FinishNow(ClosedRecording& closed) {
    KeptFile& file = *closed.file;
    RecordingNote note;
    bool noted = false;
    {
        std::lock_guard lock(file.m_mutex);
        note = file.m_note;
        noted = file.m_fNoted;
    }
    const int content = file.Content();
    const std::string shown = note.Path().string();
    // An empty recording was never named: only its note goes.
    if (!closed.dropped) {
        // A stand-in's bytes are in its file once moved; one whose recorder let it go first was
        // moved when the file was made, or is here.
        const bool kept = file.m_fStandIn ? MoveStandIn(file) : content >= 0;
        if (std::function<void()> tell = std::exchange(closed.tellKept, nullptr); tell && kept) {
            tell();
        }
        // On the disk, its name with it, before it is listed and its note goes: a power cut may
        // not leave a listed recording unfinished. The name was synced once given, unless the
        // syncing line could not be had.
        if (content >= 0 &&
            !(platform::SyncToDisk(content) && platform::SyncToDisk(file.m_folder))) {
            TellSyncFailed(file);
        }
        bool synced = true;
        {
            std::lock_guard lock(file.m_mutex);
            synced = !file.m_fSyncFailed;
        }
        // A disk that failed a sync may have lost any of its frames: the next start sees what
        // it kept. One that could not be noted no start sees: it is listed as it is.
        if (!closed.ended || (!synced && noted)) {
            // Noted and unlisted as it is, for a start to finish.
            closed.file.reset();
            return true;
        }
        RecordingStepDone("finished");
    }
    if (closed.entry) {
        closed.entry->strFilePath = shown.substr(0, kAlarmDBPathChars);
        if (AlarmDatabase().AppendAlarmItem(closed.programFolder, *closed.entry) == 0) {
            const AlarmDBFailure why = AlarmDatabase().LastAppendFailure();
            if (std::function<void(const AlarmDBFailure&)> tell =
                    std::exchange(closed.listFailed, nullptr)) {
                tell(why);
            }
            // A list of another program never takes it: the user was told, and the note goes.
            if (!why.foreign) {
                return false;
            }
        }
        closed.entry.reset();
        RecordingStepDone("listed");
    }
    if (noted) {
        platform::LaterSyncs syncs;
        const platform::FileStatus removed =
            RemoveRecordingNote(closed.programFolder, note, &syncs);
        static_cast<void>(syncs.Run());
        if (!removed && removed.error != platform::FileError::Missing) {
            return false;
        }
        std::lock_guard lock(file.m_mutex);
        file.m_fNoted = false;
    }
    closed.file.reset();
    return true;
}

std::uint32_t NoteKeeper::Run(Line& line) {
    const bool finishing = &line == &m_finishing;
    const bool syncing = &line == &m_syncing;
    bool ending = false;
    std::uint32_t syncDue = platform::GetTickCount() + kSyncEveryMs;
    for (;;) {
        std::optional<Job> job;
        {
            std::lock_guard lock(m_mutex);
            // What a line without jobs comes back to: steps to be tried again, recordings open.
            const bool later = finishing ? !m_retry.empty() : syncing && !m_open.empty();
            if (!line.jobs.empty()) {
                job = std::move(line.jobs.front());
                line.jobs.pop_front();
                ++m_nBusy;
            } else if (!later || ending || platform::StopRequested()) {
                // The end of the program: what is still held is let go and stays noted, and what
                // a recording holds beyond its last sync is the kernel's to write.
                if (finishing) {
                    m_retry.clear();
                }
                if (syncing) {
                    m_open.clear();
                }
                line.running = false;
                platform::CloseObject(line.wake);
                platform::CloseOwnHandle(line.thread);
                m_idle.notify_all();
                return 0;
            }
        }
        if (job) {
            Do(line, *job);
            job.reset();
            std::lock_guard lock(m_mutex);
            --m_nBusy;
            m_idle.notify_all();
            continue;
        }
        // A new job or a stop comes first.
        const std::uint32_t now = platform::GetTickCount();
        const auto toSync = static_cast<std::int32_t>(syncDue - now);
        const std::uint32_t woke = platform::WaitForObject(
            line.wake, finishing ? kRetryMs : static_cast<std::uint32_t>(std::max(toSync, 0)));
        ending = woke == platform::kWaitFailed;
        if (woke != platform::kWaitTimeout) {
            continue;
        }
        if (finishing) {
            Retry();
        } else {
            // Due a second after the last round began: a slow disk's rounds follow each other.
            syncDue = platform::GetTickCount() + kSyncEveryMs;
            SyncOpen();
        }
    }
}

void NoteKeeper::Do(Line& line, Job& job) {
    if (&line == &m_naming) {
        if (job.closed) {
            // Its file's note and name are done: their syncs follow on the syncing line, and
            // the rest is the finishing line's once they are. Without that line it stays noted,
            // for the next start.
            if (!Queue(m_syncing, job)) {
                static_cast<void>(Queue(m_finishing, job));
            }
        } else if (job.framed) {
            Name(job.programFolder, job.file);
        } else {
            Write(job.programFolder, job.file);
        }
    } else if (&line == &m_syncing) {
        if (job.closed) {
            // Synced as it went until its close: its file's note and name are on the disk.
            {
                std::lock_guard lock(m_mutex);
                std::erase(m_open, job.closed->file);
            }
            static_cast<void>(Queue(m_finishing, job));
        } else if (job.named) {
            SyncNamed(job.file);
        } else if (!job.syncs.Run()) {
            TraceLogWrite(("The record of recordings in progress could not be synced: " +
                           std::string(std::strerror(errno)))
                              .c_str());
        }
    } else if (job.closed) {
        if (!FinishNow(*job.closed)) {
            std::lock_guard lock(m_mutex);
            m_retry.push_back(std::move(*job.closed));
        }
    }
}

void NoteKeeper::SyncNamed(const std::shared_ptr<KeptFile>& file) {
    // Its bytes, then the folder's entry that names them: on ext4 and XFS only a sync of the
    // folder puts a new name on the disk, on btrfs one of the file or the folder.
    const int content = file->Content();
    if (content < 0 || !platform::SyncToDisk(content) || !platform::SyncToDisk(file->m_folder)) {
        TellSyncFailed(*file);
    }
    std::lock_guard lock(m_mutex);
    m_open.push_back(file);
}

void NoteKeeper::SyncOpen() {
    std::vector<std::shared_ptr<KeptFile>> open;
    {
        std::lock_guard lock(m_mutex);
        open = m_open;
    }
    for (const std::shared_ptr<KeptFile>& file : open) {
        if (const int content = file->Content();
            content >= 0 && !platform::SyncToDisk(content, true)) {
            TellSyncFailed(*file);
        }
    }
}

void NoteKeeper::TellSyncFailed(KeptFile& file) {
    const int code = errno;
    RecordingNote note;
    bool noted = false;
    {
        // Once a recording: a disk that refuses its syncs refuses one a second.
        std::lock_guard lock(file.m_mutex);
        if (std::exchange(file.m_fSyncFailed, true)) {
            return;
        }
        note = file.m_note;
        noted = file.m_fNoted;
    }
    // One that could not be noted is no start's to finish: nothing more is promised of it.
    const std::string text =
        "The recording " + note.Path().string() + " could not be synced to the disk (" +
        std::strerror(code) + "), so frames written to it may not all be on the disk." +
        (!noted ? ""
                : std::string(" It stays noted as unfinished, and the next start of the program "
                              "finishes it with the frames the disk kept") +
                      (note.alarm ? " and enters it in the alarm list." : "."));
    TraceLogWrite(text.c_str());
    ui::ShowMessage(text);
}

void NoteKeeper::Retry() {
    std::vector<ClosedRecording> retry;
    {
        std::lock_guard lock(m_mutex);
        retry.swap(m_retry);
    }
    for (std::size_t i = 0; i < retry.size(); ++i) {
        {
            // A job queued meanwhile goes before the other tries: each may wait seconds for a
            // lock.
            std::lock_guard lock(m_mutex);
            if (!m_finishing.jobs.empty()) {
                std::move(retry.begin() + static_cast<std::ptrdiff_t>(i), retry.end(),
                          std::back_inserter(m_retry));
                break;
            }
        }
        if (!FinishNow(retry[i])) {
            std::lock_guard lock(m_mutex);
            m_retry.push_back(std::move(retry[i]));
        }
    }
}

}  // namespace recording
