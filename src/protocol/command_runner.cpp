#include "protocol/command_runner.h"

#include <mutex>

#include "platform/clock.h"
#include "platform/thread.h"

// What one worker thread shares with the runner. A cancelled worker is let go with its own, so
// a command still unwinding can neither take a later command nor post to an owner that is gone.
struct CommandRunner::Worker {
    explicit Worker(Post poster)
        : post(std::move(poster)), jobReady(platform::CreateEventObject(false, false)) {}
    ~Worker() { platform::CloseObject(jobReady); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    const Post post;
    const platform::Handle jobReady;
    std::mutex mutex;
    Job job;                 // guarded by mutex
    bool delivering = true;  // guarded by mutex; false once cancelled: nothing more is posted
};

CommandRunner::CommandRunner(Post post) : m_post(std::move(post)) {}

CommandRunner::~CommandRunner() {
    Cancel();
}

bool CommandRunner::Start(std::function<void()> work, std::function<void()> done) {
    return StartJob([work = std::move(work), done = std::move(done)]() mutable {
        work();
        return std::move(done);
    });
}

bool CommandRunner::StartJob(Job job) {
    if (m_busy.load()) {
        return false;
    }
    if (!m_worker) {
        auto worker = std::make_shared<Worker>(m_post);
        if (!worker->jobReady) {
            return false;
        }
        m_thread = platform::StartThread([this, worker] { return WorkerThread(this, worker); });
        if (!m_thread.Get()) {
            return false;
        }
        m_worker = std::move(worker);
    }
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->job = std::move(job);
    }
    m_busy = true;
    platform::SetEvent(m_worker->jobReady);
    return true;
}

void CommandRunner::Cancel() {
    if (m_worker) {
        std::lock_guard lock(m_worker->mutex);
        m_worker->delivering = false;
        m_worker->job = nullptr;
    }
    m_worker.reset();
    // Not joined: the window's thread waits for no command. The stop fails the command's blocking
    // calls at once, and what is left of it ends on its own, holding only its worker.
    platform::RequestStop(m_thread.Get());
    platform::CloseObject(m_thread);
    m_busy = false;
}

std::uint32_t CommandRunner::WorkerThread(CommandRunner* runner,
                                          const std::shared_ptr<Worker>& worker) {
    while (platform::WaitForObject(worker->jobReady, platform::kInfinite) ==
           platform::kWaitObject0) {
        Job job;
        {
            std::lock_guard lock(worker->mutex);
            job = std::move(worker->job);
            worker->job = nullptr;
        }
        if (!job) {
            continue;
        }
        std::function<void()> finish = job();
        // Posted under the lock, so that once a cancel has returned no post is under way.
        std::lock_guard lock(worker->mutex);
        if (!worker->delivering) {
            break;
        }
        worker->post([runner, worker, finish = std::move(finish)] {
            // A cancelled command's result arrives at a window that has moved on, or is gone.
            {
                std::lock_guard lock(worker->mutex);
                if (!worker->delivering) {
                    return;
                }
            }
            runner->m_busy = false;
            if (finish) {
                finish();
            }
        });
    }
    return 0;
}
