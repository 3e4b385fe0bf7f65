// The search for the quality whose file fits a size limit, over made-up
// codecs whose file size at each quality is a known function.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include "app/SizeLimit.h"
#include "app/TargetSize.h"

using namespace skorvan;

namespace {

using TSizeAt = std::function<std::int64_t(float Quality)>;

struct TSearch {
    std::vector<float> Tried;
    std::int64_t Kept = -1;  // the size of the file returned
};

TSearch Fit(float Setting, std::int64_t Limit, const TSizeAt& SizeAt) {
    TSearch search;
    const auto kept = FitFileSize(Setting, Limit, [&](float Quality, TStream& Out) {
        search.Tried.push_back(Quality);
        const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(SizeAt(Quality)), 0);
        Out.WriteBlock(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    });
    search.Kept = kept->Size();
    return search;
}

// Real codecs give their best at 100 and above, and grow with the quality,
// not always strictly (the ragged curve dips every third step).
std::int64_t Smooth(float Quality) { return 1000 + std::int64_t(std::min(Quality, 100.0f) * 10); }
std::int64_t Ragged(float Quality) { return Smooth(Quality) + (int(Quality) % 3 == 0 ? -15 : 0); }

TEST(FitFileSize, TakesTheHighestQualityThatFitsWithinEightEncodes) {
    for (const auto& [curveName, sizeAt] : std::vector<std::pair<const char*, TSizeAt>>{{"smooth", Smooth}, {"ragged", Ragged}})
        for (const float setting : {84.5f, 84.0f, 100.0f, 250.0f, 2.0f}) {
            for (std::int64_t limit = sizeAt(1) - 20; limit <= sizeAt(setting) + 5; ++limit) {
                const std::string where = std::string(curveName) + " setting " + std::to_string(setting) +
                                          " limit " + std::to_string(limit);
                std::int64_t smallest = sizeAt(setting);
                for (int q = 1; q < setting && q < 100; ++q) smallest = std::min(smallest, sizeAt(float(q)));
                if (limit < smallest) {
                    EXPECT_THROW(Fit(setting, limit, sizeAt), EResizeError) << where;
                    continue;
                }
                const TSearch s = Fit(setting, limit, sizeAt);
                ASSERT_FALSE(s.Tried.empty());
                EXPECT_LE(s.Tried.size(), std::size_t(MaxFitEncodes)) << where;
                EXPECT_EQ(std::set<float>(s.Tried.begin(), s.Tried.end()).size(), s.Tried.size()) << where;
                EXPECT_EQ(s.Tried.front(), setting) << where;
                EXPECT_LE(s.Kept, limit) << where;
                if (sizeAt(setting) <= limit) {
                    // A limit the setting keeps costs one encode and changes nothing.
                    EXPECT_EQ(s.Tried.size(), 1u) << where;
                    EXPECT_EQ(s.Kept, sizeAt(setting)) << where;
                    continue;
                }
                // Which quality was kept: the last one tried of that size.
                float kept = 0;
                for (const float q : s.Tried)
                    if (sizeAt(q) == s.Kept) kept = q;
                EXPECT_EQ(kept, std::floor(kept)) << where;
                // One whole step up does not fit (or is the setting itself).
                const float up = kept + 1;
                EXPECT_GT(sizeAt(up < setting ? up : setting), limit) << where;
            }
        }
}

TEST(FitFileSize, NamesTheSmallestFileInTheLimitsUnit) {
    struct TCase {
        float Setting;
        std::int64_t Limit;
        std::int64_t AtOne;  // the size at quality 1; each quality above adds 1000 bytes
        const char* Message;
    };
    for (const TCase& c : {
             TCase{84.5f, 500 * 1024, 626995, "The result does not fit in 500 KB: 612.3 KB at quality 1"},
             // Rounded up: one byte over never reads as the limit itself.
             TCase{84.5f, 1024 * 1024, 1024 * 1024 + 1, "The result does not fit in 1 MB: 1.1 MB at quality 1"},
             TCase{84.5f, 2 * 1024 * 1024, 3 * 1024 * 1024, "The result does not fit in 2 MB: 3.0 MB at quality 1"},
             TCase{84.5f, 100, 812, "The result does not fit in 100 bytes: 812 bytes at quality 1"},
             TCase{50.0f, 1, 2, "The result does not fit in 1 byte: 2 bytes at quality 1"},
             // Nothing below a setting of 1 to try.
             TCase{0.5f, 1000, 2000, "The result does not fit in 1000 bytes: 2000 bytes at quality 0.5"},
         }) {
        const auto sizeAt = [&](float Quality) {
            return c.AtOne + std::int64_t(std::max(Quality - 1, 0.0f) * 1000);
        };
        try {
            Fit(c.Setting, c.Limit, sizeAt);
            ADD_FAILURE() << c.Message;
        } catch (const EResizeError& e) {
            EXPECT_EQ(e.Message, c.Message);
        }
    }
}

}  // namespace
