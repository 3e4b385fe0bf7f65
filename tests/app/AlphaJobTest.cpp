// --keep-alpha through the job: transparency kept in PNG results, colours
// resampled premultiplied (no fringe from colour hidden under transparent
// pixels), and the composite over white unchanged where it is not asked for
// or the result format holds no alpha.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/FileMask.h"
#include "app/JobFixtures.h"
#include "app/ResizeJob.h"
#include "image/Metadata.h"
#include "support/MetadataFixtures.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

// Pillow, as the independent side: writes the source and reads results as
// RGBA bytes, top row first.
std::string Pillow(const std::string& Folder, const std::string& Code, const std::string& Argument) {
    const std::string script = JoinPath(Folder, "pillow.py");
    const std::string text = "import sys\nfrom PIL import Image\n" + Code;
    WriteFileBytes(script, std::vector<unsigned char>(text.begin(), text.end()));
    std::string out;
    EXPECT_EQ(RunCommand("/usr/bin/python3 " + ShellQuote(script) + " " + ShellQuote(Argument) + " 2>&1", &out), 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<int> RGBA(const std::string& Folder, const std::string& Path, std::string* Mode = nullptr) {
    const std::string out = Pillow(Folder,
                                   "im = Image.open(sys.argv[1])\n"
                                   "print(im.mode)\n"
                                   "print(' '.join(str(v) for v in im.convert('RGBA').tobytes()))\n",
                                   Path);
    std::vector<int> values;
    const std::size_t eol = out.find('\n');
    if (Mode) *Mode = out.substr(0, eol);
    for (const char* p = out.c_str() + (eol == std::string::npos ? out.size() : eol + 1); *p;) {
        char* end = nullptr;
        values.push_back(static_cast<int>(std::strtol(p, &end, 10)));
        if (end == p) break;
        p = end;
    }
    return values;
}

TEST(AlphaJob, KeptAlphaMatchesTheCompositeAndHidesTransparentColour) {
    if (RunCommand("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
        GTEST_SKIP() << "Pillow (python3-pil) is missing; scripts/setup.sh installs it";
    TempDir dir;
    const std::string source = dir.File("src");
    fs::create_directory(source);
    // 40 x 20: red hidden under full transparency on the left, a half
    // transparent green band, opaque blue on the right.
    Pillow(dir.Path(),
           "im = Image.new('RGBA', (40, 20))\n"
           "for y in range(20):\n"
           "    for x in range(40):\n"
           "        im.putpixel((x, y), (255, 0, 0, 0) if x < 16 else (0, 200, 0, 128) if x < 24 else (0, 0, 255, 255))\n"
           "im.save(sys.argv[1])\n",
           JoinPath(source, "glass.png"));

    const auto run = [&](const std::string& Result, TSaveType Type, bool KeepAlpha) {
        TRecordingView view;
        view.Current.SourceFolder = source;
        view.Current.ResultFolder = dir.File(Result);
        view.Current.ImagePercent = 50;
        view.Current.SaveType = Type;
        view.Current.KeepAlpha = KeepAlpha;
        view.Entries = {"glass.png"};
        TResizeJob job(view);
        RunToEnd(job);
        EXPECT_EQ(view.Failures, std::vector<std::string>{});
    };
    run("kept", stPng, true);
    run("white", stPng, false);
    std::string mode;
    const std::vector<int> kept = RGBA(dir.Path(), JoinPath(dir.File("kept"), "glass.png"), &mode);
    const std::vector<int> white = RGBA(dir.Path(), JoinPath(dir.File("white"), "glass.png"));
    EXPECT_EQ(mode, "RGBA");
    ASSERT_EQ(kept.size(), std::size_t(20 * 10 * 4));
    ASSERT_EQ(white.size(), kept.size());
    int worst = 0, redShown = 0;
    for (std::size_t i = 0; i < kept.size(); i += 4) {
        const int a = kept[i + 3];
        EXPECT_EQ(white[i + 3], 255);
        // The kept result laid over white is the design's composite, but for
        // the filter's undershoot next to an edge: clamped at 0 in a
        // premultiplied channel, it is lost there and kept in the composite
        // (7 levels at most in this picture).
        for (int k = 0; k < 3; ++k) {
            const int d = std::abs((kept[i + k] * a + 255 * (255 - a) + 127) / 255 - white[i + k]);
            worst = std::max(worst, d);
        }
        if (a >= 4) redShown = std::max(redShown, kept[i]);
        if (i / 4 % 20 < 6) {
            EXPECT_EQ(a, 0) << "pixel " << i / 4;
        }
    }
    EXPECT_LE(worst, 8);
    // Resampled straight, the hidden red would tint the band's edge.
    EXPECT_LE(redShown, 8);

    // A 32-bit TGA result (the form of the TGA loaded before it) takes the
    // same opacity and colours as the PNG result.
    Pillow(dir.Path(), "Image.new('RGBA', (4, 4), (9, 9, 9, 99)).save(sys.argv[1])\n", JoinPath(source, "first.tga"));
    {
        TRecordingView view;
        view.Current.SourceFolder = source;
        view.Current.ResultFolder = dir.File("tga");
        view.Current.ImagePercent = 50;
        view.Current.SaveType = stTga;
        view.Current.KeepAlpha = true;
        view.Entries = {"first.tga", "glass.png"};
        TResizeJob job(view);
        RunToEnd(job);
        EXPECT_EQ(view.Failures, std::vector<std::string>{});
    }
    EXPECT_EQ(RGBA(dir.Path(), JoinPath(dir.File("tga"), "glass.tga")), kept);

    // Where the format holds no alpha, the composite over white stays.
    run("jpg-kept", stJpg, true);
    run("jpg-white", stJpg, false);
    EXPECT_EQ(ReadFileBytes(JoinPath(dir.File("jpg-kept"), "glass.jpg")),
              ReadFileBytes(JoinPath(dir.File("jpg-white"), "glass.jpg")));
}

}  // namespace

namespace {

// A format of a phone photo with transparency: a 3 x 2 picture stored as
// a camera held sideways stores it (EXIF orientation 6), its left column
// opaque red and the rest transparent. No real format of the table has
// both yet; the job must turn the opacity with the colours.
TImageFormat SidewaysTransparentFormat() {
    TImageFormat f = *FindFormatBySaveType(DefaultFormats(), stBmp);
    f.Id = "tpf";
    f.Label = "TPF";
    f.Extensions = {".tpf"};
    f.ListPatterns = {"*.tpf"};
    f.Capabilities = fcRead;
    f.Sniff = nullptr;
    f.ReadHeader = [](TStream&, TFormatMemory&, const TDecodeLimits&) { return TImageHeader{3, 2, true, 6}; };
    f.Decode = [](TStream&, TDecodedImage& image, TFormatMemory&, const TDecodeOptions& options) {
        image.Picture.SetSize24Unfilled(3, 2);
        image.Alpha = TAlphaPlane(3, 2, 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                std::uint8_t* p = image.Picture.Scanline(y) + 3 * x;
                p[0] = 0, p[1] = 0, p[2] = 255;
                if (x == 0) image.Alpha.Row(y)[x] = 255;
            }
        if (!options.KeepAlpha) image.Alpha = TAlphaPlane();
        image.Metadata.Exif = ExifBlock(true, 6, false);
    };
    return f;
}

TEST(AlphaJob, OrientationTurnsTheOpacityWithTheColours) {
    TFormatTable table = DefaultFormats();
    table.push_back(SidewaysTransparentFormat());
    TempDir dir;
    const std::string source = dir.File("src"), result = dir.File("out");
    fs::create_directory(source);
    WriteFileBytes(JoinPath(source, "photo.tpf"), {0});
    TRecordingView view;
    view.Current.SourceFolder = source;
    view.Current.ResultFolder = result;
    view.Current.SaveType = stPng;
    view.Current.KeepAlpha = true;
    view.Entries = {"photo.tpf"};
    TResizeJob job(view, 0, table);
    job.Start();
    while (job.Running()) job.Tick();
    ASSERT_EQ(view.Failures, std::vector<std::string>{});

    // Upright 2 x 3: the stored left column is the top row.
    TDecodedImage png;
    TFormatMemory memory;
    TDecodeOptions options;
    options.KeepAlpha = true;
    DecodeFile(table, *FindFormatBySaveType(table, stPng), JoinPath(result, "photo.png"), png, memory, options);
    ASSERT_EQ(png.Picture.Width(), 2);
    ASSERT_EQ(png.Picture.Height(), 3);
    ASSERT_FALSE(png.Alpha.Empty());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(png.Alpha.Row(y)[x], y == 0 ? 255 : 0) << x << "," << y;
            if (y == 0) {
                EXPECT_EQ(png.Picture.ScanlineRead(y)[3 * x + 2], 255) << x;
            }
        }
}

}  // namespace
