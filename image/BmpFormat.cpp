/*
 * Fills in one row of the format table, whose callbacks hand the work to ReadBmpHeader, LoadBmp
 * and TBitmap::SaveToStream.
 */
#include "BmpFormat.h"

namespace skorvan {

const TImageFormat& BmpFormat() {
    // Built on the first call; later calls return the same object.
    static const TImageFormat Format = [] {
        TImageFormat f;
        f.Id = "bmp";
        f.Label = "BMP";
        f.MimeType = "image/bmp";
        f.Extensions = {".bmp"};
        f.ListPatterns = {"*.bmp"};
        f.Capabilities = fcRead | fcWrite;
        // The size test comes first, so a shorter prefix is never indexed.
        f.Sniff = [](std::span<const std::uint8_t> h) { return h.size() >= 2 && h[0] == 'B' && h[1] == 'M'; };
        f.SavesAlpha = [](const TFormatMemory&) { return false; };
        f.ReadHeader = [](TStream& s, TFormatMemory&, const TDecodeLimits& limits) { return ReadBmpHeader(s, limits); };
        f.Decode = [](TStream& s, TDecodedImage& image, TFormatMemory&, const TDecodeOptions& options) {
            LoadBmp(image.Picture, s, options.Limits);
        };
        // The opacity plane is dropped here, which is why SavesAlpha answers false.
        f.Encode = [](TStream& s, TBitmap& picture, const TAlphaPlane&, const TFormatMemory&, const TEncodeOptions&) {
            picture.SaveToStream(s);
        };
        return f;
    }();
    return Format;
}

}  // namespace skorvan
