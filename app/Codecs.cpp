#include "app/Codecs.h"

#include "image/Resample.h"

namespace skorvan {

const TCodecTable& DefaultCodecs() {
    static const TCodecTable Table = {
        {stBmp, {".bmp"}, ".bmp",
         [](TWorkingObjects&, const std::string& f, TBitmap& t) { t.LoadFromFile(f); },
         [](TWorkingObjects& o, const std::string& f, const TResizeSettings&) {
             o.ResultBitmap.SaveToFile(f);
         }},
        {stJpg, {".jpg", ".jpeg"}, ".jpg",
         [](TWorkingObjects& o, const std::string& f, TBitmap& t) {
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
             o.PNGObject.LoadFromFile(f);
             t.Assign(&o.PNGObject);
         },
         [](TWorkingObjects& o, const std::string& f, const TResizeSettings&) {
             o.PNGObject.Assign(&o.ResultBitmap);
             o.PNGObject.SaveToFile(f);
         }},
        {stTga, {".tga"}, ".tga",
         [](TWorkingObjects& o, const std::string& f, TBitmap& t) {
             o.Targa.LoadFromFile(f);
             t.Assign(&o.Targa.Bitmap());
         },
         [](TWorkingObjects& o, const std::string& f, const TResizeSettings&) {
             o.Targa.Bitmap().Assign(&o.ResultBitmap);
             // A 32-bit result takes the alpha of the last 32-bit TGA loaded:
             // resampled like the colours, not cut or padded to the new size.
             TBitmap& alpha = o.Targa.AlphaChannel();
             const TBitmap& result = o.Targa.Bitmap();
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
