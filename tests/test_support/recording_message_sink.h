#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ui/message_sink.h"

namespace test_support {

// Records every message box text instead of showing it; installed for the life of the object.
class RecordingMessageSink : public ui::MessageSink {
public:
    RecordingMessageSink() : m_previous(ui::CurrentMessageSink()) { ui::SetMessageSink(this); }
    ~RecordingMessageSink() override { ui::SetMessageSink(m_previous); }

    void Show(const std::string& text) override {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(text);
    }

    // A question is recorded like a text and answered as SetAnswer said (No until then), after
    // what the user does meanwhile.
    bool Ask(const std::string& question) override {
        std::function<void()> meanwhile;
        {
            std::lock_guard lock(m_mutex);
            m_texts.push_back(question);
            meanwhile = m_meanwhile;
        }
        if (meanwhile) {
            meanwhile();
        }
        std::lock_guard lock(m_mutex);
        return m_answer;
    }
    void SetAnswer(bool yes, std::function<void()> meanwhile = {}) {
        std::lock_guard lock(m_mutex);
        m_answer = yes;
        m_meanwhile = std::move(meanwhile);
    }

    // A wait for another copy runs the events, but for the user's input, as the program's box
    // does; once the box would show, and the wait's text names what it waits for, that text is
    // recorded (Waits) and, after CancelWaits(true), Cancel is chosen.
    bool ShowWaiting(const std::function<bool()>& running,
                     const std::function<std::string()>& text) override {
        using Clock = std::chrono::steady_clock;
        auto due = Clock::now() + std::chrono::milliseconds(ui::kWaitShownAfterMs);
        std::string said;
        for (;;) {
            ui::RunEventsWhile([&] { return running() && Clock::now() < due; }, true);
            if (!running()) {
                return true;
            }
            said = text();
            if (!said.empty()) {
                break;
            }
            due = Clock::now() + std::chrono::milliseconds(ui::kWaitShownAfterMs);
        }
        bool cancel = false;
        {
            std::lock_guard lock(m_mutex);
            m_waits.push_back(said);
            cancel = m_cancelWaits;
        }
        if (cancel) {
            return false;
        }
        ui::RunEventsWhile(running, true);
        return true;
    }
    void CancelWaits(bool cancel) {
        std::lock_guard lock(m_mutex);
        m_cancelWaits = cancel;
    }
    std::vector<std::string> Waits() const {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }

    std::vector<std::string> Texts() const {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    ui::MessageSink* m_previous;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
    bool m_answer = false;
    std::function<void()> m_meanwhile;
    std::vector<std::string> m_waits;
    bool m_cancelWaits = false;
};

}  // namespace test_support
