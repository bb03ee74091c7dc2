#include "login/address_book.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>

#include "login/ip_record_file.h"
#include "platform/paths.h"
#include "test_support/child_process.h"
#include "test_support/pump.h"
#include "test_support/recording_message_sink.h"
#include "test_support/temp_folder.h"
#include "test_support/window_exits.h"
#include "test_support/window_pause.h"

namespace {

using test_support::RecordingMessageSink;

std::string ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string RecordBytes(const IPRecord& record) {
    const IPRecordBytes bytes = EncodeIPRecord(record);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(IPRecordTest, RecordLayoutAndTextLimits) {
    const IPRecord record{"admin", "192.168.1.10", std::string(200, 'c'), 8080};
    const IPRecordBytes bytes = EncodeIPRecord(record);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[132], 0x4C);
    EXPECT_EQ(bytes[264], 0x8A);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[136])), "192.168.1.10");
    EXPECT_EQ(bytes[396], 8080 & 0xFF);
    EXPECT_EQ(bytes[397], 8080 >> 8);
    EXPECT_EQ(bytes[268 + 127], 0) << "a long text keeps its terminating zero";
    const auto decoded = DecodeIPRecord(bytes.data());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->comment, std::string(127, 'c'));
    EXPECT_EQ(decoded->port, 8080);

    // A field filled to its end without a zero is read up to the field's end, never further.
    IPRecordBytes full = EncodeIPRecord({"u", "h", "", 80});
    std::fill(full.begin() + 4, full.begin() + 132, 'u');
    EXPECT_EQ(DecodeIPRecord(full.data())->user, std::string(128, 'u'));

    for (const std::size_t codeAt : {0u, 132u, 264u}) {
        IPRecordBytes bad = bytes;
        bad[codeAt] ^= 1;
        EXPECT_FALSE(DecodeIPRecord(bad.data())) << "check code at " << codeAt;
    }
}

// A typed address must be one the sender can reach: digits and dots only are sent as a dotted
// address, anything else is looked up as a host name.
TEST(IPRecordTest, AddressTextsAreDottedAddressesOrHostNames) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"192.168.1.10", true},
        {"10.0.0.1", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"nvr.local", true},
        {"cam-1", true},
        {"dvr_2.site-b.example", true},
        {"1.2.3.4a", true},  // a host name whose labels happen to be digits
        {"999.1.1.1", false},
        {"1.2.3", false},
        {"1..2.3", false},
        {"256.0.0.1", false},
        {"1.2.3.4.", false},
        {"192.168.1.010", false},  // read as octal by some, as decimal by others
        {"", false},
        {"nvr..local", false},
        {".nvr", false},
        {"nvr.", false},
        {"my nvr", false},
        {"nvr:80", false},
        {"caf\xc3\xa9", false},
        // The resolver reads these as numbers, not as names.
        {"0x7f.1", false},
        {"0x7f000001", false},
        {"0x11.0.0.1", false},
        {"0X7F.0.0.1", false},
        {"1.0x7f", false},
        {"0xnvr", true},
        {"deadbeef", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDeviceAddressText(c.text), c.valid) << c.text;
    }
    EXPECT_TRUE(IsDeviceAddressText(std::string(63, 'a') + "." + std::string(63, 'b')));
    EXPECT_FALSE(IsDeviceAddressText(std::string(64, 'a')));
    std::string longest = std::string(63, 'a');
    while (longest.size() + 64 <= 253) {
        longest += "." + std::string(63, 'a');
    }
    longest += "." + std::string(253 - longest.size() - 1, 'a');
    ASSERT_EQ(longest.size(), 253u);
    EXPECT_TRUE(IsDeviceAddressText(longest));
    EXPECT_FALSE(IsDeviceAddressText(longest + "a"));
}

class AddressBookTest : public ::testing::Test {
protected:
    AddressBookTest() { platform::SetProgramFolder(folder.Path()); }
    ~AddressBookTest() override { platform::SetProgramFolder({}); }

    std::filesystem::path File() const { return folder.Path() / "IPRecord.dat"; }

    // Opens a book, lets `use` work on it and closes it (which writes the file back).
    template <typename Use>
    void WithBook(Use use) {
        CAddressBookDialog book;
        ASSERT_TRUE(book.OnInitDialog());
        use(book);
    }

    static void Add(CAddressBookDialog& book, const std::string& user, const std::string& address,
                    const std::string& port, const std::string& comment = "") {
        book.OnAdd();
        book.m_editUser->setText(QString::fromStdString(user));
        book.m_editIPAddress->setText(QString::fromStdString(address));
        book.m_editMajorPort->setText(QString::fromStdString(port));
        book.m_editComment->setText(QString::fromStdString(comment));
        book.OnAddOk();
    }

