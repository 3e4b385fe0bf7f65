// Undoing the row filters of the PNG standard.
#include <algorithm>

#include "png/PNGDecode.h"

namespace skorvan {

void FilterRow(std::uint8_t* row, const std::uint8_t* prior, std::int64_t length, int stride) {
    // row[0] and prior[0] are the filter bytes; the samples follow.
    std::uint8_t* x = row + 1;
    const std::uint8_t* b = prior + 1;
    const std::int64_t s = std::min<std::int64_t>(stride, length);
    switch (row[0]) {
        case 1:
            for (std::int64_t i = s; i < length; ++i) x[i] = static_cast<std::uint8_t>(x[i] + x[i - stride]);
            return;
        case 2:
            for (std::int64_t i = 0; i < length; ++i) x[i] = static_cast<std::uint8_t>(x[i] + b[i]);
            return;
        case 3:
            for (std::int64_t i = 0; i < s; ++i) x[i] = static_cast<std::uint8_t>(x[i] + (b[i] >> 1));
            for (std::int64_t i = s; i < length; ++i)
                x[i] = static_cast<std::uint8_t>(x[i] + ((x[i - stride] + b[i]) >> 1));
            return;
        case 4:
            for (std::int64_t i = 0; i < s; ++i) x[i] = static_cast<std::uint8_t>(x[i] + PaethPredictor(0, b[i], 0));
            for (std::int64_t i = s; i < length; ++i)
                x[i] = static_cast<std::uint8_t>(x[i] + PaethPredictor(x[i - stride], b[i], b[i - stride]));
            return;
        default: return;  // 0, and 5 and above: the row as it is
    }
}

// Delivers the inflated bytes of a run of consecutive IDAT chunks, checking

}  // namespace skorvan
