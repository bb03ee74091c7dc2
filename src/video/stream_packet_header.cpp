/*
 * Reads the stream's packet headers: a presence bitmap, then the fields of its set bits in bit
 * order. Length and PayloadLength only measure a header. Parse reads every field into a
 * PacketInfo. Then, under the session's check, it updates the device list's R.E.T.R. state, the
 * parser's alarm kind and word, the shared record and the main window's messages. After that it
 * starts or stops alarm recording outside the session's lock. CurrentPacket and CurrentHUText give
 * other threads a copy of the record, taken under the parser's mutex.
 */
#include "video/stream_packet_header.h"

#include <algorithm>
#include <cstring>

#include "kernel/kernel_object.h"
#include "kernel/stream_session.h"
#include "ui/message_ids.h"

namespace StreamPacketHeader {

// Only bits 0 to 10 are counted, so higher bits add nothing. Presence 0x21 (payload length and
// time stamp) gives 4 + 4 + 4 = 12, and all eleven bits give 39.
std::size_t Length(std::uint32_t presence) {
    std::size_t length = kBitmapSize;
    for (std::size_t bit = 0; bit < kFieldSizes.size(); ++bit) {
        if (presence & (1u << bit)) {
            length += kFieldSizes[bit];
        }
    }
    return length;
}

}  // namespace StreamPacketHeader

namespace {

constexpr std::uint32_t kMasterTypeWithAlarms = 19;
constexpr ui::LPARAM kAlarmBegan = 0;
constexpr ui::LPARAM kAlarmEnded = 2;

// Reads size bytes with p[0] the lowest, looping from the last byte down: bytes 34 12 give 0x1234.
std::uint32_t ReadLittleEndian(const std::uint8_t* p, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) {
        value = value << 8 | p[i];
    }
    return value;
}

}  // namespace

namespace StreamPacketHeader {

// Reads the bitmap only to learn whether bit 0 is set, so it can be called on a header before
// Parse.
std::uint32_t PayloadLength(const std::uint8_t* header) {
    // The payload length is the first field, so it sits right behind the bitmap.
    return ReadLittleEndian(header, kBitmapSize) & kPayloadLength
               ? ReadLittleEndian(header + kBitmapSize, kFieldSizes[0])
               : 0;
}

}  // namespace StreamPacketHeader

// Compares only the first four bytes with kJpegFrameStart; length is not consulted.
std::uint32_t IsJpegFrame(const std::uint8_t* bytes, std::size_t /*length*/) {
    return std::equal(kJpegFrameStart.begin(), kJpegFrameStart.end(), bytes) ? 1 : 0;
}

// strnlen bounds the length by the 16-byte field, so a full field without a zero still gives all
// 16 characters.
std::string HUText(const PacketInfo& info) {
    return std::string(info.szHUText, strnlen(info.szHUText, sizeof info.szHUText));
}

