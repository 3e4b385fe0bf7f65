#include "Resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "FmaByte.h"
#include "Limits.h"
#include "SysUtils.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SKORVAN_RESAMPLE_FMA 1
#include <immintrin.h>
#define SKORVAN_FMA_TARGET __attribute__((target("avx2,fma")))
#endif

// The roundings below are the arithmetic; a compiler must not fuse a
// multiply and an add on its own.
#if defined(__clang__)
#pragma clang fp contract(off)
#endif

namespace skorvan {

// ---- Kernels ----------------------------------------------------------------
//
// The float roundings inside the kernels are part of their values: pixel
// output depends on them bit for bit, so they are kept exactly where they are.

namespace {

constexpr double Pi = 3.14159265358979323846;

double Sinc(float u) {
    if (u == 0.0f) return 1.0;
    // v is rounded to float, so sinc at non-zero integers is tiny, not 0.
    const float v = static_cast<float>(Pi * u);
    return std::sin(double{v}) / v;
}

}  // namespace

float BoxFilter(float Value) {
    // The signed argument: +0.5 is inside, -0.5 outside.
    return (Value > -0.5f && Value <= 0.5f) ? 1.0f : 0.0f;
}

float TriangleFilter(float Value) {
    const double x = std::fabs(Value);
    return x < 1.0 ? static_cast<float>(1.0 - x) : 0.0f;
}

float HermiteFilter(float Value) {
    const double x = std::fabs(Value);
    return x < 1.0 ? static_cast<float>((2.0 * x - 3.0) * (x * x) + 1.0) : 0.0f;
}

float BellFilter(float Value) {
    const double x = std::fabs(Value);
    if (x < 0.5) return static_cast<float>(0.75 - x * x);
    if (x < 1.5) {
        const double t = static_cast<float>(x - 1.5);
        return static_cast<float>(0.5 * (t * t));
    }
    return 0.0f;
}

float SplineFilter(float Value) {
    const double x = std::fabs(Value);
    if (x < 1.0) {
        const double xx = static_cast<float>(x * x);
        return static_cast<float>(0.5 * xx * x - xx + 2.0 / 3.0);
    }
    if (x < 2.0) {
        const double t = static_cast<float>(2.0 - x);
        return static_cast<float>(t * t * t / 6.0);
    }
    return 0.0f;
}

float Lanczos3Filter(float Value) {
    const float x = std::fabs(Value);
    if (x < 3.0f) return static_cast<float>(Sinc(x) * Sinc(static_cast<float>(x / 3.0)));
    return 0.0f;
}

float MitchellFilter(float Value) {
    // Mitchell-Netravali with B = C = 1/3, expanded.
    const double x = std::fabs(Value);
    const double xx = static_cast<float>(x * x);
    if (x < 1.0) {
        const float numerator = static_cast<float>(7.0 * (xx * x) - 12.0 * xx + 16.0 / 3.0);
        return static_cast<float>(numerator / 6.0);
    }
    if (x < 2.0) {
        const float numerator =
            static_cast<float>(-(7.0 / 3.0) * (xx * x) + 12.0 * xx - 20.0 * x + 32.0 / 3.0);
        return static_cast<float>(numerator / 6.0);
    }
    return 0.0f;
}

const std::array<TFilterEntry, 7> ResampleFilters = {{
    {"Box", BoxFilter, 0.5f},
    {"Triangle", TriangleFilter, 1.0f},
    {"Hermite", HermiteFilter, 1.0f},
    {"Bell", BellFilter, 1.5f},
    {"B-Spline", SplineFilter, 2.0f},
    {"Lanczos3", Lanczos3Filter, 3.0f},
    {"Mitchell", MitchellFilter, 2.0f},
}};

// ---- Tap lists ----------------------------------------------------------------

namespace {

// One tap list may hold at most this many taps (with the row pointers of the
// vertical pass, 256 MiB): only a reduction of one side by a factor of a few
// million, or an absurd filter width, comes near it.
constexpr long double MaxTapsPerList = static_cast<long double>(std::int64_t{1} << 24);

// floor and ceil of a double within the range of int64, without a library
// call for each of a thin image's millions of tap lists.
std::int64_t FloorToInt(double x) {
    const auto t = static_cast<std::int64_t>(x);
    return static_cast<double>(t) > x ? t - 1 : t;
}
std::int64_t CeilToInt(double x) {
    const auto t = static_cast<std::int64_t>(x);
    return static_cast<double>(t) < x ? t + 1 : t;
}

// Corner-aligned scale, except where it would be 0 (one output from several
// inputs) or undefined (one input).
float AxisScale(int dest, int source) {
    if (source == 1 || dest == 1) return static_cast<float>(double(dest) / double(source));
    return static_cast<float>(double(dest - 1) / double(source - 1));
}

// Mirrors j into 0 .. n-1 the way a single step does (-1 -> 1, n -> n-1),
// repeated until it lands inside. The two mirrors compose to a shift by
// 2n - 1, so the repetition has a closed form.
std::int32_t ReflectIndex(std::int64_t j, std::int64_t n) {
    if (j >= 0 && j < n) return static_cast<std::int32_t>(j);  // most taps, without a division
    const std::int64_t period = 2 * n - 1;
    std::int64_t m = j % period;
    if (m < 0) m += period;
    return static_cast<std::int32_t>(m < n ? m : period - m);
}

}  // namespace

TAxisTaps::TAxisTaps(int DestSize, int SourceSize, TFilterFunction Filter, float FilterWidth, const TAxisMap* Map)
    : FDest(DestSize), FSource(SourceSize), FFilter(Filter) {
    if (SourceSize < 1) throw EInvalidGraphic("Source bitmap too small");
    if (Map != nullptr && (Map->FullSize < 1 || Map->Factor < 1)) throw EInvalidGraphic("Source bitmap too small");
    if (Map != nullptr) FMap = *Map;
    FCentreSource = Map != nullptr ? Map->FullSize : SourceSize;
    if (DestSize < 1) return;  // nothing to compute
    FScale = AxisScale(DestSize, FCentreSource);
    // Over a reduced source the kernel is as many of its pixels narrower.
    const double kernelScale = double{FScale} * (Map != nullptr ? Map->Factor : 1);
    FReducing = kernelScale < 1.0;
    // Reducing widens the kernel by 1/scale and lowers it by scale, so its
    // area stays 1.
    FReach = FReducing ? static_cast<float>(double{FilterWidth} / kernelScale) : FilterWidth;
    FFScale = FReducing ? static_cast<float>(1.0 / kernelScale) : 1.0f;
    // floor(c - r) .. ceil(c + r) never spans more than 2r + 3 indices.
    const long double bound = 2.0L * static_cast<long double>(FReach) + 3.0L;
    if (!(bound <= MaxTapsPerList)) throw EOutOfMemory(SOutOfMemory);  // NaN included
    FMaxCount = static_cast<int>(std::max<long double>(bound, 0.0L));
    FReachInSteps = FReach >= 1.0f && FReach < 536870912.0f;
}

void TAxisTaps::Append(int I, std::vector<std::int32_t>& Pixel, std::vector<float>& Weight) const {
    float centre = (FDest == 1 && FCentreSource > 1) ? static_cast<float>((FCentreSource - 1) / 2.0)
                                                      : static_cast<float>(double(I) / FScale);
    // The same place over the reduced source: its pixel k is centred on the
    // full picture's Start + k * Factor + (Factor - 1) / 2.
    if (FMap)
        centre = static_cast<float>((double{centre} - FMap->Start - (FMap->Factor - 1) / 2.0) / FMap->Factor);
    // floor and ceil of the exact difference of the float operands. With
    // both whole numbers of 2^-23 steps below 2^29, double holds it
    // exactly and is much quicker; a thin image asks this for each row.
    std::int64_t j0, j1;
    if (FReachInSteps && (centre >= 1.0f || centre == 0.0f) && centre < 536870912.0f) {
        j0 = FloorToInt(double{centre} - double{FReach});
        j1 = CeilToInt(double{centre} + double{FReach});
    } else {
        const long double first = std::floor(static_cast<long double>(centre) - FReach);
        const long double last = std::ceil(static_cast<long double>(centre) + FReach);
        if (last < first) return;
        j0 = static_cast<std::int64_t>(first);
        j1 = static_cast<std::int64_t>(last);
    }
    // A whole centre (every centre from 2^23 on) gives whole distances,
    // and their weights repeat from list to list: long lists read them
    // from a table filled once, the same values the kernel gives.
    const bool tabled = FMaxCount >= MinTabledTaps && centre == std::floor(centre);
    const float* table = tabled ? WeightTable() : nullptr;
    const auto whole = static_cast<std::int64_t>(centre);
    // Other lists that repeat an earlier one's weights take them from
    // the cache: a thin image has millions of rows but few fractions.
    const float* cached = tabled ? nullptr : CachedWeights(centre, j0, j1);
    for (std::int64_t j = j0; j <= j1; ++j) {
        const float weight = tabled   ? table[whole - j + FTableReach]
                             : cached ? cached[j - j0]
                                      : KernelWeight(double{centre} - double(j));
        if (weight == 0.0f) continue;
        Pixel.push_back(ReflectIndex(j, FSource));
        Weight.push_back(weight);
    }
}

float TAxisTaps::KernelWeight(double distance) const {
    if (FReducing) {
        const float argument = static_cast<float>(distance / FFScale);
        return static_cast<float>(double{FFilter(argument)} / FFScale);
    }
    return FFilter(static_cast<float>(distance));
}

const float* TAxisTaps::WeightTable() const {
    if (FTable.empty()) {
        FTableReach = static_cast<std::int64_t>(std::ceil(static_cast<long double>(FReach)));
        FTable.resize(static_cast<std::size_t>(2 * FTableReach + 1));
        for (std::int64_t d = -FTableReach; d <= FTableReach; ++d)
            FTable[static_cast<std::size_t>(d + FTableReach)] = KernelWeight(double(d));
    }
    return FTable.data();
}

const float* TAxisTaps::CachedWeights(float centre, std::int64_t j0, std::int64_t j1) const {
    if (!(centre >= 1.0f)) return nullptr;
    const auto whole = static_cast<double>(FloorToInt(centre));
    const auto key = static_cast<std::uint32_t>((double{centre} - whole) * 8388608.0);
    const std::int64_t from = j0 - static_cast<std::int64_t>(whole);
    const std::int64_t count = j1 - j0 + 1;
    const auto same = [&](const TCached& c) { return c.Key == key && c.From == from && c.Count == count; };
    if (FLastCached != nullptr && same(*FLastCached)) return FCachePool.data() + FLastCached->Start;
    if (FCacheSlots.empty()) FCacheSlots.resize(64);
    std::size_t mask = FCacheSlots.size() - 1;
    std::size_t slot = (key * 0x9E3779B1u) & mask;
    for (; FCacheSlots[slot].Count != 0; slot = (slot + 1) & mask) {
        if (FCacheSlots[slot].Key != key) continue;
        // The same fraction with other bounds: left to the kernel.
        if (!same(FCacheSlots[slot])) return nullptr;
        FLastCached = &FCacheSlots[slot];
        return FCachePool.data() + FLastCached->Start;
    }
    if (FCacheUsed >= MaxCachedLists || FCachePool.size() + std::size_t(count) > MaxCachedWeights)
        return nullptr;
    if (2 * (FCacheUsed + 1) > FCacheSlots.size()) {
        // Kept at most half full, so that a probe ends soon.
        std::vector<TCached> old(FCacheSlots.size() * 2);
        old.swap(FCacheSlots);
        mask = FCacheSlots.size() - 1;
        for (const TCached& c : old) {
            if (c.Count == 0) continue;
            std::size_t s = (c.Key * 0x9E3779B1u) & mask;
            while (FCacheSlots[s].Count != 0) s = (s + 1) & mask;
            FCacheSlots[s] = c;
        }
        slot = (key * 0x9E3779B1u) & mask;
        while (FCacheSlots[slot].Count != 0) slot = (slot + 1) & mask;
    }
    const std::size_t start = FCachePool.size();
    for (std::int64_t j = j0; j <= j1; ++j) FCachePool.push_back(KernelWeight(double{centre} - double(j)));
    FCacheSlots[slot] = {key, from, count, start};
    ++FCacheUsed;
    FLastCached = &FCacheSlots[slot];
    return FCachePool.data() + start;
}

std::vector<TTapList> BuildTapLists(int DestSize, int SourceSize, TFilterFunction Filter,
                                    float FilterWidth) {
    const TAxisTaps axis(DestSize, SourceSize, Filter, FilterWidth);
    if (DestSize < 1) return {};
    std::vector<TTapList> lists(static_cast<std::size_t>(DestSize));
    std::vector<std::int32_t> pixel;
    std::vector<float> weight;
    for (int i = 0; i < DestSize; ++i) {
        pixel.clear();
        weight.clear();
        axis.Append(i, pixel, weight);
        std::vector<TTap>& taps = lists[static_cast<std::size_t>(i)].Taps;
        taps.reserve(pixel.size());
        for (std::size_t t = 0; t < pixel.size(); ++t) taps.push_back({pixel[t], weight[t]});
    }
    return lists;
}

// ---- Passes -------------------------------------------------------------------
//
// Every channel sum is rounded to float after each tap, which is exactly one
// single-precision fused multiply-add per tap, in list order. The order across
// pixels is free, so the fast forms work on 8 pixels (or rows) at a time.

namespace {

// The tap lists of outputs First .. First + Count - 1 of one axis, flattened
// for the passes.
struct TFlatTaps {
    std::vector<std::int32_t> Start;  // list i is Start[i] .. Start[i + 1] - 1
    std::vector<std::int32_t> Pixel;
    std::vector<float> Weight;
};

// Fills Flat, keeping its capacity, so that strips reuse one allocation.
void Flatten(const TAxisTaps& axis, int first, int count, TFlatTaps& flat) {
    flat.Start.clear();
    flat.Pixel.clear();
    flat.Weight.clear();
    const std::size_t most = static_cast<std::size_t>(count) * static_cast<std::size_t>(axis.MaxCount());
    flat.Start.reserve(static_cast<std::size_t>(count) + 1);
    flat.Pixel.reserve(most);
    flat.Weight.reserve(most);
    for (int i = first; i < first + count; ++i) {
        flat.Start.push_back(static_cast<std::int32_t>(flat.Pixel.size()));
        axis.Append(i, flat.Pixel, flat.Weight);
    }
    flat.Start.push_back(static_cast<std::int32_t>(flat.Pixel.size()));
}

// Above 255 gives 255, below 0 (and NaN, from a kernel gone wrong) gives 0,
// the rest rounds to nearest with ties to even.
inline std::uint8_t ToByte(float sum) {
    const float clamped = std::min(sum > 0.0f ? sum : 0.0f, 255.0f);
    return static_cast<std::uint8_t>(std::lrintf(clamped));
}

struct TPassGeometry {
    const std::uint8_t* Src;    // row 0 of the pass's input
    std::ptrdiff_t SrcDelta;    // signed distance from a row to the next
    int SrcRows;
    std::uint8_t* Dst;
    std::ptrdiff_t DstDelta;
    int DstWidth;               // pixels per output row
    int DstRows;
    int Channels = 3;           // bytes per pixel: 3, or 1 for a grey plane
};

// ---- Portable form

// One multiply-add of the portable passes: the instruction where the build
// targets one, else the exact emulation (fmaf would be a library call).
inline float MulAdd(float byte, float weight, float sum) {
#if defined(__FMA__) || defined(__ARM_FEATURE_FMA)
    return std::fmaf(byte, weight, sum);
#else
    return FmaByte(byte, weight, sum);
#endif
}

void HorizontalPortable(const TPassGeometry& g, const TFlatTaps& taps) {
    for (int r = 0; r < g.SrcRows; ++r) {
        const std::uint8_t* in = g.Src + r * g.SrcDelta;
        std::uint8_t* out = g.Dst + r * g.DstDelta;
        for (int i = 0; i < g.DstWidth; ++i, out += 3) {
            float b = 0.0f, gr = 0.0f, red = 0.0f;
            for (std::int32_t t = taps.Start[i]; t < taps.Start[i + 1]; ++t) {
                const std::uint8_t* p = in + 3 * std::ptrdiff_t{taps.Pixel[t]};
                const float w = taps.Weight[t];
                b = MulAdd(p[0], w, b);
                gr = MulAdd(p[1], w, gr);
                red = MulAdd(p[2], w, red);
            }
            out[0] = ToByte(b);
            out[1] = ToByte(gr);
            out[2] = ToByte(red);
        }
    }
}

void HorizontalPortableGrey(const TPassGeometry& g, const TFlatTaps& taps) {
    for (int r = 0; r < g.SrcRows; ++r) {
        const std::uint8_t* in = g.Src + r * g.SrcDelta;
        std::uint8_t* out = g.Dst + r * g.DstDelta;
        for (int i = 0; i < g.DstWidth; ++i) {
            float sum = 0.0f;
            for (std::int32_t t = taps.Start[i]; t < taps.Start[i + 1]; ++t)
                sum = MulAdd(in[taps.Pixel[t]], taps.Weight[t], sum);
            out[i] = ToByte(sum);
        }
    }
}

// The taps of one output row and the input rows they read, gathered when
// the vertical pass reaches the row: each list serves one row only.
struct TRowTaps {
    std::vector<std::int32_t> Pixel;
    std::vector<float> Weight;
    std::vector<const std::uint8_t*> Rows;

