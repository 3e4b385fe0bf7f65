// Resampling with transparency: the opacity takes exactly Stretch's bytes
// (in both forms of the passes), and the colours, premultiplied in floating
// point, stay within a level of an exact reference where the old 8-bit
// premultiplication lost many.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "image/AlphaPlane.h"
#include "image/AlphaResample.h"
#include "image/Graphics.h"
#include "image/Resample.h"
#include "image/SysUtils.h"
#include "support/TestSupport.h"

using namespace skorvan;

namespace {

TAlphaPlane RandomPlane(int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    TAlphaPlane plane(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) plane.Row(y)[x] = static_cast<std::uint8_t>(random() >> 24);
    return plane;
}

// Stretch of a grey bitmap whose three bytes are the opacity: the bytes
// StretchPlane must give.
std::vector<std::uint8_t> StretchedGrey(const TAlphaPlane& source, int w, int h) {
    TBitmap grey;
    grey.SetPixelFormat(px24bit);
    grey.SetWidth(source.Width());
    grey.SetHeight(source.Height());
    for (int y = 0; y < source.Height(); ++y)
        for (int x = 0; x < source.Width(); ++x) std::fill_n(grey.Scanline(y) + 3 * x, 3, source.Row(y)[x]);
    TBitmap out;
    out.SetWidth(w);
    out.SetHeight(h);
    Stretch(grey, out, Lanczos3Filter, 3.0f);
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bytes.push_back(out.ScanlineRead(y)[3 * x]);
    return bytes;
}

enum TOpacityShape { osSoftEdges, osWaves };

// A 24-bit picture of varied colours with its opacity: falling smoothly to
// 0 over the last Ramp pixels of every edge, or in smooth waves that reach
// 0 in places (for shapes too thin for an edge ramp).
struct TPicture {
    TBitmap Colour;
    TAlphaPlane Alpha;

    TPicture(int w, int h, TOpacityShape shape, double ramp = 1.0) : Alpha(w, h) {
        Colour.SetPixelFormat(px24bit);
        Colour.SetWidth(w);
        Colour.SetHeight(h);
        std::mt19937 random(7);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double a;
                if (shape == osSoftEdges) {
                    const double d = std::min({x + 0.5, w - x - 0.5, y + 0.5, h - y - 0.5});
                    const double t = std::clamp(d / ramp, 0.0, 1.0);
                    a = t * t * (3 - 2 * t);
                } else {
                    a = std::max(0.0, std::sin(x * 0.21 + y * 0.37));
                }
                Alpha.Row(y)[x] = static_cast<std::uint8_t>(std::lround(255 * a));
                std::uint8_t* c = Colour.Scanline(y) + 3 * x;
                c[0] = static_cast<std::uint8_t>(128 + 120 * std::sin(x * 0.3 + y * 0.1));
                c[1] = static_cast<std::uint8_t>(x * 255 / w);
                c[2] = static_cast<std::uint8_t>(random() >> 24);
            }
    }
};

// A w x h result of StretchPremultiplied, or left for another method to fill.
struct TResult {
    TBitmap Colour;
    TAlphaPlane Alpha;

    TResult(int w, int h) {
        Colour.SetWidth(w);
        Colour.SetHeight(h);
    }
    TResult(const TBitmap& colour, const TAlphaPlane& alpha, int w, int h) : TResult(w, h) {
        StretchPremultiplied(colour, alpha, Colour, Alpha);
    }
};

// The method this replaces: colours premultiplied into 8 bits, stretched,
// divided again.
void EightBitPremultiplied(const TPicture& p, TResult& r) {
    const int w = r.Colour.Width(), h = r.Colour.Height();
    const int sw = p.Colour.Width(), sh = p.Colour.Height();
    TBitmap colour, opacity;
    colour.Assign(&p.Colour);
    opacity.SetPixelFormat(px24bit);
    opacity.SetWidth(sw);
    opacity.SetHeight(sh);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            const int a = p.Alpha.Row(y)[x];
            std::uint8_t* c = colour.Scanline(y) + 3 * x;
            for (int k = 0; k < 3; ++k) c[k] = static_cast<std::uint8_t>((c[k] * a + 127) / 255);
            std::fill_n(opacity.Scanline(y) + 3 * x, 3, static_cast<std::uint8_t>(a));
        }
    TBitmap stretchedOpacity;
    stretchedOpacity.SetWidth(w);
    stretchedOpacity.SetHeight(h);
    Stretch(colour, r.Colour, Lanczos3Filter, 3.0f);
    Stretch(opacity, stretchedOpacity, Lanczos3Filter, 3.0f);
    r.Alpha = TAlphaPlane(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = stretchedOpacity.ScanlineRead(y)[3 * x];
            r.Alpha.Row(y)[x] = static_cast<std::uint8_t>(v);
            std::uint8_t* c = r.Colour.Scanline(y) + 3 * x;
            for (int k = 0; k < 3; ++k)
                c[k] = v == 0 ? 0 : static_cast<std::uint8_t>(std::min(255, (c[k] * 255 + v / 2) / v));
        }
}

