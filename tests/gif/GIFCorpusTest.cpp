// The public GIF corpus: every file loads and renders its first frame as
// Pillow decodes it (transparent pixels in their table colour, the screen
// outside the first frame white), or fails with the error listed here.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "GIFFixtures.h"
#include "image/SysUtils.h"

using namespace skorvan;
using namespace skorvan::giftest;

namespace {

// Files we refuse, with the start of the message.
const std::map<std::string, std::string> kExpectedErrors = {
    {"image-gif/stall/issue-101-infinite-empty-loop.gif", "Image too large"},
    {"image-gif/crashtest/issue-117-out-of-range.gif", "Circular decoder table entry"},
    {"image-gif/crashtest/issue-96-small-codesize-2.gif", "No global or local color table defined"},
    {"pillow/decompression_bomb.gif", "Invalid LZW minimum code size"},
    {"pillow/zero_width.gif", "Invalid LZW minimum code size"},
    {"pillow/no_palette.gif", "No global or local color table defined"},
    // Unknown extension labels end a load (Pillow skips them).
    {"image-gif/regression/issue-209-extension-block-type.gif", "Unknown extension type"},
};

// Files both decoders read, on which we differ on purpose.
enum class TDiffer {
    Pixels,      // compared, must differ
    ScreenGrown  // Pillow grows the screen around frames outside it; compared on our screen
};
const char* const kGrown =
    "Pillow grows the screen to hold a frame outside it; we keep the logical screen and cut the frame";
// Keys are the names CorpusFiles returns, and the text is what a failed check prints. The table is
// consulted only once our decoder has loaded the file and Pillow has read it whole, so an entry
// for a refused or truncated file has no effect.
const std::map<std::string, std::pair<TDiffer, const char*>> kDifferences = {
    {"gif-test-suite/animated_transparent_loop_frames_out_of_bounds.gif",
     {TDiffer::Pixels, "the first frame has the screen's size, so we draw it at (0, 0) and not at its left of 200"}},
    {"image-rs/anim/oob.gif", {TDiffer::ScreenGrown, kGrown}},
    {"image-rs/simple/issue_1455_oversized.gif", {TDiffer::ScreenGrown, kGrown}},
    {"wuffs/artificial-gif/frame-out-of-bounds.gif", {TDiffer::ScreenGrown, kGrown}},
};

// The result of one decoder for one file. Error is filled only when Ok is false, and the sizes and
// pixels only when it is true. DecodeOurs leaves Box and Truncated at their defaults; just the
// Pillow side sets them.
struct TDecoded {
    bool Ok = false;
    std::string Error;
    int Width = 0, Height = 0;
    // Left, top, right and bottom of the first frame, right and bottom exclusive. The values may
    // lie outside the screen, so Composed clamps them.
    int Box[4] = {};
    bool Truncated = false;
    Bytes Rgb;  // top row first
};

// Loading and rendering share one try block, so an error from either becomes the file's Error.
// Only Exception is caught here; other exceptions reach the test, which reports them as failures.
TDecoded DecodeOurs(const std::string& path) {
    TDecoded d;
    TGIFImage gif;
    TBitmap b;
    try {
        gif.LoadFromFile(path);
        b.Assign(&gif);
    } catch (const Exception& e) {
        d.Error = e.Message;
        return d;
    }
    d.Ok = true;
    d.Width = b.Width();
    d.Height = b.Height();
    for (int y = 0; y < d.Height; ++y)
        for (int x = 0; x < d.Width; ++x) {
            const std::uint32_t c = PixelRGB(b, x, y);
            // PixelRGB gives 0xRRGGBB, so 0x12AB34 is stored as 0x12, 0xAB, 0x34, the byte order
            // the Pillow pixels are compared in.
            d.Rgb.insert(d.Rgb.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
        }
    return d;
}

// Decodes the whole list in one run of the script; result i belongs to paths[i]. If the run fails
// the vector is empty, which the caller detects by its size.
std::vector<TDecoded> DecodePillow(const std::vector<std::string>& paths) {
    test::TempDir dir;
    if (!RunPillow("rgb", dir.Path(), paths)) return {};
    std::vector<TDecoded> result(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string base = dir.File(std::to_string(i));
        if (std::filesystem::exists(base + ".err")) {
            const Bytes e = test::ReadFileBytes(base + ".err");
            result[i].Error.assign(e.begin(), e.end());
            continue;
        }
        const Bytes data = test::ReadFileBytes(base + ".rgb");
        // Reads a little-endian 32-bit value. The top byte is widened to unsigned before the
        // shift, as shifting a byte of 128 or more as int could overflow. Four 0xFF bytes give -1,
        // so box edges can be negative.
        const auto u32 = [&](std::size_t at) {
            return int(data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (std::uint32_t{data[at + 3]} << 24));
        };
        TDecoded& d = result[i];
        d.Ok = true;
        d.Width = u32(0);
        d.Height = u32(4);
        // The header is seven 32-bit values: width at 0, height at 4, the box at 8, 12, 16 and 20,
        // the truncated flag at 24. Pixels therefore start at byte 28.
        for (int k = 0; k < 4; ++k) d.Box[k] = u32(8 + 4 * std::size_t(k));
        d.Truncated = u32(24) != 0;
        d.Rgb.assign(data.begin() + 28, data.end());
    }
    return result;
}

// Pillow's first frame inside its box, white around it.
Bytes Composed(const TDecoded& theirs) {
    Bytes rgb(theirs.Rgb.size(), 0xFF);
    // Clamping keeps the copy inside the buffer: on a screen 8 wide, a box from -5 to 10 copies
    // columns 0 to 7. A box wholly outside copies nothing and leaves all white.
    for (int y = std::max(theirs.Box[1], 0); y < std::min(theirs.Box[3], theirs.Height); ++y)
        for (int x = std::max(theirs.Box[0], 0); x < std::min(theirs.Box[2], theirs.Width); ++x) {
            const std::size_t at = (std::size_t(y) * std::size_t(theirs.Width) + std::size_t(x)) * 3;
            std::copy_n(theirs.Rgb.begin() + std::ptrdiff_t(at), 3, rgb.begin() + std::ptrdiff_t(at));
        }
    return rgb;
}

}  // namespace

TEST(GIFCorpus, EveryFileRendersAsPillowDecodesItOrFailsAsListed) {
    const std::vector<std::string> files = test::CorpusFiles("gif", ".gif");
    ASSERT_GT(files.size(), 100u);
    std::vector<std::string> paths;
    for (const std::string& name : files) paths.push_back(test::TestData("gif/" + name));
    const std::vector<TDecoded> pillow = DecodePillow(paths);
    // Must be fatal, since the loop indexes pillow by file number and a failed Pillow run returns
    // an empty vector.
    ASSERT_EQ(pillow.size(), files.size());

    int compared = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        TDecoded ours;
        try {
            ours = DecodeOurs(paths[i]);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "an error outside the program's classes: " << e.what();
            continue;
        }
        const TDecoded& theirs = pillow[i];
        const auto expectedError = kExpectedErrors.find(files[i]);
        if (expectedError != kExpectedErrors.end()) {
            EXPECT_FALSE(ours.Ok) << "loads now";
            // rfind with position 0 matches only at the start, so the rest of the message may
            // vary.
            EXPECT_EQ(ours.Error.rfind(expectedError->second, 0), 0u) << ours.Error;
            continue;
        }
        if (!ours.Ok) {
            ADD_FAILURE() << "fails with \"" << ours.Error << "\"; Pillow: " << (theirs.Ok ? "ok" : theirs.Error);
            continue;
        }
        if (!theirs.Ok || theirs.Truncated) {
            // Pillow refuses it, or decodes a truncated file its own way; we
            // decode what there is (GIFCorpus.TruncatedFileDecodesAsFarAsTheDataGoes).
            continue;
        }
        const auto difference = kDifferences.find(files[i]);
        const bool grown = difference != kDifferences.end() && difference->second.first == TDiffer::ScreenGrown;
        // Only listed files may differ in size, and ours must then be the smaller screen. For a
        // Pixels entry the size difference is already enough; a ScreenGrown entry goes on to the
        // pixel comparison.
        if (difference != kDifferences.end() && (ours.Width != theirs.Width || ours.Height != theirs.Height)) {
            EXPECT_TRUE(ours.Width <= theirs.Width && ours.Height <= theirs.Height) << difference->second.second;
            if (!grown) continue;
        } else if (ours.Width != theirs.Width || ours.Height != theirs.Height) {
            ADD_FAILURE() << "we give " << ours.Width << " x " << ours.Height << ", Pillow " << theirs.Width << " x "
                          << theirs.Height;
            continue;
        }
        // Pillow's pixel (x, y) inside its frame box, white elsewhere.
        const Bytes composed = Composed(theirs);
        std::size_t bad = 0, firstBad = std::size_t(-1);
        for (int y = 0; y < ours.Height; ++y)
            for (int x = 0; x < ours.Width; ++x) {
                const auto a = ours.Rgb.begin() + (std::ptrdiff_t(y) * ours.Width + x) * 3;
                // Each side steps by its own width, because a grown screen has longer rows. With
                // widths 4 and 6, pixel (1, 2) is at byte 27 in ours and 39 in theirs.
                const auto b = composed.begin() + (std::ptrdiff_t(y) * theirs.Width + x) * 3;
                if (!std::equal(a, a + 3, b)) {
                    // Kept as a pixel number in our width, which the message splits again: 23 at
                    // width 10 is (3, 2).
                    if (bad++ == 0) firstBad = std::size_t(y) * std::size_t(ours.Width) + std::size_t(x);
                }
            }
        if (difference == kDifferences.end() || grown) {
            EXPECT_EQ(bad, 0u) << "first difference at (" << firstBad % std::size_t(ours.Width) << ", "
                               << firstBad / std::size_t(ours.Width) << ")";
            ++compared;
        } else {
            EXPECT_GT(bad, 0u) << "now matches; drop it from the table (" << difference->second.second << ")";
        }
    }
    // Skipped files leave the loop without failing, so this floor keeps the test from passing with
    // few real comparisons.
    EXPECT_GE(compared, 80);
}

