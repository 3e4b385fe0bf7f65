/*
 * Describes WebP to the rest of the program as one table row: names, capabilities, a signature
 * test and adapters that pass each call on to the codec functions, dropping the arguments those do
 * not need.
 */
#include "WebPFormat.h"

#include <cstring>

#include "WebPCodec.h"

namespace skorvan {

const TImageFormat& WebPFormat() {
    // Built on the first call and shared afterwards, so the returned reference stays valid between
    // calls.
    static const TImageFormat Format = [] {
        TImageFormat f;
        f.Id = "webp";
        f.Label = "WebP";
        f.MimeType = "image/webp";
        f.Extensions = {".webp"};
        f.ListPatterns = {"*.webp"};
        f.Capabilities = fcRead | fcWrite | fcWriteAlpha | fcQuality | fcLossless;
        f.Sniff = [](std::span<const std::uint8_t> h) {
            // Bytes 4 to 7 hold the RIFF length, which differs between files and is not compared.
            return h.size() >= 12 && std::memcmp(h.data(), "RIFF", 4) == 0 && std::memcmp(h.data() + 8, "WEBP", 4) == 0;
        };
        f.SavesAlpha = [](const TFormatMemory&) { return true; };
        // WebP carries no state from file to file: the memory stays as it is.
        f.ReadHeader = [](TStream& s, TFormatMemory&, const TDecodeLimits&) { return ReadWebPHeader(s); };
        f.Decode = [](TStream& s, TDecodedImage& image, TFormatMemory&, const TDecodeOptions& options) {
            DecodeWebPImage(s, image, options);
        };
        f.Encode = [](TStream& s, TBitmap& picture, const TAlphaPlane& alpha, const TFormatMemory&,
                      const TEncodeOptions& options) { EncodeWebPImage(s, picture, alpha, options); };
        return f;
    }();
    return Format;
}

}  // namespace skorvan
