// Stretch with Lanczos3 at the sizes the batch job meets: a camera photograph
// halved or fitted to a longest side of 1024, and a small image doubled; and
// a transparent picture halved, premultiplied, beside Stretch of its colour.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "image/AlphaPlane.h"
#include "image/AlphaResample.h"
#include "image/Graphics.h"
#include "image/Resample.h"

using namespace skorvan;

namespace {

// A gradient with noise on top, so no row or column repeats.
void FillSource(TBitmap& b, int w, int h) {
    b.SetPixelFormat(px24bit);
    b.SetWidth(w);
    b.SetHeight(h);
    std::uint32_t state = 12345;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.Scanline(y);
        for (int x = 0; x < w * 3; ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = static_cast<std::uint8_t>((x / 3 * 255 / w + y * 255 / h) / 2 + (state >> 28));
        }
    }
}

void BM_Stretch(benchmark::State& state, int sw, int sh, int dw, int dh) {
    SetResamplePath(static_cast<TResamplePath>(state.range(0)));
    TBitmap src;
    FillSource(src, sw, sh);
    TBitmap dst;
    dst.SetPixelFormat(px24bit);
    dst.SetWidth(dw);
    dst.SetHeight(dh);
    for (auto _ : state) {
        Stretch(src, dst, Lanczos3Filter, 3.0f);
        benchmark::DoNotOptimize(dst.ScanlineRead(0));
        benchmark::ClobberMemory();
    }
    state.counters["src_MP/s"] = benchmark::Counter(
        double(sw) * sh / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    SetResamplePath(rpAuto);
}

// Argument 0: the default path (AVX2/FMA where the processor has it);
// 1: the portable path, for comparison.
BENCHMARK_CAPTURE(BM_Stretch, Half_4000x3000_to_2000x1500, 4000, 3000, 2000, 1500)
    ->ArgName("portable")->Arg(rpAuto)->Arg(rpPortable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stretch, Longest1024_4000x3000_to_1024x768, 4000, 3000, 1024, 768)
    ->ArgName("portable")->Arg(rpAuto)->Arg(rpPortable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stretch, Double_640x480_to_1280x960, 640, 480, 1280, 960)
    ->ArgName("portable")->Arg(rpAuto)->Arg(rpPortable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stretch, Half_2000x1500_to_1000x750, 2000, 1500, 1000, 750)
    ->ArgName("portable")->Arg(rpAuto)->Unit(benchmark::kMillisecond);

// The same picture with an opacity that fades out towards the edges.
void BM_StretchPremultiplied(benchmark::State& state, int sw, int sh, int dw, int dh) {
    TBitmap src;
    FillSource(src, sw, sh);
    TAlphaPlane alpha(sw, sh);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            const int edge = std::min(std::min(x, sw - 1 - x), std::min(y, sh - 1 - y));
            alpha.Row(y)[x] = static_cast<std::uint8_t>(std::min(255, edge * 2));
        }
    TBitmap dst;
    dst.SetPixelFormat(px24bit);
    dst.SetWidth(dw);
    dst.SetHeight(dh);
    TAlphaPlane dstAlpha;
    for (auto _ : state) {
        StretchPremultiplied(src, alpha, dst, dstAlpha);
        benchmark::DoNotOptimize(dst.ScanlineRead(0));
        benchmark::ClobberMemory();
    }
    state.counters["src_MP/s"] = benchmark::Counter(
        double(sw) * sh / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(BM_StretchPremultiplied, Half_2000x1500_to_1000x750, 2000, 1500, 1000, 750)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StretchPremultiplied, Grow170_640x480_to_1088x816, 640, 480, 1088, 816)
    ->Unit(benchmark::kMillisecond);

}  // namespace
