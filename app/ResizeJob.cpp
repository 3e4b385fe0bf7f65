#include "app/ResizeJob.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "app/AlphaResize.h"
#include "image/Classes.h"
#include "app/FileMask.h"
#include "image/Limits.h"
#include "image/Metadata.h"
#include "image/Resample.h"

namespace skorvan {

namespace fs = std::filesystem;

namespace {

// trunc of the exact product or quotient of a size value and the float
// aspect ratio. The float converts to double exactly; for any side within
// the image limits (value <= 2^28) the product is exact in double and the
// quotient lies at least 2^-24 from an integer, far more than its rounding
// error, so truncation never lands on the wrong integer.
std::int64_t TruncSide(double Exact) {
    constexpr double Cap = 1e15;  // far above every limit, inside int64
    return Exact >= Cap ? static_cast<std::int64_t>(Cap) : static_cast<std::int64_t>(Exact);
}

void CheckSizeValue(TSizeMode Mode, std::int32_t Value) {
    if (Mode < smPercent || Mode > smHeight) throw EResizeError("Unknown size mode " + IntToStr(Mode));
    if (Value <= 0)
        throw EResizeError(Format("Invalid size value %d for the size mode %s: it must be 1 or more",
                                  {IntToStr(Value), SizeModeName(Mode)}));
}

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

// A new empty hidden file in the folder, private to the save of Target,
// and the descriptor that created it: the result is written through it and
// never reopened by name.
std::pair<std::string, int> CreateTemporary(const std::string& Folder, const std::string& Target) {
    // One generator per thread: workers save side by side.
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, ".skorvan-%ld-%016llx.tmp", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(random()));
        const std::string path = JoinPath(Folder, name);
        // 0666 like any file created for writing, so the result gets the usual mode.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return {path, fd};
        if (errno != EEXIST)
            throw EFCreateError(Format(SFCreateError, {Target}) + ": " + std::strerror(errno));
    }
    throw EFCreateError(Format(SFCreateError, {Target}));
}

void ReplaceAll(std::string& Text, const std::string& From, const std::string& To) {
    for (std::size_t at = Text.find(From); at != std::string::npos; at = Text.find(From, at + To.size()))
        Text.replace(at, From.size(), To);
}

}  // namespace

std::string TJobSummary::Text() const {
    if (Failed == 0) return "";
    return Format("%d of %d %s failed", {IntToStr(Failed), IntToStr(Count), Count == 1 ? "image" : "images"});
}

// Going through double first rounds correctly: with heights up to 2^28 (the
// image limit) the exact quotient never lies near enough to a float rounding
// boundary for the double rounding to change the float.
float AspectRatio(int Width, int Height) {
    return static_cast<float>(static_cast<double>(Width) / static_cast<double>(Height));
}

std::pair<int, int> TargetSize(int SourceWidth, int SourceHeight, TSizeMode Mode, std::int32_t Value) {
    CheckSizeValue(Mode, Value);
    if (SourceWidth < 1 || SourceHeight < 1) throw EResizeError("The source image is empty");
    std::int64_t width = 0, height = 0;
    const float aspect = AspectRatio(SourceWidth, SourceHeight);
    switch (Mode) {
        case smPercent:
            width = std::int64_t{SourceWidth} * Value / 100;
            height = std::int64_t{SourceHeight} * Value / 100;
            break;
        case smPixels:
            if (aspect >= 1.0f) {
                width = Value;
                height = TruncSide(static_cast<double>(Value) / static_cast<double>(aspect));
            } else {
                height = Value;
                width = TruncSide(static_cast<double>(Value) * static_cast<double>(aspect));
            }
            break;
        case smWidth:
            width = Value;
            height = TruncSide(static_cast<double>(Value) / static_cast<double>(aspect));
            break;
        case smHeight:
            height = Value;
            width = TruncSide(static_cast<double>(Value) * static_cast<double>(aspect));
            break;
    }
    // A very thin source would give a side of 0.
    width = std::max<std::int64_t>(width, 1);
    height = std::max<std::int64_t>(height, 1);
    CheckImageSize(width, height);
    return {static_cast<int>(width), static_cast<int>(height)};
}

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

// One entry handed out. Entry and keys are fixed; the rest is written under
// the job's lock.
struct TResizeJob::TEntryRun {
    std::string Entry;
    std::string SourceKey, ResultKey;
    bool Done = false;
    bool Failed = false;
    bool Cancelled = false;  // stopped before it began
    bool Planned = false;    // a dry run's entry: Message is its line
    std::string Message;
};

