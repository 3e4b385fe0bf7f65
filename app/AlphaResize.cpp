/*
 * Treats opacity as a grey picture, so that it goes through the same filter and the same turning
 * as colour. Planes are copied into 24-bit bitmaps with three equal channels, worked on there, and
 * read back from one channel. When colour and opacity are resized together, the colour is first
 * weighted by its opacity, both are stretched separately, and the stretched opacity then divides
 * the weighting out again.
 */
#include "app/AlphaResize.h"

#include <algorithm>

#include "image/Metadata.h"
#include "image/Resample.h"

namespace skorvan {

namespace {

void ToBitmap(const TAlphaPlane& Plane, TBitmap& b) {
    b.SetSize24Unfilled(Plane.Width(), Plane.Height());
    for (int y = 0; y < Plane.Height(); ++y) {
        const std::uint8_t* in = Plane.Row(y);
        std::uint8_t* out = b.Scanline(y);
        for (int x = 0; x < Plane.Width(); ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
    }
}

TAlphaPlane ToPlane(TBitmap& Bitmap) {
    // The loop below steps 3 bytes a pixel, so the caller's bitmap itself is brought to that
    // layout first.
    Bitmap.SetPixelFormat(px24bit);
    TAlphaPlane plane(Bitmap.Width(), Bitmap.Height());
    for (int y = 0; y < Bitmap.Height(); ++y) {
        const std::uint8_t* in = Bitmap.ScanlineRead(y);
        std::uint8_t* out = plane.Row(y);
        for (int x = 0; x < Bitmap.Width(); ++x) out[x] = in[3 * x];
    }
    return plane;
}

}  // namespace

TAlphaPlane StretchPlane(const TAlphaPlane& Source, int Width, int Height) {
    TBitmap source, result;
    ToBitmap(Source, source);
    result.SetSize24Unfilled(Width, Height);
    Stretch(source, result, Lanczos3Filter, 3.0f);
    return ToPlane(result);
}

void ApplyOrientation(TAlphaPlane& Plane, int Orientation) {
    TBitmap b;
    ToBitmap(Plane, b);
    ApplyOrientation(b, Orientation);
    Plane = ToPlane(b);
}

void StretchPremultiplied(const TBitmap& Colour, const TAlphaPlane& Alpha, TBitmap& ResultColour,
                          TAlphaPlane& ResultAlpha) {
    TBitmap colour;
    // A copy, because the weighted values overwrite the pixels.
    colour.Assign(&Colour);
    colour.SetPixelFormat(px24bit);
    const int w = colour.Width(), h = colour.Height();
    TBitmap opacity;
    ToBitmap(Alpha, opacity);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* c = colour.Scanline(y);
        // Alpha is read at the colour's coordinates, so it must be at least as wide and as high.
        const std::uint8_t* a = Alpha.Row(y);
        // Weighted so that colour under clear pixels does not bleed into visible edges. Colour 200
        // at opacity 128 becomes (25600 + 127) / 255 = 100.
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) c[3 * x + k] = static_cast<std::uint8_t>((c[3 * x + k] * a[x] + 127) / 255);
    }
    TBitmap resultAlpha;
    resultAlpha.SetSize24Unfilled(ResultColour.Width(), ResultColour.Height());
    Stretch(colour, ResultColour, Lanczos3Filter, 3.0f);
    Stretch(opacity, resultAlpha, Lanczos3Filter, 3.0f);
    ResultAlpha = ToPlane(resultAlpha);
    for (int y = 0; y < ResultColour.Height(); ++y) {
        std::uint8_t* c = ResultColour.Scanline(y);
        const std::uint8_t* a = ResultAlpha.Row(y);
        for (int x = 0; x < ResultColour.Width(); ++x) {
            // Takes the weight out: 100 at opacity 128 gives (25500 + 64) / 128 = 199. Zero
            // opacity has no colour to recover and cannot divide, so it gives black. The filter
            // can overshoot colour past its opacity, hence the cap at 255.
            const int v = a[x];
            for (int k = 0; k < 3; ++k)
                c[3 * x + k] = v == 0 ? 0 : static_cast<std::uint8_t>(std::min(255, (c[3 * x + k] * 255 + v / 2) / v));
        }
    }
}

}  // namespace skorvan