// The largest difference, over the pixels whose result opacity is at least
// 16, between the result's colour and the exact premultiplied resampling:
// in double, with Stretch's taps, P / A clamped to 0 .. 255.
double WorstColourError(const TPicture& p, const TResult& r) {
    const int sw = p.Colour.Width(), sh = p.Colour.Height();
    const int w = r.Colour.Width(), h = r.Colour.Height();
    const TAxisTaps across(w, sw, Lanczos3Filter, 3.0f), down(h, sh, Lanczos3Filter, 3.0f);
    std::vector<std::vector<std::int32_t>> vPixel(static_cast<std::size_t>(h));
    std::vector<std::vector<float>> vWeight(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) down.Append(y, vPixel[std::size_t(y)], vWeight[std::size_t(y)]);
    double worst = 0;
    std::vector<std::int32_t> hPixel;
    std::vector<float> hWeight;
    for (int x = 0; x < w; ++x) {
        hPixel.clear();
        hWeight.clear();
        across.Append(x, hPixel, hWeight);
        for (int y = 0; y < h; ++y) {
            if (r.Alpha.Row(y)[x] < 16) continue;
            double sum[4] = {};
            for (std::size_t v = 0; v < vPixel[std::size_t(y)].size(); ++v) {
                const int py = vPixel[std::size_t(y)][v];
                const std::uint8_t* colour = p.Colour.ScanlineRead(py);
                const std::uint8_t* alpha = p.Alpha.Row(py);
                for (std::size_t u = 0; u < hPixel.size(); ++u) {
                    const double weight = double{vWeight[std::size_t(y)][v]} * hWeight[u];
                    const double a = alpha[hPixel[u]];
                    for (int k = 0; k < 3; ++k) sum[k] += weight * colour[3 * hPixel[u] + k] * a;
                    sum[3] += weight * a;
                }
            }
            for (int k = 0; k < 3; ++k) {
                const double exact = std::clamp(sum[k] / sum[3], 0.0, 255.0);
                worst = std::max(worst, std::abs(r.Colour.ScanlineRead(y)[3 * x + k] - exact));
            }
        }
    }
    return worst;
}

// ---- The opacity --------------------------------------------------------------

// Both forms of the passes (the AVX2/FMA one where the processor has it).
class StretchPlanePaths : public ::testing::TestWithParam<TResamplePath> {
protected:
    void SetUp() override { SetResamplePath(GetParam()); }
    void TearDown() override { SetResamplePath(rpAuto); }
};

INSTANTIATE_TEST_SUITE_P(Paths, StretchPlanePaths, ::testing::Values(rpAuto, rpPortable),
                         [](const auto& info) { return info.param == rpAuto ? "Auto" : "Portable"; });

// Reductions and enlargements, row counts on and off the blocks of eight,
// sides of one and two pixels, lists long enough for the weight table, and
// a result wide enough for strips of columns.
TEST_P(StretchPlanePaths, TakesStretchsBytesAtEveryShape) {
    struct TCase {
        int SourceWidth, SourceHeight, Width, Height;
    };
    const TCase cases[] = {
        {64, 48, 32, 24},  {64, 48, 109, 82}, {64, 48, 64, 48},    {37, 29, 11, 71},   {13, 90, 40, 7},
        {1, 1, 5, 3},      {1, 40, 1, 13},    {40, 1, 97, 1},      {2, 2, 1, 1},       {64, 48, 1, 1},
        {300, 5, 7, 5},    {5, 300, 5, 1000}, {9, 9, 2, 3},        {1, 7, 3, 1},       {1000, 3, 333, 2},
        {3, 3000, 2, 999}, {2, 17, 1, 40},    {3000, 9, 2, 9},     {9, 3000, 9, 2},    {1000, 8, 500000, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.SourceWidth) + "x" + std::to_string(c.SourceHeight) + " to " +
                     std::to_string(c.Width) + "x" + std::to_string(c.Height));
        const TAlphaPlane source = RandomPlane(c.SourceWidth, c.SourceHeight, unsigned(c.Width * 31 + c.Height));
        const TAlphaPlane result = StretchPlane(source, c.Width, c.Height);
        ASSERT_EQ(result.Width(), c.Width);
        ASSERT_EQ(result.Height(), c.Height);
        EXPECT_EQ(result.Bytes(), StretchedGrey(source, c.Width, c.Height));
    }
}

