// JPEG entries through the batch job: sources resized, results written at
// the settings' quality, the progressive form carried from the last JPEG
// loaded, and every result read back by Pillow.

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include "app/FileMask.h"
#include "app/JobFixtures.h"
#include "app/ResizeJob.h"
#include "jpeg/JPEGImage.h"
#include "image/Resample.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

// What Pillow makes of a file: "JPEG 50x37 RGB progressive", "JPEG 50x37
// RGB baseline", "BMP 50x37 RGB", or its error.
std::string PillowSays(const std::string& path) {
    // Image.open reads only the header, so im.load() is what makes a damaged body show up. The
    // form is left empty for anything but a JPEG, and strip() then drops the trailing space, which
    // gives "BMP 50x37 RGB".
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "try:\n"
        "    with Image.open(sys.argv[1]) as im:\n"
        "        im.load()\n"
        "        form = ('progressive' if im.info.get('progressive') else 'baseline') if im.format == 'JPEG' else ''\n"
        "        print(f'{im.format} {im.size[0]}x{im.size[1]} {im.mode} {form}'.strip())\n"
        "except Exception as e:\n"
        "    print(f'error: {e}')\n";
    std::string out;
    const std::string file = path + ".py";
    WriteFileBytes(file, std::vector<unsigned char>(script.begin(), script.end()));
    // The exit code is not looked at; the text alone decides. The Pillow import stands outside the
    // script's try, so if it fails, the traceback reaches the caller only because stderr is joined
    // to the output.
    RunCommand("/usr/bin/python3 '" + file + "' '" + path + "' 2>&1", &out);
    fs::remove(file);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Writes a JPEG of the pattern through a graphic of its own.
void WritePatternJpeg(const std::string& Path, int Width, int Height, bool Progressive) {
    // The pattern goes through a BMP beside the target, removed again so that the folder keeps
    // only the JPEG.
    const std::string bmp = Path + ".bmp";
    WritePatternBmp(bmp, Width, Height, 5);
    TBitmap b;
    b.LoadFromFile(bmp);
    fs::remove(bmp);
    TJPEGImage jpeg;
    jpeg.ProgressiveOutput = Progressive;
    jpeg.Assign(&b);
    jpeg.SaveToFile(Path);
}

// Each test fills Source, calls Run once or more and looks at the files in the result folder. The
// settings in View last from one Run to the next, so a test changes only what differs.
class JpegJob : public testing::Test {
protected:
    // Only the source folder is made here; the result folder is left for the job to create.
    JpegJob() : Source(Dir.File("src")), Result(Dir.File("res")) {
        fs::create_directory(Source);
        View.Current.SourceFolder = Source;
        View.Current.ResultFolder = Result;
        View.Current.SizeMode = smPercent;
        View.Current.ImagePercent = 50;
    }
    void Run(const std::vector<std::string>& Entries) {
        View.Entries = Entries;
        // Cleared so that the checks after a second Run see that run's failures only. The job is
        // new for each call too.
        View.Failures.clear();
        TResizeJob job(View);
        RunToEnd(job);
    }

    // Dir must stay declared before Source and Result: members are built in this order, and both
    // paths come from it.
    TempDir Dir;
    std::string Source, Result;
    TRecordingView View;
};

TEST_F(JpegJob, JpegSourcesAreResizedAndWrittenAtTheSettingsQuality) {
    WritePatternJpeg(JoinPath(Source, "a.jpg"), 100, 75, false);
    WritePatternJpeg(JoinPath(Source, "B.JPEG"), 40, 60, false);
    // The fraction is cut off, not rounded: the bytes compared below are those of quality 60, not
    // 61.
    View.Current.ImageQuality = 60.9f;
    Run({"a.jpg", "B.JPEG"});
    // The message is streamed only when the assertion fails, so Failures[0] is never read from an
    // empty list.
    ASSERT_TRUE(View.Failures.empty()) << View.Failures[0];
    // Half of 75 is 37.5, and the result is 37 high: sizes drop their fraction.
    EXPECT_EQ(PillowSays(JoinPath(Result, "a.jpg")), "JPEG 50x37 RGB baseline");
    EXPECT_EQ(PillowSays(JoinPath(Result, "B.JPEG")), "JPEG 20x30 RGB baseline");

    // The last result is its source resized and written at quality 60.
    TJPEGImage loaded;
    loaded.LoadFromFile(JoinPath(Source, "B.JPEG"));
    TBitmap source, resized;
    source.Assign(&loaded);
    resized.SetWidth(20);
    resized.SetHeight(30);
    // The bytes can agree only while the job resamples with this same filter and radius.
    Stretch(source, resized, Lanczos3Filter, 3.0f);
    TJPEGImage expected;
    expected.Assign(&resized);
    expected.Quality = 60;
    TMemoryStream stream;
    expected.SaveToStream(stream);
    const std::vector<unsigned char> written = ReadFileBytes(JoinPath(Result, "B.JPEG"));
    // The sizes must be compared first and end the test if they differ: std::equal reads
    // written.size() bytes from the stream's memory, however many it holds.
    ASSERT_EQ(written.size(), std::size_t(stream.Size()));
    EXPECT_TRUE(std::equal(written.begin(), written.end(), stream.Memory()));
}

TEST_F(JpegJob, ConversionsToAndFromJpeg) {
    WritePatternBmp(JoinPath(Source, "p.bmp"), 64, 48, 2);
    fs::copy_file(TestData("jpeg/jpeg-decoder/reftest/mozilla/jpg-cmyk-2.jpg"), JoinPath(Source, "cmyk.jpg"));
    fs::copy_file(TestData("jpeg/wuffs/peacock.grayscale.jpeg"), JoinPath(Source, "grey.jpeg"));
    View.Current.SaveType = stJpg;
    Run({"p.bmp", "cmyk.jpg", "grey.jpeg"});
    ASSERT_TRUE(View.Failures.empty()) << View.Failures[0];
    // The results take the extension of the save type, so grey.jpeg becomes grey.jpg. The CMYK and
    // the grey source both come out as RGB, since what is saved is the resized bitmap.
    EXPECT_EQ(PillowSays(JoinPath(Result, "p.jpg")), "JPEG 32x24 RGB baseline");
    EXPECT_EQ(PillowSays(JoinPath(Result, "cmyk.jpg")), "JPEG 128x128 RGB baseline");
    EXPECT_EQ(PillowSays(JoinPath(Result, "grey.jpg")), "JPEG 50x37 RGB baseline");

    View.Current.SaveType = stBmp;
    Run({"grey.jpeg"});
    ASSERT_TRUE(View.Failures.empty()) << View.Failures[0];
    EXPECT_EQ(PillowSays(JoinPath(Result, "grey.bmp")), "BMP 50x37 RGB");
}

TEST_F(JpegJob, ResultsAreProgressiveAfterAProgressiveSourceUntilABaselineOne) {
    WritePatternBmp(JoinPath(Source, "p.bmp"), 64, 48, 2);
    WritePatternJpeg(JoinPath(Source, "prog.jpg"), 64, 48, true);
    WritePatternJpeg(JoinPath(Source, "base.jpg"), 64, 48, false);
    View.Current.SaveType = stJpg;
    // Each run gets a result folder of its own, so a p.jpg left by an earlier run cannot pass for
    // the new one.
    View.Current.ResultFolder = Dir.File("before");
    // The progressive prog.jpg has been written by now, but the job has loaded no JPEG yet, so the
    // result is baseline.
    Run({"p.bmp"});
    EXPECT_EQ(PillowSays(JoinPath(Dir.File("before"), "p.jpg")), "JPEG 32x24 RGB baseline");

    View.Current.ResultFolder = Dir.File("after");
    // The order of the entries matters: p.bmp has no JPEG form of its own and takes that of
    // prog.jpg, loaded just before it.
    Run({"prog.jpg", "p.bmp"});
    EXPECT_EQ(PillowSays(JoinPath(Dir.File("after"), "prog.jpg")), "JPEG 32x24 RGB progressive");
    EXPECT_EQ(PillowSays(JoinPath(Dir.File("after"), "p.jpg")), "JPEG 32x24 RGB progressive");

    View.Current.ResultFolder = Dir.File("again");
    // Loading base.jpg sets the form back, for the BMP that follows as well.
    Run({"base.jpg", "p.bmp"});
    EXPECT_EQ(PillowSays(JoinPath(Dir.File("again"), "p.jpg")), "JPEG 32x24 RGB baseline");
}

TEST_F(JpegJob, DamagedAndEmptySourcesFailTheirEntryOnly) {
    WriteFileBytes(JoinPath(Source, "empty.jpg"), {});
    WriteFileBytes(JoinPath(Source, "text.jpg"), {'h', 'e', 'l', 'l', 'o'});
    WritePatternJpeg(JoinPath(Source, "good.jpg"), 20, 20, false);
    // The good entry stands last, so its result shows that the job went on after both failures.
    Run({"empty.jpg", "text.jpg", "good.jpg"});
    ASSERT_EQ(View.Failures.size(), 2u);
    // The code, and libjpeg's own words that say what is wrong.
    EXPECT_EQ(View.Failures[0], "empty.jpg: JPEG error #" + std::to_string(JERR_INPUT_EMPTY) + ": Empty input file");
    // The two bytes named are the 'h' and 'e' of the text, found where the JPEG start marker
    // belongs. The number is taken from jerror.h, as libjpeg's codes are enum positions that can
    // shift between builds.
    EXPECT_EQ(View.Failures[1],
              "text.jpg: JPEG error #" + std::to_string(JERR_NO_SOI) + ": Not a JPEG file: starts with 0x68 0x65");
    EXPECT_FALSE(fs::exists(JoinPath(Result, "empty.jpg")));
    EXPECT_EQ(PillowSays(JoinPath(Result, "good.jpg")), "JPEG 10x10 RGB baseline");
}

}  // namespace
