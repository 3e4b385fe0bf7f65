#include "JPEGFormat.h"

#include "JPEGImage.h"

namespace skorvan {

const TImageFormat& JPEGFormat() {
    static const TImageFormat Format = [] {
        TImageFormat f;
        f.Id = "jpg";
        f.Label = "JPEG";
        f.MimeType = "image/jpeg";
        f.Extensions = {".jpg", ".jpeg"};
        // The file list has always shown names ending in "jpg" without a ".".
        f.ListPatterns = {"*jpg", "*.jpeg"};
        f.Capabilities = fcRead | fcWrite | fcQuality | fcReducedDecode;
        // The start of image alone: libjpeg skips what follows until a marker.
        f.Sniff = [](std::span<const std::uint8_t> h) { return h.size() >= 2 && h[0] == 0xFF && h[1] == 0xD8; };
        f.SavesAlpha = [](const TFormatMemory&) { return false; };
        f.ReadHeader = [](TStream& s, TFormatMemory& m, const TDecodeLimits&) { return ReadJPEGHeader(s, m); };
        f.Decode = DecodeJPEGImage;
        f.Encode = [](TStream& s, TBitmap& picture, const TAlphaPlane&, const TFormatMemory& m,
                      const TEncodeOptions& options) {
            TJPEGImage jpeg;
            jpeg.ProgressiveOutput = m.JPEGProgressive;
            jpeg.Assign(&picture);
            jpeg.Metadata = options.Metadata;
            jpeg.Quality = JPEGQualityByte(options.Quality);
            jpeg.SaveToStream(s);
        };
        return f;
    }();
    return Format;
}

}  // namespace skorvan
