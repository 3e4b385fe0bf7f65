#include "app/Codecs.h"

#include "image/Resample.h"

namespace skorvan {

namespace {
// Only the job's source decides whose alpha a TGA result carries.
void NoteSource(TWorkingObjects& Objects, const TBitmap& Target, bool IsTarga) {
    if (&Target == &Objects.SourceBitmap) Objects.SourceIsTarga = IsTarga;
}
}  // namespace

const TCodecTable& DefaultCodecs() {
    static const TCodecTable Table = {
        {stBmp, {".bmp"}, ".bmp",
         [](TWorkingObjects& o, const std::string& f, TBitmap& t) {
             NoteSource(o, t, false);
             t.LoadFromFile(f);
         },
         [](TWorkingObjects& o, const std::string& f, const TResizeSettings&) {
             o.ResultBitmap.SaveToFile(f);
         }},
        {stJpg, {".jpg", ".jpeg"}, ".jpg",
         [](TWorkingObjects& o, const std::string& f, TBitmap& t) {
             NoteSource(o, t, false);
             o.JPEGImage.LoadFromFile(f);
             t.Assign(&o.JPEGImage);
         },
         [](TWorkingObjects& o, const std::string& f, const TResizeSettings& s) {
             o.JPEGImage.Assign(&o.ResultBitmap);
             o.JPEGImage.Quality = JPEGQualityByte(s.ImageQuality);
             o.JPEGImage.SaveToFile(f);
         }},
        {stGif, {".gif"}, ".gif",
         [](TWorkingObjects& o, const std::string& f, TBitmap& t) {
             NoteSource(o, t, false);
             o.GIFImage.LoadFromFile(f);
             t.Assign(&o.GIFImage);
         },
         [](TWorkingObjects& o, const std::string& f, const TResizeSettings&) {
             // The assignment reduces the colours, so both are set first, every time.
             o.GIFImage.ReductionMethod = rmQuantizeWindows;
             o.GIFImage.DitherMethod = dmNearest;
             o.GIFImage.Assign(&o.ResultBitmap);
             o.GIFImage.SaveToFile(f);
         }},
        {stPng, {".png"}, ".png",
         [](TWorkingObjects& o, const std::string& f, TBitmap& t) {
             NoteSource(o, t, false);
             o.PNGObject.LoadFromFile(f);
             t.Assign(&o.PNGObject);
         },
         [](TWorkingObjects& o, const std::string& f, const TResizeSettings&) {
             o.PNGObject.Assign(&o.ResultBitmap);
             o.PNGObject.SaveToFile(f);
         }},
        {stTga, {".tga"}, ".tga",
         [](TWorkingObjects& o, const std::string& f, TBitmap& t) {
             NoteSource(o, t, false);
             o.Targa.LoadFromFile(f);
             t.Assign(&o.Targa.Bitmap());
             NoteSource(o, t, true);
         },
         [](TWorkingObjects& o, const std::string& f, const TResizeSettings&) {
             o.Targa.Bitmap().Assign(&o.ResultBitmap);
             TBitmap& alpha = o.Targa.AlphaChannel();
             const TBitmap& result = o.Targa.Bitmap();
             if (o.Targa.ColorDepth == cd32bit && !o.SourceIsTarga && !result.Empty()) {
                 // Another picture's alpha would cut holes into this one.
                 TBitmap opaque;
                 opaque.SetPixelFormat(px24bit);
                 opaque.SetWidth(result.Width());
                 opaque.SetHeight(result.Height());
                 opaque.Canvas().Brush.Color = clWhite;
                 opaque.Canvas().FillRect(TRect{0, 0, result.Width(), result.Height()});
                 o.Targa.SetAlphaChannel(opaque);
             }
             // A 32-bit result of a TGA source takes its alpha resampled like
             // the colours, not cut or padded to the new size.
             if (o.Targa.TargaType != ttRLETrueColorImage && o.Targa.ColorDepth == cd32bit && !alpha.Empty() &&
                 !result.Empty() && (alpha.Width() != result.Width() || alpha.Height() != result.Height())) {
                 TBitmap source, resized;
                 source.Assign(&alpha);
                 resized.SetWidth(result.Width());
                 resized.SetHeight(result.Height());
                 Stretch(source, resized, Lanczos3Filter, 3.0f);
                 o.Targa.SetAlphaChannel(resized);
             }
             o.Targa.SaveToFile(f);
         }},
    };
    return Table;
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
