/*
 * Guards image dimensions and byte counts, throwing instead of returning a value out of range.
 * Pixel-count checks and byte-count checks are independent; the whole-image byte count builds on
 * the padded row count.
 */
#include "Limits.h"

#include <algorithm>

#include "SysUtils.h"

namespace skorvan {

namespace {
[[noreturn]] void TooLarge(std::int64_t width, std::int64_t height, std::int64_t limit = MaxImagePixels) {
    throw EImageTooLarge("Image too large: " + IntToStr(width) + " x " + IntToStr(height) +
                         " pixels (the limit is " + IntToStr(limit) + " pixels)");
}
}  // namespace

void CheckImageSize(std::int64_t width, std::int64_t height) { CheckImageSize(width, height, TDecodeLimits{}); }

void CheckImageSize(std::int64_t width, std::int64_t height, const TDecodeLimits& limits) {
    // Must come first: a zero width would divide by zero below.
    if (width <= 0 || height <= 0) throw EInvalidGraphic(SInvalidBitmap);
    // A caller's limit can only lower the cap; zero or less becomes 1, so only a 1 x 1 image
    // passes.
    const std::int64_t limit = std::max<std::int64_t>(1, std::min(limits.MaxPixels, MaxImagePixels));
    // Compare by division so that the product itself can never overflow.
    if (width > limit || height > limit / width) TooLarge(width, height, limit);
}

std::int64_t CheckedRowBytes(std::int64_t width, int bitsPerPixel, int alignBytes) {
    if (width < 0 || bitsPerPixel <= 0 || bitsPerPixel > 64 || alignBytes <= 0)
        throw EImageTooLarge("Image too large: invalid row of " + IntToStr(width) + " pixels");
    // Bounds width before the multiplication that relies on it.
    if (width > MaxImageBytes) TooLarge(width, 1);
    const std::int64_t bits = width * bitsPerPixel;  // < 2^31 * 64: no overflow
    const std::int64_t alignBits = std::int64_t{alignBytes} * 8;
    // Rounds up to whole units: 3 pixels at 24 bits, aligned to 4, give (72 + 31) / 32 * 4 = 12
    // bytes.
    const std::int64_t bytes = (bits + alignBits - 1) / alignBits * alignBytes;
    if (bytes > MaxImageBytes) TooLarge(width, 1);
    return bytes;
}

std::int64_t CheckedImageBytes(std::int64_t width, std::int64_t height, int bitsPerPixel,
                               int alignBytes) {
    const std::int64_t row = CheckedRowBytes(width, bitsPerPixel, alignBytes);
    if (height < 0) TooLarge(width, height);
    // A zero-width row skips the division and yields 0 bytes at any height.
    if (row != 0 && height > MaxImageBytes / row) TooLarge(width, height);
    return row * height;
}

}  // namespace skorvan
