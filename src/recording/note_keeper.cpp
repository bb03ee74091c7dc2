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
#include "platform/thread.h"
#include "recording/output_file.h"

namespace recording {
namespace {

int OwnDescriptor(int fd) {
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

}  // namespace

KeptFile::KeptFile(RecordingNote note, int fd, int folder, Kind kind,
                   std::function<std::string(int)> nameOf, Recorder recorder)
    : m_note(std::move(note)),
      m_fStandIn(kind == Kind::StandIn),
      m_fd(OwnDescriptor(fd)),
      m_folder(OwnDescriptor(folder)),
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
    Queue({std::move(programFolder), std::move(file), false, std::nullopt});
}

void NoteKeeper::Framed(std::string programFolder, std::shared_ptr<KeptFile> file) {
    {
        std::lock_guard lock(file->m_mutex);
        file->m_fFramed = true;
    }
    Queue({std::move(programFolder), std::move(file), true, std::nullopt});
}

void NoteKeeper::Finish(ClosedRecording closed) {
    Queue({{}, nullptr, false, std::move(closed)});
}

void NoteKeeper::Queue(Job job) {
    std::unique_lock lock(m_mutex);
    if (!m_fRunning) {
        h_Wake = platform::CreateEventObject(false, false);
        h_Thread = platform::StartThread([this] { return Run(); });
        if (!h_Thread) {
            platform::CloseObject(h_Wake);
            lock.unlock();
            // Without the keeper a file is named un-noted rather than lost with the process;
            // what stays noted is the next start's.
            if (job.file) {
                {
                    std::lock_guard fileLock(job.file->m_mutex);
                    job.file->m_fNoteTried = true;
                }
                if (!job.framed) {
                    job.file->m_recorder.tell(
                        "The recording " + job.file->Path().string() +
                        " could not be noted as in progress: no thread could be "
                        "started for it. It is kept, but a crash before its end "
                        "would leave it unfinished.");
                }
                // The caller holds the recorder's file lock: the recorder moves a stand-in's
                // bytes itself, with its next write.
                Name(job.programFolder, *job.file, false);
            }
            return;
        }
        m_fRunning = true;
    }
    // A new file's note and name go before the closes waiting: until then the file has no name.
    // A close never passes its own file's, queued before it.
    const auto firstClose =
        std::find_if(m_jobs.begin(), m_jobs.end(), [](const Job& queued) { return !queued.file; });
    m_jobs.insert(job.file ? firstClose : m_jobs.end(), std::move(job));
    platform::SetEvent(h_Wake);
}

void NoteKeeper::Drain() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_jobs.empty() && m_nBusy == 0; });
}

void NoteKeeper::Write(const std::string& programFolder, KeptFile& file) {
    RecordingNote note;
    {
        std::lock_guard lock(file.m_mutex);
        if (file.m_fDropped) {
            return;
        }
        note = file.m_note;
    }
    RecordingStepDone("noting");
    const platform::FileStatus noted = AddRecordingNote(programFolder, note);
    {
        std::lock_guard lock(file.m_mutex);
        file.m_fNoteTried = true;
        file.m_fNoted = static_cast<bool>(noted);
    }
    if (!noted) {
        file.m_recorder.tell(
            "The recording " + note.Path().string() + " could not be noted as in progress (" +
            RecordNotesIn(programFolder).string() + " " + noted.Describe() +
            "). It is kept, but a crash before its end would leave it unfinished.");
    }
    Name(programFolder, file);
}

