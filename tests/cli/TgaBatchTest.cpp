// TGA through the batch job and skorvan-batch: results open in Pillow, and
// each takes the form of the last TGA file loaded.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/FileMask.h"
#include "app/JobFixtures.h"
#include "app/ResizeJob.h"
#include "support/TestSupport.h"
#include "tga/Targa.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

std::string Quote(const std::string& s) { return ShellQuote(s); }

// Writes a TGA of the size in the form that a file of the given type and
// depth sets: its pixels vary in x and y, and for 32 bits its alpha is 0 in
// the left half and 255 in the right half.
void WriteTga(const std::string& Path, int Width, int Height, int Type, int Depth) {
    TTarga form;
    const Bytes header = {0, 0, static_cast<unsigned char>(Type), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          static_cast<unsigned char>(Depth), 0};
    TMemoryStream s;
    s.WriteBlock(header.data(), 18);
    s.SetPosition(0);
    form.LoadFromStream(s);

    TBitmap picture;
    picture.SetPixelFormat(px24bit);
    picture.SetWidth(Width);
    picture.SetHeight(Height);
    TBitmap alpha;
    alpha.SetPixelFormat(px24bit);
    alpha.SetWidth(Width);
    alpha.SetHeight(Height);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            std::uint8_t* p = picture.Scanline(y) + x * 3;
            p[0] = static_cast<std::uint8_t>(x * 6);
            p[1] = static_cast<std::uint8_t>(y * 8);
            p[2] = static_cast<std::uint8_t>(x < Width / 2 ? 40 : 200);
            std::uint8_t* a = alpha.Scanline(y) + x * 3;
            a[0] = a[1] = a[2] = x < Width / 2 ? 0 : 255;
        }
    form.SetBitmap(picture);
    form.SetAlphaChannel(alpha);
    form.SaveToFile(Path);
}

struct TPillowImage {
    std::string Error;
    int Width = 0, Height = 0;
    Bytes Rgba;
};

TPillowImage OpenInPillow(const std::string& Path) {
    TempDir out;
    const std::string script = (fs::path(__FILE__).parent_path().parent_path() / "tga" / "tga_reference.py").string();
    std::string output;
    const std::string command = "/usr/bin/python3 " + Quote(script) + " " + Quote(out.Path()) + " " + Quote(Path);
    const int status = RunCommand(command + " 2>&1", &output);
    TPillowImage image;
    if (status != 0) {
        image.Error = "Pillow could not be run: " + output;
        return image;
    }
    if (fs::exists(out.File("0.err"))) {
        const Bytes e = ReadFileBytes(out.File("0.err"));
        image.Error.assign(e.begin(), e.end());
        return image;
    }
    const Bytes data = ReadFileBytes(out.File("0.rgba"));
    image.Width = data[0] | (data[1] << 8);
    image.Height = data[4] | (data[5] << 8);
    image.Rgba.assign(data.begin() + 8, data.end());
    return image;
}

class TgaBatch : public testing::Test {
protected:
    TgaBatch() : Source(Dir.File("pics")), Result(Dir.File("out")) { fs::create_directory(Source); }
    TempDir Dir;
    std::string Source, Result;
};

TEST_F(TgaBatch, ResultsOpenInPillowInTheFormOfTheLastTgaLoaded) {
    // Entries run in name order: a BMP before any TGA, a run-length TGA, a
    // BMP after it, and an uncompressed 16-bit TGA with an upper-case name.
    WritePatternBmp(JoinPath(Source, "a.bmp"), 40, 30, 1);
    WriteTga(JoinPath(Source, "b.tga"), 50, 20, 10, 24);
    WritePatternBmp(JoinPath(Source, "c.bmp"), 30, 40, 2);
    WriteTga(JoinPath(Source, "D.TGA"), 64, 16, 2, 16);
    WritePatternBmp(JoinPath(Source, "e.bmp"), 10, 10, 3);

    std::string out;
    const int status = RunCommand(Quote(SKORVAN_BATCH_EXE) + " -s " + Quote(Source) + " -o " + Quote(Result) +
                                      " --percent 50 -t tga 2>&1",
                                  &out);
    ASSERT_EQ(status, 0) << out;

    struct TExpected {
        const char* Name;
        int Width, Height, Type, Depth;
    };
    for (const TExpected& e : {TExpected{"a.tga", 20, 15, 2, 24}, TExpected{"b.tga", 25, 10, 10, 24},
                               TExpected{"c.tga", 15, 20, 10, 24}, TExpected{"D.tga", 32, 8, 2, 16},
                               TExpected{"e.tga", 5, 5, 2, 16}}) {
        SCOPED_TRACE(e.Name);
        const std::string path = JoinPath(Result, e.Name);
        const Bytes file = ReadFileBytes(path);
        ASSERT_GE(file.size(), 18u);
        EXPECT_EQ(file[2], e.Type);
        EXPECT_EQ(file[16], e.Depth);

        const TPillowImage theirs = OpenInPillow(path);
        ASSERT_EQ(theirs.Error, "");
        EXPECT_EQ(theirs.Width, e.Width);
        EXPECT_EQ(theirs.Height, e.Height);
        TTarga ours;
        ours.LoadFromFile(path);
        ASSERT_EQ(theirs.Rgba.size(), std::size_t(e.Width) * e.Height * 4);
        for (int y = 0; y < e.Height; ++y)
            for (int x = 0; x < e.Width; ++x) {
                const TRGBQuad q = ReadPixel(ours.Bitmap().Image(), x, y);
                const unsigned char* p = &theirs.Rgba[(std::size_t(y) * e.Width + x) * 4];
                // Pillow widens five bits v to v x 255 / 31, we to v x 8.
                const auto widen = [&](int v) {
                    return static_cast<unsigned char>(e.Depth == 16 ? v / 8 * 255 / 31 : v);
                };
                ASSERT_EQ((Bytes{p[0], p[1], p[2]}), (Bytes{widen(q.rgbRed), widen(q.rgbGreen), widen(q.rgbBlue)}))
                    << x << "," << y;
            }
    }
}

