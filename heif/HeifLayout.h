// What a HEIF file's meta box declares, read before libheif sees the file:
// libheif 1.15 copies every item's data while it reads a file and decodes a
// grid tile by tile into a canvas of the grid box's own size, so a few
// kilobytes can make it spend minutes or gigabytes. The checks here refuse
// such files first, in time and memory proportional to the file.
#pragma once

#include <cstdint>
#include <span>

#include "image/Limits.h"

namespace skorvan {

// A 16384 x 16384 picture in 512 x 512 tiles, a 200-megapixel phone photo
// in 768: real grids stay far below this, while each tile costs libheif a
// decoder of its own (about a millisecond even for a tiny one).
inline constexpr int MaxHeifGridTiles = 1024;
// Two full grids of MaxHeifGridTiles (picture and alpha) with room for
// thumbnails, depth maps and metadata items.
inline constexpr std::int64_t MaxHeifItems = 4096;
// Extents of all items together. A real item's data is one extent or a few;
// an extent whose offset and length fields are declared 0 bytes wide costs
// no byte of the file, so without a bound a few bytes declare millions.
inline constexpr std::int64_t MaxHeifExtents = 4 * MaxHeifItems;

// Throws EInvalidGraphic when the file has more than MaxHeifItems items or
// MaxHeifExtents extents, a grid of more than MaxHeifGridTiles tiles, or
// items whose data adds up to more than twice the file (real items never
// share bytes); EImageTooLarge
// (CheckImageSize) when a grid or overlay canvas is larger than Limits
// allow. A file whose boxes end early or do not parse passes: libheif
// refuses it in its own words.
void CheckHeifLayout(std::span<const std::uint8_t> File, const TDecodeLimits& Limits);

}  // namespace skorvan
