/*
 * Serves the disk query and the backup download. GetDvrHdd answers the disk bitmap and flag from
 * the shared settings under the core's lock. RunNetworkBackup copies the backup settings once,
 * cuts the byte count into data blocks filled from BackupDataByte, and hands each block to
 * BackupWriter, which writes it or breaks the reply off as break_kind says. A false return from
 * any write or pause ends the download at once.
 */
#include "network_backup.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "connection.h"
#include "device_core.h"
#include "http_exchange.h"

namespace device_emulator {

namespace {

using namespace std::chrono_literals;

// Block types in the header: 1 ends the backup, 3 carries data.
constexpr std::uint32_t kTypeEnd = 1;
constexpr std::uint32_t kTypeData = 3;
constexpr std::uint64_t kMegabyte = 1024 * 1024;
constexpr std::uint64_t kMaxSizeMegabytes = 500;
// Index given to the other_type blocks; the loop's own indexes count up from 0, so a break set at
// a small break_block lands only on data or end blocks.
constexpr std::size_t kUncounted = static_cast<std::size_t>(-1);
// A client that stops reading for this long has gone.
constexpr auto kWriteTimeout = 30s;

// Length then type, each least significant byte first: a length of 2048 (0x800) gives 00 08 00 00.
std::string Header(std::uint32_t length, std::uint32_t type) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>(length >> (8 * i));
        bytes[4 + i] = static_cast<char>(type >> (8 * i));
    }
    return bytes;
}

// A missing or non-numeric Size leaves megabytes at 0, so no data blocks; Size=700 is capped to
// 500, giving 524288000 bytes.
std::uint64_t RequestedBytes(const RecordedRequest& request) {
    const std::string size = request.Param("Size").value_or("");
    std::uint64_t megabytes = 0;
    std::from_chars(size.data(), size.data() + size.size(), megabytes);
    return std::min(megabytes, kMaxSizeMegabytes) * kMegabyte;
}

class BackupWriter {
public:
    BackupWriter(Connection& connection, const BackupSettings& settings)
        : connection_(connection), settings_(settings) {}

    // One block, header and payload, broken off as the settings say when it is block `index`
    // (kUncounted: never). False when the reply ends here.
    bool Block(std::size_t index, std::uint32_t type, const std::string& payload) {
        std::string header = Header(static_cast<std::uint32_t>(payload.size()), type);
        std::string body = payload;
        const bool breaks =
            settings_.break_kind != BackupBreak::None && index == settings_.break_block;
        if (breaks) {
            switch (settings_.break_kind) {
                case BackupBreak::CloseBeforeHeader:
                    return false;
                case BackupBreak::CloseInHeader:
                    Write(header.substr(0, header.size() / 2));
                    return false;
                case BackupBreak::CloseInPayload:
                    if (Write(header) && Pause(settings_.piece_pause)) {
                        Write(body.substr(0, body.size() / 2));
                    }
                    return false;
                case BackupBreak::Stall:
                    connection_.Hold();
                    return false;
                // Only the header lies: the real payload and every later block still follow, so
                // the peer reads past this block's end.
                case BackupBreak::OversizeLength:
                    header = Header(settings_.oversize_length, type);
                    break;
                case BackupBreak::None:
                    break;
            }
        }
        // With a piece pause, header and payload go in separate writes, and an empty payload (end
        // or other_type block) is not written at all.
        if (settings_.piece_pause.count() > 0) {
            return Write(header) && Pause(settings_.piece_pause) && (body.empty() || Write(body)) &&
                   Pause(settings_.block_pause);
        }
        return Write(header + body) && Pause(settings_.block_pause);
    }

private:
    bool Write(const std::string& bytes) {
        // Any result but Ok, including the 30-second timeout, ends the reply.
        return connection_.WriteAll(bytes, kWriteTimeout) == Connection::Io::Ok;
    }
    bool Pause(std::chrono::milliseconds pause) { return connection_.Pause(pause); }

    Connection& connection_;
    const BackupSettings& settings_;
};

}  // namespace

// Wraps at 8 bits: offset 251 gives 0 + 1 = 1 and offset 502 gives 0 + 2 = 2, so each run of 251
// bytes starts one higher than the last.
std::uint8_t BackupDataByte(std::uint64_t offset) {
    return static_cast<std::uint8_t>(offset % 251 + offset / 251);
}

std::string BackupData(std::uint64_t count) {
    std::string bytes(count, '\0');
    for (std::uint64_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>(BackupDataByte(i));
    }
    return bytes;
}

Reply GetDvrHdd(DeviceCore& core, const RecordedRequest&) {
    std::lock_guard lock(core.mutex);
    const BackupSettings& backup = core.settings.backup;
    // The body is the 32 map bytes and then the flag byte, 33 bytes in all.
    std::string body(backup.disk_map.begin(), backup.disk_map.end());
    body.push_back(static_cast<char>(backup.disk_flag));
    return Reply{200, body, "application/octet-stream"};
}

void RunNetworkBackup(DeviceCore& core, Connection& connection, const RecordedRequest& request) {
    BackupSettings settings;
    {
        std::lock_guard lock(core.mutex);
        settings = core.settings.backup;
    }
    const std::uint64_t total = settings.data_bytes.value_or(RequestedBytes(request));
    // A block size of 0 is raised to 1, since sent would otherwise never grow and the loop would
    // not end.
    const std::uint32_t block_size = std::max<std::uint32_t>(settings.block_size, 1);
    BackupWriter writer(connection, settings);
    std::size_t index = 0;
    for (std::uint64_t sent = 0; sent < total; sent += block_size, ++index) {
        if (settings.other_type != 0 && !writer.Block(kUncounted, settings.other_type, {})) {
            return;
        }
        // The last block holds the rest: 5000 bytes in 2048-byte blocks go out as 2048, 2048 and
        // 904, indexes 0 to 2.
        const std::uint64_t length = std::min<std::uint64_t>(block_size, total - sent);
        std::string payload(length, '\0');
        for (std::uint64_t i = 0; i < length; ++i) {
            payload[i] = static_cast<char>(BackupDataByte(sent + i));
        }
        if (settings.before_block) {
            settings.before_block(index);
        }
        if (!writer.Block(index, kTypeData, payload)) {
            return;
        }
    }
    if (settings.send_end) {
        // index is one past the last data block (3 in that example), so break_block can hit the
        // end block; with no data it is 0. The result is unused since nothing follows.
        writer.Block(index, kTypeEnd, {});
    }
}

}  // namespace device_emulator
