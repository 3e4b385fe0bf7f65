// GIF files that cost memory or time rather than crash: many frames, many
// extensions, and the first-frame load of the program's job. Each fixture is
// built here.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gif/GIFImage.h"
#include "image/Limits.h"
#include "tests/gif/GIFFixtures.h"

using namespace skorvan;
using namespace skorvan::giftest;

namespace {

// A 2 x 1 first frame (indices 1, 2) and then Rest.
Bytes FirstFrameThen(const Bytes& rest) {
    return Header(2, 1, 0x81) + ColorTable(4) + Descriptor(0, 0, 2, 1) + ImageData(2, {1, 2}) + rest;
}

}  // namespace

TEST(GIFBombs, ManyFramesStopAtTheBudgetWithAWarning) {
    // Attacks time and memory: 100000 one-pixel frames in 1.6 MB. Their pixel
    // total was summed again for every frame (quadratic), and every frame
    // record was kept. Frames past the budget are not read.
    Bytes frames;
    const Bytes one = Descriptor(0, 0, 1, 1) + ImageData(2, {3});
    frames.reserve(one.size() * 100000);
    for (int i = 0; i < 100000; ++i) frames.insert(frames.end(), one.begin(), one.end());
    std::vector<std::string> warnings;
    TGIFImage gif;
    Load(gif, FirstFrameThen(frames + Bytes{0x3B}), &warnings);
    EXPECT_GT(gif.FrameList.Count(), 10000);
    EXPECT_LT(gif.FrameList.Count(), 100001);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), std::string(sBadBlock)), 1);
    EXPECT_EQ(FramePixels(gif.FrameList[0]), (std::vector<int>{1, 2}));
}

TEST(GIFBombs, ExtensionsPastTheBudgetAreReadAndDropped) {
    // Attacks memory: a million one-byte comments in 5 MB, each kept as an
    // object with a line. Past the budget they are dropped; the frame that
    // follows them is still read.
    const Bytes comment = {0x21, 0xFE, 1, 'x', 0};
    Bytes comments;
    comments.reserve(comment.size() * 1000000);
    for (int i = 0; i < 1000000; ++i) comments.insert(comments.end(), comment.begin(), comment.end());
    TGIFImage gif;
    Load(gif, FirstFrameThen(comments + Descriptor(0, 0, 1, 1) + ImageData(2, {3}) + Bytes{0x3B}));
    ASSERT_EQ(gif.FrameList.Count(), 2);
    const auto kept = gif.FrameList[1].ExtensionBlocks.Count();
    EXPECT_GT(kept, 100000);
    EXPECT_LT(kept, 1000000);
    EXPECT_EQ(FramePixels(gif.FrameList[1]), (std::vector<int>{3}));
}

TEST(GIFBombs, FirstFrameLoadReadsNothingAfterTheFirstFrame) {
    // What the job loads: the first frame alone. Later frames, broken ones
    // included, are neither decoded nor checked; the rendering is the same
    // as from a load of every frame.
    const Bytes good = FirstFrameThen(Descriptor(0, 0, 2, 1) + ImageData(2, {3, 3}) + Bytes{0x3B});
    const Bytes brokenLater = FirstFrameThen(Bytes{0x21, 0xFF, 3, 'a', 'b', 'c', 0} + Bytes{0x3B});
    EXPECT_EQ(LoadError(brokenLater), sBadBlockSize);

    for (const Bytes& file : {good, brokenLater}) {
        TGIFImage first;
        first.FirstFrameOnly = true;
        std::vector<std::string> warnings;
        Load(first, file, &warnings);
        EXPECT_EQ(first.FrameList.Count(), 1);
        EXPECT_TRUE(warnings.empty());
        TBitmap shown;
        shown.Assign(&first);
        EXPECT_EQ(PixelRGB(shown, 0, 0), RGBOf(TableColor(1)));
        EXPECT_EQ(PixelRGB(shown, 1, 0), RGBOf(TableColor(2)));
    }
    TGIFImage all;
    Load(all, good);
    EXPECT_EQ(all.FrameList.Count(), 2);
}
