/*
 * Checks the arithmetic that turns a source size and a mode into a target size, then drives a
 * whole resize job over real image files in a temporary folder. The fixture's view is the shared
 * state: tests put settings and entry names into it, and the job reads them and leaves its log,
 * failures and summaries there. Start handles the first entry, each Tick the next one, and the
 * Tick that finds no entry left ends the job. Failures pile up in the view from run to run, so a
 * test that runs twice must count or clear them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sys/stat.h>

#include "app/FileMask.h"
#include "app/JobFixtures.h"
#include "app/ResizeJob.h"
#include "image/SysUtils.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

// ---- Target sizes -------------------------------------------------------------

struct TSizeCase {
    // Becomes the suffix of the generated test name, so it has to be unique in the table and made
    // of letters, digits or underscores.
    const char* Name;
    int SourceWidth, SourceHeight;
    TSizeMode Mode;
    int Value;
    int Width, Height;
};

class TargetSizeRule : public testing::TestWithParam<TSizeCase> {};

TEST_P(TargetSizeRule, GivesTheSize) {
    const TSizeCase& c = GetParam();
    const auto [w, h] = TargetSize(c.SourceWidth, c.SourceHeight, c.Mode, c.Value);
    EXPECT_EQ(w, c.Width);
    EXPECT_EQ(h, c.Height);
}

// The free side is scaled in proportion and its fraction dropped: 3000 x 2000 with a longer side
// of 1024 gives 2000 * 1024 / 3000 = 682.67, so 682. Exact ratios matter because a rounded scale
// factor could land just below a whole number and turn 1080 * 1024 / 1920 = 576 into 575. For 2000
// x 1 the short side is 0.512, which truncates to 0 and is raised to 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetSizeRule,
    testing::Values(
        // An exact ratio gives its exact size; others truncate.
        TSizeCase{"WidthOfFourThree", 1024, 768, smWidth, 1024, 1024, 768},
        TSizeCase{"MaxSideSixteenTen", 2560, 1600, smPixels, 800, 800, 500},
        TSizeCase{"WidthTruncates", 1000, 333, smWidth, 100, 100, 33},
        TSizeCase{"HeightTruncates", 333, 1000, smHeight, 100, 33, 100},
        TSizeCase{"HeightOfFourThree", 1024, 768, smHeight, 768, 1024, 768},
        TSizeCase{"MaxSideLandscape", 1920, 1080, smPixels, 1024, 1024, 576},
        TSizeCase{"MaxSidePortrait", 1080, 1920, smPixels, 1024, 576, 1024},
        TSizeCase{"MaxSideThreeTwo", 3000, 2000, smPixels, 1024, 1024, 682},
        TSizeCase{"MaxSideTwoThree", 2000, 3000, smPixels, 1024, 682, 1024},
        TSizeCase{"MaxSideSquare", 640, 640, smPixels, 100, 100, 100},
        TSizeCase{"PercentTruncates", 101, 75, smPercent, 50, 50, 37},
        TSizeCase{"PercentEnlarges", 3, 5, smPercent, 250, 7, 12},
        // Sides that would come out 0 become 1.
        TSizeCase{"ThinLandscape", 2000, 1, smPixels, 1024, 1024, 1},
        TSizeCase{"ThinPortrait", 1, 2000, smPixels, 1024, 1, 1024},
        TSizeCase{"ThinByHeight", 2000, 1, smHeight, 1, 2000, 1},
        TSizeCase{"TinyPercent", 50, 50, smPercent, 1, 1, 1}),
    [](const testing::TestParamInfo<TSizeCase>& i) { return std::string(i.param.Name); });

TEST(TargetSize, RefusesValuesBelowOneAndSizesAboveTheLimit) {
    for (TSizeMode mode : {smPercent, smPixels, smWidth, smHeight})
        for (int value : {0, -1, -1024}) {
            // A plain EXPECT_THROW would not do, because the text is checked as well: it must
            // state the rule and name the mode. ADD_FAILURE does not leave the test, so the
            // remaining combinations still run.
            try {
                TargetSize(100, 50, mode, value);
                ADD_FAILURE() << SizeModeName(mode) << " " << value;
            } catch (const EResizeError& e) {
                EXPECT_NE(e.Message.find("must be 1 or more"), std::string::npos) << e.Message;
                EXPECT_NE(e.Message.find(SizeModeName(mode)), std::string::npos) << e.Message;
            }
        }
    // 1000 percent gives 300000 x 200000. In the next line the square source makes the height
    // follow the width up to the largest 32-bit int.
    EXPECT_THROW(TargetSize(30000, 20000, smPercent, 1000), EImageTooLarge);
    EXPECT_THROW(TargetSize(1, 1, smWidth, 2147483647), EImageTooLarge);
}

// ---- The job --------------------------------------------------------------------

class ResizeJob : public testing::Test {
protected:
    // Dir has to stay declared before Source and Result, since members are initialised in
    // declaration order and both paths come from it. The result folder is not created here: the
    // job makes it, and some tests check that it is absent.
    ResizeJob() : Source(Dir.File("src")), Result(Dir.File("out")) {
        fs::create_directory(Source);
        View.Current.SourceFolder = Source;
        View.Current.ResultFolder = Result;
        View.Current.SizeMode = smPercent;
        View.Current.ImagePercent = 50;
        View.Current.SaveType = stSource;
    }

    // Sources named Names, each 8 x 6 unless made otherwise.
    void AddSources(const std::vector<std::string>& Names, int Width = 8, int Height = 6) {
        for (const std::string& n : Names) {
            WritePatternBmp(JoinPath(Source, n), Width, Height, static_cast<int>(View.Entries.size()));
            View.Entries.push_back(n);
        }
    }
    // Gives an empty list when the folder is missing, and names subfolders without entering them.
    // Sorting is needed because a directory iterator promises no order.
    std::vector<std::string> ResultFiles() const {
        std::vector<std::string> names;
        if (fs::exists(Result))
            for (const auto& e : fs::directory_iterator(Result)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir Dir;
    std::string Source, Result;
    TRecordingView View;
    TResizeJob Job{View};
};

TEST_F(ResizeJob, WritesTheSizeOfEachMode) {
    struct {
        TSizeMode Mode;
        int Value;
        int SourceWidth, SourceHeight;
        int Width, Height;
    } const cases[] = {
        {smPercent, 50, 101, 75, 50, 37},
        {smWidth, 64, 64, 48, 64, 48},
        {smHeight, 10, 40, 30, 13, 10},
        {smPixels, 20, 300, 1, 20, 1},
    };
    for (const auto& c : cases) {
        WritePatternBmp(JoinPath(Source, "a.bmp"), c.SourceWidth, c.SourceHeight);
        View.Entries = {"a.bmp"};
        View.Current.SizeMode = c.Mode;
        View.Current.ImagePercent = View.Current.ImagePixels = View.Current.ImageWidth =
            View.Current.ImageHeight = c.Value;
        RunToEnd(Job);
        ASSERT_TRUE(View.Failures.empty()) << View.Failures[0];
        const auto result = ReadBmp(JoinPath(Result, "a.bmp"));
        EXPECT_EQ(result->Width(), c.Width) << SizeModeName(c.Mode);
        EXPECT_EQ(result->Height(), c.Height) << SizeModeName(c.Mode);
        EXPECT_EQ(result->PixelFormat(), px24bit);
    }
}

TEST_F(ResizeJob, NamesResultsByTheLastDotAndKeepsSourceNames) {
    struct {
        const char* Entry;
        TSaveType Type;
        const char* Written;
    } const cases[] = {
        {"My.Photo.BMP", stBmp, "My.Photo.bmp"},
        {"a.1.bmp", stBmp, "a.1.bmp"},  // not a.bmp: a.2.bmp must not replace it
        {"a.2.bmp", stBmp, "a.2.bmp"},
        {"X.BMP", stSource, "X.BMP"},   // upper-case extension decoded as BMP
        {"plain.bmp", stSource, "plain.bmp"},
    };
    for (const auto& c : cases) {
        fs::remove_all(Result);
        AddSources({c.Entry}, 12, 10);
        // AddSources has appended to the list; replacing it keeps the entries of earlier rounds
        // out of this run.
        View.Entries = {c.Entry};
        View.Current.SaveType = c.Type;
        RunToEnd(Job);
        ASSERT_TRUE(View.Failures.empty()) << View.Failures[0];
        EXPECT_EQ(ResultFiles(), std::vector<std::string>{c.Written}) << c.Entry;
        EXPECT_EQ(ReadBmp(JoinPath(Result, c.Written))->Width(), 6);
    }
}

TEST_F(ResizeJob, JoinsPathsWithOneSlash) {
    AddSources({"a.bmp"});
    View.Current.SourceFolder = Source + "/";
    View.Current.ResultFolder = Result + "/";
    RunToEnd(Job);
    EXPECT_TRUE(View.Failures.empty());
    EXPECT_EQ(ResultFiles(), std::vector<std::string>{"a.bmp"});
}

TEST_F(ResizeJob, ShowsProgressStatusAndCountersInTheOrderOfTheSteps) {
    AddSources({"e0.bmp", "e1.bmp", "e2.bmp", "e3.bmp"});
    // Differs from the four entries, so the log shows that the source counter takes its number
    // from the view and not from the length of the list.
    View.SourceFiles = 7;
    Job.Start();
    const std::vector<std::string> start = {
        "caption Stop", "timer on",
        "status ' Resize: e0.bmp'", "progress 0",  // entry 0, hidden at once
        "progress 0", "status ''",
    };
    EXPECT_EQ(View.Log, start);
    EXPECT_TRUE(Job.Running());
    EXPECT_EQ(Job.Index(), 1);
    EXPECT_EQ(Job.Count(), 4);
    EXPECT_EQ(ResultFiles(), std::vector<std::string>{"e0.bmp"});

    for (int k = 1; k <= 3; ++k) {
        View.Log.clear();
        Job.Tick();
        // Progress counts the entries before the current one: for entry k of 4 it is 100 * k / 4,
        // so 25, 50 and 75, and 100 is not shown. The result counter is 4 even at the first tick,
        // when two files are written, because it follows the length of the entry list.
        const std::vector<std::string> tick = {
            "status ' Resize: e" + std::to_string(k) + ".bmp'",
            "progress " + std::to_string(25 * k),
            "source count Images: 7",
            "result count Images: 4",
            "messages",
        };
        EXPECT_EQ(View.Log, tick) << "tick " << k;
    }
    View.Log.clear();
    // Index 4 equals the count, so this tick writes nothing and ends the job: first the four reset
    // lines that Stop gives too, then the summary, then the counters as in the ticks before.
    Job.Tick();
    const std::vector<std::string> end = {
        "caption Resize Images", "timer off", "progress 0", "status ''",
        "summary 4/4",
        "source count Images: 7", "result count Images: 4", "messages",
    };
    EXPECT_EQ(View.Log, end);
    EXPECT_FALSE(Job.Running());
    EXPECT_EQ(Job.Index(), 0);
    EXPECT_EQ(ResultFiles().size(), 4u);

    // The timer is off now; a late tick changes nothing.
    View.Log.clear();
    Job.Tick();
    EXPECT_TRUE(View.Log.empty());
}

// With nothing to do, the job ends within Start: the reset lines come first, Start's own clearing
// of progress and status repeats two of them, and the summary follows last. A caller must expect
// Running() to be false right after Start.
TEST_F(ResizeJob, EmptyListEndsInsideStart) {
    Job.Start();
    const std::vector<std::string> log = {
        "caption Stop", "timer on",
        "caption Resize Images", "timer off", "progress 0", "status ''",
        "progress 0", "status ''",
        "summary 0/0",
    };
    EXPECT_EQ(View.Log, log);
    EXPECT_FALSE(Job.Running());
    EXPECT_FALSE(fs::exists(Result));
}

// Start does not end the job even when it has handled the last entry; that needs a tick that finds
// the index past the end. A list of n entries thus takes n ticks after Start.
TEST_F(ResizeJob, OneEntryIsWrittenByStartAndTheFirstTickEnds) {
    AddSources({"only.bmp"});
    Job.Start();
    EXPECT_EQ(ResultFiles(), std::vector<std::string>{"only.bmp"});
    EXPECT_TRUE(Job.Running());
    EXPECT_TRUE(View.Summaries.empty());
    Job.Tick();
    EXPECT_FALSE(Job.Running());
    ASSERT_EQ(View.Summaries.size(), 1u);
    EXPECT_EQ(View.Summaries[0].Written, 1);
}

TEST_F(ResizeJob, StopThenStartBeginsAgainAtTheFirstEntry) {
    AddSources({"a.bmp", "b.bmp", "c.bmp"});
    Job.Start();
    Job.Tick();
    View.Log.clear();
    Job.Stop();
    const std::vector<std::string> stop = {"caption Resize Images", "timer off", "progress 0", "status ''"};
    EXPECT_EQ(View.Log, stop);
    EXPECT_FALSE(Job.Running());
    EXPECT_EQ(Job.Index(), 0);
    EXPECT_TRUE(View.Summaries.empty());  // a stopped job has no summary

    fs::remove_all(Result);
    Job.Start();
    EXPECT_EQ(ResultFiles(), std::vector<std::string>{"a.bmp"});
    RunToEnd(Job);
}

TEST_F(ResizeJob, SkipsAFailingEntryOnceAndSumsUpAtTheEnd) {
    AddSources({"good1.bmp"});
    View.Entries.push_back("missing.bmp");
    // Exists and starts like a BMP but ends after five bytes, so it fails in decoding and not in
    // opening, as missing.bmp does.
    WriteFileBytes(JoinPath(Source, "damaged.bmp"), {'B', 'M', 1, 2, 3});
    View.Entries.push_back("damaged.bmp");
    AddSources({"good2.bmp"});

    const int ticks = RunToEnd(Job);
    EXPECT_EQ(ticks, 4);  // three more entries and the end: nothing retried
    ASSERT_EQ(View.Failures.size(), 2u);
    EXPECT_EQ(View.Failures[0], "missing.bmp: " + Format(SFOpenError, {JoinPath(Source, "missing.bmp")}));
    EXPECT_EQ(View.Failures[1].rfind("damaged.bmp: ", 0), 0u);
    EXPECT_EQ(ResultFiles(), (std::vector<std::string>{"good1.bmp", "good2.bmp"}));
    ASSERT_EQ(View.Summaries.size(), 1u);
    EXPECT_EQ(View.Summaries[0].Written, 2);
    EXPECT_EQ(View.Summaries[0].Failed, 2);
    EXPECT_EQ(View.Summaries[0].Text(), "2 of 4 images failed");
    // The failed entry still moves the progress and the status on.
    const auto at = std::find(View.Log.begin(), View.Log.end(), "status ' Resize: damaged.bmp'");
    ASSERT_NE(at, View.Log.end());
    // damaged.bmp has index 2 of 4, and 100 * 2 / 4 = 50. Reading the line after the match works
    // because each step logs its status directly before its progress.
    EXPECT_EQ(*(at + 1), "progress 50");
}

TEST_F(ResizeJob, RefusesEntriesWithoutACodecAndWritesNothing) {
    AddSources({"first.bmp"});  // leaves a decoded image in SourceBitmap
    // Both files exist, so the refusal comes from the name. With BMP as the result type a target
    // name could still be formed, and the image left over from first.bmp could end up in notes.bmp
    // if the job went on.
    WriteFileBytes(JoinPath(Source, "notes.txt"), {'h', 'i'});
    WriteFileBytes(JoinPath(Source, "xjpg"), {'h', 'i'});
    View.Entries = {"first.bmp", "notes.txt", "xjpg"};
    View.Current.SaveType = stBmp;
    RunToEnd(Job);
    ASSERT_EQ(View.Failures.size(), 2u);
    EXPECT_EQ(View.Failures[0], "notes.txt: No image format for the extension .txt");
    EXPECT_EQ(View.Failures[1], "xjpg: No image format for a name without an extension");
    EXPECT_EQ(ResultFiles(), std::vector<std::string>{"first.bmp"});
}

TEST_F(ResizeJob, RefusesSizeValuesBelowOne) {
    AddSources({"a.bmp"});
    for (TSizeMode mode : {smPercent, smPixels, smWidth, smHeight}) {
        View.Failures.clear();
        View.Current.SizeMode = mode;
        View.Current.ImagePercent = View.Current.ImagePixels = 0;
        View.Current.ImageWidth = View.Current.ImageHeight = -3;
        RunToEnd(Job);
        ASSERT_EQ(View.Failures.size(), 1u);
        EXPECT_NE(View.Failures[0].find("must be 1 or more"), std::string::npos) << View.Failures[0];
    }
    EXPECT_TRUE(ResultFiles().empty());
}

TEST_F(ResizeJob, NeverReplacesItsOwnSource) {
    AddSources({"a.bmp", "b.bmp"});
    const auto before = ReadFileBytes(JoinPath(Source, "a.bmp"));
    // The same folder reached by another spelling, and a conversion onto
    // the source's own name.
    View.Current.ResultFolder = Dir.Path() + "/./src";
    RunToEnd(Job);
    View.Current.SaveType = stBmp;
    RunToEnd(Job);
    ASSERT_EQ(View.Failures.size(), 4u);
    for (const std::string& f : View.Failures)
        EXPECT_NE(f.find("would replace its own source file"), std::string::npos) << f;
    EXPECT_EQ(ReadFileBytes(JoinPath(Source, "a.bmp")), before);
}

TEST_F(ResizeJob, FailedSaveKeepsTheEarlierResultAndLeavesNoTemporary) {
    AddSources({"a.bmp"});
    RunToEnd(Job);
    const auto earlier = ReadFileBytes(JoinPath(Result, "a.bmp"));

    // A saver that fails halfway through its file.
    TFormatTable failing = DefaultFormats();
    // Entry 0 is the format that writes .bmp results, as the expected failure shows. The encoder
    // throws after two bytes, so the save breaks off once output has begun.
    failing[0].Encode = [](TStream& Stream, TBitmap&, const TAlphaPlane&, const TFormatMemory&,
                           const TEncodeOptions&) {
        Stream.WriteBlock("BM", 2);
        throw EWriteError(SWriteError);
    };
    TResizeJob job(View, 0, failing);
    View.Current.ImagePercent = 25;
    RunToEnd(job);
    ASSERT_EQ(View.Failures.size(), 1u);
    EXPECT_EQ(View.Failures[0], std::string("a.bmp: ") + SWriteError);
    EXPECT_EQ(ReadFileBytes(JoinPath(Result, "a.bmp")), earlier);
    // ResultFiles lists whatever the folder holds, so a leftover temporary would show up as a
    // second name.
    EXPECT_EQ(ResultFiles(), std::vector<std::string>{"a.bmp"});
}

TEST_F(ResizeJob, ResultNameTakenByAFolderFailsCleanly) {
    AddSources({"a.bmp", "b.bmp"});
    fs::create_directories(JoinPath(Result, "a.bmp"));
    RunToEnd(Job);
    ASSERT_EQ(View.Failures.size(), 1u);
    EXPECT_EQ(View.Failures[0].rfind("a.bmp: Cannot create file " + JoinPath(Result, "a.bmp"), 0), 0u)
        << View.Failures[0];
    EXPECT_EQ(ResultFiles(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
    EXPECT_TRUE(fs::is_directory(JoinPath(Result, "a.bmp")));
    EXPECT_TRUE(fs::is_empty(JoinPath(Result, "a.bmp")));
}

TEST_F(ResizeJob, CreatesTheResultFolderWithParentsOrSaysWhyNot) {
    AddSources({"a.bmp"});
    View.Current.ResultFolder = Dir.File("x/y/z");
    RunToEnd(Job);
    EXPECT_TRUE(View.Failures.empty());
    EXPECT_TRUE(fs::exists(Dir.File("x/y/z/a.bmp")));
    struct stat st {};
    // Looks at a folder on the way, not the last one: it too must get the ordinary permissions,
    // 0777 less the umask, so 0755 under a mask of 022.
    ASSERT_EQ(::stat(Dir.File("x/y").c_str(), &st), 0);
    // The umask can be read only by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process, and files made in between would get wider permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);

    // A regular file where a parent folder should be.
    WriteFileBytes(Dir.File("blocker"), {1});
    View.Current.ResultFolder = Dir.File("blocker/out");
    RunToEnd(Job);
    ASSERT_EQ(View.Failures.size(), 1u);
    EXPECT_EQ(View.Failures[0].rfind("a.bmp: Cannot create folder " + Dir.File("blocker/out") + ": ", 0), 0u)
        << View.Failures[0];
}

// BMP files whose header form, resolution and palette a fresh result must
// not inherit: an 8-bit core-header file and an 8-bit 40-byte file with a
// resolution and a 2-entry table.
std::vector<unsigned char> EightBitBmp(bool Core) {
    std::vector<unsigned char> b;
    auto u16 = [&](unsigned v) { b.push_back(v & 0xFF); b.push_back((v >> 8) & 0xFF); };
    auto u32 = [&](unsigned v) { u16(v & 0xFFFF); u16(v >> 16); };
    // The core table has 256 entries of 3 bytes, the other one 2 entries of 4 bytes. With the
    // 14-byte file header the pixels start at 14 + 12 + 768 = 794 or 14 + 40 + 8 = 62.
    const unsigned tableBytes = Core ? 3 * 256 : 4 * 2;
    const unsigned offset = 14 + (Core ? 12 : 40) + tableBytes;
    b.push_back('B');
    b.push_back('M');
    u32(offset + 8);
    u32(0);
    u32(offset);
    if (Core) {
        u32(12); u16(2); u16(2); u16(1); u16(8);
        for (unsigned i = 0; i < 256; ++i) { b.push_back(i); b.push_back(255 - i); b.push_back(i / 2); }
    } else {
        // The two 2835 are the resolution in pixels per metre, about 72 per inch. The colour count
        // of 2 after them is what allows a table shorter than 256 entries.
        u32(40); u32(2); u32(2); u16(1); u16(8); u32(0); u32(8); u32(2835); u32(2835); u32(2); u32(2);
        u32(0x000000FF); u32(0x0000FF00);
    }
    for (unsigned char p : {0, 1, 0, 0, 1, 0, 0, 0}) b.push_back(p);
    return b;
}

TEST_F(ResizeJob, ResultIsAFreshImageWhateverTheSourceForm) {
    for (bool core : {true, false}) {
        // An 8-bit source of a header form a result must not take.
        WriteFileBytes(JoinPath(Source, "p.bmp"), EightBitBmp(core));
        View.Entries = {"p.bmp"};
        View.Current.ImagePercent = 300;
        RunToEnd(Job);
        ASSERT_TRUE(View.Failures.empty()) << View.Failures[0];

        const auto bytes = ReadFileBytes(JoinPath(Result, "p.bmp"));
        // The top byte is made unsigned before the shift by 24, because as an int a value of 128
        // or more would reach the sign bit.
        auto u32 = [&](std::size_t at) {
            return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | unsigned(bytes[at + 3]) << 24;
        };
        // A row of six 3-byte pixels takes 18 bytes, padded to 20: (18 + 3) / 4 * 4. Six rows and
        // 54 bytes of headers make 174, so a colour table or a longer header would change the
        // size.
        const unsigned stride = (3 * 6 + 3) / 4 * 4;
        ASSERT_EQ(bytes.size(), 54 + stride * 6) << "core " << core;
        EXPECT_EQ(u32(10), 54u);  // pixel offset: no colour table
        EXPECT_EQ(u32(14), 40u);  // 40-byte header
        EXPECT_EQ(bytes[28], 24);
        EXPECT_EQ(u32(38), 0u);   // no resolution carried over
    }
}

TEST_F(ResizeJob, RefusesEntriesThatAreNotPlainNames) {
    // The file really exists, so ../outside.bmp could be read; its refusal comes from how the
    // entry is spelt.
    WritePatternBmp(Dir.File("outside.bmp"), 4, 4);
    fs::create_directory(JoinPath(Source, "sub"));
    WritePatternBmp(JoinPath(Source, "sub/in.bmp"), 4, 4);
    // Absolute paths must still end in a plain name; relative ones may name
    // a subfolder's file but never step out or spell a file two ways.
    View.Entries = {".", "..", "", Source + "/", Source + "/sub/..", "/",
                    "../outside.bmp", "sub/../../outside.bmp", "sub//in.bmp", "./sub/in.bmp", "sub/", "sub/in.bmp"};
    View.Current.SaveType = stBmp;
    RunToEnd(Job);
    // Twelve entries, eleven refused: six that do not end in a plain name, then five for their
    // path, and sub/in.bmp passes. The two loops below depend on that order in the list.
    ASSERT_EQ(View.Failures.size(), 11u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NE(View.Failures[i].find("Not a plain file name"), std::string::npos) << View.Failures[i];
    for (std::size_t i = 6; i < 11; ++i)
        EXPECT_NE(View.Failures[i].find("Not a path inside the source folder"), std::string::npos) << View.Failures[i];
    // A subfolder's file is mirrored under the result folder.
    EXPECT_TRUE(fs::exists(JoinPath(Result, "sub/in.bmp")));
    EXPECT_FALSE(fs::exists(JoinPath(Result, "outside.bmp")));
}

// Files dropped on the window from another folder come as absolute paths;
// their results are named after the file alone, beside the others.
TEST_F(ResizeJob, AbsoluteEntriesReadFromTheirFolderAndWriteIntoTheResultFolder) {
    const std::string elsewhere = Dir.File("elsewhere");
    fs::create_directory(elsewhere);
    WritePatternBmp(JoinPath(elsewhere, "far.bmp"), 12, 10);
    AddSources({"near.bmp"}, 12, 10);
    View.Entries = {"near.bmp", JoinPath(elsewhere, "far.bmp")};
    View.Current.SaveType = stPng;
    RunToEnd(Job);
    ASSERT_TRUE(View.Failures.empty()) << View.Failures[0];
    EXPECT_EQ(ResultFiles(), (std::vector<std::string>{"far.png", "near.png"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
}

TEST_F(ResizeJob, ReadsTheListAndSettingsAfreshAtEveryStep) {
    AddSources({"a.bmp", "b.bmp", "c.bmp", "d.bmp"});
    Job.Start();
    // Between entries the user switches to a conversion and then empties
    // most of the list.
    View.Current.SaveType = stBmp;
    View.Current.ImagePercent = 25;
    // The handler runs in the message step, which closes a tick, so b.bmp is already written when
    // the list shrinks.
    View.OnProcessMessages = [&] { View.Entries.resize(1); };
    Job.Tick();  // b.bmp, then the list shrinks to one entry
    // Count was taken by Start and does not follow the list, while the next tick checks its index
    // against the list as it is then.
    EXPECT_EQ(Job.Count(), 4);
    Job.Tick();  // index 2 lies past the list's end: the job ends
    EXPECT_FALSE(Job.Running());
    EXPECT_TRUE(View.Failures.empty());
    EXPECT_EQ(ResultFiles(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
    // The percentage set after Start applies from the next entry on: 8 * 25 / 100 = 2.
    EXPECT_EQ(ReadBmp(JoinPath(Result, "b.bmp"))->Width(), 2);
    ASSERT_EQ(View.Summaries.size(), 1u);
    EXPECT_EQ(View.Summaries[0].Written, 2);
    EXPECT_EQ(View.Summaries[0].Count, 4);
    EXPECT_EQ(View.Log.back(), "messages");
    EXPECT_EQ(*(View.Log.end() - 2), "result count Images: 1");
}

}  // namespace
