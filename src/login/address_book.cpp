/*
 * Shows the address book as four row-aligned lists (user, address, port, comment) sharing one
 * scroll bar, backed by m_book, which keeps the entries and the changes made to them. DoModal must
 * be used rather than exec alone, because OnInitDialog reads the file, fills the book and the
 * rows, and refuses to show the dialog if the read fails. ADD and EDIT open the same entry edits;
 * m_nOkMode tells OnAddOk whether OK stores a new entry or changes the selected one. SelectRow is
 * the one place that moves all the lists and the scroll bar together, and m_fSyncingRows keeps the
 * signals this raises from re-entering it. The destructor writes only the book's changes, asking
 * to try again when the save fails.
 */
#include "login/address_book.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <charconv>

#include "kernel/copy_wait.h"
#include "kernel/damaged_file.h"
#include "platform/paths.h"
#include "ui/message_sink.h"
#include "widgets/field_enter.h"

namespace {

// From this many entries on the rows no longer fit and the scroll bar takes over.
constexpr int kScrollBarEntries = 11;
constexpr int kUserMaxLength = 15;

// Strips leading and trailing whitespace; ReadEntryEdits uses it for the user, the address and the
// port, but keeps the comment exactly as typed.
std::string Trimmed(const QLineEdit* edit) {
    return edit->text().trimmed().toStdString();
}

// A web port typed into the port edit: 1 to 65535, anything else (text, blanks) refused.
std::optional<std::uint16_t> ParsePort(const std::string& text) {
    int value = 0;
    // from_chars takes no sign or whitespace and reports overflow as an error, and the end check
    // refuses trailing text. So "8080" gives 8080, while "80x", "0" and "70000" give nothing.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

CAddressBookDialog::CAddressBookDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("IP Address Book");
    m_UserList = new QListWidget(this);
    m_IPAddressList = new QListWidget(this);
    m_MajorPortList = new QListWidget(this);
    m_CommentList = new QListWidget(this);
    m_ScrollBar = new QScrollBar(Qt::Vertical, this);
    m_editUser = new QLineEdit(this);
    m_editUser->setMaxLength(kUserMaxLength);
    m_editIPAddress = new QLineEdit(this);
    m_editMajorPort = new QLineEdit(this);
    m_editComment = new QLineEdit(this);
    m_btnAdd = new QPushButton("ADD", this);
    m_btnDelete = new QPushButton("DELETE", this);
    m_btnSelect = new QPushButton("SELECT", this);
    m_btnEdit = new QPushButton("EDIT", this);
    m_btnCancel = new QPushButton("CANCEL", this);
    m_btnEditOk = new QPushButton("OK", this);
    m_btnEntryCancel = new QPushButton("Cancel", this);

    // One column per field: its heading, its list, and below it the edit that ADD and EDIT
    // show for it.
    static constexpr const char* kHeadings[] = {"User", "IP Address", "Port", "Comment"};
    // Minimum widths in the same order as kHeadings and the column arrays below; the address and
    // comment columns also take the stretch.
    static constexpr int kMinimumWidths[] = {110, 150, 70, 160};
    QListWidget* const columnLists[] = {m_UserList, m_IPAddressList, m_MajorPortList,
                                        m_CommentList};
    QLineEdit* const columnEdits[] = {m_editUser, m_editIPAddress, m_editMajorPort, m_editComment};
    auto* columns = new QGridLayout;
    for (int column = 0; column < 4; ++column) {
        QListWidget* list = columnLists[column];
        auto* heading = new QLabel(kHeadings[column], this);
        heading->setBuddy(columnEdits[column]);
        columnEdits[column]->setPlaceholderText(kHeadings[column]);
        columns->addWidget(heading, 0, column);
        columns->addWidget(list, 1, column);
        columns->addWidget(columnEdits[column], 2, column);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setMinimumWidth(kMinimumWidths[column]);
        // Clicking a row in any list selects that row in all four. The bounds check drops the -1 a
        // list reports when it has no current row, and m_fSyncingRows drops the signals that
        // SelectRow's own setCurrentRow calls raise.
        connect(list, &QListWidget::currentRowChanged, this, [this](int row) {
            if (!m_fSyncingRows && row >= 0 && row < m_iUserNumber) {
                SelectRow(row);
            }
        });
    }
    // The lists' own scroll bars are off, so this one bar sits beside them; its value is a row
    // index, and moving it selects that row in every list.
    columns->addWidget(m_ScrollBar, 1, 4);
    columns->setColumnStretch(1, 2);
    columns->setColumnStretch(3, 2);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {m_btnAdd, m_btnDelete, m_btnSelect, m_btnEdit, m_btnCancel,
                                m_btnEditOk, m_btnEntryCancel}) {
        buttons->addWidget(button);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(buttons);

    // One step moves one row and a page moves five.
    m_ScrollBar->setSingleStep(1);
    m_ScrollBar->setPageStep(5);
    connect(m_ScrollBar, &QScrollBar::valueChanged, this, [this](int row) {
        if (!m_fSyncingRows && row >= 0 && row < m_iUserNumber) {
            SelectRow(row);
        }
    });
    connect(m_btnAdd, &QPushButton::clicked, this, &CAddressBookDialog::OnAdd);
    connect(m_btnEditOk, &QPushButton::clicked, this, &CAddressBookDialog::OnAddOk);
    connect(m_btnEntryCancel, &QPushButton::clicked, this, &CAddressBookDialog::OnEntryCancel);
    connect(m_btnEdit, &QPushButton::clicked, this, &CAddressBookDialog::OnEditButton);
    connect(m_btnDelete, &QPushButton::clicked, this, &CAddressBookDialog::OnDelete);
    connect(m_btnSelect, &QPushButton::clicked, this, &CAddressBookDialog::OnSelect);
    // The button reads CANCEL but ends the dialog as OK does; only 100 hands over an entry.
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    // Enter from a field of the open entry confirms it, Enter in the lists takes the chosen
    // entry; no button Qt made the default on its own (one hidden meanwhile, say) gets it.
    ui::SetFieldEnterAction(*this, [this] { m_fAddMode ? OnAddOk() : OnSelect(); });
}

CAddressBookDialog::~CAddressBookDialog() {
    // A book nobody changed writes nothing: another copy of the program may have saved its own
    // changes since this one opened.
    const IPRecordChanges changes = m_book.Changes();
    // m_fRecordFileGood is false when the read at opening failed, so the book never writes over a
    // file it could not read.
    if (!m_fRecordFileGood || changes.Empty()) {
        return;
    }
    // What the user typed is never dropped unasked: a save that cannot be made now (another
    // copy holds the file, the disk is full) says what is not saved and may be tried again.
    const std::filesystem::path file = RecordFile();
    // Loops until the save succeeds or the user declines to retry; declining leaves the changes
    // unsaved.
    for (;;) {
        // Another copy may hold the file: the window waits for it in the open.
        IPRecordFileContents saved;
        // Only the changes are passed, not the whole book; saved is filled inside the lambda that
        // RunWaitingForCopy runs.
        RunWaitingForCopy(file, [&] { saved = UpdateIPRecordFile(file, changes); });
        const std::optional<std::string> why = SaveFailure(saved);
        if (!why) {
            if (saved.keptAside) {
                TellDamagedFileKeptAside("address book", RecordFile(), *saved.keptAside,
                                         saved.carried);
            }
            return;
        }
        // The question names what would be lost, using the counts NotSaved builds.
        if (!ui::AskToTryAgain("The address book could not be saved: " + *why + " " +
                               NotSaved(changes) + " Try again?")) {
            return;
        }
    }
}

std::optional<std::string> CAddressBookDialog::SaveFailure(
    const IPRecordFileContents& saved) const {
    const std::string file = RecordFile().string();
    // Ok with inFile false and OpenFailed both reach the general message at the end, built from
    // saved.why.
    switch (saved.status) {
        case IPRecordFileStatus::Ok:
            if (saved.inFile) {
                return std::nullopt;
            }
            break;
        case IPRecordFileStatus::Bad:
            return file + " holds a damaged entry. It is left as it is.";
        case IPRecordFileStatus::NotKeptAside:
            return file + " is damaged and could not be kept aside: it " + saved.why.Describe() +
                   ".";
        case IPRecordFileStatus::Full:
            return file + " would hold more than " + std::to_string(kIPRecordMaxEntries) +
                   " entries, as many as a book can keep (another copy of the program added "
                   "some meanwhile). Delete some in a book opened anew.";
        case IPRecordFileStatus::OpenFailed:
            break;
    }
    return file + " " + saved.why.Describe() + ".";
}

// An entry in written without read counts as new, and the rest count as changed. Example: two new,
// one changed and three deleted give "Not saved: 2 new entries, 1 changed entry and 3 deletions."
std::string CAddressBookDialog::NotSaved(const IPRecordChanges& changes) {
    std::size_t added = 0;
    for (const IPRecordChanges::Written& entry : changes.written) {
        added += entry.read ? 0 : 1;
    }
    const std::size_t changed = changes.written.size() - added;
    const auto count = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::vector<std::string> parts;
    if (added > 0) {
        parts.push_back(count(added, "new entry", "new entries"));
    }
    if (changed > 0) {
        parts.push_back(count(changed, "changed entry", "changed entries"));
    }
    if (!changes.deleted.empty()) {
        parts.push_back(count(changes.deleted.size(), "deletion", "deletions"));
    }
    std::string text = "Not saved: ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The first part takes no separator, the last takes " and ", and any other takes ", ".
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    }
    return text + ".";
}

