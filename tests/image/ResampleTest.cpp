#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "image/FmaByte.h"
#include "image/Graphics.h"
#include "jpeg/JPEGImage.h"
#include "image/Resample.h"
#include "image/SysUtils.h"
#include "support/TestSupport.h"

using namespace skorvan;

namespace {

using TPixels = std::vector<std::uint8_t>;  // rows top first, 3 bytes a pixel, no padding

TPixels Pixels(const TBitmap& b) {
    TPixels out;
    for (int y = 0; y < b.Height(); ++y) {
        const std::uint8_t* row = b.ScanlineRead(y);
        out.insert(out.end(), row, row + std::size_t(b.Width()) * 3);
    }
    return out;
}

void MakeBitmap(TBitmap& b, int w, int h, const TPixels& pixels) {
    b.SetPixelFormat(px24bit);
    b.SetWidth(w);
    b.SetHeight(h);
    for (int y = 0; y < h; ++y)
        std::copy_n(pixels.begin() + std::ptrdiff_t(y) * w * 3, w * 3, b.Scanline(y));
}

TPixels RandomPixels(int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    TPixels p(std::size_t(w) * h * 3);
    for (auto& v : p) v = static_cast<std::uint8_t>(random() >> 24);
    return p;
}

TPixels Stretched(const TPixels& src, int sw, int sh, int dw, int dh, TFilterFunction filter,
                  float width) {
    TBitmap a, b;
    MakeBitmap(a, sw, sh, src);
    b.SetWidth(dw);
    b.SetHeight(dh);
    Stretch(a, b, filter, width);
    EXPECT_EQ(b.Width(), dw);
    EXPECT_EQ(b.Height(), dh);
    EXPECT_EQ(b.PixelFormat(), px24bit);
    return Pixels(b);
}

// ---- An independent scalar reading of the resampling rules, used as the
// judge for byte-exact comparisons (corner-aligned scales only, so no side
// of 1 pixel in the destination).

struct TRefTap {
    int Pixel;
    float Weight;
};

std::vector<std::vector<TRefTap>> RefTaps(int dst, int src, TFilterFunction filter, float width) {
    const float scale = src == 1 ? static_cast<float>(double(dst) / 1.0)
                                 : static_cast<float>(double(dst - 1) / double(src - 1));
    std::vector<std::vector<TRefTap>> lists(static_cast<std::size_t>(dst));
    for (int i = 0; i < dst; ++i) {
        const float centre = static_cast<float>(double(i) / double(scale));
        const bool reduce = scale < 1.0f;
        const float reach = reduce ? static_cast<float>(double(width) / double(scale)) : width;
        const float fscale = reduce ? static_cast<float>(1.0 / double(scale)) : 1.0f;
        const int lo = static_cast<int>(std::floor(double(centre) - double(reach)));
        const int hi = static_cast<int>(std::ceil(double(centre) + double(reach)));
        for (int j = lo; j <= hi; ++j) {
            float w;
            if (reduce)
                w = static_cast<float>(
                    double(filter(static_cast<float>((double(centre) - j) / double(fscale)))) /
                    double(fscale));
            else
                w = filter(static_cast<float>(double(centre) - j));
            if (w == 0.0f) continue;
            int p = j;
            while (p < 0 || p >= src) p = p < 0 ? -p : 2 * src - p - 1;
            lists[std::size_t(i)].push_back({p, w});
        }
    }
    return lists;
}

std::uint8_t RefByte(float s) {
    if (s > 255.0f) return 255;
    if (s < 0.0f) return 0;
    return static_cast<std::uint8_t>(std::nearbyint(s));
}

TPixels RefStretch(const TPixels& src, int sw, int sh, int dw, int dh, TFilterFunction filter,
                   float width) {
    const auto across = RefTaps(dw, sw, filter, width);
    const auto down = RefTaps(dh, sh, filter, width);
    TPixels mid(std::size_t(dw) * sh * 3), out(std::size_t(dw) * dh * 3);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < dw; ++x)
            for (int c = 0; c < 3; ++c) {
                float s = 0.0f;
                for (const TRefTap& t : across[std::size_t(x)])
                    s = std::fmaf(src[(std::size_t(y) * sw + t.Pixel) * 3 + c], t.Weight, s);
                mid[(std::size_t(y) * dw + x) * 3 + c] = RefByte(s);
            }
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            for (int c = 0; c < 3; ++c) {
                float s = 0.0f;
                for (const TRefTap& t : down[std::size_t(y)])
                    s = std::fmaf(mid[(std::size_t(t.Pixel) * dw + x) * 3 + c], t.Weight, s);
                out[(std::size_t(y) * dw + x) * 3 + c] = RefByte(s);
            }
    return out;
}

}  // namespace