TEST(StretchPlane, SizesAndErrorsAsStretch) {
    const TAlphaPlane source = RandomPlane(4, 3, 1);
    for (const auto& [w, h] : {std::pair{0, 5}, std::pair{5, 0}}) {
        const TAlphaPlane empty = StretchPlane(source, w, h);
        EXPECT_EQ(empty.Width(), w);
        EXPECT_EQ(empty.Height(), h);
        EXPECT_TRUE(empty.Empty());
    }
    try {
        StretchPlane(TAlphaPlane(0, 3), 2, 2);
        ADD_FAILURE() << "no error for an empty source";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Source bitmap too small");
    }
    // The work image, result width x source height, beyond the limit.
    EXPECT_THROW(StretchPlane(TAlphaPlane(1, 100000), 100000, 1), EImageTooLarge);
    // A reduction so strong that one tap list would be too long.
    EXPECT_THROW(StretchPlane(TAlphaPlane(1, 6000000), 1, 2), EOutOfMemory);
}

// ---- Premultiplied colours ----------------------------------------------------

// The requirement: within a level of the exact reference wherever the result
// is at least 1/16 opaque, on a soft-edged picture halved and enlarged. The
// 8-bit premultiplication misses by many levels there, so a return to it
// fails the same bound.
TEST(StretchPremultiplied, ColoursWithinOneLevelOfTheExactReference) {
    const TPicture picture(64, 48, osSoftEdges, 16.0);
    struct TCase {
        const char* Name;
        int Width, Height;
    };
    for (const TCase& c : {TCase{"50 %", 32, 24}, TCase{"170 %", 109, 82}}) {
        SCOPED_TRACE(c.Name);
        const TResult result(picture.Colour, picture.Alpha, c.Width, c.Height);
        TResult old(c.Width, c.Height);
        EightBitPremultiplied(picture, old);
        const double error = WorstColourError(picture, result);
        const double oldError = WorstColourError(picture, old);
        std::cout << "[ measured ] " << c.Name << ": worst colour error " << error << " (8-bit premultiplied "
                  << oldError << ")\n";
        EXPECT_LE(error, 1.0);
        EXPECT_GT(oldError, 4.0);
        // Both keep the opacity Stretch gives.
        EXPECT_EQ(result.Alpha, old.Alpha);
    }
}

// Both ways the rows go down (a ring of rows where the result has as many
// or more, each row added to its outputs where it has fewer), with thin
// sides, one output from many inputs, and a row wide enough to be split
// into strips of columns.
TEST(StretchPremultiplied, EveryShapeWithinOneLevelOfTheExactReference) {
    struct TCase {
        int SourceWidth, SourceHeight, Width, Height;
    };
    const TCase cases[] = {
        {64, 48, 100, 20}, {64, 48, 20, 100}, {64, 48, 1, 1},  {64, 48, 17, 5}, {7, 5, 64, 48},
        {1, 48, 1, 20},    {64, 1, 30, 1},    {1, 1, 4, 4},    {3, 3, 2, 2},    {200, 150, 13, 149},
        {500000, 1, 520000, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.SourceWidth) + "x" + std::to_string(c.SourceHeight) + " to " +
                     std::to_string(c.Width) + "x" + std::to_string(c.Height));
        const TPicture picture(c.SourceWidth, c.SourceHeight, osWaves);
        const TResult result(picture.Colour, picture.Alpha, c.Width, c.Height);
        ASSERT_EQ(result.Colour.PixelFormat(), px24bit);
        EXPECT_EQ(result.Alpha, StretchPlane(picture.Alpha, c.Width, c.Height));
        EXPECT_LE(WorstColourError(picture, result), 1.0);
    }
}

