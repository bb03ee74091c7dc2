/*
 * Tests the system settings sheet. Covered are which tabs it builds for each device kind, that
 * pages are created only when first shown, how EXIT, APPLY and the window close end it, and how
 * Enter and refused fields behave. The apply tests edit every page and then check that each
 * changed section goes to the emulated device once, in a fixed order. They also check that only
 * the network step waits, that the window keeps running during slow sends, that a failed send is
 * reported while later steps still send, and that closing during a stalled send ends at once. A
 * last test reads opening values straight from section bytes.
 */
#include "config/my_system_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <chrono>

#include "config_fixture.h"
#include "protocol/command_sender.h"
#include "test_support/pump.h"
#include "test_support/recording_message_sink.h"
#include "test_support/window_exits.h"
#include "ui/string_table.h"

namespace {

using test_support::ConfigFixture;
using test_support::PumpUntil;

class SheetTest : public ConfigFixture {
protected:
    // Returns the tab labels in tab order, exactly as shown, trailing spaces included.
    std::vector<std::string> TabCaptions(MySystemDialog& sheet) {
        std::vector<std::string> captions;
        for (int i = 0; i < sheet.m_tabs.count(); ++i) {
            captions.push_back(sheet.m_tabs.tabText(i).toStdString());
        }
        return captions;
    }
};

class OtherDeviceSheetTest : public SheetTest {
protected:
    // Replaces the fixture's device list with one master-kind entry and selects it, so sheets
    // built afterwards are for that device.
    OtherDeviceSheetTest() : SheetTest() {
        g_lpApp->m_DeviceList.Clear();
        g_lpApp->m_DeviceList.Add(0, 0, 7, CDeviceList::kMasterKind);
        g_lpApp->m_DeviceList.Select(CDeviceList::kMasterKind, 0);
    }
};

// With the fixture's default device the sheet has fourteen tabs, including "Alarm database" and
// "Network Backup". "Account " keeps its trailing space.
TEST_F(SheetTest, TheAlarmDatabaseAndBackupTabsBelongToType19) {
    MySystemDialog sheet("System setting", nullptr, 0);
    EXPECT_EQ(TabCaptions(sheet),
              (std::vector<std::string>{"Network", "DDNS", "Account ", "Online User", "Alarm",
                                        "Mail", "FTP", "Alarm database", "File Path", "Device",
                                        "Detection", "Camera", "ToolBox", "Network Backup"}));
}

// The same sheet without "Alarm database" and "Network Backup".
TEST_F(OtherDeviceSheetTest, OtherDevicesShowTwelveTabs) {
    MySystemDialog sheet("System setting", nullptr, 0);
    EXPECT_EQ(
        TabCaptions(sheet),
        (std::vector<std::string>{"Network", "DDNS", "Account ", "Online User", "Alarm", "Mail",
                                  "FTP", "File Path", "Device", "Detection", "Camera", "ToolBox"}));
}

// After OnInitDialog only the first tab's page exists; a page is created when SetActivePage first
// shows it.
TEST_F(SheetTest, OnlyTheFirstPageIsCreatedUntilATabIsShown) {
    FetchSections();
    MySystemDialog sheet("System setting", nullptr, 0);
    sheet.OnInitDialog();
    EXPECT_TRUE(sheet.m_NetworkPage.IsPageCreated());
    EXPECT_FALSE(sheet.m_MailPage.IsPageCreated());
    sheet.SetActivePage(&sheet.m_MailPage);
    EXPECT_TRUE(sheet.m_MailPage.IsPageCreated());
    EXPECT_EQ(sheet.m_btnExit.text(), "EXIT");
    EXPECT_EQ(sheet.m_btnApply.text(), "APPLY");
    // The sheet has no window close button in its title bar.
    EXPECT_FALSE(sheet.windowFlags() & Qt::WindowCloseButtonHint);
}

// DoModal runs the queued click inside its own loop. With nothing edited, APPLY ends the sheet as
// applied without sending or waiting.
TEST_F(SheetTest, ApplyWithNothingEditedSendsNothingAndEndsWithThree) {
    FetchSections();
    MySystemDialog sheet("System setting", nullptr, 0);
    int waited = 0;
    sheet.m_wait = [&waited](std::uint32_t) { ++waited; };
    QTimer::singleShot(0, &sheet, [&sheet] { sheet.m_btnApply.click(); });
    EXPECT_EQ(sheet.DoModal(), MySystemDialog::kResultApplied);
    EXPECT_TRUE(SentSections().empty());
    EXPECT_EQ(waited, 0);
    EXPECT_TRUE(messages.Texts().empty());
}

TEST_F(SheetTest, PppoeWithoutDdnsKeepsTheSheetOpenAndSendsNothing) {
    // IP byte 22 and SMTP byte 5 are written before the fetch so the sheet reads them. The test
    // then sets the network page's connection type to 1 directly.
    PutDeviceBytes("IP", 22, std::string(1, '\1'));
    PutDeviceBytes("SMTP", 5, std::string(1, '\0'));
    FetchSections();
    MySystemDialog sheet("System setting", nullptr, 0);
    sheet.OnInitDialog();
    // The DDNS tab was never opened: the device's own DDNS byte decides.
    sheet.m_NetworkPage.m_bConnectionType = 1;
    Apply(sheet);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{ui::LoadString(4101)});
    // The refusal shows box 4101 and leaves the result at 0, so the sheet is not ended.
    EXPECT_EQ(sheet.result(), 0);
    EXPECT_TRUE(SentSections().empty());
}

