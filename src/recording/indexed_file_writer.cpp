/*
 * Implements the shared writer's life cycle. CreateFile resets the counters and places the first
 * record at the format's first-frame offset. AppendFrame writes each record at the running offset
 * and adds an offset/word pair to the in-memory index. Close writes the header, the closing header
 * and the index behind the last record. Resume rebuilds that state for a file left unended, and
 * one failed write makes every later Write fail until Close cuts the file back.
 */
#include "recording/indexed_file_writer.h"

#include "recording/record_bytes.h"

namespace recording {
namespace {

// Files roll over long before this; it only sizes the table allocated up front.
constexpr std::size_t kIndexCapacity = 20'000;

}  // namespace

IndexedFileWriter::IndexedFileWriter(std::uint32_t firstFrameOffset, const char* extension)
    : m_dwFirstFrameOffset(firstFrameOffset), m_szExtension(extension) {}

bool IndexedFileWriter::AllocateBuffer() {
    // Each entry takes two words, so 20,000 entries reserve 40,000 words.
    m_lpIndexTable.reserve(2 * kIndexCapacity);
    return true;
}

bool IndexedFileWriter::FreeBuffer() {
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<std::uint32_t>().swap(m_lpIndexTable);
    return true;
}

bool IndexedFileWriter::CreateFile(const std::filesystem::path& folder, const std::string& stem,
                                   bool unnamed) {
    // An open file is ended first, before the counters it needs are reset.
    Close();
    m_fHeaderWritten = false;
    m_fWriteFailed = false;
    m_dwFrameNumber = 0;
    m_dwFileOffset = m_dwFirstFrameOffset;
    m_lpIndexTable.clear();
    return unnamed ? h_RecordFile.CreateUnnamed(folder, stem, m_szExtension)
                   : h_RecordFile.CreateUnique(folder, stem, m_szExtension);
}

bool IndexedFileWriter::MoveInto(int made) {
    if (!h_RecordFile.MoveInto(made)) {
        m_fWriteFailed = true;
        return false;
    }
    return true;
}

bool IndexedFileWriter::Resume(int fd, int folder, std::string name, std::filesystem::path path,
                               const std::vector<std::uint32_t>& offsets, std::uint32_t indexWord,
                               std::uint32_t end) {
    Close();
    h_RecordFile.Adopt(fd, folder, std::move(name), std::move(path));
    m_fHeaderWritten = true;
    m_dwFrameNumber = static_cast<std::uint32_t>(offsets.size());
    m_dwFileOffset = end;
    m_lpIndexTable.clear();
    for (const std::uint32_t offset : offsets) {
        m_lpIndexTable.push_back(offset);
        // Every resumed entry gets the same second word, the one passed in.
        m_lpIndexTable.push_back(indexWord);
    }
    // Cutting at `end` drops whatever follows the last whole record, such as a partly written
    // index.
    m_fWriteFailed = !h_RecordFile.Truncate(end);
    return !m_fWriteFailed;
}

bool IndexedFileWriter::Write(std::uint64_t offset,
                              std::initializer_list<std::span<const std::uint8_t>> parts) {
    if (m_fWriteFailed || !h_RecordFile.WriteAt(offset, parts)) {
        m_fWriteFailed = true;
        return false;
    }
    return true;
}

bool IndexedFileWriter::AppendFrame(std::span<const std::uint8_t> prefix,
                                    std::span<const std::uint8_t> frame, std::uint32_t indexWord) {
    if (!Write(m_dwFileOffset, {prefix, frame})) {
        return false;
    }
    m_lpIndexTable.push_back(m_dwFileOffset);
    m_lpIndexTable.push_back(indexWord);
    // For example, offset 1024 with a 16-byte prefix and a 4000-byte frame puts the next record at
    // 5040.
    m_dwFileOffset += static_cast<std::uint32_t>(prefix.size() + frame.size());
    ++m_dwFrameNumber;
    return true;
}

bool IndexedFileWriter::WriteIndex() {
    // Two words per entry plus the count: 3 frames give 6 words, or 28 bytes.
    std::vector<std::uint8_t> bytes(m_lpIndexTable.size() * 4 + 4);
    for (std::size_t i = 0; i < m_lpIndexTable.size(); ++i) {
        PutU32(&bytes[i * 4], m_lpIndexTable[i]);
    }
    PutU32(&bytes[bytes.size() - 4], m_dwFrameNumber);
    return Write(m_dwFileOffset, {bytes});
}

bool IndexedFileWriter::Close() {
    if (!IsOpen()) {
        return true;
    }
    const bool failedBefore = m_fWriteFailed;
    if (failedBefore) {
        // Drop a frame record that went out only in part; everything before it stays readable.
        m_fWriteFailed = !h_RecordFile.Truncate(m_dwFileOffset);
    }
    // Short-circuits: once one step fails, the later ones are not tried. A file without frames
    // still gets its header here.
    const bool ended = EnsureHeader() && RewriteClosingHeader() && WriteIndex();
    const bool closed = h_RecordFile.Close();
    m_dwFramesKept = m_dwFrameNumber;
    m_fEnded = ended && closed;
    m_fHeaderWritten = false;
    m_dwFrameNumber = 0;
    m_dwFileOffset = 0;
    // False after an earlier failure even when the end was written; Ended() then still reports
    // true.
    return !failedBefore && ended && closed;
}

bool IndexedFileWriter::Discard() {
    const bool failedBefore = m_fWriteFailed;
    const bool removed = h_RecordFile.Remove();
    m_fHeaderWritten = false;
    m_dwFrameNumber = 0;
    m_dwFileOffset = 0;
    return !failedBefore && removed;
}

}  // namespace recording