// ---- Kernels ------------------------------------------------------------------

TEST(ResampleKernels, ValuesAtChosenPoints) {
    struct Case {
        TFilterFunction Filter;
        const char* Name;
        float T;
        double Expected;
        double Tolerance;
    };
    const Case cases[] = {
        {BoxFilter, "Box", 0.5f, 1.0, 0.0},  // the signed argument decides the edges
        {BoxFilter, "Box", -0.5f, 0.0, 0.0},
        {BoxFilter, "Box", 0.0f, 1.0, 0.0},
        {BoxFilter, "Box", 0.51f, 0.0, 0.0},
        {TriangleFilter, "Triangle", -0.25f, 0.75, 0.0},
        {TriangleFilter, "Triangle", 1.0f, 0.0, 0.0},
        {HermiteFilter, "Hermite", 0.5f, 0.5, 0.0},
        {HermiteFilter, "Hermite", 0.25f, 0.84375, 0.0},
        {BellFilter, "Bell", 0.0f, 0.75, 0.0},
        {BellFilter, "Bell", 1.0f, 0.125, 0.0},
        {BellFilter, "Bell", 1.5f, 0.0, 0.0},
        {SplineFilter, "B-Spline", 0.0f, 2.0 / 3.0, 1e-7},
        {SplineFilter, "B-Spline", 0.5f, 0.4791667, 1e-7},
        {SplineFilter, "B-Spline", 1.0f, 1.0 / 6.0, 1e-7},
        {SplineFilter, "B-Spline", 2.0f, 0.0, 0.0},
        {Lanczos3Filter, "Lanczos3", 0.0f, 1.0, 0.0},
        {Lanczos3Filter, "Lanczos3", 0.5f, 0.6079271, 1e-7},
        {Lanczos3Filter, "Lanczos3", 3.0f, 0.0, 0.0},
        {Lanczos3Filter, "Lanczos3", -3.0f, 0.0, 0.0},
        // pi * u is rounded to float, so sinc(1) is about -2.8e-8, not 0 (nor
        // the 4e-17 of an unrounded product).
        {Lanczos3Filter, "Lanczos3", 1.0f, -2.3013186e-8, 1e-14},
        {Lanczos3Filter, "Lanczos3", 2.0f, 1.1506592e-8, 1e-14},
        {MitchellFilter, "Mitchell", 0.0f, 16.0 / 18.0, 1e-7},
        {MitchellFilter, "Mitchell", 0.5f, 0.5347222, 1e-7},
        {MitchellFilter, "Mitchell", 1.0f, 1.0 / 18.0, 1e-7},
        {MitchellFilter, "Mitchell", 1.5f, -0.0347222, 1e-7},
        {MitchellFilter, "Mitchell", 2.0f, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        const float value = c.Filter(c.T);
        if (c.Tolerance == 0.0) {
            EXPECT_EQ(value, static_cast<float>(c.Expected)) << c.Name << "(" << c.T << ")";
        } else {
            EXPECT_NEAR(value, c.Expected, c.Tolerance) << c.Name << "(" << c.T << ")";
        }
    }
    const float nearEdge = Lanczos3Filter(2.999f);
    EXPECT_NE(nearEdge, 0.0f);
    EXPECT_LT(std::fabs(nearEdge), 1e-6f);
}

TEST(ResampleKernels, TableSymmetryAndPartitionOfUnity) {
    const char* names[] = {"Box", "Triangle", "Hermite", "Bell", "B-Spline", "Lanczos3", "Mitchell"};
    const float supports[] = {0.5f, 1.0f, 1.0f, 1.5f, 2.0f, 3.0f, 2.0f};
    for (std::size_t k = 0; k < ResampleFilters.size(); ++k) {
        const TFilterEntry& e = ResampleFilters[k];
        SCOPED_TRACE(e.Name);
        EXPECT_EQ(std::string(e.Name), names[k]);
        EXPECT_EQ(e.Support, supports[k]);
        EXPECT_EQ(e.Filter(e.Support + 0.01f), 0.0f);
        EXPECT_EQ(e.Filter(-e.Support - 0.01f), 0.0f);
        if (k != 0) {
            for (float t : {0.1f, 0.3f, 0.7f, 1.2f, 1.9f, 2.5f}) EXPECT_EQ(e.Filter(t), e.Filter(-t));
        }
        // Samples one pixel apart add up to 1 (Lanczos3 only nearly), which
        // catches a wrong coefficient or piece boundary.
        for (float phase : {0.0f, 0.3f, 0.5f}) {
            double sum = 0.0;
            for (int j = -4; j <= 4; ++j) sum += e.Filter(static_cast<float>(j + phase));
            EXPECT_NEAR(sum, 1.0, k == 5 ? 0.01 : 1e-6) << "phase " << phase;
        }
    }
}

// ---- Tap lists ----------------------------------------------------------------

TEST(ResampleTaps, ThousandToHundredColumns) {
    const auto lists = BuildTapLists(100, 1000, Lanczos3Filter, 3.0f);
    ASSERT_EQ(lists.size(), 100u);
    // xscale = 99/999 as a float: reach 30.27, room for trunc(2 * reach + 1) = 61 taps.
    const float xscale = static_cast<float>(99.0 / 999.0);
    const float reach = static_cast<float>(3.0 / xscale);
    ASSERT_EQ(static_cast<int>(2 * reach + 1), 61);
    std::size_t most = 0;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const auto& taps = lists[i].Taps;
        most = std::max(most, taps.size());
        double sum = 0.0;
        for (const TTap& t : taps) {
            ASSERT_GE(t.Pixel, 0);
            ASSERT_LT(t.Pixel, 1000);
            EXPECT_NE(t.Weight, 0.0f);
            sum += t.Weight;
        }
        EXPECT_NEAR(sum, 1.0, 0.01) << "column " << i;
    }
    EXPECT_EQ(most, 61u);
    // Column 50 centres on 50 / xscale = 504.55: its heaviest tap is 505.
    const auto& mid = lists[50].Taps;
    const auto heaviest = std::max_element(mid.begin(), mid.end(), [](const TTap& a, const TTap& b) {
        return a.Weight < b.Weight;
    });
    EXPECT_EQ(heaviest->Pixel, 505);
}

