#pragma once

// What the tests of the start's recovery share: recordings as the record writer makes them, and a
// program folder and a record folder to note and finish them in.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "kernel/alarm_db.h"
#include "recording/record_file.h"
#include "recording/record_notes.h"
#include "recording/record_recovery.h"
#include "test_support/alarm_list.h"
#include "test_support/temp_folder.h"

namespace recovery_test {

namespace fs = std::filesystem;
using namespace recording;
using recording_test::Bytes;
using recording_test::ReadBytes;

inline constexpr const char* kAlarmStem = "ALARM_MJPEG_051231T140509_Ab1-";
inline constexpr const char* kUserStem = "USER_MJPEG_051231T140509_UR";

inline SystemTime FixedTime() {
    return {2005, 12, 6, 31, 14, 5, 9, 0};
}

inline void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

inline Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Head(const Bytes& b, std::size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

// A recording as the writer makes it: its bytes as a crash would leave them (every frame written,
// no close) and as its close leaves them.
struct Made {
    std::string name;
    Bytes cut;
    Bytes closed;
};

inline Made MakeRecording(std::uint8_t kind, const std::string& stem, std::uint32_t frames,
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
inline Bytes RecordBegun(std::uint32_t sequence, std::size_t have) {
    RecordFrameRecord record;
    record.dwSequence = sequence;
    record.dwLength = 200;
    const auto prefix = record.Encode();
    Bytes bytes(prefix.begin(), prefix.end());
    bytes.resize(have, 0x5A);
    return bytes;
}

// The note a recorder takes of the file at `path`, with what identifies it.
inline RecordingNote NoteOfFile(const fs::path& path, bool alarm) {
    RecordingNote note{path.parent_path().string(), path.filename().string(), 0, 0, alarm};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    IdentifyNotedFile(note, fd);
    ::close(fd);
    return note;
}

// Files of another user (uid 65534), and that user's processes, can be had only by the
// superuser: a user namespace of an unprivileged user maps no second user without the system's
// id-mapping helpers and an id range given to the user.
inline bool CanActAsAnotherUser() {
    return ::geteuid() == 0;
}
inline constexpr const char* kNoOtherUser =
    "only the superuser can give a file to another user or run a process as one";

class Recovery : public ::testing::Test {
protected:
    Recovery() { AlarmDatabase().NewAlarmDataItem(""); }

    RecoveryResult Finish(const std::string& server = "192.168.1.10") {
        return FinishNotedRecordings(program.Path().string(), server);
    }

    // The note a recorder takes of the file at `name` in the record folder.
    RecordingNote NoteOf(const std::string& name, bool alarm) const {
        return NoteOfFile(records.Path() / name, alarm);
    }
    // `bytes` at `name`, noted as a recording in progress.
    RecordingNote Plant(const std::string& name, const Bytes& bytes, bool alarm = true) {
        WriteBytes(records.Path() / name, bytes);
        const RecordingNote note = NoteOf(name, alarm);
        EXPECT_TRUE(AddRecordingNote(program.Path().string(), note));
        return note;
    }
    std::vector<RecordingNote> Notes() const { return ReadRecordingNotes(program.Path().string()); }

    std::vector<AlarmDBItem> AlarmEntries() const {
        return test_support::AlarmListIn(program.Path().string());
    }

    test_support::TempFolder records;
    test_support::TempFolder program;
};

}  // namespace recovery_test