TEST_F(TgaBatch, ThirtyTwoBitResultsTakeTheirSourceAlphaResampled) {
    WriteTga(JoinPath(Source, "p.tga"), 80, 20, 2, 32);
    TRecordingView view;
    view.Current.SourceFolder = Source;
    view.Current.ResultFolder = Result;
    view.Current.ImagePercent = 50;
    view.Entries = {"p.tga"};
    TResizeJob job(view);
    RunToEnd(job);
    ASSERT_TRUE(view.Failures.empty()) << view.Failures[0];

    const std::string path = JoinPath(Result, "p.tga");
    const Bytes file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), 18u + 40 * 10 * 4);
    EXPECT_EQ(file[2], 2);
    EXPECT_EQ(file[16], 32);
    const TPillowImage theirs = OpenInPillow(path);
    ASSERT_EQ(theirs.Error, "");
    ASSERT_EQ(theirs.Width, 40);
    // The left half of the picture is transparent and the right half opaque,
    // in the result as in the source (not the source's top-left corner,
    // which is transparent throughout). The filter leaves the opaque side a
    // little below 255, as it does a plain colour.
    for (int y = 0; y < 10; ++y) {
        EXPECT_EQ(theirs.Rgba[(std::size_t(y) * 40 + 2) * 4 + 3], 0) << y;
        EXPECT_GE(theirs.Rgba[(std::size_t(y) * 40 + 37) * 4 + 3], 250) << y;
    }
}

TEST_F(TgaBatch, OtherSourcesAfterAThirtyTwoBitTgaComeOutOpaque) {
    WriteTga(JoinPath(Source, "p.tga"), 80, 20, 2, 32);
    WritePatternBmp(JoinPath(Source, "q.bmp"), 30, 12, 1);
    TRecordingView view;
    view.Current.SourceFolder = Source;
    view.Current.ResultFolder = Result;
    view.Current.ImagePercent = 50;
    view.Current.SaveType = stTga;
    view.Entries = {"p.tga", "q.bmp", "p.tga"};
    TResizeJob job(view);
    RunToEnd(job);
    ASSERT_TRUE(view.Failures.empty()) << view.Failures[0];

    // The BMP takes the 32-bit form of the TGA before it, but none of that
    // picture's alpha; the TGA after it gets its own alpha back.
    const TPillowImage q = OpenInPillow(JoinPath(Result, "q.tga"));
    ASSERT_EQ(q.Error, "");
    ASSERT_EQ(q.Rgba.size(), std::size_t(15) * 6 * 4);
    for (std::size_t i = 3; i < q.Rgba.size(); i += 4) ASSERT_EQ(q.Rgba[i], 255) << i / 4;
    const TPillowImage p = OpenInPillow(JoinPath(Result, "p.tga"));
    ASSERT_EQ(p.Error, "");
    EXPECT_EQ(p.Rgba[(std::size_t(0) * 40 + 2) * 4 + 3], 0);
}

TEST_F(TgaBatch, BrokenTgaFailsItsEntryClearly) {
    WriteFileBytes(JoinPath(Source, "short.tga"), {0, 0, 2, 0});
    WriteFileBytes(JoinPath(Source, "huge.tga"), {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 24, 0});
    WriteFileBytes(JoinPath(Source, "type.tga"), {0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 8, 0});
    TRecordingView view;
    view.Current.SourceFolder = Source;
    view.Current.ResultFolder = Result;
    view.Entries = {"huge.tga", "short.tga", "type.tga"};
    TResizeJob job(view);
    RunToEnd(job);
    EXPECT_EQ(view.Failures,
              (std::vector<std::string>{
                  "huge.tga: Image too large: 65535 x 65535 pixels (the limit is 268435456 pixels)",
                  "short.tga: Not a TGA file: the header is shorter than 18 bytes",
                  "type.tga: TGA image type 32 is not supported"}));
}

}  // namespace
