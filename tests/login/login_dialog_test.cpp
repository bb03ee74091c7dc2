/*
 * Tests for the login dialog that drive LoginDialog the way a user would, with key and mouse
 * events, modal runs and direct handler calls, against the device emulator that LoginFixture
 * provides. Each check reads several places: the result the window ends with, the application
 * globals it fills, the requests the emulator saw, the messages the fixture collected, trace.log,
 * and the pixels on screen. Key and Type send events synchronously, so a handler has run before
 * they return. Fill builds on Type. PlayerTest swaps in a shell-script player that writes down its
 * arguments, so the arguments passed to it can be read back.
 */
#include "login/login_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QKeyEvent>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>

#include "kernel/trace_log.h"
#include "login/login_startup.h"
#include "login_fixture.h"
#include "test_support/fast_clock.h"
#include "test_support/fuse_folder.h"
#include "test_support/screenshot.h"
#include "test_support/temp_folder.h"
#include "ui/message_ids.h"
#include "widgets/skin_image.h"

namespace {

using device_emulator::ReplyAction;
using device_emulator::ReplyFaults;

// Press and release go straight to the widget through sendEvent, so each one is handled before Key
// returns and no event loop is needed. A key code of 0 with some text stands for a plain
// character.
void Key(QWidget* widget, int key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

// Focus is set first so the widget accepts the characters. Each char becomes one QChar, so a
// single-byte character arrives as typed, while a multi-byte UTF-8 sequence would arrive as
// separate characters.
void Type(QWidget* widget, const std::string& text) {
    widget->setFocus();
    for (char c : text) {
        Key(widget, 0, QString(QChar(c)));
    }
}

// The dialog is a member, so each test gets a fresh one, built after the LoginFixture base and
// therefore after whatever the fixture sets up.
class LoginDialogTest : public test_support::LoginFixture {
protected:
    // Types the four fields as a user would.
    void Fill(const std::string& user, const std::string& password, const std::string& host,
              const std::string& port) {
        // The fields are typed in on-screen order. Each Type call moves the focus, so the last
        // field typed, the port, keeps it.
        Type(dialog.Edit(IDC_EDIT_USERNAME), user);
        Type(dialog.Edit(IDC_EDIT_PASSWORD), password);
        Type(dialog.Edit(IDC_EDIT_HOST), host);
        Type(dialog.Edit(IDC_EDIT_PORT), port);
    }

    LoginDialog dialog;
};

TEST_F(LoginDialogTest, EnterInAFieldLogsInAndEndsTheWindowWithOk) {
    const int result = RunModal(dialog, [this] {
        Fill("admin", "admin", "127.0.0.1", Port());
        Key(dialog.Edit(IDC_EDIT_PORT), Qt::Key_Return);
    });
    EXPECT_EQ(result, LoginDialog::kResultOk);
    // 30 is the value a successful login leaves here. The failure test below checks that it is
    // absent after failures alone.
    EXPECT_EQ(g_lpApp->w_LoginResult, 30);
    EXPECT_FALSE(g_szSessionCookie.Empty());
    EXPECT_EQ(GetDeviceAddress().server, "127.0.0.1");
    EXPECT_EQ(GetDeviceAddress().webPort, device.Port());
    EXPECT_EQ(g_lpApp->CSettingINI.m_strUserName, "admin");
    EXPECT_EQ(g_lpApp->CSettingINI.m_strPassword, "admin");
    const auto login = device.Requests("/Login.cgi");
    ASSERT_EQ(login.size(), 1u);
    // The raw request is compared byte for byte, including the fixture's headers and tail. A
    // change to header order or to the encoding of the query breaks this check.
    EXPECT_EQ(login[0].raw, std::string("GET /Login.cgi?Username=admin&Password=admin") +
                                test_support::kRequestHeaders + test_support::kRequestTail);
    // The device information is the main window's to fetch.
    EXPECT_TRUE(device.Requests("/Getdeviceinfo.cgi").empty());
    // A successful login shows no message box at all.
    EXPECT_TRUE(messages.Texts().empty());
}

TEST_F(LoginDialogTest, FailuresShowTheirTextAndCauseInTheWindowAndTheTrace) {
    test_support::TempFolder traceFolder;
    // The trace folder path is given with a trailing slash, and trace.log is later read from that
    // same folder.
    TraceLogInit(300, traceFolder.Path().string() + "/");
    platform::SetNameResolver([](const std::string&) -> std::optional<in_addr_t> { return {}; });
    // Each row is one failure: the faults the emulator applies to /Login.cgi, the host and port to
    // type, whether the emulator listens, the failure text and cause expected in the window, and
    // how many login requests should reach the emulator.
    const struct {
        const char* name;
        ReplyFaults faults;
        std::string host;
        std::string port;  // empty: the emulator's
        bool listening;
        const char* text;
        const char* cause;
        // 0 where the dialog must refuse or fail before any request arrives, for example on a bad
        // port, an empty host or a closed port.
        std::size_t requests;
    } cases[] = {
        {"too many users", {.status = 202}, "127.0.0.1", "", true, "Too many user", "", 1},
        {"another product",
         {.body = std::string("Session-ID=77;Product-ID=Q99X;")},
         "127.0.0.1",
         "",
         true,
         "No support this device",
         "",
         1},
        {"no session id",
         {.body = std::string("Product-ID=Q41E;")},
         "127.0.0.1",
         "",
         true,
         "Login procedure failed",
         "no session in the device's answer",
         1},
        {"wrong password",
         {.status = 401},
         "127.0.0.1",
         "",
         true,
         "Login procedure failed",
         "wrong user name or password",
         1},
        {"another refusal",
         {.status = 500},
         "127.0.0.1",
         "",
         true,
         "Login procedure failed",
         "the device refused the login",
         1},
        {"nothing listening",
         {},
         "127.0.0.1",
         "",
         false,
         "Login procedure failed",
         "nothing listening on that port",
         0},
        {"a name that does not resolve",
         {},
         "no-such-recorder.invalid",
         "",
         true,
         "Login procedure failed",
         "no such host",
         0},
        {"no host", {}, "", "", true, "Login procedure failed", "no device address given", 0},
        {"a device that never answers",
         {.action = ReplyAction::Stall},
         "127.0.0.1",
         "",
         true,
         "Login procedure failed",
         "no answer from the device",
         1},
        // 70000 cut to 16 bits is port 4464: no traffic to any port.
        {"port beyond 65535",
         {},
         "127.0.0.1",
         "70000",
         true,
         "Login procedure failed",
         "port out of range 1 to 65535",
         0},
        {"port 0",
         {},
         "127.0.0.1",
         "0",
         true,
         "Login procedure failed",
         "port out of range 1 to 65535",
         0},
    };
    // The account's password becomes "secret" so the dialog's password matches, and only the
    // faults decide each outcome. The same word is then searched for in trace.log to show the
    // password is never written there.
    device.Update([](device_emulator::Settings& s) { s.accounts.front().password = "secret"; });
    // A single shown dialog serves every row, so each row also shows that a new failure replaces
    // the previous one.
    dialog.OnInitDialog();
    dialog.show();
    std::vector<std::string> traced;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The request count is cleared per row so that c.requests counts only this row's traffic.
        device.ClearRequests();
        Faults("/Login.cgi", c.faults);
        device.SetListening(c.listening);
        // The silent device's 15 s reply time-out passes at 50 times the speed from its request
        // on.
        std::optional<test_support::FastClockFrom> clock;
        // Only the stalling row runs a fast clock. It starts when the request arrives, so 15 s of
        // reply time-out passes in about 0.3 s (15 / 50). The optional is destroyed at the end of
        // the iteration, which returns the clock to normal speed.
        if (c.faults.action == ReplyAction::Stall) {
            clock.emplace(50.0, test_support::RequestArrived(device, "/Login.cgi"));
        }
        dialog.m_strUserName = "admin";
        dialog.m_strPassword = "secret";
        dialog.m_strHost = c.host;
        // An empty port in the table means the emulator's own port, taken from the fixture.
        dialog.m_strPort = c.port.empty() ? Port() : c.port;
        // UpdateData(false) pushes the member strings into the edits. The keypad Enter in the user
        // name field then starts the login, just as Return does in the first test.
        dialog.UpdateData(false);
        Key(dialog.Edit(IDC_EDIT_USERNAME), Qt::Key_Enter);
        // Pumps events until the window reports an error. A login that never fails or never ends
        // fails the row here.
        ASSERT_TRUE(RunUntil([&] { return dialog.m_bError; }));
        EXPECT_EQ(dialog.m_strError, c.text);
        EXPECT_EQ(dialog.m_strErrorCause, c.cause);
        // After a failure the animation has stopped and the window stays open for another try.
        EXPECT_FALSE(dialog.m_bAnimationRunning);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(device.Requests("/Login.cgi").size(), c.requests);
        // The host is saved to the settings as typed even when the login fails.
        EXPECT_EQ(g_lpApp->CSettingINI.m_strServerName, c.host);
        // The expected trace line is "Login to host:port as admin failed: text". When a cause
        // exists it adds " (cause", then ", status 500" for the 500 row only, then ")". For
        // example, the too-many-users row has no cause and so no parentheses, while the 500 row
        // ends "(the device refused the login, status 500)".
        traced.push_back("Login to " + c.host + ":" + dialog.m_strPort + " as admin failed: " +
                         c.text + (*c.cause ? std::string(" (") + c.cause : std::string()) +
                         (c.faults.status == 500 ? ", status 500" : "") + (*c.cause ? ")" : ""));
        if (std::string_view(c.name) == "nothing listening") {
            test_support::SaveScreenshot(dialog, "login-failure-cause");
        }
    }
    // An empty function puts the default resolver back. The trace is closed before trace.log is
    // read below.
    platform::SetNameResolver({});
    TraceLogClose();
    // Failures show their text in the window, not in message boxes.
    EXPECT_TRUE(messages.Texts().empty());
    // No row may leave the success value behind.
    EXPECT_NE(g_lpApp->w_LoginResult, 30);

    // A refusal before anything is sent replaces the last failure's words in the window.
    dialog.m_strPassword.clear();
    dialog.UpdateData(false);
    // The password is now empty, so Connect refuses before sending. The window's text must switch
    // from the last row's failure to the refusal.
    dialog.OnConnectButton();
    EXPECT_EQ(dialog.ErrorText().toStdString(), "Username or password is not correct");
    test_support::SaveScreenshot(dialog, "login-refusal-after-failure");

    // trace.log holds one line a failure, in order, and never the password.
    std::ifstream in(traceFolder.Path() / "trace.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // A line ending in '\r' has it removed before the comparison.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // rfind at position 0 is a prefix test, so only the failure lines are kept.
        if (line.rfind("Login to ", 0) == 0) {
            lines.push_back(line);
        }
        // Every line of the trace is checked for the password, not only the lines that were kept.
        EXPECT_EQ(line.find("secret"), std::string::npos);
    }
    // The count and the order must match the rows exactly, one line per failure.
    EXPECT_EQ(lines, traced);
}

// The contrast ratio of two colours as the accessibility guidelines compute it.
double ContrastRatio(const QColor& a, const QColor& b) {
    // Relative luminance: each channel from 0 to 1 is linearised, then weighted green over red
    // over blue.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            // Below the 0.03928 threshold a channel scales linearly; above it a 2.4 power curve
            // applies. A full channel of 1.0 gives 1.0.
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour always goes on top, so the ratio lies between 1 and 21. White on black
    // gives (1 + 0.05) / (0 + 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(LoginDialogTest, TheErrorTextCanBeReadOnTheSkinBehindIt) {
    const QColor text(0, 20, 255);
    // The ground used before gives only about 2.16:1, under the 4.5 this test requires of the
    // skin.
    EXPECT_NEAR(ContrastRatio(text, QColor(0x13, 0x18, 0x1E)), 2.16, 0.01) << "the old ground";
    // Every pixel of the background bitmap under both lines of the error text.
    const QImage spacer = ui::LoadSkinImage("BMP\\LOGIN\\spacer.bmp");
    // The skin must be exactly the window's size, so bitmap pixel coordinates equal window
    // coordinates.
    ASSERT_EQ(spacer.size(), QSize(kLoginWidth, kLoginHeight));
    const QRect lines = LoginDialog::ErrorTextRect();
    // 21 is the highest ratio possible, so any pixel lowers this start value.
    double lowest = 21;
    // QRect's bottom and right are inclusive, so the <= bounds visit every pixel of the rectangle.
    for (int y = lines.top(); y <= lines.bottom(); ++y) {
        for (int x = lines.left(); x <= lines.right(); ++x) {
            lowest = std::min(lowest, ContrastRatio(text, spacer.pixelColor(x, y)));
        }
    }
    EXPECT_GE(lowest, 4.5);
    std::printf("error text contrast on the login skin: at least %.2f:1\n", lowest);
    // And on screen: nothing covers the text's place, so the window shows the skin there.
    dialog.OnInitDialog();
    dialog.show();
    const QImage shot = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // With no error set, the text's rectangle on screen must equal the skin pixel for pixel. Any
    // widget or painting over that place fails this check.
    EXPECT_EQ(shot.copy(lines), spacer.convertToFormat(QImage::Format_RGB32).copy(lines));
}

// Every failure with every cause is drawn whole in the message field, the cause's words too.
TEST_F(LoginDialogTest, EveryFailureAndCauseFitsTheMessageField) {
    dialog.OnInitDialog();
    dialog.show();
    // Causes are walked as integers from 0 through OtherProduct inclusive, paired with each of the
    // three failure kinds.
    for (const LoginFailure failure : {kLoginFailed, kTooManyUsers, kDeviceNotSupported}) {
        for (int cause = 0; cause <= static_cast<int>(LoginCause::OtherProduct); ++cause) {
            dialog.m_strError = LoginFailureText(failure);
            dialog.m_strErrorCause = LoginCauseText(static_cast<LoginCause>(cause));
            SCOPED_TRACE(dialog.ErrorText().toStdString());
            // The measured bounds of the combined failure-and-cause text must lie wholly inside
            // the fixed text rectangle.
            EXPECT_TRUE(LoginDialog::ErrorTextRect().contains(dialog.ErrorTextBounds()))
                << dialog.ErrorTextBounds().width() << " x " << dialog.ErrorTextBounds().height();
        }
    }
    dialog.m_strError = LoginFailureText(kLoginFailed);
    dialog.m_strErrorCause = LoginCauseText(LoginCause::HeaderTooLong);
    // m_bError is set so the text is actually drawn in the screenshot.
    dialog.m_bError = true;
    dialog.update();
    test_support::SaveScreenshot(dialog, "login-longest-cause");
}

TEST(LoginResultParam, CarriesTheCodeAndTheCauseAndReadsOldCodes) {
    const DialogLoginFailure failure{kLoginFailed, LoginCause::NothingListening};
    // The low byte equals kLoginFailed's code, 1 here, so code that reads only that byte still
    // sees the failure.
    EXPECT_EQ(LoginResultParam(failure) & 0xFF, 1u) << "the low byte stays the code";
    EXPECT_EQ(LoginFailureOf(LoginResultParam(failure)), kLoginFailed);
    EXPECT_EQ(LoginCauseOf(LoginResultParam(failure)), LoginCause::NothingListening);
    // A plain code with no cause bits decodes as LoginCause::None.
    EXPECT_EQ(LoginCauseOf(kTooManyUsers), LoginCause::None);
    // As typed: trace.log makes the line printable.
    EXPECT_EQ(LoginFailureTraceLine({"cam\xC3\xA9ra", "u", "p", "80"}, failure),
              "Login to cam\xC3\xA9ra:80 as u failed: Login procedure failed (nothing listening "
              "on that port)");
}

TEST_F(LoginDialogTest, TypingStartsInTheFirstEmptyFieldAndTabWalksFieldsThenButtons) {
    // A new user: typing goes into the user name; Tab then walks the fields top down, Connect,
    // Cancel and the icons, and comes round again. The field pictures are no stops.
    std::vector<QWidget*> stops;
    // typed records what "admin" produced; ringed is the window's image at the moment Connect
    // takes the focus.
    QString typed;
    QImage ringed;
    RunModal(dialog, [&] {
        // The dialog sets its focus once it runs, so the test waits for any focus before sending
        // keys.
        ASSERT_TRUE(RunUntil([&] { return QApplication::focusWidget() != nullptr; }));
        QWidget* start = QApplication::focusWidget();
        // Keys go to whatever has the focus, which shows the first stop is the user name field.
        for (char c : std::string("admin")) {
            Key(QApplication::focusWidget(), 0, QString(QChar(c)));
        }
        typed = dialog.Edit(IDC_EDIT_USERNAME)->text();
        // Eleven Tabs record eleven stops: ten controls, then the user name again, which proves
        // the order wraps. Each stop is recorded before its Tab.
        for (int i = 0; i < 11; ++i) {
            stops.push_back(QApplication::focusWidget());
            Key(QApplication::focusWidget(), Qt::Key_Tab);
            if (QApplication::focusWidget() == dialog.Button(IDC_BTN_CONNECT)) {
                ringed = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
                test_support::SaveScreenshot(dialog, "login-focus-connect");
            }
        }
        EXPECT_EQ(start, dialog.Edit(IDC_EDIT_USERNAME));
        // Ends the modal run with Cancel so RunModal returns.
        dialog.done(LoginDialog::kResultCancel);
    });
    EXPECT_EQ(typed, "admin");
    const std::vector<QWidget*> expected = {
        dialog.Edit(IDC_EDIT_USERNAME), dialog.Edit(IDC_EDIT_PASSWORD),
        dialog.Edit(IDC_EDIT_HOST),     dialog.Edit(IDC_EDIT_PORT),
        dialog.Button(IDC_BTN_CONNECT), dialog.Button(IDC_BTN_CANCEL),
        dialog.Button(IDC_BTN_ADDRESS), dialog.Button(IDC_BTN_SEARCH),
        dialog.Button(IDC_BTN_PLAYER),  dialog.Button(IDC_BTN_COPY),
        dialog.Edit(IDC_EDIT_USERNAME),
    };
    EXPECT_EQ(stops, expected);
    // The button reached by Tab wears a ring: light outside, dark inside, on every side.
    ASSERT_FALSE(ringed.isNull());
    const QRect connect = dialog.Button(IDC_BTN_CONNECT)->geometry();
    // Two corners and the top middle of Connect must be white, and the pixel one step inside the
    // top-left corner black.
    for (const QPoint& outer :
         {connect.topLeft(), connect.bottomRight(), QPoint(connect.center().x(), connect.top())}) {
        EXPECT_EQ(ringed.pixelColor(outer), QColor(Qt::white));
    }
    EXPECT_EQ(ringed.pixelColor(connect.topLeft() + QPoint(1, 1)), QColor(Qt::black));
}

// With the user name, host and port preset, the password is the first empty field and should take
// the focus.
TEST_F(LoginDialogTest, AReturningUserTypesThePasswordAndPressesEnter) {
    dialog.m_strUserName = "admin";
    dialog.m_strHost = "127.0.0.1";
    dialog.m_strPort = Port();
    const int result = RunModal(dialog, [&] {
        ASSERT_TRUE(RunUntil([&] { return QApplication::focusWidget() != nullptr; }));
        EXPECT_EQ(QApplication::focusWidget(), dialog.Edit(IDC_EDIT_PASSWORD));
        for (char c : std::string("admin")) {
            Key(QApplication::focusWidget(), 0, QString(QChar(c)));
        }
        Key(QApplication::focusWidget(), Qt::Key_Return);
    });
    EXPECT_EQ(result, LoginDialog::kResultOk);
    EXPECT_EQ(g_lpApp->CSettingINI.m_strPassword, "admin");
}

TEST_F(LoginDialogTest, ASecondConnectReplacesALoginStillWaiting) {
    // The first login hangs on a silent device; the user connects again.
    Faults("/Login.cgi", {.action = ReplyAction::Stall, .times = 1});
    const int result = RunModal(dialog, [this] {
        Fill("admin", "admin", "127.0.0.1", Port());
        dialog.OnConnectButton();
        // Waits until the first request has reached the device, so the second Connect replaces an
        // attempt that is really pending.
        ASSERT_TRUE(device.WaitForRequests("/Login.cgi", 1, std::chrono::seconds(5)));
        dialog.OnConnectButton();
    });
    EXPECT_EQ(result, LoginDialog::kResultOk);
    EXPECT_EQ(device.Requests("/Login.cgi").size(), 2u);
    // The abandoned attempt's failure reached the window and was dropped.
    EXPECT_FALSE(dialog.m_bError);
    // The second attempt's success stands.
    EXPECT_EQ(g_lpApp->w_LoginResult, 30);
}

TEST_F(LoginDialogTest, MessagesOfAnotherAttemptAreDropped) {
    dialog.OnInitDialog();
    // No attempt has started, so messages tagged 7 belong to no current attempt. Failure,
    // animation and success must all be ignored.
    dialog.OnMessage(ui::WM_LOGINRESULT, kTooManyUsers, 7);
    dialog.OnMessage(ui::WM_LOGINANIMATE, 0, 7);
    dialog.OnMessage(ui::WM_LOGINSUCCESS, 0, 7);
    EXPECT_FALSE(dialog.m_bError);
    EXPECT_FALSE(dialog.m_bAnimationRunning);
    // A result of 0 means the window has not been ended.
    EXPECT_EQ(dialog.result(), 0);
}

TEST_F(LoginDialogTest, AnEmptyUserOrPasswordIsRefusedBeforeAnyTraffic) {
    dialog.OnInitDialog();
    // One refusal per pair: an empty user, then an empty password.
    for (const auto& [user, password] : {std::pair{"", "admin"}, std::pair{"admin", ""}}) {
        dialog.m_strUserName = user;
        dialog.m_strPassword = password;
        dialog.UpdateData(false);
        dialog.OnConnectButton();
    }
    EXPECT_EQ(messages.Texts(), std::vector<std::string>(2, "Username or password is not correct"));
    // Neither refusal produced any traffic.
    EXPECT_TRUE(device.Requests().empty());
}

// A password with "&" would go out as extra parameters and come back as a wrong password: the
// dialog names the text the request cannot carry, and nothing is sent.
TEST_F(LoginDialogTest, ALoginTextARequestCannotCarryIsNamedBeforeAnyTraffic) {
    dialog.OnInitDialog();
    dialog.m_strUserName = "admin";
    dialog.m_strPassword = "pw&Username=guest";
    dialog.UpdateData(false);
    dialog.OnConnectButton();
    // Upgrade goes through the same check as Connect, so two equal messages are expected.
    dialog.OnUpgradeFirmwareButton();
    const std::string refused =
        "The password holds characters that cannot be sent to the device: \"&\".";
    EXPECT_EQ(messages.Texts(), std::vector<std::string>(2, refused));
    EXPECT_EQ(dialog.ErrorText().toStdString(), refused) << "the window says it too";
    EXPECT_TRUE(device.Requests().empty());
}

TEST_F(LoginDialogTest, EscapeAndCancelEndTheWindowWithTwo) {
    // The first dialog has ended, so Cancel is tested on a fresh one.
    EXPECT_EQ(RunModal(dialog, [this] { Key(dialog.Edit(IDC_EDIT_HOST), Qt::Key_Escape); }), 2);
    LoginDialog other;
    EXPECT_EQ(RunModal(other, [&other] { other.Button(IDC_BTN_CANCEL)->click(); }), 2);
}

TEST_F(LoginDialogTest, EnterOrSpaceOnAFocusedButtonPressesThatButtonAndEnterInAFieldConnects) {
    // A result that neither Ok nor Cancel produces, used when the test closes the window itself.
    constexpr int kStillOpen = 7;
    const struct {
        const char* name;
        int focus;  // a field or a button
        int key;
        int result;
        std::size_t logins;
        int addressBooks;
    } cases[] = {
        {"Enter on Cancel", IDC_BTN_CANCEL, Qt::Key_Return, LoginDialog::kResultCancel, 0, 0},
        {"keypad Enter on Cancel", IDC_BTN_CANCEL, Qt::Key_Enter, LoginDialog::kResultCancel, 0, 0},
        {"Space on Cancel", IDC_BTN_CANCEL, Qt::Key_Space, LoginDialog::kResultCancel, 0, 0},
        {"Enter on the address book", IDC_BTN_ADDRESS, Qt::Key_Return, kStillOpen, 0, 1},
        {"Space on the address book", IDC_BTN_ADDRESS, Qt::Key_Space, kStillOpen, 0, 1},
        {"Enter on Connect", IDC_BTN_CONNECT, Qt::Key_Return, LoginDialog::kResultOk, 1, 0},
        {"Enter in the password", IDC_EDIT_PASSWORD, Qt::Key_Return, LoginDialog::kResultOk, 1, 0},
        {"Space in the user name", IDC_EDIT_USERNAME, Qt::Key_Space, kStillOpen, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int addressBooks = 0;
        // The address-book hook counts its calls and chooses nothing, so the fields stay as
        // preset.
        LoginDialog window(nullptr, {.addressBook = [&]() -> std::optional<AddressBookEntry> {
                               ++addressBooks;
                               return std::nullopt;
                           }});
        window.m_strUserName = "admin";
        window.m_strPassword = "admin";
        window.m_strHost = "127.0.0.1";
        window.m_strPort = Port();
        const std::size_t loginsBefore = device.Requests("/Login.cgi").size();
        const int result = RunModal(window, [&] {
            // Edit returns null for a button id, so buttons are looked up through Button instead.
            QWidget* target = window.Edit(c.focus) ? static_cast<QWidget*>(window.Edit(c.focus))
                                                   : window.Button(c.focus);
            // Focus is set only once the window is active, or setFocus would not take.
            ASSERT_TRUE(RunUntil([&] { return window.isActiveWindow(); }));
            target->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), target);
            // Space carries " " as text so a field would insert it. The Space in the user name row
            // expects no login and no hook call.
            Key(target, c.key, c.key == Qt::Key_Space ? QString(" ") : QString());
            // A login ends the window later, from its thread's message.
            if (c.logins == 0 && window.isVisible()) {
                // When no login was expected and the key left the window open, the test closes it
                // with kStillOpen.
                window.done(kStillOpen);
            }
        });
        EXPECT_EQ(result, c.result);
        // The emulator keeps its requests across rows, so the count is taken as a difference from
        // before the row.
        EXPECT_EQ(device.Requests("/Login.cgi").size() - loginsBefore, c.logins);
        EXPECT_EQ(addressBooks, c.addressBooks);
    }
}

