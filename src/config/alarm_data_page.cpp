/*
 * Shows the alarm database as a list in a configuration page, with a path line and Play, Refresh,
 * Delete and Clear All buttons. Each shown row is one item not marked for deletion, numbered from
 * 1 in database order, and RecordOfRow maps a row back to its database index by the same filter.
 * Reading goes through the sheet's command thread when there is a sheet, and the result is shown
 * on the window's thread. Delete and Clear All only mark items, and the destructor discards those
 * marks unless they were saved first.
 */
#include "config/alarm_data_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "config/config_sheet.h"
#include "kernel/kernel_object.h"
#include "platform/process.h"
#include "ui/message_sink.h"
#include "ui/string_ids.h"

namespace {

// Joined to the program folder in PlayRecordFile. The selected path is its only argument.
constexpr const char* kPlayerProgram = "VideoPlayer";
constexpr const char* kReadFailed = "Read alarm database file is failed";
// Appended by PathText to a path that names no regular file.
constexpr const char* kNotFoundSuffix = " (File not found)";

struct Column {
    const char* title;
    int width;
};
// Titles and starting widths in pixels, in the order RowTexts fills the columns. The path is shown
// below the list, not in a column.
constexpr std::array<Column, 4> kColumns = {{
    {"NO.", 40},
    {"IP Address", 90},
    {"Time", 130},
    {"Frame", 100},
}};
// Index of "Time" in kColumns and of the time text in RowTexts. AddRows widens this column.
constexpr int kTimeColumn = 2;

bool RecordFileExists(const std::string& path) {
    // The error_code overload makes a missing or unreadable path give false instead of throwing. A
    // directory also gives false.
    std::error_code ignored;
    return !path.empty() && std::filesystem::is_regular_file(path, ignored);
}

std::string PathText(const AlarmDBItem& item) {
    return RecordFileExists(item.strFilePath) ? item.strFilePath
                                              : item.strFilePath + kNotFoundSuffix;
}

// `number` is the shown position, not the database index. The year is padded to four digits and
// every other field to two.
QStringList RowTexts(int number, const AlarmDBItem& item) {
    char time[64];
    std::snprintf(time, sizeof time, "%.4d.%.2d.%.2d %.2d:%.2d:%.2d", item.wYear, item.wMonth,
                  item.wDay, item.wHour, item.wMinute, item.wSecond);
    return {QString::number(number), QString::fromStdString(item.strAddress), time,
            QString::number(item.dwFrames)};
}

// Marked items stay in Items(), so database indexes do not shift when an item is marked.
bool IsLive(const AlarmDBItem& item) {
    return (item.byStatus & AlarmDBItem::kMarkedForDeletion) == 0;
}

}  // namespace

// Single selection means SelectedRow's first selected item is the only one.
AlarmDataPage::AlarmDataPage(QWidget* parent) : CConfigPage("Alarm database", parent) {
    m_AlarmList.setRootIsDecorated(false);
    m_AlarmList.setSelectionMode(QAbstractItemView::SingleSelection);
    m_AlarmList.setSelectionBehavior(QAbstractItemView::SelectRows);
    // A long path must not widen the sheet.
    m_txtSelectedFile.setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A file name is shown as written, never as markup.
    m_txtSelectedFile.setTextFormat(Qt::PlainText);
    m_txtNotRead.setTextFormat(Qt::PlainText);
    m_txtNotRead.setWordWrap(true);
    m_txtNotRead.setAlignment(Qt::AlignCenter);
    m_txtNotRead.setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    m_txtNotRead.hide();
    m_btnPlay.setText("Play");
    m_btnRefresh.setText("Refresh");
    m_btnDelete.setText("Delete");
    m_btnClearAll.setText("Clear All");

    auto* path = new QHBoxLayout;
    path->addWidget(new QLabel("Path : "));
    path->addWidget(&m_txtSelectedFile, 1);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {&m_btnPlay, &m_btnRefresh, &m_btnDelete, &m_btnClearAll}) {
        buttons->addWidget(button);
    }
    // The list and the not-read notice share the top place, and ShowAlarmDatabase shows one of
    // them at a time.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(&m_AlarmList);
    layout->addWidget(&m_txtNotRead);
    layout->addLayout(path);
    layout->addLayout(buttons);

    connect(&m_btnPlay, &QPushButton::clicked, this, &AlarmDataPage::OnButtonPlay);
    connect(&m_btnRefresh, &QPushButton::clicked, this, &AlarmDataPage::OnButtonRefresh);
    connect(&m_btnDelete, &QPushButton::clicked, this, &AlarmDataPage::OnButtonDelete);
    connect(&m_btnClearAll, &QPushButton::clicked, this, &AlarmDataPage::OnButtonClearAll);
    connect(&m_AlarmList, &QTreeWidget::itemClicked, this, &AlarmDataPage::OnClickList);
    // The keyboard moves the selection too, and Play must play the row the user sees selected.
    connect(&m_AlarmList, &QTreeWidget::currentItemChanged, this, &AlarmDataPage::OnClickList);
    connect(&m_AlarmList, &QTreeWidget::itemDoubleClicked, this, &AlarmDataPage::OnDblclkList);
}

