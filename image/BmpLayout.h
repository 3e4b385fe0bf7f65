// Layout constants and little-endian helpers shared by the BMP reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skorvan::bmp {

inline constexpr std::uint16_t Signature = 0x4D42;  // "BM"
inline constexpr std::uint32_t FileHeaderSize = 14;
inline constexpr std::uint32_t CoreHeaderSize = 12;
inline constexpr std::uint32_t InfoHeaderSize = 40;
// The smallest header after the core form that still holds 32-bit width and
// height, planes and bit count (the short OS/2 2.x form).
inline constexpr std::uint32_t MinLongHeaderSize = 16;
// The largest header the format defines is 124 bytes. Later versions may grow
// it, but a header of more than a page is a garbage length, not a header: it
// would swallow the table and pixels as "header" and leave an all-black image.
inline constexpr std::uint32_t MaxHeaderSize = 4096;
// Headers of at least this size carry the red, green and blue masks at 40..51.
inline constexpr std::uint32_t MasksInHeaderSize = 52;

enum Compression : std::uint32_t {
    BI_RGB = 0,
    BI_RLE8 = 1,
    BI_RLE4 = 2,
    BI_BITFIELDS = 3,
    BI_JPEG = 4,
    BI_PNG = 5,
    BI_ALPHABITFIELDS = 6,
};

}  // namespace skorvan::bmp
