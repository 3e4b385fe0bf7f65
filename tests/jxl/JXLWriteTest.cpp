// Writing JPEG XL: lossless exactness, lossy quality against cjxl at the same
// quality, transparency and metadata carried, and the files djxl reads.

#include <gtest/gtest.h>

#include <cstdio>

#include "image/Metadata.h"
#include "jxl/JXLTestSupport.h"
#include "support/MetadataFixtures.h"

using namespace skorvan;
using namespace skorvan::test;

namespace {

// A photo-like picture (the test corpus's lossless file) and its opacity.
struct TSource {
    // Declared before Image because members are initialised in declaration order: the reference
    // binds to *Decoded, which must already exist. It points into the heap object, so it holds
    // only as long as Decoded owns that object.
    std::unique_ptr<TDecodedImage> Decoded;
    TDecodedImage& Image;
    explicit TSource(const char* Name = "alpha-lossless.jxl")
        : Decoded(DecodeBytes(ReadFileBytes(TestData(std::string("jxl/") + Name)))), Image(*Decoded) {}
};

// Binary PPM with a maximum of 255, so cjxl gets the same 8-bit RGB samples as our encoder. A
// 64x48 picture gives a 13-byte header and 64 * 48 * 3 = 9216 sample bytes. Opacity is not
// written.
void WritePpm(const std::string& Path, const TBitmap& Picture) {
    const std::string head = "P6\n" + std::to_string(Picture.Width()) + " " + std::to_string(Picture.Height()) + "\n255\n";
    std::vector<unsigned char> bytes(head.begin(), head.end());
    const std::vector<unsigned char> rgb = RowsRGB(Picture);
    bytes.insert(bytes.end(), rgb.begin(), rgb.end());
    WriteFileBytes(Path, bytes);
}

TEST(JXLWrite, LosslessGivesTheExactPixelsAndOpacity) {
    TSource source;
    // Without opacity in the source, both passes of the loop would test an opaque picture.
    ASSERT_FALSE(source.Image.Alpha.Empty());
    TEncodeOptions options;
    options.Lossless = true;
    options.Quality = 10;  // ignored
    for (bool alpha : {false, true}) {
        const std::vector<unsigned char> file =
            EncodeBytes(source.Image.Picture, alpha ? source.Image.Alpha : TAlphaPlane(), options);
        TempDir dir;
        WriteFileBytes(dir.File("x.jxl"), file);
        const TPnm back = Djxl(dir.File("x.jxl"), alpha);
        // If djxl fails, Djxl returns no samples, so the comparison fails as well.
        EXPECT_TRUE(back.Samples == Samples(source.Image, alpha)) << "alpha " << alpha;
        const auto ours = DecodeBytes(file);
        EXPECT_EQ(ours->Alpha.Empty(), !alpha);
    }
}

// Our encode at quality Q against cjxl -q Q of the same pixels, both judged
// by djxl's decode against the source.
TEST(JXLWrite, LossyWithinHalfADecibelOfCjxlAtTheSameQuality) {
    TSource source("lossless.jxl");
    const std::vector<unsigned char> original = RowsRGB(source.Image.Picture);
    for (float quality : {30.0f, 84.5f, 95.0f}) {
        TempDir dir;
        WritePpm(dir.File("src.ppm"), source.Image.Picture);
        char q[32];
        // %g keeps the argument short: 84.5 becomes "84.5" and 30 becomes "30".
        std::snprintf(q, sizeof q, "%g", double(quality));
        ASSERT_EQ(RunCommand("cjxl " + ShellQuote(dir.File("src.ppm")) + " " + ShellQuote(dir.File("ref.jxl")) +
                             " -q " + q + " --quiet >/dev/null 2>&1"),
                  0);
        TEncodeOptions options;
        options.Quality = quality;
        WriteFileBytes(dir.File("ours.jxl"), EncodeBytes(source.Image.Picture, TAlphaPlane(), options));
        const double ours = Psnr(Djxl(dir.File("ours.jxl"), false).Samples, original);
        const double reference = Psnr(Djxl(dir.File("ref.jxl"), false).Samples, original);
        EXPECT_GT(ours, reference - 0.5) << "quality " << q;
        // Psnr gives 99 when it finds no difference, which also happens when djxl fails and there
        // are no samples to compare. This bound therefore catches a failed decode of our file,
        // which the check above would let through.
        EXPECT_LT(ours, 99) << "quality " << q << " came out lossless";
    }
}

// The rows from 30 to 99.9 lie on 0.1 + 0.09 * (100 - quality): 84.5 gives 0.1 + 1.395 = 1.495.
// The other rows leave that line: 100 gives 0, not 0.1, and 29.9 gives 6.563 where the line would
// give 6.409.
TEST(JXLWrite, QualityFollowsCjxlsDistances) {
    // cjxl -v prints these distances for the same --quality values.
    const std::pair<float, float> table[] = {{100, 0}, {99.9f, 0.109f}, {84.5f, 1.495f}, {50, 4.6f},
                                             {30, 6.4f}, {29.9f, 6.563f}, {20, 7.4f}, {10, 12.65f}, {-100, 25}};
    for (const auto& [quality, distance] : table) EXPECT_NEAR(JXLDistance(quality), distance, 1e-3) << quality;
}

TEST(JXLWrite, LossyKeepsOpacity) {
    TSource source;
    TEncodeOptions options;
    const std::vector<unsigned char> file = EncodeBytes(source.Image.Picture, source.Image.Alpha, options);
    const auto back = DecodeBytes(file);
    // Must come before the Psnr check: an empty plane would leave nothing to compare and score 99.
    ASSERT_FALSE(back->Alpha.Empty());
    const std::vector<std::uint8_t> a(source.Image.Alpha.Bytes()), b(back->Alpha.Bytes());
    // 35 dB allows a root mean square error of about 4.5 levels out of 255. Opacity that comes
    // back exactly scores 99 and passes too.
    EXPECT_GT(Psnr(a, b), 35);
}

TEST(JXLWrite, CarriesProfileAndExifOrLeavesThemOut) {
    TSource source("icc-lossless.jxl");
    const std::vector<std::uint8_t> profile = source.Image.Metadata.ICCProfile;
    // An empty profile would make the comparison below pass without carrying anything.
    ASSERT_FALSE(profile.empty());
    TEncodeOptions options;
    options.Lossless = true;
    options.Metadata.ICCProfile = profile;
    options.Metadata.Exif = ExifBlock(false, 6, false);
    const std::vector<unsigned char> file = EncodeBytes(source.Image.Picture, TAlphaPlane(), options);
    const auto back = DecodeBytes(file);
    EXPECT_TRUE(back->Metadata.ICCProfile == profile);
    // The block comes back (saying 1: a JPEG XL decode is always upright).
    ASSERT_FALSE(back->Metadata.Exif.empty());
    EXPECT_TRUE(back->Metadata.Exif == ExifForResult(options.Metadata.Exif, 1));
    EXPECT_EQ(ExifOrientation(back->Metadata.Exif), 1);
    // The profile only labels the samples, so they must come back unconverted.
    EXPECT_TRUE(RowsRGB(back->Picture) == RowsRGB(source.Image.Picture));

    // Stripped: a bare codestream in sRGB.
    const std::vector<unsigned char> bare = EncodeBytes(source.Image.Picture, TAlphaPlane(), TEncodeOptions{});
    // Guards the two index reads that follow.
    ASSERT_GE(bare.size(), 2u);
    // FF 0A opens a bare codestream; a container would start with 00 00 00 0C.
    EXPECT_EQ(bare[0], 0xFF);
    EXPECT_EQ(bare[1], 0x0A);
    const auto plain = DecodeBytes(bare);
    EXPECT_TRUE(plain->Metadata.ICCProfile.empty());
    EXPECT_TRUE(plain->Metadata.Exif.empty());
}

TEST(JXLWrite, ProfileLibjxlRefusesIsLeftOut) {
    TSource source("lossless.jxl");
    TEncodeOptions options;
    // 200 equal bytes lack the "acsp" signature an ICC header needs. The encode must drop the
    // profile and still write the picture, not throw.
    options.Metadata.ICCProfile.assign(200, 0x5A);
    const auto back = DecodeBytes(EncodeBytes(source.Image.Picture, TAlphaPlane(), options));
    EXPECT_TRUE(back->Metadata.ICCProfile.empty());
    EXPECT_EQ(back->Picture.Width(), 64);
}

}  // namespace
