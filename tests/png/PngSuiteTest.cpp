// The public PNG corpus: every valid file decodes as Pillow decodes it (with
// the program's gamma, 16-bit samples cut to their high byte, transparency
// over white), and every broken one fails with one of the codec's errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "image/Graphics.h"
#include "png/PNGObject.h"
#include "support/TestSupport.h"
#include "tests/png/PngFixtures.h"

using namespace skorvan;
using namespace skorvan::test;

namespace {

// Decodes the same PNG corpus in two ways, through TPNGObject and TBitmap and through a Python
// script, and brings both results into TDecoded so that they can be compared. The first test uses
// our decoder alone and lets kRefused decide, file by file, whether success or one exact error
// text is expected. The second runs the script once over all paths and compares, index by index,
// the pictures that both sides decoded. A result with Ok false keeps zero sizes and no pixels.
// Neither test needs the other to have run.
struct TDecoded {
    bool Ok = false;
    std::string Error;
    int Width = 0, Height = 0;
    Bytes Rgb;  // top row first
};

// Turns only an Exception into a failed result. Anything else thrown while loading leaves the
// function, and the first test reports it as a failure of its own.
TDecoded DecodeOurs(const std::string& path) {
    TDecoded d;
    // Declared outside the try because its pixels are read after the block, when the png object is
    // already gone.
    TBitmap b;
    try {
        TPNGObject png;
        png.LoadFromFile(path);
        b.Assign(&png);
    } catch (const Exception& e) {
        d.Error = e.what();
        return d;
    }
    d.Ok = true;
    d.Width = b.Width();
    d.Height = b.Height();
    d.Rgb = RowsRGB(b);
    return d;
}

// Reads four bytes, low byte first: 32, 1, 0, 0 gives 32 + 256 = 288. There is no bounds check, so
// the caller must make sure that at + 4 does not pass the end. The top byte is widened before its
// shift because, as an int, a value of 128 or more would reach the sign bit.
std::uint32_t GetLE(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// Results are matched to paths by position: the script leaves its answer for paths[i] in the
// directory as i.rgb or i.err. One run serves all files. If that run fails the vector comes back
// empty, so callers must check its size before indexing.
std::vector<TDecoded> DecodePillow(const std::vector<std::string>& paths) {
    TempDir dir;
    // The script is looked up beside this source file, so the source tree must still be at its
    // compile-time place when the test runs.
    const std::string script = (std::filesystem::path(__FILE__).parent_path() / "png_reference.py").string();
    std::string command = "/usr/bin/python3 '" + script + "' '" + dir.Path() + "'";
    // The quotes keep a path with spaces in one argument; a path must not contain a single quote
    // itself.
    for (const std::string& p : paths) command += " '" + p + "'";
    std::string output;
    const int status = RunCommand(command + " 2>&1", &output);
    if (status != 0) {
        // ADD_FAILURE rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions that return void.
        ADD_FAILURE() << "Pillow could not be run (status " << status << "): " << output;
        return {};
    }
    std::vector<TDecoded> result(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string base = dir.File(std::to_string(i));
        // A refusal by Pillow is an ordinary result, not a test failure: Ok stays false and the
        // text is kept.
        if (std::filesystem::exists(base + ".err")) {
            const Bytes e = ReadFileBytes(base + ".err");
            result[i].Error.assign(e.begin(), e.end());
            continue;
        }
        const Bytes data = ReadFileBytes(base + ".rgb");
        // The pixels follow an 8-byte header, width then height. This check also keeps both GetLE
        // calls below within the data.
        if (data.size() < 8) {
            ADD_FAILURE() << "no Pillow result for " << paths[i];
            continue;
        }
        result[i].Ok = true;
        result[i].Width = static_cast<int>(GetLE(data, 0));
        result[i].Height = static_cast<int>(GetLE(data, 4));
        result[i].Rgb.assign(data.begin() + 8, data.end());
    }
    return result;
}

// The files the program refuses, and why. Everything else must decode.
const std::map<std::string, std::string> kRefused = {
    // Bad signatures: line-feed and carriage-return conversions, bad bytes.
    {"pngsuite/xcrn0g04.png", EPNGInvalidFileHeaderText},
    {"pngsuite/xlfn0g04.png", EPNGInvalidFileHeaderText},
    {"pngsuite/xs1n0g01.png", EPNGInvalidFileHeaderText},
    {"pngsuite/xs2n0g01.png", EPNGInvalidFileHeaderText},
    {"pngsuite/xs4n0g01.png", EPNGInvalidFileHeaderText},
    {"pngsuite/xs7n0g01.png", EPNGInvalidFileHeaderText},
    // Colour types 1 and 9, bit depths 0, 3 and 99: no decoder exists for them.
    {"pngsuite/xc1n0g08.png", EPNGInvalidIHDRText},
    {"pngsuite/xc9n2c08.png", EPNGInvalidIHDRText},
    {"pngsuite/xd0n2c08.png", EPNGInvalidIHDRText},
    {"pngsuite/xd3n2c08.png", EPNGInvalidIHDRText},
    {"pngsuite/xd9n2c08.png", EPNGInvalidIHDRText},
    {"image-png/bugfixes/x_issue#214.png", EPNGInvalidIHDRText},
    {"pngsuite/xdtn0g01.png", EPNGNoImageDataText},
    {"pngsuite/xcsn0g01.png", EPngInvalidCRCText},
    {"pngsuite/xhdn0g08.png", EPngInvalidCRCText},
    {"libpng-testpngs/crashers/badcrc.png", EPngInvalidCRCText},
    {"image-png/bugfixes/x_interlaced_chck.png", EPngInvalidCRCText},
    // Chunk lengths past the end of the file.
    {"libpng-testpngs/crashers/huge_IDAT.png", EPngInvalidCRCText},
    {"libpng-testpngs/crashers/huge_bKGD_chunk.png", EPngInvalidCRCText},
    {"libpng-testpngs/crashers/huge_eXIf_chunk.png", EPngInvalidCRCText},
    {"libpng-testpngs/crashers/huge_gAMA_chunk.png", EPngInvalidCRCText},
    {"libpng-testpngs/crashers/huge_hIST_chunk.png", EPngInvalidCRCText},
    {"libpng-testpngs/crashers/huge_iCCP_chunk.png", EPngInvalidCRCText},
    {"libpng-testpngs/crashers/huge_iTXt_chunk.png", EPngInvalidCRCText},
    {"libpng-testpngs/crashers/huge_juNK_unsafe_to_copy.png", EPngInvalidCRCText},
    {"libpng-testpngs/crashers/huge_juNk_safe_to_copy.png", EPngInvalidCRCText},
    {"libpng-testpngs/crashers/huge_pCAL_chunk.png", EPngInvalidCRCText},
    {"libpng-testpngs/crashers/huge_pHYs_chunk.png", EPngInvalidCRCText},
    {"libpng-testpngs/crashers/huge_sCAL_chunk.png", EPngInvalidCRCText},
    {"libpng-testpngs/crashers/huge_sPLT_chunk.png", EPngInvalidCRCText},
    {"libpng-testpngs/crashers/huge_sRGB_chunk.png", EPngInvalidCRCText},
    {"libpng-testpngs/crashers/huge_sTER_chunk.png", EPngInvalidCRCText},
    {"libpng-testpngs/crashers/huge_tEXt_chunk.png", EPngInvalidCRCText},
    {"libpng-testpngs/crashers/huge_tIME_chunk.png", EPngInvalidCRCText},
    {"libpng-testpngs/crashers/huge_zTXt_chunk.png", EPngInvalidCRCText},
    // A skipped cHRM whose length runs past the end.
    {"libpng-testpngs/crashers/huge_cHRM_chunk.png", EPNGUnexpectedEndText},
    // Files whose chunk data does not match their CRC.
    {"libpng-testpngs/crashers/bad_iCCP.png", EPngInvalidCRCText},
    {"image-png/bugfixes/cicp_pq.png", EPngInvalidCRCText},
    {"image-png/bugfixes/issue#430.png", EPngInvalidCRCText},
    {"libpng-testpngs/crashers/badadler.png", std::string(EPNGZLIBErrorText) + "data error (-3)"},
    // The image data runs out in the middle of the image.
    {"image-png/bugfixes/x_consecutive_idat.png", EPNGMissingMultipleIDATText},
    {"image-png/bugfixes/x_image-issue#1075.png", EPNGMissingMultipleIDATText},
    {"wuffs/hippopotamus.interlaced.truncated.png", EPngInvalidCRCText},
    {"wuffs/hippopotamus.regular.truncated.png", EPngInvalidCRCText},
    {"image-png/bugfixes/x_ihdr_missing.png", EPNGIHDRNotFirstText},
    {"image-png/bugfixes/x_unexpected_eof.png", EPNGIHDRNotFirstText},
    {"image-png/bugfixes/x_issue#230.0.png", EPNGSizeExceedsText},
    {"image-png/bugfixes/x_issue#230.1.png", EPNGSizeExceedsText},
};

}  // namespace

// The table is checked in both directions. An unlisted file that is refused fails on Ok, and a
// listed file that decodes fails because its Error is empty. A new corpus file that the codec
// refuses therefore needs its entry in kRefused.
TEST(PngSuite, BrokenFilesFailWithTheCodecsMessageAndValidOnesLoad) {
    const std::vector<std::string> files = test::CorpusFiles("png", ".png");
    // Guards against a missing or partial corpus, with which the loop would have little or nothing
    // to check.
    ASSERT_GT(files.size(), 400u);
    int refused = 0;
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        TDecoded ours;
        try {
            ours = DecodeOurs(TestData("png/" + name));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "an error outside the program's classes: " << e.what();
            continue;
        }
        // Keys are paths below the png folder, including the suite's own folder, so the full name
        // is looked up here while the prefix test below needs the bare file name.
        const auto expected = kRefused.find(name);
        const std::string base = std::filesystem::path(name).filename().string();
        // Every deliberately corrupt file of the suites is refused.
        if (base.starts_with("x")) {
            // The rule holds one way only: a name starting with x must be listed, but a listed
            // name such as badcrc.png need not start with x.
            EXPECT_NE(expected, kRefused.end()) << "a corrupt file must be refused";
        }
        if (expected == kRefused.end()) {
            EXPECT_TRUE(ours.Ok) << ours.Error;
        } else {
            EXPECT_EQ(ours.Error, expected->second);
            ++refused;
        }
    }
    // Catches entries that no file matched, for example after a corpus file was renamed or
    // removed.
    EXPECT_EQ(refused, static_cast<int>(kRefused.size()));
}