TEST(ResampleTaps, EqualSizesReflectAtBothEdges) {
    const auto lists = BuildTapLists(10, 10, Lanczos3Filter, 3.0f);
    ASSERT_EQ(lists.size(), 10u);
    // j = -2, -1, 0, 1, 2 (j = +-3 weigh exactly 0 and are dropped); -1 reads 1.
    const std::vector<int> first = {2, 1, 0, 1, 2};
    // j = 7 .. 11; j = n = 10 reads 9, j = 11 reads 8.
    const std::vector<int> last = {7, 8, 9, 9, 8};
    for (const auto& [index, pixels] : {std::pair{0, first}, std::pair{9, last}}) {
        const auto& taps = lists[std::size_t(index)].Taps;
        ASSERT_EQ(taps.size(), pixels.size()) << "list " << index;
        for (std::size_t k = 0; k < taps.size(); ++k) {
            EXPECT_EQ(taps[k].Pixel, pixels[k]) << "list " << index << " tap " << k;
            if (k == 2) {
                EXPECT_EQ(taps[k].Weight, 1.0f);
            } else {
                EXPECT_LT(std::fabs(taps[k].Weight), 1e-7f);
            }
        }
    }
}

// Reaches wider than the source, and one output from many inputs, where a
// single reflection or the corner-aligned scale would fail.
TEST(ResampleTaps, DegenerateExtentsStayInRange) {
    const std::pair<int, int> sizes[] = {{1, 100}, {2, 100}, {1, 2}, {1, 1}, {5, 1}, {7, 2}, {3, 1000}};
    for (const TFilterEntry& e : ResampleFilters) {
        for (const auto& [dst, src] : sizes) {
            SCOPED_TRACE(std::string(e.Name) + " " + std::to_string(src) + " -> " + std::to_string(dst));
            const auto lists = BuildTapLists(dst, src, e.Filter, e.Support);
            ASSERT_EQ(lists.size(), std::size_t(dst));
            for (const TTapList& list : lists) {
                double sum = 0.0;
                for (const TTap& t : list.Taps) {
                    ASSERT_GE(t.Pixel, 0);
                    ASSERT_LT(t.Pixel, src);
                    ASSERT_TRUE(std::isfinite(t.Weight));
                    sum += t.Weight;
                }
                if (e.Filter != BoxFilter) {
                    EXPECT_NEAR(sum, 1.0, 0.02);
                }
            }
        }
    }
    // One output from 100 inputs: a mean centred on the middle.
    const auto one = BuildTapLists(1, 100, Lanczos3Filter, 3.0f);
    double sum = 0.0, moment = 0.0;
    for (const TTap& t : one[0].Taps) {
        sum += t.Weight;
        moment += t.Weight * t.Pixel;
    }
    EXPECT_NEAR(moment / sum, 49.5, 0.5);
}

