#include "platform/clock.h"

#include <algorithm>
#include <mutex>

namespace platform {
namespace {

// While the speed may change, a wait looks again this often to follow it.
constexpr auto kLookWhileVaried = std::chrono::milliseconds(20);

struct ClockState {
    std::mutex mutex;
    double speed = 1.0;
    bool varied = false;  // the speed has been set
    // Tick value and real time at the last speed change, so a change never makes ticks jump.
    double baseTick = 0.0;
    std::chrono::steady_clock::time_point baseReal = std::chrono::steady_clock::now();
};

ClockState& State() {
    static ClockState state;
    return state;
}

double TickAt(const ClockState& s, std::chrono::steady_clock::time_point t) {
    const std::chrono::duration<double, std::milli> real = t - s.baseReal;
    return s.baseTick + real.count() * s.speed;
}

double TickNow() {
    ClockState& s = State();
    std::lock_guard lock(s.mutex);
    return TickAt(s, std::chrono::steady_clock::now());
}

}  // namespace

std::uint32_t GetTickCount() {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(TickNow()));
}

void SetClockSpeed(double factor) {
    ClockState& s = State();
    std::lock_guard lock(s.mutex);
    const auto now = std::chrono::steady_clock::now();
    s.baseTick = TickAt(s, now);
    s.baseReal = now;
    s.speed = factor > 0.0 ? factor : 1.0;
    s.varied = true;
}

double ClockSpeed() {
    ClockState& s = State();
    std::lock_guard lock(s.mutex);
    return s.speed;
}

ClockDeadline::ClockDeadline(std::uint32_t ms) : m_tick(TickNow() + ms) {}

bool ClockDeadline::Passed() const {
    return TickNow() >= m_tick;
}

std::chrono::steady_clock::time_point ClockDeadline::NextLook() const {
    ClockState& s = State();
    std::lock_guard lock(s.mutex);
    // Rounded up, so that a wait that wakes at this time finds the deadline passed.
    const std::chrono::duration<double, std::milli> left((m_tick - s.baseTick) / s.speed);
    const auto at = s.baseReal + std::chrono::ceil<std::chrono::steady_clock::duration>(left);
    return s.varied ? std::min(at, std::chrono::steady_clock::now() + kLookWhileVaried) : at;
}

}  // namespace platform
