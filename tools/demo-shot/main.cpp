// Runs the program's start-up with a scripted user: types the password into the login window,
// presses Enter, waits until the main window has painted some live frames and its status line
// shows the frame and data rates, saves a picture of it, presses the snapshot button as often as
// asked and closes it the way the user would; then says how long the program's end took. For the
// demo on a machine without a display.

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/live_session_components.h"
#include "app/program_dialogs.h"
#include "app/torvel_app.h"
#include "kernel/kernel_object.h"
#include "login/login_dialog.h"
#include "mainwindow/torvel_dlg.h"
#include "ui/message_sink.h"

namespace {

struct Options {
    std::string password;
    std::string screenshot;
    std::uint32_t frames = 50;
    int snapshots = 0;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--password") == 0) {
            options.password = argv[i + 1];
        } else if (std::strcmp(argv[i], "--screenshot") == 0) {
            options.screenshot = argv[i + 1];
        } else if (std::strcmp(argv[i], "--snapshots") == 0) {
            options.snapshots = std::stoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--frames") == 0) {
            options.frames = static_cast<std::uint32_t>(std::stoul(argv[i + 1]));
        } else {
            return false;
        }
    }
    return !options.screenshot.empty();
}

// The boxes of a run no one watches: each box's text is printed and the run goes on, a question
// answered No. A real box would wait for ever for an OK no one can press.
class PrintedBoxes : public ui::MessageSink {
public:
    void Show(const std::string& text) override {
        std::printf("box: %s\n", text.c_str());
        std::fflush(stdout);
    }
};

// Plays the user's part whenever a modal window is up.
class ScriptedUser : public QObject {
public:
    explicit ScriptedUser(Options options) : m_options(std::move(options)) {
        connect(&m_timer, &QTimer::timeout, this, [this] { Step(); });
        m_timer.start(100);
    }

    bool Saved() const { return m_saved; }
    std::chrono::steady_clock::time_point Closed() const { return m_closed; }

private:
    void Step() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* login = dynamic_cast<LoginDialog*>(modal); login && !m_loginSent) {
            QLineEdit* password = login->Edit(IDC_EDIT_PASSWORD);
            password->setText(QString::fromStdString(m_options.password));
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(password, &enter);
            m_loginSent = true;
        }
        auto* window = dynamic_cast<CTorvelDlg*>(modal);
        // The picture shows the stream's rates, which the status line has from its first rate
        // interval on.
        if (window && g_lpApp && g_lpApp->m_dwFramesShown >= m_options.frames &&
            window->StatusText().rfind("FR:", 0) == 0 && !m_saved) {
            m_saved = window->grab().save(QString::fromStdString(m_options.screenshot));
            std::printf("%s: %s after %u frames\n", m_saved ? "saved" : "could not save",
                        m_options.screenshot.c_str(), g_lpApp->m_dwFramesShown.load());
            for (int press = 0; press < m_options.snapshots; ++press) {
                window->OnCommand(kSnapshotButton);
            }
        }
        // The window closes once the next picture has taken the presses, as a user's close
        // comes a moment after them.
        if (window && m_saved && g_lpApp->m_fSnapshotRequest == 0 &&
            m_closed == std::chrono::steady_clock::time_point()) {
            m_closed = std::chrono::steady_clock::now();
            window->close();
        }
    }

    static constexpr int kSnapshotButton = 1004;

    Options m_options;
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_closed;
    bool m_loginSent = false;
    bool m_saved = false;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s --screenshot FILE [--password TEXT] [--frames N] [--snapshots N]\n",
                     argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName("torvel");
    PrintedBoxes boxes;
    ui::SetMessageSink(&boxes);
    ScriptedUser user(options);
    LiveSessionComponents components;
    ProgramStartupDialogs dialogs(components, ProgramLoginDialogHooks());
    CTorvelApp app(components, dialogs);
    app.InitInstance();
    const int code = app.ExitInstance();
    std::printf(
        "ended %.0f ms after the window's close%s\n",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - user.Closed())
            .count(),
        app.LeftThreadsRunning() ? ", a thread held by the system left running" : "");
    std::fflush(stdout);
    if (app.LeftThreadsRunning()) {
        std::_Exit(code == 0 && user.Saved() ? 0 : 1);
    }
    return user.Saved() ? 0 : 1;
}
