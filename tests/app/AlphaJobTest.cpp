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
