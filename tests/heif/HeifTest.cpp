// The HEIC, HEIF and AVIF rows against the libraries' own command-line
// decoders and encoder, their limits on hostile files, and the turn that
// must happen exactly once.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <filesystem>

#include "heif/HeifCodec.h"
#include "heif/HeifFormat.h"
#include "heif/HeifLayout.h"
#include "image/Pixels.h"
#include "image/SysUtils.h"
#include "png/PNGFormat.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;

namespace {

using Bytes = std::vector<unsigned char>;

// What a reference decoder made of a file: red-first samples, top row first.
struct TReference {
    int Width = 0, Height = 0, Channels = 0;
    Bytes Samples;
};

TReference Reference(const std::string& Tool, const std::string& Path) {
    TempDir dir;
    const std::string script = (std::filesystem::path(__FILE__).parent_path() / "heif_reference.py").string();
    std::string output;
    const int status = RunCommand("/usr/bin/python3 " + ShellQuote(script) + " " + Tool + " " + ShellQuote(Path) + " " +
                                      ShellQuote(dir.File("out")) + " 2>&1",
                                  &output);
    if (status != 0) throw std::runtime_error(Tool + " failed on " + Path + ": " + output);
    const Bytes raw = ReadFileBytes(dir.File("out"));
    TReference r;
    std::memcpy(&r.Width, raw.data(), 4);
    std::memcpy(&r.Height, raw.data() + 4, 4);
    std::memcpy(&r.Channels, raw.data() + 8, 4);
    r.Samples.assign(raw.begin() + 12, raw.end());
    return r;
}

std::unique_ptr<TDecodedImage> Decode(const std::string& Path, bool KeepAlpha = true,
                                      const TImageFormat& Row = HEICFormat(), TDecodeLimits Limits = {}) {
    TFileStream s(Path, fmOpenRead);
    auto image = std::make_unique<TDecodedImage>();
    TFormatMemory memory;
    TDecodeOptions options;
    options.KeepAlpha = KeepAlpha;
    options.Limits = Limits;
    Row.Decode(s, *image, memory, options);
    return image;
}

// The picture as red-first samples, with its opacity as a fourth when
// Channels is 4 (255 where it has none).
Bytes Samples(const TDecodedImage& Image, int Channels) {
    const Bytes rgb = RowsRGB(Image.Picture);
    if (Channels == 3) return rgb;
    Bytes out;
    for (int y = 0; y < Image.Picture.Height(); ++y)
        for (int x = 0; x < Image.Picture.Width(); ++x) {
            const std::size_t i = (std::size_t(y) * std::size_t(Image.Picture.Width()) + std::size_t(x)) * 3;
            out.insert(out.end(), rgb.begin() + std::ptrdiff_t(i), rgb.begin() + std::ptrdiff_t(i + 3));
            out.push_back(Image.Alpha.Empty() ? 255 : Image.Alpha.Row(y)[x]);
        }
    return out;
}

int MaxDifference(const Bytes& A, const Bytes& B) {
    int most = 0;
    for (std::size_t i = 0; i < std::min(A.size(), B.size()); ++i) most = std::max(most, std::abs(A[i] - B[i]));
    return most;
}

double Psnr(const Bytes& A, const Bytes& B) {
    double sum = 0;
    for (std::size_t i = 0; i < A.size(); ++i) sum += double(A[i] - B[i]) * double(A[i] - B[i]);
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(A.size()) / sum);
}

std::string Data(const std::string& Name) { return TestData("heif/" + Name); }

// ---- Decoding as the libraries' decoders do -------------------------------------

struct TDecodeCase {
    const char* File;
    int Width, Height;  // as shown
    bool Alpha;
};

class HeifDecode : public testing::TestWithParam<TDecodeCase> {};

