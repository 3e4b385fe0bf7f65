// The shared pixel helpers: packed index rows at every depth, both byte
// orders, the nearest-colour search with its two distances, and the red and
// blue swap.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "image/Pixels.h"

using namespace skorvan;
using namespace skorvan::pixels;

namespace {

TEST(Pixels, PackedIndicesAreReadAndWrittenLeftmostInTheHighBits) {
    struct Case {
        int bits;
        std::array<std::uint8_t, 2> row;
        std::vector<int> indices;  // every pixel of the two bytes, left to right
    };
    const Case cases[] = {
        {1, {0xA5, 0x0F}, {1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1}},
        {2, {0x1B, 0xE4}, {0, 1, 2, 3, 3, 2, 1, 0}},
        {4, {0x3C, 0xF0}, {3, 12, 15, 0}},
        {8, {0x80, 0x7F}, {128, 127}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        for (std::size_t x = 0; x < c.indices.size(); ++x)
            EXPECT_EQ(PackedIndex(c.row.data(), c.bits, std::int64_t(x)), c.indices[x]) << "pixel " << x;
        // Written one by one over a row of ones and then zeros, so every
        // write must both set and clear its bits and leave its neighbours.
        for (std::uint8_t fill : {0x00, 0xFF}) {
            std::array<std::uint8_t, 2> row{fill, fill};
            for (std::size_t x = 0; x < c.indices.size(); ++x) SetPackedIndex(row.data(), c.bits, std::int64_t(x), c.indices[x]);
            EXPECT_EQ(row, c.row) << "over " << int(fill);
        }
    }
    // Bits above the depth are dropped.
    std::uint8_t byte = 0;
    SetPackedIndex(&byte, 4, 1, 0x1A);
    EXPECT_EQ(byte, 0x0A);
}

TEST(Pixels, BothByteOrdersReadAndWriteTheSameValue) {
    const std::uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(GetLE16(bytes), 0x3412);
    EXPECT_EQ(GetLE32(bytes), 0x78563412u);
    EXPECT_EQ(GetBE16(bytes), 0x1234);
    EXPECT_EQ(GetBE32(bytes), 0x12345678u);
    std::uint8_t out[4] = {};
    PutLE32(out, 0xF1E2D3C4u);
    EXPECT_EQ(GetLE32(out), 0xF1E2D3C4u);
    PutBE32(out, 0xF1E2D3C4u);
    EXPECT_EQ(out[0], 0xF1);
    EXPECT_EQ(GetBE32(out), 0xF1E2D3C4u);
    PutLE16(out, 0xABCD);
    PutBE16(out + 2, 0xABCD);
    EXPECT_EQ(GetLE16(out), 0xABCD);
    EXPECT_EQ(GetBE16(out + 2), 0xABCD);
    std::vector<std::uint8_t> grown;
    AppendLE16(grown, 0x0102);
    AppendLE32(grown, 0x03040506);
    EXPECT_EQ(grown, (std::vector<std::uint8_t>{0x02, 0x01, 0x06, 0x05, 0x04, 0x03}));
}

TEST(Pixels, NearestColourFollowsItsDistanceAndTheFirstEntryWinsATie) {
    // Quads are blue, green, red. For (100, 100, 100): entry 1 is 60 away by
    // absolute differences (3600 squared), entry 2 is 70 away (1634 squared).
    const TRGBQuad table[] = {{0, 0, 0, 0}, {100, 100, 160, 0}, {77, 123, 124, 0}, {77, 123, 124, 0},
                              {200, 200, 200, 0}};
    EXPECT_EQ(NearestColor(table, 5, 100, 100, 100, TColorDistance::Absolute), 1);
    EXPECT_EQ(NearestColor(table, 5, 100, 100, 100, TColorDistance::Squared), 2);
    // Entries 2 and 3 are equal: the earlier one answers.
    EXPECT_EQ(NearestColor(table, 5, 124, 123, 77, TColorDistance::Squared), 2);
    EXPECT_EQ(NearestColor(table, 5, 124, 123, 77, TColorDistance::Absolute), 2);
    EXPECT_EQ(NearestColor(table, 5, 255, 255, 255, TColorDistance::Absolute), 4);
    EXPECT_EQ(NearestColor(table, 0, 9, 9, 9, TColorDistance::Squared), 0);
}

}  // namespace

// The swap goes several pixels a step: every count must come out whole,
// and nothing past the last pixel may be written.
TEST(Pixels, RedAndBlueSwapForEveryCountAndNothingPastTheEnd) {
    for (std::size_t count = 0; count <= 21; ++count) {
        SCOPED_TRACE(count);
        std::vector<std::uint8_t> in(3 * count + 16), out(3 * count + 16, 0xEE);
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 7 + 1);
        SwapRedBlue(out.data(), in.data(), count);
        for (std::size_t k = 0; k < count; ++k) {
            EXPECT_EQ(out[3 * k], in[3 * k + 2]);
            EXPECT_EQ(out[3 * k + 1], in[3 * k + 1]);
            EXPECT_EQ(out[3 * k + 2], in[3 * k]);
        }
        for (std::size_t i = 3 * count; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
    }
}
