// The resampler's multiply-add, fmaf(Byte, Weight, Sum), for processors
// without a fused multiply-add instruction, where fmaf is a slow library call.
#pragma once

#include <bit>
#include <cstdint>

namespace skorvan {

// Exactly fmaf(Byte, Weight, Sum) for an integer Byte in 0 .. 255 and finite
// Weight and Sum of the magnitudes a resampler meets (below 2^100).
//
// Why this is exact: Byte has 8 significant bits and Weight 24, so their
// product p is exact in double (32 <= 53 bits). Knuth's two-sum gives the
// double d nearest to Sum + p and the exact remainder e = (Sum + p) - d.
// From them we form Sum + p rounded to odd: d when e is 0 or d's last bit is
// 1, else d's neighbour towards e, the one of the two doubles around the
// exact sum whose last bit is 1. A double rounded to odd carries at least
// two bits more than a float (53 >= 24 + 2), and then rounding it to float
// gives the float nearest to the exact value (Boldo and Melquiond, "Emulation
// of FMA and correctly rounded sums: proved algorithms using rounding to
// odd", IEEE Trans. Computers 57(4), 2008), also where the result is a
// subnormal float, which keeps even fewer bits. Plain double arithmetic,
// rounded twice, differs where d lands exactly halfway between two floats;
// the test pins such operands.
inline float FmaByte(float Byte, float Weight, float Sum) {
    const double p = double{Byte} * double{Weight};
    const double s = Sum;
    const double d = s + p;
    const double pd = d - s;
    const double e = (s - (d - pd)) + (p - pd);
    std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
    if (e != 0.0 && (bits & 1) == 0) {
        // d is not 0 here; one step of its magnitude towards the exact sum.
        const bool away = (e > 0.0) == (d > 0.0);
        bits = away ? bits + 1 : bits - 1;
    }
    return static_cast<float>(std::bit_cast<double>(bits));
}

}  // namespace skorvan
