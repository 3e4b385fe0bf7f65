// Colour reduction for GIF frames: the octree quantizer's reduction order,
// the cached nearest-colour lookup with its visiting order, the 256-entry
// palette with the fixed colours, and a photograph reduced end to end.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gif/GIFColorReduction.h"
#include "image/Graphics.h"
#include "support/TestSupport.h"

using namespace skorvan;

namespace {

struct TRGB {
    int R, G, B;
    bool operator==(const TRGB&) const = default;
};

void PrintTo(const TRGB& c, std::ostream* os) { *os << "(" << c.R << ", " << c.G << ", " << c.B << ")"; }

TRGB Of(const TPaletteEntry& e) { return {e.peRed, e.peGreen, e.peBlue}; }
TRGB Of(const TRGBQuad& q) { return {q.rgbRed, q.rgbGreen, q.rgbBlue}; }

int Distance(const TRGB& a, const TRGB& b) { return std::abs(a.R - b.R) + std::abs(a.G - b.G) + std::abs(a.B - b.B); }

// A bitmap whose pixel (x, y) is colour(x, y), built at 24 bits and then
// converted to the format.
std::unique_ptr<TBitmap> MakeBitmap(int w, int h, const std::function<TRGB(int, int)>& colour,
                                    TPixelFormat format = px24bit) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(px24bit);
    b->SetWidth(w);
    b->SetHeight(h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b->Scanline(y);
        for (int x = 0; x < w; ++x) {
            const TRGB c = colour(x, y);
            row[x * 3] = static_cast<std::uint8_t>(c.B);
            row[x * 3 + 1] = static_cast<std::uint8_t>(c.G);
            row[x * 3 + 2] = static_cast<std::uint8_t>(c.R);
        }
    }
    b->SetPixelFormat(format);
    return b;
}

std::unique_ptr<TBitmap> Solid(int w, int h, TRGB c) {
    return MakeBitmap(w, h, [c](int, int) { return c; });
}

int IndexAt(const TBitmap& b, int x, int y) { return b.ScanlineRead(y)[x]; }

TRGB ColourAt(const TBitmap& b, int x, int y) { return Of(b.ColorTable()[std::size_t(IndexAt(b, x, y))]); }

std::unique_ptr<TBitmap> Reduce(TBitmap& source, TColorReduction method = rmQuantizeWindows,
                                TDitherMode dither = dmNearest, int bits = 8, const TPalette* palette = nullptr) {
    return ReduceColors(source, method, dither, bits, palette);
}

