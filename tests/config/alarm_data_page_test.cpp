#include "config/alarm_data_page.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QTimer>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "config/my_system_dialog.h"
#include "config_fixture.h"
#include "kernel/alarm_db.h"
#include "test_support/child_process.h"
#include "test_support/pump.h"
#include "test_support/temp_folder.h"
#include "test_support/window_pause.h"
#include "ui/string_table.h"

namespace {

using test_support::ConfigFixture;

class AlarmDataPageTest : public ConfigFixture {
protected:
    AlarmDataPageTest() {
        g_lpApp->CSettingINI.m_strProgramPath = program.Path().string() + "/";
        // Each test is a run of its own for the notice given once a run.
        AlarmDatabase().ResetForeignNotice();
    }

    std::filesystem::path Database() const { return program.Path() / "AlarmData.dat"; }

    std::string DatabaseBytes() const {
        std::ifstream in(Database(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // A recording made by the alarm recorder: its file in the records folder (unless `present`
    // is false) and its entry.
    AlarmDBItem Recording(int n, bool present = true) {
        AlarmDBItem item;
        item.wYear = 2026;
        item.wMonth = 12;
        item.wDay = static_cast<std::uint16_t>(n);
        item.wHour = 7;
        item.wMinute = 8;
        item.wSecond = static_cast<std::uint16_t>(n);
        item.strFilePath = (records.Path() / ("ALARM_" + std::to_string(n) + ".qrn")).string();
        item.dwFrames = 100u * static_cast<std::uint32_t>(n);
        item.strAddress = "192.168.1." + std::to_string(n);
        if (present) {
            std::ofstream(item.strFilePath) << "frames";
        }
        return item;
    }

    // The recordings the file lists, by their paths, in its order; the file is its header and the
    // records that header counts.
    std::vector<std::string> ListedPaths() const {
        const std::string bytes = DatabaseBytes();
        const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
        std::vector<std::string> paths;
        for (std::size_t at = 4; at + kAlarmDBItemSize <= bytes.size(); at += kAlarmDBItemSize) {
            paths.push_back(AlarmDBItem::Decode(b + at).strFilePath);
        }
        EXPECT_EQ(bytes.size(), 4 + paths.size() * kAlarmDBItemSize);
        EXPECT_EQ(bytes.substr(0, 4), std::string("\x87\x99", 2) + static_cast<char>(paths.size()) +
                                          std::string(1, '\0'));
        return paths;
    }

    void WriteDatabase(const std::vector<AlarmDBItem>& items, std::uint16_t magic = kAlarmDBMagic) {
        std::string bytes = {static_cast<char>(magic & 0xFF), static_cast<char>(magic >> 8),
                             static_cast<char>(items.size()), 0};
        for (const AlarmDBItem& item : items) {
            const auto record = item.Encode();
            bytes.append(record.begin(), record.end());
        }
        std::ofstream(Database(), std::ios::binary) << bytes;
    }

    // Five recordings in the file and the page showing them.
    void ShowFive() {
        for (int n = 1; n <= 5; ++n) {
            five.push_back(Recording(n));
        }
        WriteDatabase(five);
        page.CreatePage();
    }

    // The texts of a column of the list of `shown` (the fixture's page unless given).
    std::vector<std::string> Column(int column, const AlarmDataPage* shown = nullptr) const {
        const QTreeWidget& list = (shown ? shown : &page)->m_AlarmList;
        std::vector<std::string> texts;
        for (int row = 0; row < list.topLevelItemCount(); ++row) {
            texts.push_back(list.topLevelItem(row)->text(column).toStdString());
        }
        return texts;
    }

    void Select(int row) {
        page.m_AlarmList.setCurrentItem(page.m_AlarmList.topLevelItem(row));
        emit page.m_AlarmList.itemClicked(page.m_AlarmList.topLevelItem(row), 0);
    }

    int SelectedRow() const {
        const auto selected = page.m_AlarmList.selectedItems();
        return selected.isEmpty() ? -1 : page.m_AlarmList.indexOfTopLevelItem(selected.first());
    }

    test_support::TempFolder program;
    test_support::TempFolder records;
    std::vector<AlarmDBItem> five;
    AlarmDataPage page;
};

TEST_F(AlarmDataPageTest, AnEmptyOrMissingDatabaseShowsTheHeadingsAndNoRows) {
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "empty");
        if (!missing) {
            WriteDatabase({});
        }
        AlarmDataPage fresh;
        fresh.CreatePage();
        EXPECT_EQ(fresh.m_AlarmList.topLevelItemCount(), 0);
        const QTreeWidgetItem* header = fresh.m_AlarmList.headerItem();
        ASSERT_EQ(header->columnCount(), 4);
        EXPECT_EQ(header->text(0), "NO.");
        EXPECT_EQ(header->text(1), "IP Address");
        EXPECT_EQ(header->text(2), "Time");
        EXPECT_EQ(header->text(3), "Frame");
        EXPECT_EQ(fresh.m_AlarmList.columnWidth(2), 130);
        EXPECT_EQ(fresh.m_txtSelectedFile.text(), "");
        // The recorder can append to it from now on.
        EXPECT_EQ(DatabaseBytes(), std::string("\x87\x99\0\0", 4));
    }
    EXPECT_TRUE(messages.Texts().empty());
}

TEST_F(AlarmDataPageTest, RowsShowEachRecordingAndAMissingFileIsNoted) {
    const std::vector<AlarmDBItem> items = {Recording(1), Recording(2, false), Recording(3)};
    WriteDatabase(items);
    // A screen whose font draws the times wider than the column's 130 pixels.
    QFont wide = page.m_AlarmList.font();
    wide.setPixelSize(16);
    page.m_AlarmList.setFont(wide);
    page.CreatePage();
    EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"192.168.1.1", "192.168.1.2", "192.168.1.3"}));
    EXPECT_EQ(Column(2), (std::vector<std::string>{"2026.12.01 07:08:01", "2026.12.02 07:08:02",
                                                   "2026.12.03 07:08:03"}));
    EXPECT_EQ(Column(3), (std::vector<std::string>{"100", "200", "300"}));
    // The times are whole, to the second.
    EXPECT_GT(page.m_AlarmList.columnWidth(2),
              page.m_AlarmList.fontMetrics().horizontalAdvance("2026.12.03 07:08:03") + 6);
    EXPECT_GE(page.m_AlarmList.columnWidth(2), 130);
    EXPECT_EQ(SelectedRow(), 0);
    EXPECT_EQ(page.m_txtSelectedFile.text().toStdString(), items[0].strFilePath);

    Select(1);
    EXPECT_EQ(page.m_strSelectedFile, items[1].strFilePath + " (File not found)");
    EXPECT_EQ(page.m_txtSelectedFile.text().toStdString(), page.m_strSelectedFile);
    Select(2);
    EXPECT_EQ(page.m_strSelectedFile, items[2].strFilePath);
}

