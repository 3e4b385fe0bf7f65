// Resizing a picture with its transparency kept (skorvan-batch --keep-alpha).
#pragma once

#include "image/Graphics.h"

namespace skorvan {

// Resizes Colour with its Alpha (a bitmap of Colour's size whose blue byte
// is the opacity) to the size of ResultColour. The colours are resampled
// premultiplied by their opacity, so that colour under fully transparent
// pixels never bleeds into the edge (no dark or coloured fringe), then
// divided by the resampled opacity again. ResultAlpha gets the resampled
// opacity in each of its three bytes; both results are 24-bit.
void StretchWithAlpha(const TBitmap& Colour, const TBitmap& Alpha, TBitmap& ResultColour, TBitmap& ResultAlpha);

}  // namespace skorvan
