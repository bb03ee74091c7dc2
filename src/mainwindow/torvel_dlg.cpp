/*
 * Builds, lays out and paints the skinned main window of the video client, and paints the video
 * frames inside it. Title, channel, key, command, power and panel buttons are created from tables
 * chosen by the device type, the user class and the layout mode in `g_lpApp`, and their images
 * come from "BMP\" files named by layout prefix. CreateSkinControls runs the start-up in a fixed
 * order: shape the window and load the backgrounds, create the buttons, load their images, mark
 * the controls created, then apply the layout. The window's size and rounded mask follow
 * `m_bPanelExpanded`, and full screen replaces them with the screen rectangle. SwitchTo and
 * ApplyLayoutMode repost themselves to the window's thread when another thread calls them.
 */
#include "mainwindow/torvel_dlg.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <span>
#include <sstream>
#include <string>

#include "kernel/kernel_object.h"
#include "ui/queued_call.h"
#include "ui/string_table.h"
#include "video/live_pipeline.h"
#include "widgets/field_enter.h"
#include "widgets/window_fit.h"

namespace {

// Control ids of the panel-open (up) and panel-close (down) buttons; the user-class table is
// searched for these ids to decide whether each button may show.
constexpr int kPanelOpenId = 8192;
constexpr int kPanelCloseId = 8193;
// Control id of the power button, also the string id of its tip.
constexpr int kPowerId = 8311;
// An index into `m_btnKey`, not a control id: the turbo key, whose image index and tip follow
// `m_fTurbo`.
constexpr int kTurboKey = 59;
// A command that answers within this time shows no waiting text.
constexpr int kWaitNoticeMs = 500;
// Long enough to read a file name in the status line.
constexpr int kNoticeMs = 4000;
// Indices into `m_btnKey` of the two keys whose tips ApplyLayoutMode sets apart from the key
// table.
constexpr int kPtzKey = 60;
constexpr int kRetrKey = 61;

// Layout prefixes of the image names, by layout mode 0 to 5.
constexpr const char* kModePrefix[kLayoutModeCount] = {"N_VGA",  "N_QVGA", "P_VGA",
                                                       "P_QVGA", "N_QVGA", "P_QVGA"};

// The keys that show turbo faces while turbo is on, and the stem of their turbo images.
struct TurboKey {
    int key;
    const char* stem;  // after the layout prefix for the direction keys; whole for the others
    bool direction;
};
// Searched by key index in SetKeyBitmaps; a key that is not listed here never takes a turbo face.
// For a direction key in group 1, key 54 becomes "BMP\N_QVGA_LEFT_TURBO.bmp".
constexpr TurboKey kTurboKeys[] = {
    {54, "LEFT", true},
    {55, "UP", true},
    {57, "DOWN", true},
    {58, "RIGHT", true},
    {30, "2Col_zoom_turbo_in", false},
    {31, "2Col_zoom_turbo_out", false},
    {32, "2Col_focus_turbo_in", false},
    {33, "2Col_focus_turbo_out", false},
};

// Word `n` (0 or 1) of a string whose words are separated by white space; two-state buttons
// keep their two texts that way.
QString StringWord(std::uint32_t id, int n) {
    // Reads white-space separated words up to word `n`. A string with fewer than n + 1 words gives
    // an empty text, so a one-word string asked for word 1 yields no tip.
    std::istringstream words(ui::LoadString(id));
    std::string word;
    for (int i = 0; i <= n; ++i) {
        if (!(words >> word)) {
            return {};
        }
    }
    // The word is cut to its first 79 characters.
    return QString::fromStdString(word.substr(0, 79));
}

// The idle text of a string that keeps its two state texts separated by "$" (or the whole text).
QString IdleText(std::uint32_t id) {
    // With no "$" in the text, find returns npos and substr keeps the whole text; "Play$Stop"
    // would give "Play".
    const std::string text = ui::LoadString(id);
    return QString::fromStdString(text.substr(0, text.find('$')));
}

QString Tip(std::uint32_t id) {
    return QString::fromStdString(ui::LoadString(id));
}

QRect ToQRect(const SkinRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}

// Turns a stem into a relative skin path: "Title_Bar_Close" becomes "BMP\Title_Bar_Close.bmp".
std::string Bmp(const std::string& stem) {
    return "BMP\\" + stem + ".bmp";
}

bool IsTwoStateKind(std::uint16_t kind) {
    // Only the low byte of a key kind names its button style; the high byte is ignored here.
    const std::uint16_t low = kind & 0xFF;
    return low == ui::kVtxListByClick || low == ui::kVtxListByProgram;
}

bool IsThreeImageKind(std::uint16_t kind) {
    return (kind & 0xFF) == kKeyThreeImage;
}

// The rectangle of a layout row held as left, top, right, bottom from word `first`.
QRect LayoutRect(const LayoutRow& L, int first) {
    // For example, words 10, 20, 330, 260 give a rectangle at (10, 20) that is 320 wide and 240
    // high.
    return QRect(L[first], L[first + 1], L[first + 2] - L[first], L[first + 3] - L[first + 1]);
}

QRegion RoundedRegion(int width, int height, int corner) {
    QPainterPath path;
    // addRoundedRect takes radii, so `corner` acts as the diameter of the rounding. The path
    // becomes an integer polygon because QRegion needs one.
    path.addRoundedRect(QRectF(0, 0, width, height), corner / 2.0, corner / 2.0);
    return QRegion(path.toFillPolygon().toPolygon());
}

}  // namespace

