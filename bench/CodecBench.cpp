// Encoding and decoding of a 2000 x 1500 photograph-like picture in each
// format the job writes, through the codec table as the job uses it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/Codecs.h"
#include "bench/BenchPicture.h"
#include "image/ImageFormat.h"

using namespace skorvan;
using namespace skorvan::bench;

namespace {

// Creating and closing the file are part of the call, so BM_Save times them along with the
// encoding.
void SaveAs(const TImageFormat& Format, TBitmap& Picture, const std::string& File) {
    TFileStream stream(File, fmCreate);
    Format.Encode(stream, Picture, TAlphaPlane{}, TFormatMemory{}, TEncodeOptions{});
    stream.Close();
}

void BM_Save(benchmark::State& state, TSaveType Type, const char* Extension) {
    TBitmap result;
    FillPicture(result);
    // Type must be in the format table, since the pointer is dereferenced without a test.
    const TImageFormat* format = FindFormatBySaveType(DefaultFormats(), Type);
    const std::string file = ScratchFile(std::string("codec-bench") + Extension);
    // Only the loop is timed; filling the picture above is not.
    for (auto _ : state) SaveAs(*format, result, file);
    // One pass handles 2000 * 1500 / 1e6 = 3 megapixels, and kIsRate divides the total by the
    // measured time: 100 passes in 2 seconds show as 150.
    state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
    std::remove(file.c_str());
}

void BM_Load(benchmark::State& state, TSaveType Type, const char* Extension) {
    TBitmap result;
    FillPicture(result);
    const TImageFormat* format = FindFormatBySaveType(DefaultFormats(), Type);
    const std::string file = ScratchFile(std::string("codec-bench") + Extension);
    // Written once before timing starts, so the loop measures reading and decoding alone.
    SaveAs(*format, result, file);
    for (auto _ : state) {
        // Fresh objects for each pass, so no pass can reuse what an earlier one decoded.
        TDecodedImage source;
        TFormatMemory memory;
        DecodeFile(DefaultFormats(), *format, file, source, memory, TDecodeOptions{});
        // Uses the decoded picture, so the compiler cannot treat the result as unneeded.
        benchmark::DoNotOptimize(source.Picture.ScanlineRead(0));
    }
    state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
    std::remove(file.c_str());
}

}  // namespace

// The second argument names the case in the report; the save type picks the codec, and the
// extension only ends the scratch file's name.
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
