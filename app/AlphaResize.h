// Resizing a picture with its transparency kept (skorvan-batch --keep-alpha).
#pragma once

#include "image/AlphaPlane.h"
#include "image/Graphics.h"

namespace skorvan {

// The opacity resampled to Width x Height as Stretch resamples a grey picture.
TAlphaPlane StretchPlane(const TAlphaPlane& Source, int Width, int Height);

// Resizes Colour with its Alpha to the size of ResultColour, premultiplied
// by the opacity; ResultAlpha gets the resampled opacity.
void StretchPremultiplied(const TBitmap& Colour, const TAlphaPlane& Alpha, TBitmap& ResultColour,
                          TAlphaPlane& ResultAlpha);

// Turns the plane as ApplyOrientation turns a picture.
void ApplyOrientation(TAlphaPlane& Plane, int Orientation);

}  // namespace skorvan
