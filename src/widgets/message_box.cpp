#include "widgets/message_box.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ui/queued_call.h"
#include "widgets/window_fit.h"

namespace ui {
namespace {

// The widest a box's text is laid out, in average characters, before it wraps.
constexpr int kTextColumns = 70;

// A box of text over its buttons. The text wraps at the box's width, inside a long path too, and
// scrolls where the free area of the screen cannot hold all of it: a start that finished many
// recordings names every one, and a box that grew with its text would run off the screen, its
// buttons with it. Boxes carry texts from devices and files and names the user chose (a folder,
// a file): shown as written, never as markup, and selectable, so a path can be copied.
class TextBox : public QDialog {
public:
    TextBox(const std::string& text, bool question, QDialogButtonBox::StandardButtons buttons,
            QDialogButtonBox::StandardButton chosen)
        : m_layout(new QGridLayout(this)),
          m_answers(new QDialogButtonBox(buttons, this)),
          m_text(new QTextEdit(this)) {
        setWindowTitle(QApplication::applicationName());
        m_text->setReadOnly(true);
        m_text->setPlainText(QString::fromStdString(text));
        m_text->setFrameShape(QFrame::NoFrame);
        m_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_text->setTabChangesFocus(true);
        m_text->viewport()->setAutoFillBackground(false);
        m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

        if (question) {
            m_icon = new QLabel(this);
            const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
            m_icon->setPixmap(style()
                                  ->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this)
                                  .pixmap(side, side));
            m_icon->setAlignment(Qt::AlignTop);
            m_layout->addWidget(m_icon, 0, 0);
        }
        m_layout->addWidget(m_text, 0, 1);
        m_layout->addWidget(m_answers, 1, 0, 1, 2);
        // Sized to its text once, as it is shown: a larger box would show only more margin.
        m_layout->setSizeConstraint(QLayout::SetFixedSize);
        connect(m_answers, &QDialogButtonBox::clicked, this,
                [this](QAbstractButton* b) { done(m_answers->standardButton(b)); });
        QPushButton* preset = m_answers->button(chosen);
        preset->setDefault(true);
        preset->setFocus();
    }

    // A text that changes while the box is shown (the box keeps its size).
    void SetText(const std::string& text) {
        const QString now = QString::fromStdString(text);
        if (m_text->toPlainText() != now) {
            m_text->setPlainText(now);
        }
    }

    ~TextBox() override { std::erase(Shown(), this); }

    // Sized and placed before it is laid out for the show, so it opens at its size and place.
    void setVisible(bool visible) override {
        std::erase(Shown(), this);
        if (visible) {
            SizeText();
            PlaceBelowShown();
            Shown().push_back(this);
        }
        QDialog::setVisible(visible);
    }

private:
    // The boxes on screen, the newest last. Boxes live on the GUI thread only.
    static std::vector<TextBox*>& Shown() {
        static std::vector<TextBox*> shown;
        return shown;
    }

    // Boxes that come together (a full disk ends the alarm's and the manual recording at once)
    // would each open in the same place, the newest hiding the others but for their edges: a box
    // opens a title bar's height below and right of the newest one shown, so the title of each
    // stays in view, or at the free area's top left where that would leave the area.
    void PlaceBelowShown() {
        if (Shown().empty()) {
            return;
        }
        const TextBox& newest = *Shown().back();
        const QMargins newestFrame = WindowFrame(newest);
        adjustSize();
        // Placed by its frame, as the fit places windows.
        const QRect framed = geometry().marginsAdded(WindowFrame(*this));
        const int step = CascadeStep(*this);
        QPoint at = newest.geometry().marginsAdded(newestFrame).topLeft() + QPoint(step, step);
        const QRect area = AvailableArea(*this);
        if (!area.isEmpty() && !area.contains(QRect(at, framed.size()))) {
            at = area.topLeft();
        }
        move(pos() + at - framed.topLeft());
    }

