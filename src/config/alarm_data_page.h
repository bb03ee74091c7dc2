#pragma once

// "Alarm database": the client's own list of its alarm recordings (AlarmData.dat in the program
// folder), one row per recording with the device's address, the time and the number of frames.
// The user can play a recording, mark one or all of them for deletion and reload the list.
// Marks reach the file only through the sheet's Apply, which saves the database; closing the
// sheet any other way forgets them. Nothing is sent to the device.

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include "config/config_page.h"
#include "kernel/alarm_db.h"

class AlarmDataPage : public CConfigPage {
    Q_OBJECT

public:
    explicit AlarmDataPage(QWidget* parent = nullptr);
    ~AlarmDataPage() override;

    bool UpdateData(bool save) override;

    // (Re)builds the list from the file. In the sheet the file is read off the window's thread
    // (another copy of the program may hold it a while), the sheet held meanwhile as for a device
    // command; the page on its own reads it at once. A file that cannot be read asks whether to
    // try again; on No the rows and marks stay as they were.
    void LoadAlarmDatabase();
    void OnButtonRefresh();
    void OnButtonDelete();
    void OnButtonClearAll();
    void OnButtonPlay();
    void OnClickList();
    void OnDblclkList();
    void PlayRecordFile();
    // The deletions marked now stay marked through a Refresh: an Apply could not save them.
    void KeepRefusedDeletions();

    QTreeWidget m_AlarmList;
    // In the list's place while no read of it has succeeded: why it could not be read.
    QLabel m_txtNotRead;
    QLabel m_txtSelectedFile;
    QPushButton m_btnPlay;
    QPushButton m_btnRefresh;
    QPushButton m_btnDelete;
    QPushButton m_btnClearAll;
    // The selected recording's path, with " (File not found)" when its file is missing.
    std::string m_strSelectedFile;

protected:
    void OnInitDialog() override;

private:
    // Shows the list as a read of the file (`read`) left it.
    void ShowAlarmDatabase(AlarmDBOpenResult read);
    void ResetColumns();
    // One row per live record, numbered from 1.
    void AddRows();
    // The database index of the live record shown in `row`.
    std::optional<std::size_t> RecordOfRow(int row) const;
    int SelectedRow() const;

    // The paths of the recordings whose deletion an Apply could not save.
    std::set<std::string> m_refusedDeletions;
    // A read of the list has succeeded: what the rows show is the list.
    bool m_fListRead = false;
};