// A damaged list is kept aside; another program's file and an unreadable one are left alone, and
// the user is told why (of another program's, once a run).
TEST_F(AlarmDataPageTest, ADamagedFileIsKeptAsideAnotherOrAnUnreadableOneLeftAlone) {
    {
        test_support::RecordingMessageSink shown;
        const std::string foreign("\x88\x99\x01\x00", 4);
        std::ofstream(Database(), std::ios::binary) << foreign;
        for (int load = 0; load < 2; ++load) {
            page.LoadAlarmDatabase();
        }
        EXPECT_EQ(page.m_AlarmList.topLevelItemCount(), 0);
        EXPECT_EQ(shown.Texts(), std::vector<std::string>{SystemConfig::ForeignNotice(
                                     g_lpApp->CSettingINI.m_strProgramPath)});
        EXPECT_EQ(std::filesystem::file_size(Database()), 4u);
    }
    {
        test_support::RecordingMessageSink shown;
        std::ofstream(Database(), std::ios::binary) << std::string("\x87\x99\x01\x00", 4);
        page.LoadAlarmDatabase();
        EXPECT_EQ(page.m_AlarmList.topLevelItemCount(), 0);
        ASSERT_EQ(shown.Texts().size(), 1u);
        EXPECT_NE(shown.Texts()[0].find("AlarmData.dat.damaged"), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(program.Path() / "AlarmData.dat.damaged"));
    }
    std::filesystem::remove(Database());
    std::filesystem::create_directory(Database());
    test_support::RecordingMessageSink shown;
    page.LoadAlarmDatabase();
    EXPECT_EQ(shown.Texts(), std::vector<std::string>{
                                 "Read alarm database file is failed: " + Database().string() +
                                 " is not a regular file (a pipe, a device or a folder), so "
                                 "it was not opened. The list and its marks stay as they "
                                 "were. Try again?"});
    EXPECT_TRUE(std::filesystem::is_directory(Database()));
}

