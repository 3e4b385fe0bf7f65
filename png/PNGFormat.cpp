/*
 * Ties PNG to the format table: it recognises a stream by its signature, reads size and alpha from
 * the first chunk alone, passes decoding to DecodePNGImage and encodes by filling a TPNGObject and
 * saving it. The interlace method travels between the two ends in TFormatMemory: ReadPNGHeader
 * stores it there and PreparePNGResult sets it on the object to be saved. A picture with an alpha
 * plane takes a detour through an 8-bit RGBA object, one without is assigned directly.
 */
#include "PNGFormat.h"

#include <cstring>

#include "PNGImageDecode.h"
#include "PNGInternal.h"
#include "PNGObject.h"

namespace skorvan {

namespace {

// An 8-bit RGBA image of Colour with the opacity Alpha.
void BuildRGBA(TPNGObject& PNG, TBitmap& Colour, const TAlphaPlane& Alpha) {
    // PreparePNGResult has set this already; it is kept here and put back after AssignPNG, so the
    // result does not depend on what rgba carries.
    const TInterlaceMethod interlace = PNG.InterlaceMethod;
    TPNGObject rgba(COLOR_RGBALPHA, 8, Colour.Width(), Colour.Height());
    // Three bytes a pixel from here on, which the Width * 3 row copy counts on.
    Colour.SetPixelFormat(px24bit);
    const TPNGStore& store = rgba.Store;
    for (int y = 0; y < Colour.Height(); ++y) {
        std::memcpy(store.Scanline(y), Colour.ScanlineRead(y), static_cast<std::size_t>(Colour.Width()) * 3);
        std::memcpy(store.AlphaScanline(y), Alpha.Row(y), static_cast<std::size_t>(Colour.Width()));
    }
    PNG.AssignPNG(rgba);
    PNG.InterlaceMethod = interlace;
}

}  // namespace

TImageHeader ReadPNGHeader(TStream& Stream, TFormatMemory& Memory) {
    std::uint8_t signature[8] = {};
    if (Stream.Read(signature, 8) != 8 || std::memcmp(signature, PngSignature.data(), 8) != 0)
        throw EPNGInvalidFileHeader(EPNGInvalidFileHeaderText);
    // The chunk's data length, high byte first, then its four type letters.
    std::uint8_t head[8] = {};
    if (Stream.Read(head, 8) != 8) throw EPngUnexpectedEnd(EPNGUnexpectedEndText);
    TChunkName type;
    std::memcpy(type.data(), head + 4, 4);
    if (std::memcmp(type.data(), "IHDR", 4) != 0) throw EPNGIHDRNotFirst(EPNGIHDRNotFirstText);
    // Framed and checked as a read frames it, without an image store.
    TPNGObject owner;
    TChunk chunk(owner);
    chunk.TChunk::LoadFromStream(Stream, type, GetBE32(head));
    const TIHDRData data = CheckedIHDRData(chunk.ChunkData.data(), chunk.ChunkDataSize);
    Memory.PNGInterlace = static_cast<TInterlaceMethod>(data.InterlaceMethod);
    TImageHeader header;
    header.Width = static_cast<int>(data.Width);
    header.Height = static_cast<int>(data.Height);
    header.HasAlpha = data.ColorType == COLOR_GRAYSCALEALPHA || data.ColorType == COLOR_RGBALPHA;
    return header;
}

void PreparePNGResult(TPNGObject& PNG, TBitmap& Picture, const TAlphaPlane& Alpha, const TFormatMemory& Memory,
                      const TEncodeOptions& Options) {
    // Must come before BuildRGBA, which reads the method from PNG.
    PNG.InterlaceMethod = Memory.PNGInterlace;
    if (Alpha.Empty())
        PNG.Assign(&Picture);
    else
        BuildRGBA(PNG, Picture, Alpha);
    PNG.ICCProfile = Options.Metadata.ICCProfile;
    PNG.Compression = Options.PNGCompression == pngFast   ? pcFast
                      : Options.PNGCompression == pngBest ? pcBest
                                                          : pcDefault;
}

const TImageFormat& PNGFormat() {
    // Built on the first call and shared afterwards; C++ runs the initialiser of a local static
    // once, even with several threads.
    static const TImageFormat Format = [] {
        TImageFormat f;
        f.Id = "png";
        f.Label = "PNG";
        f.MimeType = "image/png";
        f.Extensions = {".png"};
        f.ListPatterns = {"*.png"};
        f.Capabilities = fcRead | fcWrite | fcWriteAlpha;
        // The size test comes first because memcmp reads eight bytes.
        f.Sniff = [](std::span<const std::uint8_t> h) {
            return h.size() >= 8 && std::memcmp(h.data(), PngSignature.data(), 8) == 0;
        };
        f.SavesAlpha = [](const TFormatMemory&) { return true; };
        f.ReadHeader = [](TStream& s, TFormatMemory& m, const TDecodeLimits&) { return ReadPNGHeader(s, m); };
        f.Decode = DecodePNGImage;
        f.Encode = [](TStream& s, TBitmap& picture, const TAlphaPlane& alpha, const TFormatMemory& m,
                      const TEncodeOptions& options) {
            TPNGObject png;
            PreparePNGResult(png, picture, alpha, m, options);
            png.SaveToStream(s);
        };
        return f;
    }();
    return Format;
}

}  // namespace skorvan
