/*
 * Describes TGA as one TImageFormat record whose callbacks forward to the TGA reader and writer.
 * Reading a header or decoding leaves the file's form in the TFormatMemory, and SavesAlpha and
 * Encode go by that form. Decoding fills the picture and alpha plane directly, while encoding goes
 * through a temporary TTarga.
 */
#include "TargaFormat.h"

#include "Targa.h"

namespace skorvan {

namespace {

// The alpha channel as the TGA writer reads it: a 24-bit bitmap whose blue
// byte (and the other two) is the opacity.
void AlphaBitmap(const TAlphaPlane& Plane, TBitmap& bitmap) {
    // The bitmap stays empty here, which SetSaveImage takes as an opaque picture.
    if (Plane.Empty()) return;
    bitmap.SetSize24Unfilled(Plane.Width(), Plane.Height());
    for (int y = 0; y < Plane.Height(); ++y) {
        const std::uint8_t* in = Plane.Row(y);
        std::uint8_t* out = bitmap.Scanline(y);
        for (int x = 0; x < Plane.Width(); ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
    }
}

}  // namespace

const TImageFormat& TargaFormat() {
    // Built on the first call; later calls return the same object.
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
            // The writer stores run-length true colour at 24 bits whatever the depth, so a type 10
            // file of 32 bits is saved without its alpha.
            return m.Targa.Type != ttRLETrueColorImage && m.Targa.Depth == cd32bit;
        };
        f.ReadHeader = [](TStream& s, TFormatMemory& m, const TDecodeLimits& limits) {
            return ReadTargaHeader(s, m.Targa, limits);
        };
        f.Decode = [](TStream& s, TDecodedImage& image, TFormatMemory& m, const TDecodeOptions& options) {
            DecodeTarga(s, image.Picture, image.Alpha, m.Targa, options.Limits);
        };
        f.Encode = [](TStream& s, TBitmap& picture, const TAlphaPlane& alpha, const TFormatMemory& m,
                      const TEncodeOptions&) {
            TTarga targa;
            // Must precede SaveToStream: a new TTarga has cd8bit, which would be written as 24
            // bits.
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
