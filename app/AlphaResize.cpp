#include "app/AlphaResize.h"

#include <algorithm>

#include "image/Resample.h"

namespace skorvan {

void StretchWithAlpha(const TBitmap& Colour, const TBitmap& Alpha, TBitmap& ResultColour, TBitmap& ResultAlpha) {
    TBitmap colour, alpha;
    colour.Assign(&Colour);
    colour.SetPixelFormat(px24bit);
    alpha.Assign(&Alpha);
    alpha.SetPixelFormat(px24bit);
    const int w = colour.Width(), h = colour.Height();
    // Premultiplied: the colour a pixel adds is its colour times its opacity.
    // Every pixel of the opacity and of both results is written below.
    TBitmap opacity;
    opacity.SetSize24Unfilled(w, h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* c = colour.Scanline(y);
        const std::uint8_t* a = alpha.ScanlineRead(y);
        std::uint8_t* o = opacity.Scanline(y);
        for (int x = 0; x < w; ++x) {
            const int v = a[3 * x];
            for (int k = 0; k < 3; ++k) {
                c[3 * x + k] = static_cast<std::uint8_t>((c[3 * x + k] * v + 127) / 255);
                o[3 * x + k] = static_cast<std::uint8_t>(v);
            }
        }
    }
    ResultAlpha.SetSize24Unfilled(ResultColour.Width(), ResultColour.Height());
    Stretch(colour, ResultColour, Lanczos3Filter, 3.0f);
    Stretch(opacity, ResultAlpha, Lanczos3Filter, 3.0f);
    for (int y = 0; y < ResultColour.Height(); ++y) {
        std::uint8_t* c = ResultColour.Scanline(y);
        const std::uint8_t* a = ResultAlpha.ScanlineRead(y);
        for (int x = 0; x < ResultColour.Width(); ++x) {
            const int v = a[3 * x];
            for (int k = 0; k < 3; ++k)
                c[3 * x + k] = v == 0 ? 0 : static_cast<std::uint8_t>(std::min(255, (c[3 * x + k] * 255 + v / 2) / v));
        }
    }
}

}  // namespace skorvan
