// A picture's pixels as one run of blue-green-red bytes, row by row, for
// comparing two decodes or a decode and its round trip.
#pragma once

#include <cstdint>
#include <vector>

#include "image/Graphics.h"

namespace skorvan::fuzz {

inline std::vector<std::uint8_t> Pixels(const TBitmap& b) {
    std::vector<std::uint8_t> all, row(std::size_t(b.Width()) * 3);
    for (int y = 0; y < b.Height(); ++y) {
        ReadRowBGR(b.Image(), y, row.data());
        all.insert(all.end(), row.begin(), row.end());
    }
    return all;
}

}  // namespace skorvan::fuzz