// The 20 fixed colours as the platform's default palette holds them.
const std::vector<TRGB> kFixedColours = {
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
    {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
    {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

void ExpectFixedColoursAtBothEnds(const TBitmap& b) {
    ASSERT_EQ(b.ColorTable().size(), 256u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(Of(b.ColorTable()[i]), kFixedColours[i]) << "entry " << i;
        EXPECT_EQ(Of(b.ColorTable()[246 + i]), kFixedColours[10 + i]) << "entry " << 246 + i;
    }
}

}  // namespace

// ---- Palettes ---------------------------------------------------------------

TEST(GIFPalettes, WebPaletteIsTheSixLevelCubeRedSlowest) {
    const TPalette& web = WebPalette();
    ASSERT_EQ(web.size(), 216u);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                ASSERT_EQ(Of(web[std::size_t(r * 36 + g * 6 + b)]), (TRGB{51 * r, 51 * g, 51 * b}));
}

TEST(GIFPalettes, DefaultPaletteIsThePlatformsTwentyColours) {
    const TPalette& fixed = DefaultPalette();
    ASSERT_EQ(fixed.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(Of(fixed[i]), kFixedColours[i]) << "entry " << i;
}

// ---- Octree quantizer -------------------------------------------------------

TEST(GIFOctree, ColoursComeOutDepthFirstInChildOrder) {
    TColorQuantizer q(236, 8);
    q.AddColor(255, 0, 0);  // child 4 of the root
    q.AddColor(0, 0, 255);  // child 1
    q.AddColor(0, 255, 0);  // child 2
    q.AddColor(255, 0, 0);
    const TPalette colours = q.Colors();
    ASSERT_EQ(colours.size(), 3u);
    EXPECT_EQ(Of(colours[0]), (TRGB{0, 0, 255}));
    EXPECT_EQ(Of(colours[1]), (TRGB{0, 255, 0}));
    EXPECT_EQ(Of(colours[2]), (TRGB{255, 0, 0}));
}

TEST(GIFOctree, ReducesTheMostRecentInteriorNodeOfTheDeepestLevelFirst) {
    // (0,0,0)/(0,0,1) share a depth-7 node created before the one that
    // (255,255,255)/(255,255,254) share; the later one is merged.
    TColorQuantizer q(3, 8);
    q.AddColor(0, 0, 0);
    q.AddColor(0, 0, 1);
    q.AddColor(255, 255, 255);
    q.AddColor(255, 255, 254);
    EXPECT_EQ(q.LeafCount(), 3);
    // Later colours of that branch accumulate in the merged leaf.
    q.AddColor(255, 255, 255);
    q.AddColor(255, 255, 255);
    const TPalette colours = q.Colors();
    ASSERT_EQ(colours.size(), 3u);
    EXPECT_EQ(Of(colours[0]), (TRGB{0, 0, 0}));
    EXPECT_EQ(Of(colours[1]), (TRGB{0, 0, 1}));
    EXPECT_EQ(Of(colours[2]), (TRGB{255, 255, 254}));  // blue 1019 div 4
}

TEST(GIFOctree, ANodeWithOneChildIsReducedWithoutGainAndTheNextOneFollows) {
    // The depth-7 node of white is the newest but has one leaf: reducing it
    // frees nothing, so the older node of the two blacks goes next.
    TColorQuantizer q(2, 8);
    q.AddColor(0, 0, 0);
    q.AddColor(0, 0, 1);
    q.AddColor(255, 255, 255);
    EXPECT_EQ(q.LeafCount(), 2);
    const TPalette colours = q.Colors();
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_EQ(Of(colours[0]), (TRGB{0, 0, 0}));  // (0 + 0, 0 + 0, 0 + 1) div 2
    EXPECT_EQ(Of(colours[1]), (TRGB{255, 255, 255}));
}

TEST(GIFOctree, OneColourAllowedReducesUpToTheRoot) {
    TColorQuantizer q(1, 8);
    q.AddColor(10, 20, 30);
    q.AddColor(200, 100, 51);
    EXPECT_EQ(q.LeafCount(), 1);
    const TPalette colours = q.Colors();
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_EQ(Of(colours[0]), (TRGB{105, 60, 40}));
}

TEST(GIFOctree, StaysWithinItsLeavesForManyColoursAndSumsDoNotOverflow) {
    TColorQuantizer q(236, 8);
    for (int i = 0; i < 200000; ++i) {
        const auto v = static_cast<std::uint32_t>(i) * 2654435761u;
        q.AddColor(static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                   static_cast<std::uint8_t>(v >> 24));
        ASSERT_LE(q.LeafCount(), 236);
    }
    // Merging up to eight leaves at once may leave fewer than the most.
    EXPECT_GT(q.Colors().size(), 200u);
    EXPECT_EQ(q.Colors().size(), std::size_t(q.LeafCount()));

    // 9 million white pixels: 2.3e9 per channel, past a 32-bit sum.
    TColorQuantizer flat(236, 8);
    for (int i = 0; i < 9000000; ++i) flat.AddColor(255, 255, 255);
    const TPalette colours = flat.Colors();
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_EQ(Of(colours[0]), (TRGB{255, 255, 255}));
}

// ---- Nearest-colour lookup and visiting order -------------------------------

TEST(GIFLookup, FirstEntryOfACellClaimsItAndTiesGoToTheEarlierEntry) {
    TFastColorLookup lookup({{10, 10, 10, 0}, {12, 12, 12, 0}, {30, 10, 10, 0}, {10, 30, 10, 0}});
    EXPECT_EQ(lookup.CachedIndex(TFastColorLookup::CellIndex(12, 12, 12)), 0);  // same cell as entry 0
    EXPECT_EQ(lookup.Lookup(12, 12, 12), 0);
    EXPECT_EQ(lookup.CachedIndex(TFastColorLookup::CellIndex(20, 20, 10)), -1);
    EXPECT_EQ(lookup.Lookup(20, 20, 10), 1);  // 16 from entry 1, 20 from 2 and 3
    EXPECT_EQ(lookup.CachedIndex(TFastColorLookup::CellIndex(20, 20, 10)), 1);
    EXPECT_EQ(lookup.Lookup(20, 10, 20), 1);   // tie of 1 and 2 at 18: the earlier
    EXPECT_EQ(lookup.Lookup(23, 23, 23), 1);   // cell (2,2,2) already answered
}

TEST(GIFLookup, EnginesVisitRowsInSerpentineOrder) {
    TFastColorLookup lookup({{0, 0, 0, 0}});
    TDitherEngine plain(3, lookup);
    TFloydSteinbergDitherer diffusing(3, lookup);
    for (TDitherEngine* engine : {static_cast<TDitherEngine*>(&plain), static_cast<TDitherEngine*>(&diffusing)}) {
        std::vector<int> columns;
        for (int y = 0; y < 3; ++y) {
            for (int i = 0; i < 3; ++i) {
                columns.push_back(engine->Column());
                engine->Dither(0, 0, 0);
            }
            engine->NextLine();
        }
        EXPECT_EQ(columns, (std::vector<int>{0, 1, 2, 2, 1, 0, 0, 1, 2}));
    }
}

TEST(GIFLookup, SecondRowIsVisitedRightToLeftSoItsRightPixelDecidesTheCell) {
    // (48,48,48) is nearer black, (55,55,55) nearer (100,100,100); both lie in
    // cell (6,6,6). Row 1 runs right to left, so (55,55,55) is looked up first.
    const TPalette palette = {{0, 0, 0, 0}, {100, 100, 100, 0}, {255, 255, 255, 0}};
    auto source = MakeBitmap(2, 2, [](int x, int y) {
        if (y == 0) return TRGB{255, 255, 255};
        return x == 0 ? TRGB{48, 48, 48} : TRGB{55, 55, 55};
    });
    auto result = Reduce(*source, rmPalette, dmNearest, 8, &palette);
    EXPECT_EQ(IndexAt(*result, 0, 1), 1);
    EXPECT_EQ(IndexAt(*result, 1, 1), 1);

    // On the first row, left to right, the left pixel decides.
    auto first = MakeBitmap(2, 1, [](int x, int) { return x == 0 ? TRGB{48, 48, 48} : TRGB{55, 55, 55}; });
    result = Reduce(*first, rmPalette, dmNearest, 8, &palette);
    EXPECT_EQ(IndexAt(*result, 0, 0), 0);
    EXPECT_EQ(IndexAt(*result, 1, 0), 0);
}

TEST(GIFLookup, ReductionMapsPixelsAsThePlainEngineVisitsThem) {
    // Greys 12 apart: the cells of rows 2, 5, 8, 11 hold no entry and straddle
    // the midpoint of two, so their first pixel visited decides the row.
    TPalette palette;
    for (int k = 0; k * 12 <= 255; ++k) {
        const auto v = static_cast<std::uint8_t>(k * 12);
        palette.push_back({v, v, v, 0});
    }
    const auto colour = [](int x, int y) {
        const int v = 8 * y + x % 8;
        return TRGB{v, v, v};
    };
    auto source = MakeBitmap(15, 12, colour);
    auto result = Reduce(*source, rmPalette, dmNearest, 8, &palette);

    TFastColorLookup lookup(palette);
    TDitherEngine engine(15, lookup);
    int differing = 0;
    for (int y = 0; y < 12; ++y) {
        for (int i = 0; i < 15; ++i) {
            const int x = engine.Column();
            const TRGB c = colour(x, y);
            const int index = engine.Dither(c.R, c.G, c.B);
            ASSERT_EQ(IndexAt(*result, x, y), index) << "pixel " << x << ", " << y;
            TFastColorLookup fresh(palette);
            differing += fresh.Lookup(c.R, c.G, c.B) != index;
        }
        engine.NextLine();
    }
    EXPECT_GT(differing, 0);  // the order mattered somewhere
}

// ---- The road of the batch job: rmQuantizeWindows with dmNearest ------------

TEST(GIFReduce, OneRedPixelTakesTheQuantizedEntryNotTheSystemRed) {
    auto source = Solid(1, 1, {255, 0, 0});
    auto result = Reduce(*source);
    ASSERT_EQ(result->PixelFormat(), px8bit);
    ExpectFixedColoursAtBothEnds(*result);
    EXPECT_EQ(Of(result->ColorTable()[10]), (TRGB{255, 0, 0}));
    EXPECT_EQ(Of(result->ColorTable()[249]), (TRGB{255, 0, 0}));
    EXPECT_EQ(IndexAt(*result, 0, 0), 10);
    // The entries the quantizer leaves are black.
    for (std::size_t i = 11; i < 246; ++i) ASSERT_EQ(Of(result->ColorTable()[i]), (TRGB{0, 0, 0})) << i;
}

TEST(GIFReduce, AllBlackMapsToEntryZero) {
    auto source = Solid(7, 5, {0, 0, 0});
    auto result = Reduce(*source);
    ExpectFixedColoursAtBothEnds(*result);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) ASSERT_EQ(IndexAt(*result, x, y), 0);
}

TEST(GIFReduce, TwoColoursOfOneCellShareTheIndexWhicheverComesFirst) {
    const TRGB a{200, 10, 10}, b{207, 15, 13};
    for (const auto& [first, second] : {std::pair{a, b}, std::pair{b, a}}) {
        auto source = MakeBitmap(2, 1, [&](int x, int) { return x == 0 ? first : second; });
        auto result = Reduce(*source);
        EXPECT_EQ(IndexAt(*result, 0, 0), IndexAt(*result, 1, 0));
        // a comes first in the tree, so its entry 10 claimed the cell.
        EXPECT_EQ(IndexAt(*result, 0, 0), 10);
        EXPECT_EQ(Of(result->ColorTable()[10]), a);
        EXPECT_EQ(Of(result->ColorTable()[11]), b);
    }
}

TEST(GIFReduce, ResultAlwaysHasAFullTableAndTheSourceBecomes24Bit) {
    struct Case {
        const char* name;
        TPixelFormat format;
        int w, h;
    };
    for (const Case& c : {Case{"32-bit", px32bit, 5, 3}, Case{"device", pxDevice, 4, 4},
                          Case{"24-bit", px24bit, 1, 1}, Case{"16-bit", px16bit, 9, 2}}) {
        SCOPED_TRACE(c.name);
        auto source = MakeBitmap(c.w, c.h, [](int x, int y) { return TRGB{x * 40, y * 60, 90}; }, c.format);
        ASSERT_EQ(source->PixelFormat(), c.format);
        auto result = Reduce(*source);
        EXPECT_EQ(source->PixelFormat(), px24bit);
        ASSERT_EQ(result->PixelFormat(), px8bit);
        EXPECT_EQ(result->Width(), c.w);
        EXPECT_EQ(result->Height(), c.h);
        ExpectFixedColoursAtBothEnds(*result);
        EXPECT_EQ(result->GetPalette().size(), 256u);
        // Few colours: each pixel finds its own colour (16-bit rounds them).
        if (c.format != px16bit) {
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) EXPECT_EQ(ColourAt(*result, x, y), (TRGB{x * 40, y * 60, 90}));
        }
    }
}

TEST(GIFReduce, AboveHalfAMillionPixelsReducesLikeBelow) {
    // 200 distinct colours, so the quantizer keeps them exactly and the two
    // images share their palette; rows 0..498 must map alike.
    const auto colour = [](int x, int y) {
        const int k = (x * 7 + y * 3) % 200;
        return TRGB{(k * 37) % 256, (k * 91) % 256, (k * 13) % 256};
    };
    auto small = MakeBitmap(1000, 499, colour);  // 499000 pixels
    auto large = MakeBitmap(1000, 501, colour);  // 501000 pixels
    auto a = Reduce(*small);
    auto b = Reduce(*large);
    ASSERT_EQ(b->PixelFormat(), px8bit);
    ASSERT_EQ(b->Width(), 1000);
    ASSERT_EQ(b->Height(), 501);
    EXPECT_EQ(a->ColorTable(), b->ColorTable());
    for (int y = 0; y < 499; ++y)
        ASSERT_TRUE(std::equal(a->ScanlineRead(y), a->ScanlineRead(y) + 1000, b->ScanlineRead(y))) << "row " << y;
    for (int y = 499; y < 501; ++y)
        for (int x = 0; x < 1000; ++x) ASSERT_LE(Distance(ColourAt(*b, x, y), colour(x, y)), 21);
}

TEST(GIFReduce, PhotographIsMappedToNearColoursOfItsOwnPalette) {
    TBitmap source;
    source.LoadFromFile(test::TestData("bmp/wuffs/hibiscus.regular.bmp"));
    ASSERT_FALSE(source.Empty());
    TBitmap original;
    original.Assign(&source);
    original.SetPixelFormat(px24bit);

    auto result = Reduce(source);
    ASSERT_EQ(result->PixelFormat(), px8bit);
    ExpectFixedColoursAtBothEnds(*result);
    std::vector<TRGB> table;
    for (const TRGBQuad& q : result->ColorTable()) table.push_back(Of(q));

    const int w = source.Width(), h = source.Height();
    std::vector<int> uses(256, 0);
    double total = 0;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = original.ScanlineRead(y);
        for (int x = 0; x < w; ++x) {
            const TRGB p{in[3 * x + 2], in[3 * x + 1], in[3 * x]};
            const int index = IndexAt(*result, x, y);
            ++uses[std::size_t(index)];
            int nearest = 1 << 30;
            for (const TRGB& e : table) nearest = std::min(nearest, Distance(p, e));
            // The cell's answer was the nearest for some colour at most 7 per
            // channel away, so it is at most 2 x 21 worse than the nearest.
            const int d = Distance(p, table[std::size_t(index)]);
            ASSERT_LE(d, nearest + 42) << "pixel " << x << ", " << y;
            total += d;
        }
    }
    // A photograph has far more than 236 colours: every middle entry is the
    // quantizer's, and black filler entries are never used.
    for (std::size_t i = 1; i < 256; ++i)
        if (table[i] == (TRGB{0, 0, 0})) {
            EXPECT_EQ(uses[i], 0) << "entry " << i;
        }
    const int used = static_cast<int>(std::count_if(uses.begin(), uses.end(), [](int n) { return n > 0; }));
    EXPECT_GT(used, 200);
    // Mean of |dr| + |dg| + |db|: about 14 for this image with 236 octree colours.
    EXPECT_LT(total / (double(w) * h), 16.0);
}

