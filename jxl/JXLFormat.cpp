/*
 * Describes JPEG XL as one table entry whose callbacks recognise the data and forward to the
 * libjxl reader and writer, which are never handed the TFormatMemory.
 */
#include "JXLFormat.h"

#include <algorithm>
#include <iterator>

namespace skorvan {

// Built once, on the first call, even if threads race for it; later calls return the same object.
const TImageFormat& JXLFormat() {
    static const TImageFormat Format = [] {
        TImageFormat f;
        f.Id = "jxl";
        f.Label = "JPEG XL";
        f.MimeType = "image/jxl";
        f.Extensions = {".jxl"};
        f.ListPatterns = {"*.jxl"};
        f.Capabilities = fcRead | fcWrite | fcWriteAlpha | fcQuality | fcLossless;
        // A bare codestream, or the container's signature box.
        f.Sniff = [](std::span<const std::uint8_t> h) {
            static constexpr std::uint8_t container[] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
            // The size is tested before the bytes are read, so a one-byte h gives false. JPEG also
            // starts with 0xFF, but 0xD8 follows it.
            if (h.size() >= 2 && h[0] == 0xFF && h[1] == 0x0A) return true;
            return h.size() >= sizeof container && std::equal(std::begin(container), std::end(container), h.begin());
        };
        // The encoder writes alpha in lossy and lossless files alike, so the answer needs nothing
        // from the memory.
        f.SavesAlpha = [](const TFormatMemory&) { return true; };
        f.ReadHeader = [](TStream& s, TFormatMemory&, const TDecodeLimits& limits) { return ReadJXLHeader(s, limits); };
        f.Decode = [](TStream& s, TDecodedImage& image, TFormatMemory&, const TDecodeOptions& options) {
            DecodeJXLImage(s, image, options);
        };
        f.Encode = [](TStream& s, TBitmap& picture, const TAlphaPlane& alpha, const TFormatMemory&,
                      const TEncodeOptions& options) { EncodeJXLImage(s, picture, alpha, options); };
        return f;
    }();
    return Format;
}

}  // namespace skorvan