    int Gather(const TPassGeometry& g, const TAxisTaps& axis, int i) {
        Pixel.clear();
        Weight.clear();
        axis.Append(i, Pixel, Weight);
        Rows.resize(Pixel.size());
        for (std::size_t t = 0; t < Pixel.size(); ++t) Rows[t] = g.Src + Pixel[t] * g.SrcDelta;
        return static_cast<int>(Pixel.size());
    }
};

// Bytes from .. to - 1 of one output row, a byte at a time.
void VerticalScalar(const std::uint8_t* const* rows, const float* weights, int count, std::ptrdiff_t from,
                    std::ptrdiff_t to, std::uint8_t* out) {
    for (std::ptrdiff_t x = from; x < to; ++x) {
        float sum = 0.0f;
        for (int t = 0; t < count; ++t) sum = MulAdd(rows[t][x], weights[t], sum);
        out[x] = ToByte(sum);
    }
}

void VerticalPortable(const TPassGeometry& g, const TAxisTaps& axis) {
    const std::ptrdiff_t bytes = std::ptrdiff_t{g.DstWidth} * g.Channels;
    TRowTaps taps;
    for (int i = 0; i < g.DstRows; ++i) {
        const int count = taps.Gather(g, axis, i);
        VerticalScalar(taps.Rows.data(), taps.Weight.data(), count, 0, bytes, g.Dst + i * g.DstDelta);
    }
}

// ---- AVX2/FMA form

#ifdef SKORVAN_RESAMPLE_FMA

SKORVAN_FMA_TARGET inline __m256 LoadBytes8(const std::uint8_t* p) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
}

// ToByte on 8 sums: max takes its second operand for NaN, so NaN gives 0;
// the conversion rounds in the default mode, ties to even, as lrintf does.
SKORVAN_FMA_TARGET inline __m128i ToBytes8(__m256 sum) {
    const __m256 clamped =
        _mm256_min_ps(_mm256_max_ps(sum, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    const __m256i ints = _mm256_cvtps_epi32(clamped);
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(ints), _mm256_extracti128_si256(ints, 1));
    return _mm_packus_epi16(words, words);
}

SKORVAN_FMA_TARGET inline void StoreBytes8(std::uint8_t* p, __m256 sum) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), ToBytes8(sum));
}

