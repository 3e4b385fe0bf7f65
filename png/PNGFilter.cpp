// The writer's row filters: each row's residuals under Sub, Up, Average and
// Paeth in one pass, with what each would cost the compressor.
#include <algorithm>
#include <cstring>

#include "png/PNGInternal.h"

namespace skorvan {

namespace {

// Written once with the compiler's vector types, so the same code becomes
// SSE2 or AVX2 by the target of the function it is inlined into.
using TVec = std::uint8_t __attribute__((vector_size(32)));
using TVec16 = std::uint16_t __attribute__((vector_size(32)));
constexpr std::size_t VecBytes = 32;
// A 16-bit lane gains at most 510 a step: flushed well before it wraps.
constexpr int StepsPerFlush = 64;

inline std::uint64_t Magnitude(std::uint8_t r) { return r < 128 ? r : 256u - r; }

template <bool Choose>
[[gnu::always_inline]] inline void FilterKernel(const std::uint8_t* x, const std::uint8_t* b, std::size_t n,
                                                std::size_t bpp, std::uint8_t* const* out, std::uint64_t* cost) {
    std::uint64_t sum[5] = {};
    // No left neighbour: Sub and None agree, Average halves the prior byte,
    // Paeth predicts the prior byte.
    const std::size_t head = std::min(bpp, n);
    for (std::size_t i = 0; i < head; ++i) {
        out[pfSub][i] = x[i];
        if constexpr (Choose) {
            out[pfUp][i] = static_cast<std::uint8_t>(x[i] - b[i]);
            out[pfAverage][i] = static_cast<std::uint8_t>(x[i] - b[i] / 2);
            out[pfPaeth][i] = static_cast<std::uint8_t>(x[i] - b[i]);
            sum[pfNone] += Magnitude(x[i]);
            sum[pfSub] += Magnitude(x[i]);
            sum[pfUp] += Magnitude(out[pfUp][i]);
            sum[pfAverage] += Magnitude(out[pfAverage][i]);
            sum[pfPaeth] += Magnitude(out[pfPaeth][i]);
        }
    }
    std::size_t i = head;
    TVec16 acc[5] = {};
    int steps = 0;
    for (; i + VecBytes <= n; i += VecBytes) {
        TVec X, A, B, C;
        std::memcpy(&X, x + i, VecBytes);
        std::memcpy(&A, x + i - bpp, VecBytes);
        const TVec sub = X - A;
        std::memcpy(out[pfSub] + i, &sub, VecBytes);
        if constexpr (Choose) {
            std::memcpy(&B, b + i, VecBytes);
            std::memcpy(&C, b + i - bpp, VecBytes);
            const TVec up = X - B;
            const TVec average = X - ((A & B) + ((A ^ B) >> 1));
            // Paeth on bytes: |p - a| = |b - c|, |p - b| = |a - c|, and
            // |p - c| their sum or difference by the signs, saturated at 255
            // (where it cannot change a comparison with the other two).
            const TVec pa = B > C ? B - C : C - B;
            const TVec pb = A > C ? A - C : C - A;
            TVec both = pa + pb;
            both |= (TVec)(both < pa);
            const TVec apart = pa > pb ? pa - pb : pb - pa;
            const TVec pc = (B >= C) == (A >= C) ? both : apart;
            const TVec predicted = ((pa <= pb) & (pa <= pc)) ? A : pb <= pc ? B : C;
            const TVec paeth = X - predicted;
            std::memcpy(out[pfUp] + i, &up, VecBytes);
            std::memcpy(out[pfAverage] + i, &average, VecBytes);
            std::memcpy(out[pfPaeth] + i, &paeth, VecBytes);
            // The magnitude of a signed byte r is min(r, -r) unsigned.
            const TVec residual[5] = {X, sub, up, average, paeth};
            for (int f = 0; f < 5; ++f) {
                const TVec r = residual[f], negated = -r;
                const TVec16 m = (TVec16)(r < negated ? r : negated);
                acc[f] += (m & 0xFF) + (m >> 8);
            }
            if (++steps == StepsPerFlush) {
                for (int f = 0; f < 5; ++f) {
                    for (std::size_t k = 0; k < VecBytes / 2; ++k) sum[f] += acc[f][k];
                    acc[f] = TVec16{};
                }
                steps = 0;
            }
        }
    }
    if constexpr (Choose)
        for (int f = 0; f < 5; ++f)
            for (std::size_t k = 0; k < VecBytes / 2; ++k) sum[f] += acc[f][k];
    for (; i < n; ++i) {
        out[pfSub][i] = static_cast<std::uint8_t>(x[i] - x[i - bpp]);
        if constexpr (Choose) {
            out[pfUp][i] = static_cast<std::uint8_t>(x[i] - b[i]);
            out[pfAverage][i] = static_cast<std::uint8_t>(x[i] - (x[i - bpp] + b[i]) / 2);
            out[pfPaeth][i] = static_cast<std::uint8_t>(x[i] - PaethPredictor(x[i - bpp], b[i], b[i - bpp]));
            sum[pfNone] += Magnitude(x[i]);
            for (int f = pfSub; f <= pfPaeth; ++f) sum[f] += Magnitude(out[f][i]);
        }
    }
    if constexpr (Choose) std::copy(sum, sum + 5, cost);
}

void FilterAllPortable(const std::uint8_t* x, const std::uint8_t* b, std::size_t n, std::size_t bpp,
                       std::uint8_t* const* out, std::uint64_t* cost) {
    FilterKernel<true>(x, b, n, bpp, out, cost);
}

void FilterSubPortable(const std::uint8_t* x, std::size_t n, std::size_t bpp, std::uint8_t* out) {
    std::uint8_t* const outs[5] = {nullptr, out, nullptr, nullptr, nullptr};
    FilterKernel<false>(x, nullptr, n, bpp, outs, nullptr);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void FilterAllAVX2(const std::uint8_t* x, const std::uint8_t* b, std::size_t n,
                                                   std::size_t bpp, std::uint8_t* const* out, std::uint64_t* cost) {
    FilterKernel<true>(x, b, n, bpp, out, cost);
}

__attribute__((target("avx2"))) void FilterSubAVX2(const std::uint8_t* x, std::size_t n, std::size_t bpp,
                                                   std::uint8_t* out) {
    std::uint8_t* const outs[5] = {nullptr, out, nullptr, nullptr, nullptr};
    FilterKernel<false>(x, nullptr, n, bpp, outs, nullptr);
}

bool HasAVX2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

}  // namespace

int FilterRowByCost(const std::uint8_t* Row, const std::uint8_t* Prior, std::size_t Length, std::size_t PixelStride,
                    std::uint8_t* const* Residuals) {
    std::uint64_t cost[5];
#if defined(__x86_64__)
    if (HasAVX2())
        FilterAllAVX2(Row, Prior, Length, PixelStride, Residuals, cost);
    else
#endif
        FilterAllPortable(Row, Prior, Length, PixelStride, Residuals, cost);
    // Ties go to the simpler filter.
    return static_cast<int>(std::min_element(cost, cost + 5) - cost);
}

void FilterRowSub(const std::uint8_t* Row, std::size_t Length, std::size_t PixelStride, std::uint8_t* Residuals) {
#if defined(__x86_64__)
    if (HasAVX2()) return FilterSubAVX2(Row, Length, PixelStride, Residuals);
#endif
    FilterSubPortable(Row, Length, PixelStride, Residuals);
}

}  // namespace skorvan
