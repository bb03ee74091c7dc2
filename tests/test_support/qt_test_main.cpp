// Test main for suites that need a Qt application (posted messages, widgets).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <string>

#include "test_support/suite_screen.h"
#include "test_support/window_watchdog.h"
#include "ui/message_sink.h"
#include "widgets/window_fit.h"

namespace {

// A modal box would wait for a click that never comes; a test that expects a box installs a
// recording sink of its own.
class PrintingMessageSink : public ui::MessageSink {
public:
    void Show(const std::string& text) override {
        std::fprintf(stderr, "message box: %s\n", text.c_str());
    }
};

std::string Describe(const QWidget& window) {
    std::string name = window.metaObject()->className();
    if (!window.windowTitle().isEmpty()) {
        name += " \"" + window.windowTitle().toStdString() + "\"";
    }
    return name;
}

// A window a test forgot: the open modal loops, innermost first, then any box left showing.
QWidget* NextForgottenWindow() {
    if (QWidget* popup = QApplication::activePopupWidget()) {
        return popup;
    }
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() &&
            (window->isModal() || qobject_cast<QMessageBox*>(window) != nullptr ||
             qobject_cast<QFileDialog*>(window) != nullptr)) {
            return window;
        }
    }
    return nullptr;
}

// Ends a window whatever it would rather do: QDialog's own done ends its loop even where the
// window's done or reject would refuse.
void End(QWidget& window) {
    if (auto* dialog = qobject_cast<QDialog*>(&window)) {
        dialog->QDialog::done(QDialog::Rejected);
    }
    window.hide();
}

// Looks once a second, inside whatever loop the test is in, at the innermost window it holds open
// (see window_watchdog.h). One open past the test's time fails the test; from then on every
// window the test still opens (the next case of a table, a box ending a window opened) is ended
// on sight until it ends. Each look is a timer of its own, so that one stuck in a loop a look
// opened does not stop the next.
class WindowWatchdog : public ::testing::EmptyTestEventListener {
public:
    void Allow(int seconds) { seconds_ = seconds; }

    void OnTestStart(const ::testing::TestInfo&) override {
        seconds_ = test_support::kWindowTestSeconds;
        watched_ = nullptr;
        expired_ = false;
        LookLater(++test_);
    }
    void OnTestEnd(const ::testing::TestInfo&) override { ++test_; }

private:
    void LookLater(int test) {
        QTimer::singleShot(1'000, &context_, [this, test] { Look(test); });
    }

    void Look(int test) {
        if (test != test_) {
            return;
        }
        QWidget* window = NextForgottenWindow();
        if (window != watched_) {
            watched_ = window;
            open_.start();
        } else if (window != nullptr && open_.elapsed() >= seconds_ * 1'000LL) {
            expired_ = true;
        }
        if (expired_ && window != nullptr) {
            EndEveryWindow();
        }
        LookLater(test);
    }

    void EndEveryWindow() {
        std::string ended;
        for (int pass = 0; pass < 100; ++pass) {
            QWidget* window = NextForgottenWindow();
            if (window == nullptr) {
                break;
            }
            ended += (ended.empty() ? "" : ", ") + Describe(*window);
            End(*window);
        }
        watched_ = nullptr;
        ADD_FAILURE() << "a window of the test was open over " << seconds_
                      << " s; ended, innermost first: " << ended;
    }

    QObject context_;
    QPointer<QWidget> watched_;
    QElapsedTimer open_;
    int seconds_ = test_support::kWindowTestSeconds;
    bool expired_ = false;
    int test_ = 0;
};

WindowWatchdog* watchdog = nullptr;

}  // namespace

namespace test_support {

void AllowThisTestSeconds(int seconds) {
    watchdog->Allow(seconds);
}

}  // namespace test_support

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Tests never need a display; the offscreen platform draws into memory, on a screen of the
    // suite's size (a desktop's unless the suite names another) rather than its own 800 x 600.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        qputenv("QT_QPA_PLATFORM",
                QByteArray("offscreen:configfile=") + test_support::kSuiteScreenFile);
    }
    if (*test_support::kSuiteScale != '\0') {
        qputenv("QT_SCALE_FACTOR", test_support::kSuiteScale);
    }
    QApplication application(argc, argv);
    ui::FitEveryWindow();
    PrintingMessageSink printing;
    ui::SetMessageSink(&printing);
    WindowWatchdog deadline;
    watchdog = &deadline;
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    listeners.Append(&deadline);
    const int result = RUN_ALL_TESTS();
    listeners.Release(&deadline);
    return result;
}
