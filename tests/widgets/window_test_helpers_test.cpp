// The window tests' own helpers: the watchdog on a test that leaves windows open, and the
// answer to a dialog that never came.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include "test_support/answer_dialog.h"
#include "test_support/window_watchdog.h"

namespace {

// A box left open inside a window left open: past its time the test fails naming both, innermost
// first, and goes on, both loops ended.
TEST(WindowWatchdogTest, NestedWindowsLeftOpenAreEndedAndNamed) {
    QDialog outer;
    outer.setWindowTitle("outer");
    QMessageBox inner(QMessageBox::Question, "inner", "Nobody answers this.");
    int innerResult = -1;
    QTimer::singleShot(0, &outer, [&] { innerResult = inner.exec(); });
    test_support::AllowThisTestSeconds(1);
    int outerResult = -1;
    EXPECT_NONFATAL_FAILURE(outerResult = outer.exec(),
                            "a window of the test was open over 1 s; ended, innermost first: "
                            "QMessageBox \"inner\", QDialog \"outer\"");
    EXPECT_EQ(innerResult, QDialog::Rejected);
    EXPECT_EQ(outerResult, QDialog::Rejected);
    EXPECT_FALSE(inner.isVisible());
}

// An answer whose step has ended, its dialog never come, leaves a later dialog to its own step.
TEST(AnswerNextDialogTest, AnAnswerOutlivesNoStep) {
    bool answered = false;
    {
        const test_support::DialogAnswer unused =
            test_support::AnswerNextDialog<QMessageBox>([&answered](QMessageBox& box) {
                answered = true;
                box.reject();
            });
    }
    QMessageBox later(QMessageBox::Information, "later", "Another step's box.");
    QTimer::singleShot(200, &later, [&later] { later.done(7); });
    EXPECT_EQ(later.exec(), 7);
    EXPECT_FALSE(answered);
}

}  // namespace