AlarmDataPage::~AlarmDataPage() {
    // An Apply has saved the marks by now; any other end of the sheet drops them.
    if (IsPageCreated()) {
        AlarmDatabase().AlarmDB_DiscardChanges();
    }
}

void AlarmDataPage::OnInitDialog() {
    // The headings stand even over a list that could not be read.
    ResetColumns();
    LoadAlarmDatabase();
}

// true copies the path label into m_strSelectedFile, and false shows the field in the label. It
// always returns true.
bool AlarmDataPage::UpdateData(bool save) {
    if (save) {
        m_strSelectedFile = m_txtSelectedFile.text().toStdString();
    } else {
        m_txtSelectedFile.setText(QString::fromStdString(m_strSelectedFile));
    }
    return true;
}

// clear() also drops every row, so each rebuild starts from an empty list.
void AlarmDataPage::ResetColumns() {
    m_AlarmList.clear();
    QStringList titles;
    for (const Column& column : kColumns) {
        titles << column.title;
    }
    m_AlarmList.setHeaderLabels(titles);
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        m_AlarmList.setColumnWidth(static_cast<int>(i), kColumns[i].width);
    }
}

void AlarmDataPage::AddRows() {
    int number = 0;
    for (const AlarmDBItem& item : AlarmDatabase().Items()) {
        if (IsLive(item)) {
            m_AlarmList.addTopLevelItem(new QTreeWidgetItem(RowTexts(++number, item)));
        }
    }
    // The time tells two alarms of a minute apart: its column is never narrower than its texts.
    const int table = m_AlarmList.columnWidth(kTimeColumn);
    m_AlarmList.resizeColumnToContents(kTimeColumn);
    m_AlarmList.setColumnWidth(kTimeColumn, std::max(table, m_AlarmList.columnWidth(kTimeColumn)));
}

// Counts live items until the count reaches `row`. For example, live, marked, live gives row 1 at
// index 2. Returns nullopt when `row` is past the last live item.
std::optional<std::size_t> AlarmDataPage::RecordOfRow(int row) const {
    const std::vector<AlarmDBItem> items = AlarmDatabase().Items();
    int live = -1;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (IsLive(items[i]) && ++live == row) {
            return i;
        }
    }
    return std::nullopt;
}

// -1 when nothing is selected.
int AlarmDataPage::SelectedRow() const {
    const QList<QTreeWidgetItem*> selected = m_AlarmList.selectedItems();
    return selected.isEmpty() ? -1 : m_AlarmList.indexOfTopLevelItem(selected.first());
}

void AlarmDataPage::LoadAlarmDatabase() {
    const std::string folder = g_lpApp->CSettingINI.m_strProgramPath;
    ConfigSheet* sheet = Sheet();
    if (sheet == nullptr) {
        // With no sheet, the read runs here and is shown at once.
        ShowAlarmDatabase(AlarmDatabase().OpenAlarmDatabase(folder));
        return;
    }
    // Handed from the sheet's command thread to the window's with the command's result.
    auto read = std::make_shared<AlarmDBOpenResult>(AlarmDBOpenResult::Refused);
    sheet->RunDeviceCommand(
        [folder, read] {
            *read = AlarmDatabase().OpenAlarmDatabase(folder);
            return true;
        },
        [this, read](bool) { ShowAlarmDatabase(*read); });
}

// A Refused read offers a retry that calls LoadAlarmDatabase again, which with a sheet runs again
// through the command thread.
void AlarmDataPage::ShowAlarmDatabase(AlarmDBOpenResult read) {
    // A list that could not be read (another copy of the program holds it) replaces nothing: the
    // rows and the marks stay as the user sees them, for another Refresh or an Apply.
    if (read == AlarmDBOpenResult::Refused) {
        const std::string why = AlarmDatabase().LastLoadFailure();
        // An empty list would read as no recordings at all.
        if (!m_fListRead) {
            m_AlarmList.hide();
            m_txtNotRead.setText(QString::fromStdString("The alarm list was not read: " + why +
                                                        ". Refresh reads it again."));
            m_txtNotRead.show();
        }
        if (ui::AskToTryAgain(std::string(kReadFailed) + ": " + why +
                              ". The list and its marks stay as they were. Try again?")) {
            LoadAlarmDatabase();
        }
        return;
    }
    // The list is still shown after a Foreign read. The notice appears only while
    // FirstForeignNotice returns true.
    if (read == AlarmDBOpenResult::Foreign && AlarmDatabase().FirstForeignNotice()) {
        ui::ShowMessage(SystemConfig::ForeignNotice(g_lpApp->CSettingINI.m_strProgramPath));
    }
    m_fListRead = true;
    m_txtNotRead.hide();
    m_AlarmList.show();
    // Signals of the rows being rebuilt would read the list half made.
    const QSignalBlocker quiet(m_AlarmList);
    ResetColumns();
    m_strSelectedFile.clear();
    const std::vector<AlarmDBItem> items = AlarmDatabase().Items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Deletions kept by KeepRefusedDeletions are marked again by file path, so they survive a
        // reload whose order differs. Every item with that path is marked.
        if (m_refusedDeletions.contains(items[i].strFilePath)) {
            AlarmDatabase().MarkForDeletion(i);
        }
    }
    AddRows();
    if (const std::optional<std::size_t> first = RecordOfRow(0)) {
        m_strSelectedFile = PathText(items[*first]);
        // The signal blocker keeps OnClickList from running here, so the path is set just above.
        m_AlarmList.setCurrentItem(m_AlarmList.topLevelItem(0));
    }
    UpdateData(false);
}