TEST(ResampleTaps, EmptyAndRefusedExtents) {
    EXPECT_TRUE(BuildTapLists(0, 10, Lanczos3Filter, 3.0f).empty());
    EXPECT_THROW(BuildTapLists(10, 0, Lanczos3Filter, 3.0f), EInvalidGraphic);
    // A reach no memory holds fails as a memory error, not as a hang or crash.
    EXPECT_THROW(BuildTapLists(10, 10, Lanczos3Filter, 1e30f), EOutOfMemory);
    EXPECT_THROW(BuildTapLists(10, 10, Lanczos3Filter, std::numeric_limits<float>::quiet_NaN()),
                 EOutOfMemory);
}

// ---- Stretch, on both code paths ----------------------------------------------------

class StretchPaths : public ::testing::TestWithParam<TResamplePath> {
protected:
    void SetUp() override { SetResamplePath(GetParam()); }
    void TearDown() override { SetResamplePath(rpAuto); }
};

INSTANTIATE_TEST_SUITE_P(Paths, StretchPaths, ::testing::Values(rpAuto, rpPortable),
                         [](const auto& info) {
                             return std::string(info.param == rpAuto ? "Auto" : "Portable");
                         });

// Byte-exact against the scalar reference: sums rounded to float after
// every tap, clamped, rounded half to even. Sizes cover reductions and
// enlargements, rows not a multiple of the block of 8, rows whose byte
// count leaves tails after the 32- and 8-byte spans, a row too wide for
// the fast horizontal pass's block, results two pixels narrow, and
// reductions by thousands, whose long tap lists take their weights from a
// table where the centre is whole, and thin images with tens of thousands
// of rows or columns, most of whose lists repeat an earlier one's weights.
TEST_P(StretchPaths, MatchesScalarReference) {
    struct Case {
        int SW, SH, DW, DH;
    };
    const Case cases[] = {{4, 3, 2, 2},   {2, 2, 3, 3},    {17, 13, 5, 29},  {64, 48, 100, 20},
                          {37, 41, 37, 41}, {300, 200, 97, 61}, {640, 9, 1280, 3}, {9, 640, 3, 1280},
                          {1000, 11, 100, 7}, {180000, 2, 40000, 2}, {40001, 3, 5, 3},
                          {3, 40001, 3, 5},   {20000, 1, 9, 1},   {5, 300, 2, 97}, {2, 20000, 2, 9},
                          {1, 60000, 1, 60000}, {1, 50000, 1, 21737}, {2, 9000, 2, 31001},
                          {45000, 2, 17003, 3}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        const TPixels src = RandomPixels(c.SW, c.SH, seed++);
        for (const TFilterEntry& e : ResampleFilters) {
            SCOPED_TRACE(std::string(e.Name) + " " + std::to_string(c.SW) + "x" + std::to_string(c.SH) +
                         " -> " + std::to_string(c.DW) + "x" + std::to_string(c.DH));
            const TPixels got = Stretched(src, c.SW, c.SH, c.DW, c.DH, e.Filter, e.Support);
            const TPixels want = RefStretch(src, c.SW, c.SH, c.DW, c.DH, e.Filter, e.Support);
            ASSERT_EQ(got.size(), want.size());
            const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
            EXPECT_TRUE(diff.first == got.end())
                << "first difference at byte " << (diff.first - got.begin()) << ": "
                << int(*diff.first) << " instead of " << int(*diff.second);
        }
    }
}