    test_support::TempFolder folder;
    RecordingMessageSink messages;
};

TEST_F(AddressBookTest, NewBookWithOneEntryIsOneRecord) {
    WithBook([](CAddressBookDialog& book) {
        EXPECT_EQ(book.m_iUserNumber, 0);
        Add(book, "admin", "10.0.0.7", "8080", "front door");
    });
    const std::string bytes = ReadBytes(File());
    ASSERT_EQ(bytes.size(), 400u);
    EXPECT_EQ(bytes, RecordBytes({"admin", "10.0.0.7", "front door", 8080}));
    WithBook([](CAddressBookDialog& book) {
        ASSERT_EQ(book.m_iUserNumber, 1);
        EXPECT_EQ(book.m_IPAddressList->item(0)->text(), "10.0.0.7");
        EXPECT_EQ(book.m_MajorPortList->item(0)->text(), "8080");
        EXPECT_EQ(book.m_CommentList->item(0)->text(), "front door");
    });
}

// A file cut inside a record lost an entry: it is kept aside whole, the book opens with the whole
// records, the user is told once where the file went, and the book is written back beside it.
TEST_F(AddressBookTest, ACutFileIsKeptAsideAndTheWholeEntriesOpen) {
    const std::string a = RecordBytes({"a", "1.1.1.1", "", 80});
    const std::string b = RecordBytes({"b", "h", "", 81});
    const std::string c = RecordBytes({"c", "h", "", 82});
    const struct {
        std::string bytes;
        int whole;
        const char* carried;
    } cuts[] = {
        {a.substr(0, 390), 0, ""},
        {a + b.substr(0, 399), 1, " with the one entry that could still be read"},
        {a + b + c.substr(0, 7), 2, " with the 2 entries that could still be read"},
    };
    const std::filesystem::path aside = folder.Path() / "IPRecord.dat.damaged";
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.bytes.size());
        std::filesystem::remove(aside);
        WriteBytes(File(), cut.bytes);
        RecordingMessageSink shown;
        WithBook([&](CAddressBookDialog& book) {
            EXPECT_EQ(book.m_iUserNumber, cut.whole);
            Add(book, "new", "10.0.0.9", "80");
        });
        EXPECT_EQ(ReadBytes(aside), cut.bytes);
        EXPECT_EQ(ReadBytes(File()), (a + b).substr(0, 400 * static_cast<std::size_t>(cut.whole)) +
                                         RecordBytes({"new", "10.0.0.9", "", 80}));
        EXPECT_EQ(shown.Texts(),
                  std::vector<std::string>{
                      "The address book IPRecord.dat was damaged. It was kept as " +
                      aside.string() + " and a new one was started" + cut.carried + "."});
    }
    // Opened again, the book is whole: nothing more is moved or told.
    RecordingMessageSink shown;
    WithBook([](CAddressBookDialog& book) { EXPECT_EQ(book.m_iUserNumber, 3); });
    EXPECT_TRUE(shown.Texts().empty());
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "IPRecord.dat.damaged-2"));
}

// A book larger than the program ever writes (a sparse 2 GB file here) is read only to its bound:
// it is kept aside and a new book opens with its good entries up to the first bad one. With
// every keep-aside name taken, the book is left as it is and the box says what fills the names.
TEST_F(AddressBookTest, AnOverLargeBookIsKeptAsideWithItsGoodEntriesAndFullNamesAreSaid) {
    WriteBytes(File(), RecordBytes({"a", "1.1.1.1", "", 80}));
    ASSERT_EQ(::truncate(File().c_str(), off_t{2} << 30), 0);
    const std::filesystem::path aside = folder.Path() / "IPRecord.dat.damaged";
    WithBook([](CAddressBookDialog& book) { EXPECT_EQ(book.m_iUserNumber, 1); });
    EXPECT_EQ(std::filesystem::file_size(aside), std::uintmax_t{2} << 30);
    EXPECT_EQ(ReadBytes(File()), RecordBytes({"a", "1.1.1.1", "", 80}));
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{
                  "The address book IPRecord.dat was damaged. It was kept as " + aside.string() +
                  " and a new one was started with the one entry that could "
                  "still be read."});

    const std::string cut = RecordBytes({"b", "h", "", 81}) + "x";
    WriteBytes(File(), cut);
    for (int n = 2; n <= 999; ++n) {
        WriteBytes(folder.Path() / ("IPRecord.dat.damaged-" + std::to_string(n)), "");
    }
    CAddressBookDialog book;
    EXPECT_FALSE(book.OnInitDialog());
    EXPECT_EQ(ReadBytes(File()), cut);
    EXPECT_EQ(messages.Texts().back(),
              "The address book " + File().string() +
                  " is damaged, and earlier damaged copies fill every name it could be kept under "
                  "(IPRecord.dat.damaged to IPRecord.dat.damaged-999). Move some of them away. The "
                  "file is left as it is.");
}

