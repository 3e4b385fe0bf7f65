// Separable filtered resampling of 24-bit bitmaps.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Graphics.h"

namespace skorvan {

// A kernel: weight for a distance (in input pixels) from the sample centre.
using TFilterFunction = float (*)(float);

// One contributing source pixel of an output column or row.
struct TTap {
    std::int32_t Pixel;
    float Weight;
};

// The contributions of one output column or row, in order of source index.
struct TTapList {
    std::vector<TTap> Taps;
};

float BoxFilter(float Value);
float TriangleFilter(float Value);
float HermiteFilter(float Value);
float BellFilter(float Value);
float SplineFilter(float Value);
float Lanczos3Filter(float Value);
float MitchellFilter(float Value);

struct TFilterEntry {
    const char* Name;
    TFilterFunction Filter;
    float Support;
};
extern const std::array<TFilterEntry, 7> ResampleFilters;

// Builds the tap lists for `DestSize` outputs from `SourceSize` inputs
// (scale factor as Stretch computes it). Every tap's Pixel lies in
// 0 .. SourceSize - 1 (reflected at the edges as often as needed) and no
// weight is 0. One output from several inputs has no corner-aligned scale:
// it takes the scale 1 / SourceSize with its taps centred on the middle
// input, a weighted mean of the whole extent. A SourceSize below 1 raises
// EInvalidGraphic "Source bitmap too small"; a reach that would give one
// list more than 2^24 taps raises EOutOfMemory. Stretch computes the same
// lists, but only as its passes reach them.
std::vector<TTapList> BuildTapLists(int DestSize, int SourceSize, TFilterFunction Filter,
                                    float FilterWidth);

// Resamples Src into Dst at the size Dst already has. Src is converted to
// 24 bits per pixel in place; Dst ends at 24 bits with every pixel written.
// Raises EInvalidGraphic "Source bitmap too small" for a source side below 1
// before changing anything. A Dst with a side of 0 only gets the format
// conversions. A work image (Dst width x Src height) beyond the limits of
// Limits.h raises EImageTooLarge, and a reach too wide EOutOfMemory, with
// Src and Dst unchanged and before any work. Besides the work image (its
// rows packed, without padding), memory stays within a few tap lists and a
// few megabytes of cached weights, whatever the shape of the image; tap
// lists that repeat an earlier one's weights, as most rows of a thin image
// do, take them from that cache rather than from the kernel.
void Stretch(TBitmap& Src, TBitmap& Dst, TFilterFunction Filter, float FilterWidth);

// The passes have a portable form and one for processors with AVX2 and FMA;
// both give the same bytes. rpAuto takes the second where the processor has
// it. Tests and benchmarks pick one; the program never calls this.
enum TResamplePath : int { rpAuto, rpPortable };
void SetResamplePath(TResamplePath Path);
// True when this processor runs the AVX2/FMA form.
bool ResampleHasFmaPath();

}  // namespace skorvan
