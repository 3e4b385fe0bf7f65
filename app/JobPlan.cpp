/*
 * Works out for each entry of a batch which file is read, which formats load and save it, and
 * where the result goes. PlanEntry checks the entry and settings and fills a TEntryPlan,
 * NameResult then gives it a name, path and key, and ClaimResult enters that key in the batch's
 * TClaims and settles collisions. The calls must come in that order, with the plan's Header filled
 * in before NameResult if the name pattern needs the size. Invalid input is reported by throwing
 * EResizeError.
 */
#include "app/JobPlan.h"

#include <algorithm>
#include <filesystem>
#include <ctime>
#include <functional>
#include <sys/stat.h>
#include <tuple>

#include "app/FileMask.h"
#include "app/SizeLimit.h"

namespace skorvan {

namespace fs = std::filesystem;

namespace {

// An entry names a file inside the source folder (a subfolder's file as
// "sub/name.jpg"), or a file elsewhere by its absolute path (one dropped on
// the window from another folder). Its result keeps the relative path, or
// the file name alone for an absolute entry, so it lands inside the result
// folder and nowhere else.
std::string EntryResultName(const std::string& Entry) {
    // Calls that take a C string stop at the first NUL, so the path opened would differ from the
    // name checked here.
    if (Entry.find('\0') != std::string::npos) throw EResizeError("Not a plain file name: \"" + Entry + "\"");
    if (Entry.starts_with('/')) {
        const std::string name = Entry.substr(Entry.rfind('/') + 1);
        if (name.empty() || name == "." || name == "..")
            throw EResizeError("Not a plain file name: \"" + Entry + "\"");
        return name;
    }
    // Every part a plain name: no "..", ".", or empty part to step out or
    // spell one file two ways.
    std::size_t begin = 0;
    // "sub/a.jpg" passes as "sub" and "a.jpg", while "sub//a.jpg", "sub/" and an empty entry fail
    // on an empty part.
    for (;;) {
        const std::size_t end = std::min(Entry.find('/', begin), Entry.size());
        const std::string_view part = std::string_view(Entry).substr(begin, end - begin);
        if (part.empty() || part == "." || part == "..")
            throw EResizeError((Entry.find('/') == std::string::npos ? "Not a plain file name: \""
                                                                     : "Not a path inside the source folder: \"") +
                               Entry + "\"");
        if (end == Entry.size()) break;
        begin = end + 1;
    }
    return Entry;
}

std::string EntrySourcePath(const std::string& SourceFolder, const std::string& Entry) {
    return Entry.starts_with('/') ? Entry : JoinPath(SourceFolder, Entry);
}

// Compares device and inode, so links to one file are recognised under different names. False when
// either file cannot be examined, as with a result that does not exist yet.
bool SameFile(const std::string& A, const std::string& B) {
    struct stat sa {}, sb {};
    return ::stat(A.c_str(), &sa) == 0 && ::stat(B.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The file's modification day in local time, YYYY-MM-DD.
std::string ModificationDate(const std::string& Path) {
    struct stat st {};
    std::tm day {};
    char text[16];
    if (::stat(Path.c_str(), &st) != 0 || ::localtime_r(&st.st_mtime, &day) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d", &day) == 0)
        throw EResizeError(Format(SFOpenError, {Path}));
    return text;
}

// One spelling per file, for comparing paths. weakly_canonical also accepts a path whose last
// parts do not exist, which a result not yet written needs; on an error the path is used as given.
std::string FileKey(const std::string& Path) {
    std::error_code ec;
    const fs::path key = fs::weakly_canonical(Path, ec);
    return ec ? Path : key.string();
}

}  // namespace

// For "sub/a.1.bmp" the folder is "sub/", the base "a.1" and the extension ".bmp". The result's
// name is not settled here, as it can depend on the entry's index, size or date.
TEntryPlan PlanEntry(const std::string& Entry, const TResizeSettings& Settings, const TFormatTable& Formats) {
    const std::string relative = EntryResultName(Entry);
    const std::size_t slash = relative.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : relative.substr(0, slash + 1);
    const std::string name = relative.substr(folder.size());
    // Base name up to the last ".", so a.1.bmp and a.2.bmp keep apart.
    const std::size_t dot = name.rfind('.');
    // Lower case for the format lookup only; ResultExtension below keeps the source's letter case,
    // so "A.JPG" saved as its source type stays ".JPG".
    const std::string extension = dot == std::string::npos ? "" : LowerCase(name.substr(dot));

    TEntryPlan plan;
    plan.Entry = Entry;
    plan.Settings = Settings;
    plan.Loader = FindFormatByExtension(Formats, extension);
    if (plan.Loader == nullptr)
        throw EResizeError(extension.empty() ? "No image format for a name without an extension"
                                             : "No image format for the extension " + extension);
    plan.Saver = plan.Loader;
    plan.Subfolder = folder;
    // Without a dot this is npos, and substr then takes the whole name.
    plan.SourceBase = name.substr(0, dot);
    plan.SourceExtension = dot == std::string::npos ? "" : name.substr(dot + 1);
    plan.ResultExtension = dot == std::string::npos ? "" : name.substr(dot);
    // A format that is read but never written (a phone's HEIC) keeps its
    // picture in a JPEG, as photographs are shared.
    const TSaveType type = Settings.SaveType == stSource && !plan.Loader->Can(fcWrite) ? stJpg : Settings.SaveType;
    // An explicit type takes the row's first extension even when it is the source's own format, so
    // a ".jpeg" file may change its extension.
    if (type != stSource) {
        plan.Saver = FindFormatBySaveType(Formats, type);
        if (plan.Saver == nullptr)
            throw EResizeError(Format("Saving as %s is not available", {SaveTypeText(type)}));
        plan.ResultExtension = plan.Saver->Extensions.front();
    }
    CheckSizeValue(Settings.SizeMode, Settings.SizeValue());
    // The pattern is parsed once here and kept in the plan; the error is thrown again with the
    // pattern's text added.
    try {
        plan.NamePattern = TNamePattern(Settings.NamePattern);
    } catch (const EResizeError& e) {
        throw EResizeError(Format("Invalid name pattern \"%s\": %s", {Settings.NamePattern, e.Message}));
    }
    // Tested against the saver, so this must follow the choice of the save type above.
    if (Settings.MaxFileSize > 0)
        if (const auto lossless = LosslessResult(*plan.Saver, Settings))
            throw EResizeError("The size limit needs a lossy result: " + *lossless);

    plan.SourcePath = EntrySourcePath(Settings.SourceFolder, Entry);
    plan.SourceKey = FileKey(plan.SourcePath);
    return plan;
}

// Fills in the result's stem, name, path and key. Index counts from 0, while the name's number
// counts from 1.
void NameResult(TEntryPlan& Plan, std::uint32_t Index) {
    TNameFields fields;
    fields.Name = Plan.SourceBase;
    fields.Extension = Plan.SourceExtension;
    fields.Index = Index + 1;
    if (Plan.NamePattern.NeedsSize()) {
        // The header is needed only for patterns that use the size; an entry without one fails
        // here with the reason stored in the plan.
        if (!Plan.Header) throw EResizeError(Plan.HeaderError);
        const auto [width, height] = UprightSize(Plan.Settings, *Plan.Header);
        std::tie(fields.Width, fields.Height) = ResultSize(Plan.Settings, width, height);
    }
    if (Plan.NamePattern.NeedsDate()) fields.Date = ModificationDate(Plan.SourcePath);
    // Kept without the extension, so that ClaimResult can put "-1" between the two.
    Plan.ResultStem = Plan.Subfolder + Plan.NamePattern.Expand(fields);
    Plan.ResultName = Plan.ResultStem + Plan.ResultExtension;
    Plan.ResultPath = JoinPath(Plan.Settings.ResultFolder, Plan.ResultName);
    // Checked on the files themselves, so a result path that reaches the source through a link is
    // refused too.
    if (SameFile(Plan.SourcePath, Plan.ResultPath))
        throw EResizeError("The result would replace its own source file " + Plan.ResultPath);
    Plan.ResultKey = FileKey(Plan.ResultPath);
}

std::uint64_t TClaims::Digest(const std::string& Key) {
    const std::uint64_t d = std::hash<std::string>{}(Key);
    return d == 0 ? 1 : d;  // 0 marks an empty slot
}

// Linear probing from the digest's low bits. The mask works because the table's size is a power of
// two, and the loop ends because Put keeps some slots empty. Must not be called on an empty table.
std::size_t TClaims::Slot(std::uint64_t Result) const {
    const std::size_t mask = FKeys.size() - 1;
    for (std::size_t i = Result & mask;; i = (i + 1) & mask)
        if (FKeys[i] == Result || FKeys[i] == 0) return i;
}

std::optional<std::uint32_t> TClaims::Find(const std::string& ResultKey) const {
    if (FKeys.empty()) return std::nullopt;
    const std::size_t i = Slot(Digest(ResultKey));
    if (FKeys[i] == 0) return std::nullopt;
    return FEntries[i];
}

// Adds the key or hands an existing one to the new entry. The first call makes 64 slots; those
// take 48 keys, and the next Put doubles the table.
void TClaims::Put(const std::string& ResultKey, std::uint32_t Entry) {
    // At most three quarters full, so that a probe ends soon.
    if (4 * (FCount + 1) > 3 * FKeys.size()) {
        auto keys = std::move(FKeys);
        auto entries = std::move(FEntries);
        FKeys.assign(std::max<std::size_t>(64, keys.size() * 2), 0);
        FEntries.assign(FKeys.size(), 0);
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (keys[k] != 0) {
                // The slot depends on the table's size, so each digest is placed afresh; the
                // digests are stored, so the keys themselves are not needed.
                const std::size_t i = Slot(keys[k]);
                FKeys[i] = keys[k];
                FEntries[i] = entries[k];
            }
    }
    const std::uint64_t result = Digest(ResultKey);
    const std::size_t i = Slot(result);
    if (FKeys[i] == 0) ++FCount;
    FKeys[i] = result;
    FEntries[i] = Entry;
}

void TClaims::Clear() {
    FKeys = {};
    FEntries = {};
    FCount = 0;
}

// Returns nothing when the result name now belongs to this entry, and otherwise the name of the
// entry that claimed it earlier. Only cpRename changes the plan.
std::optional<std::string> ClaimResult(TEntryPlan& Plan, std::uint32_t Index, TClaims& Claimed,
                                       const std::function<std::string(std::uint32_t)>& EntryName,
                                       bool FolderCounts) {
    const auto earlier = Claimed.Find(Plan.ResultKey);
    const std::string earlierEntry = earlier ? EntryName(*earlier) : "";
    // The same source listed twice, perhaps spelled differently, is no collision; the claim passes
    // to the later entry.
    if (!earlier || FileKey(EntrySourcePath(Plan.Settings.SourceFolder, earlierEntry)) == Plan.SourceKey) {
        Claimed.Put(Plan.ResultKey, Index);
        return std::nullopt;
    }
    switch (Plan.Settings.OnCollision) {
        case cpFail:
            // A dry run reports the collision through the return value instead of throwing.
            if (!Plan.Settings.DryRun)
                throw EResizeError(Format("%s was already written for %s in this batch",
                                          {Plan.ResultName, earlierEntry}));
            return earlierEntry;
        case cpOverwrite:
            // The table is left as it is, so the claim stays with the earlier entry.
            return earlierEntry;
        case cpRename:
            break;
    }
    // The next name free both on disk and in the batch.
    for (int n = 1;; ++n) {
        // If "a.jpg" is claimed, "a-1.jpg" is tried, then "a-2.jpg". The stem holds the subfolder,
        // so the name stays in it.
        const std::string name = Plan.ResultStem + "-" + IntToStr(n) + Plan.ResultExtension;
        const std::string path = JoinPath(Plan.Settings.ResultFolder, name);
        const std::string key = FileKey(path);
        std::error_code ec;
        // symlink_status does not follow links, so a link whose target is gone still counts as
        // taken. The source's key is tested apart because the folder may not count, and a new name
        // must not fall on the entry's own source.
        if (Claimed.Contains(key) || (FolderCounts && fs::exists(fs::symlink_status(path, ec))) ||
            key == Plan.SourceKey)
            continue;
        Plan.ResultName = name;
        Plan.ResultPath = path;
        Plan.ResultKey = key;
        // Claimed under the new key, so later entries in the batch avoid this name too.
        Claimed.Put(key, Index);
        return std::nullopt;
    }
}

}  // namespace skorvan