// EXIT ends with kResultExit, while closing the window ends with kResultCancel. Neither sends
// anything.
TEST_F(SheetTest, ExitSendsNothingAndTheWindowCloseIsACancel) {
    FetchSections();
    {
        MySystemDialog sheet("System setting", nullptr, 0);
        QTimer::singleShot(0, &sheet, [&sheet] { sheet.m_btnExit.click(); });
        EXPECT_EQ(sheet.DoModal(), MySystemDialog::kResultExit);
    }
    {
        MySystemDialog sheet("System setting", nullptr, 0);
        QTimer::singleShot(0, &sheet, [&sheet] { sheet.close(); });
        EXPECT_EQ(sheet.DoModal(), MySystemDialog::kResultCancel);
    }
    EXPECT_TRUE(SentSections().empty());
}

// Enter typed in a page's field neither discards the sheet (EXIT, which Qt would make the default
// on its own) nor sends it; on a focused button it presses that one.
TEST_F(SheetTest, EnterInAFieldLeavesTheSheetOpenAndOnExitEndsIt) {
    FetchSections();
    MySystemDialog sheet("System setting", nullptr, 0);
    QTimer::singleShot(0, &sheet, [&sheet] {
        // Waits until the sheet is the active window so that focus and key events reach it.
        ASSERT_TRUE(PumpUntil([&] { return sheet.isActiveWindow(); }));
        auto* field = sheet.m_tabs.currentWidget()->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        // The line edit is tried first, then the EXIT button. Only after Return on the field is
        // the sheet checked to be still visible; Return on EXIT then ends DoModal.
        for (QWidget* focus :
             {static_cast<QWidget*>(field), static_cast<QWidget*>(&sheet.m_btnExit)}) {
            focus->setFocus(Qt::TabFocusReason);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(focus, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(focus, &release);
            if (focus == field) {
                EXPECT_TRUE(sheet.isVisible());
            }
        }
    });
    EXPECT_EQ(sheet.DoModal(), MySystemDialog::kResultExit);
    EXPECT_TRUE(SentSections().empty());
}

// APPLY with a value the page refuses keeps the sheet open on that page, the field selected for
// the fix and nothing sent, whether APPLY is clicked or pressed from the keyboard; once the value
// is put right APPLY goes through.
TEST_F(SheetTest, ARefusedFieldKeepsTheSheetOpenOnItsPage) {
    using test_support::KeyToFocus;
    // Each way of pressing APPLY runs on its own sheet, with its own message recorder.
    FetchSections();
    const struct {
        const char* name;
        std::function<void(MySystemDialog&)> apply;
    } applies[] = {
        {"a click on APPLY",
         [](MySystemDialog& sheet) { QTest::mouseClick(&sheet.m_btnApply, Qt::LeftButton); }},
        {"Space on APPLY",
         [](MySystemDialog& sheet) {
             sheet.m_btnApply.setFocus(Qt::TabFocusReason);
             KeyToFocus(sheet, Qt::Key_Space);
         }},
    };
    for (const auto& apply : applies) {
        SCOPED_TRACE(apply.name);
        test_support::RecordingMessageSink boxes;
        MySystemDialog sheet("System setting", nullptr, 0);
        QLineEdit& port = sheet.m_NetworkPage.m_editWebPort;
        QTimer::singleShot(0, &sheet, [&] {
            ASSERT_TRUE(PumpUntil([&] { return sheet.isActiveWindow(); }));
            const QString saved = port.text();
            port.setFocus(Qt::TabFocusReason);
            // Ctrl+A selects the port text so that typing "0" replaces it, giving a port the page
            // refuses.
            QTest::keyClick(&port, Qt::Key_A, Qt::ControlModifier);
            test_support::TypeToFocus(sheet, "0");
            apply.apply(sheet);
            // Lets any device wait that APPLY started run out before the checks.
            PumpUntil([&] { return !sheet.IsWaitingForDevice(); });
            QApplication::processEvents();
            ASSERT_TRUE(sheet.isVisible());
            EXPECT_EQ(boxes.Texts(),
                      std::vector<std::string>{"Enter a whole number from 1 to 65535."});
            EXPECT_EQ(sheet.m_tabs.currentWidget(), &sheet.m_NetworkPage);
            // The refused field gets focus back with its text selected, so typing replaces it.
            EXPECT_EQ(QApplication::focusWidget(), &port);
            EXPECT_EQ(port.selectedText(), "0");
            // The user types the port over the selection and applies again.
            test_support::TypeToFocus(sheet, saved);
            apply.apply(sheet);
        });
        EXPECT_EQ(sheet.DoModal(), MySystemDialog::kResultApplied);
        EXPECT_TRUE(SentSections().empty());
    }
}

TEST_F(SheetTest, SheetButtonsAreDisabledAndEnabledTogether) {
    MySystemDialog sheet("System setting", nullptr, 0);
    sheet.OnInitDialog();
    // Both buttons are switched off and on as a pair.
    sheet.DisableSheetButtons();
    EXPECT_FALSE(sheet.m_btnExit.isEnabled());
    EXPECT_FALSE(sheet.m_btnApply.isEnabled());
    sheet.EnableSheetButtons();
    EXPECT_TRUE(sheet.m_btnExit.isEnabled());
    EXPECT_TRUE(sheet.m_btnApply.isEnabled());
}

// Every tab visited and one value changed on each page that sends: one request per section, in
// the fixed order, and the pause only for the network step.
class SheetApplyOrderTest : public SheetTest {
protected:
    // Shows every page once so each is created, waiting out any device query a page makes on first
    // showing. It then changes one value on each page that sends, setting change flags directly
    // where no widget edit is used, and ends on the network page.
    void VisitAndEditEveryPage(MySystemDialog& sheet) {
        sheet.OnInitDialog();
        for (CConfigPage* page : sheet.Pages()) {
            sheet.SetActivePage(page);
            ASSERT_TRUE(page->IsPageCreated()) << page->Caption().toStdString();
            // A page that asks the device when it is first shown holds the sheet until then.
            ASSERT_TRUE(PumpUntil([&sheet] { return !sheet.IsWaitingForDevice(); }));
        }
        sheet.SetActivePage(&sheet.m_NetworkPage);
        sheet.m_AccountPage.m_fAccountListChanged = 1;
        QComboBox& duration = sheet.m_AlarmPage.m_comboDuration;
        // Moves the duration combo to the next index, wrapping to 0 at the end, so its value
        // surely differs from the opening one.
        duration.setCurrentIndex((duration.currentIndex() + 1) % duration.count());
        sheet.m_MailPage.m_editServer.setText("smtp.changed.example");
        sheet.m_FtpPage.m_editDirectory.setText("/changed");
        sheet.m_DevicePage.m_fChanged = 1;
        sheet.m_DetectionPage.m_fDvrLiveChanged = 1;
        sheet.m_DetectionPage.m_fAlarmChanged = 1;
        sheet.m_CameraPage.m_fDvrLiveChanged = 1;
        sheet.m_CameraPage.m_fDvrRecChanged = 1;
        sheet.m_DnsPage.m_ipDns.SetAddress(0x0A000063);
        sheet.m_DnsPage.m_editDomain.setText("changed.example");
        // A new web port makes the network step send its IP section.
        sheet.m_NetworkPage.m_editWebPort.setText(QString::number(FreePort()));
    }
};

// The device takes its time with the first section: APPLY comes back at once, the windows go on
// while the sends wait, and each section still goes once, in the fixed order, as its step left it.
TEST_F(SheetApplyOrderTest, EachChangedSectionGoesOnceInTheFixedOrderWhileTheWindowLivesOn) {
    using namespace std::chrono_literals;
    FetchSections();
    // The SMTP block is copied before any edits so the mail step's request can be compared with
    // the opening bytes.
    const std::array<std::uint8_t, 440> smtpBefore = g_lpApp->m_SysCfg.SMTP;
    MySystemDialog sheet("System setting", nullptr, 0);
    std::vector<std::uint32_t> waits;
    sheet.m_wait = [&waits](std::uint32_t ms) { waits.push_back(ms); };
    VisitAndEditEveryPage(sheet);
    // Only the first SetSysCfg reply is held back, by three seconds.
    Faults("/SetSysCfg.cgi", {.reply_delay = 3s, .times = 1});
    // Timer ticks that came while the sends waited: the windows went on meanwhile.
    int ticksWhileWaiting = 0;
    // The timer only fires if the event loop keeps running during the sends, and it counts only
    // the ticks that come while the sheet waits.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout,
                     [&] { ticksWhileWaiting += sheet.IsWaitingForDevice() ? 1 : 0; });
    timer.start(10);

    // OnClickApply returns while the first send is still held, with the buttons and tabs disabled
    // and a busy cursor shown until the sends end.
    sheet.OnClickApply();
    ASSERT_TRUE(sheet.IsWaitingForDevice()) << "APPLY waited for the device";
    EXPECT_FALSE(sheet.m_btnApply.isEnabled());
    EXPECT_FALSE(sheet.m_btnExit.isEnabled());
    EXPECT_FALSE(sheet.m_tabs.isEnabled());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    ASSERT_TRUE(PumpUntil([&sheet] { return !sheet.IsWaitingForDevice(); }));
    EXPECT_GT(ticksWhileWaiting, 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    const auto requests = device.Requests("/SetSysCfg.cgi");
    // Twelve requests, with ALARM, DVRLIVE and SMTP each sent twice, once for each step that owns
    // one.
    EXPECT_EQ(SentSections(),
              (std::vector<std::string>{"SECURE", "ALARM", "SMTP", "FTP", "RS485", "DVRLIVE",
                                        "ALARM", "DVRLIVE", "DVRREC", "DNS", "SMTP", "IP"}));
    ASSERT_EQ(requests.size(), 12u);
    const SysCfgBlocks& cfg = g_lpApp->m_SysCfg;
    const auto bytes = [](std::span<const std::uint8_t> block) {
        return std::string(block.begin(), block.end());
    };
    const std::string sectionsAfter[] = {bytes(cfg.SECURE), bytes(cfg.ALARM),   bytes(cfg.SMTP),
                                         bytes(cfg.FTP),    bytes(cfg.RS485),   bytes(cfg.DVRLIVE),
                                         bytes(cfg.ALARM),  bytes(cfg.DVRLIVE), bytes(cfg.DVRREC),
                                         bytes(cfg.DNS),    bytes(cfg.SMTP),    bytes(cfg.IP)};
    // Every body except the mail step's (index 2) equals the final buffer block for its section.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (i != 2) {
            EXPECT_EQ(requests[i].body, sectionsAfter[i]) << i << " " << SentSections()[i];
        }
    }
    // The mail step's SMTP went out before the DDNS step wrote its fields.
    const std::string& mail = requests[2].body;
    EXPECT_EQ(mail.substr(8, 20), std::string("smtp.changed.example"));
    // Bytes 328 to 375 went out as they were before the apply, yet differ in the final buffer, so
    // the later SMTP send at index 10 carried the DDNS step's rewrite.
    EXPECT_EQ(mail.substr(328, 48), bytes(std::span(smtpBefore).subspan(328, 48)));
    EXPECT_NE(mail.substr(328, 48), bytes(std::span(cfg.SMTP).subspan(328, 48)));

    // Exactly one wait, of 3000 ms, from the network step.
    EXPECT_EQ(waits, std::vector<std::uint32_t>{3000});
    EXPECT_EQ(sheet.result(), MySystemDialog::kResultApplied);
    EXPECT_EQ(sheet.m_fDeviceListChanged, 1u);
    EXPECT_TRUE(messages.Texts().empty());
}