// Lays bytes 0 .. n-1 of eight rows out as floats, byte k of row l at
// out[k * 8 + l], so that one vector holds one byte position of eight rows.
SKORVAN_FMA_TARGET void TransposeRows8(const std::uint8_t* const rows[8], std::ptrdiff_t n,
                                       float* out) {
    std::ptrdiff_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m128i r[8];
#pragma GCC unroll 8
        for (int l = 0; l < 8; ++l) r[l] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[l] + k));
        const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]);
        const __m128i a1 = _mm_unpacklo_epi8(r[2], r[3]);
        const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]);
        const __m128i a3 = _mm_unpacklo_epi8(r[6], r[7]);
        const __m128i b0 = _mm_unpacklo_epi16(a0, a1);  // bytes 0..3 of rows 0..3
        const __m128i b1 = _mm_unpackhi_epi16(a0, a1);  // bytes 4..7 of rows 0..3
        const __m128i b2 = _mm_unpacklo_epi16(a2, a3);
        const __m128i b3 = _mm_unpackhi_epi16(a2, a3);
        const __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2),
                              _mm_unpacklo_epi32(b1, b3), _mm_unpackhi_epi32(b1, b3)};
        float* o = out + k * 8;
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            _mm256_storeu_ps(o + 16 * q, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(c[q])));
            _mm256_storeu_ps(o + 16 * q + 8,
                             _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(c[q], 8))));
        }
    }
    for (; k < n; ++k)
        for (int l = 0; l < 8; ++l) out[k * 8 + l] = rows[l][k];
}

