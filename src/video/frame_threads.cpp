#include "video/frame_threads.h"

#include <algorithm>
#include <cstring>

#include "kernel/kernel_object.h"
#include "kernel/stream_session.h"
#include "platform/clock.h"
#include "platform/jpeg.h"
#include "video/frame_slots.h"
#include "video/stream_receiver.h"

namespace {

constexpr std::uint32_t kTakenIndex = platform::kWaitObject0 + 1;

std::uint16_t Next(std::uint16_t index, std::uint16_t count) {
    return static_cast<std::uint16_t>((index + 1) % count);
}

// Waits for `object` unless the stream's end comes first.
bool TakeBeforeEnd(platform::Handle end, platform::Handle object) {
    const platform::Handle waits[] = {end, object};
    return platform::WaitForAnyObject(waits, platform::kInfinite) == kTakenIndex;
}

void FollowPictureSize(KernelObject& app, std::uint16_t width, std::uint16_t height) {
    const int code = PictureSizeCode(width, height);
    if (code >= 0) {
        app.m_bPictureSizeCode = static_cast<std::uint8_t>(code);
    }
    const std::uint8_t current = app.m_bPictureSizeCode;
    if (current == app.m_bPictureSizeCode2) {
        return;
    }
    app.m_bPictureSizeCode2 = current;
    // The layout mode is the window's: it takes the new one on its own thread.
    if (const auto window = app.m_pMainDialog.Acquire()) {
        window->SwitchLayoutMode(current);
    }
}

// The frame as the window draws it, or null when it is damaged or larger than a decoded slot
// (told to the user).
std::unique_ptr<PaintedFrame> DecodePicture(platform::JpegDecoder& decoder,
                                            const std::uint8_t* compressed, std::uint32_t length,
                                            const platform::JpegHeader& header, FrameSlots& slots,
                                            FrameClock::time_point arrival,
                                            StreamSession& session) {
    const auto width = static_cast<std::size_t>(header.width);
    const auto height = static_cast<std::size_t>(header.height);
    if (width * height > kLargestPicturePixels) {
        SkippedFrame skipped;
        skipped.pictureWidth = static_cast<std::uint16_t>(width);
        skipped.pictureHeight = static_cast<std::uint16_t>(height);
        NoteSkippedFrame(session, skipped);
        return nullptr;
    }
    std::unique_ptr<PaintedFrame> picture = slots.Blank();
    picture->width = static_cast<std::uint16_t>(width);
    picture->height = static_cast<std::uint16_t>(height);
    picture->arrival = arrival;
    picture->pixels.resize(width * height * kPaintedPixelBytes);
    if (!decoder.DecodeTopDownBgrx(compressed, length, picture->pixels.data(),
                                   picture->pixels.size(), header)) {
        slots.Share(std::move(picture));  // back to the pool
        return nullptr;
    }
    return picture;
}

}  // namespace

int PictureSizeCode(std::uint16_t width, std::uint16_t height) {
    // The NTSC pictures are these heights; any other height of the width is PAL.
    constexpr std::uint16_t kFieldHeight = 228;
    constexpr std::uint16_t kSmallNtscHeight = 112;
    switch (width) {
        case 320:
            return height == kFieldHeight ? 1 : 3;
        case 640:
            return height == kFieldHeight ? 0 : 2;
        case 176:
            return height == kSmallNtscHeight ? 4 : 5;
        default:
            return -1;
    }
}

std::uint32_t Jpeg_Compose_Image_Data_Thread(FrameSlots& slots) {
    KernelObject& app = *g_lpApp;
    StreamSession* const own = ThisThreadSession();
    if (!own) {
        return 0;
    }
    StreamSession& session = *own;
    platform::JpegDecoder decoder;
    for (;;) {
        if (!TakeBeforeEnd(session.endGetImage, session.filledSocketBuffer)) {
            return 0;
        }
        const std::uint16_t socketIndex = session.socketReadIndex;
        const PacketInfo& info = session.packetInfo[socketIndex];
        // The receiver never fills more than a socket buffer, and a socket buffer is smaller
        // than a compressed slot.
        const std::uint32_t length =
            std::min<std::uint32_t>(info.dwPayloadLength, kSocketBufferSize);
        const std::uint32_t timeStamp = info.dwTimeStamp;
        const FrameClock::time_point arrival = session.socketArrival[socketIndex];
        std::uint8_t* compressed =
            session.compressedFrames.get() + session.compressedIndex * kImageSlotSize;
        std::memcpy(compressed, session.socketBuffer.get() + socketIndex * kSocketBufferSize,
                    length);
        session.socketReadIndex = Next(socketIndex, session.socketBufferCount);

        if (!TakeBeforeEnd(session.endGetImage, session.freeImageSlot)) {
            return 0;
        }
        // A session that has ended shows nothing more and records nothing more.
        if (!session.Current()) {
            return 0;
        }
        const std::uint16_t slot = session.decodeIndex;
        platform::JpegHeader header;
        std::unique_ptr<PaintedFrame> picture;
        if (decoder.ReadHeader(compressed, length, &header)) {
            const auto width = static_cast<std::uint16_t>(header.width);
            const auto height = static_cast<std::uint16_t>(header.height);
            session.WhileCurrent([&] {
                app.m_wImageWidth = width;
                app.m_wImageHeight = height;
                FollowPictureSize(app, width, height);
            });
            picture = DecodePicture(decoder, compressed, length, header, slots, arrival, session);
        }
        const bool decoded = picture != nullptr &&
                             session.WhileCurrent([&] { slots.Fill(slot, std::move(picture)); });
        if (decoded) {
            if (RecordingLink* recording = app.m_pRecording.load()) {
                recording->PushPreAlarmFrame(compressed, length, timeStamp);
            }
            session.decodeIndex = Next(slot, session.imageSlotCount);
            platform::ReleaseSemaphore(session.decodedImageSlot);
        } else {
            platform::ReleaseSemaphore(session.freeImageSlot);
        }
        session.compressedIndex = Next(session.compressedIndex, session.imageSlotCount);
        platform::ReleaseSemaphore(session.freeSocketBuffer);
    }
}

std::uint32_t Jpeg_Show_Image_Data_Thread(FrameSlots& slots) {
    KernelObject& app = *g_lpApp;
    StreamSession* const own = ThisThreadSession();
    // A new session paints nothing of the last one; a thread that starts late, its session over,
    // leaves the next one's picture be.
    if (!own || !own->WhileCurrent([&] { slots.Clear(); }) ||
        platform::WaitForObject(own->startShowImage, platform::kInfinite) !=
            platform::kWaitObject0) {
        return 0;
    }
    StreamSession& session = *own;
    std::uint16_t slot = 0;
    for (;;) {
        if (platform::WaitForObject(session.decodedImageSlot, platform::kInfinite) !=
            platform::kWaitObject0) {
            return 0;
        }
        const bool shown = session.WhileCurrent([&] {
            app.m_dwFramesShown.fetch_add(1);
            app.m_fDrawBorder = 0;
            slots.MakeCurrent(slot);
        });
        slot = Next(slot, session.imageSlotCount);
        if (!shown) {
            return 0;
        }
        // Painted here, on the session's own thread: a paint of an ended session that is still
        // under way holds back none of the next session's pictures, which its own show thread
        // paints. The use of the link keeps the window until the paint has returned.
        if (const auto window = app.m_pMainDialog.Acquire()) {
            window->DrawFrame(session);
        }
        if (!TakeBeforeEnd(session.endShowImage, session.finishShowJob)) {
            return 0;
        }
        platform::ReleaseSemaphore(session.freeImageSlot);
    }
}
