// Decoding PNG image data into a bitmap: sample layouts, filters, Adam7,
// gamma, transparency and the colours a bitmap receives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image/Graphics.h"
#include "png/PNGDecode.h"
#include "png/PNGObject.h"
#include "tests/png/PngFixtures.h"

using namespace skorvan;
using namespace skorvan::test;

namespace {

// Raw rows of grey samples of Depth bits (1, 2, 4 or 8), each row led by
// Filter; in Adam7 order when Interlaced (a pass's first row then uses
// FirstFilter, whose prior row must be zero).
Bytes GreyRows(int w, int h, int depth, const std::function<int(int, int)>& sample, bool interlaced,
               std::uint8_t firstFilter = 0) {
    static const int rs[7] = {0, 0, 4, 0, 2, 0, 1}, cs[7] = {0, 4, 0, 2, 0, 1, 0};
    static const int ri[7] = {8, 8, 8, 4, 4, 2, 2}, ci[7] = {8, 8, 4, 4, 2, 2, 1};
    Bytes out;
    auto row = [&](int y, int x0, int dx, std::uint8_t filter) {
        out.push_back(filter);
        Bytes packed;
        int bits = 0, acc = 0;
        for (int x = x0; x < w; x += dx) {
            acc = (acc << depth) | sample(x, y);
            bits += depth;
            if (bits == 8) {
                packed.push_back(static_cast<std::uint8_t>(acc));
                bits = acc = 0;
            }
        }
        if (bits) packed.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
        out.insert(out.end(), packed.begin(), packed.end());
    };
    if (!interlaced) {
        for (int y = 0; y < h; ++y) row(y, 0, 1, 0);
        return out;
    }
    for (int p = 0; p < 7; ++p) {
        if (cs[p] >= w) continue;
        bool first = true;
        for (int y = rs[p]; y < h; y += ri[p]) {
            row(y, cs[p], ci[p], first ? firstFilter : 0);
            first = false;
        }
    }
    return out;
}

std::vector<int> Greys(const TBitmap& b) {
    std::vector<int> v;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) v.push_back(PixelOf(b, x, y).R);
    return v;
}

}  // namespace

TEST(PngDecode, TwoBitGreyGivesFourLevelsPlainAndInterlaced) {
    for (int interlace : {0, 1}) {
        SCOPED_TRACE(interlace);
        const auto level = [](int x, int y) { return (x + y) % 4; };
        TBitmap b;
        DecodeInto(b, Png(IHDR(5, 3, 2, 0, interlace), GreyRows(5, 3, 2, level, interlace)));
        ASSERT_EQ(b.Width(), 5);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) ASSERT_EQ(PixelOf(b, x, y), (TRgb{85 * level(x, y), 85 * level(x, y), 85 * level(x, y)}));
    }
}

TEST(PngDecode, SixteenBitSamplesKeepTheirHighByte) {
    // High bytes 18, 52, 86 with low bytes that would change any rounding.
    TBitmap b;
    DecodeInto(b, Png(IHDR(1, 1, 16, 2), {0, 18, 0xFF, 52, 0x80, 86, 0x7F}));
    EXPECT_EQ(PixelOf(b, 0, 0), (TRgb{18, 52, 86}));
    DecodeInto(b, Png(IHDR(1, 1, 16, 0), {0, 200, 0xFF}));
    EXPECT_EQ(PixelOf(b, 0, 0), (TRgb{200, 200, 200}));
}

TEST(PngDecode, FilterTypesFiveAndAboveLeaveTheRowAsItIs) {
    TBitmap b;
    DecodeInto(b, Png(IHDR(2, 2, 8, 0), {5, 10, 20, 255, 30, 40}));
    EXPECT_EQ(Greys(b), (std::vector<int>{10, 20, 30, 40}));
}

