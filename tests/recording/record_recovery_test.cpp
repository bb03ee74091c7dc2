#include "recording/record_recovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "file_bytes.h"
#include "kernel/alarm_db.h"
#include "recording/record_file.h"
#include "test_support/alarm_list.h"
#include "test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace recording;
using recording_test::Bytes;
using recording_test::ReadBytes;

constexpr const char* kAlarmStem = "ALARM_MJPEG_051231T140509_Ab1-";
constexpr const char* kUserStem = "USER_MJPEG_051231T140509_UR";

SystemTime FixedTime() {
    return {2005, 12, 6, 31, 14, 5, 9, 0};
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Head(const Bytes& b, std::size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

// A recording as the writer makes it: its bytes as a crash would leave them (every frame written,
// no close) and as its close leaves them.
struct Made {
    std::string name;
    Bytes cut;
    Bytes closed;
};

Made MakeRecording(std::uint8_t kind, const std::string& stem, std::uint32_t frames,
                   std::size_t size = 60, const std::string& address = "192.168.1.10") {
    test_support::TempFolder folder;
    RecordFileWriter writer(kind, FixedTime);
    EXPECT_TRUE(writer.Create(folder.Path(), stem, DeviceAddressBytes(address), "admin"));
    for (std::uint32_t i = 0; i < frames; ++i) {
        const Bytes frame = recording_test::NumberedFrame(i + 1, size + i % 8);
        PreAlarmFrameInfo info;
        info.dwFrameSize = static_cast<std::uint32_t>(frame.size());
        info.dwTimeStamp = 40 * (i + 1);
        info.wWidth = 640;
        info.wHeight = 228;
        EXPECT_TRUE(writer.WriteFrame(info, frame.data()));
    }
    const fs::path path = writer.Path();
    Made made{path.filename().string(), ReadBytes(path), {}};
    EXPECT_TRUE(writer.Close());
    made.closed = ReadBytes(path);
    return made;
}

// The beginning of the record of frame `sequence`, `have` bytes of it.
Bytes RecordBegun(std::uint32_t sequence, std::size_t have) {
    RecordFrameRecord record;
    record.dwSequence = sequence;
    record.dwLength = 200;
    const auto prefix = record.Encode();
    Bytes bytes(prefix.begin(), prefix.end());
    bytes.resize(have, 0x5A);
    return bytes;
}

class Recovery : public ::testing::Test {
protected:
    Recovery() { AlarmDatabase().NewAlarmDataItem(""); }

    RecoveryResult Finish(const std::string& server = "192.168.1.10") {
        return FinishCutRecordings(records.Path().string(), program.Path().string(), server);
    }

    std::vector<AlarmDBItem> AlarmEntries() const {
        return test_support::AlarmListIn(program.Path().string());
    }

    test_support::TempFolder records;
    test_support::TempFolder program;
};

// Whatever the moment of the cut, a recording whose records are whole up to it ends with the bytes
// its close would have written; one that was damaged otherwise is left as it is.
TEST_F(Recovery, FinishesWhatACutLeftAndLeavesTheDamaged) {
    const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 3);
    const std::size_t secondRecord = 82 + 25 + 60;
    enum class Then { Finished, Left };
    struct Case {
        const char* what;
        Bytes file;
        Then then;
    };
    auto damaged = [&](std::size_t at, std::uint8_t value) {
        Bytes b = made.cut;
        b[at] = value;
        return b;
    };
    const std::vector<Case> cases{
        {"cut after the last frame", made.cut, Then::Finished},
        {"cut in the next record's bitmap", Concat(made.cut, RecordBegun(4, 3)), Then::Finished},
        {"cut in the next frame's bytes", Concat(made.cut, RecordBegun(4, 40)), Then::Finished},
        {"cut before the index, the closing header written", Head(made.closed, made.cut.size()),
         Then::Finished},
        {"cut inside the index", Head(made.closed, made.closed.size() - 6), Then::Finished},
        {"a damaged record", damaged(secondRecord, 0x7F), Then::Left},
        {"a frame numbered out of turn", damaged(secondRecord + 4, 9), Then::Left},
        {"a record of a frame already written", Concat(made.cut, RecordBegun(3, 40)), Then::Left},
        {"bytes no cut leaves", Concat(made.cut, Bytes(30, 'A')), Then::Left},
        {"an index that names other records",
         Concat(made.cut, Bytes{82, 0, 0, 0, 0, 0, 0, 0, 99, 0}), Then::Left},
        {"a manual recording's header under an alarm recording's name", damaged(59, 0), Then::Left},
        {"a header counting other frames", damaged(48, 7), Then::Left},
        {"already finished", made.closed, Then::Left},
        {"too short for a header", Head(made.cut, 60), Then::Left},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = records.Path() / made.name;
        WriteBytes(path, c.file);
        const RecoveryResult result = Finish();
        if (c.then == Then::Finished) {
            ASSERT_EQ(result.finished.size(), 1u);
            EXPECT_EQ(result.finished[0].path, path);
            EXPECT_EQ(result.finished[0].frames, 3u);
            EXPECT_EQ(ReadBytes(path), made.closed);
        } else {
            EXPECT_TRUE(result.finished.empty());
            EXPECT_EQ(ReadBytes(path), c.file);
        }
        EXPECT_TRUE(result.removed.empty());
    }
    // Each finished one was listed once, and nothing else.
    EXPECT_EQ(AlarmEntries().size(), 5u);
}

// The list gets the entry a close would have made: the file's path as the record folder spells it,
// its frames, the time its first frame was written and the device's address.
TEST_F(Recovery, ListsAnAlarmRecordingAsItsCloseWouldHave) {
    const Made alarm = MakeRecording(kRecordKindAlarm, kAlarmStem, 4);
    const Made user = MakeRecording(kRecordKindManual, kUserStem, 2);
    WriteBytes(records.Path() / alarm.name, alarm.cut);
    WriteBytes(records.Path() / user.name, user.cut);
    const RecoveryResult result = Finish();
    ASSERT_EQ(result.finished.size(), 2u);
    EXPECT_EQ(ReadBytes(records.Path() / user.name), user.closed);
    const std::vector<AlarmDBItem> entries = AlarmEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].strFilePath, (records.Path() / alarm.name).string());
    EXPECT_EQ(entries[0].dwFrames, 4u);
    EXPECT_EQ(entries[0].strAddress, "192.168.1.10");
    EXPECT_EQ(std::vector<int>({entries[0].wYear, entries[0].wMonth, entries[0].wDay,
                                entries[0].wHour, entries[0].wMinute, entries[0].wSecond}),
              std::vector<int>({2005, 12, 31, 14, 5, 9}));
    const std::string notice = RecoveryNotice(result);
    EXPECT_NE(notice.find(alarm.name + " (4 frames, entered in the alarm list)"), std::string::npos)
        << notice;
    EXPECT_NE(notice.find(user.name + " (2 frames)"), std::string::npos) << notice;
    // Finished once: the next start finds nothing to do, and says nothing.
    EXPECT_TRUE(Finish().finished.empty());
    EXPECT_EQ(AlarmEntries().size(), 1u);
    EXPECT_EQ(RecoveryNotice(Finish()), "");
}