// `m_runner` hands each call it is given to this window's event queue through ui::PostCall.
CTorvelDlg::CTorvelDlg(MainWindowServices services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      m_services(std::move(services)),
      m_runner([this](std::function<void()> call) { ui::PostCall(this, std::move(call)); }) {
    // The layout mode is reset to 0 before any table lookup in this window reads it.
    g_lpApp->m_wLayoutMode = 0;
    m_waitNotice.setSingleShot(true);
    m_waitNotice.setInterval(kWaitNoticeMs);
    connect(&m_waitNotice, &QTimer::timeout, this, &CTorvelDlg::ShowWaitNotice);
    m_notice.setSingleShot(true);
    m_notice.setInterval(kNoticeMs);
    connect(&m_notice, &QTimer::timeout, this, &CTorvelDlg::EndNotice);
    // The frame check starts at once and repeats every kNoFrameCheckMs for as long as the window
    // lives.
    m_noFrameTimer.setInterval(kNoFrameCheckMs);
    connect(&m_noFrameTimer, &QTimer::timeout, this, &CTorvelDlg::CheckForFrames);
    m_noFrameTimer.start();
    // Enter never presses a button that has no focus.
    ui::SetFieldEnterAction(*this);
    // Every button is a hidden child from the start, so that a layout call that comes before
    // the buttons are created can never show one as a window of its own.
    for (ui::CVtxButton* button : AllButtons()) {
        button->setParent(&m_fit.Page());
        button->hide();
        button->SetImageCache(&m_skinImages);
    }
    // The video view paints black through its palette until the first frame arrives.
    m_wndVideo.setParent(&m_fit.Page());
    m_wndVideo.setAutoFillBackground(true);
    QPalette black = m_wndVideo.palette();
    black.setColor(QPalette::Window, Qt::black);
    m_wndVideo.setPalette(black);
}

const DeviceTypeSkin& CTorvelDlg::CurrentSkin() const {
    const std::size_t type = g_lpApp->m_DeviceList.GetCurrentType();
    // A device type outside the table falls back to row 0.
    return DeviceTypeSkinTable()[type < kDeviceTypeCount ? type : 0];
}

const UserClassButtons& CTorvelDlg::CurrentUserClass() const {
    // A user class beyond the table uses its last row; CurrentLayout clamps the layout mode the
    // same way.
    return UserClassButtonTable[std::min<int>(g_lpApp->m_bUserClass, kUserClassCount - 1)];
}

const LayoutRow& CTorvelDlg::CurrentLayout() const {
    return LayoutRectTable[std::min<int>(g_lpApp->m_wLayoutMode, kLayoutModeCount - 1)];
}

// True when the caller runs on the thread that owns this widget; widget calls are only made there.
bool CTorvelDlg::OnGuiThread() const {
    return QThread::currentThread() == thread();
}

std::vector<ui::CVtxButton*> CTorvelDlg::AllButtons() {
    std::vector<ui::CVtxButton*> all;
    // Order of the result: title, channel, key and command buttons, then panel up, panel down and
    // power. GetDlgItem relies on this order when two buttons share an id.
    for (std::span<ui::CVtxButton> group :
         {std::span<ui::CVtxButton>(m_btnTitle), std::span<ui::CVtxButton>(m_btnChannel),
          std::span<ui::CVtxButton>(m_btnKey), std::span<ui::CVtxButton>(m_btnCommand)}) {
        for (ui::CVtxButton& button : group) {
            all.push_back(&button);
        }
    }
    all.insert(all.end(), {&m_btnPanelUp, &m_btnPanelDown, &m_btnPower});
    return all;
}

// A linear search that returns the first button with the id, or nullptr when none has it.
ui::CVtxButton* CTorvelDlg::GetDlgItem(int controlId) {
    for (ui::CVtxButton* button : AllButtons()) {
        if (button->GetDlgCtrlID() == controlId) {
            return button;
        }
    }
    return nullptr;
}

const QImage& CTorvelDlg::Background(int mode, bool panelOpen) const {
    return panelOpen ? m_hBackgroundEx[mode] : m_hBackground[mode];
}

// ---------------------------------------------------------------------------------------------
// Start-up of the skin

void CTorvelDlg::ShapeForVideoMode() {
    KernelObject& app = *g_lpApp;
    const std::uint32_t resolution = app.CSettingINI.m_nResolution;
    int mode = app.m_wLayoutMode;
    // Video mode 0 picks mode 0, 1 or 4 for resolution 0, 1 or 2; video mode 1 picks 2, 3 or 5.
    // For example, video mode 1 with resolution 1 gives mode 3. Any other video mode keeps the
    // current layout mode.
    if (app.m_bVideoMode == 0) {
        mode = resolution == 2 ? 4 : resolution == 1 ? 1 : 0;
    } else if (app.m_bVideoMode == 1) {
        mode = resolution == 2 ? 5 : resolution == 1 ? 3 : 2;
    }
    // Both picture-size codes keep the raw mode, while the layout mode stores only its
    // LayoutGroup.
    app.m_bPictureSizeCode = static_cast<std::uint8_t>(mode);
    app.m_bPictureSizeCode2 = static_cast<std::uint8_t>(mode);
    app.m_wLayoutMode = static_cast<std::uint16_t>(LayoutGroup(mode));

    // Without a primary screen, `m_rcScreen` keeps its earlier value.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        m_rcScreen = screen->availableGeometry();
    }
    // The window takes its closed shape with corner 20 before the backgrounds load. The result of
    // LoadBackgroundBitmaps is not checked.
    ShapeWindow(layout_word::kClosed, 20);
    LoadBackgroundBitmaps();
}

void CTorvelDlg::CreateSkinControls() {
    KernelObject& app = *g_lpApp;
    const std::uint32_t resolution = app.CSettingINI.m_nResolution;
    // The order matters: buttons are placed from the layout mode that ShapeForVideoMode has just
    // set, and images can only be loaded into buttons that already exist.
    ShapeForVideoMode();
    CreateButtons();
    LoadControlBitmaps(app.m_wLayoutMode, true);
    // The power button is created and given its images, but it starts hidden.
    m_btnPower.hide();

    const int selected = app.CSettingINI.m_bSelectedChannel;
    // The selected channel shows image 0 and every other channel shows image 1. Of the others,
    // only indices below 17 are disabled.
    for (int i = 0; i < kChannelStripCount; ++i) {
        m_btnChannel[i].SetImageIndex(i == selected ? 0 : 1);
        if (i != selected && i < 17) {
            m_btnChannel[i].setEnabled(false);
        }
    }

    // A skin that keeps its keys in the closed window offers the panel-down button; any other skin
    // offers panel-up.
    const bool keysInClosedWindow = CurrentSkin().trailer.flags & kTypeKeysInClosedWindow;
    m_btnPanelDown.setVisible(keysInClosedWindow);
    m_btnPanelUp.setVisible(!keysInClosedWindow);

    const UserClassButtons& userClass = CurrentUserClass();
    for (int i = 0; i < userClass.count; ++i) {
        ui::CVtxButton* button = GetDlgItem(userClass.ids[i]);
        const bool allowed = userClass.allowed[i] == 1;
        button->setEnabled(allowed);
        // A button the user class forbids is disabled. The two panel buttons are hidden as well,
        // so they cannot be shown disabled.
        if (!allowed && (userClass.ids[i] == kPanelOpenId || userClass.ids[i] == kPanelCloseId)) {
            button->hide();
        }
    }

    // Set before ApplyLayoutMode, which sets key tips only once the controls exist.
    m_bControlsCreated = true;
    OnResolutionChanged(resolution);
    ApplyLayoutMode();
    RelayoutControls();
    // Command buttons 1 and 2 show the saved resolution and quality as image indices.
    m_btnCommand[1].SetImageIndex(static_cast<int>(resolution));
    m_btnCommand[2].SetImageIndex(static_cast<int>(app.CSettingINI.m_nQuality));
}