// ---- Other methods and engines ----------------------------------------------

TEST(GIFReduce, NoneGivesA24BitCopyAndLeavesTheSourceAlone) {
    auto source = MakeBitmap(3, 2, [](int x, int y) { return TRGB{x, y, 7}; }, px32bit);
    auto result = Reduce(*source, rmNone);
    EXPECT_EQ(source->PixelFormat(), px32bit);
    ASSERT_EQ(result->PixelFormat(), px24bit);
    EXPECT_EQ(Of(ReadPixel(result->Image(), 2, 1)), (TRGB{2, 1, 7}));
}

TEST(GIFReduce, NoColoursOrAnUnknownModeGiveAnEmptyResult) {
    auto source = Solid(2, 2, {1, 2, 3});
    EXPECT_TRUE(Reduce(*source, rmPalette, dmNearest, 8, nullptr)->Empty());
    const TPalette none;
    EXPECT_TRUE(Reduce(*source, rmPalette, dmNearest, 8, &none)->Empty());
    EXPECT_TRUE(Reduce(*source, rmQuantizeWindows, static_cast<TDitherMode>(7))->Empty());
    EXPECT_TRUE(Reduce(*source, static_cast<TColorReduction>(10))->Empty());
}

TEST(GIFReduce, FixedPaletteMethodsMapToTheirNearestEntries) {
    struct Case {
        const char* name;
        TColorReduction method;
        TRGB in, out;
        std::size_t entries;  // the palette's own, before the zero padding
    };
    const Case cases[] = {
        {"windows20 keeps a system colour", rmWindows20, {255, 251, 240}, {255, 251, 240}, 20},
        {"windows20 nearest", rmWindows20, {100, 10, 10}, {128, 0, 0}, 20},
        {"windows256 cube colour", rmWindows256, {51, 102, 153}, {51, 102, 153}, 256},
        {"windows gray", rmWindowsGray, {100, 100, 100}, {128, 128, 128}, 4},
        {"monochrome dark", rmMonochrome, {50, 200, 10}, {255, 255, 255}, 2},
        {"monochrome light blue is dark", rmMonochrome, {0, 0, 255}, {0, 0, 0}, 2},
        {"gray scale by luminance", rmGrayScale, {10, 20, 30}, {18, 18, 18}, 256},
        {"netscape nearest levels", rmNetscape, {30, 100, 250}, {51, 102, 255}, 216},
        {"netscape tie goes down", rmNetscape, {25, 26, 0}, {0, 51, 0}, 216},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = Solid(3, 2, c.in);
        auto result = Reduce(*source, c.method);
        ASSERT_EQ(result->PixelFormat(), px8bit);
        ASSERT_EQ(result->ColorTable().size(), 256u);
        for (std::size_t i = c.entries; i < 256; ++i) ASSERT_EQ(Of(result->ColorTable()[i]), (TRGB{0, 0, 0}));
        EXPECT_EQ(ColourAt(*result, 0, 0), c.out);
        EXPECT_EQ(ColourAt(*result, 2, 1), c.out);
    }
}

