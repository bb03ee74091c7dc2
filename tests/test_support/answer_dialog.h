#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <utility>

namespace test_support {

// The wait for a dialog a step expects. It ends with the step: a dialog that never came cannot
// be answered later, in another step or test, by an answer whose captures have gone.
class [[nodiscard]] DialogAnswer {
public:
    explicit DialogAnswer(QTimer* timer) : timer_(timer) {}
    DialogAnswer(DialogAnswer&& other) noexcept : timer_(std::exchange(other.timer_, nullptr)) {}
    DialogAnswer& operator=(DialogAnswer&&) = delete;
    ~DialogAnswer() { delete timer_.data(); }

private:
    QPointer<QTimer> timer_;
};

// Answers the next modal dialog of type D with `answer` once it is the innermost modal window
// and shown. Keys the answer sends go to the dialog's own focus widget (KeyToFocus), never to the
// application's, which may still be in the window that opened it. The offscreen screen has no
// window manager to activate a new window, so the wait asks for it as one would.
template <class D>
DialogAnswer AnswerNextDialog(std::function<void(D&)> answer) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer = std::move(answer)] {
        auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        dialog->activateWindow();
        timer->stop();
        timer->deleteLater();
        answer(*dialog);
    });
    timer->start();
    return DialogAnswer(timer);
}

}  // namespace test_support
