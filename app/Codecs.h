// The codec table: how the job loads a file into SourceBitmap and saves
// ResultBitmap, chosen by the lower-cased extension or by the save type.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ResizeSettings.h"
#include "app/WorkingObjects.h"

namespace skorvan {

struct TCodec {
    TSaveType SaveType;                   // the conversion that writes this format
    std::vector<std::string> Extensions;  // lower-case, with the "."
    std::string ResultExtension;          // of converted results
    // Decodes the file into Target: the job's SourceBitmap, or the preview's
    // ResultBitmap (the preview uses the two bitmaps with roles exchanged).
    std::function<void(TWorkingObjects& Objects, const std::string& FileName, TBitmap& Target)>
        Load;
    // Writes Objects.ResultBitmap into the file (created or replaced).
    std::function<void(TWorkingObjects& Objects, const std::string& FileName,
                       const TResizeSettings& Settings)>
        Save;
};

using TCodecTable = std::vector<TCodec>;

// Every format the program reads and writes; a new format is one more row.
const TCodecTable& DefaultCodecs();

// The row for a lower-cased extension (".bmp"), or null.
const TCodec* FindCodecByExtension(const TCodecTable& Table, std::string_view Extension);
// The row a conversion writes with, or null (also for stSource).
const TCodec* FindCodecBySaveType(const TCodecTable& Table, TSaveType Type);

}  // namespace skorvan
