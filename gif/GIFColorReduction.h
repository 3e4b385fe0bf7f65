// Colour reduction of a bitmap to an 8-bit bitmap for GIF frames: palettes,
// the octree quantizer, nearest-colour lookups and dither engines.
#pragma once

#include <cstdint>
#include <memory>

#include "image/Graphics.h"

namespace skorvan {

enum TColorReduction : std::uint8_t {
    rmNone,
    rmWindows20,
    rmWindows256,
    rmWindowsGray,
    rmMonochrome,
    rmGrayScale,
    rmNetscape,
    rmQuantize,
    rmQuantizeWindows,
    rmPalette,
};

enum TDitherMode : std::uint8_t {
    dmNearest,
    dmFloydSteinberg,
    dmStucki,
    dmSierra,
    dmJaJuNI,
    dmSteveArche,
    dmBurkes,
};

// 216 entries: entry r * 36 + g * 6 + b is (51 r, 51 g, 51 b), r, g, b in 0..5.
const TPalette& WebPalette();

// Reduces Source to a new 8-bit bitmap whose colour table is the method's
// palette (rmNone: a 24-bit copy). Source is converted to 24 bits in place.
// CustomPalette is used by rmPalette only and may be null otherwise.
std::unique_ptr<TBitmap> ReduceColors(TBitmap& Source, TColorReduction Method, TDitherMode Dither,
                                      int ReductionBits, const TPalette* CustomPalette);

}  // namespace skorvan
