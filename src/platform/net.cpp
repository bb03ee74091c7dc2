/*
 * Socket helpers whose waits also end when the calling thread is asked to stop. WaitFor polls a
 * descriptor together with the thread's stop descriptor, and the readable, writable and
 * bounded-connect calls are built on it. Name lookup takes dotted text at once; otherwise it runs
 * the installed resolver, or the system's, through an AsideCall. The resolver sits behind its own
 * mutex and each lookup holds its own shared copy, so replacing it does not pull it from under a
 * running lookup.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/aside_call.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace platform {
namespace {

Readiness WaitFor(int fd, short events, std::uint32_t timeoutMs) {
    const ClockDeadline deadline(timeoutMs);
    // A thread with no stop descriptor gets -1 here, and then only the socket is polled.
    pollfd fds[2] = {{fd, events, 0}, {CurrentStopFd(), POLLIN, 0}};
    const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    for (;;) {
        // Rounded up so poll does not return before the next look; a look already in the past
        // gives a zero timeout, a plain check.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline.NextLook() - std::chrono::steady_clock::now());
        const int n = ::poll(fds, count, static_cast<int>(std::max<long long>(left.count(), 0)));
        // An interrupted poll starts over with the time left worked out again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Checked before readiness, so a stop wins when both fire in the same poll.
        if (count == 2 && n > 0 && (fds[1].revents & POLLIN)) {
            return Readiness::Stopped;
        }
        if (n == 0) {
            if (!deadline.Passed()) {
                continue;  // the clock's speed changed meanwhile
            }
            return Readiness::TimedOut;
        }
        return Readiness::Ready;
    }
}

std::optional<in_addr_t> SystemResolve(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || !result) {
        return std::nullopt;
    }
    // Only the first result is used; its address is copied out before the list is freed.
    const in_addr_t address =
        reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(result);
    return address;
}

std::mutex g_resolverMutex;
std::shared_ptr<const NameResolver> g_resolver;

std::shared_ptr<const NameResolver> CurrentResolver() {
    std::lock_guard lock(g_resolverMutex);
    return g_resolver;
}

}  // namespace

SocketFd& SocketFd::operator=(SocketFd&& other) noexcept {
    // Guards self-move, which would otherwise close the descriptor it is about to keep.
    if (this != &other) {
        Close();
        m_fd = other.Release();
    }
    return *this;
}

int SocketFd::Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

int SocketFd::Close() {
    if (m_fd < 0) {
        return 0;
    }
    const int result = ::close(m_fd);
    m_fd = -1;
    // The descriptor is dropped even when close fails; the caller gets that errno.
    return result == 0 ? 0 : errno;
}

Readiness WaitReadable(int fd, std::uint32_t timeoutMs) {
    return WaitFor(fd, POLLIN, timeoutMs);
}

Readiness WaitWritable(int fd, std::uint32_t timeoutMs) {
    return WaitFor(fd, POLLOUT, timeoutMs);
}

int ConnectWithin(int fd, const sockaddr_in& address, std::uint32_t timeoutMs) {
    // The socket is non-blocking only for the connect; the original flags are put back on every
    // path past this check.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return errno;
    }
    int error =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    // Any other connect error is returned as it is; 0 means connected at once.
    if (error == EINPROGRESS) {
        switch (WaitWritable(fd, timeoutMs)) {
            case Readiness::Ready: {
                socklen_t length = sizeof error;
                // SO_ERROR holds the outcome of the pending connect, 0 on success.
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                    error = errno;
                }
                break;
            }
            case Readiness::TimedOut:
                error = ETIMEDOUT;
                break;
            case Readiness::Stopped:
                error = ECANCELED;
                break;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    return error;
}

ssize_t SendNoSignal(int fd, const void* data, std::size_t length) {
    // A peer that has gone gives EPIPE here rather than raising SIGPIPE.
    return ::send(fd, data, length, MSG_NOSIGNAL);
}

std::optional<in_addr_t> ResolveIPv4(const std::string& name) {
    if (name.empty()) {
        return std::nullopt;
    }
    // Dotted text needs no name server.
    if (in_addr dotted{}; ::inet_pton(AF_INET, name.c_str(), &dotted) == 1) {
        return dotted.s_addr;
    }
    // Name servers bring their own time-outs; what the wait adds is the way out on a stop.
    AsideCall<std::optional<in_addr_t>> lookup([name, resolver = CurrentResolver()] {
        return resolver ? (*resolver)(name) : SystemResolve(name);
    });
    // A wait that ends without a result reads as no address.
    return lookup.Wait(kInfinite).value_or(std::nullopt);
}

void SetNameResolver(NameResolver resolver) {
    std::lock_guard lock(g_resolverMutex);
    // An empty resolver clears the setting, and lookups go back to the system's.
    g_resolver = resolver ? std::make_shared<const NameResolver>(std::move(resolver)) : nullptr;
}

std::string LocalIPv4Address() {
    // Kept when getifaddrs fails or no non-loopback IPv4 interface is up; otherwise the first
    // match in list order wins.
    std::string address = "127.0.0.1";
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return address;
    }
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) &&
            !(i->ifa_flags & IFF_LOOPBACK)) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
                address = text;
                break;
            }
        }
    }
    ::freeifaddrs(list);
    return address;
}

}  // namespace platform
