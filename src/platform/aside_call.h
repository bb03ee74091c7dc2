#pragma once

// A call that may stay in the kernel for as long as something outside does not answer (a name
// server that never replies, a network share or a USB disk that stopped), which no stop request
// can wake. It runs on a helper thread of its own that owns nothing shared: the thread that asked
// for it waits only as long as it chooses, and a stop request ends that wait at once. The helper
// finishes in the background; whichever of the two lets go last frees what they share.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

namespace aside {

// What the helper and its caller share: the end of the call, readable on `doneFd`.
struct Shared {
    Shared();
    ~Shared();
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // Tells the waiter that the call has ended.
    void Done();

    std::mutex mutex;
    const int doneFd;
};

// Starts `body` on a helper thread, which owns what it captured; false when none could be started.
bool StartHelper(std::function<void()> body);

// Waits up to `timeoutMs` of the program clock (platform::kInfinite: without bound) for the
// call's end; false when it runs on, or when the calling thread was asked to stop.
bool WaitForEnd(const Shared& shared, std::uint32_t timeoutMs);

}  // namespace aside

template <class T>
class AsideCall {
public:
    explicit AsideCall(std::function<T()> call) : m_state(std::make_shared<State>()) {
        m_started =
            m_state->doneFd >= 0 && aside::StartHelper([state = m_state, call = std::move(call)] {
                T result = call();
                std::lock_guard lock(state->mutex);
                state->result = std::move(result);
                state->Done();
            });
    }

    // False when no helper could be started: the call was not made.
    bool Started() const { return m_started; }

    // Waits as aside::WaitForEnd does; the call's result once it has ended, nullopt while it runs
    // on (or was never started).
    std::optional<T> Wait(std::uint32_t timeoutMs) {
        if (!m_started || !aside::WaitForEnd(*m_state, timeoutMs)) {
            return std::nullopt;
        }
        std::lock_guard lock(m_state->mutex);
        return m_state->result;
    }

private:
    struct State : aside::Shared {
        std::optional<T> result;
    };

    std::shared_ptr<State> m_state;
    bool m_started = false;
};

}  // namespace platform
