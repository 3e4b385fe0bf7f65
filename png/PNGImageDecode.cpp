/*
 * Decodes through a temporary TPNGObject and moves picture, opacity and profile into the caller's
 * image only after all three have been produced.
 */
#include "png/PNGImageDecode.h"

#include "png/PNGDecode.h"
#include "png/PNGObject.h"

namespace skorvan {

void DecodePNGImage(TStream& Stream, TDecodedImage& Image, TFormatMemory& Memory, const TDecodeOptions& Options) {
    TPNGObject png;
    png.Limits = Options.Limits;
    png.FRowsForPicture = true;
    // Seeded so that copying it back after a failure ahead of the header changes nothing.
    png.InterlaceMethod = Memory.PNGInterlace;
    try {
        png.LoadFromStream(Stream);
    } catch (...) {
        Memory.PNGInterlace = png.InterlaceMethod;
        throw;
    }
    Memory.PNGInterlace = png.InterlaceMethod;

    TAlphaPlane opacity;
    // Without transparency the plane stays empty and null is passed, even under KeepAlpha.
    const bool keep = Options.KeepAlpha && png.GetTransparencyMode() != ptmNone;
    if (keep) opacity = TAlphaPlane(png.GetWidth(), png.GetHeight());
    std::unique_ptr<TDIBImage> picture = BuildPicture(png, &png.Store.Rows, keep ? &opacity : nullptr);
    std::vector<std::uint8_t> profile = ReadPNGICCProfile(png);

    Image.Picture.SetImage(std::move(picture));
    Image.Picture.SetTransparent(false);
    Image.Picture.SetTransparentColor(clDefault);
    Image.Alpha = std::move(opacity);
    // Drops whatever metadata an earlier image left here.
    Image.Metadata = TImageMetadata{};
    Image.Metadata.ICCProfile = std::move(profile);
}

}  // namespace skorvan