// The paths agree with each other on a photograph-sized case (the reference
// above is too slow for it).
TEST(StretchPathsAgree, OnALargeImage) {
    if (!ResampleHasFmaPath()) GTEST_SKIP() << "no AVX2/FMA on this processor";
    const TPixels src = RandomPixels(1203, 517, 99);
    for (const auto& [dw, dh] : {std::pair{601, 258}, std::pair{1024, 440}, std::pair{2406, 1034}}) {
        SetResamplePath(rpPortable);
        const TPixels portable = Stretched(src, 1203, 517, dw, dh, Lanczos3Filter, 3.0f);
        SetResamplePath(rpAuto);
        const TPixels fast = Stretched(src, 1203, 517, dw, dh, Lanczos3Filter, 3.0f);
        EXPECT_TRUE(portable == fast) << dw << "x" << dh;
    }
}

// The photographs of the corpus through both paths, reduced and enlarged.
TEST(StretchPathsAgree, OnTheCorpusPhotographs) {
    if (!ResampleHasFmaPath()) GTEST_SKIP() << "no AVX2/FMA on this processor";
    for (const char* name : {"jpeg/pillow/flower2.jpg", "jpeg/pillow/pil_sample_rgb.jpg"}) {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(test::TestData(name));
        TBitmap photo;
        photo.Assign(&jpeg);
        photo.SetPixelFormat(px24bit);
        const int w = photo.Width(), h = photo.Height();
        ASSERT_GT(w, 8);
        TPixels src = Pixels(photo);
        for (const auto& [dw, dh] : {std::pair{w / 2, h / 2}, std::pair{w / 3 + 1, h / 7 + 1}, std::pair{w * 2 - 1, h + 5}}) {
            SCOPED_TRACE(std::string(name) + " -> " + std::to_string(dw) + "x" + std::to_string(dh));
            SetResamplePath(rpPortable);
            const TPixels portable = Stretched(src, w, h, dw, dh, Lanczos3Filter, 3.0f);
            SetResamplePath(rpAuto);
            const TPixels fast = Stretched(src, w, h, dw, dh, Lanczos3Filter, 3.0f);
            EXPECT_TRUE(portable == fast);
        }
    }
}

// The portable multiply-add against the library's fmaf, bit for bit.
TEST(ResampleArithmetic, ByteMultiplyAddIsTheFusedOne) {
    const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    // Operands whose exact sum lies a hair beside a point halfway between two
    // floats, closer than half a double's unit: a double sum rounds onto the
    // halfway point and the second rounding goes the wrong way.
    struct Case {
        const char* Name;
        float Byte, Weight, Sum;
    };
    const Case halfway[] = {
        // 1 + 2^-24 + 2^-54: just above halfway, so 1 + 2^-23, not 1.
        {"above the halfway point", 205.0f, std::ldexp(5237765.0f, -54), 1.0f},
        // 1 + 3 * 2^-24 - 2^-54: just below, so 1 + 2^-23, not 1 + 2^-22.
        {"below the halfway point", 99.0f, std::ldexp(10845877.0f, -54), 1.0f + 0x1p-23f},
        {"negative, above", 205.0f, -std::ldexp(5237765.0f, -54), -1.0f},
        {"negative, below", 99.0f, -std::ldexp(10845877.0f, -54), -1.0f - 0x1p-23f},
    };
    for (const Case& c : halfway) {
        SCOPED_TRACE(c.Name);
        const float want = std::fmaf(c.Byte, c.Weight, c.Sum);
        // The fixture shows the fault it guards against.
        EXPECT_NE(bits(static_cast<float>(double{c.Sum} + double{c.Byte} * double{c.Weight})), bits(want));
        EXPECT_EQ(bits(FmaByte(c.Byte, c.Weight, c.Sum)), bits(want));
    }

    // Random operands as the passes meet them: bytes 0..255, weights of either
    // sign from tiny to large, sums from 0 through a few hundred, and sums a
    // few units of the weight apart from a product, where cancellation is.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> byte(0, 255), mantissa(0, (1 << 24) - 1);
    const auto anyFloat = [&](int lo, int hi) {
        const float m = static_cast<float>(mantissa(random) | (1 << 23));
        const float f = std::ldexp(m, std::uniform_int_distribution<int>(lo, hi)(random) - 23);
        return (random() & 1) ? -f : f;
    };
    int wrong = 0;
    for (int i = 0; i < 4000000 && wrong < 5; ++i) {
        const float a = static_cast<float>(byte(random));
        const float w = anyFloat(-40, 1);
        float s;
        switch (i % 3) {
            case 0: s = anyFloat(-30, 9); break;
            case 1: s = -a * w + anyFloat(-50, -10); break;
            default: s = static_cast<float>(mantissa(random) % 300) + anyFloat(-26, -20); break;
        }
        const float want = std::fmaf(a, w, s), got = FmaByte(a, w, s);
        if (bits(got) != bits(want)) {
            ++wrong;
            ADD_FAILURE() << std::hexfloat << a << " * " << w << " + " << s << ": " << got << " instead of " << want;
        }
    }
}

