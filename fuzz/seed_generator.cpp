// Writes the seed corpus of every fuzz target: files made by the program's own writers and
// replies recorded from the device emulator. Usage: torvel-fuzz-seeds OUTPUT_FOLDER

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/backup_download.h"
#include "device_emulator.h"
#include "fuzz_support.h"
#include "kernel/alarm_db.h"
#include "kernel/kernel_object.h"
#include "kernel/settings_ini.h"
#include "login/ip_record_file.h"
#include "login/search_datagram.h"
#include "platform/jpeg.h"
#include "protocol/config_section.h"
#include "protocol/ctrl_file.h"
#include "recording/record_file.h"
#include "recording/record_notes.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Root folder of the corpus, set from the command line by main before any seed is written; each
// fuzz target gets a subfolder of it named after the target.
fs::path g_output;

// Creates the target's folder when needed and writes the bytes as one file; a seed of the same
// name is overwritten, since the stream opens truncating.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
    fs::create_directories(g_output / target);
    std::ofstream(g_output / target / name, std::ios::binary) << bytes;
}

// Copies the bytes one for one into a string, the form Seed takes.
std::string Text(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Reads a whole file in binary; a file that cannot be opened gives an empty string.
std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Everything the emulator sends for one request, until it closes.
std::string Exchange(std::uint16_t port, const std::string& url) {
    // A new connection per request; if connect fails the reply stays empty. Reading stops when the
    // emulator closes, a receive fails or nothing arrives for five seconds, so the reply is
    // whatever came by then, status line and headers included.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char piece[4096];
        pollfd readable{fd, POLLIN, 0};
        ssize_t n = 0;
        // The 5'000 ms bound is on each wait for data, not on the whole exchange: a peer that
        // keeps sending renews it with every piece.
        while (poll(&readable, 1, 5'000) > 0 && (n = recv(fd, piece, sizeof piece, 0)) > 0) {
            reply.append(piece, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return reply;
}

// The body is everything after the first blank line, with any chunk framing left in; a reply
// without a blank line gives an empty body.
std::string BodyOf(const std::string& reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// Pairs a seed number with the replies, in their order, through fuzz::EncodeReplyScript.
std::string Script(std::uint16_t seed, std::vector<std::string> replies) {
    return fuzz::EncodeReplyScript({seed, std::move(replies)});
}

// Three bytes per pixel, each the low byte of i*7/3: bytes 0 to 4 are 0, 2, 4, 7, 9, and byte 110
// wraps to 0 since 110*7/3 is 256.
Bytes Picture(int width, int height) {
    Bytes pixels(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint8_t>(i * 7 / 3);
    }
    return pixels;
}

void DeviceSeeds() {
    device_emulator::DeviceEmulator device;
    device.Start();
    // The settings are fixed before the first request, so every reply recorded below comes from
    // the same device state until the fault forms further down change it.
    device.Update([](device_emulator::Settings& s) {
        s.identity.check_cookie = false;
        s.identity.peripherals = {{1, 1, 0}, {2, 2, 1}};
        s.stream.picture = device_emulator::PictureSize{160, 120};
        s.stream.frame_rate = 0;
        s.stream.frame_limit = 3;
        s.stream.presence |=
            device_emulator::kAlarm1Bit | device_emulator::kHuTextBit | device_emulator::kRetrBit;
        s.stream.hu_text = "CH01";
        s.stream.header_only_every = 2;
        s.event_log.entries = device_emulator::SampleEventLog(40);
        s.backup.data_bytes = 5'000;
        s.backup.other_type = 7;
    });
    // Read after Start; every Exchange connects to this port on the loopback address.
    const std::uint16_t port = device.Port();

    const std::string login = Exchange(port, "/Login.cgi?Username=admin&Password=admin");
    const std::string info = Exchange(port, "/Getdeviceinfo.cgi?RES=0&QUA=0");
    // The device_reply seeds hold bodies only, while the cgi_reply seeds below hold whole replies,
    // headers included, behind one leading byte and the encoded script.
    Seed("device_reply", "login", BodyOf(login));
    Seed("device_reply", "device_info", BodyOf(info));
    const std::string online = Exchange(port, "/GetOnlineUser.cgi");
    // Between seeds of one target the leading byte and the script's seed number vary while the
    // replies stay the same.
    Seed("cgi_reply", "plain", "\x30" + Script(0, {online}));
    Seed("cgi_reply", "plain_split", "\x03" + Script(7, {online}));
    Seed("cgi_reply", "login", "\x01" + Script(0, {login, info}));
    Seed("cgi_reply", "login_split", "\x04" + Script(3, {login, info}));
    // The login with an interim reply before each answer, and with a header longer than the
    // devices' own.
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    Seed("cgi_reply", "login_interim", "\x01" + Script(3, {interim + login, interim + info}));
    // Offset just past the status line's CRLF, so the 8'000-byte cookie header comes before all of
    // the login's own headers.
    const std::size_t statusEnd = login.find("\r\n") + 2;
    const std::string cookie = "Set-Cookie: s=" + std::string(8'000, 'c') + "\r\n";
    Seed("cgi_reply", "login_long_header",
         "\x01" + Script(0, {login.substr(0, statusEnd) + cookie + login.substr(statusEnd), info}));
    std::vector<std::string> sections;
    // One request per section block of the configuration, in the order SectionBlocks gives, each
    // asking for the block's byte size; the replies form one script in that order.
    for (const auto& [section, block] : fuzz::SectionBlocks(g_lpApp->m_SysCfg)) {
        sections.push_back(
            Exchange(port, "/GetSysCfg.cgi?Option=" + std::string(ConfigSectionNames[section]) +
                               "&Size=" + std::to_string(block.size())));
    }
    Seed("cgi_reply", "sections", "\x02" + Script(0, sections));
    // The same replies in the two other forms a body may take, chunks and no length at all, and
    // with every line ended by a bare LF.
    const struct {
        const char* name;
        device_emulator::ReplyFaults form;
    } forms[] = {
        {"chunked", {.chunk_size = 7}},
        {"to_close", {.content_length_style = device_emulator::ContentLengthStyle::Omitted}},
        {"bare_lf", {.bare_lf = true}},
        {"chunked_bare_lf", {.chunk_size = 7, .bare_lf = true}},
    };
    // Each form is set under the key "*" and replaces the one before it; the same three requests
    // are recorded under it, with the seed numbers the earlier split seeds use.
    for (const auto& f : forms) {
        device.Update([&](device_emulator::Settings& s) { s.faults["*"] = f.form; });
        const std::string plain = Exchange(port, "/GetOnlineUser.cgi");
        Seed("cgi_reply", std::string("plain_") + f.name, "\x30" + Script(7, {plain}));
        Seed("cgi_reply", std::string("login_") + f.name,
             "\x01" + Script(3, {Exchange(port, "/Login.cgi?Username=admin&Password=admin"),
                                 Exchange(port, "/Getdeviceinfo.cgi?RES=0&QUA=0")}));
    }
    // Cleared so that the stream, log and backup replies below come without any of the forms.
    device.Update([](device_emulator::Settings& s) { s.faults.clear(); });

    // The stream has no status line: packets from the first byte.
    const std::string stream = Exchange(port, "/Getvideo.cgi?Cookie=x");
    Seed("live_stream", "whole", Script(0, {stream}));
    Seed("live_stream", "split", Script(11, {stream}));
    Seed("packet_header", "stream_start", stream.substr(0, 64));
    // A header whose length runs on past its frame, over the packets behind it.
    std::string lie = stream.substr(0, 40'000);
    // Bytes 4 to 7 of a copy of the first 40'000 stream bytes are overwritten with a fixed value;
    // every byte behind them is kept.
    lie.replace(4, 4, std::string("\x00\x00\x10\x00", 4));
    Seed("packet_header", "lying_length", lie);
    // The first frame is found by a start-of-image marker followed by a quantisation-table marker
    // and taken through its end-of-image marker; with no end marker the length wraps and substr
    // keeps the rest of the stream.
    const std::size_t frame = stream.find("\xFF\xD8\xFF\xDB");
    if (frame != std::string::npos) {
        Seed("jpeg", "stream_frame",
             stream.substr(frame, stream.find("\xFF\xD9", frame) + 2 - frame));
    }

    // Three log pages in the order asked, from the 40 entries set above; the log_count seed is the
    // count reply's body alone.
    const std::string count = Exchange(port, "/Getlog.cgi?STATE=COUNT");
    const std::string last = Exchange(port, "/Getlog.cgi?STATE=LAST");
    const std::string pre = Exchange(port, "/Getlog.cgi?STATE=PRE");
    Seed("device_reply", "log_count", BodyOf(count));
    Seed("event_log", "pages", std::string("\x28\x00", 2) + Script(0, {count, last, pre}));
    Seed("event_log", "pages_split", std::string("\x10\x00", 2) + Script(5, {count, last, pre}));

    // Only the disk list's body is kept, yet the blocks reply goes in whole, headers included.
    const std::string disks = BodyOf(Exchange(port, "/GetDvrHDD.cgi"));
    config::BackupRequest request;
    request.year = 2026;
    request.month = 12;
    request.day = 10;
    request.megabytes = 1;
    const std::string text = config::BackupRequestText(request, "x", "127.0.0.1");
    // The request text is cut to what lies between its first four characters and the next space,
    // the path Exchange then puts after its own GET.
    const std::string blocks = Exchange(port, text.substr(4, text.find(' ', 4) - 4));
    Seed("backup", "blocks", Script(0, {disks, blocks}));
    Seed("backup", "blocks_split", Script(9, {disks, blocks}));
}

void FileSeeds() {
    fuzz::Program& program = fuzz::Program::Get();
    // Files written here go to the fuzz program's folder and are read back into seeds.
    const fs::path folder = program.Folder();

    for (const auto& [name, width, height] :
         {std::tuple{"small", 16, 8}, std::tuple{"field", 64, 24}, std::tuple{"odd", 13, 7}}) {
        // Three sizes; in 13 by 7 neither side is a multiple of 8.
        Seed("jpeg", name,
             Text(platform::EncodeBottomUpBgr(Picture(width, height).data(), width, height)));
    }

    const std::string ctrl = (folder / "CtrlFile.ini").string();
    WriteDefaultCtrlFile(ctrl);
    Seed("ctrl_file", "default", FileBytes(ctrl));
    // The copy kept in the source tree, beside the one the program writes by default.
    Seed("ctrl_file", "shipped", FileBytes(fs::path(TORVEL_SOURCE_DIR) / "res/CtrlFile.ini"));

    CSettingINI settings;
    // The program path ends in a slash; Save puts Setting.ini under it, and the seed reads it back
    // from the folder.
    settings.m_strProgramPath = folder.string() + "/";
    settings.m_strRecordPath = "/home/user/records";
    settings.Save();
    Seed("settings_files", "saved", FileBytes(folder / "Setting.ini"));

    SystemConfig database;
    // Three items, ALARM_0 to ALARM_2, whose capture times differ only in the last field; the
    // second argument of AppendAlarmData is 0, 25 and 50.
    for (int i = 0; i < 3; ++i) {
        database.NewAlarmDataItem(folder.string() + "/ALARM_" + std::to_string(i) + ".qrn");
        database.SetPendingCaptureTime(2026, 12, 10, 18, 0, static_cast<std::uint16_t>(i));
        database.AppendAlarmData(folder.string() + "/", 25 * i, "192.168.1.10");
    }
    Seed("alarm_database", "three", FileBytes(folder / "AlarmData.dat"));

    // The second entry leaves its third field empty and uses another port.
    WriteIPRecordFile(folder / "IPRecord.dat", {{"admin", "192.168.1.10", "office", 80},
                                                {"guest", "dvr.example", "", 8080}});
    Seed("ip_record", "two", FileBytes(folder / "IPRecord.dat"));

    recording::RecordFileWriter writer(recording::kRecordKindAlarm);
    writer.Create(folder, "ALARM", {192, 168, 1, 10}, "admin");
    const Bytes jpeg = platform::EncodeBottomUpBgr(Picture(16, 8).data(), 16, 8);
    // Three frames of the same 16 by 8 picture, timestamps 0, 100 and 200.
    for (std::uint32_t i = 0; i < 3; ++i) {
        recording::PreAlarmFrameInfo info;
        info.dwFrameSize = static_cast<std::uint32_t>(jpeg.size());
        info.dwMagic = recording::kFrameInfoMagic;
        info.dwTimeStamp = 100 * i;
        info.wWidth = 16;
        info.wHeight = 8;
        writer.WriteFrame(info, jpeg.data());
    }
    // The path is taken before Close and the file read after it, so the seeds hold the closed
    // file, index and all.
    const fs::path record = writer.Path();
    writer.Close();
    const std::string recorded = FileBytes(record);
    Seed("record_file", "indexed", recorded);
    // Two thirds of the bytes, rounded down, wherever that cut lands.
    Seed("record_file", "cut_short", recorded.substr(0, recorded.size() * 2 / 3));
    // The same file ending in a count far past what it has room for.
    std::string overclaimed = recorded;
    // Only the last byte changes; the frames and the index entries stay as written.
    overclaimed.back() = '\x7F';
    Seed("record_file", "count_past_its_room", overclaimed);
    // What a crash leaves: the frames, the header's count still 0; then cut inside a record.
    const std::size_t indexAt = recorded.size() - 3 * 8 - 4;
    std::string cut = recorded.substr(0, indexAt);
    // Zeroes the four bytes at offset 48 of the copy without the index.
    cut.replace(48, 4, 4, '\0');
    Seed("record_recovery", "cut_after_a_frame", cut);
    // Ten bytes short of the last frame's end, so the file stops inside that frame.
    Seed("record_recovery", "cut_in_a_record", cut.substr(0, cut.size() - 10));
    Seed("record_recovery", "finished", recorded);
    // What a power cut leaves in a close, whose blocks reach the disk in any order: the header's
    // count without the index, the index without the count, the file's size with zeros where the
    // index's block (all of it, or its entries alone) or the last frames' blocks were to be.
    recording::RecordFileReader reader;
    // The reader supplies the frame offsets the last seed below zeroes from.
    reader.Open(record);
    // A copy of the closed file with [from, to) zeroed, so each of these seeds keeps the closed
    // file's length.
    const auto zeroed = [&](std::size_t from, std::size_t to) {
        std::string bytes = recorded;
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                  bytes.begin() + static_cast<std::ptrdiff_t>(to), '\0');
        return bytes;
    };
    Seed("record_recovery", "close_header_first", recorded.substr(0, indexAt));
    // The zeroed-count copy followed by the original index: the whole file except those four
    // bytes.
    Seed("record_recovery", "close_index_first", cut + recorded.substr(indexAt));
    Seed("record_recovery", "close_index_zeros", zeroed(indexAt, recorded.size()));
    // Keeps the index's last four bytes and zeroes only its 8-byte entries.
    Seed("record_recovery", "close_index_entries_zeros", zeroed(indexAt, recorded.size() - 4));
    // From the second frame's offset up to the index, so the first frame survives and the other
    // two become zeros.
    Seed("record_recovery", "close_last_frames_zeros",
         zeroed(reader.Frames().at(1).dwOffset, indexAt));

    // Notes as the recorders write them, a folder with bytes that travel escaped; then the same
    // among lines that are no note, the last one cut.
    recording::AddRecordingNote(
        folder.string(), {"/home/user/rec ords", "USER_051231T140509.qrn", 2049, 131073, false, 0,
                          0x5EEDF00D, recording::BirthTime{1797176516, 210882035}});
    recording::AddRecordingNote(
        folder.string(),
        {"/home/user/%\x01\xC3\xA9", "ALARM_MJPEG_051231T140509_Fz.qrn", 2049, 7, true});
    // Both notes went into the one notes file of the folder, read back here whole.
    const std::string notes = FileBytes(recording::RecordNotesIn(folder.string()));
    Seed("record_notes", "two", notes);
    // The notes twice, among a bare "ALARM 1", a line naming "..", a line with a number one past
    // the largest 64-bit unsigned value, and a final line cut without its newline.
    Seed("record_notes", "among_others",
         "ALARM 1\n" + notes + "USER 1 2 /x ..\nUSER 18446744073709551616 2 /x y\n" + notes +
             "ALARM 1 2 /x cu");

    LanSearchDatagram search;
    search.command = "QX_SEARCH";
    search.operation = static_cast<std::uint8_t>(LanSearchOperation::Search);
    search.code = kLanDeviceVideoServer;
    search.mac = {0x00, 0x12, 0xab, 0x34, 0xcd, 0x56};
    search.user = "admin";
    search.password = "admin";
    search.address = {192, 168, 1, 10};
    search.mask = {255, 255, 255, 0};
    search.port = 80;
    const LanSearchBytes answer = EncodeLanSearchDatagram(search);
    Seed("discovery", "answer", std::string(answer.begin(), answer.end()));
    // The address with a zero-padded octet and the MAC with colons, as text.
    Seed("discovery", "address", "192.168.001.10");
    Seed("discovery", "mac", "00:12:ab:34:cd:56");

    // The same 12 by 5 picture is saved twice, first as RGB and then indexed.
    QImage skin(12, 5, QImage::Format_RGB888);
    skin.fill(Qt::darkCyan);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    skin.save(&buffer, "BMP");
    Seed("skin_bitmap", "rgb", bmp.toStdString());
    skin.convertTo(QImage::Format_Indexed8);
    bmp.clear();
    // Clearing the array does not move the buffer's position; the seek puts the second save back
    // at the start.
    buffer.seek(0);
    skin.save(&buffer, "BMP");
    Seed("skin_bitmap", "indexed", bmp.toStdString());
}

// A PCM wave of a short tone with one chunk before the data, as sound editors write it.
void WaveSeeds() {
    // Little-endian encoders of 32 and 16 bits.
    auto u32 = [](std::uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string data;
    // 400 samples rising in steps of 800 and restarting every 40, a 200 Hz saw at 8000 Hz lasting
    // 50 ms, 800 bytes.
    for (int i = 0; i < 400; ++i) {
        data += u16(static_cast<std::uint16_t>((i % 40) * 800));
    }
    // PCM, one channel, 8000 samples a second, 16000 bytes a second (8000 times 2), 2 bytes a
    // frame, 16 bits a sample.
    const std::string format = u16(1) + u16(1) + u32(8000) + u32(16000) + u16(2) + u16(16);
    // The LIST chunk holds only its 4-byte INFO: the body is 4 + 24 + 12 + 8 + 800 = 848 bytes,
    // the RIFF size, so the file is 856.
    const std::string body = "WAVEfmt " + u32(16) + format + "LIST" + u32(4) + "INFO" + "data" +
                             u32(static_cast<std::uint32_t>(data.size())) + data;
    Seed("wave", "tone", "RIFF" + u32(static_cast<std::uint32_t>(body.size())) + body);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        // A wrong argument count writes nothing and exits with status 2.
        return 2;
    }
    g_output = argv[1];
    // The fuzz program object is built before any seed function reaches it through Get.
    fuzz::Program::Get();
    // The jpeg target gets seeds from both DeviceSeeds and FileSeeds, under different names, so
    // neither overwrites the other.
    DeviceSeeds();
    FileSeeds();
    WaveSeeds();
    return 0;
}