// Rows go through in blocks of eight, transposed, so each vector multiply-add
// serves one channel of one output pixel in eight rows.
SKORVAN_FMA_TARGET void HorizontalFma(const TPassGeometry& g, int srcWidth, const TFlatTaps& taps) {
    const std::ptrdiff_t n = std::ptrdiff_t{srcWidth} * 3;
    std::unique_ptr<float[]> block(new float[static_cast<std::size_t>(n) * 8]);
    for (int r0 = 0; r0 < g.SrcRows; r0 += 8) {
        const int rowCount = std::min(8, g.SrcRows - r0);
        const std::uint8_t* in[8];
        std::uint8_t* out[8];
        for (int l = 0; l < 8; ++l) {
            // Lanes past the last row repeat it; their results are dropped.
            const int r = r0 + std::min(l, rowCount - 1);
            in[l] = g.Src + r * g.SrcDelta;
            out[l] = g.Dst + r * g.DstDelta;
        }
        TransposeRows8(in, n, block.get());
        for (int i = 0; i < g.DstWidth; ++i) {
            __m256 sum0 = _mm256_setzero_ps(), sum1 = sum0, sum2 = sum0;
            for (std::int32_t t = taps.Start[i]; t < taps.Start[i + 1]; ++t) {
                const float* p = block.get() + std::ptrdiff_t{taps.Pixel[t]} * 24;
                const __m256 w = _mm256_set1_ps(taps.Weight[t]);
                sum0 = _mm256_fmadd_ps(_mm256_loadu_ps(p), w, sum0);
                sum1 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 8), w, sum1);
                sum2 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 16), w, sum2);
            }
            alignas(16) std::uint8_t bytes[24];
            StoreBytes8(bytes, sum0);
            StoreBytes8(bytes + 8, sum1);
            StoreBytes8(bytes + 16, sum2);
            for (int l = 0; l < rowCount; ++l) {
                std::uint8_t* o = out[l] + 3 * i;
                o[0] = bytes[l];
                o[1] = bytes[8 + l];
                o[2] = bytes[16 + l];
            }
        }
    }
}

