#pragma once

// Posted window messages. A worker thread never calls a widget: it posts a message to a window,
// which receives it on the GUI thread through its message table. Posting never blocks, and a
// message to a window that has gone meanwhile is dropped.

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>

namespace ui {

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

// Names a MessageWindow across threads; 0 is no window.
using WindowHandle = std::uint32_t;

class MessageWindow {
public:
    MessageWindow();
    virtual ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    WindowHandle Handle() const { return m_hWnd; }

    // Called on the GUI thread for each message posted to this window. True when handled.
    virtual bool OnMessage(std::uint32_t msg, WPARAM wParam, LPARAM lParam) = 0;

private:
    WindowHandle m_hWnd;
};

// Whose work a thread does, when that work can end before the thread does: a stream session that
// a tear-down ends while one of its threads is late. What such a thread posts to a window (a
// message, or a call queued with PostOwnedCall) carries its owner, and is delivered only while
// the owner has not ended, as the owner's work.
class WorkOwner {
public:
    virtual ~WorkOwner() = default;
    // Runs `work` on the calling thread as the owner's (ThisThreadWorkOwner is the owner
    // meanwhile) unless the owner has ended; false, `work` not run, when it has.
    virtual bool RunAsOwn(const std::function<void()>& work) = 0;
};

// The owner the calling thread works for now; null for none.
std::shared_ptr<WorkOwner> ThisThreadWorkOwner();

// Names `owner` as the calling thread's for the scope's life; the one before comes back after.
class WorkOwnerScope {
public:
    explicit WorkOwnerScope(std::weak_ptr<WorkOwner> owner);
    ~WorkOwnerScope();
    WorkOwnerScope(const WorkOwnerScope&) = delete;
    WorkOwnerScope& operator=(const WorkOwnerScope&) = delete;

private:
    std::weak_ptr<WorkOwner> m_previous;
};

// Queues the message for the window. False when there is no such window or no GUI event loop.
// Posted by a thread that works for an owner, it is delivered only while that owner lasts.
bool PostMessage(WindowHandle window, std::uint32_t msg, WPARAM wParam, LPARAM lParam);

// Delivers every message posted so far (tests, and loops that wait for a worker's answer).
void ProcessPostedMessages();

// A window's message table: one row per message, each naming the member that handles it.
template <class Window>
struct MessageMapEntry {
    std::uint32_t msg;
    void (Window::*handler)(WPARAM, LPARAM);
};

template <class Window, std::size_t N>
bool DispatchMessage(Window& window, const MessageMapEntry<Window> (&map)[N], std::uint32_t msg,
                     WPARAM wParam, LPARAM lParam) {
    for (const auto& entry : map) {
        if (entry.msg == msg) {
            (window.*entry.handler)(wParam, lParam);
            return true;
        }
    }
    return false;
}

}  // namespace ui
