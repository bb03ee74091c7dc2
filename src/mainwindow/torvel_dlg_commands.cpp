// The main window's commands: the tables that route button clicks and posted messages, the
// waiting for the device while a command runs, and the session commands of the command buttons
// (connect, snapshot, record, resolution, quality, picture adjust, system setting, power and
// R.E.T.R.).

#include <QApplication>
#include <filesystem>

#include "config/my_system_dialog.h"
#include "config/video_adjust_dlg.h"
#include "kernel/kernel_object.h"
#include "mainwindow/ptz_commands.h"
#include "mainwindow/torvel_dlg.h"
#include "platform/clock.h"
#include "protocol/cgi_request.h"
#include "protocol/config_section.h"
#include "recording/recorder_set.h"
#include "ui/message_ids.h"
#include "ui/message_sink.h"
#include "ui/string_ids.h"
#include "ui/string_table.h"
#include "video/live_pipeline.h"

namespace {

// Index into m_btnCommand; ChangeStreamSetting sets this button's image index to the resolution
// value in effect, 0 or 1.
constexpr int kResolutionButton = 1;
// Index into m_btnCommand; ChangeStreamSetting sets this button's image index to the quality value
// in effect, 0 to 2.
constexpr int kQualityButton = 2;

// A disconnect ends the session for good: an alarm recording that a dropped stream left held for
// a reconnect is finished at once, not when its hold runs out. Runs on the command's thread, so
// the window does not wait for the file's close.
void DisconnectSession(recording::RecorderSet& recorders) {
    SessionCommands::Disconnect();
    recorders.EndHeldAlarmRecording();
}

// Message-box texts.

}  // namespace

// The last column: the command talks to the device, so it waits while another one runs.
const CTorvelDlg::CommandEntry CTorvelDlg::kCommandMap[] = {
    {1001, 1001, &CTorvelDlg::OnNothing, false},
    {1002, 1002, &CTorvelDlg::OnLogin, true},
    {1003, 1003, &CTorvelDlg::OnPictureAdjust, true},
    {1004, 1004, &CTorvelDlg::OnSnapshoot, false},
    {1005, 1005, &CTorvelDlg::OnRecord, false},
    {1006, 1006, &CTorvelDlg::OnSystemConfig, true},
    {1007, 1007, &CTorvelDlg::OnResol, true},
    {1008, 1008, &CTorvelDlg::OnQuility, true},
    {1198, 1198, &CTorvelDlg::OnNothing, false},
    {8192, 8192, &CTorvelDlg::OnCameraToolButton, false},
    {8193, 8193, &CTorvelDlg::OnCameraToolButtonDown, false},
    {8200, 8200, &CTorvelDlg::OnMinimize, false},
    {8201, 8201, &CTorvelDlg::OnFullScreenButton, false},
    {8202, 8202, &CTorvelDlg::OnCloseButton, false},
    {8203, 8203, &CTorvelDlg::OnNothing, false},
    {8220, 8220, &CTorvelDlg::OnKeyButton, true},
    {8222, 8232, &CTorvelDlg::OnKeyButton, true},
    {8240, 8244, &CTorvelDlg::OnKeyButton, true},
    {8250, 8265, &CTorvelDlg::OnKeyButton, true},
    {8271, 8273, &CTorvelDlg::OnKeyButton, true},
    {8280, 8292, &CTorvelDlg::OnKeyButton, true},
    {8310, 8310, &CTorvelDlg::OnTurbo, false},
    {8311, 8311, &CTorvelDlg::OnPower, true},
    {8312, 8312, &CTorvelDlg::OnPtzControl, true},
    {8313, 8314, &CTorvelDlg::OnKeyButton, true},
    {8321, 8328, &CTorvelDlg::OnKeyButton, true},
    {8331, 8331, &CTorvelDlg::OnRetr, true},
    {8350, 8351, &CTorvelDlg::OnKeyButton, true},
    {8352, 8352, &CTorvelDlg::OnHotPointButton, false},
    {8353, 8355, &CTorvelDlg::OnKeyButton, true},
    {8410, 8426, &CTorvelDlg::OnChannelButton, false},
    {8427, 8427, &CTorvelDlg::OnChannelLeft, false},
    {8428, 8428, &CTorvelDlg::OnChannelRight, false},
    {32773, 32773, &CTorvelDlg::OnFitScreen, false},
    {32781, 32781, &CTorvelDlg::OnRetr, true},
    {32782, 32782, &CTorvelDlg::OnHotPointButton, false},
};