TEST(PngDecode, EachFilterReconstructsItsRow) {
    // Row 0 is 10 20 30 40 (None); row 1 is 15 25 35 45 in each filter's form.
    const Bytes top = {0, 10, 20, 30, 40};
    struct {
        const char* Name;
        Bytes Row;
    } const cases[] = {
        {"Sub", {1, 15, 10, 10, 10}},
        {"Up", {2, 5, 5, 5, 5}},
        {"Average", {3, 15 - 5, 25 - (15 + 20) / 2, 35 - (25 + 30) / 2, 45 - (35 + 40) / 2}},
        {"Paeth", {4, 5, 5, 5, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitmap b;
        DecodeInto(b, Png(IHDR(4, 2, 8, 0), top + c.Row));
        EXPECT_EQ(Greys(b), (std::vector<int>{10, 20, 30, 40, 15, 25, 35, 45}));
    }
}

// Each filter of the standard, applied by its definition, is undone exactly
// for every pixel size and for rows that end inside a vector or a pixel.
TEST(PngDecode, EachFilterIsUndoneAtEveryPixelSizeAndRowLength) {
    std::mt19937 random(7);
    const auto paeth = [](int a, int b, int c) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    };
    for (int stride : {1, 2, 3, 4, 6, 8})
        for (int filter = 1; filter <= 4; ++filter)
            for (int pixels : {1, 2, 5, 6, 17, 333}) {
                SCOPED_TRACE(testing::Message() << "stride " << stride << " filter " << filter << " pixels " << pixels);
                const std::int64_t length = std::int64_t{stride} * pixels;
                Bytes raw(std::size_t(length) + 1), prior(std::size_t(length) + 1), row(std::size_t(length) + 1);
                for (auto& v : raw) v = static_cast<std::uint8_t>(random());
                for (auto& v : prior) v = static_cast<std::uint8_t>(random());
                row[0] = static_cast<std::uint8_t>(filter);
                for (std::int64_t i = 1; i <= length; ++i) {
                    const int a = i > stride ? raw[i - stride] : 0, b = prior[i], c = i > stride ? prior[i - stride] : 0;
                    const int predicted = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : paeth(a, b, c);
                    row[i] = static_cast<std::uint8_t>(raw[i] - predicted);
                }
                FilterRow(row.data(), prior.data(), length, stride);
                EXPECT_TRUE(std::equal(row.begin() + 1, row.end(), raw.begin() + 1));
            }
}

TEST(PngDecode, Adam7OfOneColumnOrOneRowAndPassesStartingFromZero) {
    struct {
        int W, H;
    } const sizes[] = {{1, 1}, {1, 9}, {9, 1}, {3, 5}, {8, 8}, {13, 11}};
    const auto value = [](int x, int y) { return (x * 37 + y * 11) % 256; };
    for (const auto& s : sizes) {
        for (std::uint8_t first : {0, 2, 3, 4}) {
            SCOPED_TRACE(std::to_string(s.W) + "x" + std::to_string(s.H) + " first filter " + std::to_string(first));
            // A pass's first row sees a zero prior row: Up then predicts 0, so
            // the row holds the samples themselves. Average and Paeth also lean
            // on the left neighbour, so they are used only where rows are one
            // pixel wide.
            const std::uint8_t f = (first >= 3 && s.W > 1) ? 0 : first;
            TBitmap b;
            DecodeInto(b, Png(IHDR(s.W, s.H, 8, 0, 1), GreyRows(s.W, s.H, 8, value, true, f)));
            ASSERT_EQ(b.Width(), s.W);
            ASSERT_EQ(b.Height(), s.H);
            for (int y = 0; y < s.H; ++y)
                for (int x = 0; x < s.W; ++x) ASSERT_EQ(PixelOf(b, x, y).R, value(x, y)) << x << "," << y;
        }
    }
}

TEST(PngDecode, AlphaIsCompositedOverWhiteNotOverTheBitmapsFormerPixels) {
    TBitmap b;
    b.SetPixelFormat(px24bit);
    b.SetWidth(3);
    b.SetHeight(1);
    b.Canvas().Brush.Color = clRed;
    b.Canvas().FillRect(Rect(0, 0, 3, 1));
    // Alpha 128, 0 and 255.
    DecodeInto(b, Png(IHDR(3, 1, 8, 6), {0, 200, 100, 0, 128, 1, 2, 3, 0, 7, 8, 9, 255}));
    EXPECT_EQ(b.PixelFormat(), px24bit);
    EXPECT_EQ(PixelOf(b, 0, 0), (TRgb{227, 177, 127}));
    EXPECT_EQ(PixelOf(b, 1, 0), (TRgb{255, 255, 255}));
    EXPECT_EQ(PixelOf(b, 2, 0), (TRgb{7, 8, 9}));

    // Grey with alpha, and a tRNS colour of an RGB image.
    DecodeInto(b, Png(IHDR(2, 1, 8, 4), {0, 100, 0, 50, 255}));
    EXPECT_EQ(PixelOf(b, 0, 0), (TRgb{255, 255, 255}));
    EXPECT_EQ(PixelOf(b, 1, 0), (TRgb{50, 50, 50}));
    DecodeInto(b, Png(IHDR(2, 1, 8, 2), {0, 10, 20, 30, 10, 20, 31}, Chunk("tRNS", {0, 10, 0, 20, 0, 30})));
    EXPECT_EQ(PixelOf(b, 0, 0), (TRgb{255, 255, 255}));
    EXPECT_EQ(PixelOf(b, 1, 0), (TRgb{10, 20, 31}));
}

TEST(PngDecode, SixteenBitColourKeysCompareAllSixteenBits) {
    // Both pixels share the key's high bytes; only the first has its low bytes.
    TBitmap b;
    DecodeInto(b, Png(IHDR(2, 1, 16, 2), {0, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 7},
                      Chunk("tRNS", {1, 2, 3, 4, 5, 6})));
    EXPECT_EQ(PixelOf(b, 0, 0), (TRgb{255, 255, 255}));
    EXPECT_EQ(PixelOf(b, 1, 0), (TRgb{1, 3, 5}));
}

TEST(PngDecode, PaletteTransparencyAndNoStaleMark) {
    const Bytes plte = Chunk("PLTE", {10, 20, 30, 200, 100, 0, 1, 2, 3});
    TBitmap b;
    b.SetTransparent(true);
    b.SetTransparentColor(clLime);
    // Entry 0 transparent: the single-colour mode, drawn white.
    TPNGObject png;
    LoadPng(png, Png(IHDR(3, 1, 8, 3), {0, 0, 1, 2}, plte + Chunk("tRNS", {0})));
    EXPECT_EQ(png.GetTransparencyMode(), ptmBit);
    EXPECT_EQ(png.GetTransparentColor(), RGB(10, 20, 30));
    b.Assign(&png);
    EXPECT_EQ(PixelOf(b, 0, 0), (TRgb{255, 255, 255}));
    EXPECT_EQ(PixelOf(b, 1, 0), (TRgb{200, 100, 0}));
    EXPECT_FALSE(b.Transparent());
    EXPECT_FALSE(b.TransparentColorFixed());

    // One entry of alpha 100: no entry is fully transparent, the colour is black.
    LoadPng(png, Png(IHDR(3, 1, 8, 3), {0, 0, 1, 2}, plte + Chunk("tRNS", {255, 128})));
    EXPECT_EQ(png.GetTransparentColor(), clBlack);
    b.Assign(&png);
    EXPECT_EQ(PixelOf(b, 1, 0), (TRgb{227, 177, 127}));
    EXPECT_EQ(PixelOf(b, 0, 0), (TRgb{10, 20, 30}));
}

TEST(PngDecode, PaletteAndLowDepthImagesKeepTheirExactColours) {
    // Colours that no fixed table holds.
    const Bytes plte = Chunk("PLTE", {13, 201, 77, 250, 3, 129, 66, 66, 67});
    struct {
        const char* Name;
        int Depth, ColorType;
        Bytes Row;  // filter byte and three pixels 0, 1, 2 (or 0, 1, 1 at depth 1)
        TPixelFormat Format;
        std::vector<TRgb> Expected;
    } const cases[] = {
        {"palette 8", 8, 3, {0, 0, 1, 2}, px8bit, {{13, 201, 77}, {250, 3, 129}, {66, 66, 67}}},
        {"palette 4", 4, 3, {0, 0x01, 0x20}, px4bit, {{13, 201, 77}, {250, 3, 129}, {66, 66, 67}}},
        {"palette 2", 2, 3, {0, 0x18}, px4bit, {{13, 201, 77}, {250, 3, 129}, {66, 66, 67}}},
        {"palette 1", 1, 3, {0, 0x60}, px1bit, {{13, 201, 77}, {250, 3, 129}, {250, 3, 129}}},
        {"grey 4", 4, 0, {0, 0x07, 0xF0}, px4bit, {{0, 0, 0}, {119, 119, 119}, {255, 255, 255}}},
        {"grey 2", 2, 0, {0, 0x1C}, px4bit, {{0, 0, 0}, {85, 85, 85}, {255, 255, 255}}},
        {"grey 1", 1, 0, {0, 0x40}, px1bit, {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}}},
        {"grey 8", 8, 0, {0, 7, 130, 254}, px24bit, {{7, 7, 7}, {130, 130, 130}, {254, 254, 254}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitmap b;
        DecodeInto(b, Png(IHDR(3, 1, c.Depth, c.ColorType), c.Row, c.ColorType == 3 ? plte : Bytes{}));
        EXPECT_EQ(b.PixelFormat(), c.Format);
        for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelOf(b, x, 0), c.Expected[std::size_t(x)]) << x;
    }
}

TEST(PngDecode, PaletteIndexPastTheTableDrawsBlack) {
    TBitmap b;
    DecodeInto(b, Png(IHDR(2, 1, 8, 3), {0, 1, 200}, Chunk("PLTE", {1, 2, 3, 4, 5, 6})));
    EXPECT_EQ(PixelOf(b, 0, 0), (TRgb{4, 5, 6}));
    EXPECT_EQ(PixelOf(b, 1, 0), (TRgb{0, 0, 0}));
    // Also where partial transparency composites the entries.
    DecodeInto(b, Png(IHDR(2, 1, 8, 3), {0, 1, 200}, Chunk("PLTE", {1, 2, 3, 4, 5, 6}) + Chunk("tRNS", {0, 0})));
    EXPECT_EQ(PixelOf(b, 1, 0), (TRgb{0, 0, 0}));
}

TEST(PngDecode, GammaAppliesToSamplesAndPalettesThatFollowIt) {
    Bytes g;
    PutBE(g, 100000);
    TBitmap b;
    DecodeInto(b, Png(IHDR(1, 1, 8, 2), {0, 128, 64, 1}, Chunk("gAMA", g)));
    EXPECT_EQ(PixelOf(b, 0, 0), (TRgb{186, 136, 21}));
    DecodeInto(b, Png(IHDR(1, 1, 8, 2), {0, 128, 64, 1}));
    EXPECT_EQ(PixelOf(b, 0, 0), (TRgb{128, 64, 1}));
    // A gAMA after the PLTE leaves the palette alone.
    DecodeInto(b, Png(IHDR(1, 1, 8, 3), {0, 0}, Chunk("PLTE", {128, 128, 128}) + Chunk("gAMA", g)));
    EXPECT_EQ(PixelOf(b, 0, 0), (TRgb{128, 128, 128}));
    DecodeInto(b, Png(IHDR(1, 1, 8, 3), {0, 0}, Chunk("gAMA", g) + Chunk("PLTE", {128, 128, 128})));
    EXPECT_EQ(PixelOf(b, 0, 0), (TRgb{186, 186, 186}));
}

// The rows decode from what the chunks before the image data described;
// chunks out of order after it change only what they always changed.
TEST(PngDecode, DescriptionChunksAroundTheImageData) {
    Bytes g;
    PutBE(g, 100000);
    TBitmap b;
    // A PLTE in a grey image does not replace its grey levels.
    DecodeInto(b, Png(IHDR(1, 1, 8, 0), {0, 128}, Chunk("PLTE", Bytes(768, 7))));
    EXPECT_EQ(PixelOf(b, 0, 0), (TRgb{128, 128, 128}));
    // A gAMA after the image data leaves the samples alone but sets the tables.
    TPNGObject png;
    LoadPng(png, Png(IHDR(1, 1, 8, 2), {0, 128, 64, 1}, {}, Chunk("gAMA", g)));
    EXPECT_EQ(png.GetPixels(0, 0), RGB(128, 64, 1));
    EXPECT_EQ(png.GammaLookup[128], 186);
    // A palette that comes only after the image data is missing when it is needed.
    EXPECT_THROW(LoadPng(png, Png(IHDR(1, 1, 8, 3), {0, 0}, {}, Chunk("PLTE", {1, 2, 3}))), EPNGMissingPalette);
    // A second PLTE before the image data wins, with the gamma before it.
    DecodeInto(b, Png(IHDR(1, 1, 8, 3), {0, 0},
                      Chunk("PLTE", {9, 9, 9}) + Chunk("gAMA", g) + Chunk("PLTE", {128, 64, 1})));
    EXPECT_EQ(PixelOf(b, 0, 0), (TRgb{186, 136, 21}));
}

TEST(PngDecode, AGammaChunkOfTheWrongLengthIsIgnored) {
    // Read as gamma 1, a damaged gAMA would map nearly every sample to 0.
    for (const Bytes& damaged : {Bytes{}, Bytes{0, 1, 0x86}, Bytes{0, 1, 0x86, 0xA0, 0}}) {
        TBitmap b;
        DecodeInto(b, Png(IHDR(1, 1, 8, 2), {0, 128, 64, 1}, Chunk("gAMA", damaged)));
        EXPECT_EQ(PixelOf(b, 0, 0), (TRgb{128, 64, 1})) << damaged.size() << " bytes";
    }
}

TEST(PngDecode, ObjectWithoutHeaderCannotBeAssigned) {
    TPNGObject png;
    TBitmap b;
    EXPECT_THROW(b.Assign(&png), EConvertError);
}

TEST(PngDecode, DrawModesOnACanvas) {
    TBitmap canvas;
    canvas.SetPixelFormat(px24bit);
    canvas.SetWidth(4);
    canvas.SetHeight(2);
    canvas.Canvas().Brush.Color = clBlue;
    canvas.Canvas().FillRect(Rect(0, 0, 4, 2));
    TPNGObject png;
    // Plain: stretched to twice the width by repeating columns.
    LoadPng(png, Png(IHDR(2, 1, 8, 2), {0, 255, 0, 0, 0, 255, 0}));
    canvas.Canvas().StretchDraw(Rect(0, 0, 4, 1), &png);
    EXPECT_EQ(PixelOf(canvas, 1, 0), (TRgb{255, 0, 0}));
    EXPECT_EQ(PixelOf(canvas, 2, 0), (TRgb{0, 255, 0}));
    // Masked: the tRNS colour keeps the canvas; partial: blended with it.
    LoadPng(png, Png(IHDR(2, 1, 8, 2), {0, 255, 0, 0, 0, 255, 0}, Chunk("tRNS", {0, 255, 0, 0, 0, 0})));
    canvas.Canvas().Draw(0, 1, &png);
    EXPECT_EQ(PixelOf(canvas, 0, 1), (TRgb{0, 0, 255}));
    EXPECT_EQ(PixelOf(canvas, 1, 1), (TRgb{0, 255, 0}));
    LoadPng(png, Png(IHDR(1, 1, 8, 6), {0, 255, 0, 0, 128}));
    canvas.Canvas().Draw(3, 1, &png);
    EXPECT_EQ(PixelOf(canvas, 3, 1), (TRgb{128, 0, 127}));
}
