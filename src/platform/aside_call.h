#pragma once

// A call that may stay in the kernel for as long as something outside does not answer (a name
// server that never replies, a network share or a USB disk that stopped), which no stop request
// can wake. It runs on a helper thread of its own that owns nothing shared: the thread that asked
// for it waits only as long as it chooses, and a stop request ends that wait at once. The helper
// finishes in the background; whichever of the two lets go last frees what they share. A copy
// of an AsideCall stands for the same call.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

namespace aside {

// What the helper and its caller share: when the call began, and its end, readable on `doneFd`.
struct Shared {
    Shared();
    ~Shared();
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // Called by the helper as the call begins, and as it ends.
    void Began();
    void Done();
    // How long the call has run, in ms of the program clock; 0 while it has not begun.
    std::uint32_t RunningForMs() const;

    std::mutex mutex;
    const int doneFd;

private:
    // The program clock's tick when it began, plus one; 0 before.
    std::atomic<std::uint64_t> m_began{0};
};

// Starts `body` on a helper thread, which owns what it captured; false when none could be started.
bool StartHelper(std::function<void()> body);

// Waits for the call's end until it has run `timeoutMs` of the program clock (platform::kInfinite:
// without bound): a busy machine that has not yet run the helper is not taken for a call that
// does not answer. False when it runs on, or when the calling thread was asked to stop.
bool WaitForEnd(const Shared& shared, std::uint32_t timeoutMs);

}  // namespace aside

template <class T>
class AsideCall {
public:
    explicit AsideCall(std::function<T()> call) : m_state(std::make_shared<State>()) {
        m_started =
            m_state->doneFd >= 0 && aside::StartHelper([state = m_state, call = std::move(call)] {
                state->Began();
                T result = call();
                std::lock_guard lock(state->mutex);
                state->result = std::move(result);
                state->Done();
            });
    }

    // False when no helper could be started: the call was not made.
    bool Started() const { return m_started; }

    // How long the call has run, in ms of the program clock; 0 while it has not begun.
    std::uint32_t RunningForMs() const { return m_started ? m_state->RunningForMs() : 0; }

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
