// Encoding and decoding of a 2000 x 1500 photograph-like picture in each
// format the job writes, through the codec table as the job uses it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/Codecs.h"
#include "bench/BenchPicture.h"
#include "image/ImageFormat.h"
#include "png/PNGImageDecode.h"

using namespace skorvan;
using namespace skorvan::bench;

namespace {

void BM_Save(benchmark::State& state, TSaveType Type, const char* Extension) {
    TBitmap result;
    FillPicture(result);
    const TCodec* codec = FindCodecBySaveType(DefaultCodecs(), Type);
    const std::string file = ScratchFile(std::string("codec-bench") + Extension);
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
    const std::string file = ScratchFile(std::string("codec-bench") + Extension);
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

// The PNG decode of the format table, from the file BM_Load/Png reads.
void BM_DecodePng(benchmark::State& state) {
    TBitmap result;
    FillPicture(result);
    const std::string file = ScratchFile("codec-bench-decode.png");
    FindCodecBySaveType(DefaultCodecs(), stPng)->Save(result, TSourceImage{}, TFormatMemory{}, TResizeSettings{}, file);
    for (auto _ : state) {
        TFileStream stream(file, fmOpenRead | fmShareDenyWrite);
        TDecodedImage image;
        TFormatMemory memory;
        DecodePNGImage(stream, image, memory, TDecodeOptions{});
        benchmark::DoNotOptimize(image.Picture.ScanlineRead(0));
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
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond);
