#include "app/EntryPipeline.h"

#include <filesystem>

#include "image/AlphaResample.h"
#include "app/AtomicFile.h"
#include "app/FileMask.h"
#include "app/SizeLimit.h"
#include "app/TargetSize.h"
#include "image/Limits.h"
#include "image/Metadata.h"
#include "image/Resample.h"
#include "image/Sharpen.h"
#include "colour/SRGBConversion.h"

namespace skorvan {

namespace fs = std::filesystem;

namespace {

void ReplaceAll(std::string& Text, const std::string& From, const std::string& To) {
    for (std::size_t at = Text.find(From); at != std::string::npos; at = Text.find(From, at + To.size()))
        Text.replace(at, From.size(), To);
}

// Over a reduced decode the full picture shows through the header; the
// reduction is this many times the result's size, so Lanczos3 still has
// the detail it needs.
constexpr std::int64_t FastMargin = 3;

// The axis of a reduced picture, turned upright as Orientation says, that
// becomes the result's width (Across) or height.
TAxisMap ReducedAxis(const TImageHeader& Full, const TBitmap& Stored, int Reduction, int Orientation, bool Across) {
    const bool fromX = Across != Turned(Orientation);
    const bool reversed = Across ? (Orientation == 2 || Orientation == 3 || Orientation == 6 || Orientation == 7)
                                 : (Orientation == 3 || Orientation == 4 || Orientation == 7 || Orientation == 8);
    TAxisMap map;
    map.FullSize = fromX ? Full.Width : Full.Height;
    map.Factor = Reduction;
    // Turned around, the partial block that ended the axis begins it.
    const std::int64_t reduced = fromX ? Stored.Width() : Stored.Height();
    map.Start = reversed ? static_cast<double>(map.FullSize - reduced * Reduction) : 0.0;
    return map;
}

}  // namespace

std::string DescribeEntry(const TEntryPlan& Plan) {
    if (!Plan.Header) throw EResizeError(Plan.HeaderError);
    const auto [sourceWidth, sourceHeight] = UprightSize(Plan.Settings, *Plan.Header);
    const auto [width, height] = ResultSize(Plan.Settings, sourceWidth, sourceHeight);
    std::string line = Plan.Entry + " " + IntToStr(sourceWidth) + "x" + IntToStr(sourceHeight) + " -> " +
                       Plan.ResultPath + " " + IntToStr(width) + "x" + IntToStr(height);
    if (Plan.Settings.MaxFileSize > 0) line += " at most " + SizeLimitText(Plan.Settings.MaxFileSize);
    std::error_code ec;
    if (Plan.CollidesWith)
        line += Plan.Settings.OnCollision == cpFail ? "; collides with " + *Plan.CollidesWith + ", not written"
                                                    : "; collides with " + *Plan.CollidesWith + ", replaces its result";
    else if (fs::exists(fs::symlink_status(Plan.ResultPath, ec)))
        line += "; replaces an existing file";
    return line;
}

namespace {

// What a result carries of its source's metadata. A source with a profile
// that went through --to-srgb carries sRGB's, whether its pixels needed
// converting or were taken as sRGB already.
TEncodeOptions EncodeOptions(const TResizeSettings& Settings, const TImageMetadata& Source, int Width, int Height) {
    TEncodeOptions options;
    options.Quality = Settings.ImageQuality;
    options.Lossless = Settings.Lossless;
    options.PNGCompression = Settings.PNGCompression;
    if (!Settings.Strip) {
        options.Metadata.ICCProfile =
            Settings.ToSRGB && !Source.ICCProfile.empty() ? SRGBProfileBytes() : Source.ICCProfile;
        // Pixels turned upright carry orientation 1; unturned ones keep the
        // source's, so that they show as the source does.
        const int orientation = Settings.AutoOrient ? 1 : ExifOrientation(Source.Exif);
        options.Metadata.Exif = ExifForResult(Source.Exif, orientation, Width, Height);
    }
    return options;
}

}  // namespace

void ResizeEntry(const TFormatTable& Formats, const TEntryPlan& Plan) {
    const TResizeSettings& settings = Plan.Settings;
    TFormatMemory memory = Plan.Memory;
    TDecodedImage source;
    TDecodeOptions decode;
    // A load changes no form that decides whether the result holds opacity
    // except a TGA's, whose decode gives its alpha plane anyway.
    decode.KeepAlpha = settings.KeepAlpha && Plan.Saver->SavesAlpha(memory);
    // The fast path: a reduced decode where the format has one, for opaque
    // pictures; the result keeps the exact path's size and placement.
    const bool fast = settings.Fast && Plan.Loader->Can(fcReducedDecode) && !Plan.Loader->Can(fcAlphaByDefault) &&
                      !decode.KeepAlpha && Plan.Header && Plan.Header->Width > 0 && Plan.Header->Height > 0;
    if (fast) {
        const TImageHeader& h = *Plan.Header;
        const bool turned = settings.AutoOrient && Turned(h.Orientation);
        const auto [w, ht] = ResultSize(settings, turned ? h.Height : h.Width, turned ? h.Width : h.Height);
        const auto margin = [](int n) { return static_cast<int>(std::min<std::int64_t>(FastMargin * n, INT32_MAX)); };
        decode.MinWidth = margin(turned ? ht : w);
        decode.MinHeight = margin(turned ? w : ht);
    }
    DecodeFile(Formats, *Plan.Loader, Plan.SourcePath, source, memory, decode);
    if (source.Picture.Empty()) throw EResizeError("The source image is empty");
    const int orientation = settings.AutoOrient ? ExifOrientation(source.Metadata.Exif) : 1;
    std::optional<std::pair<TAxisMap, TAxisMap>> reduced;
    if (source.Reduction > 1 && fast)
        reduced.emplace(ReducedAxis(*Plan.Header, source.Picture, source.Reduction, orientation, true),
                        ReducedAxis(*Plan.Header, source.Picture, source.Reduction, orientation, false));
    else if (source.Reduction != 1)
        throw EResizeError("The source image was decoded at a reduced size");
    ApplyOrientation(source.Picture, orientation);
    if (!source.Alpha.Empty()) ApplyOrientation(source.Alpha, orientation);
    const auto [width, height] = reduced ? ResultSize(settings, reduced->first.FullSize, reduced->second.FullSize)
                                         : ResultSize(settings, source.Picture.Width(), source.Picture.Height());

    // Stretch writes every pixel of the result: nothing to fill or convert.
    // The encoders read it by rows, so its rows are packed.
    TBitmap result;
    result.SetSize24Unfilled(width, height, true);
    TAlphaPlane resultAlpha;
    const bool savesAlpha = !source.Alpha.Empty() && Plan.Saver->SavesAlpha(memory);
    if (reduced) {
        Stretch(source.Picture, result, Lanczos3Filter, 3.0f, reduced->first, reduced->second);
    } else if (settings.KeepAlpha && savesAlpha) {
        StretchPremultiplied(source.Picture, source.Alpha, result, resultAlpha);
    } else {
        Stretch(source.Picture, result, Lanczos3Filter, 3.0f);
        if (savesAlpha && Plan.Saver->Can(fcAlphaByDefault)) resultAlpha = StretchPlane(source.Alpha, width, height);
    }
    // Converted after the resample, which then works on the source's
    // values: no picture is in linear light either way, and the transform
    // costs the result's pixels, not the source's many more.
    if (settings.ToSRGB) ConvertToSRGB(result, source.Metadata.ICCProfile);
    // On the colours the result is saved in, so that the overshoot is the
    // one shown.
    if (settings.Sharpen > 0) Sharpen(result, settings.Sharpen);
    const TEncodeOptions encode = EncodeOptions(settings, source.Metadata, width, height);

    // Under a size limit every try is made in memory, and only the file
    // kept is written.
    std::unique_ptr<TMemoryStream> fitted;
    if (settings.MaxFileSize > 0) {
        TEncodeOptions options = encode;
        fitted = FitFileSize(encode.Quality, settings.MaxFileSize, [&](float Quality, TStream& Out) {
            options.Quality = Quality;
            Plan.Saver->Encode(Out, result, resultAlpha, memory, options);
        });
    }

    // Written beside its final name and renamed into place, so a failed save
    // leaves neither a partial file nor a destroyed earlier result.
    const std::size_t slash = Plan.ResultPath.rfind('/');
    if (slash != std::string::npos && slash > 0) ForceFolders(Plan.ResultPath.substr(0, slash));
    TAtomicFile file(Plan.ResultPath);
    try {
        if (fitted)
            file.Stream().WriteBlock(fitted->Memory(), fitted->Size());
        else
            Plan.Saver->Encode(file.Stream(), result, resultAlpha, memory, encode);
    } catch (Exception& e) {
        // A codec's own words name the file it was given, never our temporary.
        ReplaceAll(e.Message, file.TemporaryPath(), Plan.ResultPath);
        throw;
    }
    if (settings.KeepTime) file.CopyTimesFrom(Plan.SourcePath);
    file.Commit();
}

}  // namespace skorvan