// 2 -> 3 columns with the triangle: the middle column is the plain mean, so
// halves round to even.
TEST_P(StretchPaths, TriangleMidpointsRoundHalfToEven) {
    const TPixels src = {10, 20, 30, 21, 41, 61};
    const TPixels want = {10, 20, 30, 16, 30, 46, 21, 41, 61};
    EXPECT_EQ(Stretched(src, 2, 1, 3, 1, TriangleFilter, 1.0f), want);
}

namespace {
float SideWeight = 0.0f;
// Weight 1 at 0 and at +0.5, SideWeight at -0.5: 2 -> 3 columns gives the
// middle column p0 + SideWeight * p1 and copies the outer columns.
float SideFilter(float t) {
    if (t == 0.0f || t == 0.5f) return 1.0f;
    if (t == -0.5f) return SideWeight;
    return 0.0f;
}
}  // namespace

TEST_P(StretchPaths, SumsClampAndRoundHalfToEven) {
    struct Case {
        int P0, P1;
        float Side;
        int Expected;
        const char* Sum;
    };
    const Case cases[] = {
        {255, 4, 0.1f, 255, "255.4"}, {254, 5, 0.1f, 254, "254.5"}, {253, 5, 0.1f, 254, "253.5"},
        {0, 3, -0.1f, 0, "-0.3"},      {200, 255, 1.0f, 255, "455"}, {100, 6, 0.25f, 102, "101.5"},
        {100, 2, 0.25f, 100, "100.5"}, {100, 1, 0.3f, 100, "100.3"},
    };
    for (const Case& c : cases) {
        SideWeight = c.Side;
        const auto p0 = static_cast<std::uint8_t>(c.P0), p1 = static_cast<std::uint8_t>(c.P1);
        const auto e = static_cast<std::uint8_t>(c.Expected);
        const TPixels want = {p0, p0, p0, e, e, e, p1, p1, p1};
        EXPECT_EQ(Stretched({p0, p0, p0, p1, p1, p1}, 2, 1, 3, 1, SideFilter, 0.5f), want)
            << "sum " << c.Sum;
    }
}

TEST_P(StretchPaths, EqualSizesWithLanczos3KeepEveryPixel) {
    for (const auto& [w, h] : {std::pair{3, 3}, std::pair{37, 23}, std::pair{100, 9}}) {
        const TPixels src = RandomPixels(w, h, 7);
        EXPECT_EQ(Stretched(src, w, h, w, h, Lanczos3Filter, 3.0f), src) << w << "x" << h;
    }
}

// A constant image stays (nearly) constant. The weights are not normalised: at
// their natural width the kernels' samples add up to 1, so enlargements keep
// a constant exactly, except Lanczos3, whose samples add up to 0.994 at
// half-pixel phases and may take 2 levels off in each pass. Widened for a reduction the
// samples are a Riemann sum and only Lanczos3, the kernel the program uses,
// stays within those 2 levels a pass (the triangle drifts by 26 at 60 -> 40).
TEST_P(StretchPaths, ConstantImagesStayWithinTheKernelsDrift) {
    struct Size {
        int SW, SH, DW, DH;
    };
    const Size sizes[] = {{1, 1, 9, 9},     {2, 2, 9, 9},    {13, 7, 40, 30}, {7, 3, 20, 5},
                          {10, 10, 10, 10}, {100, 50, 7, 9}, {100, 1, 2, 1},  {5, 5, 1, 1},
                          {400, 3, 129, 2}, {622, 2, 555, 1}};
    for (const Size& s : sizes) {
        const bool enlarging = s.DW >= s.SW && s.DH >= s.SH;
        for (const TFilterEntry& e : ResampleFilters) {
            const bool lanczos = e.Filter == Lanczos3Filter;
            if (!enlarging && !lanczos) continue;
            const int slack = lanczos ? 2 * ((s.SW != s.DW) + (s.SH != s.DH)) : 0;
            for (int value : {0, 1, 128, 254, 255}) {
                const TPixels src(std::size_t(s.SW) * s.SH * 3, static_cast<std::uint8_t>(value));
                const TPixels out = Stretched(src, s.SW, s.SH, s.DW, s.DH, e.Filter, e.Support);
                const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
                EXPECT_TRUE(*lo >= value - slack && *hi <= value + slack)
                    << e.Name << " " << s.SW << "x" << s.SH << " -> " << s.DW << "x" << s.DH
                    << " value " << value << " gave " << int(*lo) << ".." << int(*hi);
            }
        }
    }
}

