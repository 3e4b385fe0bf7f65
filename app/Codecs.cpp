#include "app/Codecs.h"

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