TEST(GIFReduce, QuantizeUsesTwoToTheBitCountColoursWithoutSystemColours) {
    auto source = MakeBitmap(64, 64, [](int x, int y) { return TRGB{x * 4, y * 4, 255 - x * 2}; });
    for (int bits : {3, 5, 8}) {
        SCOPED_TRACE(bits);
        TBitmap copy;
        copy.Assign(source.get());
        auto result = Reduce(copy, rmQuantize, dmNearest, bits);
        ASSERT_EQ(result->PixelFormat(), px8bit);
        std::vector<bool> used(256, false);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) used[std::size_t(IndexAt(*result, x, y))] = true;
        for (std::size_t i = std::size_t{1} << bits; i < 256; ++i) ASSERT_FALSE(used[i]) << "entry " << i;
    }
}

TEST(GIFReduce, ErrorDiffusionKeepsTheMeanOfAFlatGrey) {
    // Black and white only: the share of white pixels must follow the grey.
    for (TDitherMode mode : {dmFloydSteinberg, dmStucki, dmSierra, dmJaJuNI, dmSteveArche, dmBurkes}) {
        for (int grey : {64, 128, 192}) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", grey " << grey);
            auto source = Solid(64, 64, {grey, grey, grey});
            auto result = Reduce(*source, rmMonochrome, mode);
            ASSERT_EQ(result->PixelFormat(), px8bit);
            double sum = 0;
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) sum += ColourAt(*result, x, y).R;
            EXPECT_NEAR(sum / (64 * 64), grey, 4.0);
        }
    }
    // Without diffusion the flat grey is one colour.
    auto flat = Solid(8, 8, {128, 128, 128});
    auto nearest = Reduce(*flat, rmMonochrome, dmNearest);
    EXPECT_EQ(ColourAt(*nearest, 3, 3), (TRGB{255, 255, 255}));
    EXPECT_EQ(ColourAt(*nearest, 4, 7), (TRGB{255, 255, 255}));
}
