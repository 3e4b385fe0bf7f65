// The nearest entry of a colour table by either distance, and the channel swap.

#include "image/Pixels.h"

#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace skorvan::pixels {

namespace {
template <class TDistance>
int Nearest(const TRGBQuad* Table, std::size_t Count, int Red, int Green, int Blue, TDistance distance) {
    int best = 0;
    // Above every distance between byte colours: squares reach at most 3 * 255 * 255 = 195075.
    int bestDistance = 1 << 30;
    for (std::size_t i = 0; i < Count; ++i) {
        const TRGBQuad& q = Table[i];
        const int d = distance(q.rgbRed - Red, q.rgbGreen - Green, q.rgbBlue - Blue);
        // Strictly less, so a later entry at the same distance never replaces an earlier one.
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
            if (d == 0) break;
        }
    }
    return best;
}
}  // namespace

int NearestColor(const TRGBQuad* Table, std::size_t Count, int Red, int Green, int Blue, TColorDistance Distance) {
    // The two measures can disagree: from black, (3, 0, 0) is at 9 squared and 3 absolute, (2, 2,
    // 0) at 8 and 4, so Squared picks the second and Absolute the first.
    if (Distance == TColorDistance::Squared)
        return Nearest(Table, Count, Red, Green, Blue, [](int r, int g, int b) { return r * r + g * g + b * b; });
    return Nearest(Table, Count, Red, Green, Blue,
                   [](int r, int g, int b) { return std::abs(r) + std::abs(g) + std::abs(b); });
}

namespace {
#if defined(__x86_64__)
// Four pixels a step; each 16-byte load and store stays within six pixels.
__attribute__((target("ssse3"))) std::size_t SwapRedBlueSSSE3(std::uint8_t* Out, const std::uint8_t* In, std::size_t Count) {
    // Bytes 12 to 15 belong to the next pixels and are copied unswapped; the next step or the
    // caller's loop writes them again in the right order.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    std::size_t k = 0;
    for (; k + 6 <= Count; k += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + k * 3),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(In + k * 3)), order));
    return k;
}
#endif
}  // namespace

void SwapRedBlue(std::uint8_t* Out, const std::uint8_t* In, std::size_t Count) {
    std::size_t k = 0;
#if defined(__x86_64__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) k = SwapRedBlueSSSE3(Out, In, Count);
#endif
    // Finishes what the vector steps left, at least two pixels after any step: Count = 10 steps at
    // 0 and 4, leaving 8 and 9.
    for (; k < Count; ++k) {
        Out[3 * k] = In[3 * k + 2];
        Out[3 * k + 1] = In[3 * k + 1];
        Out[3 * k + 2] = In[3 * k];
    }
}

}  // namespace skorvan::pixels
