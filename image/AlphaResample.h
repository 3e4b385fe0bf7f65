// Resampling a picture together with its opacity, with Lanczos3.
#pragma once

#include "AlphaPlane.h"
#include "Graphics.h"

namespace skorvan {

// Source resampled to Width x Height: exactly the bytes Stretch(…,
// Lanczos3Filter, 3.0f) gives for a 24-bit bitmap whose three bytes per
// pixel are the opacity. A Width or Height of 0 gives an empty plane of
// that size. The errors are Stretch's: EInvalidGraphic "Source bitmap too
// small" for a source side below 1, EImageTooLarge for a result (or the
// work image, Width x source height) beyond the limits of Limits.h,
// EOutOfMemory for a reach too wide; all before any work.
TAlphaPlane StretchPlane(const TAlphaPlane& Source, int Width, int Height);

// Colour with its opacity Alpha (of Colour's size) resized to the size
// ResultColour has. Colour may be in any pixel format; it is read as 24-bit
// and left as it is. ResultAlpha gets StretchPlane(Alpha, …). The colours
// are resampled premultiplied by their opacity in floating point, with the
// taps of Stretch, and divided by the resampled opacity again, so no level
// is lost where the opacity is low; a pixel whose result opacity is 0 gets
// black. ResultColour ends 24-bit with every pixel written. Errors as
// StretchPlane's, and EInvalidGraphic when Alpha is not Colour's size; on
// any error both results are left as they were. The colours never take a
// whole work image: they keep a few rows of floats and the taps of a strip
// of columns besides the results.
void StretchPremultiplied(const TBitmap& Colour, const TAlphaPlane& Alpha, TBitmap& ResultColour,
                          TAlphaPlane& ResultAlpha);

}  // namespace skorvan
