#include "platform/aside_call.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "platform/clock.h"
#include "platform/net.h"

namespace platform::aside {

namespace {

// A wait without bound looks again now and then: a program clock run fast by a test must not
// turn it into one that ends.
constexpr std::uint32_t kLongestLookMs = 3'600'000;
// How often a bounded wait looks how long the call has run.
constexpr std::uint32_t kLookMs = 20;

}  // namespace

Shared::Shared() : doneFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Shared::~Shared() {
    if (doneFd >= 0) {
        ::close(doneFd);
    }
}

void Shared::Began() {
    m_began = std::uint64_t{GetTickCount()} + 1;
}

std::uint32_t Shared::RunningForMs() const {
    const std::uint64_t began = m_began;
    return began == 0 ? 0 : GetTickCount() - static_cast<std::uint32_t>(began - 1);
}

void Shared::Done() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(doneFd, &one, sizeof one);
}

bool StartHelper(std::function<void()> body) {
    try {
        // Detached: it owns nothing of anyone else's, and nothing can wake it from the call.
        std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool WaitForEnd(const Shared& shared, std::uint32_t timeoutMs) {
    for (;;) {
        const Readiness ready =
            WaitReadable(shared.doneFd, timeoutMs == kInfinite ? kLongestLookMs : kLookMs);
        if (ready != Readiness::TimedOut) {
            return ready == Readiness::Ready;
        }
        if (timeoutMs != kInfinite && shared.RunningForMs() >= timeoutMs) {
            return false;
        }
    }
}

}  // namespace platform::aside