// heif-convert is libheif itself: the same pixels to the byte, 10-bit
// samples rounded, irot applied, grids put together and cut.
TEST_P(HeifDecode, EqualsHeifConvertAndItsHeader) {
    const TDecodeCase c = GetParam();
    const auto owner = Decode(Data(c.File));
    const TDecodedImage& image = *owner;
    const TReference ref = Reference("heif-convert", Data(c.File));
    ASSERT_EQ(image.Picture.Width(), c.Width);
    ASSERT_EQ(image.Picture.Height(), c.Height);
    ASSERT_EQ(ref.Width, c.Width);
    ASSERT_EQ(ref.Height, c.Height);
    EXPECT_EQ(ref.Channels == 4, c.Alpha);
    EXPECT_EQ(!image.Alpha.Empty(), c.Alpha);
    EXPECT_TRUE(Samples(image, ref.Channels) == ref.Samples) << "max difference "
                                                             << MaxDifference(Samples(image, ref.Channels), ref.Samples);

    TFileStream s(Data(c.File), fmOpenRead);
    TFormatMemory memory;
    const TImageHeader header = AVIFFormat().ReadHeader(s, memory, TDecodeLimits{});
    EXPECT_EQ(header.Width, c.Width);
    EXPECT_EQ(header.Height, c.Height);
    EXPECT_EQ(header.HasAlpha, c.Alpha);
    EXPECT_EQ(header.Orientation, 1);
}

