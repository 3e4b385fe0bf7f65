#include "app/ResizeJob.h"

#include <algorithm>
#include <cerrno>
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
    static std::mt19937_64 random{std::random_device{}()};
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

TResizeJob::TResizeJob(TJobView& View, TWorkingObjects& Objects, const TCodecTable& Codecs)
    : FView(View), FObjects(Objects), FCodecs(Codecs) {}

void TResizeJob::Start() {
    if (FRunning) return;
    FView.SetButtonCaption(SStopCaption);
    FView.SetTimerEnabled(true);
    // The result folder is created by each step, which reads the settings
    // afresh; paths are joined in full, so no current directory is changed.
    FCount = std::max(0, FView.EntryCount());
    FTally = TJobSummary{FCount, 0, 0};
    FInStart = true;
    Step();
    FInStart = false;
    FRunning = !FRunning;
    FView.SetProgress(0);
    FView.SetStatusText("");
    DeliverReports();
}

void TResizeJob::Stop() {
    if (!FRunning) return;
    ToIdle();
}

void TResizeJob::ToIdle() {
    FIndex = 0;
    FView.SetButtonCaption(SResizeCaption);
    FView.SetTimerEnabled(false);
    FRunning = !FRunning;
    FView.SetProgress(0);
    FView.SetStatusText("");
}

void TResizeJob::EndJob() {
    ToIdle();
    FSummaryPending = true;
    if (!FInStart) DeliverReports();
}

void TResizeJob::Step() {
    // Entries removed during the job end it: an index past the list's
    // current end is never read.
    if (FIndex >= FCount || FIndex >= FView.EntryCount()) {
        EndJob();
        return;
    }
    const std::string entry = FView.Entry(FIndex);
    // A failed entry is reported and skipped, never retried.
    bool failed = true;
    std::string message;
    try {
        ResizeEntry(entry, FView.Settings());
        failed = false;
    } catch (const Exception& e) {
        message = e.Message;
    } catch (const std::bad_alloc&) {
        message = SOutOfMemory;
    } catch (const std::exception& e) {
        message = e.what();
    }
    if (failed) {
        ++FTally.Failed;
        FPendingFailures.emplace_back(entry, message);
    } else {
        ++FTally.Written;
    }
    FView.SetStatusText(" Resize: " + entry);
    FView.SetProgress(static_cast<int>(std::int64_t{ProgressMax} * FIndex / FCount));
    ++FIndex;
    if (!FInStart) DeliverReports();
}

void TResizeJob::Tick() {
    // A stray tick while idle, or one arriving inside the previous tick's
    // event processing, is dropped: each entry runs once, in order.
    if (!FRunning || FInTick) return;
    struct TTickGuard {
        bool& Flag;
        explicit TTickGuard(bool& f) : Flag(f) { Flag = true; }
        ~TTickGuard() { Flag = false; }
    } guard(FInTick);
    Step();
    FView.SetSourceCountCaption("Images: " + IntToStr(FView.SourceFileCount()));
    FView.SetResultCountCaption("Images: " + IntToStr(FView.EntryCount()));
    FView.ProcessMessages();
}

void TResizeJob::DeliverReports() {
    auto failures = std::move(FPendingFailures);
    FPendingFailures.clear();
    for (const auto& [entry, message] : failures) FView.ReportFailure(entry, message);
    if (FSummaryPending) {
        FSummaryPending = false;
        FView.ReportSummary(FTally);
    }
}

void TResizeJob::ResizeEntry(const std::string& Entry, const TResizeSettings& Settings) {
    const std::string name = EntryFileName(Entry);
    // Base name up to the last ".", so a.1.bmp and a.2.bmp keep apart.
    const std::size_t dot = name.rfind('.');
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : LowerCase(name.substr(dot));

    const TCodec* loader = FindCodecByExtension(FCodecs, extension);
    if (loader == nullptr)
        throw EResizeError(extension.empty() ? "No image format for a name without an extension"
                                             : "No image format for the extension " + extension);
    const TCodec* saver = loader;
    std::string resultName = name;
    if (Settings.SaveType != stSource) {
        saver = FindCodecBySaveType(FCodecs, Settings.SaveType);
        if (saver == nullptr)
            throw EResizeError(Format("Saving as %s is not available", {SaveTypeText(Settings.SaveType)}));
        resultName = base + saver->ResultExtension;
    }
    const std::int32_t value = Settings.SizeValue();
    CheckSizeValue(Settings.SizeMode, value);

    const std::string sourcePath = EntrySourcePath(Settings.SourceFolder, Entry);
    const std::string resultPath = JoinPath(Settings.ResultFolder, resultName);
    ForceFolders(Settings.ResultFolder);
    if (SameFile(sourcePath, resultPath))
        throw EResizeError("The result would replace its own source file " + resultPath);

    TBitmap& source = FObjects.SourceBitmap;
    TBitmap& result = FObjects.ResultBitmap;
    loader->Load(FObjects, sourcePath, FObjects.SourceBitmap);
    if (source.Empty()) throw EResizeError("The source image is empty");
    const auto [width, height] = TargetSize(source.Width(), source.Height(), Settings.SizeMode, value);

    // A fresh image: nothing of an earlier load (header form, resolution,
    // palette, transparency mark) may reach this result.
    result.Assign(nullptr);
    result.SetTransparent(false);
    result.SetTransparentColor(clDefault);
    result.SetWidth(width);
    result.SetHeight(height);
    Stretch(source, result, Lanczos3Filter, 3.0f);

    // Written beside its final name and renamed into place, so a failed save
    // leaves neither a partial file nor a destroyed earlier result.
    const std::string temporary = CreateTemporary(Settings.ResultFolder, resultPath);
    try {
        saver->Save(FObjects, temporary, Settings);
        if (::rename(temporary.c_str(), resultPath.c_str()) != 0)
            throw EFCreateError(Format(SFCreateError, {resultPath}) + ": " + std::strerror(errno));
    } catch (Exception& e) {
        ::unlink(temporary.c_str());
        ReplaceAll(e.Message, temporary, resultPath);
        throw;
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

}  // namespace skorvan
