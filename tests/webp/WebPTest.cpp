// The WebP row judged by libwebp's own tools: dwebp for decoded pixels,
// cwebp for the quality of encoded ones, webpmux and webpinfo for chunks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

#include "image/Metadata.h"
#include "image/Pixels.h"
#include "support/TestSupport.h"
#include "webp/WebPCodec.h"
#include "webp/WebPFormat.h"

using namespace skorvan;
using namespace skorvan::test;

namespace {

// Four bytes a pixel with no padding between rows, so pixel i starts at Pixels[i * 4].
struct TRGBA {
    int Width = 0, Height = 0;
    std::vector<unsigned char> Pixels;  // red, green, blue, opacity; top row first
};

// dwebp's decode of a file, read from its PAM output.
TRGBA Dwebp(const std::string& Path) {
    TempDir dir;
    const std::string pam = dir.File("out.pam");
    std::string out;
    // The 2>&1 sends dwebp's complaints into out, so a failed run shows its reason in the test
    // log.
    EXPECT_EQ(RunCommand("dwebp -quiet -pam " + ShellQuote(Path) + " -o " + ShellQuote(pam) + " 2>&1", &out), 0)
        << out;
    const std::vector<unsigned char> bytes = ReadFileBytes(pam);
    const std::string text(bytes.begin(), bytes.end());
    // A PAM file is a text header closed by the ENDHDR line, with the raw samples directly behind
    // it.
    const std::size_t end = text.find("ENDHDR\n");
    TRGBA image;
    // Tokens are read one by one. Values of the other keys, such as the 4 after DEPTH, pass
    // through the loop as keys that match nothing.
    std::istringstream header(text.substr(0, end));
    for (std::string key; header >> key;) {
        if (key == "WIDTH") header >> image.Width;
        if (key == "HEIGHT") header >> image.Height;
    }
    // 7 is the length of "ENDHDR\n", so the copy starts at the first sample.
    image.Pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(end + 7), bytes.end());
    // Holds only for four samples a pixel: a 96 x 64 picture must leave 24576 bytes.
    EXPECT_EQ(image.Pixels.size(), std::size_t(image.Width) * std::size_t(image.Height) * 4);
    return image;
}

// Runs a whole file through WebPFormat's Decode from memory. A refusal leaves as an exception and
// the half-made image goes with it, so tests that inspect the image after a failure call the
// format directly.
std::unique_ptr<TDecodedImage> Decode(const std::vector<unsigned char>& File, bool KeepAlpha = false) {
    TMemoryStream in;
    if (!File.empty()) in.WriteBlock(File.data(), static_cast<std::int64_t>(File.size()));
    // Back to the first byte, where the decoder has to find the RIFF header.
    in.SetPosition(0);
    auto image = std::make_unique<TDecodedImage>();
    TFormatMemory memory;
    TDecodeOptions options;
    options.KeepAlpha = KeepAlpha;
    WebPFormat().Decode(in, *image, memory, options);
    return image;
}

std::unique_ptr<TDecodedImage> DecodeFile(const std::string& Path, bool KeepAlpha = false) {
    return Decode(ReadFileBytes(Path), KeepAlpha);
}

// Goes through ReadHeader instead of Decode, so tests can check that the two paths agree on size,
// opacity and orientation.
TImageHeader Header(const std::vector<unsigned char>& File) {
    TMemoryStream in;
    if (!File.empty()) in.WriteBlock(File.data(), static_cast<std::int64_t>(File.size()));
    in.SetPosition(0);
    TFormatMemory memory;
    return WebPFormat().ReadHeader(in, memory, TDecodeLimits{});
}

