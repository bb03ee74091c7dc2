#include "widgets/message_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "test_support/answer_dialog.h"
#include "test_support/pump.h"
#include "test_support/window_exits.h"
#include "widgets/window_fit.h"

namespace {

QTextEdit& TextOf(QDialog& box) {
    auto* text = box.findChild<QTextEdit*>();
    EXPECT_NE(text, nullptr);
    return *text;
}

QAbstractButton* ButtonOf(QDialog& box, QDialogButtonBox::StandardButton which) {
    auto* answers = box.findChild<QDialogButtonBox*>();
    return answers != nullptr ? answers->button(which) : nullptr;
}

// The real box's questions: Yes and No, the answer as the user gave it, by a click or from the
// keyboard. No is the default of a question, Yes of one that asks to try a save again (one Enter
// loses nothing the user typed); Escape answers No.
TEST(MessageBoxSinkTest, AskReturnsTheAnswerGiven) {
    ui::MessageBoxSink sink;
    const struct {
        const char* name;
        std::function<bool(const std::string&)> ask;
        bool byDefault;
    } questions[] = {
        {"question", [&](const std::string& q) { return sink.Ask(q); }, false},
        {"try again", [&](const std::string& q) { return sink.AskToTryAgain(q); }, true},
    };
    const struct {
        const char* name;
        std::function<void(QDialog&)> give;
        std::function<bool(bool byDefault)> answer;
    } answers[] = {
        {"Yes clicked", [](QDialog& box) { ButtonOf(box, QDialogButtonBox::Yes)->click(); },
         [](bool) { return true; }},
        {"No clicked", [](QDialog& box) { ButtonOf(box, QDialogButtonBox::No)->click(); },
         [](bool) { return false; }},
        {"Enter", [](QDialog& box) { test_support::KeyToFocus(box, Qt::Key_Return); },
         [](bool byDefault) { return byDefault; }},
        {"Escape", [](QDialog& box) { test_support::KeyToFocus(box, Qt::Key_Escape); },
         [](bool) { return false; }},
    };
    for (const auto& question : questions) {
        for (const auto& answer : answers) {
            SCOPED_TRACE(std::string(question.name) + ", " + answer.name);
            QString asked;
            const test_support::DialogAnswer given =
                test_support::AnswerNextDialog<QDialog>([&](QDialog& box) {
                    asked = TextOf(box).toPlainText();
                    answer.give(box);
                });
            EXPECT_EQ(question.ask("Replace them?"), answer.answer(question.byDefault));
            EXPECT_EQ(asked, "Replace them?");
        }
    }
}

// The box over a wait for another copy: none for a wait that ends within its moment; past it a
// box with the wait's text, which follows what the text says now, and Cancel, which ends the box
// while the wait runs on (false), as the window's close does; a wait that ends closes it (true).
TEST(MessageBoxSinkTest, AWaitShowsItsTextAfterAMomentWithCancel) {
    ui::MessageBoxSink sink;
    using Clock = std::chrono::steady_clock;
    const auto until = [](Clock::time_point end) { return [end] { return Clock::now() < end; }; };
    EXPECT_TRUE(sink.ShowWaiting(until(Clock::now() + std::chrono::milliseconds(100)),
                                 [] { return std::string("never shown"); }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    int said = 0;
    const auto text = [&] { return "held by process " + std::to_string(++said); };
    const struct {
        const char* name;
        std::function<void(QDialog&)> give;
        bool ended;
    } ways[] = {
        {"Cancel", [](QDialog& box) { ButtonOf(box, QDialogButtonBox::Cancel)->click(); }, false},
        {"the window's close", [](QDialog& box) { box.close(); }, false},
        {"the wait's end", [](QDialog&) {}, true},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const Clock::time_point start = Clock::now();
        const Clock::time_point end = start + std::chrono::seconds(way.ended ? 1 : 30);
        QString shown;
        Clock::duration shownAfter{};
        const test_support::DialogAnswer given =
            test_support::AnswerNextDialog<QDialog>([&](QDialog& box) {
                shownAfter = Clock::now() - start;
                // The text is looked at anew while the box stands.
                const int first = said;
                ASSERT_TRUE(test_support::PumpUntil([&] { return said > first; }));
                shown = TextOf(box).toPlainText();
                way.give(box);
            });
        EXPECT_EQ(sink.ShowWaiting(until(end), text), way.ended);
        EXPECT_GE(shownAfter, std::chrono::milliseconds(ui::kWaitShownAfterMs));
        EXPECT_TRUE(shown.startsWith("held by process ")) << shown.toStdString();
        EXPECT_LT(Clock::now(), start + std::chrono::seconds(20));
    }
}

// A wait shows its box only while its text names what it waits for (a hold of this very copy, or
// none, names nothing): none while the text is empty, past the moment too, and the box goes when
// the text empties, while the wait runs on to its end. Each step of the text is taken on what the
// wait did (its looks at the text, the box seen), never on the time, which a busy machine
// stretches.
TEST(MessageBoxSinkTest, AWaitShowsItsBoxOnlyWhileItsTextNamesAHolder) {
    ui::MessageBoxSink sink;
    // Nothing for two looks, the first at the moment; a holder until the box is seen; then
    // nothing again, for two looks once the box has gone, or four while it stands.
    enum class Step { Unnamed, Named, NamedNoMore };
    Step step = Step::Unnamed;
    int looks = 0;  // at the text, in this step or since the box went
    const auto text = [&] {
        ++looks;
        return step == Step::Named ? std::string("held by process 1") : std::string();
    };
    bool running = true;
    bool shownUnnamed = false;
    bool shown = false;
    bool gone = false;
    bool shownAgain = false;
    // Whether a box stands, by a look each few milliseconds.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        const bool standing = QApplication::activeModalWidget() != nullptr;
        switch (step) {
            case Step::Unnamed:
                shownUnnamed = shownUnnamed || standing;
                if (looks >= 2) {
                    step = Step::Named;
                }
                break;
            case Step::Named:
                if (standing) {
                    shown = true;
                    step = Step::NamedNoMore;
                    looks = 0;
                }
                break;
            case Step::NamedNoMore:
                if (!gone && !standing) {
                    gone = true;
                    looks = 0;
                }
                shownAgain = shownAgain || (gone && standing);
                running = running && looks < (gone ? 2 : 4);
                break;
        }
    });
    look.start(5);
    EXPECT_TRUE(sink.ShowWaiting([&] { return running; }, text));
    EXPECT_FALSE(shownUnnamed) << "a box stood while the text named no one";
    EXPECT_TRUE(shown);
    EXPECT_TRUE(gone) << "the box stood on once its text named no one";
    EXPECT_FALSE(shownAgain);
}

// A folder name the user chose, holding what would be markup: every box shows the characters as
// typed, in the box's own font, not a bold "x".
TEST(MessageBoxSinkTest, TextsAreShownAsTyped) {
    ui::MessageBoxSink sink;
    const std::string typed = "Replace the files in /home/u/<b>x</b> & co?";
    for (const bool ask : {true, false}) {
        QString shown;
        qreal shownWidth = 0;
        int typedWidth = 0;
        const test_support::DialogAnswer answer =
            test_support::AnswerNextDialog<QDialog>([&](QDialog& box) {
                QTextEdit& text = TextOf(box);
                shown = text.toPlainText();
                shownWidth = text.document()->idealWidth();
                typedWidth = text.fontMetrics().horizontalAdvance(QString::fromStdString(typed));
                ButtonOf(box, ask ? QDialogButtonBox::No : QDialogButtonBox::Ok)->click();
            });
        if (ask) {
            EXPECT_FALSE(sink.Ask(typed));
        } else {
            sink.Show(typed);
        }
        EXPECT_EQ(shown.toStdString(), typed);
        // Laid out as plain text, the line is as wide as every typed character; as markup the
        // tags would take no room.
        EXPECT_GE(shownWidth, typedWidth) << (ask ? "question" : "message");
    }
}

// A text longer than the screen holds (a start that finished many recordings names each) and a
// path with no place to break: the box stays inside the screen's free area with its buttons, its
// text scrolls down to the last line and is cut nowhere at the side; Enter closes it.
TEST(MessageBoxSinkTest, ALongTextScrollsInABoxTheScreenHolds) {
    ui::MessageBoxSink sink;
    std::string text = "These recordings were finished now:";
    for (int i = 0; i < 150; ++i) {
        text += "\n/home/u/Desktop/ALARM_MJPEG_261212T2030" + std::to_string(i) + "_CD38.qrn";
    }
    text += "\n/" + std::string(400, 'x') + "/last";
    bool shown = false;
    const test_support::DialogAnswer answer =
        test_support::AnswerNextDialog<QDialog>([&](QDialog& box) {
            shown = true;
            const QRect area = ui::AvailableArea(box);
            EXPECT_TRUE(area.contains(box.geometry().marginsAdded(ui::WindowFrame(box))))
                << "the box is larger than the screen's free area";
            QAbstractButton* ok = ButtonOf(box, QDialogButtonBox::Ok);
            ASSERT_NE(ok, nullptr);
            EXPECT_TRUE(box.rect().contains(QRect(ok->mapTo(&box, QPoint()), ok->size())));
            QTextEdit& edit = TextOf(box);
            EXPECT_EQ(edit.toPlainText().toStdString(), text);
            EXPECT_GT(edit.verticalScrollBar()->maximum(), 0);
            EXPECT_LE(edit.document()->size().width(), edit.viewport()->width());
            edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum());
            QTextCursor end(edit.document());
            end.movePosition(QTextCursor::End);
            const QRect last = edit.cursorRect(end);
            EXPECT_TRUE(edit.viewport()->rect().contains(last)) << "the last line is out of reach";
            test_support::KeyToFocus(box, Qt::Key_Return);
        });
    sink.Show(text);
    EXPECT_TRUE(shown);
}

