#include "app/JobPlan.h"

#include <filesystem>
#include <sys/stat.h>

#include "app/FileMask.h"

namespace skorvan {

namespace fs = std::filesystem;

namespace {

// An entry names a file inside the source folder (a subfolder's file as
// "sub/name.jpg"), or a file elsewhere by its absolute path (one dropped on
// the window from another folder). Its result keeps the relative path, or
// the file name alone for an absolute entry, so it lands inside the result
// folder and nowhere else.
std::string EntryResultName(const std::string& Entry) {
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

bool SameFile(const std::string& A, const std::string& B) {
    struct stat sa {}, sb {};
    return ::stat(A.c_str(), &sa) == 0 && ::stat(B.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string FileKey(const std::string& Path) {
    std::error_code ec;
    const fs::path key = fs::weakly_canonical(Path, ec);
    return ec ? Path : key.string();
}

}  // namespace

TEntryPlan PlanEntry(const std::string& Entry, const TResizeSettings& Settings, const TFormatTable& Formats) {
    const std::string relative = EntryResultName(Entry);
    const std::size_t slash = relative.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : relative.substr(0, slash + 1);
    const std::string name = relative.substr(folder.size());
    // Base name up to the last ".", so a.1.bmp and a.2.bmp keep apart.
    const std::size_t dot = name.rfind('.');
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : LowerCase(name.substr(dot));

    TEntryPlan plan;
    plan.Entry = Entry;
    plan.Settings = Settings;
    plan.Loader = FindFormatByExtension(Formats, extension);
    if (plan.Loader == nullptr)
        throw EResizeError(extension.empty() ? "No image format for a name without an extension"
                                             : "No image format for the extension " + extension);
    plan.Saver = plan.Loader;
    plan.ResultStem = folder + name.substr(0, dot);
    plan.ResultExtension = dot == std::string::npos ? "" : name.substr(dot);
    if (Settings.SaveType != stSource) {
        plan.Saver = FindFormatBySaveType(Formats, Settings.SaveType);
        if (plan.Saver == nullptr)
            throw EResizeError(Format("Saving as %s is not available", {SaveTypeText(Settings.SaveType)}));
        plan.ResultStem = folder + base;
        plan.ResultExtension = plan.Saver->Extensions.front();
    }
    CheckSizeValue(Settings.SizeMode, Settings.SizeValue());

    plan.SourcePath = EntrySourcePath(Settings.SourceFolder, Entry);
    plan.ResultName = plan.ResultStem + plan.ResultExtension;
    plan.ResultPath = JoinPath(Settings.ResultFolder, plan.ResultName);
    if (SameFile(plan.SourcePath, plan.ResultPath))
        throw EResizeError("The result would replace its own source file " + plan.ResultPath);
    plan.SourceKey = FileKey(plan.SourcePath);
    plan.ResultKey = FileKey(plan.ResultPath);
    return plan;
}

std::optional<std::string> ClaimResult(TEntryPlan& Plan, std::map<std::string, TClaim>& Claimed) {
    const auto earlier = Claimed.find(Plan.ResultKey);
    if (earlier == Claimed.end() || earlier->second.SourceKey == Plan.SourceKey) {
        Claimed.insert_or_assign(Plan.ResultKey, TClaim{Plan.Entry, Plan.SourceKey});
        return std::nullopt;
    }
    switch (Plan.Settings.OnCollision) {
        case cpFail:
            if (!Plan.Settings.DryRun)
                throw EResizeError(Format("%s was already written for %s in this batch",
                                          {Plan.ResultName, earlier->second.Entry}));
            return earlier->second.Entry;
        case cpOverwrite:
            return earlier->second.Entry;
        case cpRename:
            break;
    }
    // The next name free both on disk and in the batch.
    for (int n = 1;; ++n) {
        const std::string name = Plan.ResultStem + "-" + IntToStr(n) + Plan.ResultExtension;
        const std::string path = JoinPath(Plan.Settings.ResultFolder, name);
        const std::string key = FileKey(path);
        std::error_code ec;
        if (Claimed.contains(key) || fs::exists(fs::symlink_status(path, ec)) || key == Plan.SourceKey) continue;
        Plan.ResultName = name;
        Plan.ResultPath = path;
        Plan.ResultKey = key;
        Claimed.emplace(key, TClaim{Plan.Entry, Plan.SourceKey});
        return std::nullopt;
    }
}

}  // namespace skorvan