// The same for one channel: a vector serves one output in eight rows, and
// four outputs go side by side, since each sum waits for its previous tap.
SKORVAN_FMA_TARGET void HorizontalFmaGrey(const TPassGeometry& g, int srcWidth, const TFlatTaps& taps) {
    const std::ptrdiff_t n = srcWidth;
    std::unique_ptr<float[]> block(new float[static_cast<std::size_t>(n) * 8]);
    const float* b = block.get();
    const std::int32_t* start = taps.Start.data();
    const std::int32_t* pixel = taps.Pixel.data();
    const float* weight = taps.Weight.data();
    const auto tap = [&](std::int32_t t, __m256 sum) SKORVAN_FMA_TARGET {
        return _mm256_fmadd_ps(_mm256_loadu_ps(b + std::ptrdiff_t{pixel[t]} * 8), _mm256_set1_ps(weight[t]), sum);
    };
    for (int r0 = 0; r0 < g.SrcRows; r0 += 8) {
        const int rowCount = std::min(8, g.SrcRows - r0);
        const std::uint8_t* in[8];
        std::uint8_t* out[8];
        for (int l = 0; l < 8; ++l) {
            // Lanes past the last row repeat it; their results are dropped.
            const int r = r0 + std::min(l, rowCount - 1);
            in[l] = g.Src + r * g.SrcDelta;
            out[l] = g.Dst + r * g.DstDelta;
        }
        TransposeRows8(in, n, block.get());
        const auto store = [&](int i, __m256 sum) SKORVAN_FMA_TARGET {
            alignas(16) std::uint8_t bytes[8];
            StoreBytes8(bytes, sum);
            for (int l = 0; l < rowCount; ++l) out[l][i] = bytes[l];
        };
        int i = 0;
        for (; i + 4 <= g.DstWidth; i += 4) {
            const std::int32_t* s = start + i;
            const std::int32_t common = std::min({s[1] - s[0], s[2] - s[1], s[3] - s[2], s[4] - s[3]});
            __m256 sum[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
            for (std::int32_t t = 0; t < common; ++t) {
                sum[0] = tap(s[0] + t, sum[0]);
                sum[1] = tap(s[1] + t, sum[1]);
                sum[2] = tap(s[2] + t, sum[2]);
                sum[3] = tap(s[3] + t, sum[3]);
            }
            for (int k = 0; k < 4; ++k) {
                for (std::int32_t t = s[k] + common; t < s[k + 1]; ++t) sum[k] = tap(t, sum[k]);
                store(i + k, sum[k]);
            }
        }
        for (; i < g.DstWidth; ++i) {
            __m256 sum = _mm256_setzero_ps();
            for (std::int32_t t = start[i]; t < start[i + 1]; ++t) sum = tap(t, sum);
            store(i, sum);
        }
    }
}

// One pixel's three channels in the low lanes, read without touching the
// byte after it: the last pixel of an image may end its buffer.
SKORVAN_FMA_TARGET inline __m128 LoadPixel(const std::uint8_t* p) {
    // Put together in a register: bytes stored and reloaded as one word
    // would stall the load.
    std::uint16_t low;
    std::memcpy(&low, p, 2);
    const int v = low | (p[2] << 16);
    return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
}

SKORVAN_FMA_TARGET inline void StorePixel(std::uint8_t* p, __m128 sum) {
    const __m128 clamped = _mm_min_ps(_mm_max_ps(sum, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    const __m128i words = _mm_packus_epi32(_mm_cvtps_epi32(clamped), _mm_setzero_si128());
    const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    std::memcpy(p, &bytes, 3);
}

// Outputs 0 .. Outputs-1 of one line of pixels, a whole pixel (its three
// channels in one vector) a tap: source pixel k at In + k * InStep, output o
// at Out + o * OutStep. For lines too wide for the transposed block, and for
// images one or two pixels thin, whose tap lists run to millions: four
// outputs go side by side, since each sum waits for its previous tap.
SKORVAN_FMA_TARGET void PixelSumsFma(const std::uint8_t* in, std::ptrdiff_t inStep, const TFlatTaps& taps,
                                     int outputs, std::uint8_t* out, std::ptrdiff_t outStep) {
    const std::int32_t* start = taps.Start.data();
    const std::int32_t* pixel = taps.Pixel.data();
    const float* weight = taps.Weight.data();
    const auto tap = [&](std::int32_t t, __m128 sum) SKORVAN_FMA_TARGET {
        return _mm_fmadd_ps(LoadPixel(in + inStep * pixel[t]), _mm_set1_ps(weight[t]), sum);
    };
    int o = 0;
    for (; o + 4 <= outputs; o += 4) {
        const std::int32_t* s = start + o;
        const std::int32_t common = std::min({s[1] - s[0], s[2] - s[1], s[3] - s[2], s[4] - s[3]});
        __m128 sum0 = _mm_setzero_ps(), sum1 = sum0, sum2 = sum0, sum3 = sum0;
        for (std::int32_t t = 0; t < common; ++t) {
            sum0 = tap(s[0] + t, sum0);
            sum1 = tap(s[1] + t, sum1);
            sum2 = tap(s[2] + t, sum2);
            sum3 = tap(s[3] + t, sum3);
        }
        __m128 sum[4] = {sum0, sum1, sum2, sum3};
        for (int k = 0; k < 4; ++k) {
            for (std::int32_t t = s[k] + common; t < s[k + 1]; ++t) sum[k] = tap(t, sum[k]);
            StorePixel(out + (o + k) * outStep, sum[k]);
        }
    }
    for (; o < outputs; ++o) {
        __m128 sum = _mm_setzero_ps();
        for (std::int32_t t = start[o]; t < start[o + 1]; ++t) sum = tap(t, sum);
        StorePixel(out + o * outStep, sum);
    }
}

SKORVAN_FMA_TARGET void HorizontalFmaPixels(const TPassGeometry& g, const TFlatTaps& taps) {
    for (int r = 0; r < g.SrcRows; ++r)
        PixelSumsFma(g.Src + r * g.SrcDelta, 3, taps, g.DstWidth, g.Dst + r * g.DstDelta, 3);
}

// K vectors (8K bytes of the row) with all their taps in registers.
template <int K>
SKORVAN_FMA_TARGET inline void VerticalSpan(const std::uint8_t* const* rows, const float* weights,
                                            int count, std::ptrdiff_t x, std::uint8_t* out) {
    __m256 sum[K];
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) sum[k] = _mm256_setzero_ps();
    for (int t = 0; t < count; ++t) {
        const __m256 w = _mm256_set1_ps(weights[t]);
        const std::uint8_t* p = rows[t] + x;
#pragma GCC unroll 4
        for (int k = 0; k < K; ++k) sum[k] = _mm256_fmadd_ps(LoadBytes8(p + 8 * k), w, sum[k]);
    }
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) StoreBytes8(out + x + 8 * k, sum[k]);
}

SKORVAN_FMA_TARGET void VerticalFma(const TPassGeometry& g, const TAxisTaps& axis) {
    const std::ptrdiff_t bytes = std::ptrdiff_t{g.DstWidth} * g.Channels;
    TRowTaps taps;
    for (int i = 0; i < g.DstRows; ++i) {
        const int count = taps.Gather(g, axis, i);
        const std::uint8_t* const* rows = taps.Rows.data();
        const float* weights = taps.Weight.data();
        std::uint8_t* out = g.Dst + i * g.DstDelta;
        std::ptrdiff_t x = 0;
        for (; x + 32 <= bytes; x += 32) VerticalSpan<4>(rows, weights, count, x, out);
        for (; x + 8 <= bytes; x += 8) VerticalSpan<1>(rows, weights, count, x, out);
        // The last few bytes, read and written without leaving the row:
        // an 8-byte access could leave the image.
        if (x < bytes) {
            const auto rest = static_cast<std::size_t>(bytes - x);
            __m256 sum = _mm256_setzero_ps();
            for (int t = 0; t < count; ++t) {
                std::uint64_t v = 0;
                std::memcpy(&v, rows[t] + x, rest);
                const __m128i b = _mm_cvtsi64_si128(static_cast<long long>(v));
                sum = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b)), _mm256_set1_ps(weights[t]), sum);
            }
            alignas(16) std::uint8_t tail[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(tail), ToBytes8(sum));
            std::memcpy(out + x, tail, rest);
        }
    }
}

