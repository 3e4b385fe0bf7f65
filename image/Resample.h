// Separable filtered resampling of 24-bit bitmaps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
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

// A source axis that stands for a picture Factor times longer (a reduced
// decode): its pixel k covers the full picture's pixels Start + k * Factor
// onwards, Factor of them (Start is 0, or below 0 for an axis turned around
// whose last block was partial). Outputs keep the centres they have over
// the full picture of FullSize pixels.
struct TAxisMap {
    int FullSize = 0;
    int Factor = 1;
    double Start = 0.0;
};

// The taps of one axis, computed for one output at a time, so that a pass
// keeps only the lists it is working on: memory stays proportional to the
// image whatever its shape. Every check that can fail is in the constructor,
// with the errors BuildTapLists gives; the lists are the ones it gives.
class TAxisTaps {
public:
    TAxisTaps(int DestSize, int SourceSize, TFilterFunction Filter, float FilterWidth,
              const TAxisMap* Map = nullptr);

    // No list has more taps than this.
    int MaxCount() const { return FMaxCount; }

    // Appends the taps of output I, in order of source index, leaving out
    // zero weights.
    void Append(int I, std::vector<std::int32_t>& Pixel, std::vector<float>& Weight) const;

private:
    // Shorter lists are cheaper to compute than to look up.
    static constexpr int MinTabledTaps = 4096;

    float KernelWeight(double distance) const;
    // Weights of the whole distances -FTableReach .. FTableReach, which
    // cover floor(c - reach) .. ceil(c + reach) for a whole centre c.
    const float* WeightTable() const;
    // From 1 on, a float centre is a whole number of 2^-23 steps, and so is
    // its distance to any source index, which double holds exactly: centres
    // with the same fraction give the same weights at the same offsets from
    // their whole part. Answers the weights of j0 .. j1 for this centre,
    // cached by its fraction, or null where the cache does not serve.
    const float* CachedWeights(float centre, std::int64_t j0, std::int64_t j1) const;

    // Enough for every fraction an axis of up to 2^28 outputs at any scale
    // meets often, in a few megabytes.
    static constexpr std::size_t MaxCachedLists = std::size_t{1} << 15;
    static constexpr std::size_t MaxCachedWeights = std::size_t{1} << 20;

    struct TCached {
        std::uint32_t Key = 0;   // the centre's fraction in 2^-23 steps
        std::int64_t From = 0;   // j0 less the centre's whole part
        std::int64_t Count = 0;  // 0: a free slot
        std::size_t Start = 0;   // in FCachePool
    };

    int FDest;
    int FSource;
    TFilterFunction FFilter;
    std::optional<TAxisMap> FMap;
    int FCentreSource;  // the source size the centres are placed on: FMap's full size, or FSource
    float FScale = 1.0f;
    bool FReducing = false;
    float FReach = 0.0f;
    float FFScale = 1.0f;
    int FMaxCount = 0;
    bool FReachInSteps = false;  // FReach is a whole number of 2^-23 steps below 2^29
    mutable std::vector<float> FTable;  // made by the first list that uses it
    mutable std::int64_t FTableReach = 0;
    mutable std::vector<TCached> FCacheSlots;  // open addressing by Key, a power of two long
    mutable std::vector<float> FCachePool;
    mutable std::size_t FCacheUsed = 0;
    mutable const TCached* FLastCached = nullptr;
};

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
// Stretch of a reduced picture that stands for a larger one: the outputs
// sit where Stretch of the full picture puts them.
void Stretch(TBitmap& Src, TBitmap& Dst, TFilterFunction Filter, float FilterWidth, const TAxisMap& Across,
             const TAxisMap& Down);

// Stretch for a picture of one byte per pixel (rows top first, no padding):
// Dst (DstWidth x DstHeight) gets exactly the bytes Stretch gives each
// channel of a 24-bit bitmap whose three bytes per pixel are Src's. The
// errors are Stretch's, except that the sizes (Dst, and the work image of
// DstWidth x SrcHeight bytes) are the caller's to have checked against the
// limits. A DstWidth or DstHeight below 1 writes nothing.
void StretchGrey(const std::uint8_t* Src, int SrcWidth, int SrcHeight, std::uint8_t* Dst, int DstWidth,
                 int DstHeight, TFilterFunction Filter, float FilterWidth);

// The passes have a portable form and one for processors with AVX2 and FMA;
// both give the same bytes. rpAuto takes the second where the processor has
// it. Tests and benchmarks pick one; the program never calls this.
enum TResamplePath : int { rpAuto, rpPortable };
void SetResamplePath(TResamplePath Path);
// True when this processor runs the AVX2/FMA form.
bool ResampleHasFmaPath();

}  // namespace skorvan
