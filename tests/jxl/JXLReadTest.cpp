// Reading JPEG XL: every test file against djxl's own decode, transparency
// kept and composited, orientation applied once, metadata, hostile files.

#include <gtest/gtest.h>

#include <chrono>
#include <typeinfo>

#include "image/Metadata.h"
#include "image/Pixels.h"
#include "jxl/JXLTestSupport.h"

using namespace skorvan;
using namespace skorvan::test;

namespace {

struct TValidFile {
    const char* Name;
    int Width, Height;  // as shown: after the codestream's orientation
    bool Alpha;
};

// Lossless and lossy alike: libjxl gives djxl and us the same pixels.
const TValidFile kValidFiles[] = {
    {"lossy.jxl", 64, 48, false},          {"lossless.jxl", 64, 48, false},
    {"alpha-lossless.jxl", 64, 48, true},  {"alpha-lossy.jxl", 64, 48, true},
    {"sixteen-bit.jxl", 64, 48, false},    {"animation.jxl", 64, 48, false},
    {"from-jpeg.jxl", 64, 48, false},      {"orientation-6.jxl", 48, 64, false},
    {"icc-lossless.jxl", 64, 48, false},   {"icc-lossy.jxl", 64, 48, false},
    {"grey.jxl", 64, 48, false},
    // libjxl's conformance set: 10-bit layers under orientation 7, 9-bit
    // alpha over 1024x1024, and grey with a grey ICC profile.
    {"conformance/sunset_logo.jxl", 924, 1386, true},
    {"conformance/alpha_triangles.jxl", 1024, 1024, true},
    {"conformance/grayscale.jxl", 200, 200, false},
};

class JXLValidFile : public ::testing::TestWithParam<TValidFile> {};

TEST_P(JXLValidFile, DecodesAsDjxlDoesWithTheHeadersSize) {
    const TValidFile& f = GetParam();
    const std::string path = TestData(std::string("jxl/") + f.Name);
    const auto image = DecodeBytes(ReadFileBytes(path));
    ASSERT_EQ(image->Picture.Width(), f.Width);
    ASSERT_EQ(image->Picture.Height(), f.Height);
    EXPECT_EQ(image->Alpha.Empty(), !f.Alpha);

    // djxl writes the first frame of an animation as its PNM.
    const TPnm reference = Djxl(path, f.Alpha);
    ASSERT_EQ(reference.Width, f.Width) << "djxl failed";
    ASSERT_EQ(reference.Height, f.Height);
    EXPECT_TRUE(Samples(*image, f.Alpha) == reference.Samples);

    TFileStream in(path, fmOpenRead);
    TFormatMemory memory;
    const TImageHeader header = JXLFormat().ReadHeader(in, memory, TDecodeLimits{});
    EXPECT_EQ(header.Width, f.Width);
    EXPECT_EQ(header.Height, f.Height);
    EXPECT_EQ(header.HasAlpha, f.Alpha);
    EXPECT_EQ(header.Orientation, 1);
}

INSTANTIATE_TEST_SUITE_P(Files, JXLValidFile, ::testing::ValuesIn(kValidFiles),
                         [](const auto& info) {
                             std::string name = info.param.Name;
                             name = name.substr(0, name.find('.'));
                             std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                             return name;
                         });

TEST(JXLRead, WithoutKeepAlphaCompositesOverWhiteAsPNGDoes) {
    const std::vector<unsigned char> file = ReadFileBytes(TestData("jxl/alpha-lossy.jxl"));
    const auto kept = DecodeBytes(file, true), flat = DecodeBytes(file, false);
    ASSERT_FALSE(kept->Alpha.Empty());
    EXPECT_TRUE(flat->Alpha.Empty());
    const std::vector<unsigned char> colours = RowsRGB(kept->Picture), composite = RowsRGB(flat->Picture);
    ASSERT_EQ(colours.size(), composite.size());
    int transparent = 0, partial = 0;
    for (int y = 0; y < kept->Alpha.Height(); ++y)
        for (int x = 0; x < kept->Alpha.Width(); ++x) {
            const int a = kept->Alpha.Row(y)[x];
            transparent += a == 0;
            partial += a > 0 && a < 255;
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = (std::size_t(y) * std::size_t(kept->Alpha.Width()) + std::size_t(x)) * 3 + c;
                ASSERT_EQ(composite[i], pixels::Blend(colours[i], 255, a)) << x << "," << y;
            }
        }
    // The file has both kinds, so both paths ran.
    EXPECT_GT(transparent, 0);
    EXPECT_GT(partial, 0);
}