namespace {

// Runs Do; on an error, its message.
std::optional<std::string> Attempt(const std::function<void()>& Do) {
    try {
        Do();
        return std::nullopt;
    } catch (const Exception& e) {
        return e.Message;
    } catch (const std::bad_alloc&) {
        return std::string(SOutOfMemory);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

std::string FileKey(const std::string& Path) {
    std::error_code ec;
    const fs::path key = fs::weakly_canonical(Path, ec);
    return ec ? Path : key.string();
}

// The checks that need no image, and the result folder: an entry that
// passes them is loaded.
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
    if (!Settings.DryRun) ForceFolders(folder.empty() ? Settings.ResultFolder : JoinPath(Settings.ResultFolder, folder));
    if (SameFile(plan.SourcePath, plan.ResultPath))
        throw EResizeError("The result would replace its own source file " + plan.ResultPath);
    plan.SourceKey = FileKey(plan.SourcePath);
    plan.ResultKey = FileKey(plan.ResultPath);
    return plan;
}

// Decides, in entry order and before any work, which entry writes which
// result path, so that no result of the batch is lost to a later entry
// whatever the number of workers. Claimed maps a result key to the entry
// that took it and its source's key. Returns the entry an earlier claim
// belongs to when the plan collides with it and keeps its path (overwrite,
// or a dry run's note). The same source listed twice is no collision: its
// result is made again from the same file, and nothing is lost.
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

// The size of a source of Width x Height for the entry's settings: the
// target size, or the source's own where it already fits and may not grow.
std::pair<int, int> ResultSize(const TResizeSettings& Settings, int Width, int Height) {
    const auto target = TargetSize(Width, Height, Settings.SizeMode, Settings.SizeValue());
    if (Settings.NoEnlarge && Width <= target.first && Height <= target.second) return {Width, Height};
    return target;
}

bool Turned(int Orientation) { return Orientation >= 5 && Orientation <= 8; }

// What the entry would do, in one line, from its header alone: source and
// its size (upright), result and its size, and what its result path meets.
std::string DescribeEntry(const TEntryPlan& Plan) {
    if (!Plan.Header) throw EResizeError(Plan.HeaderError);
    const TImageHeader& header = *Plan.Header;
    if (header.Width <= 0 || header.Height <= 0) throw EResizeError("The source image is empty");
    CheckImageSize(header.Width, header.Height);
    const bool turned = Plan.Settings.AutoOrient && Turned(header.Orientation);
    const int sourceWidth = turned ? header.Height : header.Width;
    const int sourceHeight = turned ? header.Width : header.Height;
    const auto [width, height] = ResultSize(Plan.Settings, sourceWidth, sourceHeight);
    std::string line = Plan.Entry + " " + IntToStr(sourceWidth) + "x" + IntToStr(sourceHeight) + " -> " +
                       Plan.ResultPath + " " + IntToStr(width) + "x" + IntToStr(height);
    std::error_code ec;
    if (Plan.CollidesWith)
        line += Plan.Settings.OnCollision == cpFail ? "; collides with " + *Plan.CollidesWith + ", not written"
                                                    : "; collides with " + *Plan.CollidesWith + ", replaces its result";
    else if (fs::exists(fs::symlink_status(Plan.ResultPath, ec)))
        line += "; replaces an existing file";
    return line;
}

// What a result carries of its source's metadata.
TEncodeOptions EncodeOptions(const TResizeSettings& Settings, const TImageMetadata& Source, int Width, int Height) {
    TEncodeOptions options;
    options.Quality = Settings.ImageQuality;
    if (!Settings.Strip) {
        options.Metadata.ICCProfile = Source.ICCProfile;
        // Pixels turned upright carry orientation 1; unturned ones keep the
        // source's, so that they show as the source does.
        const int orientation = Settings.AutoOrient ? 1 : ExifOrientation(Source.Exif);
        options.Metadata.Exif = ExifForResult(Source.Exif, orientation, Width, Height);
    }
    return options;
}

// Resizes one entry and writes its result; raises on any failure, leaving
// no file behind for it. Everything it uses is its own.
void ResizeEntry(const TFormatTable& Formats, const TEntryPlan& Plan) {
    const TResizeSettings& settings = Plan.Settings;
    TFormatMemory memory = Plan.Memory;
    TDecodedImage source;
    TDecodeOptions decode;
    // A load changes no form that decides whether the result holds opacity
    // except a TGA's, whose decode gives its alpha plane anyway.
    decode.KeepAlpha = settings.KeepAlpha && Plan.Saver->SavesAlpha(memory);
    DecodeFile(Formats, *Plan.Loader, Plan.SourcePath, source, memory, decode);
    if (source.Picture.Empty()) throw EResizeError("The source image is empty");
    if (settings.AutoOrient) {
        const int orientation = ExifOrientation(source.Metadata.Exif);
        ApplyOrientation(source.Picture, orientation);
        if (!source.Alpha.Empty()) ApplyOrientation(source.Alpha, orientation);
    }
    const auto [width, height] = ResultSize(settings, source.Picture.Width(), source.Picture.Height());

    // Stretch writes every pixel of the result: nothing to fill or convert.
    // The encoders read it by rows, so its rows are packed.
    TBitmap result;
    result.SetSize24Unfilled(width, height, true);
    TAlphaPlane resultAlpha;
    const bool savesAlpha = !source.Alpha.Empty() && Plan.Saver->SavesAlpha(memory);
    if (settings.KeepAlpha && savesAlpha) {
        StretchPremultiplied(source.Picture, source.Alpha, result, resultAlpha);
    } else {
        Stretch(source.Picture, result, Lanczos3Filter, 3.0f);
        if (savesAlpha && Plan.Saver->Can(fcAlphaByDefault)) resultAlpha = StretchPlane(source.Alpha, width, height);
    }
    const TEncodeOptions encode = EncodeOptions(settings, source.Metadata, width, height);

    // Written beside its final name and renamed into place, so a failed save
    // leaves neither a partial file nor a destroyed earlier result.
    const std::string folder = Plan.ResultPath.substr(0, Plan.ResultPath.rfind('/') + 1);
    auto [temporary, fd] = CreateTemporary(folder.empty() ? "." : folder, Plan.ResultPath);
    try {
        THandleStream stream(fd);
        Plan.Saver->Encode(stream, result, resultAlpha, memory, encode);
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0 && errno != EINTR) throw EWriteError(SWriteError);
        if (settings.KeepTime) {
            struct stat st {};
            if (::stat(Plan.SourcePath.c_str(), &st) == 0) {
                const timespec times[2] = {st.st_atim, st.st_mtim};
                ::utimensat(AT_FDCWD, temporary.c_str(), times, 0);
            }
        }
        if (::rename(temporary.c_str(), Plan.ResultPath.c_str()) != 0)
            throw EFCreateError(Format(SFCreateError, {Plan.ResultPath}) + ": " + std::strerror(errno));
    } catch (Exception& e) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        ReplaceAll(e.Message, temporary, Plan.ResultPath);
        throw;
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
}

}  // namespace

