// The public TGA corpus decoded by the reader and judged against Pillow.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "tga/TargaFormat.h"
#include "tga/TgaTestSupport.h"

using namespace skorvan;
using namespace skorvan::tgatest;
namespace fs = std::filesystem;

namespace {

struct TDecoded {
    bool Ok = false;
    std::string Error;
    int Width = 0, Height = 0;
    Bytes Rgba;  // top row first; alpha 255 where there is none
};

std::string CorpusPath(const std::string& name) { return test::TestData("tga/" + name); }

// Our decoding; the alpha channel's value is kept only for 32-bit images.
TDecoded DecodeOurs(TTarga& t, const std::string& path) {
    TDecoded d;
    try {
        t.LoadFromFile(path);
    } catch (const Exception& e) {
        d.Error = e.what();
        return d;
    }
    d.Ok = true;
    d.Width = t.Bitmap().Width();
    d.Height = t.Bitmap().Height();
    for (int y = 0; y < d.Height; ++y)
        for (int x = 0; x < d.Width; ++x) {
            const Bytes c = Bgr(t.Bitmap(), x, y);
            const std::uint8_t a = t.IncludeAlphaChannel ? Bgr(t.AlphaChannel(), x, y)[0] : 255;
            d.Rgba += Bytes{c[2], c[1], c[0], a};
        }
    return d;
}

TDecoded DecodeOurs(const std::string& path) {
    TTarga t;
    return DecodeOurs(t, path);
}

// Runs Pillow over the files; the result for file i is at index i.
std::vector<TDecoded> DecodePillow(const std::vector<std::string>& paths, bool truncated = false) {
    test::TempDir dir;
    const std::string script = (fs::path(__FILE__).parent_path() / "tga_reference.py").string();
    std::string command = "/usr/bin/python3 '" + script + "' " + (truncated ? "--truncated " : "") + "'" +
                          dir.Path() + "'";
    for (const std::string& p : paths) command += " '" + p + "'";
    std::string output;
    const int status = test::RunCommand(command + " 2>&1", &output);
    if (status != 0) {
        ADD_FAILURE() << "Pillow could not be run (status " << status << "): " << output;
        return {};
    }
    std::vector<TDecoded> result(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string base = dir.File(std::to_string(i));
        if (fs::exists(base + ".err")) {
            const auto e = test::ReadFileBytes(base + ".err");
            result[i].Error.assign(e.begin(), e.end());
            continue;
        }
        const auto data = test::ReadFileBytes(base + ".rgba");
        if (data.size() < 8) {
            ADD_FAILURE() << "no Pillow result for " << paths[i];
            continue;
        }
        const auto u32 = [&](std::size_t at) {
            return static_cast<int>(data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (data[at + 3] << 24));
        };
        result[i].Ok = true;
        result[i].Width = u32(0);
        result[i].Height = u32(4);
        result[i].Rgba.assign(data.begin() + 8, data.end());
    }
    return result;
}

// Where the reader and Pillow part on purpose, and what is compared instead.
enum class TCompare {
    Exact,
    // Five-bit channels: we widen v to v x 8, Pillow to v x 255 / 31; the
    // five-bit values must agree.
    FiveBit,
};

// The header fields that decide how a file's colours are compared.
TCompare CompareFor(const std::string& path) {
    const auto bytes = test::ReadFileBytes(path);
    if (bytes.size() < 18) return TCompare::Exact;
    const int type = bytes[2], entrySize = bytes[7], depth = bytes[16];
    const bool trueColor16 = (type == 2 || type == 10) && (depth == 15 || depth == 16);
    const bool mapped16 = (type == 1 || type == 9) && bytes[1] == 1 && (entrySize == 15 || entrySize == 16);
    return trueColor16 || mapped16 ? TCompare::FiveBit : TCompare::Exact;
}

// Files Pillow refuses or misreads, and what they are compared with instead.
const std::map<std::string, std::string> kNotComparedWithPillow = {
    // Packets run across rows, which this Pillow reports as an overrun
    // (TgaCorpus.OriginsOfOnePicture).
    {"image-rs-testsuite/bottom_left.tga", "refused"},
    {"image-rs-testsuite/bottom_right.tga", "refused"},
    {"image-rs-testsuite/top_left.tga", "refused"},
    {"image-rs-testsuite/top_right.tga", "refused"},
    // The data ends early (TgaCorpus.DamagedFilesDecodeAsFarAsTheirData).
    {"pillow/cross_scan_line_truncated.tga", "refused"},
    {"pillow/p_8.tga", "refused"},
    // This Pillow takes 15-bit colour-map entries for one byte each, so it
    // reads the wrong colours and, when the map is unused, the wrong pixels
    // (TgaCorpus.MatchesTheSamePictureInAnotherForm).
    {"image-rs-testsuite/b5-cmap.tga", "misread"},
    {"image-rs-testsuite/b5-unused-cmap.tga", "misread"},
};

}  // namespace