// A list whose first read was refused says so where the rows would be, so no one takes it for a
// list without recordings, until a read succeeds; a later refusal keeps the rows last read.
TEST_F(AlarmDataPageTest, AListNotReadSaysSoInItsPlaceUntilAReadSucceeds) {
    std::filesystem::create_directory(Database());
    const auto saysNotRead = [&] {
        return page.m_txtNotRead.isVisibleTo(&page) && !page.m_AlarmList.isVisibleTo(&page);
    };
    page.CreatePage();
    EXPECT_TRUE(saysNotRead());
    EXPECT_EQ(page.m_txtNotRead.text().toStdString(),
              "The alarm list was not read: " + Database().string() +
                  " is not a regular file (a pipe, a device or a folder), so it was not opened. "
                  "Refresh reads it again.");
    page.OnButtonRefresh();
    EXPECT_TRUE(saysNotRead());

    std::filesystem::remove(Database());
    WriteDatabase({Recording(1)});
    page.OnButtonRefresh();
    EXPECT_FALSE(page.m_txtNotRead.isVisibleTo(&page));
    EXPECT_TRUE(page.m_AlarmList.isVisibleTo(&page));
    EXPECT_EQ(page.m_AlarmList.topLevelItemCount(), 1);

    std::filesystem::remove(Database());
    std::filesystem::create_directory(Database());
    page.OnButtonRefresh();
    EXPECT_FALSE(saysNotRead());
    EXPECT_EQ(page.m_AlarmList.topLevelItemCount(), 1);
    EXPECT_EQ(messages.Texts().size(), 3u);
}

TEST_F(AlarmDataPageTest, DeleteMarksTheRowAndSelectsTheNextOne) {
    struct Case {
        int deleted;
        int selectedAfter;
        int recordShownAfter;  // index into the five recordings
    };
    // The last row's follower is the first row; any other row's is the one that moves up.
    const Case cases[] = {{4, 0, 0}, {0, 0, 1}, {3, 3, 4}, {1, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deleted);
        five.clear();
        ShowFive();
        page.OnButtonRefresh();
        Select(c.deleted);
        page.m_btnDelete.click();
        EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "3", "4"}));
        const std::vector<std::string> addresses = Column(1);
        EXPECT_EQ(std::count(addresses.begin(), addresses.end(), five[c.deleted].strAddress), 0);
        EXPECT_EQ(SelectedRow(), c.selectedAfter);
        EXPECT_EQ(page.m_strSelectedFile, five[c.recordShownAfter].strFilePath);
    }
    EXPECT_TRUE(messages.Texts().empty());
}

TEST_F(AlarmDataPageTest, DeleteAsksForRecordsAndForASelectedRow) {
    page.CreatePage();
    page.m_btnDelete.click();
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{ui::LoadString(4045)});

    WriteDatabase({Recording(1), Recording(2)});
    page.OnButtonRefresh();
    page.m_btnClearAll.click();
    EXPECT_EQ(page.m_AlarmList.topLevelItemCount(), 0);
    EXPECT_EQ(page.m_txtSelectedFile.text(), "");
    page.m_btnDelete.click();
    EXPECT_EQ(messages.Texts().back(), ui::LoadString(4086));
}

class AlarmDataPageApplyTest : public AlarmDataPageTest {
protected:
    // The sheet with the database page shown, as the user reaches it.
    std::unique_ptr<MySystemDialog> OpenSheet() {
        FetchSections();
        auto sheet = std::make_unique<MySystemDialog>("System setting", nullptr, 0);
        sheet->OnInitDialog();
        sheet->SetActivePage(&sheet->m_AlarmDataPage);
        EXPECT_TRUE(Read(*sheet));
        return sheet;
    }

    // Until the sheet has read the list, off the window's thread.
    static bool Read(const MySystemDialog& sheet) {
        return test_support::PumpUntil([&sheet] { return !sheet.IsWaitingForDevice(); });
    }