TResizeJob::TResizeJob(TJobView& View, int Workers, const TFormatTable& Formats)
    : FView(View), FFormats(Formats), FWorkers(std::max(0, Workers)) {
    if (FWorkers > 0) FPool = std::make_unique<TWorkerPool>(FWorkers);
}

TResizeJob::~TResizeJob() {
    std::lock_guard<std::mutex> guard(FLock);
    for (const auto& run : FInFlight) run->Cancelled = !run->Done;
}

void TResizeJob::Start() {
    if (FState != jsIdle) return;
    FView.SetButtonCaption(SStopCaption);
    FView.SetTimerEnabled(true);
    // The result folder is created as each entry is handed out, from the
    // settings of that moment; paths are joined in full, so no current
    // directory is changed.
    FCount = std::max(0, FView.EntryCount());
    FLast = FCount;
    FTally = TJobSummary{FCount, 0, 0};
    FClaimed.clear();
    FState = jsRunning;
    Advance();
    FView.SetProgress(0);
    FView.SetStatusText("");
    DeliverReports();
}

void TResizeJob::Stop() {
    if (FState != jsRunning) return;
    FState = jsStopping;
    {
        // Entries waiting for a worker are dropped; the ones begun finish.
        std::lock_guard<std::mutex> guard(FLock);
        for (const auto& run : FInFlight) run->Cancelled = !run->Done;
    }
    Advance();
    DeliverReports();
}

void TResizeJob::Tick() {
    if (FState == jsIdle) return;
    Advance();
    DeliverReports();
    FView.SetSourceCountCaption("Images: " + IntToStr(FView.SourceFileCount()));
    FView.SetResultCountCaption("Images: " + IntToStr(FView.EntryCount()));
    FView.ProcessMessages();
}

void TResizeJob::WaitForEntry(int Milliseconds) {
    std::unique_lock<std::mutex> lock(FLock);
    FDone.wait_for(lock, std::chrono::milliseconds(Milliseconds),
                   [this] { return FInFlight.empty() || FInFlight.front()->Done; });
}

void TResizeJob::Advance() {
    int shown = Collect();
    HandOut();
    shown += Collect();  // one-at-a-time: the entry just run
    // The step after the last entry shown ends the job, as the tick after
    // the last entry always did.
    if (shown == 0 && FInFlight.empty() && (FState == jsStopping || FNext >= FLast)) {
        const bool ranThrough = FState == jsRunning;
        ToIdle();
        if (ranThrough) FSummary = FTally;
    }
}

