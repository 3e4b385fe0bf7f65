// Colour reduction of a bitmap to an 8-bit bitmap for GIF frames: palettes,
// the octree quantizer, nearest-colour lookups and dither engines.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/Graphics.h"

namespace skorvan {

enum TColorReduction : std::uint8_t {
    rmNone,
    rmWindows20,
    rmWindows256,
    rmWindowsGray,
    rmMonochrome,
    rmGrayScale,
    rmNetscape,
    rmQuantize,
    rmQuantizeWindows,
    rmPalette,
};

enum TDitherMode : std::uint8_t {
    dmNearest,
    dmFloydSteinberg,
    dmStucki,
    dmSierra,
    dmJaJuNI,
    dmSteveArche,
    dmBurkes,
};

// 216 entries: entry r * 36 + g * 6 + b is (51 r, 51 g, 51 b), r, g, b in 0..5.
const TPalette& WebPalette();

// Reduces Source to a new 8-bit bitmap whose colour table is the method's
// palette (rmNone: a 24-bit copy); Source is only read, in any pixel format.
// CustomPalette is used by rmPalette only and may be null otherwise.
std::unique_ptr<TBitmap> ReduceColors(const TBitmap& Source, TColorReduction Method, TDitherMode Dither,
                                      int ReductionBits, const TPalette* CustomPalette);
// The same for a caller that hands over a bitmap of its own and expects it
// at 24 bits afterwards; the reduction itself reads it like the form above.
std::unique_ptr<TBitmap> ReduceColors(TBitmap& Source, TColorReduction Method, TDitherMode Dither,
                                      int ReductionBits, const TPalette* CustomPalette);

// ---- Octree quantizer -------------------------------------------------------

// Builds a palette of at most MaxColors colours from the colours added.
// After every colour the tree is cut back to MaxColors leaves, deepest and
// most recently created interior node first, so memory stays bounded.
class TColorQuantizer {
public:
    // MaxColors >= 1 (smaller is taken as 1); ColorBits 1..8 is the depth of
    // the leaves (clamped to that range).
    TColorQuantizer(int MaxColors, int ColorBits);

    void AddColor(std::uint8_t Red, std::uint8_t Green, std::uint8_t Blue);
    // Every pixel of a 24-bit bitmap, rows top to bottom, left to right.
    void AddBitmap(const TBitmap& Bitmap);

    // The leaves' mean colours, depth first with children in index order.
    TPalette Colors() const;
    int LeafCount() const { return FLeafCount; }

private:
    struct TOctreeNode {
        // 64-bit sums: a flat area of a large photo passes 2^31 / 255 pixels.
        std::int64_t PixelCount = 0;
        std::int64_t RedSum = 0, GreenSum = 0, BlueSum = 0;
        std::array<std::int32_t, 8> Children{};
        std::int32_t NextReducible = -1;  // also links the free nodes
        // Unique among the nodes made since the last wrap; 0 once freed.
        std::uint32_t Serial = 0;
        std::uint8_t Depth = 0;
        bool IsLeaf = false;
    };

    std::int32_t NewNode(int Depth);
    void FreeNode(std::int32_t Node);
    void ReduceOnce();
    void CollectColors(std::int32_t Node, TPalette& Out) const;

    std::vector<TOctreeNode> FNodes;  // pool; links are indices into it
    std::int32_t FFreeList = -1;
    std::int32_t FRoot = -1;  // made at once: node 0
    int FLeafCount = 0;
    int FMaxColors;
    int FColorBits;
    std::array<std::int32_t, 8> FReducible;  // list heads by depth
    // Leaves recently found by colour, so repeated colours skip the walk. A
    // slot holds while its leaf lives: a reduction frees only the leaves it
    // merges, and a leaf never gets children, so no other colour's leaf moves.
    // An empty slot names the root, which is never a freed node and never
    // has serial 0, so it cannot match.
    struct TLeafSlot {
        std::uint32_t Color = 0;
        std::uint32_t Serial = 0;  // the leaf's when filled
        std::int32_t Leaf = 0;
    };
    static constexpr std::size_t LeafSlots = 4096;
    std::vector<TLeafSlot> FLeafCache;
    // Leaves at depth CellDepth or above hold every colour of a cell of the
    // colours' top CellDepth bits, so one slot per cell answers them all.
    struct TCellSlot {
        std::uint32_t Serial = 0;
        std::int32_t Leaf = 0;
    };
    static constexpr int CellDepth = 5;
    std::vector<TCellSlot> FCellCache;
    std::uint32_t FSerial = 0;

    bool Holds(std::uint32_t Serial, std::int32_t Leaf) const { return FNodes[std::size_t(Leaf)].Serial == Serial; }
    static std::size_t CellOf(std::uint8_t Red, std::uint8_t Green, std::uint8_t Blue) {
        constexpr int shift = 8 - CellDepth;
        return (std::size_t(Red >> shift) << (2 * CellDepth)) | (std::size_t(Green >> shift) << CellDepth) |
               std::size_t(Blue >> shift);
    }
};

// ---- Colour lookups ---------------------------------------------------------

// Maps a colour (channels 0..255) to an index of the lookup's palette.
class TColorLookup {
public:
    explicit TColorLookup(TPalette Palette);
    virtual ~TColorLookup() = default;
    TColorLookup(const TColorLookup&) = delete;
    TColorLookup& operator=(const TColorLookup&) = delete;

