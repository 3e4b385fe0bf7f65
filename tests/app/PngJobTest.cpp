// PNG files through the job: sources of every kind resized into PNG
// results that pngcheck accepts and Pillow decodes to the result bitmap.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/FileMask.h"
#include "app/JobFixtures.h"
#include "app/ResizeJob.h"
#include "png/PNGObject.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// The chunk types of a PNG file in order.
std::vector<std::string> ChunkTypes(const Bytes& file) {
    std::vector<std::string> types;
    for (std::size_t pos = 8; pos + 8 <= file.size();) {
        const std::size_t length = (std::size_t(file[pos]) << 24) | (std::size_t(file[pos + 1]) << 16) |
                                   (std::size_t(file[pos + 2]) << 8) | file[pos + 3];
        types.emplace_back(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        pos += 12 + length;
    }
    return types;
}

class PngJob : public testing::Test {
protected:
    PngJob() : Source(Dir.File("src")), Result(Dir.File("out")) {
        fs::create_directory(Source);
        View.Current.SourceFolder = Source;
        View.Current.ResultFolder = Result;
        View.Current.SizeMode = smPercent;
        View.Current.ImagePercent = 70;
        View.Current.SaveType = stPng;
    }

    // Runs the job over one entry, a copy of a corpus file (or a BMP made here).
    void RunOne(const std::string& Name) {
        if (Name.ends_with(".bmp"))
            WritePatternBmp(JoinPath(Source, Name), 37, 23, 4);
        else
            fs::copy_file(TestData("png/pngsuite/" + Name), JoinPath(Source, Name), fs::copy_options::overwrite_existing);
        View.Entries = {Name};
        RunToEnd(Job);
        ASSERT_TRUE(View.Failures.empty()) << View.Failures.front();
    }

    TempDir Dir;
    std::string Source, Result;
    TRecordingView View;
    TResizeJob Job{View};
};

// A result file read back through our own reader.
std::unique_ptr<TBitmap> ReadPng(const std::string& Path) {
    TPNGObject png;
    png.LoadFromFile(Path);
    auto b = std::make_unique<TBitmap>();
    b->Assign(&png);
    return b;
}

TEST_F(PngJob, ResultsPassPngcheckAndPillowGivesTheResultBitmap) {
    struct {
        const char* Source;
        bool Interlaced;  // the last PNG read decides
    } const cases[] = {
        {"basn2c08.png", false},  // RGB
        {"basi0g08.png", true},   // Adam7 grey
        {"pattern.bmp", true},    // no PNG read in between: still interlaced
        {"tbrn2c08.png", false},  // a tRNS colour, composited over white
        {"basn3p04.png", false},  // 4-bit palette
        {"basi6a16.png", true},   // 16-bit RGBA, Adam7
        {"g10n2c08.png", false},  // gAMA 1.0
    };
    const std::string script = (fs::path(__FILE__).parent_path().parent_path() / "png/png_reference.py").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Source);
        RunOne(c.Source);
        const std::string base = std::string(c.Source).substr(0, std::string(c.Source).find('.'));
        const std::string path = JoinPath(Result, base + ".png");
        ASSERT_TRUE(fs::exists(path));
        const Bytes file = ReadFileBytes(path);
        const std::vector<std::string> types = ChunkTypes(file);
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(types.front(), "IHDR");
        EXPECT_EQ(types.back(), "IEND");
        for (std::size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");  // no tRNS, no gAMA
        EXPECT_EQ(file[8 + 8 + 12], c.Interlaced ? 1 : 0);

        std::string out;
        EXPECT_EQ(RunCommand("pngcheck -q '" + path + "' 2>&1", &out), 0) << out;
        TempDir judge;
        ASSERT_EQ(RunCommand("/usr/bin/python3 '" + script + "' '" + judge.Path() + "' '" + path + "' 2>&1", &out), 0)
            << out;
        const Bytes pillow = ReadFileBytes(judge.File("0.rgb"));
        ASSERT_GE(pillow.size(), 8u);
        const auto result = ReadPng(path);
        EXPECT_EQ(result->Width(), pillow[0] | (pillow[1] << 8));
        EXPECT_EQ(Bytes(pillow.begin() + 8, pillow.end()), test::RowsRGB(*result));
    }
}

TEST_F(PngJob, TransparentSourceIsCompositedOverWhite) {
    // tbwn0g16: 16-bit grey on a transparent background; at 100 percent the
    // transparent corner comes out white whatever the bitmaps held before.
    View.Current.ImagePercent = 100;
    RunOne("pattern.bmp");
    RunOne("tbwn0g16.png");
    const auto result = ReadPng(JoinPath(Result, "tbwn0g16.png"));
    const TRGBQuad corner = ReadPixel(result->Image(), 0, 0);
    EXPECT_EQ(corner, (TRGBQuad{255, 255, 255, 0}));
}

}  // namespace