TEST_F(LoginDialogTest, TheAnimationStepsThroughEighteenFramesAndWraps) {
    dialog.OnInitDialog();
    const QImage running = ui::LoadSkinImage("BMP\\LOGIN\\running.bmp");
    // The animation's area is 18 times half the bitmap's width, at 74,245.
    EXPECT_EQ(dialog.AnimationRect(), QRect(74, 245, 18 * (running.width() / 2), running.height()));
    for (int tick = 1; tick <= 18; ++tick) {
        dialog.OnMessage(ui::WM_LOGINANIMATE, 0, 0);
        // The frame wraps: tick 18 gives 18 % 18 = 0.
        EXPECT_EQ(dialog.m_bFrame, tick % 18);
    }
    EXPECT_TRUE(dialog.m_bAnimationRunning);
}

TEST_F(LoginDialogTest, ControlsSitWhereTheSkinPutsThem) {
    dialog.OnInitDialog();
    dialog.show();
    EXPECT_EQ(dialog.size(), QSize(304, 341));
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    // Rounded corners: the window region leaves the corner pixels out.
    const QRegion mask = dialog.mask();
    // 303 and 340 are the last pixel column and row of the 304 by 341 window, so these are the
    // four corner pixels.
    for (const QPoint corner : {QPoint(0, 0), QPoint(303, 0), QPoint(0, 340), QPoint(303, 340)}) {
        EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
    }
    EXPECT_TRUE(mask.contains(QPoint(10, 0)));
    EXPECT_TRUE(mask.contains(QPoint(0, 10)));
    EXPECT_TRUE(mask.contains(QPoint(152, 170)));

    const struct {
        int id;
        QRect rect;
    } edits[] = {
        {IDC_EDIT_USERNAME, {93, 100, 180, 28}},
        {IDC_EDIT_PASSWORD, {93, 136, 180, 28}},
        {IDC_EDIT_HOST, {93, 172, 180, 28}},
        {IDC_EDIT_PORT, {93, 208, 100, 28}},
    };
    for (const auto& e : edits) {
        EXPECT_EQ(dialog.Edit(e.id)->geometry(), e.rect) << e.id;
        EXPECT_TRUE(dialog.Edit(e.id)->isVisible()) << e.id;
    }
    EXPECT_EQ(dialog.Edit(IDC_EDIT_PASSWORD)->echoMode(), QLineEdit::Password);
    // The bitrate field exists but stays hidden.
    EXPECT_FALSE(dialog.Edit(IDC_EDIT_BITRATE)->isVisible());

    const struct {
        int id;
        QRect rect;
        const char* tip;
        const char* face;
    } buttons[] = {
        {IDC_BTN_ADDRESS, {30, 50, 34, 34}, "Address", "BMP\\LOGIN\\address.bmp"},
        {IDC_BTN_SEARCH, {80, 50, 34, 34}, "Search", "BMP\\LOGIN\\search.bmp"},
        {IDC_BTN_PLAYER, {130, 50, 34, 34}, "Player", "BMP\\LOGIN\\player.bmp"},
        {IDC_BTN_COPY, {180, 50, 34, 34}, "Copy", "BMP\\LOGIN\\copy.bmp"},
        {IDC_BTN_UPGRADE, {230, 50, 34, 34}, "Upgrade Firmware", "BMP\\LOGIN\\download.BMP"},
        {IDC_BTN_CONNECT, {50, 275, 32, 32}, "Connect", "BMP\\LOGIN\\enter.bmp"},
        {IDC_BTN_CANCEL, {215, 275, 32, 32}, "Cancel", "BMP\\LOGIN\\cancel.bmp"},
        {IDC_LABEL_USERNAME, {30, 100, 28, 28}, "User Name", "BMP\\LOGIN\\name.BMP"},
        {IDC_LABEL_PASSWORD, {30, 136, 28, 28}, "Password", "BMP\\LOGIN\\password.BMP"},
        {IDC_LABEL_IP, {30, 172, 28, 28}, "IP", "BMP\\LOGIN\\ip.BMP"},
        {IDC_LABEL_PORT, {30, 208, 28, 28}, "Port", "BMP\\LOGIN\\port.BMP"},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.id);
        ui::CVtxButton* button = dialog.Button(b.id);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->geometry(), b.rect);
        EXPECT_EQ(button->toolTip().toStdString(), b.tip);
        // Upgrade is the only hidden button.
        EXPECT_EQ(button->isVisible(), b.id != IDC_BTN_UPGRADE);
        EXPECT_EQ(button->ShownImage(), ui::LoadSkinImage(b.face));
    }
    EXPECT_EQ(dialog.Button(IDC_BTN_CONNECT)->GetStyle(), ui::kVtxPushHover);
    EXPECT_EQ(dialog.Button(IDC_LABEL_IP)->GetStyle(), ui::kVtxSingle);
}