// Sides where the design divides by a zero scale or reflects once too few
// times: each gives a sensible image.
TEST_P(StretchPaths, DegenerateSidesGiveSensibleImages) {
    struct Case {
        int SW, SH, DW, DH;
    };
    const Case cases[] = {{100, 100, 1, 1}, {100, 1, 1, 1}, {1, 1, 9, 9},   {2, 2, 9, 9},
                          {100, 3, 2, 3},   {3, 100, 3, 2}, {5, 5, 1, 7},   {1, 5, 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.SW) + "x" + std::to_string(c.SH) + " -> " +
                     std::to_string(c.DW) + "x" + std::to_string(c.DH));
        // Blue a horizontal ramp 50..250, green a vertical one, red constant.
        TPixels src;
        for (int y = 0; y < c.SH; ++y)
            for (int x = 0; x < c.SW; ++x) {
                src.push_back(static_cast<std::uint8_t>(c.SW == 1 ? 150 : 50 + 200 * x / (c.SW - 1)));
                src.push_back(static_cast<std::uint8_t>(c.SH == 1 ? 150 : 50 + 200 * y / (c.SH - 1)));
                src.push_back(200);
            }
        const TPixels out = Stretched(src, c.SW, c.SH, c.DW, c.DH, Lanczos3Filter, 3.0f);
        ASSERT_EQ(out.size(), std::size_t(c.DW) * c.DH * 3);
        for (std::size_t k = 0; k < out.size(); k += 3) {
            EXPECT_NEAR(out[k + 2], 200, 2);
            // A ramp collapsed to one pixel gives about its mean, 150 (a
            // little more: the edge reflection repeats the last pixel but not
            // the first).
            if (c.DW == 1) {
                EXPECT_NEAR(out[k], 150, 8);
            }
            if (c.DH == 1) {
                EXPECT_NEAR(out[k + 1], 150, 8);
            }
            // The left column of an enlargement keeps the left end.
            if (c.DW > c.SW && c.SW > 1 && k / 3 % std::size_t(c.DW) == 0) {
                EXPECT_NEAR(out[k], 50, 2);
            }
        }
    }
}

TEST(Stretch, SourceEndsTwentyFourBitAndSizeFollowsDst) {
    // A 32-bit source with known pixels: they survive the conversion.
    TBitmap src;
    src.SetPixelFormat(px32bit);
    src.SetWidth(20);
    src.SetHeight(20);
    TPixels flat;
    for (int y = 0; y < 20; ++y) {
        std::uint8_t* row = src.Scanline(y);
        for (int x = 0; x < 20; ++x) {
            const std::uint8_t bgr[3] = {std::uint8_t(x * 12), std::uint8_t(y * 12), std::uint8_t(x + y)};
            std::copy_n(bgr, 3, row + x * 4);
            row[x * 4 + 3] = 0xAB;
            flat.insert(flat.end(), bgr, bgr + 3);
        }
    }
    TBitmap dst;
    dst.SetWidth(7);
    dst.SetHeight(3);
    Stretch(src, dst, Lanczos3Filter, 3.0f);
    EXPECT_EQ(src.PixelFormat(), px24bit);
    EXPECT_EQ(Pixels(src), flat);
    EXPECT_EQ(dst.Width(), 7);
    EXPECT_EQ(dst.Height(), 3);
    EXPECT_EQ(dst.PixelFormat(), px24bit);
    EXPECT_EQ(Pixels(dst), RefStretch(flat, 20, 20, 7, 3, Lanczos3Filter, 3.0f));
}

TEST(Stretch, OneBitmapAsSourceAndDestination) {
    const TPixels src = RandomPixels(9, 5, 3);
    TBitmap b;
    MakeBitmap(b, 9, 5, src);
    Stretch(b, b, Lanczos3Filter, 3.0f);
    EXPECT_EQ(Pixels(b), src);
}