void CTorvelDlg::CreateTitleButtons() {
    const LayoutRow& L = CurrentLayout();
    for (int i = 0; i < static_cast<int>(m_btnTitle.size()); ++i) {
        // Ids run from 8200. Each button sits one width plus the gap L[36] to the right of the
        // previous one: with L[32] = 500, L[34] = 20 and L[36] = 2 the buttons start at x = 500,
        // 522 and 544.
        const int id = 8200 + i;
        m_btnTitle[i].Create(QRect(L[32] + (L[34] + L[36]) * i, L[33], L[34], L[35]), &m_fit.Page(),
                             id);
        m_btnTitle[i].setToolTip(Tip(id));
    }
}

void CTorvelDlg::CreateButtons() {
    const int mode = g_lpApp->m_wLayoutMode;
    const LayoutRow& L = CurrentLayout();
    const auto create = [this](ui::CVtxButton& button, int id, const QRect& rect,
                               const QString& tip) {
        button.Create(rect, &m_fit.Page(), id);
        button.setToolTip(tip);
    };

    CreateTitleButtons();
    for (const ChannelStripRow& row : ChannelStripTable()) {
        // Channel rectangles are indexed by layout group.
        QRect r = ToQRect(row.rect[LayoutGroup(mode)]);
        if (row.index == 0) {
            // The first channel button is widened by 5 pixels on each side.
            r.adjust(-5, 0, 5, 0);
        }
        create(m_btnChannel[row.index], row.controlId, r, Tip(row.tipId));
        // Channel and key buttons stay hidden until a layout pass shows them.
        m_btnChannel[row.index].hide();
    }
    for (const SkinKeyRecord& key : CurrentSkin().keys) {
        QString tip;
        // A tip can come from word 0 or word 1 of the string with the key's own control id;
        // otherwise it is the idle part of the string named by `tipId`.
        if (key.flags & key_flag::kTipFirstWord) {
            tip = StringWord(key.controlId, 0);
        } else if (key.flags & key_flag::kTipSecondWord) {
            tip = StringWord(key.controlId, 1);
        } else {
            // A two-state text separated by "$" starts with its idle text.
            tip = IdleText(key.tipId);
        }
        create(m_btnKey[key.keyIndex], key.controlId, ToQRect(key.rect[LayoutGroup(mode)]), tip);
        m_btnKey[key.keyIndex].hide();
    }
    // The power button's right edge lies at L[22], so its left edge is L[22] minus its width
    // L[20].
    create(m_btnPower, kPowerId, QRect(L[22] - L[20], L[23], L[20], L[21]), Tip(kPowerId));
    for (const CommandButtonRow& row : CommandButtonTable()) {
        // Command button 4 takes its tip from word 0 of string 1005; the others use their row's
        // tip id.
        const QString tip = row.index == 4 ? StringWord(1005, 0) : Tip(row.tipId);
        create(m_btnCommand[row.index], row.controlId, ToQRect(row.rect[LayoutGroup(mode)]), tip);
    }
    create(m_btnPanelUp, kPanelOpenId, QRect(L[24], L[25], L[26], L[27]), QString());
    create(m_btnPanelDown, kPanelCloseId, QRect(L[28], L[29], L[30], L[31]), QString());
}

// ---------------------------------------------------------------------------------------------
// Images

bool CTorvelDlg::LoadBackgroundBitmaps() {
    struct Row {
        int mode;
        const char* background;
        const char* extended;
        const char* status;
    };
    // Each layout mode maps to its background, extended background and status-bar images. Modes 4
    // and 1 share the NTSC QVGA files, and modes 5 and 3 share the PAL QVGA files.
    constexpr Row kRows[] = {
        {4, "BMP\\N_QVGA_BG.bmp", "BMP\\N_QVGA_BG_EX.bmp", "BMP\\StatusBar.bmp"},
        {1, "BMP\\N_QVGA_BG.bmp", "BMP\\N_QVGA_BG_EX.bmp", "BMP\\StatusBar.bmp"},
        {0, "BMP\\N_VGA_BG.bmp", "BMP\\N_VGA_BG_EX.bmp", "BMP\\VGA_Status_Bar.bmp"},
        {5, "BMP\\P_QVGA_BG.bmp", "BMP\\P_QVGA_BG_EX.bmp", "BMP\\StatusBar.bmp"},
        {3, "BMP\\P_QVGA_BG.bmp", "BMP\\P_QVGA_BG_EX.bmp", "BMP\\StatusBar.bmp"},
        {2, "BMP\\P_VGA_BG.bmp", "BMP\\P_VGA_BG_EX.bmp", "BMP\\VGA_Status_Bar.bmp"},
    };
    std::vector<std::pair<QImage*, const char*>> loads;
    for (const Row& row : kRows) {
        loads.push_back({&m_hBackground[row.mode], row.background});
        loads.push_back({&m_hBackgroundEx[row.mode], row.extended});
        loads.push_back({&m_hStatusBar[row.mode], row.status});
    }
    loads.push_back({&m_hOnlineUserIcon, "BMP\\Online_User_ICON.bmp"});
    loads.push_back({&m_hAlarmIcon, "BMP\\alarm.bmp"});
    // Loading stops at the first image that fails and returns false. Images that were loaded
    // before it stay, and later ones stay unloaded.
    for (const auto& [target, file] : loads) {
        *target = m_skinImages.Load(file);
        if (target->isNull()) {
            return false;
        }
    }
    return true;
}

void CTorvelDlg::LoadPanelButtons(int mode) {
    const std::string prefix = kModePrefix[mode];
    const std::string up = Bmp(prefix + "_PANELUP");
    const std::string down = Bmp(prefix + "_PANELDOWN");
    // The plain image also serves as the pressed face; hovering shows the "_OVER" image.
    m_btnPanelUp.LoadButtonBitmap(up, Bmp(prefix + "_PANELUP_OVER"), up, ui::kVtxHover);
    m_btnPanelDown.LoadButtonBitmap(down, Bmp(prefix + "_PANELDOWN_OVER"), down, ui::kVtxHover);
}