// A book the user made private stays private, and a book kept elsewhere through a link stays
// there: the save replaces the link's target.
TEST_F(AddressBookTest, TheSaveKeepsTheFilesModeAndLink) {
    test_support::TempFolder elsewhere;
    const std::filesystem::path target = elsewhere.Path() / "book.dat";
    WriteBytes(target, RecordBytes({"a", "1.1.1.1", "", 80}));
    std::filesystem::permissions(
        target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::create_symlink(target, File());
    WithBook([](CAddressBookDialog& book) { Add(book, "b", "h", "81"); });
    EXPECT_TRUE(std::filesystem::is_symlink(File()));
    EXPECT_EQ(ReadBytes(target),
              RecordBytes({"a", "1.1.1.1", "", 80}) + RecordBytes({"b", "h", "", 81}));
    EXPECT_EQ(std::filesystem::status(target).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(AddressBookTest, BadCheckCodeEndsTheDialogAndKeepsTheFile) {
    std::string bytes = RecordBytes({"a", "1.1.1.1", "", 80}) + RecordBytes({"b", "h", "", 81});
    bytes[400 + 132] = 0;  // the second record's address check code
    WriteBytes(File(), bytes);
    {
        CAddressBookDialog book;
        EXPECT_EQ(book.DoModal(), CAddressBookDialog::kBookFailed);
    }
    EXPECT_EQ(ReadBytes(File()), bytes);
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{"The address book " + File().string() +
                                       " holds a damaged entry. It was not opened and is left "
                                       "as it is."});
}

// A save that fails says why and what is not saved, and asks whether to try again: answered
// Yes once the cause is gone, the entry is in the file; answered No, the file is left alone.
TEST_F(AddressBookTest, AFailedSaveSaysWhatIsNotSavedAndMayBeTriedAgain) {
    const auto blockTheFile = [this] {
        // A folder in the file's place: the rename over it fails.
        std::filesystem::remove(File());
        std::filesystem::create_directory(File());
        std::ofstream(File() / "keep") << "x";
    };
    const std::string question = "The address book could not be saved: " + File().string() +
                                 " is not a regular file (a pipe, a device or a folder), so it "
                                 "was not opened. Not saved: 1 new entry. Try again?";
    WithBook([&](CAddressBookDialog& book) {
        Add(book, "admin", "10.0.0.7", "8080");
        blockTheFile();
    });
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{question});
    EXPECT_TRUE(std::filesystem::is_directory(File()));

    // Yes: the first try fails as before; the folder is gone before the second.
    std::filesystem::remove_all(File());
    WriteBytes(File(), RecordBytes({"a", "1.1.1.1", "", 80}));
    struct ClearingSink : RecordingMessageSink {
        std::function<void()> clear;
        bool Ask(const std::string& text) override {
            RecordingMessageSink::Ask(text);
            clear();
            return true;
        }
    } retrying;
    retrying.clear = [this] { std::filesystem::remove_all(File()); };
    WithBook([&](CAddressBookDialog& book) {
        Add(book, "admin", "10.0.0.7", "8080");
        EXPECT_EQ(book.m_iUserNumber, 2);
        book.OnDelete();  // the new entry, selected last
        ASSERT_EQ(book.m_iUserNumber, 1);
        book.m_UserList->setCurrentRow(0);
        book.OnDelete();
        Add(book, "b", "h", "81");
        Add(book, "c", "h", "82");
        blockTheFile();
    });
    ASSERT_EQ(retrying.Texts().size(), 1u);
    EXPECT_NE(retrying.Texts()[0].find("Not saved: 2 new entries and 1 deletion. Try again?"),
              std::string::npos)
        << retrying.Texts()[0];
    EXPECT_EQ(ReadBytes(File()), RecordBytes({"b", "h", "", 81}) + RecordBytes({"c", "h", "", 82}));
}

// The book closed while another copy of the program works in its hold of the file waits in the
// open: the window's thread runs on, the box names the copy and what it does, and the new entry
// is saved once the hold ends. Cancel in the box leads to the question a refused save asks, whose
// Yes saves it all the same.
TEST_F(AddressBookTest, ABookClosedWhileAnotherCopyWorksInItsHoldWaitsInTheOpen) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "wait");
        std::filesystem::remove(File());
        auto book = std::make_unique<CAddressBookDialog>();
        ASSERT_TRUE(book->OnInitDialog());
        Add(*book, "admin", "10.0.0.7", "8080");
        test_support::ChildProcess copy(TORVEL_SHARING_COPY,
                                        {folder.Path().string(), "--home", TORVEL_LOCK_HOME});
        copy.WriteLine("work\tIPRecord.dat\t3000");
        ASSERT_EQ(copy.ReadLine(), "holding");
        const std::string copyName =
            "another copy of the program (process " + std::to_string(copy.Pid()) + ")";
        messages.CancelWaits(cancel);
        std::optional<WindowPauseMeter> pauses(std::in_place);
        double longestMs = 0;  // blocked, of the longest gap
        // The question waits for the user; the hold ends meanwhile.
        messages.SetAnswer(true, [&] {
            longestMs = pauses->LongestBlockedMs();
            pauses.reset();
            EXPECT_EQ(copy.ReadLine(), "ok");
        });
        const std::size_t asked = messages.Texts().size();
        const std::size_t waits = messages.Waits().size();
        book.reset();
        if (pauses) {
            test_support::PumpUntil([] { return false; }, 50);
            longestMs = pauses->LongestBlockedMs();
            EXPECT_EQ(copy.ReadLine(), "ok");
        }
        // A book that waited on the window's thread would be blocked for the 3 s hold.
        std::printf("book's close: blocked %.0f ms of its longest gap\n", longestMs);
        EXPECT_LT(longestMs, 150.0);
        ASSERT_EQ(messages.Waits().size(), waits + 1);
        EXPECT_EQ(messages.Waits().back(), "Waiting for " + File().string() + ": " + copyName +
                                               " holds it and is at work in its save. Cancel "
                                               "stops waiting.");
        ASSERT_EQ(messages.Texts().size(), asked + (cancel ? 1 : 0));
        if (cancel) {
            const std::string question = messages.Texts().back();
            EXPECT_EQ(question.rfind("The address book could not be saved: " + File().string() +
                                         " is being written by " + copyName +
                                         ", which has been working in its save",
                                     0),
                      0u)
                << question;
            EXPECT_TRUE(question.ends_with(
                "Wait for it to end, then try again. Not saved: 1 new entry. Try again?"))
                << question;
        }
        EXPECT_EQ(ReadBytes(File()), RecordBytes({"admin", "10.0.0.7", "", 8080}));
    }
    messages.CancelWaits(false);
}