TEST_F(LoginDialogTest, TheVersionIsDrawnWithTheDigitBitmaps) {
    const auto glyphs = VersionGlyphs("0.0.1.5");
    ASSERT_EQ(glyphs.size(), 7u);
    const int digits[] = {0, -1, 0, -1, 1, -1, 5};
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        EXPECT_EQ(glyphs[i].rect, QRect(182 + 10 * static_cast<int>(i), 13, 10, 20));
        EXPECT_EQ(glyphs[i].digit, digits[i]);
    }
    EXPECT_EQ(VersionGlyphs("1.2b")[3].digit, -1);
    // A 14-character version is cut to 10 glyphs.
    EXPECT_EQ(VersionGlyphs("12345678901234").size(), 10u);

    // What is on screen: each glyph's bitmap at its place.
    dialog.OnInitDialog();
    dialog.show();
    const QImage shot = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (const VersionGlyph& g : VersionGlyphs(g_lpApp->m_strAppVersion)) {
        // A non-digit draws the point bitmap; a digit draws login_<digit>.bmp.
        const std::string file = g.digit < 0
                                     ? std::string("BMP\\LOGIN\\login_point.bmp")
                                     : "BMP\\LOGIN\\login_" + std::to_string(g.digit) + ".bmp";
        EXPECT_EQ(shot.copy(g.rect), ui::LoadSkinImage(file).convertToFormat(QImage::Format_RGB32))
            << file;
    }
    std::filesystem::create_directories(TORVEL_SCREENSHOT_DIR);
    dialog.Edit(IDC_EDIT_USERNAME)->setText("admin");
    dialog.Edit(IDC_EDIT_PASSWORD)->setText("admin");
    dialog.Edit(IDC_EDIT_HOST)->setText("192.168.1.10");
    dialog.Edit(IDC_EDIT_PORT)->setText("80");
    // Six animation ticks put a running frame into the saved picture.
    for (int tick = 0; tick < 6; ++tick) {
        dialog.OnMessage(ui::WM_LOGINANIMATE, 0, 0);
    }
    EXPECT_TRUE(dialog.grab().save(TORVEL_SCREENSHOT_DIR "/login-dialog.png"));
}

