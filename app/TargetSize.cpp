#include "app/TargetSize.h"

#include <algorithm>

#include "image/Limits.h"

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

}  // namespace

void CheckSizeValue(TSizeMode Mode, std::int32_t Value) {
    if (Mode < smPercent || Mode > smHeight) throw EResizeError("Unknown size mode " + IntToStr(Mode));
    if (Value <= 0)
        throw EResizeError(Format("Invalid size value %d for the size mode %s: it must be 1 or more",
                                  {IntToStr(Value), SizeModeName(Mode)}));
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

std::pair<int, int> ResultSize(const TResizeSettings& Settings, int Width, int Height) {
    const auto target = TargetSize(Width, Height, Settings.SizeMode, Settings.SizeValue());
    if (Settings.NoEnlarge && Width <= target.first && Height <= target.second) return {Width, Height};
    return target;
}

}  // namespace skorvan