void CTorvelDlg::LoadTitleBitmaps() {
    for (int i = 0; i < static_cast<int>(m_btnTitle.size()); ++i) {
        static constexpr const char* kStems[] = {"Hide", "Fullscreen", "Close"};
        const std::string stem = std::string("Title_Bar_") + kStems[i];
        m_btnTitle[i].LoadButtonBitmap(Bmp(stem), Bmp(stem + "_a"), Bmp(stem), ui::kVtxHover);
    }
}

bool CTorvelDlg::LoadControlBitmaps(std::uint16_t mode, bool loadAll) {
    // A mode outside the table falls back to mode 0 before it indexes any array.
    const int safeMode = mode < kLayoutModeCount ? mode : 0;
    if (loadAll) {
        LoadTitleBitmaps();
        for (const ChannelStripRow& row : ChannelStripTable()) {
            ui::CVtxButton& button = m_btnChannel[row.index];
            // Channels 0 to 16 take a two-image list that the program switches. Later channels
            // take normal, hover and pressed images.
            if (row.index <= 16) {
                button.LoadButtonBitmap(2, row.bitmap.data(), ui::kVtxListByProgram);
            } else {
                button.LoadButtonBitmap(row.bitmap[0], row.bitmap[1], row.bitmap[2],
                                        ui::kVtxPushHover);
            }
        }
        const bool resolutionCopy = g_lpApp->m_bResolutionCopy != 0;
        for (const SkinKeyRecord& key : CurrentSkin().keys) {
            ui::CVtxButton& button = m_btnKey[key.keyIndex];
            if (IsTwoStateKind(key.kind)) {
                button.LoadButtonBitmap(2, key.bitmap.data(), key.kind);
            } else if (IsThreeImageKind(key.kind)) {
                // When `m_bResolutionCopy` is set, a three-image key uses images 3 and 4 instead
                // of 0 and 1. The second image of the pair serves for both hover and pressed.
                const int first = resolutionCopy ? 3 : 0;
                button.LoadButtonBitmap(key.bitmap[first], key.bitmap[first + 1],
                                        key.bitmap[first + 1], kKeyThreeImage);
            }
        }
        const UserClassButtons& userClass = CurrentUserClass();
        // The power images are loaded only when the user class allows entry 8.
        if (userClass.allowed[8] == 1) {
            m_btnPower.LoadButtonBitmap("BMP\\power.bmp", "BMP\\power_over.bmp",
                                        "BMP\\power_down.bmp", ui::kVtxPushHover);
        }
        for (const CommandButtonRow& row : CommandButtonTable()) {
            // A command that the user class does not allow gets its disabled image list.
            const auto& list = userClass.allowed[row.index] == 1 ? row.images : row.disabledImages;
            // Counts the names before the first empty entry. The list style is then given (count +
            // 1) / 2 images, so 3 or 4 names both give 2.
            const auto count =
                std::find(list.begin(), list.end(), std::string_view()) - list.begin();
            ui::CVtxButton& button = m_btnCommand[row.index];
            if (row.style == ui::kVtxHover || row.style == ui::kVtxPushHover) {
                button.LoadButtonBitmap(list[0], list[1], list[2], row.style);
            } else {
                button.LoadButtonBitmap(static_cast<std::uint16_t>((count + 1) / 2), list.data(),
                                        row.style);
            }
        }
        LoadPanelButtons(safeMode);
    }
    // Maps the six layout modes onto the four key-image groups: modes 4 and 5 reuse the faces of
    // groups 1 and 3.
    static constexpr int kSetterGroup[kLayoutModeCount] = {0, 1, 2, 3, 1, 3};
    // Key images follow the mode even when `loadAll` is false.
    SetKeyBitmaps(kSetterGroup[safeMode]);
    return true;
}

