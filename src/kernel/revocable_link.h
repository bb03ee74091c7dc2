#pragma once

// The way a thread that may outlast an owner (a window) calls into it: it takes a use of the
// link for the length of its call, and the owner's close revokes the link and waits for the uses
// already taken. Whatever a thread loaded before the close, nothing reaches the owner after it.
// A use is held only for a call that waits for nothing, so the close waits a moment at most.

#include <condition_variable>
#include <cstddef>
#include <mutex>

template <class T>
class RevocableLink {
public:
    // One call's hold on the target: empty when there is none (not attached, or revoked).
    class Use {
    public:
        Use() = default;
        Use(Use&& other) noexcept : m_link(other.m_link), m_target(other.m_target) {
            other.m_link = nullptr;
            other.m_target = nullptr;
        }
        Use& operator=(Use&&) = delete;
        Use(const Use&) = delete;
        ~Use() {
            if (m_link) {
                m_link->Release();
            }
        }

        explicit operator bool() const { return m_target != nullptr; }
        T* operator->() const { return m_target; }
        T& operator*() const { return *m_target; }

    private:
        friend class RevocableLink;
        Use(RevocableLink* link, T* target) : m_link(link), m_target(target) {}

        RevocableLink* m_link = nullptr;
        T* m_target = nullptr;
    };

    RevocableLink() = default;
    RevocableLink(const RevocableLink&) = delete;
    RevocableLink& operator=(const RevocableLink&) = delete;

    // A use of the target for one call; empty once the target was revoked.
    Use Acquire() {
        std::lock_guard lock(m_mutex);
        if (!m_target) {
            return {};
        }
        ++m_nUses;
        return {this, m_target};
    }

    void Attach(T* target) {
        std::lock_guard lock(m_mutex);
        m_target = target;
    }

    // Detaches `target` if it is the one attached, and returns once no use of it is left: from
    // here on the target may go. The caller holds no use itself.
    void Revoke(T* target) {
        std::unique_lock lock(m_mutex);
        if (m_target == target) {
            m_target = nullptr;
        }
        m_released.wait(lock, [this] { return m_nUses == 0; });
    }

private:
    void Release() {
        std::lock_guard lock(m_mutex);
        if (--m_nUses == 0) {
            m_released.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_released;
    T* m_target = nullptr;
    std::size_t m_nUses = 0;
};
