// Helpers shared by the TGA reader and writer.
#pragma once

#include <array>
#include <cstdint>

#include "image/Graphics.h"

namespace skorvan::tga {

// File image type codes.
inline constexpr std::uint8_t tcNoImage = 0;
inline constexpr std::uint8_t tcColorMapped = 1;
inline constexpr std::uint8_t tcTrueColor = 2;
inline constexpr std::uint8_t tcBlackAndWhite = 3;
inline constexpr std::uint8_t tcRLEColorMapped = 9;
inline constexpr std::uint8_t tcRLETrueColor = 10;
inline constexpr std::uint8_t tcRLEBlackAndWhite = 11;

inline constexpr std::uint8_t DescriptorRightToLeft = 0x10;
inline constexpr std::uint8_t DescriptorTopToBottom = 0x20;

// A 5-bit channel v becomes v x 8 (31 gives 248), which the writer's
// division by 8 turns back into v.
inline constexpr std::array<std::uint8_t, 32> Color16to24 = [] {
    std::array<std::uint8_t, 32> t{};
    for (int v = 0; v < 32; ++v) t[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v * 8);
    return t;
}();

// Sets a bitmap's width and then height, or height first when it shrinks, so
// that the size in between never covers more pixels than the old or the new
// one (which a width-first order could, past the image limit). The pixels
// kept are the same either way.
inline void SetBitmapSize(TBitmap& Bitmap, int Width, int Height) {
    if (Height < Bitmap.Height()) {
        Bitmap.SetHeight(Height);
        Bitmap.SetWidth(Width);
    } else {
        Bitmap.SetWidth(Width);
        Bitmap.SetHeight(Height);
    }
}

}  // namespace skorvan::tga
