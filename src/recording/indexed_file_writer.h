#pragma once

// What both recording file formats share: a header at the start, one record per frame behind
// it, and at the end an index of 8-byte entries (the frame record's offset and a second word)
// followed by the entry count. Every write is checked; after the first failure nothing more is
// written but the closing, which cuts the file back to its last whole frame and, space
// permitting, still ends it with header, index and count.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "recording/output_file.h"

namespace recording {

inline constexpr std::size_t kIndexEntrySize = 8;
// A recording goes on in a new file after this many frames.
inline constexpr std::uint32_t kMaxFramesPerFile = 6'000;

class IndexedFileWriter {
public:
    virtual ~IndexedFileWriter() = default;

    // The index table, once per process; it holds a whole file's entries.
    bool AllocateBuffer();
    bool FreeBuffer();

    bool IsOpen() const { return h_RecordFile.IsOpen(); }
    const std::filesystem::path& Path() const { return h_RecordFile.Path(); }
    int Fd() const { return h_RecordFile.Fd(); }
    int Folder() const { return h_RecordFile.Folder(); }
    const std::string& Name() const { return h_RecordFile.Name(); }
    // The names a file made unnamed may take (OutputFile::CreateUnnamed).
    const std::function<std::string(int)>& NameOf() const { return h_RecordFile.NameOf(); }
    bool StandIn() const { return h_RecordFile.StandIn(); }
    // The file made by its name takes the stand-in's place (OutputFile::MoveInto); a failure
    // counts as a failed write.
    bool MoveInto(int made);
    // Why the last operation failed.
    const std::string& Error() const { return h_RecordFile.Error(); }
    std::uint32_t FrameCount() const { return m_dwFrameNumber; }
    std::uint32_t FileOffset() const { return m_dwFileOffset; }

    // Ends the file: the closing header, the index and its count; then closes it. A file without
    // frames still gets its own header, count 0 and an empty index. False when any of it, or any
    // earlier write, failed.
    bool Close();
    // Closes the file and removes it. False when a write had failed (Error() says why) or the
    // file cannot be removed.
    bool Discard();
    // Frames in the file the last Close ended.
    std::uint32_t FramesKept() const { return m_dwFramesKept; }
    // Whether the last Close ended the file as a close ends it (an earlier failed frame cut off):
    // its header and index written and the file closed without an error.
    bool Ended() const { return m_fEnded; }

protected:
    IndexedFileWriter(std::uint32_t firstFrameOffset, const char* extension);

    // Starts a new, empty file in `folder` named stem + extension (or stem_1 + extension, ...);
    // an `unnamed` one takes its name when its caller gives it (OutputFile::CreateUnnamed).
    bool CreateFile(const std::filesystem::path& folder, const std::string& stem,
                    bool unnamed = false);
    bool Write(std::uint64_t offset, std::initializer_list<std::span<const std::uint8_t>> parts);
    // Appends the next frame's record (prefix and frame bytes) and its index entry.
    bool AppendFrame(std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> frame,
                     std::uint32_t indexWord);
    bool EnsureHeader() { return m_fHeaderWritten || WriteHeader(); }
    // Takes over a file that a crash or a power cut left without its end, open as `fd` in the
    // folder open as `folder` (both the writer's from now on), its header written: its frame
    // records begin at `offsets` and end at `end`, and whatever follows them is cut off. Close()
    // then ends the file as it would have ended. False when it cannot be cut.
    bool Resume(int fd, int folder, std::string name, std::filesystem::path path,
                const std::vector<std::uint32_t>& offsets, std::uint32_t indexWord,
                std::uint32_t end);

    // The header of a new file, written before its first frame.
    virtual bool WriteHeader() = 0;
    // The header as it must stand when the file is closed.
    virtual bool RewriteClosingHeader() = 0;

    bool m_fHeaderWritten = false;
    // Sequence number of the last frame written.
    std::uint32_t m_dwFrameNumber = 0;

private:
    bool WriteIndex();

    const std::uint32_t m_dwFirstFrameOffset;
    const char* const m_szExtension;
    OutputFile h_RecordFile;
    bool m_fWriteFailed = false;
    std::uint32_t m_dwFramesKept = 0;
    bool m_fEnded = false;
    // Where the next frame record goes.
    std::uint32_t m_dwFileOffset = 0;
    std::vector<std::uint32_t> m_lpIndexTable;  // offset and second word of each entry
};

}  // namespace recording
