/*
 * Builds the single description of GIF through which generic image code recognises, measures,
 * decodes and encodes the format. Each decode or encode works on a temporary TGIFImage. The
 * background index and aspect ratio, which a plain picture has no place for, travel between calls
 * in TFormatMemory. Decoding hands the loaded GIF over as the picture; encoding turns the picture
 * into one frame.
 */
#include "GIFFormat.h"

#include <tuple>

#include "GIFImage.h"

namespace skorvan {

namespace {

TImageHeader ReadHeader(TStream& Stream, TFormatMemory& Memory, const TDecodeLimits&) {
    TImageHeader header;
    std::tie(header.Width, header.Height) = ReadGIFScreen(Stream, Memory.GIFBackgroundIndex, Memory.GIFAspectRatio);
    return header;
}

}  // namespace

const TImageFormat& GIFFormat() {
    // Built by the first call; C++ runs this initialiser once even when several threads arrive
    // together.
    static const TImageFormat Format = [] {
        TImageFormat f;
        f.Id = "gif";
        f.Label = "GIF";
        f.MimeType = "image/gif";
        f.Extensions = {".gif"};
        // The file list has always shown names ending in "gif" without a ".".
        f.ListPatterns = {"*gif"};
        f.Capabilities = fcRead | fcWrite;
        f.Sniff = [](std::span<const std::uint8_t> h) {
            // The size test stands first, so a shorter span is never indexed. GIF87a and GIF89a
            // pass, other versions do not.
            return h.size() >= 6 && h[0] == 'G' && h[1] == 'I' && h[2] == 'F' && h[3] == '8' &&
                   (h[4] == '7' || h[4] == '9') && h[5] == 'a';
        };
        // Encode ignores the alpha plane it is given, so this must answer false.
        f.SavesAlpha = [](const TFormatMemory&) { return false; };
        f.ReadHeader = ReadHeader;
        f.Decode = [](TStream& s, TDecodedImage& image, TFormatMemory& m, const TDecodeOptions& options) {
            TGIFImage gif;
            // The job and the preview show only the first frame, so they
            // load no other.
            gif.FirstFrameOnly = true;
            gif.Limits = options.Limits;
            gif.ScreenHeader.ScreenDescriptor.BackgroundColorIndex = m.GIFBackgroundIndex;
            gif.ScreenHeader.ScreenDescriptor.AspectRatio = m.GIFAspectRatio;
            try {
                gif.LoadFromStream(s);
            } catch (...) {
                // A failed load still passes on what the header held by then, before the exception
                // continues to the caller.
                m.GIFBackgroundIndex = gif.ScreenHeader.ScreenDescriptor.BackgroundColorIndex;
                m.GIFAspectRatio = gif.ScreenHeader.ScreenDescriptor.AspectRatio;
                throw;
            }
            m.GIFBackgroundIndex = gif.ScreenHeader.ScreenDescriptor.BackgroundColorIndex;
            m.GIFAspectRatio = gif.ScreenHeader.ScreenDescriptor.AspectRatio;
            image.Picture.Assign(&gif);
        };
        f.Encode = [](TStream& s, TBitmap& picture, const TAlphaPlane&, const TFormatMemory& m, const TEncodeOptions&) {
            TGIFImage gif;
            gif.ScreenHeader.ScreenDescriptor.BackgroundColorIndex = m.GIFBackgroundIndex;
            gif.ScreenHeader.ScreenDescriptor.AspectRatio = m.GIFAspectRatio;
            // The assignment reduces the colours, so both are set first.
            gif.ReductionMethod = rmQuantizeWindows;
            gif.DitherMethod = dmNearest;
            gif.Assign(&picture);
            gif.SaveToStream(s);
        };
        return f;
    }();
    return Format;
}

}  // namespace skorvan
