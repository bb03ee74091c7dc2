#pragma once

// The program's real message box behind ui::ShowMessage: a box with one OK button, modal on the
// GUI thread and queued to the GUI thread from a worker, so a worker never waits for a click.

#include "ui/message_sink.h"

class QWidget;

namespace ui {

// How far below and right of the newest box shown a box opens: a title bar with its border, as
// `box`'s style draws them.
int CascadeStep(const QWidget& box);

class MessageBoxSink : public MessageSink {
public:
    void Show(const std::string& text) override;
    // Yes and No, No the default; a worker is never made to wait for the answer: it gets No.
    bool Ask(const std::string& question) override;
    // The same with Yes the default.
    bool AskToTryAgain(const std::string& question) override;
    // The box over a wait for another copy: its text and Cancel, the default.
    bool ShowWaiting(const std::function<bool()>& running,
                     const std::function<std::string()>& text) override;
};

}  // namespace ui
