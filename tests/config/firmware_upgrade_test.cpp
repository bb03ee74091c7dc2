/*
 * Tests for the firmware upgrade dialog, run against the device emulator that the config fixture
 * provides. Each test presses the dialog's buttons or calls its handlers, pumps the event loop
 * until the upload thread has ended, and then checks three things: the requests the emulator
 * recorded, the messages the thread posted (kept by RecordingUpgradeDlg), and the image the device
 * assembled. The constructor sets the paths, the version strings and the session cookie before
 * OnInitDialog runs, so each test starts from a dialog already filled in. Expected user-visible
 * texts are looked up by string id rather than written out.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "config/upgrade_firmware_dlg.h"
#include "config_fixture.h"
#include "platform/thread.h"
#include "protocol/session.h"
#include "test_support/pump.h"
#include "test_support/temp_folder.h"
#include "test_support/window_exits.h"
#include "ui/string_table.h"

namespace {

namespace fs = std::filesystem;
using device_emulator::RecordedRequest;
using test_support::PumpUntil;

// Keeps every message the upload thread posts, in order.
class RecordingUpgradeDlg : public CUpgradeFirmwareDlg {
public:
    // Records each message before the base class handles it, so `posted` keeps the order in which
    // the dialog received them. Only the message and its wParam are kept, because the tests read
    // nothing else.
    bool OnMessage(std::uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) override {
        posted.emplace_back(msg, wParam);
        return CUpgradeFirmwareDlg::OnMessage(msg, wParam, lParam);
    }
    std::vector<std::pair<std::uint32_t, ui::WPARAM>> posted;
};

// Expectations compare against the string table's text for an id, so the tests do not depend on
// the wording.
std::string Text(std::uint32_t id) {
    return ui::LoadString(id);
}

class FirmwareUpgradeTest : public test_support::ConfigFixture {
protected:
    // The dialog is filled in from these settings, so they must be set before OnInitDialog below.
    FirmwareUpgradeTest() {
        // The upload holds a video connection it never reads; a slow stream keeps it cheap.
        device.Update([](device_emulator::Settings& s) { s.stream.frame_rate = 1; });
        ::CSettingINI& settings = g_lpApp->CSettingINI;
        // Replaces the program path that ConfigFixture set, so Setting.ini is written into this
        // test's `folder`, where the tests look for it.
        settings.m_strProgramPath = folder.Path().string() + "/";
        settings.m_strUpgradeFWPath = folder.Path().string() + "/";
        g_lpApp->m_strFirmwareVersion = "3.1.4.1";
        g_lpApp->m_strBootVersion = "1.0.2";
        g_lpApp->m_strCodecVersion = "2.0.1";
        g_lpApp->m_strFPGAVersion = "1.1.0";
        // The upgrade queries and the video request carry this cookie, as the expected query
        // strings below show.
        g_szSessionCookie.Set("C00K1E");
        // Connected before anything can end the dialog. `ended` stays empty while the dialog is
        // open and otherwise holds the result it finished with.
        QObject::connect(&dialog, &QDialog::finished, [this](int result) { ended = result; });
        dialog.OnInitDialog();
    }

    // A file of `size` bytes that differ from piece to piece.
    std::string WriteFirmware(const std::string& name, std::size_t size, int seed = 1) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // The bytes follow (i*7+seed)%251, which repeats every 251 bytes and so never lines up
            // with the 900-byte pieces. With seed 1, bytes 0, 1 and 36 are 1, 8 and 2, so a piece
            // that is dropped, repeated or reordered changes the image. Different seeds differ at
            // every byte.
            bytes[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) % 251);
        }
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the dialog opens it.
        std::ofstream(folder.Path() / name, std::ios::binary) << bytes;
        return bytes;
    }

    // "Upgrade", then the posted messages until the upload thread has ended.
    void UpgradeAndWait() {
        dialog.m_btnUpgrade.click();
        // Returns once the upload thread has ended; this runs after the click has started the
        // thread.
        ASSERT_TRUE(UpgradeThreadEnded());
        // The thread's last messages (idle, done) are still queued when it exits, so the loop
        // keeps running a little longer to deliver them before the checks.
        PumpUntil([] { return false; }, 50);
    }

    // The wParam of each percent message, in the order the messages were posted.
    std::vector<std::uint32_t> PostedPercents() const {
        std::vector<std::uint32_t> percents;
        for (const auto& [msg, wParam] : dialog.posted) {
            if (msg == CUpgradeFirmwareDlg::WM_UPGRADEPERCENT) {
                percents.push_back(static_cast<std::uint32_t>(wParam));
            }
        }
        return percents;
    }

    // The upgrade's last thread, the cancel request's after a cancel, has ended.
    static bool UpgradeThreadEnded() {
        return PumpUntil([] {
            // A null handle means no thread was ever started. Otherwise the thread has ended once
            // an exit code can be read.
            return !g_lpApp->h_UpgradeFirmwareThread ||
                   platform::ThreadExitCode(g_lpApp->h_UpgradeFirmwareThread.Get()).has_value();
        });
    }

    // The emulator's view of the upload: whether it completed, the bytes it assembled, and how
    // many cancels it received.
    device_emulator::FirmwareUploadState DeviceImage() const {
        return device.Snapshot().state.firmware;
    }

    test_support::TempFolder folder;
    RecordingUpgradeDlg dialog;
    std::optional<int> ended;
};

TEST_F(FirmwareUpgradeTest, ProposesTheKernelFileAndShowsTheVersions) {
    // Index 0 is the default type, and it proposes KERNEL.BIN in the upgrade folder set by the
    // constructor. The progress bar stays hidden until an upload is under way.
    ASSERT_EQ(dialog.m_ctlType.count(), 4);
    EXPECT_EQ(dialog.m_ctlType.itemText(2), "Codec");
    EXPECT_EQ(dialog.m_ctlType.currentIndex(), 0);
    EXPECT_EQ(dialog.m_ctlFile.text().toStdString(), folder.Path().string() + "/KERNEL.BIN");
    EXPECT_EQ(dialog.m_ctlVersion.text(), "3.1.-1.-2.-1.1.0");
    EXPECT_TRUE(dialog.m_ctlProgress.isHidden());
    EXPECT_EQ(dialog.windowTitle(), "Upgrade Firware");
}

// One whole upload: the file size, the type index, and for each request to UpgradeFW.cgi its query
// and body size, plus the percents the thread posted.
struct UploadCase {
    std::size_t size;
    int type;
    std::vector<std::string> queries;
    std::vector<std::size_t> pieceSizes;
    std::vector<std::uint32_t> percents;
};

// gtest uses this to name a failing case, and the size alone tells the cases apart.
void PrintTo(const UploadCase& c, std::ostream* os) {
    *os << c.size << " bytes";
}

class WholeUploadTest : public FirmwareUpgradeTest,
                        public ::testing::WithParamInterface<UploadCase> {};

TEST_P(WholeUploadTest, SendsThePiecesInOrderAndClosesAfterTheFlashMessage) {
    const UploadCase& c = GetParam();
    dialog.m_ctlType.setCurrentIndex(c.type);
    // setCurrentIndex does not emit `activated`, which Qt emits only for user choices, so it is
    // emitted here to make the dialog propose that type's file.
    emit dialog.m_ctlType.activated(c.type);
    // Written under the name the chosen type proposes, so the edit already points at this file.
    const std::string bytes = WriteFirmware(kFirmwareTypes[c.type].fileName, c.size);

    UpgradeAndWait();

    std::vector<std::string> queries;
    std::vector<std::size_t> pieceSizes;
    for (const RecordedRequest& r : device.Requests("/UpgradeFW.cgi")) {
        queries.push_back(r.query);
        pieceSizes.push_back(r.body.size());
    }
    EXPECT_EQ(queries, c.queries);
    EXPECT_EQ(pieceSizes, c.pieceSizes);
    EXPECT_EQ(PostedPercents(), c.percents);
    const device_emulator::FirmwareUploadState image = DeviceImage();
    EXPECT_TRUE(image.complete);
    EXPECT_EQ(image.image, bytes);

    // Upgrade is disabled first; the thread's last words re-enable it and end the dialog.
    ASSERT_GE(dialog.posted.size(), 3u);
    EXPECT_EQ(dialog.posted.front().first, CUpgradeFirmwareDlg::WM_UPGRADEBUSY);
    EXPECT_EQ(dialog.posted[dialog.posted.size() - 2].first, CUpgradeFirmwareDlg::WM_UPGRADEIDLE);
    EXPECT_EQ(dialog.posted.back().first, CUpgradeFirmwareDlg::WM_UPGRADEDONE);
    EXPECT_EQ(ended, 0);
    // The only message shown is the success text.
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{Text(4048)});

    // The video connection of the session stays open through the upload.
    const std::vector<RecordedRequest> video = device.Requests("/Getvideo.cgi");
    // Exactly one video request is made, so the connection is opened once and held through every
    // piece.
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].query, "Cookie=C00K1E&Fake=1");
}

// Pieces are 900 bytes. The first carries Start and the file size, middle pieces carry only the
// cookie, and the last carries Finished with the type name; a file that fits in one piece sends
// Start alone. The percent is truncated: 900 of 901 bytes gives 99, and 900 and 1800 of 2000 give
// 45 and 90.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WholeUploadTest,
    ::testing::Values(
        UploadCase{900, 0, {"Upgrade=Start&FileSize=900&Cookie=C00K1E"}, {900}, {100}},
        UploadCase{901,
                   1,
                   {"Upgrade=Start&FileSize=901&Cookie=C00K1E",
                    "Upgrade=Finished&Type=BOOT&Cookie=C00K1E"},
                   {900, 1},
                   {99, 100}},
        UploadCase{2000,
                   3,
                   {"Upgrade=Start&FileSize=2000&Cookie=C00K1E", "Cookie=C00K1E",
                    "Upgrade=Finished&Type=FPGA&Cookie=C00K1E"},
                   {900, 900, 200},
                   {45, 90, 100}}),
    [](const auto& info) { return std::to_string(info.param.size) + "Bytes"; });

// 1801 bytes is three pieces (900, 900, 1). With no cookie, the middle piece's query is empty, and
// the other two queries simply lack the cookie.
TEST_F(FirmwareUpgradeTest, WithoutACookieAMiddlePieceIsTheBarePath) {
    g_szSessionCookie.Clear();
    WriteFirmware("KERNEL.BIN", 1801);
    UpgradeAndWait();
    std::vector<std::string> queries;
    for (const RecordedRequest& r : device.Requests("/UpgradeFW.cgi")) {
        queries.push_back(r.query);
    }
    EXPECT_EQ(queries, (std::vector<std::string>{"Upgrade=Start&FileSize=1801", "",
                                                 "Upgrade=Finished&Type=KERNEL"}));
    EXPECT_TRUE(DeviceImage().complete);
}

// The file sent is the one the edit shows: a path typed by hand, not the one proposed earlier.
TEST_F(FirmwareUpgradeTest, UploadsTheFileTheEditShows) {
    WriteFirmware("KERNEL.BIN", 1000, 1);
    // A different seed, so the image matches only if the edited path is the one read.
    const std::string typed = WriteFirmware("other.bin", 1200, 2);
    dialog.m_ctlFile.setText(QString::fromStdString((folder.Path() / "other.bin").string()));
    UpgradeAndWait();
    EXPECT_EQ(DeviceImage().image, typed);
}

TEST_F(FirmwareUpgradeTest, ASecondPressBeforeTheUploadReportsBusyDoesNothing) {
    // The press saves the settings, and a save lets the window's events go on while it lasts
    // (another copy may hold the file): a slow device keeps the upload from ending meanwhile.
    device.Update([](device_emulator::Settings& s) {
        // Each piece takes a second, so the first upload is still running when the handler is
        // called a second time.
        s.firmware.piece_delay = std::chrono::milliseconds(1000);
    });
    const std::string bytes = WriteFirmware("KERNEL.BIN", 2000);
    dialog.m_btnUpgrade.click();
    const auto first = g_lpApp->h_UpgradeFirmwareThread.Get();
    EXPECT_FALSE(dialog.m_btnUpgrade.isEnabled());
    // The handler itself, as a press queued before the button went grey would reach it.
    dialog.OnFindFirmwareFileButton();
    // An unchanged handle shows that the second call started no thread.
    EXPECT_EQ(g_lpApp->h_UpgradeFirmwareThread.Get(), first);
    ASSERT_TRUE(PumpUntil([] {
        return platform::ThreadExitCode(g_lpApp->h_UpgradeFirmwareThread.Get()).has_value();
    }));
    PumpUntil([] { return false; }, 50);

    int starts = 0;
    for (const RecordedRequest& r : device.Requests("/UpgradeFW.cgi")) {
        starts += r.query.starts_with("Upgrade=Start") ? 1 : 0;
    }
    // One start, the first file's image, and no cancel: the second call did not disturb the
    // running upload.
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(DeviceImage().image, bytes);
    EXPECT_EQ(DeviceImage().cancels, 0);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{Text(4048)});
}

// A fault injected at a 0-based piece. `counted_as_sent` marks a fault the dialog still reports as
// success, and `requests` is the number of UpgradeFW.cgi requests expected.
struct DeviceFailure {
    const char* name;
    int failPiece;
    int status;  // 0: no answer at all
    bool counted_as_sent;
    std::size_t requests;
};

void PrintTo(const DeviceFailure& f, std::ostream* os) {
    *os << f.name;
}

class DeviceFailureTest : public FirmwareUpgradeTest,
                          public ::testing::WithParamInterface<DeviceFailure> {};

TEST_P(DeviceFailureTest, AFailedPieceStopsTheUploadWithAnError) {
    const DeviceFailure& f = GetParam();
    device.Update([&f](device_emulator::Settings& s) {
        s.firmware.fail_piece = f.failPiece;
        s.firmware.fail_status = f.status;
    });
    // 2500 bytes is pieces of 900, 900 and 700, so piece 2 is the last one.
    WriteFirmware("KERNEL.BIN", 2500);

    UpgradeAndWait();

    // The upload stops at the failing piece: piece n gives n+1 requests.
    EXPECT_EQ(device.Requests("/UpgradeFW.cgi").size(), f.requests);
    if (f.counted_as_sent) {
        EXPECT_EQ(messages.Texts(), std::vector<std::string>{Text(4048)});
        EXPECT_EQ(ended, 0);
        return;
    }
    // The dialog stays open, showing the error text, with Upgrade enabled again and the progress
    // hidden.
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{Text(4077)});
    EXPECT_FALSE(ended.has_value());
    EXPECT_TRUE(dialog.m_btnUpgrade.isEnabled());
    EXPECT_TRUE(dialog.m_ctlProgress.isHidden());
    // The thread handle is still held after the failure, and stopping it is expected to return 1.
    EXPECT_EQ(platform::StopThread(g_lpApp->h_UpgradeFirmwareThread, 1000), 1u);
}

INSTANTIATE_TEST_SUITE_P(Faults, DeviceFailureTest,
                         ::testing::Values(DeviceFailure{"StartRefused", 0, 403, false, 1},
                                           DeviceFailure{"MiddleUnanswered", 1, 0, false, 2},
                                           DeviceFailure{"ImageRefusedAtTheEnd", 2, 400, false, 3},
                                           // The device may already be writing its flash.
                                           DeviceFailure{"LastUnanswered", 2, 0, true, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareUpgradeTest, NoVideoConnectionNoPieces) {
    WriteFirmware("KERNEL.BIN", 1000);
    // With nothing listening, the video connection cannot open, so no piece is sent at all.
    ASSERT_TRUE(device.SetListening(false));
    UpgradeAndWait();
    ASSERT_TRUE(device.SetListening(true));
    EXPECT_TRUE(device.Requests("/UpgradeFW.cgi").empty());
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{Text(4077)});
    EXPECT_TRUE(dialog.m_btnUpgrade.isEnabled());
}

TEST_F(FirmwareUpgradeTest, ACookieTheRequestCannotCarryOpensNoVideoConnection) {
    WriteFirmware("KERNEL.BIN", 1000);
    // With a space in the cookie, no request is made, not even the video one.
    g_szSessionCookie.Set("C00K1E Fake");
    UpgradeAndWait();
    EXPECT_TRUE(device.Requests().empty());
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{Text(4077)});
}

TEST_F(FirmwareUpgradeTest, AFileThatCannotBeSentStartsNothing) {
    std::ofstream(folder.Path() / "empty.bin", std::ios::binary).flush();
    fs::create_directories(folder.Path() / "folder.bin");
    // A FIFO with no writer would hold the window's thread for good if it were opened to read.
    ASSERT_EQ(::mkfifo((folder.Path() / "fifo.bin").c_str(), 0644), 0);
    // One piece more than the device can count (a sparse file: nothing is written to disk).
    std::ofstream(folder.Path() / "huge.bin", std::ios::binary).flush();
    fs::resize_file(folder.Path() / "huge.bin", kMaxFirmwareSize + 1);
    // Missing files, folders and FIFOs get 4047; an empty file and one over kMaxFirmwareSize get
    // 4057. Each press adds exactly one message, so the expected list grows by one text each time.
    const std::pair<const char*, std::uint32_t> cases[] = {{"missing.bin", 4047},
                                                           {"folder.bin", 4047},
                                                           {"fifo.bin", 4047},
                                                           {"empty.bin", 4057},
                                                           {"huge.bin", 4057}};
    std::vector<std::string> expected;
    for (const auto& [name, message] : cases) {
        dialog.m_ctlFile.setText(QString::fromStdString((folder.Path() / name).string()));
        dialog.m_btnUpgrade.click();
        expected.push_back(Text(message));
        EXPECT_EQ(messages.Texts(), expected) << name;
    }
    // No thread was started, the settings were not saved, and the device heard nothing: every file
    // was refused before any of these steps.
    EXPECT_FALSE(g_lpApp->h_UpgradeFirmwareThread);
    EXPECT_TRUE(dialog.m_ctlProgress.isHidden());
    EXPECT_FALSE(fs::exists(folder.Path() / "Setting.ini"));
    EXPECT_TRUE(device.Requests().empty());
}

TEST_F(FirmwareUpgradeTest, CancelDuringAnUploadStopsItAndTellsTheDevice) {
    device.Update([](device_emulator::Settings& s) {
        s.firmware.piece_delay = std::chrono::milliseconds(200);
    });
    // 9000 bytes is ten pieces of 900, and the 200 ms delay per piece keeps the upload running
    // when Esc is pressed.
    WriteFirmware("KERNEL.BIN", 9000);
    dialog.m_btnUpgrade.click();
    ASSERT_TRUE(device.WaitForRequests("/UpgradeFW.cgi", 2, std::chrono::seconds(10)));
    // A short pump lets the progress bar be shown before it is checked.
    PumpUntil([] { return false; }, 20);
    EXPECT_FALSE(dialog.m_ctlProgress.isHidden());

    dialog.reject();  // Esc
    // The dialog has already finished, before the device has taken the cancel.
    EXPECT_EQ(ended, 0);
    ASSERT_TRUE(PumpUntil([this] { return DeviceImage().cancels == 1; }));
    ASSERT_TRUE(UpgradeThreadEnded());

    const std::vector<RecordedRequest> requests = device.Requests("/UpgradeFW.cgi");
    // At least two pieces and the cancel were sent. Fewer than 11 requests (ten pieces plus the
    // cancel) means the upload stopped early.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_LT(requests.size(), 11u);
    EXPECT_EQ(requests.back().query, "Upgrade=Cancel&Cookie=C00K1E");
    EXPECT_EQ(DeviceImage().cancels, 1);
    EXPECT_FALSE(DeviceImage().complete);
    EXPECT_TRUE(messages.Texts().empty());
}

// Cancel, the window manager's close and Escape leave the window as opened, after a file was
// refused, and while an upload runs.
TEST_F(FirmwareUpgradeTest, EveryStateCanBeLeft) {
    using W = CUpgradeFirmwareDlg;
    // Slow pieces keep an upload under way while each way out of the window is tried.
    device.Update([](device_emulator::Settings& s) {
        s.firmware.piece_delay = std::chrono::milliseconds(200);
    });
    WriteFirmware("KERNEL.BIN", 9000);
    // Each of the three states is left by the Cancel button, by the window manager's close and by
    // Escape, each time on a new window from the factory.
    const std::vector<test_support::WindowExit<W>> ways = test_support::ButtonCloseEscape<W>(
        "Cancel", [](W& w) -> QAbstractButton* { return &w.m_btnCancel; });
    test_support::LeaveEveryWay<W>(
        [] { return std::make_unique<W>(); }, &W::DoModal,
        {{"as opened", [](W&) {}, ways},
         {"a file refused",
          [this](W& w) {
              w.m_ctlFile.setText(QString::fromStdString((folder.Path() / "missing.bin").string()));
              // A refused file adds exactly one message.
              const std::size_t shown = messages.Texts().size();
              w.m_btnUpgrade.click();
              ASSERT_EQ(messages.Texts().size(), shown + 1);
          },
          ways},
         {"an upload under way",
          [this](W& w) {
              // Clears the recorded requests, so the wait below counts only this window's.
              device.ClearRequests();
              w.m_btnUpgrade.click();
              ASSERT_TRUE(device.WaitForRequests("/UpgradeFW.cgi", 2, std::chrono::seconds(10)));
          },
          ways}});
    // After every window has been left, the last upgrade thread has ended.
    EXPECT_TRUE(UpgradeThreadEnded());
}

TEST_F(FirmwareUpgradeTest, CancelWithNothingRunningStillTellsTheDevice) {
    // Cancel with no upload still sends a cancel, with an empty body, from a thread the test waits
    // for.
    dialog.m_btnCancel.click();
    EXPECT_EQ(ended, 0);
    ASSERT_TRUE(UpgradeThreadEnded());
    const std::vector<RecordedRequest> requests = device.Requests("/UpgradeFW.cgi");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, "Upgrade=Cancel&Cookie=C00K1E");
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_EQ(DeviceImage().cancels, 1);
}

// A device that has gone silent, with nothing running and in the middle of an upload: the window
// is gone before the device has answered anything, and the cancel still reaches the device
// afterwards from the upgrade's own thread, which the program's exit can end while it waits.
TEST_F(FirmwareUpgradeTest, ASilentDeviceNeverHoldsTheClosingWindow) {
    // Every UpgradeFW.cgi request stalls, the cancel included, so nothing answered is ever waited
    // for.
    Faults("/UpgradeFW.cgi", {.action = device_emulator::ReplyAction::Stall});
    WriteFirmware("KERNEL.BIN", 9000);
    for (const bool uploading : {false, true}) {
        SCOPED_TRACE(uploading ? "an upload under way" : "nothing running");
        device.ClearRequests();
        // A new window on each pass, shown so that its hiding can be checked.
        RecordingUpgradeDlg window;
        std::optional<int> result;
        QObject::connect(&window, &QDialog::finished, [&result](int r) { result = r; });
        window.OnInitDialog();
        window.show();
        if (uploading) {
            window.m_btnUpgrade.click();
            // The Start piece has reached the device and is still unanswered.
            ASSERT_TRUE(device.WaitForRequests("/UpgradeFW.cgi", 1, std::chrono::seconds(10)));
        }

        window.m_btnCancel.click();
        EXPECT_TRUE(window.isHidden());
        EXPECT_EQ(result, 0);
        // The exchange with the silent device is still open: the window did not wait it out.
        const platform::Handle canceller = g_lpApp->h_UpgradeFirmwareThread.Get();
        ASSERT_TRUE(canceller);
        EXPECT_FALSE(platform::ThreadExitCode(canceller).has_value());

        ASSERT_TRUE(PumpUntil([this] {
            const std::vector<RecordedRequest> requests = device.Requests("/UpgradeFW.cgi");
            return !requests.empty() && requests.back().query == "Upgrade=Cancel&Cookie=C00K1E";
        }));
        const std::vector<RecordedRequest> requests = device.Requests("/UpgradeFW.cgi");
        // Either Start and the cancel, or the cancel alone.
        ASSERT_EQ(requests.size(), uploading ? 2u : 1u);
        if (uploading) {
            EXPECT_TRUE(requests[0].query.starts_with("Upgrade=Start"));
        }
        // The thread that sends the cancel keeps its handle and is still running.
        EXPECT_EQ(g_lpApp->h_UpgradeFirmwareThread.Get(), canceller);
        EXPECT_FALSE(platform::ThreadExitCode(canceller).has_value());

        // As the program's exit ends the upgrade's thread.
        platform::StopThread(g_lpApp->h_UpgradeFirmwareThread, 10'000);
        EXPECT_EQ(platform::RunningThreadCount(), 0u);
    }
    EXPECT_TRUE(messages.Texts().empty());
}

TEST_F(FirmwareUpgradeTest, TypeChoiceAndFindSetTheFileAndTheFolderKeptOnUpload) {
    // A version text too long for its label must not keep the type list from being read.
    g_lpApp->m_strFPGAVersion = "1.1.0-build-20260101";
    dialog.OnInitDialog();
    dialog.m_ctlType.setCurrentIndex(2);
    emit dialog.m_ctlType.activated(2);
    EXPECT_EQ(dialog.m_ctlFile.text().toStdString(), folder.Path().string() + "/ZQ410.BIN");

    const fs::path chosenFolder = folder.Path() / "fw";
    fs::create_directories(chosenFolder);
    std::vector<FileOpenRequest> asked;
    std::optional<std::string> answer;
    // Replaces the file picker. An empty answer is a cancelled picker, and each request is
    // recorded for the checks below.
    dialog.m_chooseFile = [&](QWidget*, const FileOpenRequest& request) {
        asked.push_back(request);
        return answer;
    };
    dialog.m_btnFind.click();  // cancelled: nothing changes
    EXPECT_EQ(dialog.m_ctlFile.text().toStdString(), folder.Path().string() + "/ZQ410.BIN");
    answer = (chosenFolder / "ZQ410.BIN").string();
    dialog.m_btnFind.click();
    ASSERT_EQ(asked.size(), 2u);
    // The first, cancelled request already asks for the Codec file in the current upgrade folder.
    EXPECT_EQ(asked[0].filter, "Codec Firmware files (ZQ410.BIN)|ZQ410.BIN||");
    EXPECT_EQ(asked[0].fileName, "ZQ410.BIN");
    EXPECT_EQ(asked[0].defaultExtension, "BIN");
    EXPECT_EQ(asked[0].initialFolder, folder.Path().string() + "/");
    EXPECT_EQ(dialog.m_ctlFile.text().toStdString(), *answer);
    // The chosen folder becomes the upgrade folder, with a trailing "/", but it is written to
    // Setting.ini only when an upload starts.
    EXPECT_EQ(g_lpApp->CSettingINI.m_strUpgradeFWPath, chosenFolder.string() + "/");
    EXPECT_FALSE(fs::exists(folder.Path() / "Setting.ini"));

    std::ofstream(*answer, std::ios::binary) << std::string(10, 'x');
    UpgradeAndWait();
    std::ifstream ini(folder.Path() / "Setting.ini");
    const std::string saved((std::istreambuf_iterator<char>(ini)), {});
    EXPECT_NE(saved.find(chosenFolder.string() + "/"), std::string::npos);
    // Ten bytes fit in one piece, so only the Start request is made.
    EXPECT_EQ(device.Requests("/UpgradeFW.cgi").size(), 1u);

    // With this value the picker is given no initial folder.
    g_lpApp->CSettingINI.m_strUpgradeFWPath = "UnKnown";
    dialog.m_btnFind.click();
    EXPECT_EQ(asked.back().initialFolder, "");
}

TEST(FirmwareUploadPlainTest, PercentOfALargeFileDoesNotOverflow) {
    // Truncation: 1800 of 1801 is 99, not 100. Multiplying 4'000'000'000 by 100 goes beyond 32
    // bits, so the 100 and 50 show that the product does not wrap.
    EXPECT_EQ(UploadPercent(1800, 1801), 99u);
    EXPECT_EQ(UploadPercent(4'000'000'000ull, 4'000'000'000ull), 100u);
    EXPECT_EQ(UploadPercent(2'000'000'000ull, 4'000'000'000ull), 50u);
}

}  // namespace
