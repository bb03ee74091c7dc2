// Record files as the start finds them noted as an alarm recording in progress: one that a crash
// cut short is finished, with its index and its list entry; one closed already gets its list entry
// alone; one without a whole frame is removed; anything else stays exactly as it was.
//
// Input: the file's bytes. The file is noted as a recorder notes the file it made: by its
// device, inode, file system and birth time, under this process (which the start takes for a
// dead one's), so the start acts on it as on a recording of its own whatever time its header
// holds.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_support.h"
#include "recording/record_file.h"
#include "recording/record_notes.h"
#include "recording/record_recovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Program& program = fuzz::Program::Get();
    program.ClearFolder();
    const auto file = program.WriteFile("ALARM_MJPEG_051231T140509_Fz.qrn", {data, size});
    const std::string folder = program.Folder().string();
    recording::RecordingNote note{folder, file.filename().string(), 0, 0, true, ::getpid()};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::abort();
    }
    recording::IdentifyNotedFile(note, fd);
    ::close(fd);
    if (!recording::AddRecordingNote(folder, note)) {
        std::abort();
    }
    const recording::RecoveryResult result =
        recording::FinishNotedRecordings(folder, "192.168.1.10");
    // The file at the note's name is the one noted, untouched since: the start knows it.
    if (!result.unmatched.empty()) {
        std::abort();
    }
    std::ifstream in(file, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string before(reinterpret_cast<const char*>(data), size);
    if (result.finished.empty()) {
        // Left as it was, or removed for holding no frame.
        if (result.removed.empty() ? after != before : std::filesystem::exists(file)) {
            std::abort();
        }
        return 0;
    }
    // Closed already: only listed, not a byte changed.
    if (!result.finished[0].cut) {
        if (after != before) {
            std::abort();
        }
        return 0;
    }
    // Finished: indexed, and its frames are the input's up to the cut, byte for byte.
    recording::RecordFileReader reader;
    if (!reader.Open(file) || !reader.Indexed() || reader.Frames().empty() ||
        reader.Frames().size() != result.finished[0].frames) {
        std::abort();
    }
    const recording::RecordedFrame& last = reader.Frames().back();
    const std::size_t end =
        last.dwOffset + recording::RecordFrameRecord::kSize + last.record.dwLength;
    if (end > size || after.size() != end + 8 * reader.Frames().size() + 4 ||
        !std::equal(after.begin() + recording::RecordFileHeader::kSize, after.begin() + end,
                    before.begin() + recording::RecordFileHeader::kSize)) {
        std::abort();
    }
    return 0;
}