// Our picture and opacity against dwebp's: exact colours with KeepAlpha (or
// an opaque file), else dwebp's colours over white as the PNG row draws them.
void ExpectSameAsDwebp(const std::string& Path, bool KeepAlpha) {
    const TRGBA expected = Dwebp(Path);
    const auto ours = DecodeFile(Path, KeepAlpha);
    // The loop below indexes both pictures by dwebp's size, so a mismatch has to end the function
    // here. ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(ours->Picture.Width(), expected.Width);
    ASSERT_EQ(ours->Picture.Height(), expected.Height);
    const std::vector<unsigned char> rgb = RowsRGB(ours->Picture);
    bool anyClear = false;
    for (std::size_t i = 0, n = std::size_t(expected.Width) * std::size_t(expected.Height); i < n; ++i) {
        const unsigned char* e = &expected.Pixels[i * 4];
        const int a = e[3];
        // Remembers whether any pixel is less than fully opaque, which decides below if an alpha
        // plane is due.
        anyClear |= a != 255;
        for (int c = 0; c < 3; ++c) {
            // Without KeepAlpha the picture has no opacity to carry, so the expected value is
            // dwebp's colour blended with 255, white, by that pixel's opacity.
            const int want = KeepAlpha ? e[c] : pixels::Blend(e[c], 255, a);
            ASSERT_EQ(rgb[i * 3 + std::size_t(c)], want) << Path << " pixel " << i << " channel " << c;
        }
        // An empty plane has no bytes to compare. Whether it was right to be empty is settled
        // after the loop.
        if (!ours->Alpha.Empty()) {
            ASSERT_EQ(ours->Alpha.Bytes()[i], a) << Path << " pixel " << i;
        }
    }
    // The plane must exist exactly when it was asked for and some pixel needs it. A file whose
    // pixels are all 255 must give an empty plane even with KeepAlpha.
    EXPECT_EQ(!ours->Alpha.Empty(), KeepAlpha && anyClear) << Path;
}

// The parameter is a file name under webp/ and the KeepAlpha value to decode it with.
class WebPDecodeTest : public testing::TestWithParam<std::pair<const char*, bool>> {};

TEST_P(WebPDecodeTest, GivesDwebpPixels) {
    ExpectSameAsDwebp(TestData(std::string("webp/") + GetParam().first), GetParam().second);
}

// The two alpha files run both ways, so exact colours and the blend over white are each checked
// for lossy and lossless data.
INSTANTIATE_TEST_SUITE_P(Files, WebPDecodeTest,
                         testing::Values(std::pair{"lossy.webp", false}, std::pair{"lossless.webp", false},
                                         std::pair{"lossy-alpha.webp", true}, std::pair{"lossy-alpha.webp", false},
                                         std::pair{"lossless-alpha.webp", true},
                                         std::pair{"lossless-alpha.webp", false},
                                         std::pair{"exif-orientation-6.webp", false},
                                         std::pair{"icc-profile.webp", true}));

// The first frame of an animation, which covers the canvas here, is the
// still picture webpmux takes out of it.
TEST(WebPDecode, AnimationGivesItsFirstFrame) {
    TempDir dir;
    const std::string frame = dir.File("frame1.webp");
    // webpmux counts frames from 1, so this extracts the first one as a still file that dwebp can
    // read.
    ASSERT_EQ(RunCommand("webpmux -get frame 1 " + ShellQuote(TestData("webp/animation.webp")) + " -o " +
                         ShellQuote(frame) + " >/dev/null 2>&1"),
              0);
    const TRGBA expected = Dwebp(frame);
    // KeepAlpha leaves the colours unblended, which makes them comparable with dwebp's raw ones.
    const auto ours = DecodeFile(TestData("webp/animation.webp"), true);
    ASSERT_EQ(ours->Picture.Width(), 48);
    ASSERT_EQ(ours->Picture.Height(), 32);
    std::vector<unsigned char> rgb;
    // Skips every fourth byte, the opacity, to get the three-byte layout of RowsRGB.
    for (std::size_t i = 0; i < expected.Pixels.size(); i += 4)
        rgb.insert(rgb.end(), expected.Pixels.begin() + std::ptrdiff_t(i), expected.Pixels.begin() + std::ptrdiff_t(i) + 3);
    EXPECT_EQ(RowsRGB(ours->Picture), rgb);
}

