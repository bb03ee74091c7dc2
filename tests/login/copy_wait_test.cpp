// A wait for another copy of the program on the window's thread (kernel/copy_wait), met with the
// program's own box and input as the window system delivers it.

#include "kernel/copy_wait.h"

#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "platform/thread.h"
#include "test_support/answer_dialog.h"
#include "test_support/child_process.h"
#include "test_support/pump.h"
#include "test_support/temp_folder.h"
#include "ui/message_sink.h"
#include "widgets/message_box.h"

namespace {

// The user's input waits for the end of the work, also once Cancel has left the box: a key and a
// click the window system delivers while the work still runs after Cancel (a write under way)
// reach the window only after it has ended, and neither is lost. The work goes on after Cancel
// until the input is sent, then until it has reached the window or a second has passed, so input
// let through shows on any machine.
TEST(CopyWait, TheUsersInputWaitsForTheWorksEndAlsoAfterCancel) {
    const test_support::TempFolder program;
    const auto file = program.Path() / "Setting.ini";
    std::ofstream(file) << "[Quarnel]\r\n";
    test_support::ChildProcess copy(TORVEL_SHARING_COPY,
                                    {program.Path().string(), "--home", TORVEL_LOCK_HOME});
    copy.WriteLine("hold\tSetting.ini");
    ASSERT_EQ(copy.ReadLine(), "holding");

    QWidget window;
    auto* typed = new QLineEdit(&window);
    auto* button = new QPushButton("Go", &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(typed);
    layout->addWidget(button);
    window.show();
    window.activateWindow();
    typed->setFocus();
    ASSERT_TRUE(test_support::PumpUntil([&] { return window.isActiveWindow(); }, 5'000));

    std::atomic<bool> cancelled{false};
    std::atomic<bool> sent{false};
    std::atomic<bool> reached{false};
    std::atomic<bool> ended{false};
    int clicks = 0;
    int clicksWhileWorking = 0;
    QObject::connect(button, &QPushButton::clicked, [&] {
        ++clicks;
        clicksWhileWorking += ended ? 0 : 1;
        reached = true;
    });
    std::string typedWhileWorking;
    QObject::connect(typed, &QLineEdit::textChanged, [&](const QString& text) {
        if (!ended) {
            typedWhileWorking = text.toStdString();
        }
        reached = true;
    });
    // Once Cancel has been given, the user types and clicks: the window system's input, queued
    // as a display server's is.
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (!cancelled || sent) {
            return;
        }
        QWindow* shown = window.windowHandle();
        QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
            shown, QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
        QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
            shown, QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, "x");
        const QPointF at = button->mapTo(&window, button->rect().center());
        const QPointF global = window.mapToGlobal(at);
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
                shown, at, global, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                Qt::LeftButton, type);
        }
        sent = true;
    });
    user.start(5);

    ui::MessageBoxSink sink;
    ui::MessageSink* previous = ui::CurrentMessageSink();
    ui::SetMessageSink(&sink);
    const test_support::DialogAnswer cancel =
        test_support::AnswerNextDialog<QDialog>([&](QDialog& box) {
            auto* answers = box.findChild<QDialogButtonBox*>();
            ASSERT_NE(answers, nullptr);
            answers->button(QDialogButtonBox::Cancel)->click();
        });
    RunWaitingForCopy(file, [&] {
        while (!platform::StopRequested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        cancelled = true;
        // The input is sent however late a busy machine runs the window's timer; then a window
        // that took input while the work went on has a second to show it.
        const auto sentBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!sent && std::chrono::steady_clock::now() < sentBy) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!reached && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ended = true;
    });
    ui::SetMessageSink(previous);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(sent);
    EXPECT_EQ(typedWhileWorking, "");
    EXPECT_EQ(clicksWhileWorking, 0);
    // Held, not dropped: it comes once the window's events run again.
    EXPECT_TRUE(test_support::PumpUntil([&] { return typed->text() == "x" && clicks == 1; }, 5'000))
        << typed->text().toStdString() << ", " << clicks << " clicks";

    ::kill(copy.Pid(), SIGCONT);
    EXPECT_EQ(copy.ReadLine(), "ok");
}

}  // namespace
