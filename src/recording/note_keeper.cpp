#include "recording/note_keeper.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "kernel/trace_log.h"
#include "platform/thread.h"

namespace recording {

void NoteTicket::Wait() {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_fDone; });
}

void NoteTicket::Done(platform::FileStatus status) {
    std::lock_guard lock(m_mutex);
    m_status = status;
    m_fDone = true;
    m_done.notify_all();
}

platform::FileStatus NoteTicket::Status() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

NoteKeeper& NoteKeeper::Instance() {
    // Never destroyed: a recorder may close its file while the program ends.
    static NoteKeeper* const keeper = new NoteKeeper;
    return *keeper;
}

std::shared_ptr<NoteTicket> NoteKeeper::Note(std::string programFolder, RecordingNote note) {
    auto ticket = std::make_shared<NoteTicket>();
    Queue({std::move(programFolder), std::move(note), ticket, false, std::nullopt});
    return ticket;
}

std::shared_ptr<NoteTicket> NoteKeeper::Forget(std::string programFolder, RecordingNote note) {
    auto ticket = std::make_shared<NoteTicket>();
    Queue({std::move(programFolder), std::move(note), ticket, true, std::nullopt});
    return ticket;
}

void NoteKeeper::Finish(ClosedRecording closed) {
    Queue({{}, {}, nullptr, false, std::move(closed)});
}

void NoteKeeper::Queue(Job job) {
    std::lock_guard lock(m_mutex);
    if (!m_fRunning) {
        h_Wake = platform::CreateEventObject(false, false);
        h_Thread = platform::StartThread([this] { return Run(); });
        if (!h_Thread) {
            // Nothing is lost: what stays noted is the next start's.
            platform::CloseObject(h_Wake);
            if (job.ticket) {
                job.ticket->Done({platform::FileError::System, EAGAIN});
            }
            if (job.closed && job.closed->heldFd >= 0) {
                ::close(job.closed->heldFd);
            }
            return;
        }
        m_fRunning = true;
    }
    // A new file's note goes before the closes waiting: until it is written a crash would leave
    // the file unknown. A close never passes its own file's note, queued before it.
    const auto firstClose = std::find_if(m_jobs.begin(), m_jobs.end(),
                                         [](const Job& queued) { return !queued.ticket; });
    m_jobs.insert(job.ticket ? firstClose : m_jobs.end(), std::move(job));
    platform::SetEvent(h_Wake);
}

void NoteKeeper::Drain() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_jobs.empty() && m_nBusy == 0; });
}

bool NoteKeeper::FinishNow(ClosedRecording& closed) {
    const std::string shown = closed.note.Path().string();
    // On the disk before it is listed and its note goes: a power cut may not leave a listed
    // recording unfinished.
    if (closed.heldFd >= 0 && ::fsync(closed.heldFd) != 0) {
        TraceLogWrite(
            ("The recording " + shown + " could not be synced: " + std::strerror(errno)).c_str());
    }
    RecordingStepDone("finished");
    if (closed.entry) {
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
    const platform::FileStatus removed = RemoveRecordingNote(closed.programFolder, closed.note);
    if (!removed && removed.error != platform::FileError::Missing) {
        return false;
    }
    if (closed.heldFd >= 0) {
        ::close(std::exchange(closed.heldFd, -1));
    }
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
                for (ClosedRecording& closed : m_retry) {
                    if (closed.heldFd >= 0) {
                        ::close(closed.heldFd);
                    }
                }
                m_retry.clear();
                m_fRunning = false;
                platform::CloseObject(h_Wake);
                platform::CloseOwnHandle(h_Thread);
                m_idle.notify_all();
                return 0;
            }
        }
        if (job) {
            if (job->ticket) {
                job->ticket->Done(job->forget ? RemoveRecordingNote(job->programFolder, job->note)
                                              : AddRecordingNote(job->programFolder, job->note));
            } else if (!FinishNow(*job->closed)) {
                std::lock_guard lock(m_mutex);
                m_retry.push_back(std::move(*job->closed));
            }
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