// A first frame that leaves some of the canvas uncovered shows it clear
// (white without the opacity), also where no alpha flag announces it.
TEST(WebPDecode, AnimationCanvasOutsideTheFirstFrameIsClear) {
    TempDir dir;
    // The source is 32 x 32 and the first frame sits at 8, 4, so the canvas becomes 8 + 32 = 40 by
    // 4 + 32 = 36. The second frame sits at 0, 0. The grep makes the command fail if webpmux built
    // another canvas.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && cwebp -quiet -lossless " +
                         ShellQuote(TestData("png/pngsuite/basn2c08.png")) +
                         " -o f.webp && webpmux -frame f.webp +100+8+4 -frame f.webp +100+0+0 -loop 0 -o anim.webp >/dev/null 2>&1 && "
                         "webpmux -info anim.webp | grep -q 'Canvas size: 40 x 36'"),
              0);
    const std::vector<unsigned char> file = ReadFileBytes(dir.File("anim.webp"));
    const auto kept = Decode(file, true);
    ASSERT_EQ(kept->Alpha.Width(), 40);
    // The corner lies outside the first frame but inside the second, so 0 also proves that the
    // second frame was not drawn.
    EXPECT_EQ(kept->Alpha.Row(0)[0], 0);
    // Column 8 of row 4 is the first frame's own top left pixel, and its source is opaque.
    EXPECT_EQ(kept->Alpha.Row(4)[8], 255);
    const auto flat = Decode(file, false);
    EXPECT_TRUE(flat->Alpha.Empty());
    // The same uncovered corner, now without a plane: its red must be white's 255.
    EXPECT_EQ(RowsRGB(flat->Picture)[0], 255);
    // The header has to report the canvas, not the 32 x 32 of the frame.
    const TImageHeader header = Header(file);
    EXPECT_EQ(header.Width, 40);
    EXPECT_EQ(header.Height, 36);
}

TEST(WebPHeader, GivesSizeAlphaAndOrientationOfEachFile) {
    struct TCase {
        const char* File;
        int Width, Height;
        bool Alpha;
        int Orientation;
    };
    // A file without EXIF data counts as orientation 1. For lying-canvas.webp the header still
    // gives the declared 20000 x 20000, while RefusesHostileFiles expects its decoding to be
    // refused as too large.
    for (const TCase& c : {TCase{"lossy.webp", 96, 64, false, 1}, TCase{"lossless.webp", 96, 64, false, 1},
                           TCase{"lossy-alpha.webp", 96, 64, true, 1}, TCase{"lossless-alpha.webp", 96, 64, true, 1},
                           TCase{"animation.webp", 48, 32, true, 1}, TCase{"exif-orientation-6.webp", 96, 64, false, 6},
                           TCase{"icc-profile.webp", 96, 64, false, 1},
                           TCase{"lying-canvas.webp", 20000, 20000, false, 1}}) {
        const TImageHeader h = Header(ReadFileBytes(TestData(std::string("webp/") + c.File)));
        EXPECT_EQ(h.Width, c.Width) << c.File;
        EXPECT_EQ(h.Height, c.Height) << c.File;
        EXPECT_EQ(h.HasAlpha, c.Alpha) << c.File;
        EXPECT_EQ(h.Orientation, c.Orientation) << c.File;
    }
}

TEST(WebPMetadata, ReadsExifAndProfileAsWebpmuxHoldsThem) {
    TempDir dir;
    // The chunk name serves both as webpmux's argument and as the name of the extracted file,
    // which the checks below read back.
    for (const auto& [file, chunk] : {std::pair{"exif-orientation-6.webp", "exif"}, std::pair{"icc-profile.webp", "icc"}}) {
        ASSERT_EQ(RunCommand("webpmux -get " + std::string(chunk) + " " + ShellQuote(TestData(std::string("webp/") + file)) +
                             " -o " + ShellQuote(dir.File(chunk)) + " >/dev/null 2>&1"),
                  0);
    }
    const auto exif = DecodeFile(TestData("webp/exif-orientation-6.webp"));
    EXPECT_EQ(exif->Metadata.Exif, ReadFileBytes(dir.File("exif")));
    EXPECT_EQ(ExifOrientation(exif->Metadata.Exif), 6);
    // Each file holds one kind of metadata, so the other field must stay empty and not pick up the
    // wrong chunk.
    EXPECT_TRUE(exif->Metadata.ICCProfile.empty());
    const auto icc = DecodeFile(TestData("webp/icc-profile.webp"));
    EXPECT_EQ(icc->Metadata.ICCProfile, ReadFileBytes(dir.File("icc")));
    EXPECT_TRUE(icc->Metadata.Exif.empty());
}

