// skorvan-batch --to-srgb: sources with Display P3 and Adobe RGB profiles
// against Pillow's conversion of the same pixels (tests/data/colour), the
// profile results carry, and what becomes of sources without a usable one.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/FileMask.h"
#include "app/JobFixtures.h"
#include "colour/SRGBConversion.h"
#include "image/Metadata.h"
#include "png/PNGObject.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

class ColourBatch : public testing::Test {
protected:
    ColourBatch() : Source(Dir.File("pics")), Result(Dir.File("out")) { fs::create_directory(Source); }

    void Copy(const std::string& Data, const std::string& Name) {
        fs::copy_file(TestData(Data), JoinPath(Source, Name), fs::copy_options::overwrite_existing);
    }
    int Run(const std::string& Arguments, const std::string& Into) {
        const std::string err = Dir.File("stderr.txt");
        const int status = RunCommand(ShellQuote(SKORVAN_BATCH_EXE) + " -s " + ShellQuote(Source) + " -o " +
                                          ShellQuote(Into) + " " + Arguments + " >/dev/null 2>" + ShellQuote(err));
        const Bytes bytes = ReadFileBytes(err);
        Err.assign(bytes.begin(), bytes.end());
        return status;
    }

    TempDir Dir;
    std::string Source, Result, Err;
};

Bytes PngRows(const std::string& Path) {
    TPNGObject png;
    png.LoadFromFile(Path);
    TBitmap b;
    b.Assign(&png);
    return RowsRGB(b);
}

Bytes PngProfile(const std::string& Path) {
    TPNGObject png;
    png.LoadFromFile(Path);
    return ReadPNGICCProfile(png);
}

Bytes JpegProfile(const std::string& Path) { return ReadJPEGMetadata(ReadFileBytes(Path)).ICCProfile; }

// At 100% the resample gives the source's pixels, so the result is the
// conversion alone: within one level of Pillow's on every channel of every
// pixel. The figures go to the test's output.
TEST_F(ColourBatch, ConversionIsWithinOneLevelOfTheReference) {
    for (const char* name : {"display-p3.png", "adobe-rgb.png", "display-p3.jpg", "adobe-rgb.jpg"}) {
        Copy(std::string("colour/") + name, name);
        ASSERT_EQ(Run("--to-srgb --percent 100 -t bmp " + std::string(name), Result), 0) << Err;
        const std::string stem = fs::path(name).stem().string();
        const std::string kind = fs::path(name).extension().string().substr(1);
        const Bytes reference = PngRows(TestData("colour/" + stem + "-" + kind + ".srgb.png"));
        const Bytes ours = RowsRGB(*ReadBmp(JoinPath(Result, stem + ".bmp")));
        ASSERT_EQ(ours.size(), reference.size()) << name;
        int worst = 0;
        double sum = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            const int d = std::abs(int(ours[i]) - int(reference[i]));
            worst = std::max(worst, d);
            sum += d;
        }
        std::printf("%s: max difference %d, mean %.4f over %zu values\n", name, worst, sum / double(ours.size()),
                    ours.size());
        EXPECT_LE(worst, 1) << name;
        // Without the option the source's values pass unconverted: far off.
        ASSERT_EQ(Run("--percent 100 -t bmp " + std::string(name), Dir.File("plain")), 0) << Err;
        EXPECT_NE(RowsRGB(*ReadBmp(Dir.File("plain/" + stem + ".bmp"))), ours) << name;
    }
}

// PNG and JPEG results of a converted source carry the sRGB profile, and
// with --strip none; without the option they keep the source's.
TEST_F(ColourBatch, ResultsCarryTheSRGBProfileOrNoneWithStrip) {
    Copy("colour/display-p3.png", "p3.png");
    Copy("colour/adobe-rgb.jpg", "adobe.jpg");
    const Bytes p3 = ReadFileBytes(TestData("colour/display-p3.icc"));
    const Bytes adobe = ReadFileBytes(TestData("colour/adobe-rgb.icc"));
    struct TCase {
        const char* Options;
        Bytes Png, Jpeg;  // the profile of each result
    };
    for (const TCase& c : {TCase{"--to-srgb", SRGBProfileBytes(), SRGBProfileBytes()},
                           TCase{"--to-srgb --strip", {}, {}}, TCase{"", p3, adobe}}) {
        for (const char* type : {"png", "jpg"}) {
            const std::string into = Dir.File(std::string("out ") + c.Options + " " + type);
            ASSERT_EQ(Run(std::string(c.Options) + " --percent 50 -t " + type, into), 0) << Err;
            const auto profile = std::string(type) == "png" ? PngProfile : JpegProfile;
            EXPECT_EQ(profile(JoinPath(into, std::string("p3.") + type)), c.Png) << c.Options << " " << type;
            EXPECT_EQ(profile(JoinPath(into, std::string("adobe.") + type)), c.Jpeg) << c.Options << " " << type;
        }
    }
}