// The save reads the file again: one that another program damaged meanwhile is left as it is.
TEST_F(AddressBookTest, ABookDamagedWhileOpenIsNotSavedOver) {
    std::string bytes = RecordBytes({"a", "1.1.1.1", "", 80});
    WriteBytes(File(), bytes);
    bytes[4 + 128] = 0;  // the address check code
    WithBook([&](CAddressBookDialog& book) {
        Add(book, "b", "h", "81");
        WriteBytes(File(), bytes);
    });
    EXPECT_EQ(ReadBytes(File()), bytes);
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{"The address book could not be saved: " + File().string() +
                                       " holds a damaged entry. It is left as it is. Not saved: 1 "
                                       "new entry. Try again?"});
}

// A book cut by another program while it was open goes aside at the close; the new one holds the
// file's whole entries and this book's own, and the box counts only the entries it carried over.
TEST_F(AddressBookTest, ABookCutWhileOpenIsKeptAsideAtTheClose) {
    const std::string a = RecordBytes({"a", "1.1.1.1", "", 80});
    const std::string cut = a + RecordBytes({"c", "h", "", 82}).substr(0, 10);
    WriteBytes(File(), a);
    WithBook([&](CAddressBookDialog& book) {
        Add(book, "b", "h", "81");
        WriteBytes(File(), cut);
    });
    const std::filesystem::path aside = folder.Path() / "IPRecord.dat.damaged";
    EXPECT_EQ(ReadBytes(aside), cut);
    EXPECT_EQ(ReadBytes(File()), a + RecordBytes({"b", "h", "", 81}));
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{
                  "The address book IPRecord.dat was damaged. It was kept as " + aside.string() +
                  " and a new one was started with the one entry that could "
                  "still be read."});
}

