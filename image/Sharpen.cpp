#include "image/Sharpen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "image/SysUtils.h"

namespace skorvan {

namespace {

// A Gaussian of sigma 0.75 sampled at -2 .. 2, in 1/1024 steps summing to
// exactly 1024, so that a flat area blurs to itself: a mask for the
// one-pixel softness a Lanczos downscale leaves. Its next weight would be
// 0.03% and is left out.
constexpr int Reach = 2;
constexpr int Taps = 2 * Reach + 1;
constexpr std::array<std::int32_t, Taps> Weights = {16, 224, 544, 224, 16};
constexpr int WeightBits = 10;
static_assert(Weights[0] + Weights[1] + Weights[2] + Weights[3] + Weights[4] == 1 << WeightBits);
constexpr int AmountBits = 10;

}  // namespace

void Sharpen(TBitmap& Picture, float Amount) {
    if (Picture.PixelFormat() != px24bit) throw EInvalidGraphic(SInvalidPixelFormat);
    const std::int64_t amount =
        std::lround(std::clamp(Amount, 0.0f, MaxSharpenAmount) * static_cast<float>(1 << AmountBits));
    if (amount == 0 || Picture.Empty()) return;
    TDIBImage& image = Picture.MutableImage();
    const int width = image.Width, height = image.Height;
    const std::size_t values = static_cast<std::size_t>(width) * 3;

    // The horizontal blurs of rows y - 2 .. y + 2, row r in slot r mod 5
    // (scaled by 2^10). Row y is written only after the blurs of every row
    // it needs were taken from the unchanged pixels.
    std::vector<std::int32_t> ring(values * Taps);
    const auto blurRow = [&](int Row) {
        const std::uint8_t* src = image.Row(Row);
        std::int32_t* out = ring.data() + static_cast<std::size_t>(Row % Taps) * values;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                std::int32_t sum = 0;
                for (int k = 0; k < Taps; ++k) {
                    const int from = std::clamp(x + k - Reach, 0, width - 1);
                    sum += Weights[k] * src[static_cast<std::size_t>(from) * 3 + c];
                }
                out[static_cast<std::size_t>(x) * 3 + c] = sum;
            }
    };
    for (int r = 0; r < std::min(Reach, height); ++r) blurRow(r);

    std::array<const std::int32_t*, Taps> rows{};
    for (int y = 0; y < height; ++y) {
        if (y + Reach < height) blurRow(y + Reach);
        for (int k = 0; k < Taps; ++k)
            rows[k] = ring.data() + static_cast<std::size_t>(std::clamp(y + k - Reach, 0, height - 1) % Taps) * values;
        std::uint8_t* row = image.Row(y);
        for (std::size_t i = 0; i < values; ++i) {
            // At most 255 * 2^20: within 32 bits.
            std::int32_t blur = 0;
            for (int k = 0; k < Taps; ++k) blur += Weights[k] * rows[k][i];
            const std::int64_t detail = (std::int64_t{row[i]} << (2 * WeightBits)) - blur;
            // Rounded to the nearest, halves upwards (the shift floors).
            constexpr int shift = 2 * WeightBits + AmountBits;
            const std::int64_t value = row[i] + ((amount * detail + (std::int64_t{1} << (shift - 1))) >> shift);
            row[i] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
        }
    }
    Picture.Changed();
}

}  // namespace skorvan
