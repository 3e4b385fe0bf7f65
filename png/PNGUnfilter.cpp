// Undoing the row filters of the PNG standard.
#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "png/PNGDecode.h"

namespace skorvan {

namespace {

// Sub and Average carry the pixel to the left in registers: reading it back
// from the row just written waits on the store for every byte.
template <int S>
void UndoSub(std::uint8_t* x, std::int64_t length) {
    // Holds the last rebuilt pixel. The row must have at least S bytes, which FilterRow checks
    // before calling.
    std::uint8_t a[S];
#pragma GCC unroll 8
    for (int j = 0; j < S; ++j) a[j] = x[j];
    std::int64_t i = S;
    for (; i + S <= length; i += S)
#pragma GCC unroll 8
        for (int j = 0; j < S; ++j) x[i + j] = a[j] = static_cast<std::uint8_t>(a[j] + x[i + j]);
    // Bytes short of a whole pixel take their left neighbour from the row, where it is already
    // rebuilt.
    for (; i < length; ++i) x[i] = static_cast<std::uint8_t>(x[i] + x[i - S]);
}

// The sum of left and above is formed as an int, so its ninth bit survives the halving: 200 and
// 100 give 150, where a byte sum would give 22.
template <int S>
void UndoAverage(std::uint8_t* x, const std::uint8_t* b, std::int64_t length) {
    std::uint8_t a[S];
#pragma GCC unroll 8
    // The first pixel has no left neighbour, which counts as 0, leaving half of the byte above.
    for (int j = 0; j < S; ++j) a[j] = x[j] = static_cast<std::uint8_t>(x[j] + (b[j] >> 1));
    std::int64_t i = S;
    for (; i + S <= length; i += S)
#pragma GCC unroll 8
        for (int j = 0; j < S; ++j) x[i + j] = a[j] = static_cast<std::uint8_t>(x[i + j] + ((a[j] + b[i + j]) >> 1));
    for (; i < length; ++i) x[i] = static_cast<std::uint8_t>(x[i] + ((x[i - S] + b[i]) >> 1));
}

// No byte depends on another in the same row, so 16 can be added at once, each wrapping at 256. A
// length of 20 takes one block and 4 single bytes.
void UndoUp(std::uint8_t* x, const std::uint8_t* b, std::int64_t length) {
    std::int64_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= length; i += 16) {
        // Unaligned loads are needed because the samples start one byte after the filter type.
        const __m128i v = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(x + i), v);
    }
#endif
    for (; i < length; ++i) x[i] = static_cast<std::uint8_t>(x[i] + b[i]);
}

}  // namespace

// Rebuilds the row in place, left to right, since later bytes need the rebuilt ones before them.
// The prior row must already be rebuilt, or zeros above the first. Length leaves out the filter
// byte, so both buffers hold length + 1 bytes.
void FilterRow(std::uint8_t* row, const std::uint8_t* prior, std::int64_t length, int stride) {
    // row[0] and prior[0] are the filter bytes; the samples follow.
    std::uint8_t* x = row + 1;
    const std::uint8_t* b = prior + 1;
    // Keeps the first-pixel loops inside a row shorter than one pixel.
    const std::int64_t s = std::min<std::int64_t>(stride, length);
    switch (row[0]) {
        case 1:
            // The fixed-size versions read a full first pixel without checking. Strides 1 and 2
            // fall through to the plain loop.
            if (length >= stride) {
                switch (stride) {
                    case 3: return UndoSub<3>(x, length);
                    case 4: return UndoSub<4>(x, length);
                    case 6: return UndoSub<6>(x, length);
                    case 8: return UndoSub<8>(x, length);
                    default: break;
                }
            }
            for (std::int64_t i = s; i < length; ++i) x[i] = static_cast<std::uint8_t>(x[i] + x[i - stride]);
            return;
        case 2: return UndoUp(x, b, length);
        case 3:
            if (length >= stride) {
                switch (stride) {
                    case 3: return UndoAverage<3>(x, b, length);
                    case 4: return UndoAverage<4>(x, b, length);
                    case 6: return UndoAverage<6>(x, b, length);
                    case 8: return UndoAverage<8>(x, b, length);
                    default: break;
                }
            }
            for (std::int64_t i = 0; i < s; ++i) x[i] = static_cast<std::uint8_t>(x[i] + (b[i] >> 1));
            for (std::int64_t i = s; i < length; ++i)
                x[i] = static_cast<std::uint8_t>(x[i] + ((x[i - stride] + b[i]) >> 1));
            return;
        case 4:
            // With left and upper left at 0 the predictor returns the byte above, so the first
            // pixel is undone as with Up.
            for (std::int64_t i = 0; i < s; ++i) x[i] = static_cast<std::uint8_t>(x[i] + PaethPredictor(0, b[i], 0));
            for (std::int64_t i = s; i < length; ++i)
                x[i] = static_cast<std::uint8_t>(x[i] + PaethPredictor(x[i - stride], b[i], b[i - stride]));
            return;
        default: return;  // 0, and 5 and above: the row as it is
    }
}

}  // namespace skorvan
