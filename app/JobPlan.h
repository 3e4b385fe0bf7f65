// Planning an entry, on the job's thread and in list order before any work:
// its source and result names, the formats that read and write it, and
// which entry of the batch writes which result. Nothing on disk changes.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "app/Codecs.h"
#include "app/ResizeSettings.h"
#include "app/TargetSize.h"
#include "image/ImageFormat.h"

namespace skorvan {

// Everything a worker needs for one entry, fixed when it is handed out.
struct TEntryPlan {
    std::string Entry;
    TResizeSettings Settings;
    const TImageFormat* Loader = nullptr;
    const TImageFormat* Saver = nullptr;
    std::string SourcePath, ResultPath;
    // The result inside the result folder ("sub/a.jpg"), as stem and extension.
    std::string ResultName, ResultStem, ResultExtension;
    std::string SourceKey, ResultKey;  // the two files, however spelled
    std::optional<std::string> CollidesWith;  // the earlier entry with the same result
    TFormatMemory Memory;              // as the entries before it left it
    // The source's header, read when the entry was handed out, or the
    // error that read raised.
    std::optional<TImageHeader> Header;
    std::string HeaderError;
};

// An entry that took a result path, and its source file's key.
struct TClaim {
    std::string Entry;
    std::string SourceKey;
};

// The checks that need no image: names, formats, the size value, and that
// the result would not replace its own source. Raises EResizeError.
TEntryPlan PlanEntry(const std::string& Entry, const TResizeSettings& Settings, const TFormatTable& Formats);

// Decides, in entry order and before any work, which entry writes which
// result path, so that no result of the batch is lost to a later entry
// whatever the number of workers. Claimed maps a result key to the entry
// that took it and its source's key. Returns the entry an earlier claim
// belongs to when the plan collides with it and keeps its path (overwrite,
// or a dry run's note). The same source listed twice is no collision: its
// result is made again from the same file, and nothing is lost.
std::optional<std::string> ClaimResult(TEntryPlan& Plan, std::map<std::string, TClaim>& Claimed);

}  // namespace skorvan