// Closing the sheet while the device holds a send ends the apply at once: nothing more goes out,
// no address switch is left behind, and nothing is reported.
TEST_F(SheetApplyOrderTest, ClosingTheSheetDuringAStalledSendEndsAtOnce) {
    using namespace std::chrono_literals;
    FetchSections();
    MySystemDialog sheet("System setting", nullptr, 0);
    bool waited = false;
    sheet.m_wait = [&waited](std::uint32_t) { waited = true; };
    VisitAndEditEveryPage(sheet);
    // A new server address gives the network step an address switch, which a cancelled apply must
    // not leave behind.
    sheet.m_NetworkPage.m_ipServer.SetAddress(0x7F000002);
    // Every SetSysCfg reply stalls, so the first send never returns.
    Faults("/SetSysCfg.cgi", {.action = device_emulator::ReplyAction::Stall});
    std::chrono::steady_clock::time_point closedAt;
    QTimer closer;
    // Closes the sheet once a send is in flight and the sheet is waiting, then stops so it closes
    // only once.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (sheet.IsWaitingForDevice() && !device.Requests("/SetSysCfg.cgi").empty()) {
            closer.stop();
            closedAt = std::chrono::steady_clock::now();
            sheet.close();
        }
    });
    closer.start(10);
    QTimer::singleShot(0, &sheet, [&sheet] { sheet.m_btnApply.click(); });
    EXPECT_EQ(sheet.DoModal(), MySystemDialog::kResultCancel);
    // The close must end DoModal within five seconds of the stalled send, not wait for the device.
    EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 5s) << "the close waited for the device";
    EXPECT_FALSE(sheet.IsWaitingForDevice());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Pumps events for a while (300) so any send the apply still queued would reach the device.
    PumpUntil([] { return false; }, 300);
    // Only the first step's SECURE went out, and the network step's wait never ran.
    EXPECT_EQ(SentSections(), std::vector<std::string>{"SECURE"});
    EXPECT_FALSE(waited);
    EXPECT_TRUE(messages.Texts().empty()) << "a cancelled apply reports nothing";
    EXPECT_EQ(GetDeviceAddress().server, "127.0.0.1");
    std::array<std::uint8_t, 24> ip{};
    // A later section fetch still reaches the original address, so no switch was pending.
    ASSERT_EQ(GetConfigSection(CFG_IP, ip.data(), ip.size()), 1);
    EXPECT_EQ(GetDeviceAddress().server, "127.0.0.1") << "no address switch was left pending";
}