// A source without a profile is sRGB already: the same bytes as without
// the option.
TEST_F(ColourBatch, SourcesWithoutAProfileGiveTheSameBytes) {
    WritePatternBmp(JoinPath(Source, "plain.bmp"), 30, 20);
    Copy("jpeg/wuffs/hippopotamus.jpeg", "photo.jpg");
    ASSERT_TRUE(JpegProfile(JoinPath(Source, "photo.jpg")).empty());
    for (const char* type : {"source", "png", "jpg"}) {
        const std::string with = Dir.File(std::string("with-") + type), without = Dir.File(std::string("without-") + type);
        ASSERT_EQ(Run(std::string("--to-srgb --width 17 -t ") + type, with), 0) << Err;
        ASSERT_EQ(Run(std::string("--width 17 -t ") + type, without), 0) << Err;
        for (const std::string& name : ListFolder(without))
            EXPECT_EQ(ReadFileBytes(JoinPath(with, name)), ReadFileBytes(JoinPath(without, name))) << type << " " << name;
    }
}

// The conversion and the mask change the colours of a transparent result,
// never its opacity.
TEST_F(ColourBatch, TransparencyIsLeftAsItIs) {
    TPNGObject png;
    png.LoadFromFile(TestData("png/pngsuite/basn6a08.png"));  // 32x32 RGBA, 8 bits
    png.ICCProfile = ReadFileBytes(TestData("colour/display-p3.icc"));
    png.SaveToFile(JoinPath(Source, "clear.png"));
    ASSERT_EQ(PngProfile(JoinPath(Source, "clear.png")), png.ICCProfile);
    const auto rows = [&](const std::string& Options) {
        const std::string into = Dir.File("out " + Options);
        EXPECT_EQ(Run("--keep-alpha --percent 50 -t png " + Options, into), 0) << Err;
        return UnfilteredPngRows(ReadFileBytes(JoinPath(into, "clear.png")));
    };
    const Bytes plain = rows(""), changed = rows("--to-srgb --sharpen=2");
    ASSERT_EQ(plain.size(), 16u * 16u * 4u);
    ASSERT_EQ(changed.size(), plain.size());
    bool coloursMoved = false;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (i % 4 == 3) ASSERT_EQ(changed[i], plain[i]) << "opacity of pixel " << i / 4;
        else coloursMoved |= changed[i] != plain[i];
    }
    EXPECT_TRUE(coloursMoved);
}

// A profile that cannot be read fails its entry, with the reason, and
// writes nothing for it; the other entries go on. Without the option the
// same file is resized as before, its profile carried as it is.
TEST_F(ColourBatch, ADamagedProfileFailsTheEntry) {
    Copy("colour/display-p3.png", "good.png");
    TPNGObject png;
    png.LoadFromFile(TestData("colour/display-p3.png"));
    png.ICCProfile = Bytes(300, 0x41);
    png.SaveToFile(JoinPath(Source, "bad.png"));
    ASSERT_EQ(PngProfile(JoinPath(Source, "bad.png")), png.ICCProfile);

    EXPECT_EQ(Run("--to-srgb -t png", Result), 1);
    EXPECT_EQ(Err.rfind("skorvan-batch: bad.png: The colour profile of the source cannot be read", 0), 0u) << Err;
    EXPECT_EQ(Err.find('\n'), Err.size() - 1) << "one line, nothing from lcms2: " << Err;
    EXPECT_FALSE(fs::exists(JoinPath(Result, "bad.png")));
    EXPECT_TRUE(fs::exists(JoinPath(Result, "good.png")));

    EXPECT_EQ(Run("-t png", Dir.File("plain")), 0) << Err;
    EXPECT_EQ(PngProfile(Dir.File("plain/bad.png")), png.ICCProfile);
}

}  // namespace
