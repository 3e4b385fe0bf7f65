#include "app/SizeLimit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/TargetSize.h"

namespace skorvan {

namespace {

constexpr std::int64_t KB = 1024, MB = 1024 * KB;

std::int64_t UnitOf(std::int64_t Limit) { return Limit % MB == 0 ? MB : Limit % KB == 0 ? KB : 1; }

const char* UnitName(std::int64_t Unit, std::int64_t Count) {
    return Unit == MB ? "MB" : Unit == KB ? "KB" : Count == 1 ? "byte" : "bytes";
}

// Size in Unit with one decimal, rounded up: a file one byte over a limit
// never shows as the limit itself.
std::string SizeText(std::int64_t Size, std::int64_t Unit) {
    if (Unit == 1) return IntToStr(Size) + " " + UnitName(Unit, Size);
    const std::int64_t tenths = Size / Unit * 10 + (Size % Unit * 10 + Unit - 1) / Unit;
    return IntToStr(tenths / 10) + "." + IntToStr(tenths % 10) + " " + UnitName(Unit, 0);
}

std::string QualityText(float Quality) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(Quality));
    return text;
}

}  // namespace

std::optional<std::string> LosslessResult(const TImageFormat& Saver, const TResizeSettings& Settings) {
    if (!Saver.Can(fcQuality)) return Saver.Label + " results have no quality to lower";
    if (Settings.Lossless && Saver.Can(fcLossless)) return Saver.Label + " results are written losslessly";
    return std::nullopt;
}

std::string SizeLimitText(std::int64_t Limit) {
    const std::int64_t unit = UnitOf(Limit);
    return IntToStr(Limit / unit) + " " + UnitName(unit, Limit / unit);
}

std::unique_ptr<TMemoryStream> FitFileSize(float Setting, std::int64_t Limit, const TQualityEncode& Encode) {
    auto fit = std::make_unique<TMemoryStream>();
    Encode(Setting, *fit);
    if (fit->Size() <= Limit) return fit;
    std::int64_t smallest = fit->Size();
    float smallestQuality = Setting;

    // The search keeps "low - 1 fits (or is 0)" and "high + 1 does not fit
    // (or is the setting)", so the answer fits and one step up does not.
    int low = 1;
    int high = Setting > 1 ? static_cast<int>(std::min(std::ceil(Setting) - 1, 99.0f)) : 0;
    bool found = false;
    auto trial = std::make_unique<TMemoryStream>();
    while (low <= high) {
        const int quality = low + (high - low) / 2;
        trial->Clear();
        Encode(static_cast<float>(quality), *trial);
        const std::int64_t size = trial->Size();
        // Of equal sizes the lowest quality is named, the floor the search reached.
        if (size < smallest || (size == smallest && quality < smallestQuality)) {
            smallest = size;
            smallestQuality = static_cast<float>(quality);
        }
        if (size <= Limit) {
            std::swap(fit, trial);
            found = true;
            low = quality + 1;
        } else {
            high = quality - 1;
        }
    }
    if (!found)
        throw EResizeError(Format("The result does not fit in %s: %s at quality %s",
                                  {SizeLimitText(Limit), SizeText(smallest, UnitOf(Limit)),
                                   QualityText(smallestQuality)}));
    return fit;
}

}  // namespace skorvan