// libjxl turns the picture by the codestream's orientation: the EXIF block
// handed on must say 1, or the job would turn it a second time.
TEST(JXLRead, OrientationSixComesUprightWithExifSayingOne) {
    const std::string path = TestData("jxl/orientation-6.jxl");
    std::string info;
    ASSERT_EQ(RunCommand("jxlinfo " + ShellQuote(path), &info), 0);
    ASSERT_NE(info.find("Orientation: 6"), std::string::npos) << info;
    const auto image = DecodeBytes(ReadFileBytes(path));
    EXPECT_EQ(image->Picture.Width(), 48);
    EXPECT_EQ(image->Picture.Height(), 64);
    // The file's Exif box (Brotli-compressed by cjxl) still gives a block.
    ASSERT_FALSE(image->Metadata.Exif.empty());
    EXPECT_EQ(ExifOrientation(image->Metadata.Exif), 1);
}

TEST(JXLRead, ProfileOnlyWhereThePixelsAreNotSRGB) {
    const auto plain = DecodeBytes(ReadFileBytes(TestData("jxl/lossless.jxl")));
    EXPECT_TRUE(plain->Metadata.ICCProfile.empty());
    EXPECT_TRUE(plain->Metadata.Exif.empty());

    // Lossless keeps the embedded Display P3 profile byte for byte; a lossy
    // file gives the profile of the pixels libjxl decodes to, as djxl does.
    for (const char* name : {"icc-lossless.jxl", "icc-lossy.jxl"}) {
        const std::string path = TestData(std::string("jxl/") + name);
        const auto image = DecodeBytes(ReadFileBytes(path));
        TempDir dir;
        ASSERT_EQ(RunCommand("djxl " + ShellQuote(path) + " " + ShellQuote(dir.File("x.ppm")) + " --icc_out=" +
                             ShellQuote(dir.File("x.icc")) + " --quiet >/dev/null 2>&1"),
                  0);
        EXPECT_TRUE(image->Metadata.ICCProfile == ReadFileBytes(dir.File("x.icc"))) << name;
        EXPECT_FALSE(image->Metadata.ICCProfile.empty()) << name;
    }
    const auto lossless = DecodeBytes(ReadFileBytes(TestData("jxl/icc-lossless.jxl")));
    EXPECT_EQ(lossless->Metadata.ICCProfile.size(), 604u);
}

TEST(JXLRead, SniffsBareCodestreamAndContainer) {
    using B = std::vector<std::uint8_t>;
    const auto sniff = [](const B& b) { return JXLFormat().Sniff(b); };
    EXPECT_TRUE(sniff({0xFF, 0x0A}));
    EXPECT_TRUE(sniff({0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0, 0, 0, 0x14}));
    EXPECT_FALSE(sniff({0xFF}));
    EXPECT_FALSE(sniff({0xFF, 0xD8}));
    EXPECT_FALSE(sniff({0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87}));
    EXPECT_FALSE(sniff({0, 0, 0, 0x0C, 'j', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}));
    EXPECT_TRUE(sniff(ReadFileBytes(TestData("jxl/orientation-6.jxl"))));
    EXPECT_TRUE(sniff(ReadFileBytes(TestData("jxl/lossy.jxl"))));
}

struct THostile {
    const char* Name;
    std::vector<unsigned char> Bytes;
    const std::type_info& Error;
};

