#pragma once

// Message boxes. Every text the program shows in a box goes through one sink: the real box that
// the program installs at start (widgets/message_box.h), a recorder in tests. A box shown from a
// worker thread never blocks that thread. This side knows no widgets, so the layers below the
// dialogs can report without one.

#include <cstdint>
#include <functional>
#include <string>

namespace ui {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void Show(const std::string& text) = 0;
    // A question with the buttons Yes and No, asked on the GUI thread; true for Yes. A sink that
    // cannot ask shows the text and answers No.
    virtual bool Ask(const std::string& question) {
        Show(question);
        return false;
    }
    // The same for a save of what the user set or typed that could not be made: Yes, the
    // default, tries it again, so one Enter loses nothing.
    virtual bool AskToTryAgain(const std::string& question) { return Ask(question); }
    // Keeps the GUI thread's events, but for the user's input, running while `running()`
    // holds: a read or save waits for another copy of the program on a thread of its own. Past
    // a moment a box shows `text()` while it is not empty, looked at anew now and then, with
    // Cancel. False when the user chose Cancel while it still ran (the box goes at once; the
    // caller ends the wait). A sink that shows no box runs the events to the end.
    virtual bool ShowWaiting(const std::function<bool()>& running,
                             const std::function<std::string()>& text);
};

// How long a wait for another copy runs before the box shows it; its caller has waited a moment
// (kernel/copy_wait) before, so the box comes at 0.3 s.
inline constexpr int kWaitShownAfterMs = 250;

// Runs the GUI thread's events until `running()` no longer holds, without the user's input when
// `withoutUserInput` (it waits for later). Without an application it only waits.
void RunEventsWhile(const std::function<bool()>& running, bool withoutUserInput = false);

// True on the thread that runs the GUI event loop (also when there is no GUI at all).
bool IsGuiThread();

// Installs `sink` (not owned); with none installed a text goes to the standard error stream.
void SetMessageSink(MessageSink* sink);
MessageSink* CurrentMessageSink();

// Hands the text to the installed sink.
void ShowMessage(const std::string& text);
// The same with a text of the string table.
void ShowMessage(std::uint32_t stringId);
// Asks the installed sink (Yes: true); with none installed the text goes to the standard error
// stream and the answer is No.
bool AskQuestion(const std::string& question);
// The same through MessageSink::AskToTryAgain.
bool AskToTryAgain(const std::string& question);
// Through MessageSink::ShowWaiting; with none installed the events run to the end.
bool ShowWaiting(const std::function<bool()>& running, const std::function<std::string()>& text);

}  // namespace ui
