// Encoding and decoding of a 2000 x 1500 photograph-like picture in each
// format the job writes, through the codec table as the job uses it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "app/Codecs.h"

using namespace skorvan;

namespace {

constexpr int kWidth = 2000, kHeight = 1500;

// Smooth gradients with a little noise: compresses like a photograph, not
// like a flat test card.
void FillPicture(TBitmap& b) {
    b.SetPixelFormat(px24bit);
    b.SetWidth(kWidth);
    b.SetHeight(kHeight);
    std::uint32_t state = 12345;
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = b.Scanline(y);
        for (int x = 0; x < kWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 29);
            row[x * 3] = static_cast<std::uint8_t>(x * 255 / kWidth + noise);
            row[x * 3 + 1] = static_cast<std::uint8_t>(y * 255 / kHeight / 2 + noise);
            row[x * 3 + 2] = static_cast<std::uint8_t>((x + y) * 127 / (kWidth + kHeight) + 64 + noise);
        }
    }
}

std::string ScratchFile(const char* Extension) {
    return "/tmp/skorvan-codec-bench-" + std::to_string(getpid()) + Extension;
}

void BM_Save(benchmark::State& state, TSaveType Type, const char* Extension) {
    TBitmap result;
    FillPicture(result);
    const TCodec* codec = FindCodecBySaveType(DefaultCodecs(), Type);
    const std::string file = ScratchFile(Extension);
    TResizeSettings settings;
    const TSourceImage source;
    const TFormatMemory memory;
    for (auto _ : state) codec->Save(result, source, memory, settings, file);
    state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
    std::remove(file.c_str());
}

void BM_Load(benchmark::State& state, TSaveType Type, const char* Extension) {
    TBitmap result;
    FillPicture(result);
    const TCodec* codec = FindCodecBySaveType(DefaultCodecs(), Type);
    const std::string file = ScratchFile(Extension);
    codec->Save(result, TSourceImage{}, TFormatMemory{}, TResizeSettings{}, file);
    for (auto _ : state) {
        TSourceImage source;
        TFormatMemory memory;
        codec->Load(file, source, memory);
        benchmark::DoNotOptimize(source.Picture.ScanlineRead(0));
    }
    state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
    std::remove(file.c_str());
}

}  // namespace

BENCHMARK_CAPTURE(BM_Save, Bmp, stBmp, ".bmp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, Jpeg, stJpg, ".jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, Gif, stGif, ".gif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, Png, stPng, ".png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, Tga, stTga, ".tga")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, Bmp, stBmp, ".bmp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, Jpeg, stJpg, ".jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, Gif, stGif, ".gif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, Png, stPng, ".png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, Tga, stTga, ".tga")->Unit(benchmark::kMillisecond);