// OnMessage scans this table for posted messages. The four bare codes are listed with a handler
// that does nothing, so each of them finds an entry.
const ui::MessageMapEntry<CTorvelDlg> CTorvelDlg::kMessageMap[] = {
    {ui::WM_POSTALARMAUDIO, &CTorvelDlg::OnPostAlarmAudio},
    {ui::WM_RECORDON, &CTorvelDlg::OnRecordOn},
    {ui::WM_RELOGIN, &CTorvelDlg::OnRelogin},
    {0x405, &CTorvelDlg::OnNoOpMessage},
    {0x407, &CTorvelDlg::OnNoOpMessage},
    {0x408, &CTorvelDlg::OnNoOpMessage},
    {0x409, &CTorvelDlg::OnNoOpMessage},
    {ui::WM_HOTPOINTCLICK, &CTorvelDlg::OnHotPointClick},
    {ui::WM_PTZCONTROLRELEASED, &CTorvelDlg::OnPtzControlReleased},
    {ui::WM_LIFETIMEEXPIRED, &CTorvelDlg::OnLifeTimeExpired},
    {ui::WM_SHOWSTATUS, &CTorvelDlg::OnShowStatus},
};

// Every button's click goes through OnCommand with its control id, so kCommandMap is the one place
// a click is routed.
void CTorvelDlg::ConnectButtons() {
    for (ui::CVtxButton* button : AllButtons()) {
        connect(button, &QAbstractButton::clicked, this,
                [this, button] { OnCommand(button->GetDlgCtrlID()); });
    }
    // Mouse events pass through the video widget to whatever lies beneath it, so the picture area
    // never swallows a press.
    m_wndVideo.setAttribute(Qt::WA_TransparentForMouseEvents);
    // Events for every object in the application pass through this window's event filter before
    // they are delivered.
    qApp->installEventFilter(this);
}

// The first entry whose inclusive range holds the id wins. For example, 8225 falls in {8222, 8232}
// and runs OnKeyButton(8225), while 8221 matches nothing and returns false. A listed id returns
// true even when its handler was skipped, so a click during a wait is consumed rather than passed
// on.
bool CTorvelDlg::OnCommand(int controlId) {
    for (const CommandEntry& entry : kCommandMap) {
        if (controlId >= entry.first && controlId <= entry.last) {
            // Only device entries wait. Snapshot, record, minimise, close and the channel buttons
            // still act while a command runs.
            if (!(entry.device && IsWaitingForDevice())) {
                (this->*entry.handler)(controlId);
            }
            return true;
        }
    }
    return false;
}

bool CTorvelDlg::OnMessage(std::uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) {
    return ui::DispatchMessage(*this, kMessageMap, msg, wParam, lParam);
}

// The wait begins only if the runner accepts the command; otherwise the cursor and status stay as
// they are. EndWait runs before done, so a text done shows (such as "CONNECT!!") lands after the
// status saved before the wait has been put back, and done's text wins.
void CTorvelDlg::RunDeviceCommand(std::function<void()> work, std::function<void()> done) {
    if (m_runner.Start(std::move(work), [this, done] {
            EndWait();
            if (done) {
                done();
            }
        })) {
        BeginWait();
    }
}

void CTorvelDlg::BeginWait() {
    // Qt stacks override cursors, so the flag keeps exactly one set paired with one restore. The
    // timer is restarted on every call, even when already waiting.
    if (!m_bWaiting) {
        m_bWaiting = true;
        QApplication::setOverrideCursor(Qt::BusyCursor);
    }
    m_waitNotice.start();
}

// m_bWaitNoticeShown must be cleared before ShowNoticeAside. While it is set, ShowNotice would
// only file the text aside again.
void CTorvelDlg::EndWait() {
    m_waitNotice.stop();
    if (m_bWaiting) {
        m_bWaiting = false;
        QApplication::restoreOverrideCursor();
    }
    if (m_bWaitNoticeShown) {
        m_bWaitNoticeShown = false;
        ShowStatus(m_strStatusBeforeWait);
    }
    ShowNoticeAside();
}