// An "Exif\0\0" header some writers put before the TIFF structure is dropped.
TEST(WebPMetadata, DropsAnExifHeaderBeforeTheTiffStructure) {
    TempDir dir;
    const std::vector<unsigned char> exif = DecodeFile(TestData("webp/exif-orientation-6.webp"))->Metadata.Exif;
    std::vector<unsigned char> prefixed = {'E', 'x', 'i', 'f', 0, 0};
    prefixed.insert(prefixed.end(), exif.begin(), exif.end());
    WriteFileBytes(dir.File("exif"), prefixed);
    // webpmux stores the bytes as given, so the chunk in a.webp really begins with the six extra
    // bytes.
    ASSERT_EQ(RunCommand("webpmux -set exif " + ShellQuote(dir.File("exif")) + " " +
                         ShellQuote(TestData("webp/lossy.webp")) + " -o " + ShellQuote(dir.File("a.webp")) +
                         " >/dev/null 2>&1"),
              0);
    const std::vector<unsigned char> file = ReadFileBytes(dir.File("a.webp"));
    // Decode and ReadHeader are both checked, since each has to get past the prefix to reach the
    // TIFF data.
    EXPECT_EQ(Decode(file)->Metadata.Exif, exif);
    EXPECT_EQ(Header(file).Orientation, 6);
}

// Wraps finished chunks in a RIFF header, giving a complete file in memory.
std::vector<unsigned char> Riff(const std::vector<unsigned char>& Body) {
    std::vector<unsigned char> f = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    // The size field counts "WEBP" and the body but not the eight bytes before them: a 10-byte
    // body gives 14 in a file of 22 bytes.
    pixels::PutLE32(f.data() + 4, static_cast<std::uint32_t>(4 + Body.size()));
    f.insert(f.end(), Body.begin(), Body.end());
    return f;
}

// Tag must have at least four characters, as exactly four are copied from it.
void AppendChunk(std::vector<unsigned char>& Out, const char* Tag, const std::vector<unsigned char>& Payload) {
    Out.insert(Out.end(), Tag, Tag + 4);
    pixels::AppendLE32(Out, static_cast<std::uint32_t>(Payload.size()));
    Out.insert(Out.end(), Payload.begin(), Payload.end());
    // RIFF chunks start at even offsets. The padding byte is not counted in the size: a 3-byte
    // payload stores 3 and takes 4 + 4 + 3 + 1 = 12 bytes.
    if (Payload.size() % 2) Out.push_back(0);
}

// Each hostile file beside the valid one it breaks: the class and message
// of the refusal, and the image left as it was.
TEST(WebPDecode, RefusesHostileFiles) {
    const std::vector<unsigned char> lossy = ReadFileBytes(TestData("webp/lossy.webp"));
    std::vector<unsigned char> notRiff = lossy;
    notRiff[0] = 'X';
    std::vector<unsigned char> unknownFirst = lossy;
    // The RIFF header takes 12 bytes, so offset 12 holds the tag of the first chunk.
    std::memcpy(unknownFirst.data() + 12, "JUNK", 4);
    // One byte less than the 12 of a RIFF header.
    std::vector<unsigned char> tooShort(lossy.begin(), lossy.begin() + 11);
    // TooLarge names the exception class a case must raise. A null Message means that the text is
    // not compared.
    struct TCase {
        const char* Name;
        std::vector<unsigned char> File;
        bool TooLarge;
        const char* Message;
    };
    const std::vector<TCase> cases = {
        {"truncated", ReadFileBytes(TestData("webp/truncated.webp")), false, "WebP error: the file is truncated"},
        {"lying canvas", ReadFileBytes(TestData("webp/lying-canvas.webp")), true, nullptr},
        {"lying animation canvas", ReadFileBytes(TestData("webp/lying-canvas-animation.webp")), true, nullptr},
        {"not RIFF", notRiff, false, "WebP error: not a WebP file"},
        {"unknown first chunk", unknownFirst, false, "WebP error: not a WebP file"},
        {"shorter than a RIFF header", tooShort, false, "WebP error: not a WebP file"},
        {"empty", {}, false, "WebP error: not a WebP file"},
    };
    // The unchanged file must decode, or the refusals of its altered copies would prove nothing.
    ASSERT_NO_THROW(Decode(lossy));
    for (const TCase& c : cases) {
        TMemoryStream in;
        if (!c.File.empty()) in.WriteBlock(c.File.data(), static_cast<std::int64_t>(c.File.size()));
        in.SetPosition(0);
        TDecodedImage image;
        // A 3 x 2 size marks the image: if a refused decode had already resized the picture, the
        // width check at the end would show it.
        image.Picture.SetSize24Unfilled(3, 2);
        TFormatMemory memory;
        try {
            WebPFormat().Decode(in, image, memory, TDecodeOptions{});
            ADD_FAILURE() << c.Name << " decoded";
        } catch (const EImageTooLarge&) {
            // Reaching the wrong handler fails the case, so each file is tied to its exception
            // class as well as to its text.
            EXPECT_TRUE(c.TooLarge) << c.Name;
        } catch (const EWebP& e) {
            EXPECT_FALSE(c.TooLarge) << c.Name;
            if (c.Message) {
                EXPECT_EQ(e.Message, c.Message) << c.Name;
            }
        }
        EXPECT_EQ(image.Picture.Width(), 3) << c.Name;
        EXPECT_TRUE(image.Alpha.Empty()) << c.Name;
    }
}