void NoteKeeper::Name(const std::string& programFolder, KeptFile& file, bool tellMade) {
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
        if (named) {
            RecordingStepDone("named");
            RecordingNote own = note;
            if (made >= 0) {
                // Noted again under the file's own identity before a byte goes into it.
                IdentifyNotedFile(own, made);
                if (noted) {
                    noted = static_cast<bool>(AddRecordingNote(programFolder, own));
                    static_cast<void>(RemoveRecordingNote(programFolder, note));
                    if (!noted) {
                        file.m_recorder.tell(
                            "The recording " + own.Path().string() +
                            " could not be noted as in progress once made. It is kept, "
                            "but a crash before its end would leave it unfinished.");
                    }
                }
            }
            {
                std::lock_guard lock(file.m_mutex);
                file.m_note = std::move(own);
                file.m_fNoted = noted;
                file.m_made = made;
                file.m_fNamed = true;
            }
            if (made >= 0 && tellMade) {
                file.m_recorder.made(file);
            }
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
            renoted = static_cast<bool>(AddRecordingNote(programFolder, renamed));
            if (!renoted) {
                file.m_recorder.tell(
                    "The recording " + renamed.Path().string() +
                    " could not be noted as in progress under the name it takes instead. "
                    "It is kept, but a crash before its end would leave it unfinished.");
            }
            // The name noted first is another file's now.
            static_cast<void>(RemoveRecordingNote(programFolder, note));
        }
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

bool NoteKeeper::FinishNow(ClosedRecording& closed) {
    KeptFile& file = *closed.file;
    RecordingNote note;
    bool noted = false;
    bool moved = true;
    {
        std::lock_guard lock(file.m_mutex);
        note = file.m_note;
        noted = file.m_fNoted;
        moved = std::exchange(file.m_fMoved, true);
    }
    // A stand-in's bytes are in its file once moved; a recording closed before is moved here.
    const int content = file.m_fStandIn ? file.m_made : file.m_fd;
    const std::string shown = note.Path().string();
    // An empty recording was never named: only its note goes.
    if (!closed.dropped) {
        struct stat held {};
        if (file.m_fStandIn && !moved && content >= 0 &&
            (::fstat(file.m_fd, &held) != 0 ||
             !CopyBytes(file.m_fd, content, static_cast<std::uint64_t>(held.st_size)))) {
            TraceLogWrite(
                ("The recording " + shown + " could not be written: " + std::strerror(errno))
                    .c_str());
        }
        // On the disk before it is listed and its note goes: a power cut may not leave a listed
        // recording unfinished.
        if (content >= 0 && ::fsync(content) != 0) {
            TraceLogWrite(
                ("The recording " + shown + " could not be synced: " + std::strerror(errno))
                    .c_str());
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
        const platform::FileStatus removed = RemoveRecordingNote(closed.programFolder, note);
        if (!removed && removed.error != platform::FileError::Missing) {
            return false;
        }
        std::lock_guard lock(file.m_mutex);
        file.m_fNoted = false;
    }
    closed.file.reset();
    return true;
}

std::uint32_t NoteKeeper::Run() {
    bool ending = false;
    for (;;) {
        std::optional<Job> job;
        {
            std::lock_guard lock(m_mutex);
            if (!m_jobs.empty()) {
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                ++m_nBusy;
            } else if (m_retry.empty() || ending || platform::StopRequested()) {
                // The end of the program: what is still held is let go and stays noted.
                m_retry.clear();
                m_fRunning = false;
                platform::CloseObject(h_Wake);
                platform::CloseOwnHandle(h_Thread);
                m_idle.notify_all();
                return 0;
            }
        }
        if (job) {
            if (job->framed) {
                Name(job->programFolder, *job->file);
            } else if (job->file) {
                Write(job->programFolder, *job->file);
            } else if (!FinishNow(*job->closed)) {
                std::lock_guard lock(m_mutex);
                m_retry.push_back(std::move(*job->closed));
            }
            job.reset();
            std::lock_guard lock(m_mutex);
            --m_nBusy;
            m_idle.notify_all();
            continue;
        }
        // Only steps to be tried again: a new job or a stop comes first.
        const std::uint32_t woke = platform::WaitForObject(h_Wake, kRetryMs);
        ending = woke == platform::kWaitFailed;
        if (woke == platform::kWaitTimeout) {
            std::vector<ClosedRecording> retry;
            {
                std::lock_guard lock(m_mutex);
                retry.swap(m_retry);
            }
            for (std::size_t i = 0; i < retry.size(); ++i) {
                {
                    // A job queued meanwhile, a new file's note above all, goes before the other
                    // tries: each may wait seconds for a lock.
                    std::lock_guard lock(m_mutex);
                    if (!m_jobs.empty()) {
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
    }
}

}  // namespace recording