std::filesystem::path CAddressBookDialog::RecordFile() const {
    return platform::ProgramFolder() / "IPRecord.dat";
}

int CAddressBookDialog::DoModal() {
    // When the read fails the dialog is never shown, and kBookFailed is returned directly, as
    // OnInitDialog also set it as the result.
    if (!OnInitDialog()) {
        return kBookFailed;
    }
    return exec();
}

bool CAddressBookDialog::OnInitDialog() {
    // Stays disabled until SelectRow or UpdateScrollRange finds at least kScrollBarEntries rows.
    m_ScrollBar->setEnabled(false);
    // The read keeps a damaged file aside under the file's lock, which another copy may hold.
    IPRecordFileContents contents;
    // The lambda captures its own copy of the path, so it does not depend on RecordFile being
    // called again inside it.
    RunWaitingForCopy(RecordFile(),
                      [&, file = RecordFile()] { contents = ReadIPRecordFile(file); });
    if (contents.status != IPRecordFileStatus::Ok) {
        const std::string file = RecordFile().string();
        if (contents.status == IPRecordFileStatus::NotKeptAside) {
            TellDamagedFileNotKeptAside("address book", RecordFile(), contents.why);
        } else {
            ui::ShowMessage(
                contents.status == IPRecordFileStatus::Bad
                    ? "The address book " + file +
                          " holds a damaged entry. It was not opened and is left as it is."
                    : "The address book " + file + " cannot be opened: it " +
                          contents.why.Describe() + ".");
        }
        // Marking the file bad keeps the destructor from saving over it.
        m_fRecordFileGood = false;
        setResult(kBookFailed);
        return false;
    }
    m_fRecordFileGood = true;
    // Entries the file no longer holds (a cut file went aside, its whole records could not be
    // written back) are the book's own to write at its close.
    if (contents.inFile) {
        // Read takes the records as already in the file, while Add counts each one as a change, so
        // a book whose records are not in the file writes them all at its close.
        m_book.Read(contents.records);
    } else {
        for (const IPRecord& entry : contents.records) {
            m_book.Add(entry);
        }
    }
    // AppendRow selects each row it adds, so after this loop the last entry is the selected one.
    for (const IPRecord& entry : contents.records) {
        AppendRow(entry);
    }
    // This also clears m_fAddMode and puts focus on the lists, or on ADD when the book is empty.
    ShowEntryEdits(false);
    if (contents.keptAside) {
        TellDamagedFileKeptAside("address book", RecordFile(), *contents.keptAside,
                                 contents.carried);
    }
    return true;
}