int TResizeJob::Collect() {
    int collected = 0;
    while (!FInFlight.empty()) {
        const std::shared_ptr<TEntryRun> run = FInFlight.front();
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (!run->Done) break;
        }
        FInFlight.pop_front();
        if (run->Cancelled) continue;
        ++collected;
        // A failed entry is reported and skipped, never retried.
        if (run->Planned) FReports.push_back({true, run->Entry, run->Message});
        if (run->Failed) {
            ++FTally.Failed;
            if (!run->Planned) FReports.push_back({false, run->Entry, run->Message});
        } else {
            ++FTally.Written;
        }
        if (FState == jsRunning) {
            FView.SetStatusText(" Resize: " + run->Entry);
            FView.SetProgress(static_cast<int>(std::int64_t{ProgressMax} * FIndex / FCount));
        }
        ++FIndex;
    }
    return collected;
}

void TResizeJob::HandOut() {
    const std::size_t window = FWorkers == 0 ? 1 : 2 * std::size_t(FWorkers);
    while (FState == jsRunning && FNext < FLast && FInFlight.size() < window) {
        // Entries removed during the job end it: an index past the list's
        // current end is never read.
        if (FNext >= FView.EntryCount()) {
            FLast = FNext;
            return;
        }
        auto run = std::make_shared<TEntryRun>();
        run->Entry = FView.Entry(FNext);
        TEntryPlan plan;
        plan.Entry = run->Entry;
        const auto fail = [&](std::string Message) {
            run->Done = run->Failed = true;
            run->Message = std::move(Message);
            FInFlight.push_back(std::move(run));
            ++FNext;
        };
        if (auto failure = Attempt([&] { plan = PlanEntry(run->Entry, FView.Settings(), FFormats); })) {
            fail(std::move(*failure));
            continue;
        }
        // Results in flight may be this entry's source or share its
        // result's name: it waits for them, as it would one at a time.
        if (Clashes(plan)) return;
        // Claimed once the entry is surely handed out, so never twice.
        if (auto failure = Attempt([&] { plan.CollidesWith = ClaimResult(plan, FClaimed); })) {
            fail(std::move(*failure));
            continue;
        }
        run->SourceKey = plan.SourceKey;
        run->ResultKey = plan.ResultKey;
        plan.Memory = FMemory;
        // The header alone tells what the load will leave (and all a dry run
        // prints); a file it cannot read fails its entry in the worker.
        if (auto failure = Attempt([&] {
                plan.Header = ReadFileHeader(FFormats, *plan.Loader, plan.SourcePath, FMemory, TDecodeLimits{});
            }))
            plan.HeaderError = std::move(*failure);
        FInFlight.push_back(run);
        ++FNext;
        auto task = [this, run, plan = std::move(plan)] {
            {
                std::lock_guard<std::mutex> guard(FLock);
                if (run->Cancelled) {
                    run->Done = true;
                    FDone.notify_all();
                    return;
                }
            }
            std::string line;
            auto failure = Attempt([&] {
                if (plan.Settings.DryRun)
                    line = DescribeEntry(plan);
                else
                    ResizeEntry(FFormats, plan);
            });
            std::lock_guard<std::mutex> guard(FLock);
            run->Done = true;
            run->Planned = !failure && plan.Settings.DryRun;
            // A dry run fails what the real run would fail.
            run->Failed = failure.has_value() || (run->Planned && plan.CollidesWith && plan.Settings.OnCollision == cpFail);
            run->Message = failure ? std::move(*failure) : std::move(line);
            FDone.notify_all();
        };
        if (FPool)
            FPool->Run(std::move(task));
        else
            task();
    }
}

bool TResizeJob::Clashes(const TEntryPlan& Plan) const {
    for (const auto& run : FInFlight)
        if (!run->ResultKey.empty() &&
            (run->ResultKey == Plan.SourceKey || run->ResultKey == Plan.ResultKey || run->SourceKey == Plan.ResultKey))
            return true;
    return false;
}

void TResizeJob::ToIdle() {
    FIndex = 0;
    FNext = 0;
    FView.SetButtonCaption(SResizeCaption);
    FView.SetTimerEnabled(false);
    FState = jsIdle;
    FView.SetProgress(0);
    FView.SetStatusText("");
}

void TResizeJob::DeliverReports() {
    auto reports = std::move(FReports);
    FReports.clear();
    auto summary = std::move(FSummary);
    FSummary.reset();
    for (const auto& report : reports) {
        if (report.Plan)
            FView.ReportPlan(report.Message);
        else
            FView.ReportFailure(report.Entry, report.Message);
    }
    if (summary) FView.ReportSummary(*summary);
}


}  // namespace skorvan
