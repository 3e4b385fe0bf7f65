/*
 * Computes the pixel size of a result from the source size and the settings. UprightSize gives the
 * source's size as it stands after any EXIF turn, and ResultSize turns a width and height into the
 * final size, through TargetSize for the size mode. Bad modes, values and empty sources raise
 * EResizeError before any division.
 */
#include "app/TargetSize.h"

#include <algorithm>

#include "image/Limits.h"

namespace skorvan {

void CheckSizeValue(TSizeMode Mode, std::int32_t Value) {
    // The mode is checked first, so the message below has a name for it.
    if (Mode < smPercent || Mode > smHeight) throw EResizeError("Unknown size mode " + IntToStr(Mode));
    if (Value <= 0)
        throw EResizeError(Format("Invalid size value %d for the size mode %s: it must be 1 or more",
                                  {IntToStr(Value), SizeModeName(Mode)}));
}

std::pair<int, int> TargetSize(int SourceWidth, int SourceHeight, TSizeMode Mode, std::int32_t Value) {
    CheckSizeValue(Mode, Value);
    if (SourceWidth < 1 || SourceHeight < 1) throw EResizeError("The source image is empty");
    // The second side from the integers themselves, truncated: an exact
    // ratio gives its exact size (1024 x 768 at a width of 1024 is 768 high).
    // Both factors are below 2^31, so the product fits.
    const std::int64_t w = SourceWidth, h = SourceHeight;
    std::int64_t width = 0, height = 0;
    switch (Mode) {
        case smPercent:
            // Widened before the product, which can pass 32 bits. The division truncates: 1023 at
            // 50 percent gives 511.
            width = std::int64_t{SourceWidth} * Value / 100;
            height = std::int64_t{SourceHeight} * Value / 100;
            break;
        case smPixels:
            // Value goes to the longer side, and a square source takes this branch: 4000 x 3000 at
            // 1024 gives 1024 * 3000 / 4000 = 768 high.
            if (w >= h) {
                width = Value;
                height = Value * h / w;
            } else {
                height = Value;
                width = Value * w / h;
            }
            break;
        case smWidth:
            width = Value;
            height = Value * h / w;
            break;
        case smHeight:
            height = Value;
            width = Value * w / h;
            break;
    }
    // A very thin source would give a side of 0.
    width = std::max<std::int64_t>(width, 1);
    // For example, 5000 x 2 at a width of 1000 gives 1000 * 2 / 5000 = 0, raised to 1.
    height = std::max<std::int64_t>(height, 1);
    // Checked before the casts, as the second side can pass the range of int: 1 x 100000 at a
    // width of 100000 gives a height of 10000000000.
    CheckImageSize(width, height);
    return {static_cast<int>(width), static_cast<int>(height)};
}

std::pair<int, int> ResultSize(const TResizeSettings& Settings, int Width, int Height) {
    const auto target = TargetSize(Width, Height, Settings.SizeMode, Settings.SizeValue());
    // Both sides must be within the target. The target is computed even when the source size is
    // kept, so an invalid size value still raises.
    if (Settings.NoEnlarge && Width <= target.first && Height <= target.second) return {Width, Height};
    return target;
}

// EXIF orientations 5 to 8 include a quarter turn, which swaps width and height; 2 to 4 only
// mirror or turn by half.
bool Turned(int Orientation) { return Orientation >= 5 && Orientation <= 8; }

std::pair<int, int> UprightSize(const TResizeSettings& Settings, const TImageHeader& Header) {
    if (Header.Width <= 0 || Header.Height <= 0) throw EResizeError("The source image is empty");
    CheckImageSize(Header.Width, Header.Height);
    const bool turned = Settings.AutoOrient && Turned(Header.Orientation);
    // A 4000 x 3000 header with orientation 6 gives 3000 x 4000, so a width setting applies to the
    // picture as it is seen.
    return turned ? std::pair{Header.Height, Header.Width} : std::pair{Header.Width, Header.Height};
}

}  // namespace skorvan
