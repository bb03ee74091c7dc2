/*
 * Routes message boxes, questions and waits to the installed MessageSink, held in an atomic
 * pointer so any thread can read it. With none installed, texts go to the standard error stream,
 * questions answer No and waits still run. RunEventsWhile is the shared wait: a nested Qt event
 * loop that a 5 ms timer checks, or plain 5 ms sleeps when there is no application.
 */
#include "ui/message_sink.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "ui/string_table.h"

namespace ui {
namespace {

std::atomic<MessageSink*> g_sink{nullptr};

// How often a wait looks whether its work ended.
constexpr int kWaitLookMs = 5;

}  // namespace

// The default ignores the text: it shows nothing, keeps out user input and is never cancelled, so
// it always returns true.
bool MessageSink::ShowWaiting(const std::function<bool()>& running,
                              const std::function<std::string()>&) {
    RunEventsWhile(running, true);
    return true;
}

void RunEventsWhile(const std::function<bool()>& running, bool withoutUserInput) {
    // Without an application the calling thread only sleeps and polls.
    if (QCoreApplication::instance() == nullptr) {
        while (running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kWaitLookMs));
        }
        return;
    }
    QEventLoop loop;
    QTimer look;
    // Each timer tick checks `running` and quits the loop once it no longer holds.
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (!running()) {
            loop.quit();
        }
    });
    look.start(kWaitLookMs);
    // Checked once before exec so a wait that is already over never enters the loop.
    if (running()) {
        loop.exec(withoutUserInput ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
    }
}

bool ShowWaiting(const std::function<bool()>& running, const std::function<std::string()>& text) {
    if (MessageSink* sink = g_sink.load()) {
        return sink->ShowWaiting(running, text);
    }
    RunEventsWhile(running, true);
    return true;
}

bool IsGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    // No application counts as the GUI thread.
    return !app || QThread::currentThread() == app->thread();
}

void SetMessageSink(MessageSink* sink) {
    g_sink.store(sink);
}

MessageSink* CurrentMessageSink() {
    return g_sink.load();
}

void ShowMessage(const std::string& text) {
    if (MessageSink* sink = g_sink.load()) {
        sink->Show(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

bool AskQuestion(const std::string& question) {
    if (MessageSink* sink = g_sink.load()) {
        return sink->Ask(question);
    }
    std::fprintf(stderr, "%s\n", question.c_str());
    // With no sink to ask, the answer is No.
    return false;
}

bool AskToTryAgain(const std::string& question) {
    if (MessageSink* sink = g_sink.load()) {
        return sink->AskToTryAgain(question);
    }
    std::fprintf(stderr, "%s\n", question.c_str());
    return false;
}

void ShowMessage(std::uint32_t stringId) {
    ShowMessage(LoadString(stringId));
}

}  // namespace ui