// An animation of a hundred thousand frames: only its first frame is
// parsed and decoded.
TEST(WebPDecode, ManyFramesCostOneFrame) {
    const std::vector<unsigned char> still = ReadFileBytes(TestData("webp/lossless.webp"));
    // Drops the 12-byte RIFF header and keeps the chunks, which are what an animation frame holds
    // after its own fields.
    const std::vector<unsigned char> image(still.begin() + 12, still.end());
    // The 16 bytes of frame fields: three each for x, y, width less one, height less one and
    // duration, then a flags byte. 95 and 63 stand for 96 x 64, the size of the still picture, and
    // 100 is in milliseconds.
    std::vector<unsigned char> frame = {0, 0, 0, 0, 0, 0, 95, 0, 0, 63, 0, 0, 100, 0, 0, 0};
    frame.insert(frame.end(), image.begin(), image.end());
    std::vector<unsigned char> body;
    // Flag 0x02 announces an animation. The canvas is also stored less one, so 95 and 63 again
    // mean 96 x 64.
    AppendChunk(body, "VP8X", {0x02, 0, 0, 0, 95, 0, 0, 63, 0, 0});
    AppendChunk(body, "ANIM", {0, 0, 0, 0, 0, 0});
    std::vector<unsigned char> tiny;
    // A frame of fields alone, without any image chunk, so there is nothing in it to decode. Each
    // takes 8 + 16 = 24 bytes, and the 100000 of them 2.4 million.
    AppendChunk(tiny, "ANMF", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0});
    // The real frame goes ahead of the empty ones, because the first frame is the one that must
    // come out.
    AppendChunk(body, "ANMF", frame);
    for (int i = 0; i < 100000; ++i) body.insert(body.end(), tiny.begin(), tiny.end());
    const auto decoded = Decode(Riff(body));
    EXPECT_EQ(RowsRGB(decoded->Picture), RowsRGB(Decode(still)->Picture));
}

// ---- Encoding -----------------------------------------------------------------

TBitmap& SourcePicture() {
    // Decoded once, on the first call, and shared by every test that asks for it. The reference is
    // not const, so a test that changed the picture would change the source of the others.
    static const auto image = DecodeFile(TestData("webp/lossless.webp"));
    return image->Picture;
}

// An empty Alpha means an opaque picture. The bytes are copied out before the stream goes away.
std::vector<unsigned char> Encode(TBitmap& Picture, const TAlphaPlane& Alpha, const TEncodeOptions& Options) {
    TMemoryStream out;
    WebPFormat().Encode(out, Picture, Alpha, TFormatMemory{}, Options);
    return {out.Memory(), out.Memory() + out.Size()};
}