TEST_F(SheetApplyOrderTest, AFailedSendIsReportedAndTheLaterStepsStillSend) {
    FetchSections();
    MySystemDialog sheet("System setting", nullptr, 0);
    sheet.m_wait = [](std::uint32_t) {};
    VisitAndEditEveryPage(sheet);
    // The first send, the account step's SECURE, fails.
    Faults("/SetSysCfg.cgi", {.status = 500, .times = 1});
    // One failure among the twelve sends gives a single box, the remaining sends still go, and the
    // sheet still ends as applied.
    Apply(sheet);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Set the system config is failed\n"});
    EXPECT_EQ(SentSections().size(), 12u);
    EXPECT_EQ(SentSections().back(), "IP");
    EXPECT_EQ(sheet.result(), MySystemDialog::kResultApplied);
}

TEST(SheetOpeningValuesTest, ReadsWhatTheApplyStepsCompare) {
    SysCfgBlocks cfg;
    // The alarm duration is read low byte first from ALARM[6..7]: 0x07 × 256 + 0x08 = 0x0708 =
    // 1800.
    cfg.ALARM[6] = 0x08;
    cfg.ALARM[7] = 0x07;
    EXPECT_EQ(SheetOpeningValues::FromSections(cfg).alarmDurationSeconds, 0x0708);
    // ALARM[2] = 0 gives index 0, and 4 gives index 3.
    cfg.ALARM[2] = 0;
    EXPECT_EQ(SheetOpeningValues::FromSections(cfg).alarmPostNumberIndex, 0);
    cfg.ALARM[2] = 4;
    EXPECT_EQ(SheetOpeningValues::FromSections(cfg).alarmPostNumberIndex, 3);

    // The DDNS name at SMTP[88] maps custom, dyndns and statdns to 0, 1 and 2, and any other text
    // to -1. The field is zeroed before each name is copied in.
    for (const auto& [name, index] :
         {std::pair{"custom", 0}, {"dyndns", 1}, {"statdns", 2}, {"other", -1}}) {
        std::fill_n(&cfg.SMTP[88], 16, 0);
        std::copy_n(name, std::strlen(name), &cfg.SMTP[88]);
        EXPECT_EQ(SheetOpeningValues::FromSections(cfg).ddnsSystem, index) << name;
    }

    // A mail text that fills its field ends within it from then on; an FTP text without room
    // for its zero byte is taken as empty.
    std::fill_n(&cfg.SMTP[72], 16, 'm');
    std::fill_n(&cfg.FTP[36], 16, 'u');
    std::fill_n(&cfg.FTP[4], 31, 's');
    const SheetOpeningValues v = SheetOpeningValues::FromSections(cfg);
    EXPECT_EQ(v.mailFrom, std::string(15, 'm'));
    // FromSections writes a zero into the sender's last byte, so the 16-byte field reads as 15
    // characters from then on.
    EXPECT_EQ(cfg.SMTP[87], 0);
    // A 16-byte FTP user with no zero reads as empty, while a 31-byte server fits its 32-byte
    // field and reads whole.
    EXPECT_EQ(v.ftpUser, "");
    EXPECT_EQ(v.ftpServer, std::string(31, 's'));
}

}  // namespace