TEST_F(AddressBookTest, AddChecksNamesAndPortRange) {
    const std::string empty = "User name & ip address cant be empty,try again";
    const std::string range = "Port number can't be out of range 1 ~ 65535,try again";
    const auto address = [](const char* text) {
        return "IP address \"" + std::string(text) +
               "\" is no address: type four numbers 0 ~ 255 separated by dots, or a host "
               "name,try again";
    };
    const struct {
        const char* user;
        const char* address;
        const char* port;
        std::string message;  // empty: added
    } cases[] = {
        {"", "10.0.0.1", "80", empty},
        {"u", "", "80", empty},
        {"u", "h", "0", range},
        {"u", "h", "65536", range},
        {"u", "h", "8o", range},
        {"u", "h", "", range},
        {"u", "host.lan", "65535", ""},
        {"u", "1.2.3.4", "1", ""},
        {"u", "999.1.1.1", "80", address("999.1.1.1")},
        {"u", "1..2.3", "80", address("1..2.3")},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(File());
        RecordingMessageSink seen;
        CAddressBookDialog book;
        ASSERT_TRUE(book.OnInitDialog());
        Add(book, c.user, c.address, c.port);
        EXPECT_EQ(book.m_iUserNumber, c.message.empty() ? 1 : 0) << c.address << " " << c.port;
        EXPECT_EQ(seen.Texts(), c.message.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{c.message});
        // A refused entry keeps the edits open with what was typed; an added one closes them.
        EXPECT_EQ(book.m_editUser->isVisibleTo(&book), !c.message.empty()) << c.port;
        if (!c.message.empty()) {
            EXPECT_EQ(book.m_editUser->text(), c.user);
            EXPECT_EQ(book.m_editIPAddress->text(), c.address);
            EXPECT_EQ(book.m_editMajorPort->text(), c.port);
            EXPECT_FALSE(book.m_btnCancel->isVisibleTo(&book));
        }
    }
}

TEST_F(AddressBookTest, ARefusedEntryCanBePutRightOrLeftAlone) {
    WithBook([this](CAddressBookDialog& book) {
        Add(book, "gate", "10.0.0.9", "70000", "north gate");
        ASSERT_EQ(messages.Texts().size(), 1u);
        // The user corrects the port only and confirms again.
        book.m_editMajorPort->setText("7000");
        book.OnAddOk();
        ASSERT_EQ(book.m_iUserNumber, 1);
        EXPECT_EQ(book.Entries()[0], (IPRecord{"gate", "10.0.0.9", "north gate", 7000}));

        // The entry's own cancel button and Escape leave ADD and EDIT; the book stays open.
        book.show();
        const auto cancels = {std::function<void()>([&] { book.m_btnEntryCancel->click(); }),
                              std::function<void()>([&] {
                                  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape,
                                                   Qt::NoModifier);
                                  QApplication::sendEvent(book.m_editComment, &escape);
                              })};
        for (const auto& cancel : cancels) {
            book.OnAdd();
            book.m_editUser->setText("typed");
            book.m_editIPAddress->setText("1.2.3.4");
            book.m_editMajorPort->setText("80");
            cancel();
            EXPECT_FALSE(book.m_editUser->isVisible());
            EXPECT_TRUE(book.m_btnAdd->isVisible());
            EXPECT_TRUE(book.isVisible());
            EXPECT_EQ(book.m_iUserNumber, 1);

            book.OnEditButton();
            book.m_editIPAddress->setText("9.9.9.9");
            cancel();
            EXPECT_TRUE(book.m_UserList->isEnabled());
            EXPECT_TRUE(book.isVisible());
            EXPECT_EQ(book.Entries()[0].address, "10.0.0.9");
        }
        // With the entry closed, Escape closes the book as before.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(book.m_UserList, &escape);
        EXPECT_FALSE(book.isVisible());
    });
    EXPECT_EQ(ReadBytes(File()), RecordBytes({"gate", "10.0.0.9", "north gate", 7000}));
}