bool CTorvelDlg::SetKeyBitmaps(int group) {
    const bool turbo = g_lpApp->m_fTurbo != 0;
    for (const SkinKeyRecord& key : CurrentSkin().keys) {
        ui::CVtxButton& button = m_btnKey[key.keyIndex];
        // Finds this key's turbo entry by key index, if it has one.
        const auto turboKey =
            std::find_if(std::begin(kTurboKeys), std::end(kTurboKeys),
                         [&](const TurboKey& t) { return t.key == key.keyIndex; });
        // While turbo is on, a listed key takes its turbo face and skips all later rules.
        if (turbo && turboKey != std::end(kTurboKeys)) {
            if (turboKey->direction) {
                const std::string stem =
                    std::string(kModePrefix[group]) + "_" + turboKey->stem + "_TURBO";
                button.LoadButtonBitmap(Bmp(stem), Bmp(stem + "_OVER"), Bmp(stem), kKeyThreeImage);
            } else {
                const std::string stem = turboKey->stem;
                button.LoadButtonBitmap(Bmp(stem), Bmp(stem + "_a"), Bmp(stem + "_a"),
                                        kKeyThreeImage);
            }
            continue;
        }
        // With turbo off, the zoom and focus keys that do not follow the mode go back to images 0
        // and 1 of their own record.
        if (turboKey != std::end(kTurboKeys) && !turboKey->direction &&
            !(key.flags & key_flag::kFollowsMode)) {
            // Back from turbo: the zoom and focus keys take their plain faces again.
            button.LoadButtonBitmap(key.bitmap[0], key.bitmap[1], key.bitmap[1], kKeyThreeImage);
            continue;
        }
        // Any other key that does not follow the mode keeps the images it already has.
        if (!(key.flags & key_flag::kFollowsMode)) {
            continue;
        }
        if (IsThreeImageKind(key.kind)) {
            const auto& b = key.bitmap;
            if (key.flags & key_flag::kThirdImage) {
                // With the third-image flag, image 3·group + 2 serves all three states. Otherwise
                // group 2, for example, uses images 6 and 7.
                button.LoadButtonBitmap(b[3 * group + 2], b[3 * group + 2], b[3 * group + 2],
                                        kKeyThreeImage);
            } else {
                button.LoadButtonBitmap(b[3 * group], b[3 * group + 1], b[3 * group + 1],
                                        kKeyThreeImage);
            }
        } else if (IsTwoStateKind(key.kind)) {
            // Two-state keys use their list from image 0 for groups 0 and 1, and from image 6 for
            // groups 2 and 3.
            button.LoadButtonBitmap(2, key.bitmap.data() + (group < 2 ? 0 : 6), key.kind);
        }
    }
    LoadPanelButtons(group);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Layout

bool CTorvelDlg::SwitchTo(int group) {
    // Off the window's thread, the switch is posted and true is returned before any work is done.
    if (!OnGuiThread()) {
        // Widgets belong to the window's thread; the stream only asks for the switch.
        ui::PostOwnedCall(this, [this, group] { SwitchTo(group); });
        return true;
    }
    {
        // The lock covers only the image change; the relayout after it runs without the lock.
        std::lock_guard lock(m_csLayout);
        SetKeyBitmaps(group);
    }
    return RelayoutControls();
}

// Groups 0 to 3 carry the prefixes N_VGA, N_QVGA, P_VGA and P_QVGA of kModePrefix.
bool CTorvelDlg::SwitchToNtscVga() {
    return SwitchTo(0);
}
bool CTorvelDlg::SwitchToNtscQvga() {
    return SwitchTo(1);
}
bool CTorvelDlg::SwitchToPalVga() {
    return SwitchTo(2);
}
bool CTorvelDlg::SwitchToPalQvga() {
    return SwitchTo(3);
}

// The resolution is ignored; the call always reports success.
bool CTorvelDlg::OnResolutionChanged(std::uint32_t) {
    return true;
}

void CTorvelDlg::ShapeWindow(int first, int corner) {
    const LayoutRow& L = CurrentLayout();
    // The size comes from the layout words at `first`, stored as left, top, right, bottom.
    const int width = L[first + 2] - L[first];
    const int height = L[first + 3] - L[first + 1];
    // The mask is built from the window's own size after m_fit.SetSize, not from the layout words.
    m_fit.SetSize(QSize(width, height));
    // The corners of what the screen shows of the window.
    setMask(RoundedRegion(this->width(), this->height(), corner));
}

void CTorvelDlg::CenterOnScreen() {
    // Centres inside the screen's width and height, halved by the shifts: a 640×520 window on a
    // 1920×1040 area goes to (640, 260).
    move((m_rcScreen.width() - width()) >> 1, (m_rcScreen.height() - height()) >> 1);
    raise();
}

void CTorvelDlg::HideKeyButtons() {
    for (ui::CVtxButton& key : m_btnKey) {
        key.hide();
    }
}

void CTorvelDlg::PlaceKeyButtons(KeyRule rule) {
    const int group = LayoutGroup(g_lpApp->m_wLayoutMode);
    const int rank = CurrentUserClass().rank;
    const bool level30 = g_lpApp->m_wUserLevel == 30;
    for (const SkinKeyRecord& key : CurrentSkin().keys) {
        ui::CVtxButton& button = m_btnKey[key.keyIndex];
        // A key that is not on the panel is always hidden.
        if (!(key.flags & key_flag::kOnPanel)) {
            button.hide();
            continue;
        }
        button.setGeometry(ToQRect(key.rect[group]));
        bool shown = true;
        // Under the panel rule, a level-30-only key needs user level 30; under the closed-window
        // rule, it needs rank 60. A rank-30 key needs rank 30 on the panel and rank 40 in the
        // closed window.
        if (key.flags & key_flag::kLevel30Only) {
            shown = rule == KeyRule::Panel ? level30 : rank >= 60;
        } else if (key.flags & key_flag::kRank30) {
            shown = rank >= (rule == KeyRule::Panel ? 30 : 40);
        }
        button.setVisible(shown);
        // Enabled comes from the key's flag alone, whether or not the key is visible.
        button.setEnabled(key.flags & key_flag::kEnabled);
    }
}

bool CTorvelDlg::RelayoutControls() {
    const LayoutRow& L = CurrentLayout();
    const int group = LayoutGroup(g_lpApp->m_wLayoutMode);
    for (int i = 0; i < static_cast<int>(m_btnTitle.size()); ++i) {
        m_btnTitle[i].setGeometry(L[32] + (L[34] + L[36]) * i, L[33], L[34], L[35]);
    }
    // The command buttons form one row built from the first table row's rectangle, each one width
    // further right. The other rows' rectangles are not used here.
    const SkinRect& first = CommandButtonTable()[0].rect[group];
    for (int i = 0; i < kCommandButtonCount; ++i) {
        m_btnCommand[i].setGeometry(first.left + i * first.Width(), first.top, first.Width(),
                                    first.Height());
    }
    m_btnPower.setGeometry(L[22] - L[20], L[23], L[20], L[21]);
    m_btnPanelUp.setGeometry(L[24], L[25], L[26], L[27]);
    m_btnPanelDown.setGeometry(L[28], L[29], L[30], L[31]);
    m_wndVideo.setGeometry(LayoutRect(L, layout_word::kVideo));

    // A closed panel hides every key; an open panel places the keys under the panel rule. Both use
    // corner 15.
    if (!m_bPanelExpanded) {
        ShapeWindow(layout_word::kClosed, 15);
        HideKeyButtons();
    } else {
        ShapeWindow(layout_word::kOpen, 15);
        PlaceKeyButtons(KeyRule::Panel);
    }
    m_fit.Page().update();
    return true;
}

int CTorvelDlg::ApplyLayoutMode() {
    // Off the window's thread, the call is posted and 1 is returned at once.
    if (!OnGuiThread()) {
        ui::PostOwnedCall(this, [this] { ApplyLayoutMode(); });
        return 1;
    }
    KernelObject& app = *g_lpApp;
    const std::uint32_t resolution = app.CSettingINI.m_nResolution;
    if (m_nStreamPictureSize >= 0) {
        // Pictures have come: the window keeps the layout of their size, whoever chose it (the
        // device's own menu, another client), until pictures of another size come.
        app.m_wLayoutMode = static_cast<std::uint16_t>(LayoutGroup(m_nStreamPictureSize));
        // The group itself is passed as the key-image group here, without the kSetterGroup
        // mapping.
        SetKeyBitmaps(app.m_wLayoutMode);
    } else if (app.m_bVideoMode <= 1) {
        // Resolution 0 picks the large layout of the video standard, and any other resolution the
        // next one up. Video mode 1 with resolution 2 gives layout 3. A resolution above 2 still
        // sets the layout but leaves the key images as they were.
        const int large = app.m_bVideoMode == 0 ? 0 : 2;
        app.m_wLayoutMode = static_cast<std::uint16_t>(resolution == 0 ? large : large + 1);
        if (resolution <= 2) {
            SetKeyBitmaps(app.m_wLayoutMode);
        }
    }

    const DeviceTypeSkin& skin = CurrentSkin();
    if (m_bControlsCreated) {
        for (const SkinKeyRecord& key : skin.keys) {
            // The R.E.T.R. key keeps the tip its state gave it.
            if (key.keyIndex != kRetrKey) {
                m_btnKey[key.keyIndex].setToolTip(Tip(key.tipId));
            }
        }
        // The PTZ tip shows word 1 of string 8312 when the current device is the master, and word
        // 0 otherwise. The turbo tip shows word 0 of string 8310 while turbo is on.
        m_btnKey[kPtzKey].setToolTip(
            StringWord(8312, g_lpApp->m_DeviceList.IsCurrentMaster() ? 1 : 0));
        m_btnKey[kTurboKey].setToolTip(StringWord(8310, app.m_fTurbo != 0 ? 0 : 1));
    }

    const UserClassButtons& userClass = CurrentUserClass();
    // An id missing from the user-class table counts as not allowed.
    const auto allowed = [&userClass](int id) {
        const auto it = std::find(userClass.ids.begin(), userClass.ids.end(), id);
        return it != userClass.ids.end() && userClass.allowed[it - userClass.ids.begin()] == 1;
    };
    const bool keysInClosedWindow = skin.trailer.flags & kTypeKeysInClosedWindow;
    // Four cases follow: panel keys closed, panel keys open, keys in a closed window, and keys in
    // a closed window with the panel open, which collapses the panel.
    if (!keysInClosedWindow && !m_bPanelExpanded) {
        HideKeyButtons();
        m_btnPanelUp.setVisible(allowed(kPanelOpenId));
        m_btnPanelDown.hide();
    } else if (!keysInClosedWindow) {
        PlaceKeyButtons(KeyRule::Panel);
        m_btnPanelUp.hide();
        m_btnPanelDown.setVisible(allowed(kPanelCloseId));
    } else if (!m_bPanelExpanded) {
        PlaceKeyButtons(KeyRule::ClosedWindow);
        m_btnPanelUp.hide();
        m_btnPanelDown.setVisible(allowed(kPanelCloseId));
    } else {
        // In the fourth case the panel is closed, the window is reshaped and centred, and the keys
        // and both panel buttons are hidden.
        m_bPanelExpanded = false;
        ShapeWindow(layout_word::kClosed, 15);
        CenterOnScreen();
        HideKeyButtons();
        m_btnPanelDown.hide();
        m_btnPanelUp.hide();
    }

    const int type = g_lpApp->m_DeviceList.GetCurrentType();
    // Device types 11 and 18 turn the hot point on with mode 2; every other type turns it off with
    // mode 1.
    const bool hotPoint = type == 11 || type == 18;
    app.m_fHotPointOn = hotPoint ? 1 : 0;
    app.m_bHotPointMode = hotPoint ? 2 : 1;

    const LayoutRow& L = CurrentLayout();
    // Repaints the part of the rectangle in words 4 to 7 that lies below its top L[15] rows.
    m_fit.Page().update(QRect(L[4], L[5] + L[15], L[6] - L[4], L[7] - L[5] - L[15]));
    return 1;
}

std::string CTorvelDlg::TipWord(std::uint32_t id, int n) {
    return StringWord(id, n).toStdString();
}

QRect CTorvelDlg::VideoRect() const {
    return LayoutRect(CurrentLayout(), layout_word::kVideo);
}

QRect CTorvelDlg::StatusRect() const {
    return LayoutRect(CurrentLayout(), layout_word::kStatus);
}

void CTorvelDlg::RepaintStatusLine() {
    m_fit.Page().update(StatusRect());
}

void CTorvelDlg::RestoreWindow(int first, int corner) {
    ShapeWindow(first, corner);
    CenterOnScreen();
}

void CTorvelDlg::OnCameraToolButton(int) {
    // The panel flag is flipped, while the open shape with corner 20 is applied in every case.
    // OnCameraToolButtonDown applies the closed shape the same way.
    m_bPanelExpanded = !m_bPanelExpanded;
    ShapeWindow(layout_word::kOpen, 20);
    m_btnPanelDown.show();
    m_btnPanelUp.hide();
    PlaceKeyButtons(KeyRule::Panel);
    const LayoutRow& L = CurrentLayout();
    m_fit.Page().update(QRect(L[4], L[5] + L[15], L[6] - L[4], L[7] - L[5] - L[15]));
}

void CTorvelDlg::OnCameraToolButtonDown(int) {
    m_bPanelExpanded = !m_bPanelExpanded;
    ShapeWindow(layout_word::kClosed, 20);
    m_btnPanelDown.hide();
    m_btnPanelUp.show();
    HideKeyButtons();
    const LayoutRow& L = CurrentLayout();
    m_fit.Page().update(QRect(L[4], L[5] + L[15], L[6] - L[4], L[7] - L[5] - L[15]));
}

void CTorvelDlg::HideControlsForFullScreen() {
    // The mask is cleared so that the whole screen rectangle shows, and the window is sized to
    // that rectangle and moved to its top-left corner.
    clearMask();
    m_fit.SetSize(m_rcScreen.size());
    move(m_rcScreen.topLeft());
    raise();
    for (ui::CVtxButton& button : m_btnTitle) {
        button.hide();
    }
    for (ui::CVtxButton& button : m_btnChannel) {
        button.hide();
    }
    EnableControlGroup(1);
    m_btnPower.hide();
    m_btnPanelUp.hide();
    m_btnPanelDown.hide();
    HideKeyButtons();
    m_wndVideo.setGeometry(QRect(QPoint(0, 0), m_rcScreen.size()));
    // Lowered below its sibling widgets, so that the video fills the screen behind them.
    m_wndVideo.lower();
    m_bFullScreenFirstFrame = false;
}

void CTorvelDlg::LeaveFullScreen() {
    m_bFullScreen = false;
    // Tells the painter that full screen has ended.
    m_services.pipeline.Painter().SetFullScreen(false, 0, 0);
    // A layout change that was deferred during full screen is applied now, then the key images for
    // the new mode.
    if (m_bLayoutAfterFullScreen) {
        m_bLayoutAfterFullScreen = false;
        ApplyLayoutMode();
        SwitchTo(g_lpApp->m_wLayoutMode);
    }
    for (ui::CVtxButton& button : m_btnTitle) {
        button.show();
    }
    EnableControlGroup(1);
    const UserClassButtons& userClass = CurrentUserClass();
    const bool keysInClosedWindow = CurrentSkin().trailer.flags & kTypeKeysInClosedWindow;
    if (!m_bPanelExpanded) {
        RestoreWindow(layout_word::kClosed, 15);
        // Panel-up shows only when user-class entry 6 allows it and the skin keeps no keys in the
        // closed window.
        m_btnPanelUp.setVisible(userClass.allowed[6] == 1 && !keysInClosedWindow);
        m_btnPanelDown.hide();
    } else {
        // Command buttons are re-enabled from the user class only when the panel was open.
        for (int i = 0; i < kCommandButtonCount; ++i) {
            m_btnCommand[i].setEnabled(userClass.allowed[i] == 1);
        }
        if (!keysInClosedWindow) {
            RestoreWindow(layout_word::kOpen, 15);
            m_btnPanelUp.hide();
            m_btnPanelDown.setVisible(userClass.allowed[7] == 1);
        } else {
            m_bPanelExpanded = false;
            RestoreWindow(layout_word::kClosed, 15);
            m_btnPanelDown.hide();
            m_btnPanelUp.hide();
        }
        // Keys are placed only if the panel is still open after the branch above.
        if (m_bPanelExpanded) {
            PlaceKeyButtons(KeyRule::Panel);
        }
    }
    // The last frame was painted for the screen; the next one comes at the picture's size.
    m_wndVideo.SetFrame(nullptr);
    m_wndVideo.setGeometry(VideoRect());
    m_fit.Page().update();
}

QRect CTorvelDlg::OnMoving(const QRect& dragged) const {
    const LayoutRow& L = CurrentLayout();
    // When the page has the background's width (L[2] − L[0]), the dragged rectangle is kept.
    // Otherwise its size is forced to the open or closed layout size, keeping its top-left corner.
    if (m_fit.Page().width() == L[2] - L[0]) {
        return dragged;
    }
    const int first = m_bPanelExpanded ? layout_word::kOpen : layout_word::kClosed;
    return QRect(dragged.topLeft(), QSize(L[first + 2] - L[first], L[first + 3] - L[first + 1]));
}

void CTorvelDlg::OnTurbo(int) {
    KernelObject& app = *g_lpApp;
    // Takes the turbo state from SessionCommands::ToggleTurbo, then reloads the key faces using
    // the same mode-to-group map as LoadControlBitmaps.
    const bool on = SessionCommands::ToggleTurbo();
    static constexpr int kSetterGroup[kLayoutModeCount] = {0, 1, 2, 3, 1, 3};
    SetKeyBitmaps(kSetterGroup[std::min<int>(app.m_wLayoutMode, kLayoutModeCount - 1)]);
    // The turbo key shows image 1 and tip word 0 while turbo is on.
    m_btnKey[kTurboKey].SetImageIndex(on ? 1 : 0);
    m_btnKey[kTurboKey].setToolTip(StringWord(8310, on ? 0 : 1));
    const LayoutRow& L = CurrentLayout();
    m_fit.Page().update(QRect(L[4], L[5] + L[15], L[6] - L[4], L[7] - L[5] - L[15]));
}

// ---------------------------------------------------------------------------------------------
// Painting

QFont CTorvelDlg::CreateStatusFont() {
    // A new 12-pixel Arial font of normal weight on each call, falling back to a sans-serif face.
    QFont font("Arial");
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::SansSerif, QFont::PreferQuality);
    return font;
}

