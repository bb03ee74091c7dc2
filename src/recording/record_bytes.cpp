/*
 * Turns a SystemTime into its 16-byte little-endian layout and back, builds one from a time_t
 * through the local zone, maps a local reading back to the epoch moments it can stand for, and
 * parses dotted device addresses into four bytes. TimesOfLocal checks each mktime reading by
 * converting it back with localtime_r, so only readings that round-trip are kept.
 */
#include "recording/record_bytes.h"

#include <time.h>

#include <algorithm>

namespace recording {

// Fields go out in declaration order, two bytes each, so `out` needs SystemTime::kSize (16) bytes.
void SystemTime::Encode(std::uint8_t* out) const {
    const std::uint16_t fields[] = {wYear, wMonth,  wDayOfWeek, wDay,
                                    wHour, wMinute, wSecond,    wMilliseconds};
    for (std::uint16_t field : fields) {
        PutU16(out, field);
        out += 2;
    }
}

// Reads the fields in the same order and at the same offsets that Encode writes them.
SystemTime SystemTime::Decode(const std::uint8_t* in) {
    return {GetU16(in),     GetU16(in + 2),  GetU16(in + 4),  GetU16(in + 6),
            GetU16(in + 8), GetU16(in + 10), GetU16(in + 12), GetU16(in + 14)};
}

// wMilliseconds stays 0, since a time_t holds only whole seconds.
SystemTime LocalSystemTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    SystemTime st;
    st.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
    st.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
    st.wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    st.wDay = static_cast<std::uint16_t>(local.tm_mday);
    st.wHour = static_cast<std::uint16_t>(local.tm_hour);
    st.wMinute = static_cast<std::uint16_t>(local.tm_min);
    st.wSecond = static_cast<std::uint16_t>(local.tm_sec);
    return st;
}

SystemTime LocalSystemTimeNow() {
    return LocalSystemTime(std::time(nullptr));
}

// In a repeated hour, the standard and summer readings both round-trip and give two moments. Where
// two readings give the same moment, sort and unique keep one.
std::vector<std::time_t> TimesOfLocal(const SystemTime& local) {
    std::vector<std::time_t> times;
    std::time_t skipped = -1;
    // Read as standard time, as summer time, and as the zone has it: a reading stands when the
    // moment it gives shows as `local` again.
    for (const int summer : {0, 1, -1}) {
        std::tm time{};
        time.tm_year = local.wYear - 1900;
        time.tm_mon = local.wMonth - 1;
        time.tm_mday = local.wDay;
        time.tm_hour = local.wHour;
        time.tm_min = local.wMinute;
        time.tm_sec = local.wSecond;
        time.tm_isdst = summer;
        const std::time_t t = std::mktime(&time);
        std::tm shown{};
        if (t == static_cast<std::time_t>(-1) || !::localtime_r(&t, &shown)) {
            continue;
        }
        if (shown.tm_year == local.wYear - 1900 && shown.tm_mon == local.wMonth - 1 &&
            shown.tm_mday == local.wDay && shown.tm_hour == local.wHour &&
            shown.tm_min == local.wMinute && shown.tm_sec == local.wSecond) {
            times.push_back(t);
        } else if (summer < 0) {
            // Only the zone's own reading (tm_isdst -1) is kept as a fallback, and only when no
            // reading round-trips, as in a skipped hour.
            skipped = t;
        }
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    if (times.empty() && skipped != static_cast<std::time_t>(-1)) {
        times.push_back(skipped);
    }
    return times;
}

// "10.0.300.x" gives {10, 0, 44, 0}: 300 mod 256 is 44, and "x" is not digits, so it gives 0.
// "1.2" stops at npos and gives {1, 2, 0, 0}.
std::array<std::uint8_t, 4> DeviceAddressBytes(std::string_view text) {
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t part = 0; part < bytes.size(); ++part) {
        const std::size_t dot = text.find('.');
        const std::string_view field = text.substr(0, dot);
        // Arithmetic modulo 256 keeps exactly the low eight bits of any length of digits.
        std::uint8_t value = 0;
        bool digits = !field.empty();
        for (char c : field) {
            digits = digits && c >= '0' && c <= '9';
            // For a non-digit this value is meaningless, but `digits` is then false, so it is
            // discarded below.
            value = static_cast<std::uint8_t>(value * 10 + (c - '0'));
        }
        bytes[part] = digits ? value : 0;
        if (dot == std::string_view::npos) {
            break;
        }
        text.remove_prefix(dot + 1);
    }
    return bytes;
}

}  // namespace recording