// The book as a user works it: ADD by a click or from the keyboard, the entry typed field by
// field, Enter from the field the user is in; a refused entry stays open for the fix; Enter in
// the lists takes the chosen entry.
TEST_F(AddressBookTest, TypingAfterAddFillsTheEntryAndEnterConfirmsIt) {
    using test_support::KeyToFocus;
    using test_support::TypeToFocus;
    // The book open and active, as the login window opens it.
    const auto bringUp = [](CAddressBookDialog& book) {
        ASSERT_TRUE(book.OnInitDialog());
        book.show();
        book.activateWindow();
        ASSERT_TRUE(test_support::PumpUntil([&book] { return book.isActiveWindow(); }));
    };
    const auto tabTo = [](CAddressBookDialog& book, QWidget* target) {
        for (int tabs = 0; tabs < 20 && QApplication::focusWidget() != target; ++tabs) {
            KeyToFocus(book, Qt::Key_Tab);
        }
        ASSERT_EQ(QApplication::focusWidget(), target);
    };
    const struct {
        const char* name;
        std::function<void(CAddressBookDialog&)> add;
    } adds[] = {
        {"a click on ADD",
         [](CAddressBookDialog& book) { QTest::mouseClick(book.m_btnAdd, Qt::LeftButton); }},
        {"Tab to ADD and Space",
         [&tabTo](CAddressBookDialog& book) {
             tabTo(book, book.m_btnAdd);
             KeyToFocus(book, Qt::Key_Space);
         }},
        {"Tab to ADD and Enter",
         [&tabTo](CAddressBookDialog& book) {
             tabTo(book, book.m_btnAdd);
             KeyToFocus(book, Qt::Key_Return);
         }},
        // An empty book has nothing to choose: the keys start at ADD.
        {"Space as the empty book opens",
         [](CAddressBookDialog& book) { KeyToFocus(book, Qt::Key_Space); }},
        {"Enter as the empty book opens",
         [](CAddressBookDialog& book) { KeyToFocus(book, Qt::Key_Return); }},
    };
    // Enter from the port, the last field typed; or from the address, typed last after the port.
    const struct {
        const char* name;
        std::function<void(CAddressBookDialog&)> type;
    } entries[] = {
        {"Enter in Port",
         [](CAddressBookDialog& book) {
             TypeToFocus(book, "office");
             KeyToFocus(book, Qt::Key_Tab);
             TypeToFocus(book, "192.168.1.10");
             KeyToFocus(book, Qt::Key_Tab);
             TypeToFocus(book, "8080");
             KeyToFocus(book, Qt::Key_Return);
         }},
        {"Enter in IP Address",
         [](CAddressBookDialog& book) {
             TypeToFocus(book, "office");
             KeyToFocus(book, Qt::Key_Tab);
             KeyToFocus(book, Qt::Key_Tab);
             TypeToFocus(book, "8080");
             QTest::keyClick(test_support::KeyTarget(book), Qt::Key_Backtab, Qt::ShiftModifier);
             TypeToFocus(book, "192.168.1.10");
             KeyToFocus(book, Qt::Key_Enter);
         }},
    };
    for (const auto& add : adds) {
        for (const auto& entry : entries) {
            SCOPED_TRACE(std::string(add.name) + ", " + entry.name);
            std::filesystem::remove(File());
            CAddressBookDialog book;
            bringUp(book);
            add.add(book);
            ASSERT_EQ(QApplication::focusWidget(), book.m_editUser);
            entry.type(book);
            ASSERT_EQ(book.m_iUserNumber, 1);
            EXPECT_EQ(book.Entries()[0], (IPRecord{"office", "192.168.1.10", "", 8080}));
            EXPECT_FALSE(book.m_editUser->isVisible());
            EXPECT_TRUE(book.isVisible());
            EXPECT_TRUE(messages.Texts().empty());
        }
    }

    std::filesystem::remove(File());
    CAddressBookDialog book;
    bringUp(book);
    QTest::mouseClick(book.m_btnAdd, Qt::LeftButton);
    for (const char* field : {"gate", "999.1.1.1", "80", "north"}) {
        TypeToFocus(book, field);
        KeyToFocus(book, Qt::Key_Tab);
    }
    book.m_editMajorPort->setFocus(Qt::TabFocusReason);
    KeyToFocus(book, Qt::Key_Return);
    EXPECT_EQ(book.m_iUserNumber, 0) << "no such address";
    ASSERT_EQ(messages.Texts().size(), 1u);
    EXPECT_TRUE(book.m_editIPAddress->isVisible());
    EXPECT_EQ(book.m_editComment->text(), "north");

    book.m_editIPAddress->setFocus(Qt::TabFocusReason);
    book.m_editIPAddress->clear();
    TypeToFocus(book, "192.168.1.11");
    KeyToFocus(book, Qt::Key_Return);
    ASSERT_EQ(book.m_iUserNumber, 1);
    EXPECT_EQ(book.Entries()[0], (IPRecord{"gate", "192.168.1.11", "north", 80}));
    EXPECT_EQ(QApplication::focusWidget(), book.m_UserList);

    KeyToFocus(book, Qt::Key_Return);
    EXPECT_FALSE(book.isVisible());
    EXPECT_EQ(book.result(), CAddressBookDialog::kEntrySelected);
    EXPECT_EQ(book.m_strIPAddress, "192.168.1.11");
    EXPECT_EQ(book.m_iMajorPort, 80);
}

