/*
 * Builds the table rows for the three formats, each made on first request and then shared by
 * reference. One builder fills in what they have in common, with lambdas that drop the format
 * memory they are handed and forward to the codec. AVIF starts from the same row and then replaces
 * the parts that concern writing.
 */
#include "HeifFormat.h"

#include "HeifCodec.h"

namespace skorvan {

namespace {

// The fields the three rows share: libheif reads all of their files alike.
TImageFormat HeifRow(const char* Id, const char* Label, const char* Mime, std::vector<std::string> Extensions,
                     char Brand) {
    TImageFormat f;
    f.Id = Id;
    f.Label = Label;
    f.MimeType = Mime;
    f.Extensions = std::move(Extensions);
    // Reads f.Extensions because the parameter has been moved from; ".heic" gives the pattern
    // "*.heic".
    for (const std::string& e : f.Extensions) f.ListPatterns.push_back("*" + e);
    f.Capabilities = fcRead;
    // Brand is captured by value, since the lambda outlives this call.
    f.Sniff = [Brand](std::span<const std::uint8_t> h) { return HeifBrandKind(h) == Brand; };
    f.SavesAlpha = [](const TFormatMemory&) { return false; };
    f.ReadHeader = [](TStream& s, TFormatMemory&, const TDecodeLimits& limits) { return ReadHeifHeader(s, limits); };
    f.Decode = [](TStream& s, TDecodedImage& image, TFormatMemory&, const TDecodeOptions& options) {
        DecodeHeif(s, image, options);
    };
    return f;
}

}  // namespace

const TImageFormat& HEICFormat() {
    static const TImageFormat Format = HeifRow("heic", "HEIC", "image/heic", {".heic"}, 'c');
    return Format;
}

const TImageFormat& HEIFFormat() {
    static const TImageFormat Format = HeifRow("heif", "HEIF", "image/heif", {".heif", ".hif"}, 'f');
    return Format;
}

const TImageFormat& AVIFFormat() {
    static const TImageFormat Format = [] {
        TImageFormat f = HeifRow("avif", "AVIF", "image/avif", {".avif"}, 'a');
        // Replaces the shared read-only value, so fcRead has to be repeated here.
        f.Capabilities = fcRead | fcWrite | fcWriteAlpha | fcQuality;
        f.SavesAlpha = [](const TFormatMemory&) { return true; };
        f.Encode = [](TStream& s, TBitmap& picture, const TAlphaPlane& alpha, const TFormatMemory&,
                      const TEncodeOptions& options) { EncodeAVIF(s, picture, alpha, options); };
        return f;
    }();
    return Format;
}

}  // namespace skorvan
