// The codec table: how the job reads a file into a picture and writes a
// result, chosen by the lower-cased extension or by the save type.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ResizeSettings.h"
#include "image/FormatMemory.h"
#include "image/Graphics.h"
#include "image/Metadata.h"
#include "png/PNGObject.h"
#include "tga/Targa.h"

namespace skorvan {

// A decoded source file.
struct TSourceImage {
    TBitmap Picture;
    TBitmap Alpha;  // the alpha channel of a 32-bit TGA file, else empty
    // The profile and EXIF block of a JPEG source; the profile of a PNG one.
    TImageMetadata Metadata;
    // Set before Load: a PNG with transparency gives its colours as they
    // are and its opacity in Alpha, instead of its composite over white.
    bool KeepAlpha = false;
    // The result's opacity, at the result's size, when it is kept; else empty.
    TBitmap ResultAlpha;
};

struct TCodec {
    TSaveType SaveType;                   // the conversion that writes this format
    std::vector<std::string> Extensions;  // lower-case, with the "."
    std::string ResultExtension;          // of converted results
    // Decodes the file into Source and notes in Memory what the load leaves
    // for later saves. The codec objects it uses are its own.
    std::function<void(const std::string& FileName, TSourceImage& Source, TFormatMemory& Memory)> Load;
    // Notes in Memory what Load of the file would, reading its header only;
    // agrees with Load also where Load fails part-way. May raise, and then
    // Memory is as Load would leave it.
    std::function<void(const std::string& FileName, TFormatMemory& Memory)> ReadMemory;
    // Writes Result, resized from Source, into the file (created or
    // replaced) in the form Memory gives.
    std::function<void(TBitmap& Result, const TSourceImage& Source, const TFormatMemory& Memory,
                       const TResizeSettings& Settings, const std::string& FileName)>
        Save;
};

using TCodecTable = std::vector<TCodec>;

// Every format the program reads and writes; a new format is one more row.
const TCodecTable& DefaultCodecs();

// Whether a save with the row in the form Memory gives writes an alpha
// channel: PNG always, TGA in its raw 32-bit form.
bool SavesAlpha(const TCodec& Saver, const TFormatMemory& Memory);

// The row for a lower-cased extension (".bmp"), or null.
const TCodec* FindCodecByExtension(const TCodecTable& Table, std::string_view Extension);
// The row a conversion writes with, or null (also for stSource).
const TCodec* FindCodecBySaveType(const TCodecTable& Table, TSaveType Type);

}  // namespace skorvan
