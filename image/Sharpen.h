// Unsharp masking of a resampled picture.
#pragma once

#include "Graphics.h"

namespace skorvan {

// The mask's strength a user may ask for: past 10 every edge is a halo.
inline constexpr float MaxSharpenAmount = 10.0f;
// What a bare --sharpen asks for: crisp again after a downscale, no halo.
inline constexpr float DefaultSharpenAmount = 0.5f;

// Sharpens a 24-bit picture in place: each channel value x becomes
// x + Amount * (x - blur(x)), rounded to the nearest and clamped to 0..255,
// without a threshold. The blur is a Gaussian of sigma 0.75 px over 5 x 5
// pixels (the weights 16, 224, 544, 224, 16 / 1024 along each axis), the
// edge pixels repeated past the picture's border. Amount is taken in steps
// of 1/1024 and clamped to 0 .. MaxSharpenAmount; 0 changes nothing. The
// arithmetic is integer only, so every machine gives the same bytes.
// A picture not at 24 bits raises EInvalidGraphic "Invalid pixel format".
void Sharpen(TBitmap& Picture, float Amount);

}  // namespace skorvan
