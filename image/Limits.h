// The largest image the program accepts, and checked byte counts for images.
#pragma once

#include <cstdint>

namespace skorvan {

// 2^28 pixels (about 268 megapixels) is above any camera's photographs, and
// the 32-bit form of such an image (2^30 bytes, plus row padding) still fits
// a signed 32-bit byte count, which the stream and file formats rely on.
inline constexpr std::int64_t MaxImagePixels = std::int64_t{1} << 28;

// The most bytes one decoded image may take: the largest image at 32 bits
// per pixel, each row padded to 4 bytes.
inline constexpr std::int64_t MaxImageBytes = MaxImagePixels * 4 + 4 * 65536;

// Everything one decode may keep besides its pixels: ancillary chunks and
// their inflated texts, GIF extensions, comments and frame records, colour
// maps. Real files carry a few kilobytes of it; 64 MiB leaves room for the
// odd embedded profile or thumbnail while a small file that declares
// thousands of large texts can no longer ask for gigabytes.
inline constexpr std::int64_t MaxKeptBytes = std::int64_t{64} << 20;

// What is left of MaxKeptBytes during one decode. Codecs ask before keeping
// something; what does not fit is dropped (see each codec for which).
class TKeptBudget {
public:
    explicit TKeptBudget(std::int64_t Limit = MaxKeptBytes) : FLeft(Limit) {}
    // Takes Bytes and answers true, or takes nothing and answers false when
    // they do not fit. A negative count never fits.
    bool Take(std::int64_t Bytes) {
        if (Bytes < 0 || Bytes > FLeft) return false;
        FLeft -= Bytes;
        return true;
    }
    std::int64_t Left() const { return FLeft; }

private:
    std::int64_t FLeft;
};

// The limits one decode runs under, handed to it by its caller: the
// program passes the defaults, tests and the fuzz targets smaller ones.
struct TDecodeLimits {
    std::int64_t MaxPixels = MaxImagePixels;     // of one image; of a GIF's frames together too
    std::int64_t MaxKeptBytes = skorvan::MaxKeptBytes;  // see TKeptBudget
    // PNG image data whose filtered rows are at least this many bytes is
    // inflated whole (a speed choice, never a change of result; tests and
    // the fuzz target move it to take both paths).
    std::int64_t PNGWholeRunMinimum = 64 * 1024;
};

// Throws EImageTooLarge unless 0 < width, 0 < height and width x height is
// within MaxImagePixels. The message names the size and the limit.
void CheckImageSize(std::int64_t width, std::int64_t height);
// The same against the limits of one decode (never above MaxImagePixels).
void CheckImageSize(std::int64_t width, std::int64_t height, const TDecodeLimits& limits);

// Bytes of one row of `width` pixels at `bitsPerPixel`, padded to a multiple
// of `alignBytes` (4 for device-independent bitmaps, 1 for packed rows).
// Throws EImageTooLarge when the count would leave MaxImageBytes; negative
// arguments are refused the same way.
std::int64_t CheckedRowBytes(std::int64_t width, int bitsPerPixel, int alignBytes = 4);

// Bytes of `height` such rows; throws EImageTooLarge past MaxImageBytes.
std::int64_t CheckedImageBytes(std::int64_t width, std::int64_t height, int bitsPerPixel,
                               int alignBytes = 4);

}  // namespace skorvan