std::vector<THostile> HostileFiles() {
    const std::vector<unsigned char> lossy = ReadFileBytes(TestData("jxl/lossy.jxl"));
    const std::vector<unsigned char> boxed = ReadFileBytes(TestData("jxl/orientation-6.jxl"));
    return {
        {"empty", {}, typeid(EJXL)},
        {"signature only", {0xFF, 0x0A}, typeid(EJXL)},
        {"truncated codestream", ReadFileBytes(TestData("jxl/truncated.jxl")), typeid(EJXL)},
        {"truncated container", {boxed.begin(), boxed.begin() + static_cast<long>(boxed.size() / 2)}, typeid(EJXL)},
        {"container without its codestream", {boxed.begin(), boxed.begin() + 40}, typeid(EJXL)},
        {"one byte short", {lossy.begin(), lossy.end() - 1}, typeid(EJXL)},
        {"size within the limit, data of another", ReadFileBytes(TestData("jxl/lying-size.jxl")), typeid(EJXL)},
        {"size above the limit", ReadFileBytes(TestData("jxl/lying-size-huge.jxl")), typeid(EImageTooLarge)},
        {"not a JPEG XL", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, typeid(EJXL)},
        // 299 tiny layers before the first shown frame, and 19 of the whole
        // picture's size: refused from their frame headers.
        {"too many layers", ReadFileBytes(TestData("jxl/many-layers.jxl")), typeid(EJXL)},
        {"too much layer area", ReadFileBytes(TestData("jxl/layer-area.jxl")), typeid(EJXL)},
    };
}

TEST(JXLRead, HostileFilesFailQuicklyWithTheirError) {
    for (const THostile& h : HostileFiles()) {
        const auto start = std::chrono::steady_clock::now();
        try {
            DecodeBytes(h.Bytes);
            ADD_FAILURE() << h.Name << ": decoded";
        } catch (const Exception& e) {
            EXPECT_EQ(typeid(e), h.Error) << h.Name << ": " << e.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << h.Name;
    }
}

TEST(JXLRead, HeaderRefusesWhatTheDecodeRefusesBeforeThePixels) {
    const std::vector<unsigned char> boxed = ReadFileBytes(TestData("jxl/orientation-6.jxl"));
    const std::vector<unsigned char> cut(boxed.begin(), boxed.begin() + 40);  // before the codestream
    for (const auto& bytes : {ReadFileBytes(TestData("jxl/lying-size-huge.jxl")), cut}) {
        TMemoryStream in;
        in.WriteBlock(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        in.SetPosition(0);
        TFormatMemory memory;
        EXPECT_THROW(JXLFormat().ReadHeader(in, memory, TDecodeLimits{}), EInvalidGraphic);
    }
    // Within the program's limit but not a decode's lower one.
    TFileStream in(TestData("jxl/lossy.jxl"), fmOpenRead);
    TFormatMemory memory;
    TDecodeLimits limits;
    limits.MaxPixels = 64 * 48 - 1;
    EXPECT_THROW(JXLFormat().ReadHeader(in, memory, limits), EImageTooLarge);
    in.SetPosition(0);
    TDecodedImage image;
    TDecodeOptions options;
    options.Limits = limits;
    EXPECT_THROW(JXLFormat().Decode(in, image, memory, options), EImageTooLarge);
}

TEST(JXLRead, FileLargerThanTheLimitIsRefusedBeforeItIsRead) {
    TClaimingStream in(MaxJXLFileBytes + 1);
    const std::vector<unsigned char> lossy = ReadFileBytes(TestData("jxl/lossy.jxl"));
    in.WriteBlock(lossy.data(), static_cast<std::int64_t>(lossy.size()));
    in.SetPosition(0);
    TDecodedImage image;
    TFormatMemory memory;
    EXPECT_THROW(JXLFormat().Decode(in, image, memory, TDecodeOptions{}), EImageTooLarge);
    in.SetPosition(0);
    EXPECT_THROW(JXLFormat().ReadHeader(in, memory, TDecodeLimits{}), EImageTooLarge);
}

}  // namespace

namespace {

// Hand-made containers (fuzz/regressions/jxl/, made by the test files'
// script) around the lossy file's codestream, each with an Exif box the
// reader must bound; the picture always decodes.
TEST(JXLRead, ExifBoxesThatCannotBeKeptAreLeftOut) {
    const std::string folder = std::string(SKORVAN_TESTDATA_DIR) + "/../../fuzz/regressions/jxl/";
    const auto reference = DecodeBytes(ReadFileBytes(TestData("jxl/lossy.jxl")));
    for (const char* name : {"exif-offset-past-box.jxl", "exif-too-large.jxl",
                             // only boxes before the first frame are read
                             "exif-after-codestream.jxl"}) {
        const auto image = DecodeBytes(ReadFileBytes(folder + name));
        EXPECT_TRUE(image->Metadata.Exif.empty()) << name;
        EXPECT_TRUE(RowsRGB(image->Picture) == RowsRGB(reference->Picture)) << name;
    }
}

}  // namespace