TEST(TgaCorpus, DecodesAsPillowDoes) {
    const std::vector<std::string> files = test::CorpusFiles("tga", ".tga");
    ASSERT_GE(files.size(), 50u);
    std::vector<std::string> paths;
    for (const std::string& f : files) paths.push_back(CorpusPath(f));
    const std::vector<TDecoded> pillow = DecodePillow(paths);
    ASSERT_EQ(pillow.size(), files.size());

    int compared = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const TDecoded ours = DecodeOurs(paths[i]);
        // Every file of the corpus is one the reader decodes.
        ASSERT_TRUE(ours.Ok) << ours.Error;
        const TDecoded& theirs = pillow[i];
        const auto skip = kNotComparedWithPillow.find(files[i]);
        if (skip != kNotComparedWithPillow.end()) {
            EXPECT_EQ(theirs.Ok, skip->second != "refused") << theirs.Error;
            continue;
        }
        ASSERT_TRUE(theirs.Ok) << theirs.Error;
        ASSERT_EQ(ours.Width, theirs.Width);
        ASSERT_EQ(ours.Height, theirs.Height);
        ASSERT_EQ(ours.Rgba.size(), theirs.Rgba.size());
        const TCompare how = CompareFor(paths[i]);
        std::size_t firstBad = ours.Rgba.size();
        for (std::size_t k = 0; k < ours.Rgba.size() && firstBad == ours.Rgba.size(); ++k) {
            int expected = ours.Rgba[k];
            if (how == TCompare::FiveBit && k % 4 != 3) expected = (expected / 8) * 255 / 31;
            // Alpha is ours only for 32-bit images; Pillow's alpha of 16-bit
            // and grey images is not a channel we keep.
            if (k % 4 == 3 && ours.Rgba[k] == 255) continue;
            if (expected != theirs.Rgba[k]) firstBad = k;
        }
        EXPECT_EQ(firstBad, ours.Rgba.size())
            << "first difference at pixel (" << (firstBad / 4) % std::size_t(ours.Width) << ", "
            << (firstBad / 4) / std::size_t(ours.Width) << "), channel " << firstBad % 4;
        ++compared;
    }
    EXPECT_GE(compared, 45);  // the comparison did run
}

TEST(TgaCorpus, DamagedFilesDecodeAsFarAsTheirData) {
    const std::string truncated = CorpusPath("pillow/cross_scan_line_truncated.tga");
    const std::vector<TDecoded> pillow = DecodePillow({truncated}, true);
    ASSERT_EQ(pillow.size(), 1u);
    ASSERT_TRUE(pillow[0].Ok) << pillow[0].Error;
    const TDecoded ours = DecodeOurs(truncated);
    ASSERT_TRUE(ours.Ok) << ours.Error;
    EXPECT_EQ(ours.Rgba, pillow[0].Rgba);

    // Only a header: every pixel takes colour-map entry 0, black in a new
    // object (8-bit entries are no colour encoding, so none is stored).
    const TDecoded header = DecodeOurs(CorpusPath("pillow/p_8.tga"));
    ASSERT_TRUE(header.Ok) << header.Error;
    EXPECT_EQ(header.Width, 128);
    Bytes black;
    for (int i = 0; i < 128 * 128; ++i) black += Bytes{0, 0, 0, 255};
    EXPECT_EQ(header.Rgba, black);
}

TEST(TgaCorpus, OriginsOfOnePicture) {
    // The four files hold the same bytes after the header and differ in the
    // origin bits only, so each decodes to the bottom-left one flipped.
    // Their packets run across rows: decoding must take every byte of the
    // data and no more.
    std::map<std::string, TDecoded> decoded;
    for (const char* name : {"bottom_left", "bottom_right", "top_left", "top_right"}) {
        SCOPED_TRACE(name);
        const auto bytes = test::ReadFileBytes(CorpusPath(std::string("image-rs-testsuite/") + name + ".tga"));
        TTarga t;
        TMemoryStream s;
        Load(t, bytes, &s);
        EXPECT_EQ(s.Position(), static_cast<std::int64_t>(bytes.size()));
        decoded[name] = DecodeOurs(t, CorpusPath(std::string("image-rs-testsuite/") + name + ".tga"));
        ASSERT_TRUE(decoded[name].Ok);
    }
    const TDecoded& base = decoded["bottom_left"];
    const int w = base.Width, h = base.Height;
    ASSERT_EQ(w, 75);
    ASSERT_EQ(h, 70);
    const auto pixel = [&](const TDecoded& d, int x, int y) {
        const auto at = d.Rgba.begin() + (std::ptrdiff_t(y) * w + x) * 4;
        return Bytes(at, at + 4);
    };
    int opaque = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(pixel(decoded["bottom_right"], w - 1 - x, y), pixel(base, x, y)) << x << "," << y;
            ASSERT_EQ(pixel(decoded["top_left"], x, h - 1 - y), pixel(base, x, y)) << x << "," << y;
            ASSERT_EQ(pixel(decoded["top_right"], w - 1 - x, h - 1 - y), pixel(base, x, y)) << x << "," << y;
            opaque += pixel(base, x, y)[3] == 255;
        }
    // The picture: an opaque top-right part cut off by a curve from a
    // transparent bottom-left part.
    EXPECT_EQ(pixel(base, w - 1, 0)[3], 255);
    EXPECT_EQ(pixel(base, 0, h - 1)[3], 0);
    EXPECT_GT(opaque, w * h / 4);
    EXPECT_LT(opaque, w * h * 3 / 4);
}