// Boxes that come together (a recorder's second box while the first stands) are all readable: the
// second opens below and right of the first, whose title stays in view, and every box lies inside
// the screen's free area, also when the first stands in its bottom right corner.
TEST(MessageBoxSinkTest, ABoxThatComesOverAnotherLeavesItsTitleInView) {
    ui::MessageBoxSink sink;
    for (const bool inTheCorner : {false, true}) {
        SCOPED_TRACE(inTheCorner ? "the first box in the corner" : "the first box as placed");
        QRect first;
        QRect second;
        QRect area;
        int step = 0;
        std::optional<test_support::DialogAnswer> secondAnswer;
        const test_support::DialogAnswer firstAnswer =
            test_support::AnswerNextDialog<QDialog>([&](QDialog& box) {
                area = ui::AvailableArea(box);
                if (inTheCorner) {
                    const QRect framed = box.frameGeometry();
                    box.move(area.bottomRight() - QPoint(framed.width(), framed.height()) +
                             QPoint(1, 1));
                }
                first = box.geometry().marginsAdded(ui::WindowFrame(box));
                step = ui::CascadeStep(box);
                secondAnswer.emplace(test_support::AnswerNextDialog<QDialog>([&](QDialog& over) {
                    EXPECT_EQ(TextOf(over).toPlainText(), "Create record file is failed.");
                    second = over.geometry().marginsAdded(ui::WindowFrame(over));
                    ButtonOf(over, QDialogButtonBox::Ok)->click();
                    ButtonOf(box, QDialogButtonBox::Ok)->click();
                }));
                // As a recorder's thread tells of its failure, while the first box stands.
                std::thread([&] { sink.Show("Create record file is failed."); }).join();
            });
        sink.Show("Write record file is failed.\nThe alarm recording ended there.");
        ASSERT_FALSE(second.isEmpty()) << "the second box never came";
        EXPECT_TRUE(area.contains(first));
        EXPECT_TRUE(area.contains(second));
        EXPECT_GT(step, 0);
        const QRect firstTitle(first.topLeft(), QSize(first.width(), step));
        EXPECT_FALSE(second.intersects(firstTitle))
            << "the second box at " << second.x() << "," << second.y() << " hides the first's "
            << "title at " << first.x() << "," << first.y();
        if (!inTheCorner) {
            EXPECT_LE(second.top(), first.top() + 2 * step) << "the boxes lie apart";
        }
    }
}

// A worker is never made to wait for a click: it is answered No at once.
TEST(MessageBoxSinkTest, AWorkerIsAnsweredNo) {
    ui::MessageBoxSink sink;
    bool answer = true;
    bool again = true;
    std::thread([&] {
        answer = sink.Ask("Replace them?");
        again = sink.AskToTryAgain("Try again?");
    }).join();
    EXPECT_FALSE(answer);
    EXPECT_FALSE(again);
}

}  // namespace
