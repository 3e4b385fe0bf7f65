// Metadata that travels from a source file to its result: the embedded
// colour profile and the EXIF block, and the EXIF orientation of a photo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "AlphaPlane.h"
#include "Graphics.h"

namespace skorvan {

// Real profiles are a few kilobytes (a camera's), a few hundred kilobytes
// at most for a printer's lookup tables; 4 MiB leaves room for any of them
// and stays far inside the kept-data budget of one decode (MaxKeptBytes).
inline constexpr std::size_t MaxICCProfileBytes = std::size_t{4} << 20;
// An EXIF block lives in one JPEG segment: at most 65533 bytes with its
// "Exif\0\0" header.
inline constexpr std::size_t MaxExifBytes = 65533 - 6;

struct TImageMetadata {
    std::vector<std::uint8_t> ICCProfile;  // the whole profile, or empty
    std::vector<std::uint8_t> Exif;        // the TIFF structure after "Exif\0\0", or empty
    bool operator==(const TImageMetadata&) const = default;
};

// The profile (APP2 "ICC_PROFILE" segments, reassembled in sequence order)
// and the first EXIF block (APP1 "Exif\0\0") of a JPEG file, reading only
// the segments before its first scan. A profile whose segments are missing,
// repeated, disagree on their count or exceed MaxICCProfileBytes is left
// out; so is an EXIF block that is not a TIFF structure.
TImageMetadata ReadJPEGMetadata(std::span<const std::uint8_t> File);

// The orientation (1..8) an EXIF block gives its picture; 1 when it has
// none or an invalid one.
int ExifOrientation(std::span<const std::uint8_t> Exif);

// The block as a result carries it: the orientation set to Orientation
// (1 for pixels turned upright), the EXIF IFD's pixel dimensions set to
// Width x Height when both are positive, no second IFD and so no embedded
// thumbnail. Empty when the block is not a TIFF structure.
std::vector<std::uint8_t> ExifForResult(std::span<const std::uint8_t> Exif, int Orientation = 1, int Width = 0,
                                        int Height = 0);

// Turns the picture as an EXIF orientation says, so that it stands upright
// (orientations 5 to 8 exchange width and height). 1 and values outside
// 2..8 leave it as it is.
void ApplyOrientation(TBitmap& Picture, int Orientation);
// The same turn for the opacity that travels with such a picture.
void ApplyOrientation(TAlphaPlane& Plane, int Orientation);

}  // namespace skorvan