// Peak signal to noise ratio in decibels, higher being closer. B must be at least as long as A. A
// difference of 1 in every byte gives 10 * log10(65025), about 48.1, and equal inputs give
// infinity.
double Psnr(const std::vector<unsigned char>& A, const std::vector<unsigned char>& B) {
    double sum = 0;
    for (std::size_t i = 0; i < A.size(); ++i) sum += (double(A[i]) - B[i]) * (double(A[i]) - B[i]);
    return 10 * std::log10(255.0 * 255.0 * double(A.size()) / sum);
}

// Leaves out the opacity so that dwebp's pixels line up with RowsRGB for Psnr.
std::vector<unsigned char> RGBOf(const TRGBA& Image) {
    std::vector<unsigned char> rgb;
    for (std::size_t i = 0; i < Image.Pixels.size(); i += 4)
        rgb.insert(rgb.end(), Image.Pixels.begin() + std::ptrdiff_t(i), Image.Pixels.begin() + std::ptrdiff_t(i) + 3);
    return rgb;
}

// Our lossy encode keeps as much of the picture as cwebp at the same quality.
TEST(WebPEncode, LossyQualityMatchesCwebp) {
    TBitmap& picture = SourcePicture();
    const std::vector<unsigned char> source = RowsRGB(picture);
    TempDir dir;
    std::vector<unsigned char> ppm;
    // A binary PPM is this short text header followed by the RGB bytes, so cwebp starts from
    // exactly the pixels our encoder gets.
    const std::string head = "P6\n" + std::to_string(picture.Width()) + " " + std::to_string(picture.Height()) + "\n255\n";
    ppm.assign(head.begin(), head.end());
    ppm.insert(ppm.end(), source.begin(), source.end());
    WriteFileBytes(dir.File("source.ppm"), ppm);
    for (float quality : {20.0f, 50.0f, 84.5f, 95.0f}) {
        const std::string q = std::to_string(quality);
        ASSERT_EQ(RunCommand("cwebp -quiet -q " + q + " " + ShellQuote(dir.File("source.ppm")) + " -o " +
                             ShellQuote(dir.File("ref.webp")) + " 2>&1"),
                  0);
        TEncodeOptions options;
        options.Quality = quality;
        WriteFileBytes(dir.File("ours.webp"), Encode(picture, {}, options));
        // dwebp decodes both files, so a difference can come only from the encoders.
        const double ours = Psnr(source, RGBOf(Dwebp(dir.File("ours.webp"))));
        const double reference = Psnr(source, RGBOf(Dwebp(dir.File("ref.webp"))));
        // Half a decibel either way: ours may be neither clearly worse nor clearly better than the
        // reference.
        EXPECT_NEAR(ours, reference, 0.5) << "quality " << q;
        // Similar quality could still be bought with more bytes, so one setting also compares
        // sizes: against a reference of 1000 bytes the difference must stay below 50. 84.5 is
        // exact in a float, so the comparison holds.
        if (quality == 84.5f) {
            const double ourSize = double(ReadFileBytes(dir.File("ours.webp")).size());
            const double refSize = double(ReadFileBytes(dir.File("ref.webp")).size());
            EXPECT_LT(std::abs(ourSize - refSize), 0.05 * refSize);
        }
    }
}

TEST(WebPEncode, HigherQualityKeepsMore) {
    TBitmap& picture = SourcePicture();
    const std::vector<unsigned char> source = RowsRGB(picture);
    double last = 0;
    for (float quality : {10.0f, 50.0f, 90.0f}) {
        TEncodeOptions options;
        options.Quality = quality;
        const double psnr = Psnr(source, RowsRGB(Decode(Encode(picture, {}, options))->Picture));
        // Strictly greater, so an encoder that ignored Quality would fail at the second round.
        EXPECT_GT(psnr, last) << quality;
        last = psnr;
    }
}