    // As wide as its longest line up to kTextColumns, and as tall as its lines at that width
    // where the screen's free area holds the box; else as tall as it holds, scrolling.
    void SizeText() {
        ensurePolished();
        const QRect area = AvailableArea(*this);
        const QSize room = area.isEmpty() ? QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)
                                          : RoomInside(area, WindowFrame(*this));
        // What the box needs beside the text: its margins, the icon left of it, the buttons below.
        const QMargins margins = m_layout->contentsMargins();
        const int besideWidth = margins.left() + margins.right() +
                                (m_icon != nullptr ? m_icon->sizeHint().width() +
                                                         std::max(m_layout->horizontalSpacing(), 0)
                                                   : 0);
        const int besideHeight = margins.top() + margins.bottom() +
                                 std::max(m_layout->verticalSpacing(), 0) +
                                 m_answers->sizeHint().height();
        // Measured on a copy: the edit lays its own document out again at its width as it likes.
        QTextDocument document;
        document.setDefaultFont(m_text->font());
        document.setDefaultTextOption(m_text->document()->defaultTextOption());
        document.setDocumentMargin(m_text->document()->documentMargin());
        document.setPlainText(m_text->toPlainText());
        const int widest = static_cast<int>(std::ceil(document.size().width()));
        int width = std::min({widest, m_text->fontMetrics().averageCharWidth() * kTextColumns,
                              room.width() - besideWidth});
        document.setTextWidth(width);
        int height = static_cast<int>(std::ceil(document.size().height()));
        if (besideHeight + height > room.height()) {
            // The scroll bar takes its room beside the text, which keeps the width it wraps at.
            height = room.height() - besideHeight;
            width = std::min(width + m_text->verticalScrollBar()->sizeHint().width(),
                             room.width() - besideWidth);
        }
        m_text->setFixedSize(std::max(width, 1), std::max(height, m_text->fontMetrics().height()));
    }

    QGridLayout* m_layout;
    QLabel* m_icon = nullptr;
    QDialogButtonBox* m_answers;
    QTextEdit* m_text;
};

int RunBox(const std::string& text, bool question, QDialogButtonBox::StandardButtons buttons,
           QDialogButtonBox::StandardButton chosen) {
    TextBox box(text, question, buttons, chosen);
    return box.exec();
}

void ShowBox(const std::string& text) {
    RunBox(text, false, QDialogButtonBox::Ok, QDialogButtonBox::Ok);
}

bool AskOnGuiThread(const std::string& question, QDialogButtonBox::StandardButton chosen) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !IsGuiThread()) {
        std::fprintf(stderr, "%s\n", question.c_str());
        return false;
    }
    return RunBox(question, true, QDialogButtonBox::Yes | QDialogButtonBox::No, chosen) ==
           QDialogButtonBox::Yes;
}

// How often the box over a wait looks at what it says.
constexpr auto kWaitTextPeriod = std::chrono::milliseconds(250);
// How often it looks whether the wait ended.
constexpr int kWaitLookMs = 10;

}  // namespace

int CascadeStep(const QWidget& box) {
    return box.style()->pixelMetric(QStyle::PM_TitleBarHeight) +
           box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
}

bool MessageBoxSink::ShowWaiting(const std::function<bool()>& running,
                                 const std::function<std::string()>& text) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !IsGuiThread()) {
        return MessageSink::ShowWaiting(running, text);
    }
    // Most waits end within the moment: no box comes and goes, and the window that waits takes
    // no input meanwhile (it comes once the wait has ended). The box shows only while `text()`
    // names what the wait is for, and goes when it no longer does; the input waits on.
    using Clock = std::chrono::steady_clock;
    Clock::time_point due = Clock::now() + std::chrono::milliseconds(kWaitShownAfterMs);
    for (;;) {
        RunEventsWhile([&] { return running() && Clock::now() < due; }, true);
        if (!running()) {
            return true;
        }
        due = Clock::now() + kWaitTextPeriod;
        const std::string first = text();
        if (first.empty()) {
            continue;
        }
        TextBox box(first, false, QDialogButtonBox::Cancel, QDialogButtonBox::Cancel);
        bool unnamed = false;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &box, [&] {
            if (!running()) {
                box.accept();
            } else if (Clock::now() >= due) {
                const std::string said = text();
                unnamed = said.empty();
                if (unnamed) {
                    box.accept();
                } else {
                    box.SetText(said);
                }
                due = Clock::now() + kWaitTextPeriod;
            }
        });
        look.start(kWaitLookMs);
        // Cancel and the window's close both leave the box while the wait runs on.
        box.exec();
        if (!running()) {
            return true;
        }
        if (!unnamed) {
            return false;
        }
    }
}

bool MessageBoxSink::Ask(const std::string& question) {
    return AskOnGuiThread(question, QDialogButtonBox::No);
}

bool MessageBoxSink::AskToTryAgain(const std::string& question) {
    return AskOnGuiThread(question, QDialogButtonBox::Yes);
}

void MessageBoxSink::Show(const std::string& text) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QApplication*>(app)) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    if (IsGuiThread()) {
        ShowBox(text);
    } else {
        PostCall(app, [text] { ShowBox(text); });
    }
}

}  // namespace ui