// PutNoticeAside runs first, so the saved line is the status under the notice rather than the
// notice itself. The flag is set only after ShowStatus, because with it set ShowStatus would only
// store the text in m_strStatusBeforeWait.
void CTorvelDlg::ShowWaitNotice() {
    if (m_bFullScreen) {
        return;
    }
    PutNoticeAside();
    m_strStatusBeforeWait = m_strStatus;
    ShowStatus(kWaitingText);
    m_bWaitNoticeShown = true;
}

void CTorvelDlg::ShowOutcome(const CommandOutcome& outcome) {
    // A zero id means nothing to tell; any other id is shown, whether the outcome is ok or not.
    if (outcome.message != 0) {
        ui::ShowMessage(outcome.message);
    }
}

// One button both connects and disconnects, chosen by m_fConnected at the moment of the press.
void CTorvelDlg::OnLogin(int) {
    if (g_lpApp->m_fConnected == 0) {
        RunDeviceCommand<bool>(&SessionCommands::StartRelogin,
                               [this](bool started) { ShowConnecting(started); });
        return;
    }
    // The button and status line change at once, before the disconnect command has started.
    ShowDisconnecting();
    // The work captures only the recorder set, not this, so it touches no window state off the
    // window's thread.
    RunDeviceCommand([&recorders = m_services.recorders] { DisconnectSession(recorders); },
                     [this] { ShowDisconnected(); });
}

// A posted message is not filtered by the command map, so this handler checks for a running
// command itself and drops the request if one is busy.
void CTorvelDlg::OnRelogin(ui::WPARAM, ui::LPARAM) {
    if (m_runner.Busy()) {
        return;
    }
    // A pause from 0 to 1999 ms; a tick count of 123456 gives 1456 ms.
    const std::uint32_t pause = platform::GetTickCount() % 2'000;
    // Read now, on the window's thread, so the work and the done step agree on whether a
    // disconnect was part of this command.
    const bool connected = g_lpApp->m_fConnected != 0;
    if (connected) {
        ShowDisconnecting();
    }
    // The disconnect and the connect that follows it are one command: nothing can slip between.
    RunDeviceCommand<bool>(
        [pause, connected, &recorders = m_services.recorders] {
            // A sleep ended early is the command cancelled (the window's close): it does no more.
            if (!platform::Sleep(pause)) {
                // A false result leaves ShowConnecting with nothing to show.
                return false;
            }
            if (connected) {
                DisconnectSession(recorders);
            }
            return SessionCommands::StartRelogin();
        },
        [this, connected](bool started) {
            if (connected) {
                ShowDisconnected();
            }
            ShowConnecting(started);
        });
}

void CTorvelDlg::ShowConnecting(bool started) {
    // A start that failed leaves the status line and the button as they were.
    if (started) {
        ShowStatus("CONNECT!!");
        m_btnCommand[0].SetImageIndex(0);
    }
}

void CTorvelDlg::ShowDisconnecting() {
    m_btnCommand[0].SetImageIndex(1);
    // What the user just did is what the line says: a notice (a snapshot saved or not) gives way
    // to it until the disconnect is done.
    PutNoticeAside();
    ShowStatus("DISCONNECT!!");
}

void CTorvelDlg::ShowDisconnected() {
    // Presses no picture came for: the next session's first picture is of another moment.
    TellPressesWithoutPicture(g_lpApp->m_fSnapshotRequest.exchange(0),
                              g_lpApp->CSettingINI.m_strSnapshotPath.Get());
    // These two texts come from frames (ShowNewestFrame sets them), so without a session they are
    // stale.
    m_strStatus2.clear();
    m_strIndicator.clear();
    RepaintStatusLine();
}

// Not a device entry: a press is counted even while a command runs.
void CTorvelDlg::OnSnapshoot(int) {
    if (g_lpApp->m_fVideoReady == 0) {
        ui::ShowMessage(ui::texts::kConnectFirst);
        return;
    }
    // Each press is a snapshot of its own, up to as many as the writer lets wait.
    if (!AddSnapshotPress(g_lpApp->m_fSnapshotRequest)) {
        TellSnapshot(ReportSnapshot(RefusedAsTooMany(SnapshotWriter::kMostWaiting),
                                    g_lpApp->CSettingINI.m_strSnapshotPath.Get()));
    }
}