// The book's own CANCEL and SELECT leave it; the entry's OK and Cancel and Escape only close
// the entry, and the window manager's close leaves the book from any state.
TEST_F(AddressBookTest, EveryStateCanBeLeft) {
    using W = CAddressBookDialog;
    using test_support::CloseByWindowManager;
    using test_support::PressButton;
    using test_support::PressEscape;
    const auto button = [](QPushButton* W::*member) {
        return [member](W& w) -> QAbstractButton* { return w.*member; };
    };
    const std::vector<test_support::WindowExit<W>> book = {
        PressButton<W>("CANCEL", button(&W::m_btnCancel)),
        PressButton<W>("SELECT", button(&W::m_btnSelect)), CloseByWindowManager<W>(),
        PressEscape<W>()};
    const std::vector<test_support::WindowExit<W>> entry = {
        PressButton<W>("the entry's OK", button(&W::m_btnEditOk), false),
        PressButton<W>("the entry's Cancel", button(&W::m_btnEntryCancel), false),
        CloseByWindowManager<W>(), PressEscape<W>(false)};
    const auto make = [] { return std::make_unique<W>(); };
    test_support::LeaveEveryWay<W>(make, &W::DoModal, {{"an empty book", [](W&) {}, book}});
    ASSERT_TRUE(WriteIPRecordFile(File(), {{"office", "192.168.1.10", "", 80}}));
    test_support::LeaveEveryWay<W>(
        make, &W::DoModal,
        {
            {"an entry chosen", [](W&) {}, book},
            {"a new entry, empty fields", [](W& w) { w.m_btnAdd->click(); }, entry},
            {"a new entry refused",
             [this](W& w) {
                 w.m_btnAdd->click();
                 w.m_editUser->setText("gate");
                 w.m_editIPAddress->setText("10.0.0.9");
                 w.m_editMajorPort->setText("70000");
                 const std::size_t shown = messages.Texts().size();
                 w.m_btnEditOk->click();
                 ASSERT_EQ(messages.Texts().size(), shown + 1);
             },
             entry},
            {"an entry being edited", [](W& w) { w.m_btnEdit->click(); }, entry},
        });
}

TEST_F(AddressBookTest, EditChangesTheSelectedRowWithTheChecksOfAdd) {
    WithBook([](CAddressBookDialog& book) {
        Add(book, "a", "1.1.1.1", "80");
        Add(book, "b", "2.2.2.2", "81");
        book.m_CommentList->setCurrentRow(0);
        book.OnEditButton();
        EXPECT_EQ(book.m_editIPAddress->text(), "1.1.1.1");
        EXPECT_FALSE(book.m_UserList->isEnabled());
        book.m_editIPAddress->setText("9.9.9.9");
        book.m_editMajorPort->setText("0");
        book.OnAddOk();
        EXPECT_EQ(book.Entries()[0].port, 80) << "port 0 refused on edit too";
        EXPECT_EQ(book.m_editIPAddress->text(), "9.9.9.9") << "what was typed stays";
        EXPECT_FALSE(book.m_UserList->isEnabled());

        book.m_editMajorPort->setText("9000");
        book.OnAddOk();
        EXPECT_EQ(book.Entries()[0], (IPRecord{"a", "9.9.9.9", "", 9000}));
        EXPECT_EQ(book.m_IPAddressList->item(0)->text(), "9.9.9.9");
        EXPECT_EQ(book.m_MajorPortList->item(0)->text(), "9000");
        EXPECT_EQ(book.m_UserList->currentRow(), 0);
    });
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{"Port number can't be out of range 1 ~ 65535,try again"});
    EXPECT_EQ(ReadBytes(File()).substr(0, 400), RecordBytes({"a", "9.9.9.9", "", 9000}));
}