void CTorvelDlg::PaintWindow(QPainter& painter) {
    // In full screen, only black is painted behind the video.
    if (m_bFullScreen) {
        painter.fillRect(m_fit.Page().rect(), Qt::black);
        return;
    }
    const int mode = std::min<int>(g_lpApp->m_wLayoutMode, kLayoutModeCount - 1);
    const LayoutRow& L = LayoutRectTable[mode];
    // The open panel draws its background over the open rectangle and the closed one over the
    // background rectangle. An image that failed to load is skipped.
    const QImage& background = Background(mode, m_bPanelExpanded);
    if (!background.isNull()) {
        painter.drawImage(
            LayoutRect(L, m_bPanelExpanded ? layout_word::kOpen : layout_word::kBackground),
            background);
    }
    const QRect status = LayoutRect(L, layout_word::kStatus);
    if (!m_hStatusBar[mode].isNull()) {
        painter.drawImage(status, m_hStatusBar[mode]);
    }

    painter.setFont(CreateStatusFont());
    // The texts stay inside the line, the only part a change of them repaints.
    painter.save();
    painter.setClipRect(status);
    // The baseline lies 2 pixels below the top of the status line plus the font's ascent.
    const int baseline = status.top() + 2 + QFontMetrics(painter.font()).ascent();
    painter.setPen(Qt::black);
    // The first text is shortened in words to the room between its left margin and TextsRight.
    const QString first = ShownStatusText(m_strStatus);
    painter.drawText(status.left() + kStatusTextLeft, baseline, first);
    // The second text at its place, or after a longer first one; a notice hides it.
    if (!m_strStatus2.empty() && !m_bNoticeShown) {
        const QFontMetrics metrics(painter.font());
        // The second text starts at kSecondTextLeft, or two gaps after a longer first text,
        // whichever lies further right. It is drawn only if it still starts left of TextsRight.
        const int left = std::max(status.left() + kSecondTextLeft,
                                  status.left() + kStatusTextLeft +
                                      metrics.horizontalAdvance(first) + 2 * kStatusTextGap);
        const QString second =
            ShortenedInWords(QString::fromStdString(m_strStatus2), metrics, TextsRight() - left);
        if (left < TextsRight()) {
            painter.drawText(left, baseline, second);
        }
    }
    const QRect icon = LayoutRect(L, layout_word::kStatusIcon);
    // A non-empty indicator draws the alarm icon kAlarmIconOffset pixels left of the status icon,
    // then the indicator in red, starting 30 pixels left of the icon's right edge plus one.
    if (!m_strIndicator.empty()) {
        if (!m_hAlarmIcon.isNull()) {
            painter.drawImage(icon.translated(-kAlarmIconOffset, 0), m_hAlarmIcon);
        }
        painter.setPen(QColor(0xFF, 0, 0));
        painter.drawText(icon.right() + 1 - 30, baseline, QString::fromStdString(m_strIndicator));
    }
    // A status text that starts with "FR" shows the online-user icon and the count taken from the
    // parser's current packet.
    if (m_strStatus.rfind("FR", 0) == 0) {
        if (!m_hOnlineUserIcon.isNull()) {
            painter.drawImage(icon, m_hOnlineUserIcon);
        }
        painter.setPen(Qt::black);
        const int users = m_services.pipeline.Parser().CurrentPacket().byBit6Value;
        painter.drawText(icon.right() + 1 + 4, baseline, QString::number(users));
    }
    painter.restore();

    // The device address, as four numbers whatever the settings hold.
    int parts[4] = {0, 0, 0, 0};
    std::istringstream address(g_lpApp->CSettingINI.m_strServerName);
    std::string part;
    for (int i = 0; i < 4 && std::getline(address, part, '.'); ++i) {
        parts[i] = std::atoi(part.c_str());
    }
    painter.setPen(QColor(0, 0xFF, 0xFF));
    painter.drawText(
        L[layout_word::kAddressText],
        L[layout_word::kAddressText + 1] + QFontMetrics(painter.font()).ascent(),
        QString("IP:%1.%2.%3.%4").arg(parts[0]).arg(parts[1]).arg(parts[2]).arg(parts[3]));

    // The bevel around the picture.
    const QRect video = LayoutRect(L, layout_word::kVideo);
    // `r` and `b` are one past the picture's right and bottom edges.
    const int l = video.left();
    const int t = video.top();
    const int r = video.left() + video.width();
    const int b = video.top() + video.height();
    // With `m_fDrawBorder` set, a black frame of one pixel is filled around the picture first.
    if (g_lpApp->m_fDrawBorder != 0) {
        painter.fillRect(QRect(QPoint(l - 1, t - 1), QPoint(r + 1, b + 1)), Qt::black);
    }
    const auto line = [&painter](QColor colour, int x1, int y1, int x2, int y2) {
        painter.setPen(colour);
        painter.drawLine(x1, y1, x2, y2);
    };
    // Dark lines at the top and left and light lines at the bottom and right, at one and two
    // pixels out, give the picture a sunken look.
    line(Qt::black, l - 2, t - 2, r + 2, t - 2);
    line(Qt::black, l - 2, t - 2, l - 2, b + 2);
    line(QColor(0x33, 0x33, 0x33), l - 1, t - 1, r + 1, t - 1);
    line(QColor(0x33, 0x33, 0x33), l - 1, t - 1, l - 1, b + 1);
    line(QColor(0x66, 0x66, 0x66), r, b, r, t - 1);
    line(QColor(0x66, 0x66, 0x66), r, b, l - 1, b);
    line(Qt::white, r + 1, b + 1, r + 1, t - 2);
    line(Qt::white, r + 1, b + 1, l - 2, b + 1);
}