bool CpuHasFma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

#endif  // SKORVAN_RESAMPLE_FMA

std::atomic<TResamplePath> ChosenPath{rpAuto};

bool UseFmaPath() {
#ifdef SKORVAN_RESAMPLE_FMA
    static const bool available = CpuHasFma();
    return available && ChosenPath.load(std::memory_order_relaxed) == rpAuto;
#else
    return false;
#endif
}

// The transposed block holds eight rows as floats; past this width (about
// 170000 pixels) the horizontal pass takes the portable form instead.
constexpr std::ptrdiff_t MaxBlockFloats = std::ptrdiff_t{1} << 22;

// The horizontal pass keeps the tap lists of at most this many taps at once
// (32 MiB); a wider result is computed in strips of output columns.
constexpr std::int64_t MaxStripTaps = std::int64_t{1} << 22;

// A pass along a line of pixels (the vertical pass of an image one or two
// pixels narrow, the horizontal pass of one or two rows) goes through it in
// strips of this many taps (512 KiB): more would buy nothing, and a thin
// image's millions of rows or columns would keep tens of megabytes of tap
// lists.
constexpr std::int64_t MaxThinStripTaps = std::int64_t{1} << 16;

// Outputs per strip: as many as Budget taps allow, but four where each
// list is long (up to 2^24 taps in all, 128 MiB), so that PixelSumsFma has
// four sums to interleave.
int StripOutputs(const TAxisTaps& axis, int outputs, std::int64_t Budget = MaxStripTaps) {
    const std::int64_t most = std::max(axis.MaxCount(), 1);
    const std::int64_t budget = std::max(Budget, std::min(4 * most, std::int64_t{1} << 24));
    return static_cast<int>(std::clamp<std::int64_t>(budget / most, 1, outputs));
}