// Lossless results give back every colour and opacity, those under clear
// pixels too; lossy ones keep the opacity exactly (libwebp's default alpha
// quality is lossless).
TEST(WebPEncode, KeepsPixelsAndOpacity) {
    // KeepAlpha is needed here: without it the colours would come back blended over white and the
    // plane empty.
    const auto source = DecodeFile(TestData("webp/lossless-alpha.webp"), true);
    ASSERT_FALSE(source->Alpha.Empty());
    TBitmap picture;
    // Encode takes its picture by non-const reference, so it gets a copy and the source stays the
    // reference for the comparisons.
    picture.Assign(&source->Picture);
    for (bool lossless : {true, false}) {
        TEncodeOptions options;
        options.Lossless = lossless;
        const std::vector<unsigned char> file = Encode(picture, source->Alpha, options);
        const auto back = Decode(file, true);
        EXPECT_EQ(back->Alpha, source->Alpha) << lossless;
        // Lossy colours change by design, so only the opacity is compared for them.
        if (lossless) {
            EXPECT_EQ(RowsRGB(back->Picture), RowsRGB(source->Picture));
        }
        EXPECT_TRUE(Header(file).HasAlpha);
    }
    TEncodeOptions options;
    options.Lossless = true;
    // The opposite case: no plane goes in, so neither the header nor a decode with KeepAlpha may
    // report one.
    const std::vector<unsigned char> opaque = Encode(picture, {}, options);
    EXPECT_FALSE(Header(opaque).HasAlpha);
    EXPECT_TRUE(Decode(opaque, true)->Alpha.Empty());
}

// Metadata goes into chunks that webpinfo finds under the flags that announce
// them; without any, the file stays a plain one of one image chunk.
TEST(WebPEncode, WritesMetadataChunks) {
    TempDir dir;
    const auto exif = DecodeFile(TestData("webp/exif-orientation-6.webp"));
    const auto icc = DecodeFile(TestData("webp/icc-profile.webp"));
    TEncodeOptions options;
    options.Metadata.Exif = exif->Metadata.Exif;
    options.Metadata.ICCProfile = icc->Metadata.ICCProfile;
    const std::vector<unsigned char> file = Encode(SourcePicture(), {}, options);
    // Both fields must survive the round trip through our own decoder; webpinfo then judges the
    // same file independently.
    EXPECT_EQ(Decode(file)->Metadata, options.Metadata);
    EXPECT_EQ(Header(file).Orientation, 6);
    WriteFileBytes(dir.File("a.webp"), file);
    std::string info;
    ASSERT_EQ(RunCommand("webpinfo " + ShellQuote(dir.File("a.webp")), &info), 0) << info;
    // webpinfo's summary counts the chunks of each type, so this asks for exactly one profile
    // chunk.
    EXPECT_NE(info.find("ICCP: 1"), std::string::npos) << info;
    EXPECT_NE(info.find("EXIF: 1"), std::string::npos) << info;

    const std::vector<unsigned char> plain = Encode(SourcePicture(), {}, TEncodeOptions{});
    // "VP8 " with its trailing space tags a simple lossy image. A file with metadata would start
    // with "VP8X" here instead.
    EXPECT_EQ(std::string(plain.begin() + 12, plain.begin() + 16), "VP8 ");
    EXPECT_EQ(Decode(plain)->Metadata, TImageMetadata{});
}

// libwebp's pictures end at 16383 pixels a side; a wider result is refused
// in words, not written broken.
TEST(WebPEncode, RefusesPicturesWiderThanWebPHolds) {
    // The last width that fits and the first that does not, so a limit that is off by one fails on
    // one side.
    for (const auto& [width, fits] : {std::pair{16383, true}, std::pair{16384, false}}) {
        TBitmap picture;
        picture.SetSize24Unfilled(width, 1, true);
        // The size call leaves the pixels unset, so the single row of width * 3 bytes is filled
        // with grey to give the encoder defined input.
        std::memset(picture.Scanline(0), 128, std::size_t(width) * 3);
        try {
            const std::vector<unsigned char> file = Encode(picture, {}, TEncodeOptions{});
            EXPECT_TRUE(fits) << width;
            EXPECT_EQ(Header(file).Width, width);
        } catch (const EWebP& e) {
            // A refusal of the width that fits lands here too and fails the test.
            EXPECT_FALSE(fits) << width;
            EXPECT_EQ(e.Message, "WebP error: the picture is too large for WebP");
        }
    }
}

}  // namespace
