// Planning an entry, on the job's thread and in list order before any work:
// its source and result names, the formats that read and write it, and
// which entry of the batch writes which result. Nothing on disk changes.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>
#include <optional>
#include <string>

#include "app/Codecs.h"
#include "app/NamePattern.h"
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
    // The entry's subfolder ("sub/" or ""), the source's file name up to its
    // last "." and the rest after that ".", as spelled: what the name
    // pattern is filled from.
    std::string Subfolder, SourceBase, SourceExtension;
    TNamePattern NamePattern;
    std::string SourceKey, ResultKey;  // the two files, however spelled
    std::optional<std::string> CollidesWith;  // the earlier entry with the same result
    TFormatMemory Memory;              // as the entries before it left it
    // The source's header, read when the entry was handed out, or the
    // error that read raised.
    std::optional<TImageHeader> Header;
    std::string HeaderError;
};

// The result paths the entries of a batch took, each as a 64-bit digest of
// its key with the list index of the entry that took it: 12 bytes an entry,
// so that a batch of ten thousand small files costs what a hundred do. (Two
// keys of a batch sharing a digest is a chance of about one in 10^11 at
// 10^4 entries.)
class TClaims {
public:
    // The index of the entry that took the result, if any.
    std::optional<std::uint32_t> Find(const std::string& ResultKey) const;
    bool Contains(const std::string& ResultKey) const { return Find(ResultKey).has_value(); }
    // Takes the result for the entry, replacing an earlier claim of it.
    void Put(const std::string& ResultKey, std::uint32_t Entry);
    void Clear();

private:
    static std::uint64_t Digest(const std::string& Key);
    std::size_t Slot(std::uint64_t Result) const;
    std::vector<std::uint64_t> FKeys;  // 0: empty
    std::vector<std::uint32_t> FEntries;
    std::size_t FCount = 0;
};

// The checks that need no image: names, formats, the size value, the name
// pattern, and that a size limit has a quality to lower. Raises
// EResizeError. The result is named by NameResult.
TEntryPlan PlanEntry(const std::string& Entry, const TResizeSettings& Settings, const TFormatTable& Formats);

// Names the plan's result by its name pattern, Index being the entry's
// place in the list from 0: stem, name, path and key. A pattern with the
// result's size needs the header read first (the header's error is raised
// where there is none). Raises EResizeError where the pattern gives no file
// name and where the result would replace its own source.
void NameResult(TEntryPlan& Plan, std::uint32_t Index);

// Decides, in entry order and before any work, which entry writes which
// result path, so that no result of the batch is lost to a later entry
// whatever the number of workers. Index is the plan's place in the list,
// EntryName gives the name at a place. Returns the entry an earlier claim
// belongs to when the plan collides with it and keeps its path (overwrite,
// or a dry run's note). The same source listed twice is no collision: its
// result is made again from the same file, and nothing is lost. A rename
// takes the next name free in the batch and, when FolderCounts, in the
// result folder too; one share of a batch leaves the folder out, since it
// cannot tell the other shares' results there from older files.
std::optional<std::string> ClaimResult(TEntryPlan& Plan, std::uint32_t Index, TClaims& Claimed,
                                       const std::function<std::string(std::uint32_t)>& EntryName,
                                       bool FolderCounts = true);

}  // namespace skorvan
