#pragma once

// IPRecord.dat, the address book's file beside the executable: 400-byte records without a file
// header, each holding a user name, a device address, a comment and a web port. Three constant
// check codes mark a well-formed record; a file with a wrong one is left exactly as it is.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_gate.h"

inline constexpr std::size_t kIPRecordSize = 400;
// Far more entries than anyone keeps; a larger file is kept aside, and the entries that fit go
// on in a new one. No save writes more.
inline constexpr std::size_t kIPRecordFileMax = 4 << 20;
inline constexpr std::size_t kIPRecordTextField = 128;
// The most entries a book holds: 10,485.
inline constexpr std::size_t kIPRecordMaxEntries = kIPRecordFileMax / kIPRecordSize;
inline constexpr std::uint32_t kCheckCodeForUser = 0x12121212;
inline constexpr std::uint32_t kCheckCodeForIPAddress = 0x4C4C4C4C;
inline constexpr std::uint32_t kCheckCodeForComment = 0x8A8A8A8A;

struct IPRecord {
    std::string user;
    std::string address;  // dotted IPv4 or a host name, as typed
    std::string comment;
    std::uint16_t port = 0;

    bool operator==(const IPRecord&) const = default;
};

// Whether a typed text can name a device: a text of only digits and dots is taken as a dotted
// IPv4 address when it is sent, so it must be one, written as it would be written back (four
// numbers 0 to 255, no leading zeros); any other text must be a host name: labels of letters,
// digits, "-" and "_" between single dots, each of 1 to 63 characters, 253 characters in all,
// that the resolver does not read as a number ("0x7f.1").
bool IsDeviceAddressText(std::string_view text);

using IPRecordBytes = std::array<std::uint8_t, kIPRecordSize>;

// Texts longer than 127 characters keep their first 127, so every field stays zero-terminated.
IPRecordBytes EncodeIPRecord(const IPRecord& record);
// Null when a check code is wrong. A text runs to its zero, or to the end of its field.
std::optional<IPRecord> DecodeIPRecord(const std::uint8_t* bytes);

enum class IPRecordFileStatus {
    Ok,
    OpenFailed,
    Bad,
    NotKeptAside,  // damaged, and it could not be kept aside
    Full,          // the changes would make more than kIPRecordMaxEntries entries
};

struct IPRecordFileContents {
    IPRecordFileStatus status = IPRecordFileStatus::Ok;
    platform::FileStatus why;  // for OpenFailed and NotKeptAside
    std::vector<IPRecord> records;
    // Where a cut file went (its size was not a whole number of records), and how many of its
    // entries the new one carries over (this book's own additions are not among them).
    std::optional<std::filesystem::path> keptAside;
    std::size_t carried = 0;
    // Whether `records` are what the file now holds: not when a cut file went aside and its whole
    // records could not be written back in its place.
    bool inFile = true;
};

// What one open book did to the entries it read. Entries carry no key of their own (two may be
// alike in every field), so an entry is known by all it holds: user, address, comment and port.
struct IPRecordChanges {
    struct Written {
        std::optional<IPRecord> read;  // the entry as it was read; none for a new one
        IPRecord now;
    };
    std::vector<IPRecord> deleted;  // as read
    std::vector<Written> written;   // in the book's order

    bool Empty() const { return deleted.empty() && written.empty(); }
};

// The entries of one open book, and its own changes to those it read.
class IPRecordBook {
public:
    void Read(const std::vector<IPRecord>& records);
    void Add(const IPRecord& entry);
    void Change(std::size_t row, const IPRecord& entry);
    void Delete(std::size_t row);

    const std::vector<IPRecord>& Entries() const { return m_entries; }
    IPRecordChanges Changes() const;

private:
    std::vector<IPRecord> m_entries;              // in file order, then the new ones
    std::vector<std::optional<IPRecord>> m_read;  // each entry as it was read
    std::vector<IPRecord> m_deleted;
};

// Reads every whole record and makes `changes` to the file as it stands, in one locked update,
// so that what another copy of the program saved meanwhile stays. A deleted entry takes one entry
// alike out of the file; a changed one takes the place of one alike, or when there is none (the
// other copy deleted it) joins the new ones, which go after the file's entries. A missing file is
// created empty. A file with a trailing part of a record, or larger than kIPRecordFileMax, is
// damaged: it is kept aside (platform::KeepFileAside) and replaced by its whole records (of a
// larger one, the good ones within the bound up to the first bad one). A file with a bad record
// is left as it is, and so is one that the changes would take past kIPRecordMaxEntries (Full).
// Untouched records keep their bytes.
IPRecordFileContents UpdateIPRecordFile(const std::filesystem::path& file,
                                        const IPRecordChanges& changes);
// The update without changes: the book as it opens.
IPRecordFileContents ReadIPRecordFile(const std::filesystem::path& file);

// Replaces the file with these records (platform/file_gate), so a failed write leaves the
// previous book whole.
platform::FileStatus WriteIPRecordFile(const std::filesystem::path& file,
                                       const std::vector<IPRecord>& records);