TEST(Stretch, EmptyDestinationReturnsQuietly) {
    for (const auto& [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        TBitmap src;
        MakeBitmap(src, 4, 4, RandomPixels(4, 4, 5));
        TBitmap dst;
        dst.SetWidth(w);
        dst.SetHeight(h);
        EXPECT_NO_THROW(Stretch(src, dst, Lanczos3Filter, 3.0f)) << w << "x" << h;
        EXPECT_EQ(dst.Width(), w);
        EXPECT_EQ(dst.Height(), h);
        EXPECT_EQ(src.PixelFormat(), px24bit);
    }
}

TEST(Stretch, SourceTooSmallChangesNothing) {
    for (const auto& [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        TBitmap src;
        src.SetPixelFormat(px8bit);
        src.SetWidth(w);
        src.SetHeight(h);
        TBitmap dst;
        dst.SetPixelFormat(px32bit);
        dst.SetWidth(3);
        dst.SetHeight(2);
        try {
            Stretch(src, dst, Lanczos3Filter, 3.0f);
            ADD_FAILURE() << "no error for " << w << "x" << h;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Source bitmap too small");
        }
        EXPECT_EQ(src.PixelFormat(), px8bit);
        EXPECT_EQ(src.Width(), w);
        EXPECT_EQ(dst.PixelFormat(), px32bit);
        EXPECT_EQ(dst.Width(), 3);
        EXPECT_EQ(dst.Height(), 2);
    }
}

// The work image is Dst's width by Src's height: 100000 x 100000 here, far
// past the limit, although both bitmaps are small.
TEST(Stretch, WorkImageBeyondTheLimitFailsCleanly) {
    TBitmap src;
    src.SetPixelFormat(px32bit);
    src.SetWidth(1);
    src.SetHeight(100000);
    TBitmap dst;
    dst.SetPixelFormat(px8bit);
    dst.SetWidth(100000);
    dst.SetHeight(1);
    EXPECT_THROW(Stretch(src, dst, Lanczos3Filter, 3.0f), EImageTooLarge);
    EXPECT_EQ(src.PixelFormat(), px32bit);
    EXPECT_EQ(dst.PixelFormat(), px8bit);
}

// A tall, thin source reduced to two rows would need a tap list of tens of
// millions of taps; it is refused before anything is converted or computed.
TEST(Stretch, ReachTooWideIsRefusedBeforeTheWork) {
    TBitmap src;
    src.SetPixelFormat(px8bit);
    src.SetWidth(1);
    src.SetHeight(6000000);
    TBitmap dst;
    dst.SetPixelFormat(px32bit);
    dst.SetWidth(1);
    dst.SetHeight(2);
    EXPECT_THROW(Stretch(src, dst, Lanczos3Filter, 3.0f), EOutOfMemory);
    EXPECT_EQ(src.PixelFormat(), px8bit);
    EXPECT_EQ(dst.PixelFormat(), px32bit);
}

// Tap lists are made as the passes reach them, so a source with millions of
// rows (once a list object per output row, gigabytes for 2^28 rows) needs
// no more than its own size; a constant image stays within one level of
// its colour through it.
TEST(Stretch, ThinImagesOfManyRowsOrColumnsStayConstant) {
    for (const bool tall : {true, false}) {
        SCOPED_TRACE(tall ? "tall" : "wide");
        const int w = tall ? 1 : 3000000, h = tall ? 3000000 : 1;
        TBitmap src;
        src.SetPixelFormat(px24bit);
        src.SetWidth(w);
        src.SetHeight(h);
        src.Canvas().Brush.Color = RGB(10, 200, 30);
        src.Canvas().FillRect(TRect{0, 0, w, h});
        TBitmap dst;
        dst.SetWidth(tall ? 1 : w / 3);
        dst.SetHeight(tall ? h / 3 : 1);
        Stretch(src, dst, Lanczos3Filter, 3.0f);
        for (const int i : {0, 1, 500000, 999999}) {
            const TRGBQuad q = ReadPixel(dst.Image(), tall ? 0 : i, tall ? i : 0);
            EXPECT_NEAR(q.rgbRed, 10, 1) << i;
            EXPECT_NEAR(q.rgbGreen, 200, 1) << i;
            EXPECT_NEAR(q.rgbBlue, 30, 1) << i;
        }
    }
}