void CAddressBookDialog::ShowEntryEdits(bool show) {
    for (QWidget* edit :
         {static_cast<QWidget*>(m_editUser), static_cast<QWidget*>(m_editIPAddress),
          static_cast<QWidget*>(m_editMajorPort), static_cast<QWidget*>(m_editComment),
          static_cast<QWidget*>(m_btnEditOk), static_cast<QWidget*>(m_btnEntryCancel)}) {
        edit->setVisible(show);
    }
    for (QPushButton* button : {m_btnAdd, m_btnDelete, m_btnSelect, m_btnCancel, m_btnEdit}) {
        button->setVisible(!show);
    }
    // Typing goes where the user looks: the entry's first field, or the lists once it is closed;
    // in a book with no entry, ADD, where the drawing of the buttons shows the key goes.
    QWidget* const typed = show                ? static_cast<QWidget*>(m_editUser)
                           : m_iUserNumber > 0 ? static_cast<QWidget*>(m_UserList)
                                               : m_btnAdd;
    typed->setFocus();
    // Set last: reject, closeEvent and the Enter action read it to decide whether an entry is
    // open.
    m_fAddMode = show;
}

// Checks run in order (empty fields, address, port), and the first failure shows its message and
// returns nothing, leaving the edits open with what was typed. The port stays 0 until it parses.
std::optional<IPRecord> CAddressBookDialog::ReadEntryEdits() const {
    IPRecord entry{Trimmed(m_editUser), Trimmed(m_editIPAddress),
                   m_editComment->text().toStdString(), 0};
    if (entry.user.empty() || entry.address.empty()) {
        ui::ShowMessage("User name & ip address cant be empty,try again");
        return std::nullopt;
    }
    if (!IsDeviceAddressText(entry.address)) {
        ui::ShowMessage("IP address \"" + entry.address +
                        "\" is no address: type four numbers 0 ~ 255 separated by dots, or a "
                        "host name,try again");
        return std::nullopt;
    }
    const std::optional<std::uint16_t> port = ParsePort(Trimmed(m_editMajorPort));
    if (!port) {
        ui::ShowMessage("Port number can't be out of range 1 ~ 65535,try again");
        return std::nullopt;
    }
    entry.port = *port;
    return entry;
}

