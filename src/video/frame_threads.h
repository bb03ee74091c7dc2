#pragma once

// The two threads between the socket-buffer ring and the painter. The compose thread decodes
// each received frame into a free image slot, follows the picture size with the window's layout
// and hands the compressed frame to the recorders' pre-alarm ring; the show thread makes each
// decoded slot current, paints it (the main window's DrawFrame) and frees the slot once the
// painter has taken the picture out of it.

#include <cstdint>

class FrameSlots;

// The picture-size code of a picture: 0 to 3 the layout modes of the 640- and 320-wide pictures,
// 4 and 5 the 176-wide ones (shown in the windows of modes 1 and 3), or -1 for a width that keeps
// the layout.
int PictureSizeCode(std::uint16_t width, std::uint16_t height);

// The picture size the compose thread last asked the window's layout for (m_bPictureSizeCode2)
// before a session's first picture: that picture asks for its layout whatever came before.
inline constexpr std::uint8_t kPictureSizeNotAsked = 0xFF;

// Thread bodies; each returns 0.
std::uint32_t Jpeg_Compose_Image_Data_Thread(FrameSlots& slots);
std::uint32_t Jpeg_Show_Image_Data_Thread(FrameSlots& slots);