TEST(StretchPremultiplied, TransparentResultsAreBlack) {
    TPicture picture(40, 30, osWaves);
    for (int y = 0; y < 30; ++y) std::fill_n(picture.Alpha.Row(y), 20, std::uint8_t{0});  // left half
    const TResult result(picture.Colour, picture.Alpha, 23, 31);
    int transparent = 0;
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 23; ++x)
            if (result.Alpha.Row(y)[x] == 0) {
                ++transparent;
                const std::uint8_t* c = result.Colour.ScanlineRead(y) + 3 * x;
                EXPECT_EQ(c[0] | c[1] | c[2], 0) << x << "," << y;
            }
    EXPECT_GT(transparent, 100);
}

// Any pixel format is read as its 24-bit form, and left as it was.
TEST(StretchPremultiplied, ReadsAnyFormatWithoutChangingIt) {
    const TPicture picture(30, 20, osSoftEdges, 6.0);
    for (const TPixelFormat format : {px32bit, px16bit, px8bit, pxDevice}) {
        SCOPED_TRACE(int(format));
        TBitmap colour;
        colour.Assign(&picture.Colour);
        colour.SetPixelFormat(format);
        const std::vector<unsigned char> before = test::RowsRGB(colour);
        TBitmap as24;
        as24.Assign(&colour);
        as24.SetPixelFormat(px24bit);
        const TResult result(colour, picture.Alpha, 17, 29);
        const TResult expected(as24, picture.Alpha, 17, 29);
        EXPECT_EQ(test::RowsRGB(result.Colour), test::RowsRGB(expected.Colour));
        EXPECT_EQ(colour.PixelFormat(), format);
        EXPECT_EQ(test::RowsRGB(colour), before);
    }
}

TEST(StretchPremultiplied, ResultsMayBeTheSources) {
    const TPicture picture(30, 20, osSoftEdges, 6.0);
    const TResult separate(picture.Colour, picture.Alpha, 30, 20);
    TBitmap colour;
    colour.Assign(&picture.Colour);
    colour.Scanline(0);  // a private image, not the picture's
    TAlphaPlane alpha = picture.Alpha;
    StretchPremultiplied(colour, alpha, colour, alpha);
    EXPECT_EQ(test::RowsRGB(colour), test::RowsRGB(separate.Colour));
    EXPECT_EQ(alpha, separate.Alpha);
}

TEST(StretchPremultiplied, RefusedSizesLeaveTheResultsAlone) {
    const TAlphaPlane keptAlpha = RandomPlane(3, 2, 9);
    const auto refused = [&](const TBitmap& colour, const TAlphaPlane& alpha, int w, int h) {
        TBitmap result;
        result.SetPixelFormat(px8bit);
        result.SetWidth(w);
        result.SetHeight(h);
        TAlphaPlane resultAlpha = keptAlpha;
        std::string message;
        try {
            StretchPremultiplied(colour, alpha, result, resultAlpha);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphic& e) {
            message = e.what();
        }
        EXPECT_EQ(result.PixelFormat(), px8bit);
        EXPECT_EQ(result.Width(), w);
        EXPECT_EQ(resultAlpha, keptAlpha);
        return message;
    };
    TBitmap empty;
    empty.SetPixelFormat(px24bit);
    empty.SetWidth(0);
    empty.SetHeight(4);
    EXPECT_EQ(refused(empty, TAlphaPlane(0, 4), 3, 3), "Source bitmap too small");

    const TPicture picture(6, 4, osSoftEdges, 2.0);
    EXPECT_NE(refused(picture.Colour, TAlphaPlane(6, 5), 3, 3), "");

    // The work image of the opacity, result width x source height.
    TBitmap tall;
    tall.SetPixelFormat(px24bit);
    tall.SetWidth(1);
    tall.SetHeight(100000);
    EXPECT_NE(refused(tall, TAlphaPlane(1, 100000), 100000, 1).find("too large"), std::string::npos);
}

TEST(StretchPremultiplied, EmptyResultEndsTwentyFourBit) {
    const TPicture picture(6, 4, osSoftEdges, 2.0);
    for (const auto& [w, h] : {std::pair{0, 5}, std::pair{5, 0}}) {
        TBitmap result;
        result.SetPixelFormat(px8bit);
        result.SetWidth(w);
        result.SetHeight(h);
        TAlphaPlane alpha = RandomPlane(2, 2, 3);
        StretchPremultiplied(picture.Colour, picture.Alpha, result, alpha);
        EXPECT_EQ(result.PixelFormat(), px24bit);
        EXPECT_EQ(result.Width(), w);
        EXPECT_EQ(result.Height(), h);
        EXPECT_EQ(alpha.Width(), w);
        EXPECT_EQ(alpha.Height(), h);
        EXPECT_TRUE(alpha.Empty());
    }
}

}  // namespace
