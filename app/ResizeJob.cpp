#include "app/ResizeJob.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "app/FileMask.h"
#include "image/Limits.h"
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

// An entry names a file inside the source folder, or a file elsewhere by its
// absolute path (one dropped on the window from another folder). Either way
// its result is named after the file name alone, so it lands in the result
// folder and nowhere else.
std::string EntryFileName(const std::string& Entry) {
    const std::string name = Entry.starts_with('/') ? Entry.substr(Entry.rfind('/') + 1) : Entry;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        Entry.find('\0') != std::string::npos)
        throw EResizeError("Not a plain file name: \"" + Entry + "\"");
    return name;
}

std::string EntrySourcePath(const std::string& SourceFolder, const std::string& Entry) {
    return Entry.starts_with('/') ? Entry : JoinPath(SourceFolder, Entry);
}

bool SameFile(const std::string& A, const std::string& B) {
    struct stat sa {}, sb {};
    return ::stat(A.c_str(), &sa) == 0 && ::stat(B.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A new empty hidden file in the folder, private to the save of Target.
std::string CreateTemporary(const std::string& Folder, const std::string& Target) {
    // One generator per thread: workers save side by side.
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, ".skorvan-%ld-%016llx.tmp", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(random()));
        const std::string path = JoinPath(Folder, name);
        // 0666 like any file the codecs create, so the result gets the usual mode.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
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
    const TCodec* Loader = nullptr;
    const TCodec* Saver = nullptr;
    std::string SourcePath, ResultPath;
    std::string SourceKey, ResultKey;  // the two files, however spelled
    TFormatMemory Memory;              // as the entries before it left it
};

// One entry handed out. Entry and keys are fixed; the rest is written under
// the job's lock.
struct TResizeJob::TEntryRun {
    std::string Entry;
    std::string SourceKey, ResultKey;
    bool Done = false;
    bool Failed = false;
    bool Cancelled = false;  // stopped before it began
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
TEntryPlan PlanEntry(const std::string& Entry, const TResizeSettings& Settings, const TCodecTable& Codecs) {
    const std::string name = EntryFileName(Entry);
    // Base name up to the last ".", so a.1.bmp and a.2.bmp keep apart.
    const std::size_t dot = name.rfind('.');
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : LowerCase(name.substr(dot));

    TEntryPlan plan;
    plan.Entry = Entry;
    plan.Settings = Settings;
    plan.Loader = FindCodecByExtension(Codecs, extension);
    if (plan.Loader == nullptr)
        throw EResizeError(extension.empty() ? "No image format for a name without an extension"
                                             : "No image format for the extension " + extension);
    plan.Saver = plan.Loader;
    std::string resultName = name;
    if (Settings.SaveType != stSource) {
        plan.Saver = FindCodecBySaveType(Codecs, Settings.SaveType);
        if (plan.Saver == nullptr)
            throw EResizeError(Format("Saving as %s is not available", {SaveTypeText(Settings.SaveType)}));
        resultName = base + plan.Saver->ResultExtension;
    }
    CheckSizeValue(Settings.SizeMode, Settings.SizeValue());

    plan.SourcePath = EntrySourcePath(Settings.SourceFolder, Entry);
    plan.ResultPath = JoinPath(Settings.ResultFolder, resultName);
    ForceFolders(Settings.ResultFolder);
    if (SameFile(plan.SourcePath, plan.ResultPath))
        throw EResizeError("The result would replace its own source file " + plan.ResultPath);
    plan.SourceKey = FileKey(plan.SourcePath);
    plan.ResultKey = FileKey(plan.ResultPath);
    return plan;
}

// Resizes one entry and writes its result; raises on any failure, leaving
// no file behind for it. Everything it uses is its own.
void ResizeEntry(const TEntryPlan& Plan) {
    const TResizeSettings& settings = Plan.Settings;
    TSourceImage source;
    TFormatMemory memory = Plan.Memory;
    Plan.Loader->Load(Plan.SourcePath, source, memory);
    if (source.Picture.Empty()) throw EResizeError("The source image is empty");
    const auto [width, height] =
        TargetSize(source.Picture.Width(), source.Picture.Height(), settings.SizeMode, settings.SizeValue());

    // Stretch writes every pixel of the result: nothing to fill or convert.
    TBitmap result;
    result.SetSize24Unfilled(width, height);
    Stretch(source.Picture, result, Lanczos3Filter, 3.0f);

    // Written beside its final name and renamed into place, so a failed save
    // leaves neither a partial file nor a destroyed earlier result.
    const std::string temporary = CreateTemporary(settings.ResultFolder, Plan.ResultPath);
    try {
        Plan.Saver->Save(result, source, memory, settings, temporary);
        if (::rename(temporary.c_str(), Plan.ResultPath.c_str()) != 0)
            throw EFCreateError(Format(SFCreateError, {Plan.ResultPath}) + ": " + std::strerror(errno));
    } catch (Exception& e) {
        ::unlink(temporary.c_str());
        ReplaceAll(e.Message, temporary, Plan.ResultPath);
        throw;
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

}  // namespace

TResizeJob::TResizeJob(TJobView& View, int Workers, const TCodecTable& Codecs)
    : FView(View), FCodecs(Codecs), FWorkers(std::max(0, Workers)) {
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
        if (run->Failed) {
            ++FTally.Failed;
            FFailures.emplace_back(run->Entry, run->Message);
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
        if (auto failure = Attempt([&] { plan = PlanEntry(run->Entry, FView.Settings(), FCodecs); })) {
            run->Done = run->Failed = true;
            run->Message = std::move(*failure);
            FInFlight.push_back(std::move(run));
            ++FNext;
            continue;
        }
        // Results in flight may be this entry's source or share its
        // result's name: it waits for them, as it would one at a time.
        if (Clashes(plan)) return;
        run->SourceKey = plan.SourceKey;
        run->ResultKey = plan.ResultKey;
        plan.Memory = FMemory;
        // The header alone tells what the load will leave; a file it cannot
        // read changes nothing here and fails its entry in the worker.
        Attempt([&] { plan.Loader->ReadMemory(plan.SourcePath, FMemory); });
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
            auto failure = Attempt([&] { ResizeEntry(plan); });
            std::lock_guard<std::mutex> guard(FLock);
            run->Done = true;
            run->Failed = failure.has_value();
            if (failure) run->Message = std::move(*failure);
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
    auto failures = std::move(FFailures);
    FFailures.clear();
    auto summary = std::move(FSummary);
    FSummary.reset();
    for (const auto& [entry, message] : failures) FView.ReportFailure(entry, message);
    if (summary) FView.ReportSummary(*summary);
}


}  // namespace skorvan