void CAddressBookDialog::OnAdd() {
    // Only the press that opens the edits checks the limit; while they are open DELETE is hidden,
    // so the count cannot grow before the entry is stored.
    if (!m_fAddMode && static_cast<std::size_t>(m_iUserNumber) >= kIPRecordMaxEntries) {
        ui::ShowMessage("The address book holds " + std::to_string(kIPRecordMaxEntries) +
                        " entries, as many as it can keep. Delete one before adding another.");
        return;
    }
    // Mode 1 makes OK route back here, so the second call reads and stores the entry.
    m_nOkMode = 1;
    if (!m_fAddMode) {
        m_editUser->clear();
        m_editIPAddress->clear();
        m_editMajorPort->clear();
        m_editComment->clear();
        ShowEntryEdits(true);
        return;
    }
    // When the edits hold a bad value nothing changes and they stay open for correction.
    if (const std::optional<IPRecord> entry = ReadEntryEdits()) {
        m_book.Add(*entry);
        AppendRow(*entry);
        ShowEntryEdits(false);
    }
}

void CAddressBookDialog::OnAddOk() {
    // Any mode other than 2, including one never set, is handled as an add.
    if (m_nOkMode != 2) {
        OnAdd();
        return;
    }
    // m_iSelected is the row EDIT opened; the lists were disabled so it could not move. If it is
    // out of range the edits just close.
    const int row = m_iSelected;
    if (row < 0 || row >= m_iUserNumber) {
        OnEntryCancel();
        return;
    }
    const std::optional<IPRecord> entry = ReadEntryEdits();
    if (!entry) {
        return;
    }
    // The book and the row are changed together, so the lists keep showing what the book holds.
    m_book.Change(static_cast<std::size_t>(row), *entry);
    SetRowTexts(row, *entry);
    OnEntryCancel();
}

void CAddressBookDialog::OnEntryCancel() {
    // Re-enables the lists EDIT disabled and reselects the row, so all four lists and the scroll
    // bar agree again.
    SetListsEnabled(true);
    ShowEntryEdits(false);
    if (m_iSelected >= 0 && m_iSelected < m_iUserNumber) {
        SelectRow(m_iSelected);
    }
}

void CAddressBookDialog::reject() {
    // Escape reaches here: while an entry is open it only closes that entry, and a second Escape
    // closes the dialog.
    if (m_fAddMode) {
        OnEntryCancel();
        return;
    }
    QDialog::reject();
}

void CAddressBookDialog::closeEvent(QCloseEvent* event) {
    // Clears m_fAddMode before the base class handles the close, so the window closes rather than
    // only dropping the open entry.
    if (m_fAddMode) {
        OnEntryCancel();
    }
    QDialog::closeEvent(event);
}

void CAddressBookDialog::OnEditButton() {
    // m_UserList alone is read because SelectRow keeps all four lists on the same current row.
    const int row = m_UserList->currentRow();
    if (row < 0 || row >= m_iUserNumber) {
        ui::ShowMessage("Please select a setting");
        return;
    }
    m_nOkMode = 2;
    m_iSelected = row;
    const IPRecord& entry = m_book.Entries()[static_cast<std::size_t>(row)];
    m_editUser->setText(QString::fromStdString(entry.user));
    m_editIPAddress->setText(QString::fromStdString(entry.address));
    m_editMajorPort->setText(QString::number(entry.port));
    m_editComment->setText(QString::fromStdString(entry.comment));
    ShowEntryEdits(true);
    // The lists stay disabled while the edits are open, so the row being edited cannot change
    // under them.
    SetListsEnabled(false);
}