int CTorvelDlg::TextsRight() const {
    // Up to the alarm icon left of the status icon.
    return LayoutRect(CurrentLayout(), layout_word::kStatusIcon).left() - kAlarmIconOffset -
           kStatusTextGap;
}

// The room runs from the first text's left margin to TextsRight.
QString CTorvelDlg::ShownStatusText(const std::string& text) const {
    return ShortenedInWords(QString::fromStdString(text), QFontMetrics(CreateStatusFont()),
                            TextsRight() - StatusRect().left() - kStatusTextLeft);
}

QString ShortenedInWords(const QString& text, const QFontMetrics& metrics, int width) {
    // A text that fits is returned unchanged.
    if (metrics.horizontalAdvance(text) <= width) {
        return text;
    }
    static const QString kMore = QStringLiteral("...");
    QString kept = text;
    // Each pass drops the last word. "Link to host abc" that is too wide becomes "Link to host..."
    // and then "Link to..." until one fits. The loop ends because the text gets shorter each pass.
    for (;;) {
        const qsizetype space = kept.lastIndexOf(QLatin1Char(' '));
        // Without a space past index 0, the full text is cut character by character. If not even
        // "..." fits, the text is emptied and "..." alone is returned.
        if (space <= 0) {
            // Not even the first word fits: it is cut where the room ends.
            kept = text;
            while (!kept.isEmpty() && metrics.horizontalAdvance(kept + kMore) > width) {
                kept.chop(1);
            }
            return kept + kMore;
        }
        kept.truncate(space);
        // A word that ends in a stop or a comma keeps it out of the shortened text.
        while (!kept.isEmpty() &&
               (kept.back() == QLatin1Char(',') || kept.back() == QLatin1Char(':') ||
                kept.back() == QLatin1Char('.'))) {
            kept.chop(1);
        }
        if (metrics.horizontalAdvance(kept + kMore) <= width) {
            return kept + kMore;
        }
    }
}