std::uint32_t PacketHeaderParser::Parse(StreamSession& session, const std::uint8_t* header,
                                        std::uint32_t* headerLength, PacketInfo* info) {
    namespace H = StreamPacketHeader;
    KernelObject& app = *g_lpApp;
    PacketInfo packet;
    packet.dwPresence = ReadLittleEndian(header, H::kBitmapSize);
    const std::uint8_t* p = header + H::kBitmapSize;
    // Returns where the field of `bit` starts and moves p past it by that bit's size. Because p
    // only moves forward, the checks below must stay in bit order and skip absent fields.
    const auto field = [&](std::uint32_t bit) {
        const std::uint8_t* at = p;
        p += H::kFieldSizes[static_cast<std::size_t>(__builtin_ctz(bit))];
        return at;
    };
    std::uint8_t retrState = 0;

    if (packet.dwPresence & H::kPayloadLength) {
        packet.dwPayloadLength = ReadLittleEndian(field(H::kPayloadLength), 4);
    }
    if (packet.dwPresence & H::kHUText) {
        std::memcpy(packet.szHUText, field(H::kHUText), sizeof packet.szHUText);
    }
    if (packet.dwPresence & H::kRetrState) {
        retrState = *field(H::kRetrState);
    }
    if (packet.dwPresence & H::kBit3Byte) {
        packet.byBit3Value = *field(H::kBit3Byte);
    }
    if (packet.dwPresence & H::kBit4Byte) {
        packet.byBit4Value = *field(H::kBit4Byte);
    }
    if (packet.dwPresence & H::kTimeStamp) {
        // The received value is stored multiplied by five.
        packet.dwTimeStamp = ReadLittleEndian(field(H::kTimeStamp), 4) * 5u;
    }
    if (packet.dwPresence & H::kBit6Byte) {
        packet.byBit6Value = *field(H::kBit6Byte);
    }
    struct AlarmField {
        std::uint32_t bit;
        std::uint32_t kind;
        std::uint16_t PacketInfo::*word;
        bool soundNeedsRecordSwitch;
    };
    // Listed in bit order 7 to 9, so the loop reads each field where the header lays it; only
    // alarm 1 sounds without the record switch.
    static constexpr AlarmField kAlarmFields[] = {
        {H::kAlarm1, kAlarmKind1, &PacketInfo::wAlarm1, false},
        {H::kAlarm2, kAlarmKind2, &PacketInfo::wAlarm2, true},
        {H::kAlarm3, kAlarmKind3, &PacketInfo::wAlarm3, true},
    };
    for (const AlarmField& alarm : kAlarmFields) {
        if (packet.dwPresence & alarm.bit) {
            packet.*alarm.word = static_cast<std::uint16_t>(ReadLittleEndian(field(alarm.bit), 2));
        }
    }
    // For bits 0 to 10 this equals Length(dwPresence); bit 10's field is empty, so the backup
    // notice adds no bytes.
    packet.dwHeaderLength = static_cast<std::uint32_t>(p - header);
    *headerLength = packet.dwHeaderLength;
    *info = packet;

    bool alarmTypeDevice = false;
    bool recordAlarm = false;
    // Every change outside the session runs inside WhileCurrent. When it returns false, the
    // session has ended and only info was written.
    const bool current = session.WhileCurrent([&] {
        const bool alarmSoundOff = app.m_fAlarmSoundOn == 0;
        bool alarmBegan = false;
        bool alarmEnded = false;
        if (packet.dwPresence & H::kRetrState) {
            app.m_DeviceList.SetRetrState(retrState);
        }
        // After the header's own R.E.T.R. state.
        const bool triggerRecord = app.m_DeviceList.AlarmTriggerRecordOn();
        // A present alarm sets the kind and the word, so when several are present the last in bit
        // order (alarm 3) wins. An absent alarm clears the kind only if it was the kept one, which
        // marks an end.
        for (const AlarmField& alarm : kAlarmFields) {
            if (packet.dwPresence & alarm.bit) {
                const std::uint16_t word = packet.*alarm.word;
                // alarmBegan needs the sound off, and for alarms 2 and 3 also the record switch;
                // recordAlarm needs a nonzero word and the switch.
                alarmBegan |= alarmSoundOff && (!alarm.soundNeedsRecordSwitch || triggerRecord);
                m_dwAlarmKind = alarm.kind;
                m_wAlarmData = word;
                recordAlarm |= word != 0 && triggerRecord;
            } else if (m_dwAlarmKind == alarm.kind) {
                m_dwAlarmKind = 0;
                alarmEnded = true;
            }
        }
        if (packet.dwPresence & H::kBackupNotice) {
            if (const auto window = app.m_pMainDialog.Acquire()) {
                window->ShowStatusText(kBackupNoticeText);
            }
        }
        {
            std::lock_guard lock(m_mutex);
            // The copy is made under m_mutex so that CurrentPacket never sees a half-written
            // record.
            m_PacketInfo = packet;
        }
        alarmTypeDevice = app.m_DeviceList.GetMasterType() == kMasterTypeWithAlarms;
        // For other master types, the alarm state and the record are kept, but no message is
        // posted and no recorder asked.
        if (!alarmTypeDevice) {
            return;
        }
        // A beginning wins over an end in the same header, and at most one message is posted per
        // header.
        if (alarmSoundOff && alarmBegan) {
            ui::PostMessage(app.h_MainDialogHandle, ui::WM_POSTALARMAUDIO, 0, kAlarmBegan);
        } else if (alarmEnded) {
            ui::PostMessage(app.h_MainDialogHandle, ui::WM_POSTALARMAUDIO, 0, kAlarmEnded);
        }
    });
    if (!current) {
        return 0;
    }
    if (!alarmTypeDevice) {
        return 1;
    }
    // The recorder opens and closes files, so it is not asked under the session's lock; it
    // checks the session under its own, and the tear-down ends the session before it stops the
    // recorders.
    if (RecordingLink* recording = app.m_pRecording.load()) {
        // Recording starts only when none is pending and stops only when one is, so repeated
        // headers with the same state do nothing.
        const bool pending = recording->AlarmItemPending();
        if (recordAlarm && !pending) {
            recording->StartAlarmRecord(app.CSettingINI.m_strRecordPath);
        } else if (!recordAlarm && pending) {
            recording->StopAlarmRecord();
        }
    }
    return 1;
}

std::uint32_t PacketHeaderParser::ClearAlarmFlag() {
    // exchange reads and clears in one step, so a word stored by Parse between a read and a clear
    // is not lost.
    return m_wAlarmData.exchange(0) != 0 ? 1 : 0;
}

PacketInfo PacketHeaderParser::CurrentPacket() const {
    std::lock_guard lock(m_mutex);
    return m_PacketInfo;
}

std::string PacketHeaderParser::CurrentHUText() const {
    std::lock_guard lock(m_mutex);
    return HUText(m_PacketInfo);
}