void CAddressBookDialog::OnDelete() {
    const int row = m_UserList->currentRow();
    if (row < 0 || row >= m_iUserNumber) {
        ui::ShowMessage("Please select a setting");
        return;
    }
    // takeItem shifts each list's current row and raises currentRowChanged; the flag ignores these
    // while the four lists briefly differ in length. takeItem leaves the item to the caller, hence
    // the delete.
    m_fSyncingRows = true;
    m_book.Delete(static_cast<std::size_t>(row));
    for (QListWidget* list : {m_UserList, m_IPAddressList, m_MajorPortList, m_CommentList}) {
        delete list->takeItem(row);
    }
    m_fSyncingRows = false;
    // The last remaining row is selected, not the deleted row's neighbour: deleting row 1 of 5
    // leaves 4 and selects row 3.
    --m_iUserNumber;
    if (m_iUserNumber > 0) {
        UpdateScrollRange();
        SelectRow(m_iUserNumber - 1);
    } else {
        // With no entry left there is no selection, and the scroll bar stays off until a row is
        // added.
        m_iSelected = -1;
        m_ScrollBar->setEnabled(false);
    }
}

void CAddressBookDialog::OnSelect() {
    // An empty book ends the dialog with kBookFailed rather than waiting for an entry.
    if (m_iUserNumber == 0) {
        ui::ShowMessage("It couldn't select any data");
        done(kBookFailed);
        return;
    }
    const int row = m_UserList->currentRow();
    if (row < 0 || row >= m_iUserNumber) {
        ui::ShowMessage("Please select an item");
        return;
    }
    m_iSelected = row;
    const IPRecord& entry = m_book.Entries()[static_cast<std::size_t>(row)];
    m_strUser = entry.user;
    m_strComment = entry.comment;
    m_strIPAddress = entry.address;
    // The port is kept both as text and as a number for the caller.
    m_strMajorPort = std::to_string(entry.port);
    m_iMajorPort = entry.port;
    done(kEntrySelected);
}

void CAddressBookDialog::AppendRow(const IPRecord& entry) {
    for (QListWidget* list : {m_UserList, m_IPAddressList, m_MajorPortList, m_CommentList}) {
        // While the lists are being lengthened one by one they differ in length, so any selection
        // signal an insert raises is ignored.
        m_fSyncingRows = true;
        list->addItem(QString());
        m_fSyncingRows = false;
    }
    // The old count is the index of the row just added.
    SetRowTexts(m_iUserNumber, entry);
    ++m_iUserNumber;
    UpdateScrollRange();
    SelectRow(m_iUserNumber - 1);
}

void CAddressBookDialog::SetRowTexts(int row, const IPRecord& entry) {
    m_UserList->item(row)->setText(QString::fromStdString(entry.user));
    m_IPAddressList->item(row)->setText(QString::fromStdString(entry.address));
    m_MajorPortList->item(row)->setText(QString::number(entry.port));
    m_CommentList->item(row)->setText(QString::fromStdString(entry.comment));
}

void CAddressBookDialog::SelectRow(int row) {
    // Each setCurrentRow and setValue raises a signal whose handler would call back in here; the
    // flag ends that before it starts.
    m_fSyncingRows = true;
    for (QListWidget* list : {m_UserList, m_IPAddressList, m_MajorPortList, m_CommentList}) {
        list->setCurrentRow(row);
    }
    m_ScrollBar->setValue(row);
    m_fSyncingRows = false;
    m_iSelected = row;
    // Enabled only from kScrollBarEntries rows on, the point where the rows no longer fit.
    m_ScrollBar->setEnabled(m_iUserNumber >= kScrollBarEntries);
}

void CAddressBookDialog::UpdateScrollRange() {
    m_fSyncingRows = true;
    // For an empty book max keeps the range at 0 to 0 instead of 0 to -1. The flag covers a
    // valueChanged the range may cause by clamping the value.
    m_ScrollBar->setRange(0, std::max(0, m_iUserNumber - 1));
    m_fSyncingRows = false;
    m_ScrollBar->setEnabled(m_iUserNumber >= kScrollBarEntries);
}

void CAddressBookDialog::SetListsEnabled(bool enabled) {
    for (QListWidget* list : {m_UserList, m_IPAddressList, m_MajorPortList, m_CommentList}) {
        list->setEnabled(enabled);
    }
}
