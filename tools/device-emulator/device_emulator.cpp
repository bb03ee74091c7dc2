#include "device_emulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "cgi_commands.h"
#include "connection.h"
#include "device_core.h"
#include "discovery_service.h"
#include "http_exchange.h"
#include "video_stream.h"

namespace device_emulator {

namespace {

// Beyond this many open connections a new one is closed at once.
constexpr std::size_t kMaxConnections = 64;
constexpr int kListenBacklog = 64;
// How often the listener looks for finished connection threads when nothing else happens.
constexpr int kReapIntervalMs = 200;

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A TCP socket on the loopback address at `port` that lets another socket of that kind share the
// port while it does not listen; -1 with errno when it cannot be bound.
int BoundSocket(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = LoopbackAddress(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

std::uint16_t BoundPort(int fd) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0
               ? ntohs(bound.sin_port)
               : 0;
}

// Loopback only: the emulator never listens where another machine could reach it. Port 0 picks a
// free one. The socket is bound to its port by number, which the system lets it keep while it
// stops listening (see ApplyListening).
int OpenListener(std::uint16_t port) {
    std::optional<HeldPort> free;
    if (port == 0) {
        free.emplace();
        port = free->Port();
    }
    const int fd = BoundSocket(port);
    if (fd < 0) {
        return -1;
    }
    if (::listen(fd, kListenBacklog) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

HeldPort::HeldPort() : fd_(BoundSocket(0)) {
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "device emulator: hold a port");
    }
    port_ = BoundPort(fd_);
}

HeldPort::HeldPort(HeldPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

HeldPort::~HeldPort() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

namespace {

void Signal(int event_fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(event_fd, &one, sizeof one);
}

}  // namespace

struct DeviceEmulator::Impl {
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    DeviceCore core;
    DiscoveryService discovery;
    bool accounts_placed = false;  // SECURE holds the accounts of the first Start; core.mutex
    int stop_fd = -1;  // signalled once by Stop(); every wait of every thread watches it
    int wake_fd = -1;  // tells the listener that the listening state should change
    std::thread listener;
    std::list<Worker> workers;             // the listener's own
    std::atomic<int> open_connections{0};  // accepted and not yet served to their end

    std::mutex listen_mutex;  // guards the fields below
    std::condition_variable listen_changed;
    std::uint16_t port = 0;
    int moved_fd = -1;       // listening on a new web port, not yet taken over by the listener
    int listen_fd = -1;      // bound to the port from the first Start on, listening or not
    bool accepting = false;  // listen_fd listens
    bool want_listening = true;
    unsigned listen_requests = 0;
    unsigned listen_done = 0;
    bool listen_ok = true;
    bool listener_alive = false;

    ~Impl() {
        if (listen_fd >= 0) {
            ::close(listen_fd);
        }
    }

    // The caller holds listen_mutex.
    bool ListenAt(std::uint16_t at);
    void StopListening();
    void ApplyListening();
    std::uint16_t WebPort();
    // After a request that may have changed the IP section; `before` is its web port until then.
    void FollowWebPort(std::uint16_t before);
    void ReapWorkers(bool all);
    void ListenLoop();
    void Serve(int fd);
};

// A device that stops listening, or is off, refuses connections on its port, which stays its own:
// a socket bound by number keeps its port through a shutdown and can listen on it again, and no
// socket the system gives a free port to (a bind to port 0, a connect's own port) is given this
// one meanwhile. Closing it instead would hand the port to whatever asks next, another device
// emulator among them, which would then answer this device's clients. The socket is closed only
// when the device moves to another port or the emulator ends.

// Listens on `at` (0: where the device was, or a free port the first time): on the kept socket
// when it is bound there, on a new one otherwise.
bool DeviceEmulator::Impl::ListenAt(std::uint16_t at) {
    if (listen_fd >= 0 && (at == 0 || BoundPort(listen_fd) == at) &&
        ::listen(listen_fd, kListenBacklog) == 0) {
        accepting = true;
        return true;
    }
    if (listen_fd >= 0) {
        ::close(listen_fd);
    }
    listen_fd = OpenListener(at);
    accepting = listen_fd >= 0;
    return accepting;
}

// Ends the listening and resets the connections not yet accepted, as a device going down does.
void DeviceEmulator::Impl::StopListening() {
    if (accepting) {
        ::shutdown(listen_fd, SHUT_RD);
        accepting = false;
    }
}

void DeviceEmulator::Impl::ApplyListening() {
    std::lock_guard lock(listen_mutex);
    if (listen_done == listen_requests) {
        return;
    }
    listen_ok = true;
    if (moved_fd >= 0) {
        if (listen_fd >= 0) {
            ::close(listen_fd);
        }
        listen_fd = std::exchange(moved_fd, -1);
        accepting = true;
    }
    if (want_listening && !accepting) {
        listen_ok = ListenAt(port);
    } else if (!want_listening) {
        StopListening();
    }
    listen_done = listen_requests;
    listen_changed.notify_all();
}

std::uint16_t DeviceEmulator::Impl::WebPort() {
    std::lock_guard lock(core.mutex);
    return core.sections.WebPort();
}

// Like a device given a new web port, the emulator listens there from now on, and already before
// it answers the request that moved it: a client that switches on that answer finds the port
// open, and the old one closed. The connections it has keep being served. A port that cannot be
// bound leaves it where it was.
void DeviceEmulator::Impl::FollowWebPort(std::uint16_t before) {
    const std::uint16_t web_port = WebPort();
    std::unique_lock lock(listen_mutex);
    if (web_port == 0 || web_port == before || web_port == port) {
        return;
    }
    if (want_listening && listener_alive) {
        const int fd = OpenListener(web_port);
        if (fd < 0) {
            std::fprintf(stderr, "device emulator: cannot move to port %u\n", unsigned{web_port});
            return;
        }
        if (moved_fd >= 0) {
            ::close(moved_fd);
        }
        // The listener takes it over at its next wake-up, closing the old port; until then
        // connections queue on the new one.
        moved_fd = fd;
        const unsigned request = ++listen_requests;
        Signal(wake_fd);
        listen_changed.wait(lock, [&] { return listen_done >= request || !listener_alive; });
    }
    port = web_port;
}

void DeviceEmulator::Impl::ReapWorkers(bool all) {
    for (auto it = workers.begin(); it != workers.end();) {
        if (all || it->done) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

void DeviceEmulator::Impl::ListenLoop() {
    for (;;) {
        ApplyListening();
        ReapWorkers(false);
        int fd;
        {
            std::lock_guard lock(listen_mutex);
            fd = accepting ? listen_fd : -1;
        }
        pollfd fds[3] = {{stop_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}, {fd, POLLIN, 0}};
        if (::poll(fds, 3, kReapIntervalMs) < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        if (fds[1].revents != 0) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(wake_fd, &count, sizeof count);
        }
        if (fd >= 0 && (fds[2].revents & POLLIN) != 0) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            if (workers.size() >= kMaxConnections) {
                ::close(client);
                continue;
            }
            ++open_connections;
            Worker& worker = workers.emplace_back();
            worker.thread = std::thread([this, client, &worker] {
                Serve(client);
                --open_connections;
                worker.done = true;
            });
        }
    }
    {
        // Before the workers are joined: one may be waiting for the listener to follow a move.
        std::lock_guard lock(listen_mutex);
        StopListening();
        if (moved_fd >= 0) {
            ::close(moved_fd);
            moved_fd = -1;
        }
        listen_done = listen_requests;
        listen_ok = false;
        listener_alive = false;
        listen_changed.notify_all();
    }
    ReapWorkers(true);
}

void DeviceEmulator::Impl::Serve(int fd) {
    Connection connection(fd, stop_fd);
    try {
        const RecordedRequest request = ReadRequest(connection);
        core.Record(request);
        if (!request.complete) {
            return;
        }
        const ReplyFaults faults = core.TakeFaults(request.path);
        if (faults.action == ReplyAction::CloseWithoutReply) {
            return;
        }
        if (faults.action == ReplyAction::Stall) {
            connection.Hold();
            return;
        }
        if (!connection.Pause(faults.reply_delay)) {
            return;
        }
        const CgiCommand* command = FindCommand(request.path);
        if (command == nullptr) {
            SendReply(connection, Reply{404, "", "text/plain"}, faults);
            return;
        }
        if (const std::optional<Reply> refusal = RefuseWithoutSession(core, *command, request)) {
            SendReply(connection, *refusal, faults);
            return;
        }
        if (command->answer != nullptr) {
            const std::uint16_t web_port = WebPort();
            Reply reply = command->answer(core, request);
            if (reply.status == 200 && (faults.status == 0 || faults.status == 200)) {
                FollowWebPort(web_port);
            }
            if (!reply.close_without_reply) {
                SendReply(connection, std::move(reply), faults);
            }
        } else if (faults.status != 0 || faults.body) {
            // A device that turns the client away answers a stream request like a command.
            SendReply(connection, Reply{}, faults);
        } else if (command->stream != nullptr) {
            command->stream(core, connection, request);
        } else {
            RunVideoStream(core, connection);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "device emulator: connection dropped: %s\n", e.what());
    }
}

DeviceEmulator::DeviceEmulator() : impl_(std::make_unique<Impl>()) {}

DeviceEmulator::~DeviceEmulator() {
    Stop();
}

void DeviceEmulator::Start(std::uint16_t port) {
    Stop();
    std::uint16_t bound;
    {
        std::lock_guard lock(impl_->listen_mutex);
        if (!impl_->ListenAt(port)) {
            throw std::system_error(errno, std::generic_category(), "device emulator: listen");
        }
        bound = BoundPort(impl_->listen_fd);
        impl_->port = bound;
        impl_->want_listening = true;
        impl_->listen_ok = true;
        impl_->listener_alive = true;
    }
    impl_->stop_fd = ::eventfd(0, EFD_CLOEXEC);
    impl_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
        std::lock_guard lock(impl_->core.mutex);
        impl_->core.sections.SetWebPort(bound);
        // The accounts the device starts with; a restart keeps what the client sent since.
        if (!impl_->accounts_placed) {
            impl_->core.sections.SetAccounts(impl_->core.settings.accounts);
            impl_->accounts_placed = true;
        }
    }
    impl_->listener = std::thread([this] { impl_->ListenLoop(); });
}

void DeviceEmulator::Stop() {
    impl_->discovery.Stop();
    if (!impl_->listener.joinable()) {
        return;
    }
    Signal(impl_->stop_fd);
    impl_->listener.join();
    ::close(impl_->stop_fd);
    ::close(impl_->wake_fd);
    impl_->stop_fd = impl_->wake_fd = -1;
}

int DeviceEmulator::OpenConnections() const {
    return impl_->open_connections;
}

std::uint16_t DeviceEmulator::Port() const {
    std::lock_guard lock(impl_->listen_mutex);
    return impl_->port;
}

bool DeviceEmulator::SetListening(bool listening) {
    std::unique_lock lock(impl_->listen_mutex);
    if (!impl_->listener_alive) {
        return false;
    }
    impl_->want_listening = listening;
    const unsigned request = ++impl_->listen_requests;
    Signal(impl_->wake_fd);
    impl_->listen_changed.wait(
        lock, [&] { return impl_->listen_done >= request || !impl_->listener_alive; });
    return impl_->listen_ok;
}

Settings DeviceEmulator::Snapshot() const {
    std::lock_guard lock(impl_->core.mutex);
    return impl_->core.settings;
}

void DeviceEmulator::Update(const std::function<void(Settings&)>& change) {
    std::lock_guard lock(impl_->core.mutex);
    change(impl_->core.settings);
}

std::optional<std::string> DeviceEmulator::Section(std::string_view name) const {
    const SectionInfo* section = FindSection(name);
    if (section == nullptr) {
        return std::nullopt;
    }
    std::lock_guard lock(impl_->core.mutex);
    return impl_->core.sections.Get(*section);
}

bool DeviceEmulator::SetSection(std::string_view name, std::string bytes) {
    const SectionInfo* section = FindSection(name);
    std::lock_guard lock(impl_->core.mutex);
    return section != nullptr && impl_->core.sections.Set(*section, std::move(bytes));
}

std::uint16_t DeviceEmulator::StartDiscovery(std::uint16_t port) {
    return impl_->discovery.Start(impl_->core, port, impl_->port);
}

std::uint16_t DeviceEmulator::DiscoveryPort() const {
    return impl_->discovery.Port();
}

std::vector<std::string> DeviceEmulator::Datagrams() const {
    std::lock_guard lock(impl_->core.log_mutex);
    return impl_->core.datagrams;
}

bool DeviceEmulator::WaitForDatagrams(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->core.log_mutex);
    return impl_->core.log_changed.wait_for(lock, timeout,
                                            [&] { return impl_->core.datagrams.size() >= count; });
}

std::vector<RecordedRequest> DeviceEmulator::Requests(std::string_view path) const {
    std::lock_guard lock(impl_->core.log_mutex);
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : impl_->core.log) {
        if (path.empty() || request.path == path) {
            found.push_back(request);
        }
    }
    return found;
}

bool DeviceEmulator::WaitForRequests(std::string_view path, std::size_t count,
                                     std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->core.log_mutex);
    return impl_->core.log_changed.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(
                   impl_->core.log.begin(), impl_->core.log.end(), [&](const RecordedRequest& r) {
                       return path.empty() || r.path == path;
                   })) >= count;
    });
}

void DeviceEmulator::ClearRequests() {
    std::lock_guard lock(impl_->core.log_mutex);
    impl_->core.log.clear();
}

}  // namespace device_emulator