    virtual int Lookup(int Red, int Green, int Blue) = 0;
    const TPalette& Palette() const { return FPalette; }
    int Count() const { return static_cast<int>(FPalette.size()); }

protected:
    TPalette FPalette;
};

// Nearest entry by the sum of channel distances, first entry on ties, cached
// per 5-5-5 colour cell: every later colour of a cell gets the answer of the
// first one looked up. The entries' own cells are claimed at creation.
class TFastColorLookup final : public TColorLookup {
public:
    static constexpr int CacheCells = 32768;
    static constexpr int CellIndex(int Red, int Green, int Blue) {
        return (Red >> 3) + (Green >> 3) * 32 + (Blue >> 3) * 1024;
    }

    // Takes the first 256 entries at most.
    explicit TFastColorLookup(TPalette Palette);

    int Lookup(int Red, int Green, int Blue) override {
        const int cell = CellIndex(Red, Green, Blue);
        const int index = FCache[static_cast<std::size_t>(cell)];
        return index >= 0 ? index : Search(cell, Red, Green, Blue);
    }
    // The cell's cached index, -1 while empty.
    int CachedIndex(int Cell) const { return FCache[static_cast<std::size_t>(Cell)]; }

private:
    int Search(int Cell, int Red, int Green, int Blue);

    std::array<std::int16_t, CacheCells> FCache;
    std::vector<TRGBQuad> FTable;
};

// Black (0) or white (1) by luminance (0.299, 0.587, 0.114), white from 128 up.
class TMonochromeLookup final : public TColorLookup {
public:
    TMonochromeLookup();
    int Lookup(int Red, int Green, int Blue) override;
};

// The grey of the same luminance in a 256-grey palette.
class TGrayScaleLookup final : public TColorLookup {
public:
    TGrayScaleLookup();
    int Lookup(int Red, int Green, int Blue) override;
};

// The nearest level of each channel in the 6 x 6 x 6 web palette.
class TNetscapeColorLookup final : public TColorLookup {
public:
    TNetscapeColorLookup();
    int Lookup(int Red, int Green, int Blue) override;
};

// ---- Dither engines ---------------------------------------------------------

// Visits one row after the other, row 0 left to right and each following row
// the other way; the plain engine takes the lookup's answer for the pixel's
// own colour and carries no error.
class TDitherEngine {
public:
    TDitherEngine(int Width, TColorLookup& Lookup);
    virtual ~TDitherEngine() = default;
    TDitherEngine(const TDitherEngine&) = delete;
    TDitherEngine& operator=(const TDitherEngine&) = delete;

    // The index for the pixel at Column(); then moves one column on.
    virtual int Dither(int Red, int Green, int Blue);
    // Ends the row: the next one starts at its other end.
    virtual void NextLine();

    int Column() const { return FColumn; }
    int Direction() const { return FDirection; }
    int Width() const { return FWidth; }

protected:
    int FWidth;
    int FColumn = 0;
    int FDirection = 1;
    TColorLookup& FLookup;
};

// One error share: FWeight / divisor of the error goes DX columns ahead (in the
// row's direction) and DY rows down.
struct TErrorShare {
    int DX, DY, Weight;
};

// Spreads each pixel's error over the pixels not yet visited by a kernel,
// mirrored on the rows that run right to left.
class TErrorDiffusionDitherer : public TDitherEngine {
public:
    TErrorDiffusionDitherer(int Width, TColorLookup& Lookup, std::vector<TErrorShare> Kernel, int Divisor);
    int Dither(int Red, int Green, int Blue) override;
    void NextLine() override;

private:
    std::vector<TErrorShare> FKernel;
    int FDivisor;
    int FMargin = 0;  // columns of slack on each side of a row
    int FRows = 1;    // the current row and the rows below it that receive error
    // FRows rows of (Width + 2 margin) x 3 weighted error sums, current row first.
    std::vector<std::int32_t> FErrors;
};

class TFloydSteinbergDitherer final : public TErrorDiffusionDitherer {
public:
    TFloydSteinbergDitherer(int Width, TColorLookup& Lookup);
};
class TStuckiDitherer final : public TErrorDiffusionDitherer {
public:
    TStuckiDitherer(int Width, TColorLookup& Lookup);
};
class TSierraDitherer final : public TErrorDiffusionDitherer {
public:
    TSierraDitherer(int Width, TColorLookup& Lookup);
};
class TJaJuNiDitherer final : public TErrorDiffusionDitherer {
public:
    TJaJuNiDitherer(int Width, TColorLookup& Lookup);
};
class TSteveArcheDitherer final : public TErrorDiffusionDitherer {
public:
    TSteveArcheDitherer(int Width, TColorLookup& Lookup);
};
class TBurkesDitherer final : public TErrorDiffusionDitherer {
public:
    TBurkesDitherer(int Width, TColorLookup& Lookup);
};

}  // namespace skorvan
