/*
 * Tests the stream packet header: a little-endian 32-bit presence word, then one field for each
 * set bit, in bit order. Free tests check the length and payload helpers. The Parser fixture gives
 * each test a new global kernel object with R.E.T.R. on, one master device, a window that logs
 * posted messages, and a recorder that logs Start and Stop. Its Parse helper checks the header's
 * expected length, the parser's return value and the bytes it consumed. It then delivers posted
 * messages so their log lines can be counted. One parser and one session persist across the Parse
 * calls in a test, so alarm state carries from header to header.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kernel/kernel_object.h"
#include "kernel/stream_session.h"
#include "test_support/fake_main_window.h"
#include "ui/message_ids.h"
#include "video/stream_packet_header.h"

namespace {

using test_support::EventLog;
namespace H = StreamPacketHeader;

class AlarmWindow : public test_support::FakeMainWindow {
public:
    explicit AlarmWindow(EventLog& log) : FakeMainWindow(log), m_log(log) {}
    bool OnMessage(std::uint32_t msg, ui::WPARAM, ui::LPARAM lParam) override {
        m_log.Add("Message " + std::to_string(msg) + " " + std::to_string(lParam));
        return true;
    }

private:
    EventLog& m_log;
};

// pending is public so a test can check whether an alarm recording is still open.
class Recorder : public RecordingLink {
public:
    explicit Recorder(EventLog& log) : m_log(log) {}
    std::uint32_t PushPreAlarmFrame(const std::uint8_t*, std::uint32_t, std::uint32_t) override {
        return 1;
    }
    bool AlarmItemPending() const override { return pending; }
    std::uint32_t StartAlarmRecord(const std::string&) override {
        pending = true;
        m_log.Add("Start");
        return 1;
    }
    std::uint32_t StopAlarmRecord() override {
        pending = false;
        m_log.Add("Stop");
        return 1;
    }
    bool ResumeUserRecord() override { return false; }
    bool pending = false;

private:
    EventLog& m_log;
};

// A header of the given bits with the field bytes in order.
std::vector<std::uint8_t> Header(std::uint32_t presence, std::vector<std::uint8_t> fields = {}) {
    // Presence goes out low byte first, so kPayloadLength alone, if it is bit 0, gives 01 00 00 00
    // before the fields.
    std::vector<std::uint8_t> out = {
        static_cast<std::uint8_t>(presence), static_cast<std::uint8_t>(presence >> 8),
        static_cast<std::uint8_t>(presence >> 16), static_cast<std::uint8_t>(presence >> 24)};
    out.insert(out.end(), fields.begin(), fields.end());
    return out;
}

class Parser : public ::testing::Test {
protected:
    Parser() {
        // Each test gets a new global kernel object, which the destructor deletes, so settings and
        // device lists do not leak between tests.
        g_lpApp = new KernelObject;
        // Alarms record only while R.E.T.R. is on, with the switch every settings load sets.
        g_lpApp->CSettingINI.m_bRetrAlarmRecord = 1;
        g_lpApp->m_DeviceList.SetRetrState(1);
        g_lpApp->m_pMainDialog.Attach(&window);
        g_lpApp->h_MainDialogHandle = window.Handle();
        g_lpApp->m_pRecording = &recorder;
        g_lpApp->m_DeviceList.Add(0, 1, KLM300_DVR, CDeviceList::kMasterKind);
        session = std::make_shared<StreamSession>(*g_lpApp, nullptr);
    }
    ~Parser() override {
        delete g_lpApp;
        g_lpApp = nullptr;
    }

    PacketInfo Parse(const std::vector<std::uint8_t>& header, std::uint32_t parsed = 1) {
        // Only the first two presence bytes reach Length here; that is enough because bits from
        // 0x800 up add no field bytes.
        EXPECT_EQ(header.size(), H::Length(header[0] | header[1] << 8));
        PacketInfo info;
        std::uint32_t length = 0;
        // A live session's headers are expected to return 1; the ended-session test passes 0.
        EXPECT_EQ(parser.Parse(*session, header.data(), &length, &info), parsed);
        EXPECT_EQ(length, header.size());
        // The parser posts its window messages rather than sending them, so they reach OnMessage
        // and the log only here.
        ui::ProcessPostedMessages();
        return info;
    }

    EventLog log;
    AlarmWindow window{log};
    Recorder recorder{log};
    // Shared by every Parse in a test, so the alarm kind, alarm word and text stay from the
    // previous header.
    PacketHeaderParser parser;
    // The session whose receive thread reads the headers.
    std::shared_ptr<StreamSession> session;
};

TEST(StreamPacketHeader, LengthCountsThePresentFieldsOnly) {
    // The presence word alone is 4 bytes, and the payload field adds 4; all eleven low bits set
    // give the longest header.
    EXPECT_EQ(H::Length(0), 4u);
    EXPECT_EQ(H::Length(H::kPayloadLength), 8u);
    EXPECT_EQ(H::Length(0x7FF), H::kMaxLength);
    EXPECT_EQ(H::Length(0xFFFFF800 | H::kBackupNotice), 4u);  // bits without data
}

TEST(StreamPacketHeader, PayloadLengthIsTheFieldOfBitZero) {
    // Bytes 10 27 00 00 read little-endian are 0x2710, which is 10000. With no payload bit set,
    // the result is 0.
    EXPECT_EQ(H::PayloadLength(Header(H::kPayloadLength, {0x10, 0x27, 0, 0}).data()), 10'000u);
    EXPECT_EQ(H::PayloadLength(Header(H::kHUText, std::vector<std::uint8_t>(16, 'A')).data()), 0u);
}

TEST_F(Parser, FieldsLandInTheRecordInBitOrder) {
    const PacketInfo info =
        Parse(Header(0x7B | H::kAlarm3, {0x10, 0x27, 0,   0,  // payload 10,000
                                         'A',  'B',  'C', 'D',  'E', 'F', 'G', 'H', 'I',
                                         'J',  'K',  'L', 'M',  'N', 'O', 'P',  // 16 characters
                                         0x33,                                  // bit 3
                                         0x44,                                  // bit 4
                                         0,    0,    0,   0x40,                 // time stamp
                                         7,                                     // bit 6
                                         0x02, 0x01}));                         // alarm word 3
    EXPECT_EQ(info.dwPayloadLength, 10'000u);
    EXPECT_EQ(HUText(info), "ABCDEFGHIJKLMNOP");  // unterminated: read to the field's end
    EXPECT_EQ(info.byBit3Value, 0x33);
    EXPECT_EQ(info.byBit4Value, 0x44);
    // The raw field 0x40000000 times 5 is 0x140000000, and dropping the carry leaves 0x40000000.
    EXPECT_EQ(info.dwTimeStamp, 0x40000000u);  // x 5, modulo 2^32
    EXPECT_EQ(info.byBit6Value, 7);
    EXPECT_EQ(info.wAlarm3, 0x0102);
    // 4 presence bytes plus 29 field bytes make 33.
    EXPECT_EQ(info.dwHeaderLength, 33u);
    EXPECT_EQ(parser.CurrentHUText(), "ABCDEFGHIJKLMNOP");
}

TEST_F(Parser, AlarmKindsBeginAndEndWithTheirBits) {
    g_lpApp->CSettingINI.m_bAlarmTriggerRecord = 1;
    // Both alarm words arrive, and the second kind with its word 2 is what the parser keeps; it
    // posts message 1026 with lParam 0 and starts one recording.
    Parse(Header(H::kAlarm1 | H::kAlarm2, {1, 0, 2, 0}));
    EXPECT_EQ(parser.m_wAlarmData, 2);
    EXPECT_EQ(parser.m_dwAlarmKind, PacketHeaderParser::kAlarmKind2);
    EXPECT_EQ(log.Count("Message 1026 0"), 1);
    EXPECT_EQ(log.Count("Start"), 1);

    // A first-kind alarm with word 0 changes the kind and stops the recording, but posts no end
    // message yet.
    Parse(Header(H::kAlarm1, {0, 0}));  // the word is 0: no recording, no end either
    EXPECT_EQ(parser.m_dwAlarmKind, PacketHeaderParser::kAlarmKind1);
    EXPECT_EQ(log.Count("Message 1026 2"), 0);
    EXPECT_EQ(log.Count("Stop"), 1);

    // A header with no alarm bit clears the kind and posts the end message, lParam 2.
    Parse(Header(H::kPayloadLength, {0, 0, 0, 0}));
    EXPECT_EQ(parser.m_dwAlarmKind, 0u);
    EXPECT_EQ(log.Count("Message 1026 2"), 1);
    EXPECT_EQ(parser.ClearAlarmFlag(), 0u);  // the last word was 0
}

TEST_F(Parser, SecondKindStartsTheSoundOnlyWithAlarmTriggerRecord) {
    // The fixture leaves Alarm Trigger Record unset, so word 5 posts nothing and records nothing,
    // yet ClearAlarmFlag reports 1 and m_wAlarmData stays 0.
    Parse(Header(H::kAlarm2, {5, 0}));
    EXPECT_EQ(log.Count("Message 1026 0"), 0);
    EXPECT_EQ(log.Count("Start"), 0);
    EXPECT_EQ(parser.ClearAlarmFlag(), 1u);
    EXPECT_EQ(parser.m_wAlarmData, 0);
}

TEST_F(Parser, OtherDeviceTypesKeepTheRecordButPostNothing) {
    g_lpApp->m_DeviceList.Clear();
    g_lpApp->m_DeviceList.Add(0, 1, DVR_4CH_FULL, CDeviceList::kMasterKind);
    g_lpApp->CSettingINI.m_bAlarmTriggerRecord = 1;
    // On this device type the record and parser still take word 9, but neither this header nor the
    // next one without an alarm posts a message or touches the recorder.
    const PacketInfo info = Parse(Header(H::kAlarm1, {9, 0}));
    Parse(Header(0));
    EXPECT_EQ(info.wAlarm1, 9);
    EXPECT_EQ(parser.m_wAlarmData, 9);
    EXPECT_TRUE(log.Events().empty());
}

TEST_F(Parser, RetrStateAndBackupNoticeReachTheDeviceListAndStatusLine) {
    // A R.E.T.R. word of 0 turns the device list state off and updates button 8331's tip; the
    // backup notice bit, which carries no bytes, sets the status line.
    Parse(Header(H::kRetrState | H::kBackupNotice, {0, 0}));
    EXPECT_EQ(g_lpApp->m_DeviceList.GetState(), 0);
    EXPECT_EQ(log.Count("ButtonTip 8331 R.E.T.R.(Disable)"), 1);
    EXPECT_EQ(log.Count("Status Network backup,stop video!!"), 1);
    Parse(Header(H::kRetrState, {1, 0}));
    EXPECT_EQ(log.Count("ButtonTip 8331 R.E.T.R.(Enable)"), 1);
}

// The R.E.T.R. state a header brings counts for the alarm of that same header.
TEST_F(Parser, AnAlarmRecordsOnlyWhileTheDeviceReportsRetrOn) {
    g_lpApp->CSettingINI.m_bAlarmTriggerRecord = 1;
    // Word pairs here are the R.E.T.R. state and the first-kind alarm word; with the state off in
    // the same header, the alarm does not record.
    Parse(Header(H::kRetrState | H::kAlarm1, {0, 0, 1, 0}));
    EXPECT_EQ(log.Count("Start"), 0);
    Parse(Header(H::kRetrState | H::kAlarm1, {1, 0, 1, 0}));
    EXPECT_EQ(log.Count("Start"), 1);
}

// A receive thread that outlived its session (the tear-down gave up on it, the next session may
// be streaming) reads its headers into its own record only: the parser's alarm state and record,
// the device list, the window and the alarm recorder are the next session's.
TEST_F(Parser, AHeaderOfAnEndedSessionChangesNothingOutsideIt) {
    g_lpApp->CSettingINI.m_bAlarmTriggerRecord = 1;
    Parse(Header(H::kHUText | H::kAlarm1,
                 {'C', 'A', 'M', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0}));
    ASSERT_EQ(log.Count("Start"), 1);
    log.Clear();
    // From here on the parser returns 0 for this session's headers.
    session->End();

    // Each would change something: the R.E.T.R. state, a new alarm kind, the backup notice; and
    // then the end of the alarm in force.
    const PacketInfo info =
        Parse(Header(H::kRetrState | H::kAlarm2 | H::kBackupNotice, {0, 0, 9, 0}), 0);
    EXPECT_EQ(info.wAlarm2, 9) << "the thread's own record is read all the same";
    // For a live session a header with no alarm bits ends the alarm in force; here nothing may
    // change.
    Parse(Header(0), 0);
    // The device list keeps the state 1 set by the fixture, although the ended header carried
    // R.E.T.R. 0.
    EXPECT_EQ(g_lpApp->m_DeviceList.GetState(), 1);
    EXPECT_EQ(parser.m_dwAlarmKind, PacketHeaderParser::kAlarmKind1);
    EXPECT_EQ(parser.m_wAlarmData, 4);
    EXPECT_EQ(parser.CurrentHUText(), "CAM1");
    EXPECT_TRUE(recorder.pending);
    EXPECT_TRUE(log.Events().empty()) << ::testing::PrintToString(log.Events());
}

TEST(PictureMarkers, IsJpegFrameWantsAllFourBytes) {
    const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xDB};
    const std::uint8_t jfif[] = {0xFF, 0xD8, 0xFF, 0xE0};
    // Only the fourth byte differs, and it alone decides the result.
    EXPECT_EQ(IsJpegFrame(jpeg, 4), 1u);
    EXPECT_EQ(IsJpegFrame(jfif, 4), 0u);
}

}  // namespace