// Image 1 means recording. The tooltip index follows the image, as SetButtonImage does for this
// button.
void CTorvelDlg::OnRecord(int) {
    recording::CUserRecord& record = m_services.recorders.m_UserRecord;
    ui::CVtxButton& button = m_btnCommand[kRecordButton];
    if (record.IsRecording()) {
        // Stopping needs no stream: a recording that outlived its session is closed all the same.
        button.setToolTip(QString::fromStdString(TipWord(1005, 0)));
        button.SetImageIndex(0);
        record.StopRecord();
        return;
    }
    if (g_lpApp->m_fVideoReady == 0) {
        ui::ShowMessage(ui::texts::kConnectFirst);
        return;
    }
    // The button shows recording before StartRecord runs; a zero result rolls both the image and
    // the tip back.
    button.setToolTip(QString::fromStdString(TipWord(1005, 1)));
    button.SetImageIndex(1);
    if (record.StartRecord(g_lpApp->CSettingINI.m_strRecordPath) == 0) {
        // The recorder has told the user why; the button must not claim a recording.
        button.setToolTip(QString::fromStdString(TipWord(1005, 0)));
        button.SetImageIndex(0);
    }
}

void CTorvelDlg::ChangeStreamSetting(std::uint8_t command, const char* name,
                                     SharedSetting<std::uint32_t>& index, std::uint32_t next,
                                     int buttonIndex, std::uint32_t failureText) {
    // The setting changes at once on the window's thread; old is kept so the done step can undo
    // it. For quality with old 2 and next 0, a failure puts the setting and the image back to 2.
    const std::uint32_t old = index;
    index = next;
    RunDeviceCommand<CommandOutcome>(
        [command, name, next, failureText] {
            return SessionCommands::SendStreamSetting(command, name, next, failureText);
        },
        [this, &index, old, next, buttonIndex](CommandOutcome outcome) {
            if (!outcome.ok) {
                index = old;
            }
            // The image index is the setting value itself.
            m_btnCommand[buttonIndex].SetImageIndex(static_cast<int>(outcome.ok ? next : old));
            ShowOutcome(outcome);
        });
}

void CTorvelDlg::OnResol(int) {
    SharedSetting<std::uint32_t>& resolution = g_lpApp->CSettingINI.m_nResolution;
    // Only 0 and 1 are offered; any other stored value starts over at 0.
    ChangeStreamSetting(CGI_SETRESOLUTION, "RES", resolution, resolution == 0 ? 1 : 0,
                        kResolutionButton, ui::texts::kResolutionFailed);
}

void CTorvelDlg::OnQuility(int) {
    SharedSetting<std::uint32_t>& quality = g_lpApp->CSettingINI.m_nQuality;
    // Cycles 0, 1, 2, 0; a stored 7 gives (7 + 1) % 3 = 2.
    ChangeStreamSetting(CGI_SETQUALITY, "QUA", quality, (quality + 1) % 3, kQualityButton,
                        ui::texts::kQualityFailed);
}

void CTorvelDlg::OnPictureAdjust(int) {
    if (g_lpApp->m_fVideoReady == 0) {
        ui::ShowMessage(ui::texts::kConnectFirst);
        return;
    }
    RunDeviceCommand<CommandOutcome>(
        &SessionCommands::FetchImageSection, [this](CommandOutcome outcome) {
            if (!outcome.ok) {
                ShowOutcome(outcome);
                return;
            }
            // The dialog opens only after the fetch has reported ok, and it runs modally inside
            // the done step, after the wait has ended.
            CVideoAdjustDlg dialog;
            const auto& block = g_lpApp->m_SysCfg.IMG;
            // Row r takes byte kFirstImgByte + r of IMG.
            for (int row = 0; row < CVideoAdjustDlg::kRows; ++row) {
                dialog.m_nCurrent[row] = block[CVideoAdjustDlg::kFirstImgByte + row];
            }
            dialog.DoModal();
        });
}

