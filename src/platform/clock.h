#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// A wait without a time limit.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

// Milliseconds since an arbitrary origin, as a 32-bit counter that wraps after about 49.7 days.
// Compare ticks only by difference (now - then), never by order.
std::uint32_t GetTickCount();

// Every sleep, timed wait and tick runs `factor` times faster than real time. Tests use it to
// live through minutes of session time in seconds; the program never changes it. A change also
// reaches the waits already running: they end at their point of the clock, not of real time.
void SetClockSpeed(double factor);
double ClockSpeed();

// The point of the clock `ms` clock milliseconds from now, for a timed wait: it sleeps until
// NextLook() and ends once Passed() holds. Once the speed has been changed, NextLook() comes at
// least every few real milliseconds, so that a wait follows a later change of speed.
class ClockDeadline {
public:
    explicit ClockDeadline(std::uint32_t ms);
    bool Passed() const;
    std::chrono::steady_clock::time_point NextLook() const;

private:
    double m_tick;
};

}  // namespace platform