TEST_F(AddressBookTest, DeleteAndEditNeedARow) {
    WithBook([](CAddressBookDialog& book) {
        book.OnEditButton();
        book.OnDelete();
        Add(book, "a", "1.1.1.1", "80");
        Add(book, "b", "2.2.2.2", "81");
        Add(book, "c", "3.3.3.3", "82");
        book.m_UserList->setCurrentRow(1);
        book.OnDelete();
        EXPECT_EQ(book.m_iUserNumber, 2);
        for (QListWidget* list :
             {book.m_UserList, book.m_IPAddressList, book.m_MajorPortList, book.m_CommentList}) {
            EXPECT_EQ(list->count(), 2);
            EXPECT_EQ(list->currentRow(), 1) << "the last row is selected";
        }
        EXPECT_EQ(book.m_IPAddressList->item(1)->text(), "3.3.3.3");
    });
    EXPECT_EQ(messages.Texts(),
              (std::vector<std::string>{"Please select a setting", "Please select a setting"}));
    EXPECT_EQ(ReadBytes(File()),
              RecordBytes({"a", "1.1.1.1", "", 80}) + RecordBytes({"c", "3.3.3.3", "", 82}));
}

TEST_F(AddressBookTest, ListsScrollTogether) {
    WithBook([](CAddressBookDialog& book) {
        for (int i = 0; i < 10; ++i) {
            Add(book, "u" + std::to_string(i), "h", std::to_string(100 + i));
        }
        EXPECT_FALSE(book.m_ScrollBar->isEnabled());
        Add(book, "u10", "h", "110");
        EXPECT_TRUE(book.m_ScrollBar->isEnabled());
        book.m_MajorPortList->setCurrentRow(3);
        EXPECT_EQ(book.m_UserList->currentRow(), 3);
        EXPECT_EQ(book.m_CommentList->currentRow(), 3);
        EXPECT_EQ(book.m_ScrollBar->value(), 3);
        EXPECT_EQ(book.m_iSelected, 3);
        book.m_ScrollBar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        EXPECT_EQ(book.m_IPAddressList->currentRow(), 8);
        book.m_ScrollBar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        EXPECT_EQ(book.m_UserList->currentRow(), 10) << "clamped to the last row";
    });
}

TEST_F(AddressBookTest, SelectHandsTheEntryToTheCaller) {
    WriteBytes(File(),
               RecordBytes({"a", "1.1.1.1", "x", 80}) + RecordBytes({"b", "cam.lan", "y", 81}));
    CAddressBookDialog book;
    test_support::OnceUp(book, [&book] {
        book.m_UserList->setCurrentRow(-1);
        book.OnSelect();  // no row: only the message
        book.m_IPAddressList->setCurrentRow(0);
        book.m_CommentList->setCurrentRow(1);
        book.OnSelect();
    });
    EXPECT_EQ(book.DoModal(), CAddressBookDialog::kEntrySelected);
    EXPECT_EQ(book.m_strUser, "b");
    EXPECT_EQ(book.m_strIPAddress, "cam.lan");
    EXPECT_EQ(book.m_strComment, "y");
    EXPECT_EQ(book.m_iMajorPort, 81);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Please select an item"});
}

TEST_F(AddressBookTest, SelectInAnEmptyBookFails) {
    CAddressBookDialog book;
    test_support::OnceUp(book, [&book] { book.OnSelect(); });
    EXPECT_EQ(book.DoModal(), CAddressBookDialog::kBookFailed);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"It couldn't select any data"});
}

// No book holds more entries than its reader takes: ADD is refused and told in a full one; a
// file larger than that is kept aside and the entries within the bound open in a new one.
TEST_F(AddressBookTest, NoBookGrowsPastWhatItsReaderTakes) {
    std::string full;
    for (std::size_t i = 0; i < kIPRecordMaxEntries; ++i) {
        full += RecordBytes({"u" + std::to_string(i), "h", "", 80});
    }
    WriteBytes(File(), full);
    WithBook([&](CAddressBookDialog& book) {
        book.OnAdd();
        EXPECT_FALSE(book.m_fAddMode);
        EXPECT_EQ(messages.Texts(),
                  std::vector<std::string>{"The address book holds 10485 entries, as many as it "
                                           "can keep. Delete one before adding another."});
    });
    EXPECT_EQ(ReadBytes(File()), full);

    const std::string more = RecordBytes({"extra", "h", "", 80});
    WriteBytes(File(), full + more);
    WithBook([&](CAddressBookDialog& book) {
        EXPECT_EQ(static_cast<std::size_t>(book.m_iUserNumber), kIPRecordMaxEntries);
    });
    EXPECT_EQ(ReadBytes(File()), full);
    EXPECT_EQ(ReadBytes(folder.Path() / "IPRecord.dat.damaged"), full + more);
    EXPECT_NE(messages.Texts().back().find("with the 10485 entries that could still be read"),
              std::string::npos)
        << messages.Texts().back();
}

}  // namespace