namespace {

// A file compared with another form of the same picture that Pillow decodes.
struct TSibling {
    const char* File;
    const char* Sibling;
};
const TSibling kSiblings[] = {
    {"image-rs-testsuite/b5-cmap.tga", "image-rs-testsuite/b5-noattrib.tga"},
    {"image-rs-testsuite/b5-unused-cmap.tga", "image-rs-testsuite/b5-noattrib.tga"},
};

}  // namespace

TEST(TgaCorpus, MatchesTheSamePictureInAnotherForm) {
    std::vector<std::string> siblings;
    for (const TSibling& s : kSiblings) siblings.push_back(CorpusPath(s.Sibling));
    const std::vector<TDecoded> pillow = DecodePillow(siblings);
    ASSERT_EQ(pillow.size(), siblings.size());
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        SCOPED_TRACE(kSiblings[i].File);
        const TDecoded ours = DecodeOurs(CorpusPath(kSiblings[i].File));
        ASSERT_TRUE(ours.Ok) << ours.Error;
        ASSERT_TRUE(pillow[i].Ok) << pillow[i].Error;
        ASSERT_EQ(ours.Rgba.size(), pillow[i].Rgba.size());
        for (std::size_t k = 0; k < ours.Rgba.size(); ++k)
            if (k % 4 != 3) {
                ASSERT_EQ(ours.Rgba[k] / 8 * 255 / 31, pillow[i].Rgba[k]) << "at " << k;
            }
    }
}

TEST(TgaCorpus, FilesLoadedInTurnThroughOneObjectDecodeAsEachAlone) {
    // The colour map and the alpha channel carry over between loads; no file
    // of the corpus relies on an entry or alpha it does not give itself.
    const std::vector<std::string> files = test::CorpusFiles("tga", ".tga");
    TTarga shared;
    for (const std::string& f : files) {
        if (f == "pillow/p_8.tga") continue;  // takes its colours from earlier loads
        SCOPED_TRACE(f);
        const TDecoded alone = DecodeOurs(CorpusPath(f));
        const TDecoded inTurn = DecodeOurs(shared, CorpusPath(f));
        ASSERT_TRUE(inTurn.Ok) << inTurn.Error;
        EXPECT_EQ(inTurn.Rgba, alone.Rgba);
    }
}

// The program decodes through the format's row, which builds its own 24-bit
// picture and opacity plane: over the whole corpus, damaged files included,
// they hold what the TGA object loads, and a refusal is the same refusal.
TEST(TgaCorpus, TheFormatsDecodeGivesWhatTheObjectLoads) {
    for (const std::string& f : test::CorpusFiles("tga", ".tga")) {
        SCOPED_TRACE(f);
        const TDecoded object = DecodeOurs(CorpusPath(f));
        TDecoded row;
        try {
            TDecodedImage image;
            TFormatMemory memory;
            TFileStream stream(CorpusPath(f), fmOpenRead);
            TargaFormat().Decode(stream, image, memory, TDecodeOptions{});
            row.Ok = true;
            row.Width = image.Picture.Width();
            row.Height = image.Picture.Height();
            ASSERT_TRUE(image.Alpha.Empty() || (image.Alpha.Width() == row.Width && image.Alpha.Height() == row.Height));
            for (int y = 0; y < row.Height; ++y)
                for (int x = 0; x < row.Width; ++x) {
                    const Bytes c = Bgr(image.Picture, x, y);
                    const std::uint8_t a = image.Alpha.Empty() ? 255 : image.Alpha.Row(y)[x];
                    row.Rgba += Bytes{c[2], c[1], c[0], a};
                }
        } catch (const Exception& e) {
            row.Error = e.what();
        }
        EXPECT_EQ(row.Ok, object.Ok);
        EXPECT_EQ(row.Error, object.Error);
        EXPECT_EQ(row.Width, object.Width);
        EXPECT_EQ(row.Height, object.Height);
        EXPECT_TRUE(row.Rgba == object.Rgba);
    }
}
