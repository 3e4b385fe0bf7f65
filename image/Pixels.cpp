// The nearest entry of a colour table by either distance.

#include "image/Pixels.h"

#include <cstdlib>

namespace skorvan::pixels {

namespace {
template <class TDistance>
int Nearest(const TRGBQuad* Table, std::size_t Count, int Red, int Green, int Blue, TDistance distance) {
    int best = 0;
    int bestDistance = 1 << 30;
    for (std::size_t i = 0; i < Count; ++i) {
        const TRGBQuad& q = Table[i];
        const int d = distance(q.rgbRed - Red, q.rgbGreen - Green, q.rgbBlue - Blue);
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
    if (Distance == TColorDistance::Squared)
        return Nearest(Table, Count, Red, Green, Blue, [](int r, int g, int b) { return r * r + g * g + b * b; });
    return Nearest(Table, Count, Red, Green, Blue,
                   [](int r, int g, int b) { return std::abs(r) + std::abs(g) + std::abs(b); });
}

}  // namespace skorvan::pixels
