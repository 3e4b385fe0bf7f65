// The pixel helpers every codec shares: byte order, packed index rows and
// the nearest entry of a colour table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/Graphics.h"

namespace skorvan::pixels {

// ---- Byte order ---------------------------------------------------------------

inline std::uint16_t GetLE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t GetLE32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline std::uint16_t GetBE16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t GetBE32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline void PutLE16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutBE16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void PutBE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
// The same, appended to a growing buffer.
inline void AppendLE16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void AppendLE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// ---- Packed index rows ----------------------------------------------------------

// Index X of a row of Bits (1, 2, 4 or 8) bits a pixel, the leftmost pixel
// in the high bits of its byte.
inline int PackedIndex(const std::uint8_t* Row, int Bits, std::int64_t X) {
    if (Bits == 8) return Row[X];
    const std::int64_t bit = X * Bits;
    return (Row[bit >> 3] >> (8 - Bits - (bit & 7))) & ((1 << Bits) - 1);
}

// Sets index X of such a row to the low Bits bits of Index; the other
// pixels of its byte stay.
inline void SetPackedIndex(std::uint8_t* Row, int Bits, std::int64_t X, int Index) {
    if (Bits == 8) {
        Row[X] = static_cast<std::uint8_t>(Index);
        return;
    }
    const std::int64_t bit = X * Bits;
    const int shift = 8 - Bits - static_cast<int>(bit & 7);
    const int mask = ((1 << Bits) - 1) << shift;
    std::uint8_t& b = Row[bit >> 3];
    b = static_cast<std::uint8_t>((b & ~mask) | ((Index << shift) & mask));
}

// ---- Transparency -----------------------------------------------------------------

// Colour S at opacity A (0..255) drawn over colour D: the composite every
// decoder gives for transparent pixels when the opacity is not kept
// (D = 255 draws over white).
inline std::uint8_t Blend(int S, int D, int A) {
    return static_cast<std::uint8_t>((S * A + D * (255 - A) + 255) >> 8);
}

// ---- Channel order ----------------------------------------------------------------

// Count three-byte pixels from In to Out with the first and third byte
// swapped (blue-first rows to red-first and back). In and Out do not overlap.
void SwapRedBlue(std::uint8_t* Out, const std::uint8_t* In, std::size_t Count);

// ---- Nearest colour ---------------------------------------------------------------

// How far two colours are apart. The codecs' results were fixed with one
// each, so both stay: squares for bitmaps and PNG pixels, absolute
// differences for the GIF colour reduction.
enum class TColorDistance : std::uint8_t {
    Squared,   // dr^2 + dg^2 + db^2
    Absolute,  // |dr| + |dg| + |db|
};

// The index of the entry of Table nearest to (Red, Green, Blue), the first
// one on a tie; 0 for an empty table.
int NearestColor(const TRGBQuad* Table, std::size_t Count, int Red, int Green, int Blue, TColorDistance Distance);

}  // namespace skorvan::pixels
