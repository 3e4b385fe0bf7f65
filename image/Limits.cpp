#include "Limits.h"

#include "SysUtils.h"

namespace skorvan {

namespace {
[[noreturn]] void TooLarge(std::int64_t width, std::int64_t height) {
    throw EImageTooLarge("Image too large: " + IntToStr(width) + " x " + IntToStr(height) +
                         " pixels (the limit is " + IntToStr(MaxImagePixels) + " pixels)");
}
}  // namespace

void CheckImageSize(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) throw EInvalidGraphic(SInvalidBitmap);
    // Compare by division so that the product itself can never overflow.
    if (width > MaxImagePixels || height > MaxImagePixels / width) TooLarge(width, height);
}

std::int64_t CheckedRowBytes(std::int64_t width, int bitsPerPixel, int alignBytes) {
    if (width < 0 || bitsPerPixel <= 0 || bitsPerPixel > 64 || alignBytes <= 0)
        throw EImageTooLarge("Image too large: invalid row of " + IntToStr(width) + " pixels");
    if (width > MaxImageBytes) TooLarge(width, 1);
    const std::int64_t bits = width * bitsPerPixel;  // < 2^31 * 64: no overflow
    const std::int64_t alignBits = std::int64_t{alignBytes} * 8;
    const std::int64_t bytes = (bits + alignBits - 1) / alignBits * alignBytes;
    if (bytes > MaxImageBytes) TooLarge(width, 1);
    return bytes;
}

std::int64_t CheckedImageBytes(std::int64_t width, std::int64_t height, int bitsPerPixel,
                               int alignBytes) {
    const std::int64_t row = CheckedRowBytes(width, bitsPerPixel, alignBytes);
    if (height < 0) TooLarge(width, height);
    if (row != 0 && height > MaxImageBytes / row) TooLarge(width, height);
    return row * height;
}

}  // namespace skorvan