// The horizontal pass over the output columns whose taps are given.
void HorizontalWhole(const TPassGeometry& g, int srcWidth, const TFlatTaps& taps) {
    if (g.Channels == 1) {
#ifdef SKORVAN_RESAMPLE_FMA
        // Rows too few or too wide for the block take the portable form,
        // which gives the same bytes.
        if (UseFmaPath() && g.SrcRows >= 8 && std::ptrdiff_t{srcWidth} * 8 <= MaxBlockFloats) {
            HorizontalFmaGrey(g, srcWidth, taps);
            return;
        }
#endif
        HorizontalPortableGrey(g, taps);
        return;
    }
#ifdef SKORVAN_RESAMPLE_FMA
    if (UseFmaPath()) {
        // Eight rows at a time pay off only with a few taps per output.
        const bool blocks = g.SrcRows >= 8 && std::ptrdiff_t{srcWidth} * 3 * 8 <= MaxBlockFloats;
        if (blocks)
            HorizontalFma(g, srcWidth, taps);
        else
            HorizontalFmaPixels(g, taps);
        return;
    }
#endif
    (void)srcWidth;
    HorizontalPortable(g, taps);
}

void HorizontalPass(const TPassGeometry& g, int srcWidth, const TAxisTaps& axis) {
    // Each strip reads every source row again, which costs a picture of one
    // or two rows nothing.
    const int perStrip = StripOutputs(axis, g.DstWidth, g.SrcRows <= 2 ? MaxThinStripTaps : MaxStripTaps);
    if (perStrip >= g.DstWidth) {
        TFlatTaps taps;
        Flatten(axis, 0, g.DstWidth, taps);
        HorizontalWhole(g, srcWidth, taps);
        return;
    }
    TFlatTaps taps;
    for (int first = 0; first < g.DstWidth; first += perStrip) {
        TPassGeometry strip = g;
        strip.Dst = g.Dst + std::ptrdiff_t{first} * g.Channels;
        strip.DstWidth = std::min(perStrip, g.DstWidth - first);
        Flatten(axis, first, strip.DstWidth, taps);
        HorizontalWhole(strip, srcWidth, taps);
    }
}

void VerticalPass(const TPassGeometry& g, const TAxisTaps& axis) {
#ifdef SKORVAN_RESAMPLE_FMA
    if (UseFmaPath() && g.DstWidth <= 2 && g.Channels == 3) {
        // Too narrow for the spans across a row: each column is a line of
        // pixels, done like a row of the horizontal pass.
        const int perStrip = StripOutputs(axis, g.DstRows, MaxThinStripTaps);
        TFlatTaps taps;
        for (int first = 0; first < g.DstRows; first += perStrip) {
            const int count = std::min(perStrip, g.DstRows - first);
            Flatten(axis, first, count, taps);
            for (int k = 0; k < g.DstWidth; ++k)
                PixelSumsFma(g.Src + 3 * k, g.SrcDelta, taps, count, g.Dst + first * g.DstDelta + 3 * k,
                             g.DstDelta);
        }
        return;
    }
    if (UseFmaPath()) {
        VerticalFma(g, axis);
        return;
    }
#endif
    VerticalPortable(g, axis);
}

}  // namespace

