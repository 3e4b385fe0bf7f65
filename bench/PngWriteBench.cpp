// The PNG writer's parts on the 2000 x 1500 photograph-like picture: the
// row filters alone, and whole saves at each compression setting beside the
// reference stream (Sub and zlib at level 7). Each save reports its bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/BenchPicture.h"
#include "png/PNGInternal.h"
#include "png/PNGObject.h"

using namespace skorvan;
using namespace skorvan::bench;

namespace {

// Two neighbouring rows of the picture, as the writer filters them.
struct TRows {
    // Copies the rows, since the bitmap ends with the constructor. Row 10 is the one above row 11,
    // as Prior must be for filters that look upwards.
    TRows() {
        TBitmap b;
        FillPicture(b);
        Prior.assign(b.Scanline(10), b.Scanline(10) + Length);
        Row.assign(b.Scanline(11), b.Scanline(11) + Length);
        for (auto& r : Residuals) r.resize(Length);
    }
    // Pixel bytes only, 2000 * 3 = 6000, without the filter byte.
    static constexpr std::size_t Length = std::size_t(kWidth) * 3;
    std::vector<std::uint8_t> Prior, Row, Residuals[5];
};

void BM_FilterRowByCost(benchmark::State& state) {
    TRows rows;
    // Indexed by PNG filter type. Type 0 leaves the row unchanged, so it gets no buffer; 1 to 4
    // each need one of Length bytes.
    std::uint8_t* const out[5] = {nullptr, rows.Residuals[1].data(), rows.Residuals[2].data(),
                                  rows.Residuals[3].data(), rows.Residuals[4].data()};
    for (auto _ : state) benchmark::DoNotOptimize(FilterRowByCost(rows.Row.data(), rows.Prior.data(), TRows::Length, 3, out));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(TRows::Length));
}

void BM_FilterRowSub(benchmark::State& state) {
    TRows rows;
    for (auto _ : state) {
        // Sub predicts from the pixel to the left, 3 bytes back, so the prior row is not passed.
        FilterRowSub(rows.Row.data(), TRows::Length, 3, rows.Residuals[1].data());
        // No result is returned to hold on to, so this makes the written residuals count as used.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(TRows::Length));
}

void BM_SavePng(benchmark::State& state, TPNGCompression Compression) {
    TBitmap picture;
    FillPicture(picture);
    TPNGObject png;
    // The picture is handed over once, outside the loop; only saving is timed.
    png.Assign(&picture);
    png.Compression = Compression;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        // A new stream each pass, so its size is that of one save and not a running total.
        TMemoryStream stream;
        png.SaveToStream(stream);
        // The last save's size is reported; each pass saves the same picture with the same
        // setting.
        bytes = stream.Size();
    }
    state.counters["bytes"] = double(bytes);
    state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_FilterRowByCost);
BENCHMARK(BM_FilterRowSub);
BENCHMARK_CAPTURE(BM_SavePng, Reference, pcZlib)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SavePng, Fast, pcFast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SavePng, Default, pcDefault)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SavePng, Best, pcBest)->Unit(benchmark::kMillisecond);
