/*
 * Turns a skipped frame or a stalled stream into status-line text. NoFrameWatch::Check is called
 * over and over with a tick and the shown-frame count, and decides when a notice is due;
 * NoFrameText puts any skipped frame's text ahead of that notice.
 */
#include "video/stream_status.h"

#include <cstdio>

#include "kernel/kernel_object.h"
#include "video/stream_packet_header.h"

namespace {

// Upper-case two-digit bytes joined by single blanks, so {0xFF, 0xD8} gives "FF D8"; digits holds
// a blank, two digits and the terminator.
std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        char digits[4];
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

}  // namespace

// What the device sends comes first: a narrow status line cuts the end of a text.
std::string SkippedFrameText(const SkippedFrame& frame) {
    // Checked in the same order as SkippedFrame::Which, so a frame with several fields set is told
    // as Which reports it.
    if (frame.startSize != 0) {
        return "Frames that begin " + Hex(frame.start.data(), frame.startSize) +
               " from the device: this program shows those that begin " +
               Hex(kJpegFrameStart.data(), kJpegFrameStart.size());
    }
    if (frame.oversizeLength != 0) {
        return "Frames of " + std::to_string(frame.oversizeLength) +
               " bytes from the device: this program shows " + std::to_string(kSocketBufferSize) +
               " at most";
    }
    return std::to_string(frame.pictureWidth) + " x " + std::to_string(frame.pictureHeight) +
           " pictures from the device: this program shows " +
           std::to_string(kLargestPicturePixels) + " pixels at most";
}

std::string NoFrameText(std::uint32_t seconds, const SkippedFrame& skipped) {
    // Split after the first letter so the line reads "No picture for 7 s" alone and "<skipped
    // text>. No picture for 7 s" behind a skipped frame.
    const std::string none = "o picture for " + std::to_string(seconds) + " s";
    return skipped.Empty() ? "N" + none : SkippedFrameText(skipped) + ". N" + none;
}

std::optional<std::string> NoFrameWatch::Check(std::uint32_t now, std::uint32_t framesShown,
                                               bool receiving, const SkippedFrame& skipped) {
    if (!receiving) {
        m_watching = false;
        return std::nullopt;
    }
    // A first call, or any change in the count, restarts the clock and shows nothing.
    if (!m_watching || framesShown != m_frames) {
        m_watching = true;
        m_frames = framesShown;
        m_since = now;
        m_shownSeconds = 0;
        return std::nullopt;
    }
    // Unsigned subtraction keeps this right across a tick wrap. With m_since 1000 and now 7500,
    // elapsed is 6500 and seconds 6, so "6 s" is shown; the next text comes at now 8000.
    const std::uint32_t elapsed = now - m_since;
    const std::uint32_t seconds = elapsed / 1000;
    if (elapsed < kNoticeMs || seconds == m_shownSeconds) {
        return std::nullopt;
    }
    m_shownSeconds = seconds;
    return NoFrameText(seconds, skipped);
}