// The header keeps the device's address as four bytes: the settings' server gives its name back
// when it is the address kept, else the bytes stand for it.
TEST_F(Recovery, NamesTheDeviceByTheSettingsWhenTheyHoldTheAddressKept) {
    struct Case {
        const char* recorded;
        const char* server;
        const char* listed;
    };
    for (const Case& c : {Case{"192.168.1.10", "192.168.1.10", "192.168.1.10"},
                          Case{"192.168.1.10", "10.0.0.7", "192.168.1.10"},
                          Case{"dvr.example", "dvr.example", "dvr.example"}}) {
        SCOPED_TRACE(c.recorded + std::string(" ") + c.server);
        fs::remove(program.Path() / "AlarmData.dat");
        const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 1, 60, c.recorded);
        WriteBytes(records.Path() / made.name, made.cut);
        ASSERT_EQ(Finish(c.server).finished.size(), 1u);
        ASSERT_EQ(AlarmEntries().size(), 1u);
        EXPECT_EQ(AlarmEntries()[0].strAddress, c.listed);
    }
}

// A recording that got no frame is removed, as its close removes it; nothing is listed.
TEST_F(Recovery, RemovesARecordingThatGotNoFrame) {
    const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 1);
    for (const Bytes& file : {Head(made.cut, 82), Concat(Head(made.cut, 82), RecordBegun(1, 30))}) {
        WriteBytes(records.Path() / made.name, file);
        const RecoveryResult result = Finish();
        EXPECT_EQ(result.removed, std::vector<fs::path>{records.Path() / made.name});
        EXPECT_TRUE(result.finished.empty());
        EXPECT_FALSE(fs::exists(records.Path() / made.name));
    }
    EXPECT_TRUE(AlarmEntries().empty());
}