TEST_F(LoginDialogTest, MissingSkinFilesLeaveOnlyTheirPicturesOut) {
    test_support::TempFolder empty;
    // An empty program folder holds no skin files. The window must still lay out every control
    // from the place tables.
    platform::SetProgramFolder(empty.Path());
    dialog.OnInitDialog();
    dialog.show();
    for (const LoginEditPlace& place : kLoginEditPlaces) {
        EXPECT_EQ(dialog.Edit(place.controlId)->geometry(),
                  QRect(place.x, place.y, place.width, place.height));
    }
    for (const LoginCommandButton& row : kLoginCommandButtons) {
        ASSERT_NE(dialog.Button(row.controlId), nullptr);
    }
    EXPECT_FALSE(dialog.Button(IDC_BTN_UPGRADE)->isVisible());
    EXPECT_FALSE(dialog.grab().isNull());
}

TEST(NewestRecordFile, PicksTheLatestQrnFileInAnyCase) {
    using namespace std::chrono_literals;
    // Base lies an hour back, so every time set below is already in the past.
    const auto base = std::filesystem::file_time_type::clock::now() - 1h;
    const struct {
        const char* name;
        std::vector<std::pair<const char*, int>> files;  // name, minutes after base
        const char* newest;                              // empty: none
    } cases[] = {
        {"newest wins", {{"a.qrn", 1}, {"b.qrn", 3}, {"c.qrn", 2}}, "b.qrn"},
        {"extension in any case", {{"a.qrn", 1}, {"B.QRN", 2}}, "B.QRN"},
        {"other files ignored", {{"a.qrn", 1}, {"later.txt", 5}, {"qrn", 6}}, "a.qrn"},
        {"equal times: the later name",
         {{"2024_01_02.qrn", 4}, {"2024_01_01.Qrn", 4}},
         "2024_01_02.qrn"},
        {"no record file", {{"x.avi", 1}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempFolder folder;
        for (const auto& [name, minutes] : c.files) {
            std::ofstream(folder.Path() / name) << "x";
            std::filesystem::last_write_time(folder.Path() / name, base + minutes * 1min);
        }
        const auto newest = NewestRecordFile(folder.Path());
        // *c.newest tests for a non-empty expected name.
        if (*c.newest) {
            ASSERT_TRUE(newest);
            EXPECT_EQ(*newest, folder.Path() / c.newest);
        } else {
            EXPECT_FALSE(newest);
        }
    }
    // A folder that does not exist gives nothing rather than an exception.
    EXPECT_FALSE(NewestRecordFile("/no/such/folder"));
}

// A player that writes each argument it gets on a line of its own.
class PlayerTest : public LoginDialogTest {
protected:
    void SetUp() override {
        // The program path ends with "/" so the player's file name can be appended to it. The
        // record folder's name holds a space, to check that an argument containing a space arrives
        // whole.
        g_lpApp->CSettingINI.m_strProgramPath = programFolder.Path().string() + "/";
        g_lpApp->CSettingINI.m_strRecordPath = (records.Path() / "My Records").string();
        std::filesystem::create_directory(records.Path() / "My Records");
    }
    void InstallPlayer() {
        const auto player = programFolder.Path() / "VideoPlayer";
        // The script writes to a temporary file and renames it with mv, so PlayerArguments never
        // reads a half-written list.
        std::ofstream(player)
            << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$0.args.tmp\"\n"
               "mv \"$0.args.tmp\" \"$0.args\"\n";
        // owner_all makes the script executable.
        std::filesystem::permissions(player, std::filesystem::perms::owner_all);
    }
    std::vector<std::string> PlayerArguments() {
        const auto file = programFolder.Path() / "VideoPlayer.args";
        if (!RunUntil([&] { return std::filesystem::exists(file); })) {
            // A text no test expects, so a player that never started shows up plainly in the
            // failure.
            return {"(player not started)"};
        }
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    test_support::TempFolder programFolder;
    test_support::TempFolder records;
};

TEST_F(PlayerTest, ThePlayerGetsTheNewestRecordFileAsItIsNamed) {
    InstallPlayer();
    const auto folder = records.Path() / "My Records";
    std::ofstream(folder / "old.qrn") << "x";
    std::ofstream(folder / "Newest Alarm.QRN") << "x";
    const auto now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(folder / "old.qrn", now - std::chrono::hours(2));
    std::filesystem::last_write_time(folder / "Newest Alarm.QRN", now - std::chrono::hours(1));
    dialog.OnInitDialog();
    dialog.Button(IDC_BTN_PLAYER)->click();
    // The path arrives as one argument, with its space and upper-case extension unchanged.
    EXPECT_EQ(PlayerArguments(), std::vector<std::string>{(folder / "Newest Alarm.QRN").string()});
    EXPECT_TRUE(messages.Texts().empty());
}

TEST_F(PlayerTest, WithoutRecordsThePlayerStartsWithoutArguments) {
    InstallPlayer();
    dialog.OnPlayerButton();
    // The args file still appears, with no lines.
    EXPECT_EQ(PlayerArguments(), std::vector<std::string>{});
}

// Run by the test below alone, in a mount namespace of its own.
TEST_F(PlayerTest, DISABLED_OnADiskThatStopsAnswering) {
    test_support::TempFolder disk;
    test_support::FuseDiskFolder folder(disk.Path());
    folder.Mount();
    // Mounting can fail or skip the test, and then there is nothing to check.
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    InstallPlayer();
    g_lpApp->CSettingINI.m_strRecordPath = folder.Path().string();
    std::ofstream(folder.Path() / "a.qrn") << "x";
    // From here on the disk holds its answers until Answer is called.
    test_support::StoppedDisk stopped(folder);
    dialog.OnPlayerButton();
    // Answered() still false means the player button returned without the disk having answered.
    EXPECT_FALSE(stopped.Answered()) << "the login window waited for the disk";
    EXPECT_EQ(PlayerArguments(), std::vector<std::string>{});
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{"The record folder " + folder.Path().string() +
                                       " does not answer: its disk may have stopped (a network "
                                       "share, a USB disk). The player starts without its newest "
                                       "recording."});
    // The disk is let go and the test waits until the mount is free again.
    stopped.Answer();
    EXPECT_TRUE(folder.WaitUntilLetGo());
}

// The record folder on a disk that does not answer (FUSE here, its server stopped): the player
// starts without a recording, and the login window is held a moment at most.
TEST_F(PlayerTest, ARecordFolderOnADiskThatStopsAnsweringHoldsBackNoLoginWindow) {
    // Runs the disabled test above in its own process and mount namespace.
    test_support::RunOnFuseDisk("PlayerTest.DISABLED_OnADiskThatStopsAnswering");
}

TEST_F(PlayerTest, AMissingPlayerIsReported) {
    dialog.OnPlayerButton();
    // With no player in the program folder, this exact text is shown.
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Execuate player program is failed"});
}

TEST_F(LoginDialogTest, NeighbourDialogsFillTheFieldsOnlyWhenTheyChoseSomething) {
    std::optional<AddressBookEntry> entry;
    std::optional<SearchChoice> choice;
    std::optional<std::string> folder;
    std::vector<std::string> copies;
    LoginDialog wired(nullptr, {.addressBook = [&] { return entry; },
                                .search = [&](QWidget*) { return choice; },
                                .getPath = [&](QWidget*, const std::string&) { return folder; },
                                .copyProgram =
                                    [&](QWidget*, const std::string& from, const std::string& to) {
                                        copies.push_back(from + " -> " + to);
                                    }});
    wired.OnInitDialog();
    wired.m_strPassword = "secret";
    wired.m_strHost = "10.1.1.1";
    wired.UpdateData(false);

    // All three hooks choose nothing, so no field changes and nothing is copied.
    wired.OnAddressBookButton();
    wired.OnSearchButton();
    wired.OnCopyProgramButton();
    EXPECT_EQ(wired.Edit(IDC_EDIT_HOST)->text(), "10.1.1.1");
    EXPECT_TRUE(copies.empty());

    entry = AddressBookEntry{"cam.local", "viewer", 8080};
    wired.OnAddressBookButton();
    EXPECT_EQ(wired.Edit(IDC_EDIT_HOST)->text(), "cam.local");
    EXPECT_EQ(wired.Edit(IDC_EDIT_USERNAME)->text(), "viewer");
    EXPECT_EQ(wired.Edit(IDC_EDIT_PORT)->text(), "8080");
    // The address book fills host, user and port, and leaves the password alone.
    EXPECT_EQ(wired.Edit(IDC_EDIT_PASSWORD)->text(), "secret");

    choice = SearchChoice{"192.168.7.9", 81};
    wired.OnSearchButton();
    EXPECT_EQ(wired.Edit(IDC_EDIT_HOST)->text(), "192.168.7.9");
    EXPECT_EQ(wired.Edit(IDC_EDIT_PORT)->text(), "81");
    // The search choice also sets the device address directly.
    EXPECT_EQ(GetDeviceAddress().server, "192.168.7.9");
    EXPECT_EQ(GetDeviceAddress().webPort, 81);

    test_support::TempFolder target;
    folder = target.Path().string();
    wired.OnCopyProgramButton();
    // The dialog leaves the copying to the hook: the target holds nothing it made itself.
    EXPECT_FALSE(std::filesystem::exists(target.Path() / "BMP")) << "the copy makes what it needs";
    EXPECT_EQ(copies, std::vector<std::string>{g_lpApp->CSettingINI.m_strProgramPath + " -> " +
                                               target.Path().string()});

    // Without hooks the buttons do nothing at all.
    dialog.OnInitDialog();
    dialog.OnAddressBookButton();
    dialog.OnSearchButton();
    dialog.OnCopyProgramButton();
    EXPECT_TRUE(messages.Texts().empty());
}

TEST_F(LoginDialogTest, TheWindowIsDraggedByItsBody) {
    dialog.OnInitDialog();
    dialog.show();
    const QPoint start = dialog.pos();
    const QPoint grip(150, 20);
    // Press at 150,20 and then move by 30,40 with the left button held. The window must move by
    // the same 30,40.
    QMouseEvent press(QEvent::MouseButtonPress, grip, dialog.mapToGlobal(grip), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &press);
    const QPoint to = grip + QPoint(30, 40);
    QMouseEvent move(QEvent::MouseMove, to, dialog.mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&dialog, &move);
    EXPECT_EQ(dialog.pos(), start + QPoint(30, 40));
}

TEST_F(LoginDialogTest, StartUpPresetsTheWindowFromTheSettings) {
    // RunMainWindow is overridden to do nothing, so start-up ends after the login window.
    struct LoginOnly : LoginStartupDialogs {
        void RunMainWindow() override {}
    } startup;
    std::vector<std::string> shown;
    // A zero-delay timer runs once the modal login window's event loop is running. It reads the
    // five fields and then cancels.
    QTimer::singleShot(0, [&] {
        auto* window = qobject_cast<LoginDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr);
        for (int id : {IDC_EDIT_HOST, IDC_EDIT_USERNAME, IDC_EDIT_PASSWORD, IDC_EDIT_PORT,
                       IDC_EDIT_BITRATE}) {
            shown.push_back(window->Edit(id)->text().toStdString());
        }
        window->OnCancelButton();
    });
    // Host, user, port and bitrate come from the settings; the password field starts empty, and
    // cancelling returns 2.
    EXPECT_EQ(startup.RunLoginDialog({"10.2.3.4", "admin", "8080", "1200"}), 2);
    EXPECT_EQ(shown, (std::vector<std::string>{"10.2.3.4", "admin", "", "8080", "1200"}));
}

}  // namespace
