#include "TargaFormat.h"

#include "Targa.h"

namespace skorvan {

namespace {

// The alpha channel as the TGA writer reads it: a 24-bit bitmap whose blue
// byte (and the other two) is the opacity.
void AlphaBitmap(const TAlphaPlane& Plane, TBitmap& bitmap) {
    if (Plane.Empty()) return;
    bitmap.SetSize24Unfilled(Plane.Width(), Plane.Height());
    for (int y = 0; y < Plane.Height(); ++y) {
        const std::uint8_t* in = Plane.Row(y);
        std::uint8_t* out = bitmap.Scanline(y);
        for (int x = 0; x < Plane.Width(); ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
    }
}

TAlphaPlane AlphaPlane(const TBitmap& Bitmap) {
    TAlphaPlane plane(Bitmap.Width(), Bitmap.Height());
    std::vector<std::uint8_t> row(static_cast<std::size_t>(Bitmap.Width()) * 3);
    for (int y = 0; y < Bitmap.Height(); ++y) {
        ReadRowBGR(Bitmap.Image(), y, row.data());
        std::uint8_t* out = plane.Row(y);
        for (int x = 0; x < Bitmap.Width(); ++x) out[x] = row[3 * static_cast<std::size_t>(x)];
    }
    return plane;
}

}  // namespace

const TImageFormat& TargaFormat() {
    static const TImageFormat Format = [] {
        TImageFormat f;
        f.Id = "tga";
        f.Label = "TGA";
        f.AlphaLabel = "32-bit TGA";
        f.MimeType = "image/x-tga";
        f.Extensions = {".tga"};
        f.ListPatterns = {"*.tga"};
        f.Capabilities = fcRead | fcWrite | fcWriteAlpha | fcAlphaByDefault;
        // The format has no signature.
        f.SavesAlpha = [](const TFormatMemory& m) {
            return m.Targa.Type != ttRLETrueColorImage && m.Targa.Depth == cd32bit;
        };
        f.ReadHeader = [](TStream& s, TFormatMemory& m, const TDecodeLimits& limits) {
            return ReadTargaHeader(s, m.Targa, limits);
        };
        f.Decode = [](TStream& s, TDecodedImage& image, TFormatMemory& m, const TDecodeOptions& options) {
            TTarga targa;
            targa.SetForm(m.Targa);
            targa.Limits = options.Limits;
            try {
                targa.LoadFromStream(s);
            } catch (...) {
                m.Targa = targa.Form();
                throw;
            }
            m.Targa = targa.Form();
            image.Picture.Assign(&targa.Bitmap());
            if (const TBitmap* alpha = targa.LoadedAlpha()) image.Alpha = AlphaPlane(*alpha);
        };
        f.Encode = [](TStream& s, TBitmap& picture, const TAlphaPlane& alpha, const TFormatMemory& m,
                      const TEncodeOptions&) {
            TTarga targa;
            targa.SetForm(m.Targa);
            TBitmap alphaBitmap;
            AlphaBitmap(alpha, alphaBitmap);
            targa.SetSaveImage(picture, alphaBitmap);
            targa.SaveToStream(s);
        };
        return f;
    }();
    return Format;
}

}  // namespace skorvan