    // Another copy of the program, a process of its own, that holds the list: stopped (a hung
    // copy, a suspended laptop) for `step` "hold", else as the step says ("work" or "sleep" and
    // how long).
    std::unique_ptr<test_support::ChildProcess> CopyHoldingTheList(const std::string& step) {
        auto copy = std::make_unique<test_support::ChildProcess>(
            TORVEL_SHARING_COPY,
            std::vector<std::string>{program.Path().string(), "--home", TORVEL_LOCK_HOME});
        copy->WriteLine(step == "hold" ? "hold\tAlarmData.dat" : step);
        EXPECT_EQ(copy->ReadLine(), "holding");
        if (step == "hold") {
            int status = 0;
            EXPECT_EQ(::waitpid(copy->Pid(), &status, WUNTRACED), copy->Pid());
            EXPECT_TRUE(WIFSTOPPED(status));
        }
        return copy;
    }
    std::unique_ptr<test_support::ChildProcess> StoppedCopyHoldingTheList() {
        return CopyHoldingTheList("hold");
    }
};

TEST_F(AlarmDataPageApplyTest, ApplyRemovesTheMarkedRecordingsAndKeepsNewOnes) {
    for (int n = 1; n <= 4; ++n) {
        five.push_back(Recording(n));
    }
    WriteDatabase(five);
    auto sheet = OpenSheet();
    AlarmDataPage& shown = sheet->m_AlarmDataPage;
    shown.m_AlarmList.setCurrentItem(shown.m_AlarmList.topLevelItem(1));
    shown.m_btnDelete.click();
    shown.m_AlarmList.setCurrentItem(shown.m_AlarmList.topLevelItem(2));
    shown.m_btnDelete.click();  // the fourth recording, now in row 3
    // The recorder finishes a recording while the sheet is open.
    AlarmDatabase().NewAlarmDataItem(Recording(9).strFilePath);
    ASSERT_EQ(AlarmDatabase().AppendAlarmData(program.Path().string(), 900, "10.0.0.9"), 1u);
    const std::string beforeApply = DatabaseBytes();

    Apply(*sheet);
    ASSERT_EQ(sheet->result(), MySystemDialog::kResultApplied);
    const std::string after = DatabaseBytes();
    ASSERT_EQ(after.size(), 4 + 3 * kAlarmDBItemSize);
    EXPECT_EQ(after.substr(0, 4), std::string("\x87\x99\x03\x00", 4));
    const auto path = [&](int i) {
        return AlarmDBItem::Decode(reinterpret_cast<const std::uint8_t*>(after.data()) + 4 +
                                   i * kAlarmDBItemSize)
            .strFilePath;
    };
    EXPECT_EQ(path(0), five[0].strFilePath);
    EXPECT_EQ(path(1), five[2].strFilePath);
    EXPECT_EQ(path(2), Recording(9).strFilePath);
    EXPECT_NE(beforeApply, after);
}

TEST_F(AlarmDataPageApplyTest, ARefreshDropsTheMarksAndApplyLeavesTheFileAsItWas) {
    WriteDatabase({Recording(1), Recording(2), Recording(3)});
    const std::string before = DatabaseBytes();
    auto sheet = OpenSheet();
    sheet->m_AlarmDataPage.m_btnClearAll.click();
    sheet->m_AlarmDataPage.m_btnRefresh.click();
    ASSERT_TRUE(Read(*sheet));
    EXPECT_EQ(sheet->m_AlarmDataPage.m_AlarmList.topLevelItemCount(), 3);
    Apply(*sheet);
    EXPECT_EQ(DatabaseBytes(), before);
}

TEST_F(AlarmDataPageApplyTest, MarksOfASheetClosedWithoutApplyAreForgotten) {
    WriteDatabase({Recording(1), Recording(2), Recording(3)});
    const std::string before = DatabaseBytes();
    {
        auto sheet = OpenSheet();
        sheet->m_AlarmDataPage.m_btnClearAll.click();
        sheet->m_btnExit.click();
    }
    // The next sheet is applied without the database page ever being shown.
    FetchSections();
    MySystemDialog next("System setting", nullptr, 0);
    next.OnInitDialog();
    Apply(next);
    EXPECT_EQ(DatabaseBytes(), before);
}