void AlarmDataPage::OnButtonRefresh() {
    LoadAlarmDatabase();
}

// Gathers the paths of all marked items for the next ShowAlarmDatabase.
void AlarmDataPage::KeepRefusedDeletions() {
    for (const AlarmDBItem& item : AlarmDatabase().Items()) {
        if (!IsLive(item)) {
            m_refusedDeletions.insert(item.strFilePath);
        }
    }
}

// Runs for both clicks and current-item changes, and reads the selection rather than the signal's
// arguments.
void AlarmDataPage::OnClickList() {
    const int row = SelectedRow();
    if (row < 0) {
        return;
    }
    if (const std::optional<std::size_t> record = RecordOfRow(row)) {
        m_strSelectedFile = PathText(AlarmDatabase().Items()[*record]);
        UpdateData(false);
    }
}

void AlarmDataPage::OnDblclkList() {
    const int row = SelectedRow();
    const std::optional<std::size_t> record = row < 0 ? std::nullopt : RecordOfRow(row);
    if (!record) {
        return;
    }
    const std::string path = AlarmDatabase().Items()[*record].strFilePath;
    // A missing file plays nothing and shows no message. Its "not found" text stays in the label.
    if (!RecordFileExists(path)) {
        return;
    }
    m_strSelectedFile = path;
    PlayRecordFile();
    UpdateData(false);
}

void AlarmDataPage::OnButtonPlay() {
    // A path carrying the "not found" note names no file, so it plays nothing.
    if (!AlarmDatabase().Items().empty() && RecordFileExists(m_strSelectedFile)) {
        PlayRecordFile();
    }
}

void AlarmDataPage::PlayRecordFile() {
    const std::filesystem::path program =
        std::filesystem::path(g_lpApp->CSettingINI.m_strProgramPath) / kPlayerProgram;
    // A program that cannot be started is reported to the user. Nothing else changes.
    if (!platform::StartProcess(program, {m_strSelectedFile})) {
        ui::ShowMessage(ui::texts::kStartPlayerFailed);
    }
}

void AlarmDataPage::OnButtonDelete() {
    // Items() also counts marked items, so this message appears only when the database holds no
    // items at all.
    if (AlarmDatabase().Items().empty()) {
        ui::ShowMessage(ui::texts::kNothingToDelete);
        return;
    }
    const int row = SelectedRow();
    const std::optional<std::size_t> record = row < 0 ? std::nullopt : RecordOfRow(row);
    if (!record) {
        ui::ShowMessage(ui::texts::kSelectAccountBeforeDelete);
        return;
    }
    const QSignalBlocker quiet(m_AlarmList);
    // The list is rebuilt from the database after the mark, under the blocker, instead of removing
    // one row.
    m_AlarmList.clear();
    AlarmDatabase().MarkForDeletion(*record);
    AddRows();
    const int rows = m_AlarmList.topLevelItemCount();
    if (rows == 0) {
        m_strSelectedFile.clear();
    } else {
        // The row that took the deleted one's place, or the first when the last one went.
        const int next = row < rows ? row : 0;
        m_AlarmList.setCurrentItem(m_AlarmList.topLevelItem(next));
        // next is below rows here, so RecordOfRow(next) has a value.
        m_strSelectedFile = PathText(AlarmDatabase().Items()[*RecordOfRow(next)]);
    }
    UpdateData(false);
}

void AlarmDataPage::OnButtonClearAll() {
    // count includes already-marked items, which are marked again. No rows are added back, so the
    // list stays empty.
    const std::size_t count = AlarmDatabase().Items().size();
    if (count == 0) {
        return;
    }
    const QSignalBlocker quiet(m_AlarmList);
    m_AlarmList.clear();
    for (std::size_t i = 0; i < count; ++i) {
        AlarmDatabase().MarkForDeletion(i);
    }
    m_strSelectedFile.clear();
    UpdateData(false);
}
