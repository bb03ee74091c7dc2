#pragma once

// Leaving a window from every state it can be in, by every way out the user has. Each case opens
// the window modally as the program does, puts it into a state once it is shown, takes one way
// out with real keys on the focused widget and checks that the window is gone. A way that may be
// refused in that state (a box names a field, the window swallows Escape) must at least leave
// the window to the window manager's close afterwards; a window that even that leaves open
// traps its user and fails the case.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_support/pump.h"

namespace test_support {

template <class D>
struct WindowExit {
    std::string name;
    std::function<void(D&)> take;
    // False where the way may rightly keep the window open in this state.
    bool leaves = true;
};

template <class D>
struct WindowState {
    std::string name;
    // Runs once the window is shown; puts it into the state (types, presses, waits).
    std::function<void(D&)> enter;
    std::vector<WindowExit<D>> exits;
};

// Where the keyboard's keys go while `window` is the active window: its focused widget, else the
// window itself. Never the application's focus, which may still be in the window that opened it.
inline QWidget* KeyTarget(QWidget& window) {
    QWidget* focus = window.window()->focusWidget();
    return focus != nullptr ? focus : window.window();
}

// Sends a key press and release where the keyboard sends it in `window`.
inline void KeyToFocus(QWidget& window, Qt::Key key) {
    QTest::keyClick(KeyTarget(window), key);
}

// Types `text` into the widget of `window` that has the focus.
inline void TypeToFocus(QWidget& window, const QString& text) {
    QTest::keyClicks(KeyTarget(window), text);
}

// A button of the window, reached as by Tab and pressed with Space.
template <class D>
WindowExit<D> PressButton(std::string name, std::function<QAbstractButton*(D&)> button,
                          bool leaves = true) {
    return {std::move(name),
            [button](D& dialog) {
                QAbstractButton* target = button(dialog);
                ASSERT_TRUE(target->isVisible() && target->isEnabled())
                    << "the button is out of reach";
                target->setFocus(Qt::TabFocusReason);
                ASSERT_EQ(QApplication::focusWidget(), target);
                QTest::keyClick(target, Qt::Key_Space);
            },
            leaves};
}

// The window manager's close (the title bar's close box, Alt+F4): a close event to the window.
template <class D>
WindowExit<D> CloseByWindowManager() {
    return {"the window manager's close", [](D& dialog) { dialog.close(); }, true};
}

template <class D>
WindowExit<D> PressEscape(bool leaves = true) {
    return {"Escape", [](D& dialog) { KeyToFocus(dialog, Qt::Key_Escape); }, leaves};
}

// Runs every state with every way out on a fresh window made by `make` and run by `run` (its
// DoModal).
template <class D>
void LeaveEveryWay(const std::function<std::unique_ptr<D>()>& make,
                   const std::function<int(D&)>& run, const std::vector<WindowState<D>>& states) {
    for (const WindowState<D>& state : states) {
        for (const WindowExit<D>& exit : state.exits) {
            SCOPED_TRACE(state.name + ", " + exit.name);
            std::unique_ptr<D> window = make();
            D& dialog = *window;
            bool acted = false;
            OnceUp(dialog, [&] {
                acted = true;
                state.enter(dialog);
                if (!dialog.isVisible()) {
                    ADD_FAILURE() << "the window left while it was put into the state";
                    return;
                }
                exit.take(dialog);
                if (exit.leaves) {
                    PumpUntil([&] { return !dialog.isVisible(); });
                } else {
                    QApplication::processEvents();
                }
                if (!dialog.isVisible()) {
                    return;
                }
                if (exit.leaves) {
                    ADD_FAILURE() << "this way out left the window open";
                }
                dialog.close();
                PumpUntil([&] { return !dialog.isVisible(); });
                if (dialog.isVisible()) {
                    ADD_FAILURE() << "trapped: not even the window manager's close leaves it";
                    dialog.done(-100);
                }
            });
            run(dialog);
            EXPECT_TRUE(acted) << "the window was never shown";
            EXPECT_FALSE(dialog.isVisible());
        }
    }
}

// The usual three ways out of a window whose button `name` leaves it.
template <class D>
std::vector<WindowExit<D>> ButtonCloseEscape(std::string name,
                                             std::function<QAbstractButton*(D&)> button) {
    return {PressButton<D>(std::move(name), std::move(button)), CloseByWindowManager<D>(),
            PressEscape<D>()};
}

}  // namespace test_support