// An Apply whose save the file refuses (the user made the list read-only) forgets no deletion:
// it asks to try again; on No the sheet stays open with the marks, which a Refresh keeps, and the
// next Apply saves them; Yes after the user made the file writable saves them at once.
TEST_F(AlarmDataPageApplyTest, ARefusedSaveKeepsTheMarksAndAsksToTryAgain) {
    WriteDatabase({Recording(1), Recording(2), Recording(3)});
    const std::string before = DatabaseBytes();
    std::filesystem::permissions(Database(), std::filesystem::perms::owner_read);
    auto sheet = OpenSheet();
    AlarmDataPage& shown = sheet->m_AlarmDataPage;
    shown.m_AlarmList.setCurrentItem(shown.m_AlarmList.topLevelItem(1));
    shown.m_btnDelete.click();
    Apply(*sheet);
    EXPECT_EQ(DatabaseBytes(), before);
    const std::string question =
        "The deletions in the alarm list were not saved: " + Database().string() +
        " is read-only, so it was not replaced. They stay marked. Try "
        "again?";
    EXPECT_EQ(messages.Texts().back(), question);
    EXPECT_NE(sheet->result(), MySystemDialog::kResultApplied) << "the sheet stays open";
    EXPECT_EQ(shown.m_AlarmList.topLevelItemCount(), 2);
    shown.m_btnRefresh.click();
    ASSERT_TRUE(Read(*sheet));
    EXPECT_EQ(shown.m_AlarmList.topLevelItemCount(), 2) << "a Refresh keeps the refused marks";

    const auto saved = [&] {
        EXPECT_EQ(ListedPaths(),
                  (std::vector<std::string>{Recording(1).strFilePath, Recording(3).strFilePath}));
    };
    const auto writable = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    std::filesystem::permissions(Database(), writable);
    Apply(*sheet);
    ASSERT_EQ(sheet->result(), MySystemDialog::kResultApplied);
    saved();

    WriteDatabase({Recording(1), Recording(2), Recording(3)});
    std::filesystem::permissions(Database(), std::filesystem::perms::owner_read);
    auto again = OpenSheet();
    again->m_AlarmDataPage.m_AlarmList.setCurrentItem(
        again->m_AlarmDataPage.m_AlarmList.topLevelItem(1));
    again->m_AlarmDataPage.m_btnDelete.click();
    messages.SetAnswer(true, [&] { std::filesystem::permissions(Database(), writable); });
    const std::size_t asked = messages.Texts().size();
    Apply(*again);
    EXPECT_EQ(messages.Texts().size(), asked + 1);
    EXPECT_EQ(messages.Texts().back(), question);
    ASSERT_EQ(again->result(), MySystemDialog::kResultApplied);
    saved();
}

// Another copy of the program, a process of its own, stopped while it holds the list (a hung
// copy, a suspended laptop): neither the Apply nor a Refresh loses what the user marked, each
// names the copy, and once it goes on the marked recording leaves the file.
TEST_F(AlarmDataPageApplyTest, ACopyHoldingTheListCostsNoMarkAndIsNamed) {
    const std::vector<AlarmDBItem> items = {Recording(1), Recording(2), Recording(3)};
    WriteDatabase(items);
    auto sheet = OpenSheet();
    AlarmDataPage& shown = sheet->m_AlarmDataPage;
    shown.m_AlarmList.setCurrentItem(shown.m_AlarmList.topLevelItem(1));
    shown.m_btnDelete.click();

    const auto copy = StoppedCopyHoldingTheList();
    const std::string holder = Database().string() +
                               " is being written by another copy of the program (process " +
                               std::to_string(copy->Pid()) +
                               "), which is stopped in its save. Let it go on or close it, "
                               "then try again. ";

    Apply(*sheet);
    EXPECT_EQ(messages.Texts().back(), "The deletions in the alarm list were not saved: " + holder +
                                           "They stay marked. Try again?");
    EXPECT_NE(sheet->result(), MySystemDialog::kResultApplied);
    // No to the question; then a Refresh, twice: No, and Yes once the copy has gone on, which
    // reads the list again with the marks the Apply could not save.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        messages.SetAnswer(yes, [&] {
            if (yes) {
                ::kill(copy->Pid(), SIGCONT);
                EXPECT_EQ(copy->ReadLine(), "ok");
            }
        });
        const std::size_t asked = messages.Texts().size();
        // The window's thread runs on while the read waits for the copy.
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start(10);
        shown.m_btnRefresh.click();
        EXPECT_TRUE(sheet->IsWaitingForDevice());
        ASSERT_TRUE(Read(*sheet));
        EXPECT_GT(ticks, 10);
        ASSERT_EQ(messages.Texts().size(), asked + 1);
        EXPECT_EQ(messages.Texts().back(), "Read alarm database file is failed: " + holder +
                                               "The list and its marks stay as they were. Try "
                                               "again?");
        EXPECT_EQ(Column(1, &shown), (std::vector<std::string>{"192.168.1.1", "192.168.1.3"}));
        EXPECT_EQ(shown.m_strSelectedFile, items[yes ? 0 : 2].strFilePath);
    }
    messages.SetAnswer(false);
    const std::size_t asked = messages.Texts().size();
    Apply(*sheet);
    ASSERT_EQ(sheet->result(), MySystemDialog::kResultApplied);
    EXPECT_EQ(messages.Texts().size(), asked);
    EXPECT_EQ(ListedPaths(),
              (std::vector<std::string>{items[0].strFilePath, items[2].strFilePath}));
}

