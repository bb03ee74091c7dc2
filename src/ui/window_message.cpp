/*
 * Gives each MessageWindow a numeric handle and registers it in a mutex-guarded map for its
 * lifetime, so a posted message can name a window that may be gone by delivery. PostMessage queues
 * the delivery on the application object through PostOwnedCall, and the thread-local owner set by
 * WorkOwnerScope decides whether it still runs.
 */
#include "ui/window_message.h"

#include <QCoreApplication>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "ui/queued_call.h"

namespace ui {
namespace {

std::mutex g_mutex;
std::unordered_map<WindowHandle, MessageWindow*> g_windows;
// Handles start at 1, so 0 stays free for no window.
WindowHandle g_nextHandle = 1;

// Weak, so naming a thread's owner never keeps it alive.
thread_local std::weak_ptr<WorkOwner> t_workOwner;

MessageWindow* Find(WindowHandle h) {
    std::lock_guard lock(g_mutex);
    const auto it = g_windows.find(h);
    return it == g_windows.end() ? nullptr : it->second;
}

}  // namespace

std::shared_ptr<WorkOwner> ThisThreadWorkOwner() {
    return t_workOwner.lock();
}

WorkOwnerScope::WorkOwnerScope(std::weak_ptr<WorkOwner> owner)
    : m_previous(std::exchange(t_workOwner, std::move(owner))) {}

WorkOwnerScope::~WorkOwnerScope() {
    t_workOwner = std::move(m_previous);
}

MessageWindow::MessageWindow() {
    std::lock_guard lock(g_mutex);
    m_hWnd = g_nextHandle++;
    g_windows.emplace(m_hWnd, this);
}

MessageWindow::~MessageWindow() {
    std::lock_guard lock(g_mutex);
    g_windows.erase(m_hWnd);
}

bool PostMessage(WindowHandle window, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
    QCoreApplication* app = QCoreApplication::instance();
    // Fails at once with no application or an unknown handle.
    if (!app || !Find(window)) {
        return false;
    }
    // The window is looked up again on delivery: it may have closed in between.
    return PostOwnedCall(app, [=] {
        if (MessageWindow* w = Find(window)) {
            w->OnMessage(msg, wParam, lParam);
        }
    });
}

void ProcessPostedMessages() {
    QCoreApplication::sendPostedEvents();
}

}  // namespace ui