INSTANTIATE_TEST_SUITE_P(Files, HeifDecode,
                         testing::Values(TDecodeCase{"heic-8bit.heic", 64, 48, false},
                                         TDecodeCase{"heic-10bit.heic", 48, 32, false},
                                         TDecodeCase{"heic-alpha.heic", 40, 30, true},
                                         TDecodeCase{"heic-grid.heic", 120, 100, false},
                                         TDecodeCase{"heic-irot-exif6.heic", 48, 64, false},
                                         TDecodeCase{"heif-irot.heif", 48, 64, false},
                                         TDecodeCase{"avif-8bit.avif", 64, 48, false},
                                         TDecodeCase{"avif-10bit.avif", 48, 32, false},
                                         TDecodeCase{"avif-alpha.avif", 40, 30, true},
                                         // From the AVIF working group's and libheif's own test files:
                                         // clap, then irot, then imir; irot alone; 10-bit grey of odd
                                         // size; alpha beside a thumbnail; an odd size.
                                         TDecodeCase{"av1-avif/kimono.mirror-vertical.rotate270.crop.avif", 385, 330, false},
                                         TDecodeCase{"av1-avif/kimono.rotate90.avif", 722, 1024, false},
                                         TDecodeCase{"av1-avif/fox.profile0.10bpc.yuv420.monochrome.odd-width.odd-height.avif",
                                                     1203, 799, false},
                                         TDecodeCase{"libheif/colors-with-alpha-thumbnail.heic", 72, 72, true},
                                         TDecodeCase{"libheif/rainbow-451x461.heic", 451, 461, false}),
                         [](const auto& info) {
                             std::string name = info.param.File;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// avifdec is libavif over dav1d: another YUV to RGB conversion, so within a
// level or two (told to repeat chroma samples as libheif does).
TEST(HeifDecodeTest, AvifFilesAsAvifdecGivesThem) {
    for (const char* file : {"avif-8bit.avif", "avif-10bit.avif", "avif-alpha.avif"}) {
        SCOPED_TRACE(file);
        const auto owner = Decode(Data(file));
    const TDecodedImage& image = *owner;
        const TReference ref = Reference("avifdec", Data(file));
        ASSERT_EQ(image.Picture.Width(), ref.Width);
        ASSERT_EQ(image.Picture.Height(), ref.Height);
        EXPECT_LE(MaxDifference(Samples(image, ref.Channels), ref.Samples), 2);
    }
}

// Without KeepAlpha the colours are drawn over white as the PNG row draws them.
TEST(HeifDecodeTest, TransparencyOverWhiteWithoutKeepAlpha) {
    const auto keptOwner = Decode(Data("heic-alpha.heic"), true);
    const auto flatOwner = Decode(Data("heic-alpha.heic"), false);
    const TDecodedImage &kept = *keptOwner, &flat = *flatOwner;
    ASSERT_TRUE(flat.Alpha.Empty());
    const Bytes colours = RowsRGB(kept.Picture), composite = RowsRGB(flat.Picture);
    int transparent = 0;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const int a = kept.Alpha.Bytes()[i / 3];
        transparent += a == 0;
        EXPECT_EQ(composite[i], pixels::Blend(colours[i], 255, a));
    }
    EXPECT_GT(transparent, 0);
}

// Each row reads the others' files: a misnamed file still opens.
TEST(HeifDecodeTest, AnyRowDecodesAnyOfTheFiles) {
    for (const char* file : {"heic-8bit.heic", "heif-irot.heif", "avif-alpha.avif"}) {
        SCOPED_TRACE(file);
        const Bytes expected = RowsRGB(Decode(Data(file))->Picture);
        for (const TImageFormat* row : {&HEIFFormat(), &AVIFFormat()})
            EXPECT_TRUE(RowsRGB(Decode(Data(file), true, *row)->Picture) == expected) << row->Id;
    }
}

TEST(HeifDecodeTest, SniffByMajorBrand) {
    struct TCase {
        const char* Brand;
        const TImageFormat* Row;  // null: none of the three
    };
    const TCase cases[] = {{"heic", &HEICFormat()}, {"heix", &HEICFormat()}, {"heim", &HEICFormat()},
                           {"heis", &HEICFormat()}, {"hevc", &HEICFormat()}, {"hevx", &HEICFormat()},
                           {"mif1", &HEIFFormat()}, {"msf1", &HEIFFormat()}, {"avif", &AVIFFormat()},
                           {"avis", &AVIFFormat()}, {"isom", nullptr},       {"mp41", nullptr}};
    for (const TCase& c : cases) {
        Bytes head = {0, 0, 0, 24, 'f', 't', 'y', 'p', 0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(head.data() + 8, c.Brand, 4);
        for (const TImageFormat* row : {&HEICFormat(), &HEIFFormat(), &AVIFFormat()})
            EXPECT_EQ(row->Sniff(head), row == c.Row) << c.Brand << " " << row->Id;
    }
    const Bytes notFtyp = {0, 0, 0, 24, 'm', 'o', 'o', 'v', 'h', 'e', 'i', 'c'};
    EXPECT_FALSE(HEICFormat().Sniff(notFtyp));
    EXPECT_FALSE(HEICFormat().Sniff(std::span<const std::uint8_t>(notFtyp).first(10)));
}

// ---- Hostile files -------------------------------------------------------------

struct THostileCase {
    const char* File;
    bool TooLarge;        // EImageTooLarge, else EInvalidGraphic
    const char* Message;  // part of the message
};

class HeifHostile : public testing::TestWithParam<THostileCase> {};

// Refused by the header read and the decode alike, quickly, and the image
// handed in stays as it was.
TEST_P(HeifHostile, RefusedQuicklyWithAClearError) {
    const THostileCase c = GetParam();
    const auto start = std::chrono::steady_clock::now();
    for (int header = 0; header < 2; ++header) {
        TFileStream s(Data(c.File), fmOpenRead);
        TFormatMemory memory;
        TDecodedImage image;
        image.Metadata.Exif = {1, 2, 3};
        try {
            if (header) HEICFormat().ReadHeader(s, memory, TDecodeLimits{});
            else HEICFormat().Decode(s, image, memory, TDecodeOptions{});
            ADD_FAILURE() << "accepted";
        } catch (const EImageTooLarge& e) {
            EXPECT_TRUE(c.TooLarge) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        } catch (const EInvalidGraphic& e) {
            EXPECT_FALSE(c.TooLarge) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
        EXPECT_TRUE(image.Picture.Empty());
        EXPECT_EQ(image.Metadata.Exif, Bytes({1, 2, 3}));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

INSTANTIATE_TEST_SUITE_P(
    Files, HeifHostile,
    testing::Values(THostileCase{"heic-truncated.heic", false, "HEIF error: "},
                    THostileCase{"avif-truncated.avif", false, "HEIF error: "},
                    // ispe says 30000 x 30000 over a 64 x 48 picture.
                    THostileCase{"heic-lying-size.heic", true, "30000 x 30000"},
                    // The grid box says 30000 x 30000, its item 120 x 100.
                    THostileCase{"heic-grid-lying.heic", true, "30000 x 30000"},
                    THostileCase{"heic-many-tiles.heic", false, "a grid of 1089 tiles (the limit is 1024)"},
                    // Four tile items over the bytes of one.
                    THostileCase{"heic-shared-data.heic", false, "its items hold more data than the file"},
                    // libheif's own test file of an uncompressed (unci) item,
                    // which libheif 1.15 does not know: its pitm points at nothing.
                    THostileCase{"libheif/uncompressed_comp_RGB.heif", false,
                                 "HEIF error: Invalid input: Non-existing item ID referenced"}),
    [](const auto& info) {
        std::string name = info.param.File;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

Bytes Box(const char* Type, const Bytes& Payload) {
    Bytes box(8);
    const std::size_t size = Payload.size() + 8;
    for (int i = 0; i < 4; ++i) box[std::size_t(i)] = static_cast<unsigned char>(size >> (24 - 8 * i));
    std::memcpy(box.data() + 4, Type, 4);
    box.insert(box.end(), Payload.begin(), Payload.end());
    return box;
}

// A meta box whose iloc (version 1) declares one item with Extents extents
// and its offset, length, base and index fields 0 bytes wide: each extent
// costs no byte of the file.
Bytes WeightlessExtents(unsigned Extents) {
    const Bytes iloc = Box("iloc", {1, 0, 0, 0, 0x00, 0x00, 0, 1, 0, 1, 0, 0, 0, 0,
                                    static_cast<unsigned char>(Extents >> 8), static_cast<unsigned char>(Extents)});
    Bytes meta = {0, 0, 0, 0};
    meta.insert(meta.end(), iloc.begin(), iloc.end());
    return Box("meta", meta);
}

// Found by the fuzzer: such extents by the thousand kept the check busy for
// a second before anything refused the file; they are counted as declared.
TEST(HeifLimitsTest, ExtentsThatCostNoBytesAreBounded) {
    EXPECT_NO_THROW(CheckHeifLayout(WeightlessExtents(2), TDecodeLimits{}));
    try {
        CheckHeifLayout(WeightlessExtents(MaxHeifExtents + 1), TDecodeLimits{});
        ADD_FAILURE() << "accepted";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "HEIF file refused: more than 16384 extents of item data");
    }
}

TEST(HeifLimitsTest, TheDecodeLimitsApplyBeforeThePixels) {
    TDecodeLimits limits;
    limits.MaxPixels = 120 * 100 - 1;
    EXPECT_THROW(Decode(Data("heic-grid.heic"), true, HEICFormat(), limits), EImageTooLarge);
    limits.MaxPixels = 120 * 100;
    EXPECT_EQ(Decode(Data("heic-grid.heic"), true, HEICFormat(), limits)->Picture.Width(), 120);
}

TEST(HeifLimitsTest, FileSizeCheckedBeforeReading) {
    TClaimingStream s(MaxHeifFileBytes + 1);
    TDecodedImage image;
    TFormatMemory memory;
    EXPECT_THROW(HEICFormat().Decode(s, image, memory, TDecodeOptions{}), EImageTooLarge);
}

// ---- Metadata and the turn ------------------------------------------------------

// Phones write the turn twice (irot and EXIF 6); libheif applies irot, so
// the EXIF block handed on says 1 and keeps the rest.
TEST(HeifMetadataTest, ExifOrientationSaysOneAfterTheTurn) {
    const auto owner = Decode(Data("heic-irot-exif6.heic"));
    const TDecodedImage& image = *owner;
    ASSERT_FALSE(image.Metadata.Exif.empty());
    EXPECT_EQ(ExifOrientation(image.Metadata.Exif), 1);
    const std::string exif(image.Metadata.Exif.begin(), image.Metadata.Exif.end());
    EXPECT_NE(exif.find("Skorvan test"), std::string::npos);
    EXPECT_TRUE(exif.starts_with("II*") || exif.starts_with("MM\0*"));
}

// ---- Writing AVIF ----------------------------------------------------------------

void Photo(TBitmap& b, int Width, int Height) {
    b.SetSize24Unfilled(Width, Height);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            std::uint8_t* p = b.Scanline(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>((x * 255) / Width);
            p[1] = static_cast<std::uint8_t>((y * 255) / Height);
            p[2] = static_cast<std::uint8_t>(((x / 6 + y / 6) % 2) ? 200 : 60 + (x * y) % 50);
        }
}

Bytes Encode(TBitmap& Picture, const TAlphaPlane& Alpha, const TEncodeOptions& Options) {
    TMemoryStream out;
    TFormatMemory memory;
    AVIFFormat().Encode(out, Picture, Alpha, memory, Options);
    return Bytes(out.Memory(), out.Memory() + out.Size());
}

// The same pixels through heif-enc -A at the same quality (libheif and aom
// at their own speed) come out no better than ours by more than 0.5 dB.
TEST(AvifWriteTest, QualityWithinHalfADecibelOfHeifEnc) {
    TempDir dir;
    TBitmap picture;
    Photo(picture, 96, 72);
    TMemoryStream png;
    TFormatMemory memory;
    PNGFormat().Encode(png, picture, TAlphaPlane(), memory, TEncodeOptions{});
    png.SaveToFile(dir.File("source.png"));
    const Bytes source = RowsRGB(picture);
    for (float quality : {40.0f, 84.5f}) {
        SCOPED_TRACE(quality);
        TEncodeOptions options;
        options.Quality = quality;
        WriteFileBytes(dir.File("ours.avif"), Encode(picture, TAlphaPlane(), options));
        const std::string q = std::to_string(AVIFQuality(quality));
        ASSERT_EQ(RunCommand("heif-enc -A -q " + q + " " + ShellQuote(dir.File("source.png")) + " -o " +
                             ShellQuote(dir.File("theirs.avif")) + " >/dev/null 2>&1"),
                  0);
        const double ours = Psnr(RowsRGB(Decode(dir.File("ours.avif"))->Picture), source);
        const double theirs = Psnr(RowsRGB(Decode(dir.File("theirs.avif"))->Picture), source);
        EXPECT_GT(ours, theirs - 0.5) << ours << " dB against " << theirs << " dB";
        EXPECT_GT(ours, quality > 50 ? 32.0 : 25.0);
    }
}

// Opacity, profile and EXIF go into the result and come back from it.
TEST(AvifWriteTest, AlphaProfileAndExifTravel) {
    TBitmap picture;
    Photo(picture, 40, 30);
    TAlphaPlane alpha(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) alpha.Row(y)[x] = static_cast<std::uint8_t>(x < 10 ? 0 : 6 * x);
    TEncodeOptions options;
    // libheif carries a profile without reading it.
    options.Metadata.ICCProfile = Bytes(600, 7);
    // A TIFF header with no entries: the smallest EXIF block.
    options.Metadata.Exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
    TempDir dir;
    WriteFileBytes(dir.File("a.avif"), Encode(picture, alpha, options));
    const auto backOwner = Decode(dir.File("a.avif"));
    const TDecodedImage& back = *backOwner;
    ASSERT_EQ(back.Alpha.Width(), 40);
    EXPECT_LE(MaxDifference(back.Alpha.Bytes(), alpha.Bytes()), 12);
    EXPECT_EQ(back.Metadata.ICCProfile, options.Metadata.ICCProfile);
    EXPECT_EQ(ExifOrientation(back.Metadata.Exif), 1);
    EXPECT_EQ(Bytes(back.Metadata.Exif.begin(), back.Metadata.Exif.begin() + 4), Bytes({'M', 'M', 0, 42}));
    // Opaque results carry no alpha.
    WriteFileBytes(dir.File("b.avif"), Encode(picture, TAlphaPlane(), TEncodeOptions{}));
    EXPECT_TRUE(Decode(dir.File("b.avif"))->Alpha.Empty());
}

TEST(AvifWriteTest, QualityMapping) {
    const std::pair<float, int> cases[] = {{84.5f, 84}, {100.0f, 100}, {250.0f, 100}, {0.9f, 0}, {-5.0f, 0}, {NAN, 0}};
    for (const auto& [value, quality] : cases) EXPECT_EQ(AVIFQuality(value), quality) << value;
}

// ---- Through skorvan-batch ---------------------------------------------------------

// The phone's file (irot and EXIF 6) and a HEIF with irot alone come out
// upright, as heif-convert shows them, turned once, their EXIF saying 1;
// --no-auto-orient changes nothing, the turn being part of how they show.
TEST(HeifBatchTest, UprightOnceThroughTheBatch) {
    for (const char* flag : {"", "--no-auto-orient"}) {
        for (const char* file : {"heic-irot-exif6.heic", "heif-irot.heif"}) {
            SCOPED_TRACE(std::string(file) + " " + flag);
            TempDir dir;
            std::filesystem::copy_file(Data(file), dir.File(file));
            std::string output;
            ASSERT_EQ(RunCommand(std::string(SKORVAN_BATCH_EXE) + " -s " + ShellQuote(dir.Path()) + " -o " +
                                     ShellQuote(dir.File("out")) + " -t png " + flag + " 2>&1",
                                 &output),
                      0)
                << output;
            const std::string stem = std::string(file).substr(0, std::string(file).rfind('.'));
            TFileStream result(dir.File("out/" + stem + ".png"), fmOpenRead);
            TDecodedImage image;
            TFormatMemory memory;
            PNGFormat().Decode(result, image, memory, TDecodeOptions{});
            const TReference ref = Reference("heif-convert", Data(file));
            EXPECT_EQ(image.Picture.Width(), 48);
            EXPECT_EQ(image.Picture.Height(), 64);
            EXPECT_TRUE(RowsRGB(image.Picture) == ref.Samples);

            // A JPEG result keeps the EXIF block: it says 1.
            ASSERT_EQ(RunCommand(std::string(SKORVAN_BATCH_EXE) + " -s " + ShellQuote(dir.Path()) + " -o " +
                                     ShellQuote(dir.File("jpg")) + " -t jpg " + flag + " 2>&1",
                                 &output),
                      0)
                << output;
            const Bytes jpeg = ReadFileBytes(dir.File("jpg/" + stem + ".jpg"));
            const TImageMetadata metadata = ReadJPEGMetadata(jpeg);
            if (std::string(file) == "heic-irot-exif6.heic") EXPECT_EQ(ExifOrientation(metadata.Exif), 1);
            else EXPECT_TRUE(metadata.Exif.empty());
        }
    }
}

// HEIC is read, never written: "source" keeps such a picture in a JPEG,
// and a dry run says so.
TEST(HeifBatchTest, SourceTypeOfAReadOnlyFormatWritesJpeg) {
    TempDir dir;
    std::filesystem::copy_file(Data("heic-8bit.heic"), dir.File("a.heic"));
    std::string output;
    EXPECT_EQ(RunCommand(std::string(SKORVAN_BATCH_EXE) + " -n -s " + ShellQuote(dir.Path()) + " 2>&1", &output), 0);
    EXPECT_NE(output.find("a.heic 64x48 -> " + dir.File("out/a.jpg") + " 64x48"), std::string::npos) << output;
    EXPECT_EQ(RunCommand(std::string(SKORVAN_BATCH_EXE) + " -s " + ShellQuote(dir.Path()) + " 2>&1", &output), 0)
        << output;
    const Bytes jpeg = ReadFileBytes(dir.File("out/a.jpg"));
    ASSERT_GE(jpeg.size(), 2u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/a.heic")));
}

}  // namespace