// The sheet closed by its window's close while its read of the list waits for a copy holding it
// ends at once, whatever that copy does in its hold: the window's thread never stands still for
// it, the read is dropped, nothing is asked, and the marks are forgotten with the sheet. The
// holds are long enough that a close waiting for the read would show.
TEST_F(AlarmDataPageApplyTest, ASheetClosedWhileItsReadWaitsEndsAndAsksNothing) {
    const char* holders[] = {"hold", "work\tAlarmData.dat\t2500", "sleep\tAlarmData.dat\t2500"};
    for (const std::string holder : holders) {
        SCOPED_TRACE(holder);
        WriteDatabase({Recording(1), Recording(2)});
        const std::string before = DatabaseBytes();
        auto sheet = OpenSheet();
        sheet->m_AlarmDataPage.m_btnClearAll.click();
        const auto copy = CopyHoldingTheList(holder);
        const std::size_t asked = messages.Texts().size();
        sheet->m_AlarmDataPage.m_btnRefresh.click();
        ASSERT_TRUE(sheet->IsWaitingForDevice());
        // Well inside the read's wait, whichever copy it meets.
        test_support::PumpUntil([] { return false; }, 200);
        const WindowPauseMeter pauses;
        sheet->close();
        EXPECT_FALSE(sheet->IsWaitingForDevice());
        EXPECT_EQ(sheet->result(), MySystemDialog::kResultCancel);
        sheet.reset();
        // The program's end frees the list meanwhile.
        EXPECT_EQ(AlarmDatabase().AlarmDB_FreeBuffer(), 1u);
        test_support::PumpUntil([] { return false; }, 100);
        // A close that waited for the read would be blocked for the rest of the hold, 2.3 s.
        std::printf("sheet's close, %s: longest gap %.0f ms, blocked %.0f ms\n", holder.c_str(),
                    pauses.LongestMs(), pauses.LongestBlockedMs());
        EXPECT_LT(pauses.LongestBlockedMs(), 100.0);
        EXPECT_EQ(messages.Texts().size(), asked);
        if (holder == "hold") {
            ::kill(copy->Pid(), SIGCONT);
        }
        EXPECT_EQ(copy->ReadLine(), "ok");
        EXPECT_EQ(DatabaseBytes(), before);
    }
}

TEST_F(AlarmDataPageTest, PlayStartsThePlayerWithTheSelectedRecording) {
    const std::vector<AlarmDBItem> items = {Recording(1), Recording(2, false)};
    WriteDatabase(items);
    page.CreatePage();
    page.m_btnPlay.click();
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{ui::LoadString(4108)});

    const auto player = program.Path() / "VideoPlayer";
    const auto arguments = program.Path() / "VideoPlayer.args";
    std::ofstream(player) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> \"$0.args\"\n";
    std::filesystem::permissions(player, std::filesystem::perms::owner_all);
    const auto playedFiles = [&] {
        std::ifstream in(arguments);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    page.m_btnPlay.click();
    ASSERT_TRUE(test_support::PumpUntil([&] { return !playedFiles().empty(); }));
    EXPECT_EQ(playedFiles(), items[0].strFilePath + "\n");

    // A missing recording plays nothing, by button or by double click.
    Select(1);
    page.m_btnPlay.click();
    emit page.m_AlarmList.itemDoubleClicked(page.m_AlarmList.topLevelItem(1), 0);
    Select(0);
    emit page.m_AlarmList.itemDoubleClicked(page.m_AlarmList.topLevelItem(0), 0);
    ASSERT_TRUE(test_support::PumpUntil(
        [&] { return playedFiles() == items[0].strFilePath + "\n" + items[0].strFilePath + "\n"; },
        5'000));
    EXPECT_EQ(messages.Texts().size(), 1u);
}

}  // namespace