TEST(PngSuite, DecodesAsPillowDoes) {
    const std::vector<std::string> files = test::CorpusFiles("png", ".png");
    std::vector<std::string> paths;
    for (const std::string& name : files) paths.push_back(TestData("png/" + name));
    const std::vector<TDecoded> pillow = DecodePillow(paths);
    // Stops here if the script failed, since pillow[i] would then read past an empty vector.
    ASSERT_EQ(pillow.size(), files.size());
    int compared = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const TDecoded& theirs = pillow[i];
        // Without a picture from Pillow there is nothing to compare with.
        if (!theirs.Ok) continue;
        const TDecoded ours = DecodeOurs(paths[i]);
        if (!ours.Ok) continue;  // refusals are pinned by the table above
        ASSERT_EQ(ours.Width, theirs.Width);
        ASSERT_EQ(ours.Height, theirs.Height);
        // std::mismatch is given no end for the second range, so the sizes must be equal before it
        // runs.
        ASSERT_EQ(ours.Rgb.size(), theirs.Rgb.size());
        const auto [a, b] = std::mismatch(ours.Rgb.begin(), ours.Rgb.end(), theirs.Rgb.begin());
        if (a != ours.Rgb.end()) {
            // Three bytes make a pixel. A difference at byte 100 in a picture 32 wide is pixel 33,
            // reported as (1, 1).
            const auto pixel = std::size_t(a - ours.Rgb.begin()) / 3;
            ADD_FAILURE() << "first difference at (" << pixel % std::size_t(ours.Width) << ", "
                          << pixel / std::size_t(ours.Width) << "): ours " << int(*a) << ", Pillow's " << int(*b);
        }
        ++compared;
    }
    // The skips above are silent, so without this lower bound the test could pass after comparing
    // nothing.
    EXPECT_GE(compared, 370);  // the comparison did run
}