void VideoView::SetFrame(std::shared_ptr<const PaintedFrame> frame) {
    // The frame stays held until the next one replaces it; a null frame paints black.
    m_frame = std::move(frame);
    // At once, in the pass that brought the frame: a queued update would wake the window thread
    // a second time for every frame.
    repaint();
}

VideoView::VideoView(QWidget* parent) : QWidget(parent) {
    // Every pixel is painted below, so Qt need not clear the view before each frame.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A missing frame, or one whose pixels are fewer than width × height × kPaintedPixelBytes,
    // paints black instead of reading past the buffer.
    if (!m_frame || m_frame->pixels.size() <
                        std::size_t{m_frame->width} * m_frame->height * kPaintedPixelBytes) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // The QImage reads the frame's pixels in place, with one row every width × kPaintedPixelBytes
    // bytes. `m_frame` keeps the buffer alive while it is painted.
    const QImage picture(m_frame->pixels.data(), m_frame->width, m_frame->height,
                         m_frame->width * static_cast<int>(kPaintedPixelBytes),
                         QImage::Format_RGB32);
    // 1:1 at the top left; a picture larger than the rectangle (a size no layout is made for)
    // is scaled down to fit, in its own shape, rather than cut.
    const QSize shown = ui::PictureSizeIn(picture.size(), size());
    if (shown == picture.size()) {
        painter.drawImage(QPoint(0, 0), picture);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(0, 0), shown), picture);
    }
    // Black where the picture does not reach.
    painter.fillRect(QRect(shown.width(), 0, width() - shown.width(), height()), Qt::black);
    painter.fillRect(QRect(0, shown.height(), shown.width(), height() - shown.height()), Qt::black);
}
