// Inflate of the image data of a 2000 x 1500 photograph-like PNG, as saved by
// the job: zlib's streaming inflate against the whole-buffer one. MB/s of
// inflated (filtered row) bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <zlib.h>

#include "app/Codecs.h"
#include "bench/BenchPicture.h"
#include "image/ImageFormat.h"
#include "png/PNGImageDecode.h"
#include "png/Inflate.h"
#include "png/PNGDecode.h"

using namespace skorvan;
using namespace skorvan::bench;

namespace {

// Times the inflating of PNG image data on its own and as part of a full load or decode. PhotoData
// encodes a picture once, then keeps the file, its compressed data and the inflated size; all the
// benchmarks here share that one constant object. The inflate pair writes into a buffer of exactly
// Size bytes. The load and decode pair reads the whole file from a memory stream and takes a flag,
// set at registration, that chooses how the run is read.
struct TData {
    std::vector<std::uint8_t> File;
    std::vector<std::uint8_t> Compressed;
    std::size_t Size = 0;
};

// The same picture as the codec benchmark, saved as PNG; its IDAT data joined.
const TData& PhotoData() {
    // Built on the first call only, before the caller's timed loop, so encoding and chunk parsing
    // are not measured.
    static const TData data = [] {
        TBitmap b;
        FillPicture(b);
        const std::string file = ScratchFile("inflate-bench.png");
        {
            // The block destroys the stream before the file is opened again for reading.
            TFileStream stream(file, fmCreate);
            FindFormatBySaveType(DefaultFormats(), stPng)->Encode(stream, b, TAlphaPlane{}, TFormatMemory{}, TEncodeOptions{});
        }
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(file.c_str());
        TData d;
        d.File = png;
        // Chunks follow the 8-byte signature; each has 12 bytes around its data: length, type and
        // CRC. IHDR at 8 holds 13 bytes, so the next chunk is at 8 + 12 + 13 = 33.
        for (std::size_t at = 8; at + 12 <= png.size();) {
            // Big-endian. The casts come before the shifts, so a high first byte cannot overflow
            // an int.
            const std::size_t length = std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16 | std::size_t(png[at + 2]) << 8 | png[at + 3];
            if (at + 12 + length > png.size()) break;
            // The IDAT chunks carry one zlib stream that may be cut anywhere, so only the joined
            // data can be inflated in one call.
            if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
                d.Compressed.insert(d.Compressed.end(), png.begin() + std::ptrdiff_t(at + 8), png.begin() + std::ptrdiff_t(at + 8 + length));
            at += 12 + length;
        }
        // Each row has a filter byte and 3 bytes a pixel: (2000 * 3 + 1) * 1500 = 9001500.
        d.Size = std::size_t(kWidth * 3 + 1) * kHeight;
        return d;
    }();
    return data;
}

void BM_InflateZlib(benchmark::State& state) {
    const TData& d = PhotoData();
    std::vector<std::uint8_t> out(d.Size);
    for (auto _ : state) {
        // Zeroed, because inflateInit reads the allocator fields; null ones select zlib's own
        // allocator.
        z_stream z{};
        inflateInit(&z);
        z.next_in = const_cast<Bytef*>(d.Compressed.data());
        z.avail_in = uInt(d.Compressed.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        // One call must fill the buffer: all the input is offered and the output has its exact
        // size.
        if (inflate(&z, Z_NO_FLUSH) < 0 || z.avail_out != 0) state.SkipWithError("zlib failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(d.Size));
}

void BM_InflateWhole(benchmark::State& state) {
    const TData& d = PhotoData();
    std::vector<std::uint8_t> out(d.Size);
    const std::size_t end = d.Compressed.size();
    for (auto _ : state) {
        // The list of ends has one element, the length of the joined data.
        if (!InflateExact(d.Compressed, {&end, 1}, out)) state.SkipWithError("not answered");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(d.Size));
}

// The whole PNG load, with the run read as it comes or whole.
void BM_LoadPng(benchmark::State& state, bool Whole) {
    const TData& d = PhotoData();
    TMemoryStream s;
    s.WriteBlock(d.File.data(), std::int64_t(d.File.size()));
    for (auto _ : state) {
        // The previous pass has moved the position, so each one starts again from the beginning.
        s.SetPosition(0);
        TPNGObject png;
        // A minimum of 0 is met by any run; the largest 64-bit value is out of reach, which keeps
        // the load streaming.
        png.Limits.PNGWholeRunMinimum = Whole ? 0 : std::numeric_limits<std::int64_t>::max();
        png.LoadFromStream(s);
        benchmark::DoNotOptimize(png.GetWidth());
    }
    state.counters["MP/s"] =
        benchmark::Counter(double(kWidth) * kHeight / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The decode into a picture, with the run read as it comes or whole.
void BM_DecodePng(benchmark::State& state, bool Whole) {
    const TData& d = PhotoData();
    TMemoryStream s;
    s.WriteBlock(d.File.data(), std::int64_t(d.File.size()));
    TDecodeOptions options;
    options.Limits.PNGWholeRunMinimum = Whole ? 0 : std::numeric_limits<std::int64_t>::max();
    for (auto _ : state) {
        s.SetPosition(0);
        TDecodedImage image;
        TFormatMemory memory;
        DecodePNGImage(s, image, memory, options);
        benchmark::DoNotOptimize(image.Picture.ScanlineRead(0));
    }
    state.counters["MP/s"] =
        benchmark::Counter(double(kWidth) * kHeight / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(BM_LoadPng, Streamed, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadPng, Whole, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodePng, Streamed, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodePng, Whole, true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateWhole)->Unit(benchmark::kMillisecond);
