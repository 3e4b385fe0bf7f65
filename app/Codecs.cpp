#include "app/Codecs.h"

#include <cstring>

#include "gif/GIFImage.h"
#include "image/JPEGImage.h"

namespace skorvan {

namespace {
// Opened as the loaders open their files.
constexpr unsigned HeaderMode = fmOpenRead | fmShareDenyWrite;

void ReadColourAndAlpha(const TPNGObject& PNG, TBitmap& Colour, TBitmap& Alpha) {
    const int w = PNG.Width(), h = PNG.Height();
    for (TBitmap* b : {&Colour, &Alpha}) {
        b->SetPixelFormat(px24bit);
        b->SetWidth(w);
        b->SetHeight(h);
    }
    std::vector<std::uint8_t> opacity(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        ReadPNGRow(PNG, y, Colour.Scanline(y), opacity.data());
        std::uint8_t* a = Alpha.Scanline(y);
        for (int x = 0; x < w; ++x) a[3 * x] = a[3 * x + 1] = a[3 * x + 2] = opacity[static_cast<std::size_t>(x)];
    }
}

// An 8-bit RGBA image of Colour with the opacity Alpha.
void BuildRGBA(TPNGObject& PNG, TBitmap& Colour, const TBitmap& Alpha) {
    const TInterlaceMethod interlace = PNG.InterlaceMethod;
    TPNGObject rgba(COLOR_RGBALPHA, 8, Colour.Width(), Colour.Height());
    Colour.SetPixelFormat(px24bit);
    const TPNGStore& store = rgba.Store;
    for (int y = 0; y < Colour.Height(); ++y) {
        std::memcpy(store.Scanline(y), Colour.ScanlineRead(y), static_cast<std::size_t>(Colour.Width()) * 3);
        std::uint8_t* out = store.AlphaScanline(y);
        const std::uint8_t* in = Alpha.ScanlineRead(y);
        for (int x = 0; x < Colour.Width(); ++x) out[x] = in[3 * x];
    }
    PNG.AssignPNG(rgba);
    PNG.InterlaceMethod = interlace;
}
}  // namespace

const TCodecTable& DefaultCodecs() {
    static const TCodecTable Table = {
        {stBmp, {".bmp"}, ".bmp",
         [](const std::string& f, TSourceImage& s, TFormatMemory&) { s.Picture.LoadFromFile(f); },
         [](const std::string&, TFormatMemory&) {},
         [](TBitmap& r, const TSourceImage&, const TFormatMemory&, const TResizeSettings&,
            const std::string& f) { r.SaveToFile(f); }},
        {stJpg, {".jpg", ".jpeg"}, ".jpg",
         [](const std::string& f, TSourceImage& s, TFormatMemory& m) {
             TJPEGImage jpeg;
             jpeg.ProgressiveOutput = m.JPEGProgressive;
             jpeg.LoadFromFile(f);
             m.JPEGProgressive = jpeg.ProgressiveOutput;
             s.Picture.Assign(&jpeg);
             s.Metadata = jpeg.ReadMetadata();
         },
         [](const std::string& f, TFormatMemory& m) {
             TFileStream stream(f, HeaderMode);
             ReadJPEGProgressive(stream, m.JPEGProgressive);
         },
         [](TBitmap& r, const TSourceImage& source, const TFormatMemory& m, const TResizeSettings& s,
            const std::string& f) {
             TJPEGImage jpeg;
             jpeg.ProgressiveOutput = m.JPEGProgressive;
             jpeg.Assign(&r);
             if (!s.Strip) {
                 jpeg.Metadata.ICCProfile = source.Metadata.ICCProfile;
                 // Pixels turned upright carry orientation 1; unturned ones
                 // keep the source's, so that they show as the source does.
                 const int orientation = s.AutoOrient ? 1 : ExifOrientation(source.Metadata.Exif);
                 jpeg.Metadata.Exif = ExifForResult(source.Metadata.Exif, orientation, r.Width(), r.Height());
             }
             jpeg.Quality = JPEGQualityByte(s.ImageQuality);
             jpeg.SaveToFile(f);
         }},
        {stGif, {".gif"}, ".gif",
         [](const std::string& f, TSourceImage& s, TFormatMemory& m) {
             TGIFImage gif;
             // The job and the preview show only the first frame, so they
             // load no other.
             gif.FirstFrameOnly = true;
             gif.ScreenHeader.ScreenDescriptor.BackgroundColorIndex = m.GIFBackgroundIndex;
             gif.ScreenHeader.ScreenDescriptor.AspectRatio = m.GIFAspectRatio;
             gif.LoadFromFile(f);
             m.GIFBackgroundIndex = gif.ScreenHeader.ScreenDescriptor.BackgroundColorIndex;
             m.GIFAspectRatio = gif.ScreenHeader.ScreenDescriptor.AspectRatio;
             s.Picture.Assign(&gif);
         },
         [](const std::string& f, TFormatMemory& m) {
             TFileStream stream(f, HeaderMode);
             ReadGIFScreenFields(stream, m.GIFBackgroundIndex, m.GIFAspectRatio);
         },
         [](TBitmap& r, const TSourceImage&, const TFormatMemory& m, const TResizeSettings&,
            const std::string& f) {
             TGIFImage gif;
             gif.ScreenHeader.ScreenDescriptor.BackgroundColorIndex = m.GIFBackgroundIndex;
             gif.ScreenHeader.ScreenDescriptor.AspectRatio = m.GIFAspectRatio;
             // The assignment reduces the colours, so both are set first.
             gif.ReductionMethod = rmQuantizeWindows;
             gif.DitherMethod = dmNearest;
             gif.Assign(&r);
             gif.SaveToFile(f);
         }},
        {stPng, {".png"}, ".png",
         [](const std::string& f, TSourceImage& s, TFormatMemory& m) {
             TPNGObject png;
             png.InterlaceMethod = m.PNGInterlace;
             png.LoadFromFile(f);
             m.PNGInterlace = png.InterlaceMethod;
             if (s.KeepAlpha && png.GetTransparencyMode() != ptmNone)
                 ReadColourAndAlpha(png, s.Picture, s.Alpha);
             else
                 s.Picture.Assign(&png);
             s.Metadata.ICCProfile = ReadPNGICCProfile(png);
         },
         [](const std::string& f, TFormatMemory& m) {
             TFileStream stream(f, HeaderMode);
             ReadPNGInterlaceMethod(stream, m.PNGInterlace);
         },
         [](TBitmap& r, const TSourceImage& source, const TFormatMemory& m, const TResizeSettings& s,
            const std::string& f) {
             TPNGObject png;
             png.InterlaceMethod = m.PNGInterlace;
             if (source.ResultAlpha.Empty())
                 png.Assign(&r);
             else
                 BuildRGBA(png, r, source.ResultAlpha);
             if (!s.Strip) png.ICCProfile = source.Metadata.ICCProfile;
             png.SaveToFile(f);
         }},
        {stTga, {".tga"}, ".tga",
         [](const std::string& f, TSourceImage& s, TFormatMemory& m) {
             TTarga targa;
             targa.SetForm(m.Targa);
             targa.LoadFromFile(f);
             m.Targa = targa.Form();
             s.Picture.Assign(&targa.Bitmap());
             if (const TBitmap* alpha = targa.LoadedAlpha()) s.Alpha.Assign(alpha);
         },
         [](const std::string& f, TFormatMemory& m) {
             TFileStream stream(f, HeaderMode);
             TTarga::ReadForm(stream, m.Targa);
         },
         [](TBitmap& r, const TSourceImage& s, const TFormatMemory& m, const TResizeSettings&,
            const std::string& f) {
             TTarga targa;
             targa.SetForm(m.Targa);
             targa.SetSaveImage(r, s.ResultAlpha.Empty() ? s.Alpha : s.ResultAlpha);
             targa.SaveToFile(f);
         }},
    };
    return Table;
}

bool SavesAlpha(const TCodec& Saver, const TFormatMemory& Memory) {
    if (Saver.SaveType == stPng) return true;
    return Saver.SaveType == stTga && Memory.Targa.Type != ttRLETrueColorImage && Memory.Targa.Depth == cd32bit;
}

const TCodec* FindCodecByExtension(const TCodecTable& Table, std::string_view Extension) {
    for (const TCodec& c : Table)
        for (const std::string& e : c.Extensions)
            if (e == Extension) return &c;
    return nullptr;
}

const TCodec* FindCodecBySaveType(const TCodecTable& Table, TSaveType Type) {
    if (Type == stSource) return nullptr;
    for (const TCodec& c : Table)
        if (c.SaveType == Type) return &c;
    return nullptr;
}

}  // namespace skorvan