void SetResamplePath(TResamplePath Path) { ChosenPath.store(Path, std::memory_order_relaxed); }

bool ResampleHasFmaPath() {
#ifdef SKORVAN_RESAMPLE_FMA
    static const bool available = CpuHasFma();
    return available;
#else
    return false;
#endif
}

// ---- Stretch ------------------------------------------------------------------

namespace {

void StretchMapped(TBitmap& Src, TBitmap& Dst, TFilterFunction Filter, float FilterWidth, const TAxisMap* Across,
                   const TAxisMap* Down) {
    const int dstWidth = Dst.Width();
    const int dstHeight = Dst.Height();
    const int srcWidth = Src.Width();
    const int srcHeight = Src.Height();
    if (srcWidth < 1 || srcHeight < 1) throw EInvalidGraphic("Source bitmap too small");

    try {
        if (dstWidth < 1 || dstHeight < 1) {
            // Nothing to compute; the formats still end as promised.
            Src.SetPixelFormat(px24bit);
            Dst.SetPixelFormat(px24bit);
            return;
        }

        // Everything that can fail for size comes before Src and Dst change,
        // and before any work: the tap lists are made as the passes need them.
        const TAxisTaps across(dstWidth, srcWidth, Filter, FilterWidth, Across);
        const TAxisTaps down(dstHeight, srcHeight, Filter, FilterWidth, Down);

        // Destination width x source height; every pixel is written below, so
        // the rows are left unfilled. Nothing but the passes reads it, so its
        // rows are packed: a thin image pays for no padding.
        CheckImageSize(dstWidth, srcHeight);
        const std::int64_t workRow = CheckedRowBytes(dstWidth, 24, 1);
        const auto work = AllocateRows(static_cast<std::size_t>(CheckedImageBytes(dstWidth, srcHeight, 24, 1)));
        if (!work) throw EOutOfMemory(SOutOfMemory);

        Src.SetPixelFormat(px24bit);
        Dst.SetPixelFormat(px24bit);

        TPassGeometry horizontal;
        horizontal.Src = Src.ScanlineRead(0);
        horizontal.SrcDelta = Src.Image().RowDelta();
        horizontal.SrcRows = srcHeight;
        horizontal.Dst = work.get();
        horizontal.DstDelta = static_cast<std::ptrdiff_t>(workRow);
        horizontal.DstWidth = dstWidth;
        horizontal.DstRows = srcHeight;
        HorizontalPass(horizontal, srcWidth, across);

        // Dst's rows are fetched only now: Src and Dst may be one bitmap.
        TPassGeometry vertical;
        vertical.Src = horizontal.Dst;
        vertical.SrcDelta = horizontal.DstDelta;
        vertical.SrcRows = srcHeight;
        vertical.Dst = Dst.Scanline(0);
        vertical.DstDelta = Dst.Image().RowDelta();
        vertical.DstWidth = dstWidth;
        vertical.DstRows = dstHeight;
        VerticalPass(vertical, down);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(SOutOfMemory);
    }
}

}  // namespace

void Stretch(TBitmap& Src, TBitmap& Dst, TFilterFunction Filter, float FilterWidth) {
    StretchMapped(Src, Dst, Filter, FilterWidth, nullptr, nullptr);
}

void Stretch(TBitmap& Src, TBitmap& Dst, TFilterFunction Filter, float FilterWidth, const TAxisMap& Across,
             const TAxisMap& Down) {
    StretchMapped(Src, Dst, Filter, FilterWidth, &Across, &Down);
}

void StretchGrey(const std::uint8_t* Src, int SrcWidth, int SrcHeight, std::uint8_t* Dst, int DstWidth,
                 int DstHeight, TFilterFunction Filter, float FilterWidth) {
    if (SrcWidth < 1 || SrcHeight < 1) throw EInvalidGraphic("Source bitmap too small");
    if (DstWidth < 1 || DstHeight < 1) return;
    try {
        const TAxisTaps across(DstWidth, SrcWidth, Filter, FilterWidth);
        const TAxisTaps down(DstHeight, SrcHeight, Filter, FilterWidth);
        // Every byte is written by the horizontal pass.
        const std::size_t workBytes = static_cast<std::size_t>(DstWidth) * static_cast<std::size_t>(SrcHeight);
        const auto work = AllocateRows(workBytes);
        if (!work) throw EOutOfMemory(SOutOfMemory);

        TPassGeometry horizontal;
        horizontal.Src = Src;
        horizontal.SrcDelta = SrcWidth;
        horizontal.SrcRows = SrcHeight;
        horizontal.Dst = work.get();
        horizontal.DstDelta = DstWidth;
        horizontal.DstWidth = DstWidth;
        horizontal.DstRows = SrcHeight;
        horizontal.Channels = 1;
        HorizontalPass(horizontal, SrcWidth, across);

        TPassGeometry vertical;
        vertical.Src = work.get();
        vertical.SrcDelta = DstWidth;
        vertical.SrcRows = SrcHeight;
        vertical.Dst = Dst;
        vertical.DstDelta = DstWidth;
        vertical.DstWidth = DstWidth;
        vertical.DstRows = DstHeight;
        vertical.Channels = 1;
        VerticalPass(vertical, down);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(SOutOfMemory);
    }
}

}  // namespace skorvan