void CTorvelDlg::OnSystemConfig(int) {
    if (g_lpApp->m_fVideoReady == 0) {
        ui::ShowMessage(ui::texts::kConnectFirst);
        return;
    }
    RunDeviceCommand<CommandOutcome>(&SessionCommands::FetchSheetSections,
                                     [this](CommandOutcome outcome) {
                                         if (outcome.ok) {
                                             RunSystemSheet();
                                         } else {
                                             ShowOutcome(outcome);
                                         }
                                     });
}

// The pages get copies of the settings, and they are written back only when the sheet returns
// kResultApplied; any other result leaves every setting as it was.
void CTorvelDlg::RunSystemSheet() {
    KernelObject& app = *g_lpApp;
    SysCfgBlocks& cfg = app.m_SysCfg;
    MySystemDialog sheet(QString::fromStdString(ui::LoadString(ui::texts::kSystemSettingCaption)),
                         this, 0);
    CSettingINI& settings = app.CSettingINI;
    sheet.m_RecordPage.m_strRecordPath = settings.m_strRecordPath;
    sheet.m_RecordPage.m_strSnapshotPath = settings.m_strSnapshotPath;
    sheet.m_RecordPage.m_strAlarmWavPath = settings.m_strTriggerWavPath;
    sheet.m_ToolBoxPage.m_strFirmwareFile = settings.m_strUpgradeFWPath;
    // The page counts turbo steps from 0 and key mode from 1; key mode 3 shows as step 2 and is
    // written back as 3.
    sheet.m_ToolBoxPage.m_nTurboStep = app.m_bKeyMode - 1;
    sheet.m_AlarmPage.m_bAlarmRecord = settings.m_bAlarmTriggerRecord;
    sheet.m_AlarmTriggerPage.m_nRemoteRecord = settings.m_bRetrAlarmRecord;
    // The schedule page works on the live schedule recorder through this pointer, so nothing is
    // copied back for it.
    sheet.m_ScheduleRecordPage.m_pSchRecord = &m_services.recorders.m_SchRecord;
    // Captures this; the page can clear the parser's alarm flag while the sheet is open.
    sheet.m_AlarmPage.m_clearAlarmFlag = [this] {
        return m_services.pipeline.Parser().ClearAlarmFlag();
    };
    if (sheet.DoModal() != MySystemDialog::kResultApplied) {
        return;
    }
    settings.m_strRecordPath = sheet.m_RecordPage.m_strRecordPath;
    settings.m_strSnapshotPath = sheet.m_RecordPage.m_strSnapshotPath;
    settings.m_strTriggerWavPath = sheet.m_RecordPage.m_strAlarmWavPath;
    settings.m_strUpgradeFWPath = sheet.m_ToolBoxPage.m_strFirmwareFile;
    settings.m_bAlarmTriggerRecord = sheet.m_AlarmPage.m_bAlarmRecord;
    app.m_bKeyMode = static_cast<std::uint8_t>(sheet.m_ToolBoxPage.m_nTurboStep + 1);
    // Runs after the new paths are stored, so the folders made are the chosen ones.
    settings.MakeFolders();
    if (sheet.m_DownloadFilePage.m_fPathChosen != 0) {
        settings.m_strNetworkFilePath = sheet.m_DownloadFilePage.m_strFilePath;
    }
    if (sheet.m_fDeviceListChanged != 0) {
        // The PTZ key's image is reset only when the rebuild reports true; the layout is reapplied
        // either way.
        if (RebuildDeviceList(app.m_DeviceList, cfg.RS485)) {
            m_btnKey[kPtzKeyIndex].SetImageIndex(0);
        }
        ReapplyLayout();
    }
}

void CTorvelDlg::OnPower(int) {
    RunDeviceCommand<CommandOutcome>(&SessionCommands::SendPower, [this](CommandOutcome outcome) {
        if (outcome.ok) {
            // Flipped on the window's thread only when the device accepted: 0 becomes 1, and any
            // other value becomes 0.
            g_lpApp->m_fPowerOn = g_lpApp->m_fPowerOn == 0 ? 1 : 0;
        }
        ShowOutcome(outcome);
    });
}

// Two control ids, 8331 and 32781, route here.
void CTorvelDlg::OnRetr(int) {
    RunDeviceCommand<CommandOutcome>(&SessionCommands::SendRetr,
                                     [this](CommandOutcome outcome) { ShowOutcome(outcome); });
}