// A cut copy of a complete file decodes the rows its data holds, and the
// rest keeps index 0 (here black): an interlaced file shows its early passes.
TEST(GIFCorpus, TruncatedFileDecodesAsFarAsTheDataGoes) {
    std::vector<std::string> warnings;
    TGIFImage cut, whole;
    // Set before loading, so that warnings raised during the load are collected.
    cut.WarningHandler = [&](TPersistent*, TGIFSeverity, const std::string& m) { warnings.push_back(m); };
    cut.LoadFromFile(test::TestData("gif/wuffs/hippopotamus.interlaced.truncated.gif"));
    whole.LoadFromFile(test::TestData("gif/wuffs/hippopotamus.interlaced.gif"));
    EXPECT_EQ(warnings, std::vector<std::string>{"Premature end of data"});
    ASSERT_EQ(cut.FrameList.Count(), 1);
    const auto& a = cut.FrameList[0].Pixels;
    const auto& b = whole.FrameList[0].Pixels;
    ASSERT_EQ(a.size(), b.size());
    const int w = cut.FrameList[0].Width();
    std::size_t same = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) {
            ++same;
        } else {
            // A pixel that differs from the complete file must be one the data never reached,
            // hence still index 0. Any other value means a wrong decode.
            ASSERT_EQ(a[i], 0) << "pixel (" << i % std::size_t(w) << ", " << i / std::size_t(w) << ")";
        }
    }
    // Rows 0, 8, 16 and 24 come first in the data.
    for (int y : {0, 8, 16, 24})
        EXPECT_TRUE(std::equal(a.begin() + y * w, a.begin() + (y + 1) * w, b.begin() + y * w)) << y;
    // Some pixels must be missing, otherwise the cut file would not exercise truncation at all.
    EXPECT_LT(same, a.size());
}