// Only the names the recorders make are looked at.
TEST_F(Recovery, LooksOnlyAtTheNamesTheRecordersMake) {
    const Made made = MakeRecording(kRecordKindManual, kUserStem, 2);
    struct Case {
        const char* name;
        bool finished;
    };
    for (const Case& c :
         {Case{"USER_MJPEG_051231T140509_UR.qrn", true},
          Case{"USER_MJPEG_051231T140509_UR_2.qrn", true}, Case{"holiday.qrn", false},
          Case{"user_mjpeg_051231T140509_UR.qrn", false},
          Case{"USER_MJPEG_0512T140509_UR.qrn", false},
          Case{"USER_MJPEG_051231T140509_UR.qrn.bak", false},
          Case{"USER_MJPEG_051231T140509_U R.qrn", false},
          Case{"USER_MJPEG_051231T140509.qrn", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path path = records.Path() / c.name;
        WriteBytes(path, made.cut);
        EXPECT_EQ(Finish().finished.size(), c.finished ? 1u : 0u);
        EXPECT_EQ(ReadBytes(path), c.finished ? made.closed : made.cut);
        fs::remove(path);
    }
}

// A file another program holds is left as it is (a copy of the program recording into it locks
// it); so is a FIFO with a recording's name, never waited on, a link there, told as a link, and
// a file of more frames than a recording holds.
TEST_F(Recovery, LeavesHeldFilesAndWhatIsNoRecording) {
    const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 2);
    const fs::path path = records.Path() / made.name;
    WriteBytes(path, made.cut);
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    RecoveryResult result = Finish();
    EXPECT_TRUE(result.finished.empty());
    ASSERT_EQ(result.left.size(), 1u);
    EXPECT_NE(result.left[0].find("another program holds it"), std::string::npos);
    EXPECT_EQ(ReadBytes(path), made.cut);
    ::close(holder);
    EXPECT_EQ(Finish().finished.size(), 1u);
    EXPECT_EQ(ReadBytes(path), made.closed);

    ASSERT_EQ(::mkfifo((records.Path() / "ALARM_MJPEG_051231T140510_Ab1-.qrn").c_str(), 0600), 0);
    const Made many = MakeRecording(kRecordKindManual, kUserStem, kMaxFramesPerFile + 1, 4);
    WriteBytes(records.Path() / many.name, many.cut);
    // A cut recording under another name, and a link to it under a recording's.
    WriteBytes(records.Path() / "kept.bin", made.cut);
    fs::remove(path);
    fs::create_symlink(records.Path() / "kept.bin", path);
    result = Finish();
    EXPECT_TRUE(result.finished.empty());
    EXPECT_EQ(result.left.size(), 3u);
    EXPECT_NE(
        std::find(result.left.begin(), result.left.end(),
                  path.string() +
                      " was left as it is: it is a symbolic link, which is not followed here"),
        result.left.end());
    EXPECT_EQ(ReadBytes(records.Path() / "kept.bin"), made.cut);
    EXPECT_EQ(ReadBytes(records.Path() / many.name), many.cut);
}

}  // namespace
