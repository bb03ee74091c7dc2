/*
 * Reads, writes and waits on an accepted socket using poll, where every wait also watches the stop
 * event so a stop ends it at once. Wait is the readiness check that ReadSome and WriteAll make
 * before each recv or send. WritePieces splits output into WriteAll calls with Pause between them,
 * and Hold drains input until the peer or the stop ends it. The destructor closes fd_ but not
 * stop_fd_.
 */
#include "connection.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace device_emulator {

Connection::Connection(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}

Connection::~Connection() {
    ::close(fd_);
}

Connection::Io Connection::Wait(short events, std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
    if (n < 0) {
        // An interrupted poll is reported as a timeout rather than a failure.
        return errno == EINTR ? Io::TimedOut : Io::Failed;
    }
    // The stop is checked before the socket's events, so it wins even when data is ready at the
    // same moment.
    if (fds[1].revents != 0) {
        return Io::Stopped;
    }
    return n == 0 ? Io::TimedOut : Io::Ok;
}

Connection::Io Connection::ReadSome(std::string& into, std::size_t max,
                                    std::chrono::milliseconds timeout) {
    if (const Io ready = Wait(POLLIN, timeout); ready != Io::Ok) {
        return ready;
    }
    const std::size_t old_size = into.size();
    // Grows into so recv writes straight into it, then shrinks to what arrived: size 10, max 4096
    // and 100 received leave size 110.
    into.resize(old_size + max);
    const ssize_t n = ::recv(fd_, into.data() + old_size, max, 0);
    into.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n == 0) {
        return Io::Closed;
    }
    return n < 0 ? Io::Failed : Io::Ok;
}

Connection::Io Connection::WriteAll(std::string_view bytes, std::chrono::milliseconds timeout) {
    while (!bytes.empty()) {
        if (const Io ready = Wait(POLLOUT, timeout); ready != Io::Ok) {
            return ready;
        }
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return Io::Failed;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return Io::Ok;
}

bool Connection::WritePieces(std::string_view bytes, std::vector<std::size_t> cuts,
                             std::chrono::milliseconds pause, std::chrono::milliseconds timeout) {
    // Cuts at 0 or past the end would make empty pieces: 10 bytes with cuts {7, 3, 3, 0, 12}
    // become {3, 7, 10}, pieces of 3, 4 and 3 bytes.
    std::erase_if(cuts, [&](std::size_t cut) { return cut == 0 || cut >= bytes.size(); });
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    cuts.push_back(bytes.size());
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        if (from != 0 && !Pause(pause)) {
            return false;
        }
        if (WriteAll(bytes.substr(from, cut - from), timeout) != Io::Ok) {
            return false;
        }
        from = cut;
    }
    return true;
}

bool Connection::Pause(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) {
        return true;
    }
    pollfd stop = {stop_fd_, POLLIN, 0};
    // An interrupted poll only shortens the pause.
    return ::poll(&stop, 1, static_cast<int>(duration.count())) <= 0;
}

bool Connection::WaitUntilQueuedAtMost(std::size_t bytes, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kLook = std::chrono::milliseconds(2);
    int queued = 0;
    int before = -1;
    Clock::time_point moved = Clock::now();
    while (::ioctl(fd_, SIOCOUTQ, &queued) == 0 && static_cast<std::size_t>(queued) > bytes) {
        // The timeout counts from the queue's last change, so a peer that keeps taking bytes,
        // however slowly, is waited for.
        if (queued != before) {
            before = queued;
            moved = Clock::now();
        } else if (Clock::now() - moved > timeout) {
            return false;
        }
        // Only the stop and an ended connection cut the look short; POLLOUT would not wait.
        pollfd fds[2] = {{fd_, 0, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(kLook.count())) != 0 &&
            (fds[1].revents != 0 || fds[0].revents != 0)) {
            return false;
        }
    }
    return true;
}

void Connection::Hold() {
    std::string discard;
    for (;;) {
        discard.clear();
        const Io io = ReadSome(discard, 4096, std::chrono::milliseconds(-1));
        // With no time limit, TimedOut here comes only from an interrupted poll, so reading goes
        // on.
        if (io != Io::Ok && io != Io::TimedOut) {
            return;
        }
    }
}

}  // namespace device_emulator
