/*
 * Tests the Mail and FTP pages of the system settings sheet against a device emulator seeded with
 * known SMTP and FTP section bytes. The fixture writes each field at a fixed offset. OpenSheet
 * fetches the sections, keeps copies of the fetched bytes and builds a sheet whose device wait
 * does nothing. Tests drive the page widgets, answer the modal recipient dialog from a zero-delay
 * timer and apply the sheet. They then compare the device's section with the fetched copy, with
 * only the expected byte ranges replaced. Other tests cover recipient address conversion and
 * checks, and the FTP port filter, on their own.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <functional>
#include <memory>

#include "config/my_system_dialog.h"
#include "config_fixture.h"
#include "test_support/bytes.h"
#include "ui/string_table.h"

namespace {

using test_support::ConfigFixture;

using test_support::Field;

// Types over the whole text of an edit, as a paste does.
void PasteOver(QLineEdit& edit, const QString& text) {
    // Selecting everything first makes insert replace the whole text, so an empty text leaves the
    // edit empty instead of inserting at the cursor.
    edit.selectAll();
    edit.insert(text);
}

// Seeds the emulated device before any fetch, so every sheet opened here reads the same SMTP and
// FTP bytes unless a test overwrites some of them first.
class MailFtpPagesTest : public ConfigFixture {
protected:
    MailFtpPagesTest() {
        // SMTP layout used below: bytes 0 to 3 filler, byte 4 the login choice the Yes/No radios
        // show, byte 5 a flag, 8 the 64-byte server, 72 the 16-byte sender, 88 a 16-byte name, 136
        // four 48-byte recipient slots, then fields at 328, 376 and 408.
        PutDeviceBytes("SMTP", 0, std::string(4, '\x11'));
        PutDeviceBytes("SMTP", 4, std::string(1, '\2'));
        PutDeviceBytes("SMTP", 5, std::string(1, '\1'));
        PutDeviceBytes("SMTP", 8, Field("smtp.example.org", 64) + Field("cam@x.org", 16));
        // The page tests leave this name alone; the opening-values test reads the same offset as
        // the DDNS system name.
        PutDeviceBytes("SMTP", 88, Field("dyndns", 16));
        // Recipients in slots 0 and 2; slot 3 is empty but holds left-over bytes.
        PutDeviceBytes("SMTP", 136, Field("ann <ann@x.org>", 48));
        PutDeviceBytes("SMTP", 232, Field("bob <bob@y.org>", 48));
        // Slot 3 starts at 136 + 3 × 48 = 280, and its first byte is zero, so it reads as empty
        // and Rows shows only two recipients. Slot 1 at 184 is never written here.
        PutDeviceBytes("SMTP", 280, std::string(1, '\0') + std::string(47, '\x77'));
        // 328 + 48 = 376 holds the mail user and 376 + 32 = 408 the password, so the section ends
        // at 440 bytes.
        PutDeviceBytes(
            "SMTP", 328,
            Field("cam.example.org", 48) + Field("mailuser", 32) + Field("mailpass", 32));

        // FTP layout: filler at 0, the 32-byte server at 4, the 16-byte user at 36, the 16-byte
        // password at 52, the 32-byte directory at 68 and the port at 100.
        PutDeviceBytes("FTP", 0, std::string(4, '\x22'));
        PutDeviceBytes("FTP", 4, Field("ftp.example.org", 32));
        // A user name without room for its zero byte, and junk after the password's zero.
        PutDeviceBytes("FTP", 36, std::string(16, 'u'));
        PutDeviceBytes("FTP", 52, "pw" + std::string(1, '\0') + std::string(13, '\x33'));
        PutDeviceBytes("FTP", 68, Field("/upload", 32));
        // The port is read low byte first: 0x15 + 0x00 × 256 = 21. The two bytes after it are not
        // part of the value, and a port apply leaves them as they were.
        PutDeviceBytes("FTP", 100, std::string("\x15\x00\x44\x55", 4));
    }

    // FetchSections must run before the copies are taken, so that fetchedSmtp and fetchedFtp match
    // what the sheet reads in OnInitDialog.
    std::unique_ptr<MySystemDialog> OpenSheet() {
        FetchSections();
        fetchedSmtp = *device.Section("SMTP");
        fetchedFtp = *device.Section("FTP");
        auto sheet = std::make_unique<MySystemDialog>("System setting", nullptr, 0);
        // A no-op wait lets Apply finish without pausing. OnInitDialog is called directly because
        // no DoModal loop runs here.
        sheet->m_wait = [](std::uint32_t) {};
        sheet->OnInitDialog();
        return sheet;
    }

    // Answers the next "Mail Account Edit" with an address (OK) or closes it (CANCEL); records
    // the prompt it showed.
    void AnswerEditDialog(const std::string& address, bool ok = true) {
        // A zero-delay timer only fires once an event loop runs, which here is the modal loop that
        // the following button click starts. So this must be queued before the click, and each
        // call answers exactly one dialog.
        QTimer::singleShot(0, [this, address, ok] {
            auto* dialog = qobject_cast<CMailAccountEditDlg*>(QApplication::activeModalWidget());
            // An ASSERT inside the lambda only leaves the lambda, not the test.
            ASSERT_NE(dialog, nullptr);
            prompts.push_back(dialog->m_lblPrompt.text().toStdString());
            shownAddresses.push_back(dialog->m_editAddress.text().toStdString());
            dialog->m_editAddress.setText(QString::fromStdString(address));
            (ok ? dialog->m_btnOK : dialog->m_btnCancel).click();
        });
    }

    // Reads column 0 of each row, which holds the address in its shown form, not the stored "name
    // <address>" form.
    static std::vector<std::string> Rows(const MailPropertyPage& page) {
        std::vector<std::string> rows;
        for (int i = 0; i < page.m_listRecipients.topLevelItemCount(); ++i) {
            rows.push_back(page.m_listRecipients.topLevelItem(i)->text(0).toStdString());
        }
        return rows;
    }

    // A row of -1 leaves nothing selected; any other row must exist.
    static void Select(MailPropertyPage& page, int row) {
        page.m_listRecipients.clearSelection();
        if (row >= 0) {
            page.m_listRecipients.topLevelItem(row)->setSelected(true);
        }
    }

    std::string fetchedSmtp;
    std::string fetchedFtp;
    // Each answered dialog appends its prompt label and the address it showed on opening, in the
    // order the dialogs opened.
    std::vector<std::string> prompts;
    std::vector<std::string> shownAddresses;
};

TEST_F(MailFtpPagesTest, MailPageOpensFromTheSmtpSection) {
    // Byte 4 = 2 checks Yes, 0 checks No and disables the login fields, and 5 checks neither radio
    // while leaving the login fields enabled.
    const struct {
        int choice;
        bool yes, no, loginEnabled;
    } cases[] = {{2, true, false, true}, {0, false, true, false}, {5, false, false, true}};
    for (const auto& c : cases) {
        // Each pass rewrites byte 4 before a fresh sheet fetches the sections.
        PutDeviceBytes("SMTP", 4, std::string(1, static_cast<char>(c.choice)));
        auto sheet = OpenSheet();
        MailPropertyPage& page = sheet->m_MailPage;
        sheet->SetActivePage(&page);
        EXPECT_EQ(page.m_radioYes.isChecked(), c.yes) << c.choice;
        EXPECT_EQ(page.m_radioNo.isChecked(), c.no) << c.choice;
        EXPECT_EQ(page.m_editUser.isEnabled(), c.loginEnabled) << c.choice;
        EXPECT_EQ(page.m_editPassword.isEnabled(), c.loginEnabled) << c.choice;
        EXPECT_EQ(page.m_editServer.text(), "smtp.example.org");
        EXPECT_EQ(page.m_editMailFrom.text(), "cam@x.org");
        EXPECT_EQ(page.m_editUser.text(), "mailuser");
        EXPECT_EQ(page.m_editPassword.text(), "mailpass");
        // The empty slots 1 and 3 are skipped, so the count is 2 even though four slots exist.
        EXPECT_EQ(Rows(page), (std::vector<std::string>{"ann@x.org", "bob@y.org"}));
        EXPECT_EQ(page.m_bRecipientCount, 2);
        EXPECT_EQ(page.m_listRecipients.headerItem()->text(0), "Mail Account");
    }
}

// Shown form is the text between the last '<' and the '>' after it; stored form is the part before
// the first '@', then " <", the address and ">". So "a.b@c@d" becomes "a.b <a.b@c@d>", and empty
// maps to empty both ways.
TEST(MailAccountTest, ConvertsBetweenStoredAndShownForms) {
    const struct {
        const char* stored;
        const char* shown;
    } roundTrips[] = {{"ann <ann@x.org>", "ann@x.org"}, {"a.b <a.b@c@d>", "a.b@c@d"}, {"", ""}};
    for (const auto& c : roundTrips) {
        EXPECT_EQ(MailPropertyPage::ConvertMailAccount(c.stored, MailAccountForm::Shown), c.shown);
        EXPECT_EQ(MailPropertyPage::ConvertMailAccount(c.shown, MailAccountForm::Stored), c.stored);
    }
    // Stored texts that another program wrote: a display name, or no brackets at all.
    EXPECT_EQ(MailPropertyPage::ConvertMailAccount("Ann Lee <al@x.org> x", MailAccountForm::Shown),
              "al@x.org");
    // Text without brackets is shown unchanged.
    EXPECT_EQ(MailPropertyPage::ConvertMailAccount("al@x.org", MailAccountForm::Shown), "al@x.org");
    // The '>' before the '<' is ignored, so only "c@d" is taken.
    EXPECT_EQ(MailPropertyPage::ConvertMailAccount("a>b <c@d>", MailAccountForm::Shown), "c@d");
}

TEST(MailAccountTest, AddressesThatCannotBeStoredAreRefused) {
    // 19 + " <" + 25 + ">": the 47 characters a recipient slot holds.
    const std::string fits = std::string(19, 'n') + "@" + std::string(5, 'h');
    // An empty result from CheckMailAddress means accepted. An empty address passes, while text
    // with no '@', or with '<' or '>', is refused.
    const struct {
        std::string address;
        bool refused;
    } cases[] = {
        {"", false},          {"a@b", false},  {fits, false},   {fits + "h", true},
        {"no-at-sign", true}, {"a<b@c", true}, {"a@b>c", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!CheckMailAddress(c.address).empty(), c.refused) << c.address;
    }
    // 19 + 2 + 25 + 1 = 47 bytes leaves the slot's 48th byte for the terminating zero. One more
    // 'h' would make 48 and is refused.
    EXPECT_EQ(MailPropertyPage::ConvertMailAccount(fits, MailAccountForm::Stored).size(), 47u);
}

// accept() is called directly to reach the dialog's own check without a modal loop.
TEST(MailAccountTest, TheEditDialogStaysOpenForAnAddressItCannotStore) {
    test_support::RecordingMessageSink messages;
    CMailAccountEditDlg dialog("Add : ", "");
    dialog.m_editAddress.setText("nobody");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The box text is exactly the reason CheckMailAddress gives, and m_strAddress is only filled
    // on success.
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{CheckMailAddress("nobody")});
    EXPECT_EQ(dialog.m_strAddress, "");
    dialog.m_editAddress.setText("some@body");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_strAddress, "some@body");
}

// Works on the fixture's two recipients, ann and bob, through add, edit and delete, checking the
// order of rows and the changed flag after each step.
TEST_F(MailFtpPagesTest, RecipientsAreAddedEditedAndDeleted) {
    auto sheet = OpenSheet();
    MailPropertyPage& page = sheet->m_MailPage;
    sheet->SetActivePage(&page);

    // Nothing selected.
    Select(page, -1);
    // Edit then Delete with nothing selected each shows one box, 4089 for edit and 4088 for
    // delete, in that order.
    page.m_btnEdit.click();
    page.m_btnDelete.click();
    EXPECT_EQ(messages.Texts(),
              (std::vector<std::string>{ui::LoadString(4089), ui::LoadString(4088)}));
    // The changed flag stays 0 when no dialog changed anything.
    EXPECT_EQ(page.m_fRecipientsChanged, 0u);

    // Cancelled and empty answers change nothing.
    AnswerEditDialog("x@y.z", false);
    // A cancelled add and an add answered with an empty address both leave the list and the flag
    // alone.
    page.m_btnAdd.click();
    AnswerEditDialog("");
    page.m_btnAdd.click();
    EXPECT_EQ(page.m_bRecipientCount, 2);
    EXPECT_EQ(page.m_fRecipientsChanged, 0u);

    // New addresses go to the end: ann, bob, cy.
    AnswerEditDialog("cy@z.org");
    page.m_btnAdd.click();
    Select(page, 1);
    // An empty edit answer keeps bob. The next edit replaces him in place, so the row order holds.
    AnswerEditDialog("");
    page.m_btnEdit.click();
    AnswerEditDialog("dan@w.org");
    page.m_btnEdit.click();
    // The first three dialogs were adds, the cancelled one included; the last two were edits.
    EXPECT_EQ(prompts,
              (std::vector<std::string>{"Add : ", "Add : ", "Add : ", "Edit :", "Edit :"}));
    // The edit dialog opens with the selected row's shown address.
    EXPECT_EQ(shownAddresses.back(), "bob@y.org");
    EXPECT_EQ(Rows(page), (std::vector<std::string>{"ann@x.org", "dan@w.org", "cy@z.org"}));
    // The flag reads 1 after several changes, so it marks that a change happened, not how many.
    EXPECT_EQ(page.m_fRecipientsChanged, 1u);

    // The fourth recipient fills all four slots.
    AnswerEditDialog("eve@v.org");
    page.m_btnAdd.click();
    EXPECT_EQ(page.m_bRecipientCount, 4);
    // A fifth address: refused before any dialog opens.
    bool dialogOpened = false;
    // Closes any modal that opens, so a wrongly opened dialog cannot hang the test. processEvents
    // below lets this timer fire.
    QTimer::singleShot(0, [&dialogOpened] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            dialogOpened = true;
            modal->close();
        }
    });
    const std::size_t boxes = messages.Texts().size();
    page.m_btnAdd.click();
    QApplication::processEvents();
    EXPECT_FALSE(dialogOpened);
    EXPECT_EQ(messages.Texts().size(), boxes + 1);

    // Deleting row 0 moves the later rows up.
    Select(page, 0);
    page.m_btnDelete.click();
    EXPECT_EQ(page.m_bRecipientCount, 3);
    EXPECT_EQ(Rows(page), (std::vector<std::string>{"dan@w.org", "cy@z.org", "eve@v.org"}));
}

TEST_F(MailFtpPagesTest, AChangedRecipientListRewritesExactlyTheFourEntries) {
    // A stored name with a Latin-1 byte that the program would not have written itself.
    PutDeviceBytes("SMTP", 136,
                   Field("Ann L\xe9"
                         "e <ann@x.org>",
                         48));
    auto sheet = OpenSheet();
    MailPropertyPage& page = sheet->m_MailPage;
    sheet->SetActivePage(&page);
    Select(page, 1);
    AnswerEditDialog("carl@z.org");
    page.m_btnEdit.click();
    // Only the mail page changed, so only SMTP is sent.
    Apply(*sheet);

    EXPECT_EQ(SentSections(), std::vector<std::string>{"SMTP"});
    std::string smtp = fetchedSmtp;
    // The untouched first row keeps the name the device had for it; the edited row is stored
    // in the program's own form; the rows close up and the rest of the area is zeros.
    smtp.replace(136, 192,
                 Field("Ann L\xe9"
                       "e <ann@x.org>",
                       48) +
                     Field("carl <carl@z.org>", 48) + std::string(96, '\0'));
    EXPECT_EQ(*device.Section("SMTP"), smtp);
    // The fields right after the recipient area keep their fetched bytes.
    EXPECT_EQ(device.Section("SMTP")->substr(328, 48), Field("cam.example.org", 48));
    EXPECT_EQ(device.Section("SMTP")->substr(376, 32), Field("mailuser", 32));
}

// Changes the server and the login choice only, so every other byte must match the fetch, the junk
// in recipient slot 3 included.
TEST_F(MailFtpPagesTest, MailApplyRewritesOnlyTheChangedTexts) {
    auto sheet = OpenSheet();
    MailPropertyPage& page = sheet->m_MailPage;
    sheet->SetActivePage(&page);
    page.m_editServer.setText("mail.example.net");
    // Clicking No disables the login fields at once, before any apply.
    page.m_radioNo.click();
    EXPECT_FALSE(page.m_editUser.isEnabled());
    Apply(*sheet);

    std::string smtp = fetchedSmtp;
    // No writes 0 to byte 4, and the server is rewritten zero-padded over its 64 bytes.
    smtp[4] = 0;
    smtp.replace(8, 64, Field("mail.example.net", 64));
    EXPECT_EQ(*device.Section("SMTP"), smtp);
    EXPECT_EQ(SentSections(), std::vector<std::string>{"SMTP"});
}

TEST_F(MailFtpPagesTest, AFailedMailSendShows4012AndTheFtpStepStillRuns) {
    // Only the first SetSysCfg call fails, so the SMTP send fails and the later FTP send succeeds.
    Faults("/SetSysCfg.cgi", {.status = 500, .times = 1});
    auto sheet = OpenSheet();
    sheet->SetActivePage(&sheet->m_MailPage);
    // The sender field begins at byte 72 of the SMTP block, which the check below reads back from
    // the global buffer.
    sheet->m_MailPage.m_editMailFrom.setText("nvr@x.org");
    sheet->SetActivePage(&sheet->m_FtpPage);
    sheet->m_FtpPage.m_editDirectory.setText("/pictures");
    Apply(*sheet);

    EXPECT_EQ(messages.Texts(), std::vector<std::string>{ui::LoadString(4012)});
    EXPECT_EQ(SentSections(), (std::vector<std::string>{"SMTP", "FTP"}));
    EXPECT_EQ(device.Section("FTP")->substr(68, 32), Field("/pictures", 32));
    // The buffer keeps what the failed send carried.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&g_lpApp->m_SysCfg.SMTP[72]), 9),
              "nvr@x.org");
    // A failed send does not stop the sheet from ending as applied.
    EXPECT_EQ(sheet->result(), MySystemDialog::kResultApplied);
}

// Reads the FTP fields from the seeded bytes: the full 16-byte user has no zero byte and shows
// empty, and the password stops at its zero so the junk after it is dropped.
TEST_F(MailFtpPagesTest, FtpPageOpensFromTheSection) {
    auto sheet = OpenSheet();
    FTPPropertyPage& page = sheet->m_FtpPage;
    sheet->SetActivePage(&page);
    EXPECT_EQ(page.m_editServer.text(), "ftp.example.org");
    EXPECT_EQ(page.m_editUserName.text(), "") << "no zero byte within the field";
    EXPECT_EQ(page.m_editPassword.text(), "pw");
    EXPECT_EQ(page.m_editDirectory.text(), "/upload");
    // m_nFtpPort is filled on opening from the port bytes, 0x15 0x00 = 21.
    EXPECT_EQ(page.m_editPort.text(), "21");
    EXPECT_EQ(page.m_nFtpPort, 21u);
}

// Each case pastes over the port edit and checks what is left shown, whether box 4054 appeared and
// what m_nFtpPort holds.
TEST_F(MailFtpPagesTest, ThePortEditKeepsAValidPort) {
    auto sheet = OpenSheet();
    FTPPropertyPage& page = sheet->m_FtpPage;
    sheet->SetActivePage(&page);
    page.m_editServer.setText("typed.example.org");
    // Over 300 characters, more than the digit filter takes in.
    const std::string kPastedPage = "port " + std::string(300, '8');
    // Non-digits are dropped ("8a0" gives 80) and leading zeros go ("0080" gives 80). A value
    // outside 1 to 65535 shows box 4054 and the edit falls back to 21, not to the 1234 put into
    // m_nFtpPort. 4294967376 is 2^32 + 80.
    const struct {
        const char* typed;
        const char* shown;
        bool wrong;
    } cases[] = {
        {"2121", "2121", false},
        {"8a0", "80", false},
        {"0080", "80", false},
        {"65535", "65535", false},
        {"65536", "21", true},
        {"0", "21", true},
        // Far above the range, also where a 32-bit reading would wrap round to a small port.
        {"4294967376", "21", true},
        {"99999999999999999999", "21", true},
        // Longer than the digit filter takes.
        {kPastedPage.c_str(), "21", true},
        {"abc", "abc", false},
    };
    for (const auto& c : cases) {
        test_support::RecordingMessageSink boxes;
        // Seeding 1234 shows whether each paste writes the port or leaves it.
        page.m_nFtpPort = 1234;
        PasteOver(page.m_editPort, c.typed);
        EXPECT_EQ(page.m_editPort.text(), c.shown) << c.typed;
        EXPECT_EQ(boxes.Texts(), c.wrong ? std::vector<std::string>{ui::LoadString(4054)}
                                         : std::vector<std::string>{})
            << c.typed;
        // With no digits in "abc" the text stays as typed and m_nFtpPort keeps 1234.
        if (c.typed != std::string("abc")) {
            EXPECT_EQ(QString::number(page.m_nFtpPort), c.shown) << c.typed;
        } else {
            EXPECT_EQ(page.m_nFtpPort, 1234u) << "nothing left to read";
        }
    }
    // What the user typed elsewhere is left alone.
    EXPECT_EQ(page.m_editServer.text(), "typed.example.org");
}

TEST_F(MailFtpPagesTest, AnEmptyPortKeepsTheFtpPage) {
    auto sheet = OpenSheet();
    FTPPropertyPage& page = sheet->m_FtpPage;
    sheet->SetActivePage(&page);
    // An empty port blocks leaving the page: the tab stays on FTP and box 4090 is shown. Once the
    // port holds 21 the switch goes through.
    PasteOver(page.m_editPort, "");
    sheet->SetActivePage(&sheet->m_AccountPage);
    EXPECT_EQ(sheet->m_tabs.currentWidget(), &page);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{ui::LoadString(4090)});
    PasteOver(page.m_editPort, "21");
    sheet->SetActivePage(&sheet->m_AccountPage);
    EXPECT_EQ(sheet->m_tabs.currentWidget(), &sheet->m_AccountPage);
}

TEST_F(MailFtpPagesTest, FtpApplyRewritesOnlyWhatChanged) {
    // Each case edits one field and expects only its bytes to differ. A 31-character server plus
    // its zero fills the 32-byte field exactly, and 2121 = 0x0849 is stored low byte first as 0x49
    // 0x08.
    const struct {
        const char* name;
        std::function<void(FTPPropertyPage&)> edit;
        std::size_t offset;
        std::string bytes;
    } cases[] = {
        {"password", [](FTPPropertyPage& p) { p.m_editPassword.setText("newpw"); }, 52,
         Field("newpw", 16)},
        {"server of 31 characters",
         [](FTPPropertyPage& p) { p.m_editServer.setText(QString(31, 's')); }, 4,
         std::string(31, 's') + '\0'},
        {"port", [](FTPPropertyPage& p) { PasteOver(p.m_editPort, "2121"); }, 100,
         std::string("\x49\x08", 2)},
    };
    // Each case opens a fresh sheet from the device's current bytes, which the re-seed at the end
    // of the loop puts back to the fetched ones.
    for (const auto& c : cases) {
        auto sheet = OpenSheet();
        sheet->SetActivePage(&sheet->m_FtpPage);
        c.edit(sheet->m_FtpPage);
        Apply(*sheet);
        std::string ftp = fetchedFtp;
        ftp.replace(c.offset, c.bytes.size(), c.bytes);
        EXPECT_EQ(*device.Section("FTP"), ftp) << c.name;
        EXPECT_EQ(SentSections(), std::vector<std::string>{"FTP"}) << c.name;
        // Start the next case from the device's original bytes.
        PutDeviceBytes("FTP", 0, fetchedFtp);
    }
    // No case showed a message box.
    EXPECT_TRUE(messages.Texts().empty());
}

}  // namespace
