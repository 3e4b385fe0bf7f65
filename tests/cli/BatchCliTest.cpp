/*
 * Runs the skorvan-batch program as a child process and checks it from outside: exit status, exact
 * text on standard output and error, and the names, sizes, times and bytes of the files it writes.
 * The fixture fills a fresh source folder with small pictures of known sizes, a test adds what its
 * case needs, and Run leaves the output of the latest call in two strings that the assertions
 * read. The tests hold to three exit codes: 0 when the run succeeds, 1 when an entry or the source
 * folder fails, and 2 when the command line or the name list is refused. Some tests rebuild the
 * expected result in process with the resampler or the job and compare it with what the program
 * wrote. Tests that run the program more than once often reuse a result folder, so the order of
 * those runs matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "app/FileMask.h"
#include "app/JobFixtures.h"
#include "app/ResizeJob.h"
#include "image/Resample.h"
#include "image/Sharpen.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

std::string Quote(const std::string& s) { return ShellQuote(s); }

// Dir has to stay declared before Source, because members are initialised in declaration order and
// the constructor builds Source from Dir.
class BatchCli : public testing::Test {
protected:
    // The set covers a wide picture, a tall one with an upper-case extension, a square one of odd
    // side with a second dot in its name, and a text file that is no image. Many expected sizes
    // and counts below are worked out from these numbers, so a change here reaches most tests.
    BatchCli() : Source(Dir.File("pics")) {
        fs::create_directory(Source);
        WritePatternBmp(JoinPath(Source, "a.bmp"), 40, 30, 1);
        WritePatternBmp(JoinPath(Source, "B.BMP"), 20, 50, 2);
        WritePatternBmp(JoinPath(Source, "x.y.bmp"), 33, 33, 3);
        WriteFileBytes(JoinPath(Source, "notes.txt"), {'h', 'i'});
    }

    // Runs skorvan-batch in Cwd with the arguments (already quoted where
    // needed); keeps its standard output and error.
    int Run(const std::string& Arguments, const std::string& Cwd = "") {
        // The file is reused by later runs in the same test; the shell's redirection truncates it
        // each time, so Err holds the latest run only.
        const std::string err = Dir.File("stderr.txt");
        std::string command = Cwd.empty() ? "" : "cd " + Quote(Cwd) + " && ";
        command += Quote(SKORVAN_BATCH_EXE) + " " + Arguments + " 2>" + Quote(err);
        const int status = RunCommand(command, &Out);
        const auto bytes = ReadFileBytes(err);
        Err.assign(bytes.begin(), bytes.end());
        return status;
    }
    // For results saved as BMP only; tests with PNG, JPEG or WebP results compare names or bytes
    // instead.
    std::pair<int, int> SizeOf(const std::string& Path) {
        const auto b = ReadBmp(Path);
        return {b->Width(), b->Height()};
    }

    TempDir Dir;
    std::string Source;
    // Overwritten by each Run, so a test must check them before it starts the next one.
    std::string Out, Err;
};

TEST_F(BatchCli, ResizesEveryImageOfTheCurrentFolderIntoOut) {
    EXPECT_EQ(Run("", Source), 0) << Err;
    // Three, not four: with no names given, notes.txt is passed over without being counted or
    // reported. Compare ReportsEachFailureAndExitsOne, where naming it makes it a failure.
    EXPECT_EQ(Out, "Resized 3 of 3 images into out.\n");
    EXPECT_EQ(Err, "");  // no progress line when stderr is not a terminal
    // With no size option the pictures keep their size.
    EXPECT_EQ(SizeOf(JoinPath(Source, "out/a.bmp")), std::make_pair(40, 30));
    EXPECT_EQ(SizeOf(JoinPath(Source, "out/B.BMP")), std::make_pair(20, 50));
    EXPECT_FALSE(fs::exists(JoinPath(Source, "out/notes.txt")));
}

TEST_F(BatchCli, SourceResultSizeAndSaveTypeOptions) {
    // The test itself creates neither level of this path.
    const std::string result = Dir.File("res/ult");
    // Mixes the short form, the long form with "=" and the long form with a separate value, so
    // that all three are parsed in one command.
    EXPECT_EQ(Run("-s " + Quote(Source) + " --result=" + Quote(result) + " --max-side 16 -t bmp -q 90"), 0) << Err;
    EXPECT_EQ(Out, "Resized 3 of 3 images into " + result + ".\n");
    EXPECT_EQ(SizeOf(JoinPath(result, "a.bmp")), std::make_pair(16, 12));  // 16 x 30 / 40, exactly
    // 20 x 16 / 50 is 6.4, cut to 6. The extension is now lower case because -t bmp sets it;
    // without -t the result keeps the source's own "B.BMP".
    EXPECT_EQ(SizeOf(JoinPath(result, "B.bmp")), std::make_pair(6, 16));
    EXPECT_EQ(SizeOf(JoinPath(result, "x.y.bmp")), std::make_pair(16, 16));

    // Without -o the results go into "out" inside the source folder.
    EXPECT_EQ(Run("--source " + Quote(Source) + " --width 10 a.bmp"), 0) << Err;
    EXPECT_EQ(Out, "Resized 1 of 1 image into " + Source + "/out.\n");
    // 30 x 10 / 40 is 7.5 and the height is 7, so fractions are dropped, not rounded.
    EXPECT_EQ(SizeOf(JoinPath(Source, "out/a.bmp")), std::make_pair(10, 7));
    // Names on the command line replace the folder listing, so the other pictures are left alone.
    EXPECT_FALSE(fs::exists(JoinPath(Source, "out/B.BMP")));
}

TEST_F(BatchCli, ReportsEachFailureAndExitsOne) {
    // The good entry stands between two bad ones, which shows that a failure does not stop the
    // batch. The width for height 5 is 40 x 5 / 30 = 6.67, cut to 6.
    EXPECT_EQ(Run("-s " + Quote(Source) + " --height 5 missing.bmp a.bmp notes.txt"), 1);
    const std::string missing = JoinPath(Source, "missing.bmp");
    EXPECT_EQ(Err, "skorvan-batch: missing.bmp: Cannot open file " + missing + "\n"
                   "skorvan-batch: notes.txt: No image format for the extension .txt\n");
    EXPECT_EQ(Out, "Resized 1 of 3 images into " + Source + "/out; 2 failed.\n");
    EXPECT_EQ(SizeOf(JoinPath(Source, "out/a.bmp")), std::make_pair(6, 5));

    // A value of 0 is the job's error, for each entry.
    EXPECT_EQ(Run("-s " + Quote(Source) + " --percent 0 a.bmp"), 1);
    EXPECT_NE(Err.find("a.bmp: Invalid size value 0"), std::string::npos) << Err;
}

TEST_F(BatchCli, UsageErrorsExitTwoAndWriteNothing) {
    // Besides unknown options and malformed numbers, the list holds combinations that exclude each
    // other: names together with -r or --files-from, -0 without --files-from, and --shard with
    // overwrite. Shards count from 1, so both 0/3 and 4/3 are out of range. For --sharpen, 0 and
    // 10.5 are refused while 10 itself is accepted, as SharpenMasksTheResampledPicture shows.
    for (const char* arguments : {"--bogus", "-x", "--width", "--width abc", "--width 12x", "--max-side ''",
                                  "--percent 99999999999", "-t jpeg", "--save-as=BMP", "-q fast", "-q nan",
                                  "--help=yes", "--on-collision keep", "--dry-run=yes", "-0 a.bmp",
                                  "-r a.bmp", "--files-from - a.bmp", "--png-compression fastest",
                                  "--png-compression=", "--png-compression", "--sharpen=0", "--sharpen=-1",
                                  "--sharpen=10.5", "--sharpen=", "--sharpen=strong", "--sharpen=inf",
                                  "--to-srgb=yes", "--shard 0/3", "--shard 4/3",
                                  "--shard 3", "--shard a/b", "--shard 1/0", "--shard -1/3", "--shard 1/3x",
                                  "--shard=", "--shard 1/2 --on-collision overwrite"}) {
        // The case goes last on the line, so that a bare --width or --png-compression really has
        // no value after it.
        EXPECT_EQ(Run(std::string("-s ") + Quote(Source) + " " + arguments), 2) << arguments;
        EXPECT_NE(Err.find("Try 'skorvan-batch --help'"), std::string::npos) << arguments << ": " << Err;
        EXPECT_EQ(Out, "") << arguments;
    }
    // No -o is given, so a run that got past its arguments would have written to this folder.
    EXPECT_FALSE(fs::exists(JoinPath(Source, "out")));
}

TEST_F(BatchCli, HelpShowsEveryOption) {
    EXPECT_EQ(Run("--help"), 0);
    for (const char* option : {"Usage: skorvan-batch [OPTION]... [NAME]...", "--source", "--result", "--percent",
                               "--max-side", "--width", "--height", "--save-as", "--quality", "--jobs",
                               "--recursive", "--files-from", "--null", "--on-collision", "--no-enlarge",
                               "--no-auto-orient", "--strip", "--keep-time", "--keep-alpha", "--lossless",
                               "--fast", "--png-compression", "--max-size", "--name", "--sharpen[=AMOUNT]",
                               "--to-srgb", "--shard", "--dry-run", "--help"})
        EXPECT_NE(Out.find(option), std::string::npos) << option;
    EXPECT_EQ(Run("-h"), 0);
}

TEST_F(BatchCli, PngCompressionSettingsWriteValidFilesOfTheSamePixels) {
    // Photograph-like: a gradient with fine noise, where the settings' streams differ.
    TBitmap picture;
    // Three bytes a pixel, so a row of 300 pixels is the 900 bytes that the inner loop fills.
    picture.SetPixelFormat(px24bit);
    picture.SetWidth(300);
    picture.SetHeight(200);
    // A fixed seed makes the noise the same in each run, which keeps the size comparison below
    // repeatable.
    std::uint32_t seed = 7;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 900; ++x) {
            seed = seed * 1103515245u + 12345u;
            // The top four bits of the seed add noise of 0 to 15. Near the lower right corner the
            // sum passes 255, for example 224 + 99 + 15 = 338, and the cast wraps it to 82.
            picture.Scanline(y)[x] = static_cast<std::uint8_t>(x / 4 + y / 2 + int(seed >> 28));
        }
    picture.SaveToFile(JoinPath(Source, "photo.bmp"));
    std::map<std::string, Bytes> files;
    // "fast" has to come first: the other two settings are compared with its files, and operator[]
    // would hand them an empty entry if it had not been stored yet.
    for (const std::string setting : {"fast", "default", "best"}) {
        const std::string result = Dir.File(setting);
        ASSERT_EQ(Run("-s " + Quote(Source) + " -o " + Quote(result) + " -t png --png-compression " + setting), 0)
            << Err;
        std::string out;
        // The wildcard stays outside the quotes so that the shell expands it.
        EXPECT_EQ(RunCommand("pngcheck -q " + Quote(result) + "/*.png 2>&1", &out), 0) << setting << ": " << out;
        for (const std::string name : {"a.png", "B.png", "x.y.png", "photo.png"}) {
            const Bytes file = ReadFileBytes(JoinPath(result, name));
            if (setting != "fast") {
                // Compared in canonical form, since the settings may pack the same pixels into
                // different bytes.
                EXPECT_EQ(CanonicalPng(file), CanonicalPng(files["fast " + name])) << name;
            }
            files[setting + " " + name] = file;
        }
    }
    // The setting reaches the writer: a smaller file for more time.
    EXPECT_LT(files["best photo.png"].size(), files["fast photo.png"].size());
    // The default needs no option.
    EXPECT_EQ(Run("-s " + Quote(Source) + " -o " + Quote(Dir.File("plain")) + " -t png photo.bmp"), 0) << Err;
    // The whole file has to match byte for byte, so this also requires that repeated runs give
    // identical output.
    EXPECT_EQ(ReadFileBytes(Dir.File("plain/photo.png")), files["default photo.png"]);
}

// The mask goes over the resampled picture with the amount given; a bare
// --sharpen takes 0.5 and leaves the next argument a name.
TEST_F(BatchCli, SharpenMasksTheResampledPicture) {
    // Rebuilds the expected rows in process: 50 percent of 40 x 30 is 20 x 15, resampled with
    // Lanczos3 at radius 3 and then sharpened. An amount of 0 skips the mask and stands for a run
    // without the option.
    const auto expected = [&](float Amount) {
        auto source = ReadBmp(JoinPath(Source, "a.bmp"));
        TBitmap result;
        result.SetSize24Unfilled(20, 15, true);
        Stretch(*source, result, Lanczos3Filter, 3.0f);
        if (Amount > 0) Sharpen(result, Amount);
        return RowsRGB(result);
    };
    const auto written = [&](const std::string& Options) {
        const std::string result = Dir.File("res");
        // Without this, a run that wrote nothing would leave the previous call's a.bmp to be read
        // as its own result.
        fs::remove_all(result);
        EXPECT_EQ(Run("-s " + Quote(Source) + " -o " + Quote(result) + " --percent 50 -t bmp " + Options), 0) << Err;
        return RowsRGB(*ReadBmp(JoinPath(result, "a.bmp")));
    };
    EXPECT_EQ(written("a.bmp"), expected(0));
    EXPECT_EQ(written("--sharpen=1.75 a.bmp"), expected(1.75f));
    EXPECT_EQ(written("--sharpen=10 a.bmp"), expected(10));
    EXPECT_EQ(written("--sharpen a.bmp"), expected(0.5f));
    // If the mask changed nothing, the check above could not tell a sharpened result from a plain
    // one.
    EXPECT_NE(expected(0.5f), expected(0));
    // Out comes from the last run, the one with the bare --sharpen. One image of one shows that
    // a.bmp was taken as a name; otherwise the run would have covered the whole folder.
    EXPECT_EQ(Out, "Resized 1 of 1 image into " + Dir.File("res") + ".\n");
}

TEST_F(BatchCli, MissingSourceFolderExitsOne) {
    EXPECT_EQ(Run("-s " + Quote(Dir.File("none"))), 1);
    // rfind from position 0 returning 0 means "starts with"; the rest of the message is left open.
    EXPECT_EQ(Err.rfind("skorvan-batch: Cannot open folder " + Dir.File("none"), 0), 0u) << Err;
}

TEST_F(BatchCli, WritesTheSameBytesAsTheJobInProcess) {
    const std::string cliOut = Dir.File("cli"), jobOut = Dir.File("job");
    // Width 27 divides none of the source widths, so the comparison covers real resampling and not
    // a plain copy.
    ASSERT_EQ(Run("-s " + Quote(Source) + " -o " + Quote(cliOut) + " --width 27 -t bmp"), 0) << Err;

    // These settings have to say the same as the command line above, option for option; otherwise
    // the byte comparison below tests nothing useful.
    TRecordingView view;
    view.Current.SourceFolder = Source;
    view.Current.ResultFolder = jobOut;
    view.Current.SizeMode = smWidth;
    view.Current.ImageWidth = 27;
    view.Current.SaveType = stBmp;
    view.Entries = ListFolder(Source);
    TResizeJob job(view);
    RunToEnd(job);
    // Stops here on a failed entry, since comparing files that were never written would only hide
    // the cause.
    ASSERT_TRUE(view.Failures.empty());

    for (const char* name : {"a.bmp", "B.bmp", "x.y.bmp"})
        EXPECT_EQ(ReadFileBytes(JoinPath(cliOut, name)), ReadFileBytes(JoinPath(jobOut, name))) << name;
}

// ---- Options beyond the window ------------------------------------------------

std::vector<std::string> FilesBelow(const std::string& Folder) {
    // Returns the paths of the regular files at any depth, relative to Folder. Empty subfolders do
    // not show, and a missing folder gives an empty list just as an empty one does. Directory
    // iteration has no fixed order, hence the sort; it goes by byte value, so "B.BMP" comes before
    // "a.bmp" in the expected lists.
    std::vector<std::string> names;
    if (!fs::exists(Folder)) return names;
    for (const auto& e : fs::recursive_directory_iterator(Folder))
        if (e.is_regular_file()) names.push_back(fs::relative(e.path(), Folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(BatchCli, DryRunTellsWhatWouldHappenAndWritesNothing) {
    const std::string result = Dir.File("res");
    fs::create_directory(result);
    WritePatternBmp(JoinPath(result, "B.bmp"), 5, 5);  // an earlier run's
    // Needs a file system that tells upper from lower case; elsewhere this would overwrite a.bmp.
    WritePatternBmp(JoinPath(Source, "a.BMP"), 8, 6);  // a.bmp's result name too
    // Takes names only, so the check finds files added or removed but not a file rewritten in
    // place.
    const auto tree = [&] {
        auto names = FilesBelow(Source);
        for (const std::string& n : FilesBelow(result)) names.push_back("result/" + n);
        return names;
    };
    const auto before = tree();
    // The status is the one a real run would give: 1, because a.bmp would lose its name to a.BMP.
    // The existing B.bmp is only remarked on and does not count as a failure.
    EXPECT_EQ(Run("-n -s " + Quote(Source) + " -o " + Quote(result) + " --percent 50 -t bmp"), 1) << Err;
    // a.BMP sorts first and takes the name; the real run would fail a.bmp.
    EXPECT_EQ(Out, "a.BMP 8x6 -> " + result + "/a.bmp 4x3\n"
                   "a.bmp 40x30 -> " + result + "/a.bmp 20x15; collides with a.BMP, not written\n"
                   "B.BMP 20x50 -> " + result + "/B.bmp 10x25; replaces an existing file\n"
                   "x.y.bmp 33x33 -> " + result + "/x.y.bmp 16x16\n"
                   "Would resize 3 of 4 images into " + result + "; nothing was written.\n");
    EXPECT_EQ(tree(), before);
    // With rename, the line names the path the entry would take.
    EXPECT_EQ(Run("--dry-run --on-collision rename -s " + Quote(Source) + " -o " + Quote(result) + " -t bmp a.bmp a.BMP"), 0);
    EXPECT_NE(Out.find("a.BMP 8x6 -> " + result + "/a-1.bmp 8x6\n"), std::string::npos) << Out;
    EXPECT_EQ(tree(), before);
}

// A JPEG of cat.jpg's header with its frame size set to Width x Height and
// nothing after its first scan header: all a header read needs, while a
// decode would have to make up every pixel.
Bytes JpegHeaderDeclaring(int Width, int Height) {
    Bytes file = ReadFileBytes(TestData("jpeg/image-rs/progressive/cat.jpg"));
    // Starts behind the two-byte start marker and steps from segment to segment. The bound keeps
    // the highest byte touched, i + 8, inside the file.
    for (std::size_t i = 2; i + 9 < file.size();) {
        // The length is stored high byte first and counts its own two bytes but not the two of the
        // marker, which is why each step adds 2 to it.
        const std::size_t length = std::size_t(file[i + 2]) << 8 | file[i + 3];
        // C0 to C2 are the baseline, extended and progressive frame headers. Height comes before
        // width, after one byte of sample precision, and each has 16 bits: 16000 is written as 3E
        // 80. Larger values than 65535 would lose their upper bits.
        if (file[i + 1] >= 0xC0 && file[i + 1] <= 0xC2) {
            file[i + 5] = std::uint8_t(Height >> 8), file[i + 6] = std::uint8_t(Height);
            file[i + 7] = std::uint8_t(Width >> 8), file[i + 8] = std::uint8_t(Width);
        }
        // DA starts a scan: the cut keeps its header and drops the compressed data behind it.
        if (file[i + 1] == 0xDA) {
            file.resize(i + 2 + length);
            return file;
        }
        i += 2 + length;
    }
    return file;
}

TEST_F(BatchCli, DryRunReadsHeadersOnly) {
    const std::string pics = Dir.File("big");
    fs::create_directory(pics);
    // 16000 x 16000 is 256000000 pixels, just under the limit of 268435456 named in the error
    // below; 20000 x 20000 is 400000000, above it. The limit therefore has to be applied to the
    // header's size, before any decoding.
    WriteFileBytes(JoinPath(pics, "huge.jpg"), JpegHeaderDeclaring(16000, 16000));
    WriteFileBytes(JoinPath(pics, "over.jpg"), JpegHeaderDeclaring(20000, 20000));
    EXPECT_EQ(Run("-n -s " + Quote(pics) + " --max-side 2000 -t png"), 1) << Err;
    EXPECT_EQ(Out, "huge.jpg 16000x16000 -> " + pics + "/out/huge.png 2000x2000\n"
                   "Would resize 1 of 2 images into " + pics + "/out; nothing was written.\n");
    EXPECT_EQ(Err, "skorvan-batch: over.jpg: Image too large: 20000 x 20000 pixels (the limit is 268435456 pixels)\n");
    EXPECT_FALSE(fs::exists(JoinPath(pics, "out")));
}

TEST_F(BatchCli, CollisionPolicyFromTheCommandLineWithWorkers) {
    WritePatternBmp(JoinPath(Source, "a.BMP"), 8, 6);
    const std::string result = Dir.File("res");
    // The entry listed first owns the name, whichever of the three workers is done first.
    EXPECT_EQ(Run("-j 3 -s " + Quote(Source) + " -o " + Quote(result) + " -t bmp a.bmp a.BMP"), 1);
    EXPECT_EQ(Err, "skorvan-batch: a.BMP: a.bmp was already written for a.bmp in this batch\n");
    EXPECT_EQ(Out, "Resized 1 of 2 images into " + result + "; 1 failed.\n");
    EXPECT_EQ(SizeOf(JoinPath(result, "a.bmp")), std::make_pair(40, 30));
    // a.bmp is still there from the run before, yet only names taken in this batch count as
    // collisions. If the old file counted, a.bmp would move to a-1.bmp and that file would be 40 x
    // 30 instead of 8 x 6.
    EXPECT_EQ(Run("-j 3 --on-collision=rename -s " + Quote(Source) + " -o " + Quote(result) + " -t bmp a.bmp a.BMP"), 0) << Err;
    EXPECT_EQ(SizeOf(JoinPath(result, "a-1.bmp")), std::make_pair(8, 6));
    // With overwrite the last entry in the list wins, again independent of which worker finishes
    // last.
    EXPECT_EQ(Run("-j 3 --on-collision overwrite -s " + Quote(Source) + " -o " + Quote(result) + " -t bmp a.bmp a.BMP"), 0);
    EXPECT_EQ(SizeOf(JoinPath(result, "a.bmp")), std::make_pair(8, 6));
}

// Subfolders mirrored; the result folder inside the source is not read, a
// link to a folder (here one that leads back up, a loop) is not followed.
TEST_F(BatchCli, RecursiveMirrorsSubfoldersAndSkipsTheResultFolderAndLinks) {
    fs::create_directories(JoinPath(Source, "trip/day 1"));
    WritePatternBmp(JoinPath(Source, "trip/t.bmp"), 10, 10);
    WritePatternBmp(JoinPath(Source, "trip/day 1/d.bmp"), 12, 12);
    // The target is resolved from the folder that holds the link, so trip/up leads back to Source.
    fs::create_directory_symlink("..", JoinPath(Source, "trip/up"));
    // A result of an earlier run inside the source folder.
    fs::create_directories(JoinPath(Source, "out/trip"));
    // At 3 x 3 this stale file is easy to tell apart: the new result of trip/t.bmp is 5 x 5, and
    // reading the stale one as a source would raise the count to six.
    WritePatternBmp(JoinPath(Source, "out/trip/t.bmp"), 3, 3);
    EXPECT_EQ(Run("-r --percent 50", Source), 0) << Err;
    EXPECT_EQ(Out, "Resized 5 of 5 images into out.\n");
    EXPECT_EQ(FilesBelow(JoinPath(Source, "out")),
              (std::vector<std::string>{"B.BMP", "a.bmp", "trip/day 1/d.bmp", "trip/t.bmp", "x.y.bmp"}));
    EXPECT_EQ(SizeOf(JoinPath(Source, "out/trip/day 1/d.bmp")), std::make_pair(6, 6));
    EXPECT_EQ(SizeOf(JoinPath(Source, "out/trip/t.bmp")), std::make_pair(5, 5));
}

TEST_F(BatchCli, NoEnlargeKeepsSmallImagesAtTheirSize) {
    const std::string result = Dir.File("res");
    EXPECT_EQ(Run("--no-enlarge --max-side 45 -s " + Quote(Source) + " -o " + Quote(result)), 0) << Err;
    EXPECT_EQ(SizeOf(JoinPath(result, "a.bmp")), std::make_pair(40, 30));    // within 45: kept
    EXPECT_EQ(SizeOf(JoinPath(result, "B.BMP")), std::make_pair(18, 45));    // 50 high: reduced
    EXPECT_EQ(SizeOf(JoinPath(result, "x.y.bmp")), std::make_pair(33, 33));  // kept, still written
    // The same picture without the option grows: 30 x 45 / 40 is 33.75, cut to 33. It replaces the
    // 40 x 30 result of the first run.
    EXPECT_EQ(Run("--max-side 45 -s " + Quote(Source) + " -o " + Quote(result) + " a.bmp"), 0);
    EXPECT_EQ(SizeOf(JoinPath(result, "a.bmp")), std::make_pair(45, 33));
}

TEST_F(BatchCli, KeepTimeGivesResultsTheirSourceTime) {
    // Far enough back that a copied time cannot be mistaken for the time of the run.
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(JoinPath(Source, "a.bmp"), then);
    const std::string kept = Dir.File("kept"), fresh = Dir.File("fresh");
    EXPECT_EQ(Run("--keep-time -s " + Quote(Source) + " -o " + Quote(kept) + " a.bmp"), 0) << Err;
    EXPECT_EQ(Run("-s " + Quote(Source) + " -o " + Quote(fresh) + " a.bmp"), 0) << Err;
    EXPECT_EQ(fs::last_write_time(JoinPath(kept, "a.bmp")), then);
    // A fresh result lies about 400 days after the source's time; asking for 399 leaves a day of
    // slack.
    EXPECT_GT(fs::last_write_time(JoinPath(fresh, "a.bmp")), then + std::chrono::hours(24 * 399));
}

TEST_F(BatchCli, FilesFromReadsRelativeNamesAndRefusesEscapes) {
    fs::create_directory(JoinPath(Source, "sub"));
    WritePatternBmp(JoinPath(Source, "sub/s.bmp"), 14, 14);
    const std::string list = Dir.File("list.txt");
    const std::string result = Dir.File("res");
    // The empty line between the two names has to be skipped, not reported as an entry. The
    // subfolder in a listed name is mirrored in the result folder.
    WriteFileBytes(list, {'s', 'u', 'b', '/', 's', '.', 'b', 'm', 'p', '\n', '\n', 'a', '.', 'b', 'm', 'p', '\n'});
    EXPECT_EQ(Run("-s " + Quote(Source) + " -o " + Quote(result) + " --files-from " + Quote(list)), 0) << Err;
    EXPECT_EQ(FilesBelow(result), (std::vector<std::string>{"a.bmp", "sub/s.bmp"}));

    // NUL-separated from standard input, as find -print0 writes; a name may
    // hold a newline then.
    const std::string odd = "x\ny.bmp";
    WritePatternBmp(JoinPath(Source, odd), 6, 6);
    const std::string nul = Dir.File("nul");
    // The separators are added as single characters, because a string literal would end at the
    // first NUL.
    const std::string names = odd + '\0' + "B.BMP" + '\0';
    WriteFileBytes(nul, std::vector<unsigned char>(names.begin(), names.end()));
    fs::remove_all(result);
    EXPECT_EQ(Run("-s " + Quote(Source) + " -o " + Quote(result) + " --files-from - -0 <" + Quote(nul)), 0) << Err;
    EXPECT_EQ(FilesBelow(result), (std::vector<std::string>{"B.BMP", odd}));

    // Names that are absolute or lead out of the source folder stop the
    // batch before anything is written.
    fs::remove_all(result);
    // The second name leads out of the source folder and straight back to a picture that exists,
    // and is refused all the same. The third starts inside and only climbs out further along.
    for (const std::string& bad : {std::string("/etc/passwd"), std::string("../pics/a.bmp"), std::string("sub/../../x.bmp")}) {
        // Written without a final newline, so this also checks that the last name is still read.
        WriteFileBytes(list, std::vector<unsigned char>(bad.begin(), bad.end()));
        EXPECT_EQ(Run("-s " + Quote(Source) + " -o " + Quote(result) + " --files-from " + Quote(list)), 2) << bad;
        EXPECT_NE(Err.find("'" + bad + "' in the list"), std::string::npos) << Err;
        EXPECT_FALSE(fs::exists(result)) << bad;
    }
}

// ---- Name patterns --------------------------------------------------------------

TEST_F(BatchCli, NamePatternsNameEachResult) {
    fs::copy_file(TestData("webp/exif-orientation-6.webp"), JoinPath(Source, "side.webp"));  // 96x64, turned
    // touch reads the time as local, as {date} writes it.
    ASSERT_EQ(RunCommand("touch -d '2021-03-04 23:30' " + Quote(JoinPath(Source, "a.bmp"))), 0);
    struct TCase {
        std::string Options;
        std::map<std::string, std::pair<int, int>> Results;  // name: size, for the BMP results
    };
    // No real picture is 0 x 0, so the value can mark results whose size is not checked.
    const std::pair<int, int> any{0, 0};  // a WebP result: its name alone
    // Width and height in a name are those of the result: a.bmp at 50 percent becomes a-20x15. The
    // ext field keeps the source's letter case even when the result's extension is set separately,
    // and index counts from 1 in argument order, not by name.
    const std::vector<TCase> cases = {
        {"a.bmp B.BMP x.y.bmp", {{"a.bmp", {40, 30}}, {"B.BMP", {20, 50}}, {"x.y.bmp", {33, 33}}}},
        {"--name '{name}' a.bmp B.BMP x.y.bmp", {{"a.bmp", {40, 30}}, {"B.BMP", {20, 50}}, {"x.y.bmp", {33, 33}}}},
        {"--name '{name}-{width}x{height}' --percent 50 -t bmp a.bmp B.BMP x.y.bmp",
         {{"a-20x15.bmp", {20, 15}}, {"B-10x25.bmp", {10, 25}}, {"x.y-16x16.bmp", {16, 16}}}},
        {"--name '{ext}_{name}' a.bmp B.BMP x.y.bmp",
         {{"bmp_a.bmp", {40, 30}}, {"BMP_B.BMP", {20, 50}}, {"bmp_x.y.bmp", {33, 33}}}},
        // The place in the list as given, not padded.
        {"--name 'img {index}' -t bmp x.y.bmp a.bmp B.BMP",
         {{"img 1.bmp", {33, 33}}, {"img 2.bmp", {40, 30}}, {"img 3.bmp", {20, 50}}}},
        {"--name='{date}.{name}' a.bmp", {{"2021-03-04.a.bmp", {40, 30}}}},
        // The result's size upright, as the picture is written.
        {"--name '{width}x{height}' side.webp", {{"64x96.webp", any}}},
        {"--name '{width}x{height}' --no-auto-orient side.webp", {{"96x64.webp", any}}},
    };
    // A folder for each case, so that the full list of files can be compared without leftovers
    // from the case before.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        const std::string result = Dir.File("res" + std::to_string(i));
        ASSERT_EQ(Run("-s " + Quote(Source) + " -o " + Quote(result) + " " + c.Options), 0) << c.Options << ": " << Err;
        std::vector<std::string> names;
        for (const auto& [name, size] : c.Results) {
            names.push_back(name);
            if (size != any) {
                EXPECT_EQ(SizeOf(JoinPath(result, name)), size) << c.Options << ": " << name;
            }
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(FilesBelow(result), names) << c.Options;
    }
}

TEST_F(BatchCli, NamePatternsThatCouldNameNoFileAreRefused) {
    for (const auto& [pattern, reason] : std::vector<std::pair<std::string, std::string>>{
             {"", "the pattern is empty"},
             {"sub/{name}", "the pattern names the file only, so it cannot hold a \"/\""},
             {"/{name}", "the pattern names the file only, so it cannot hold a \"/\""},
             {"{nme}", "unknown field {nme} (fields are {name}, {ext}, {width}, {height}, {index} or {date})"},
             {"{}", "unknown field {}"},
             {"{name", "a brace without its pair"},
             {"name}", "a brace without its pair"},
             {"{{name}}", "a brace without its pair"},
             {"{na{me}", "a brace without its pair"},
             {".", "\".\" is no file name"},
             {"..", "\"..\" is no file name"},
         }) {
        // Quoting keeps the braces from the shell and turns the empty pattern into a real, empty
        // argument.
        EXPECT_EQ(Run("-s " + Quote(Source) + " --name " + Quote(pattern)), 2) << pattern;
        // A search, not an equality, so a reason in the table may be just the beginning of the
        // message, as with "unknown field {}".
        EXPECT_NE(Err.find("skorvan-batch: invalid name pattern '" + pattern + "' for --name: " + reason),
                  std::string::npos)
            << pattern << ": " << Err;
        EXPECT_EQ(Out, "") << pattern;
    }
    EXPECT_FALSE(fs::exists(JoinPath(Source, "out")));

    // A name that only some entries empty fails those entries: ".bmp" has
    // the empty {name}. The default keeps its name as it always has.
    WritePatternBmp(JoinPath(Source, ".bmp"), 4, 4);
    const std::string result = Dir.File("res");
    // The pattern itself is valid, so the run starts and only the entry fails: exit code 1, not 2.
    // For a.bmp the same pattern gives ".a.png".
    EXPECT_EQ(Run("-s " + Quote(Source) + " -o " + Quote(result) + " --name '.{name}' -t png .bmp a.bmp"), 1);
    EXPECT_EQ(Err, "skorvan-batch: .bmp: The name pattern \".{name}\" gives \".\" here, which is no file name\n");
    EXPECT_EQ(Run("-s " + Quote(Source) + " -o " + Quote(result) + " --name '{name}{name}' -t png .bmp"), 1);
    EXPECT_EQ(Err, "skorvan-batch: .bmp: The name pattern \"{name}{name}\" gives an empty name here\n");
    EXPECT_EQ(Run("-s " + Quote(Source) + " -o " + Quote(result) + " -t png .bmp"), 0) << Err;
    // The folder was not cleared between the three runs: ".a.png" is from the first and ".png"
    // from the last, while the second wrote nothing.
    EXPECT_EQ(FilesBelow(result), (std::vector<std::string>{".a.png", ".png"}));
}

// Patterned names meet, rename and show in a dry run as plain ones do; a
// subfolder stays in front of the pattern.
TEST_F(BatchCli, PatternedNamesMeetAsPlainNamesDo) {
    const std::string result = Dir.File("res");
    EXPECT_EQ(Run("-s " + Quote(Source) + " -o " + Quote(result) + " --name pic -t bmp"), 1);
    EXPECT_EQ(Err, "skorvan-batch: B.BMP: pic.bmp was already written for a.bmp in this batch\n"
                   "skorvan-batch: x.y.bmp: pic.bmp was already written for a.bmp in this batch\n");
    EXPECT_EQ(FilesBelow(result), (std::vector<std::string>{"pic.bmp"}));

    fs::remove_all(result);
    // The numbers follow the list order even with two workers: a.bmp gets pic, B.BMP pic-1 and
    // x.y.bmp pic-2.
    EXPECT_EQ(Run("-j 2 -s " + Quote(Source) + " -o " + Quote(result) + " --name pic -t bmp --on-collision rename"), 0)
        << Err;
    EXPECT_EQ(SizeOf(JoinPath(result, "pic.bmp")), std::make_pair(40, 30));
    EXPECT_EQ(SizeOf(JoinPath(result, "pic-1.bmp")), std::make_pair(20, 50));
    EXPECT_EQ(SizeOf(JoinPath(result, "pic-2.bmp")), std::make_pair(33, 33));

    fs::create_directory(JoinPath(Source, "sub"));
    WritePatternBmp(JoinPath(Source, "sub/s.bmp"), 14, 14);
    WritePatternBmp(JoinPath(Source, "a.BMP"), 40, 8);  // a.bmp's width: meets it by {width}
    // Both widths of 40 become 20, so the two entries meet at a-20.bmp although their heights
    // differ. A pattern with a size in it can only be checked for collisions once each picture's
    // size is known.
    EXPECT_EQ(Run("-n -r -s " + Quote(Source) + " -o " + Quote(result) + " --name '{name}-{width}' --percent 50 -t bmp"),
              1);
    EXPECT_EQ(Out, "a.BMP 40x8 -> " + result + "/a-20.bmp 20x4\n"
                   "a.bmp 40x30 -> " + result + "/a-20.bmp 20x15; collides with a.BMP, not written\n"
                   "B.BMP 20x50 -> " + result + "/B-10.bmp 10x25\n"
                   "x.y.bmp 33x33 -> " + result + "/x.y-16.bmp 16x16\n"
                   "sub/s.bmp 14x14 -> " + result + "/sub/s-7.bmp 7x7\n"
                   "Would resize 4 of 5 images into " + result + "; nothing was written.\n");
    EXPECT_EQ(Run("-n -r -s " + Quote(Source) + " -o " + Quote(result) +
                  " --name '{name}-{width}' --percent 50 -t bmp --on-collision rename"),
              0);
    // The number goes behind the complete patterned name, not behind the {name} part.
    EXPECT_NE(Out.find("a.bmp 40x30 -> " + result + "/a-20-1.bmp 20x15\n"), std::string::npos) << Out;
}

// The header a size pattern reads to name an entry leaves nothing behind
// when the entry then fails on its name: the next JPEG result is the same
// as with plain names (a progressive source read would make it progressive).
TEST_F(BatchCli, AnEntryFailedOnItsNameLeavesNoFormatMemory) {
    const std::string pics = Dir.File("jpegs");
    fs::create_directory(pics);
    WritePatternBmp(JoinPath(pics, "c.bmp"), 64, 48, 4);
    fs::copy_file(TestData("jpeg/wuffs/peacock.progressive.jpeg"), JoinPath(pics, "c.jpeg"));
    WritePatternBmp(JoinPath(pics, "d.bmp"), 64, 48, 5);
    const std::string plain = Dir.File("plain"), named = Dir.File("named");
    // c.bmp and c.jpeg both want c.jpg, so the second fails here too; this run supplies the
    // reference bytes for d.
    EXPECT_EQ(Run("-s " + Quote(pics) + " -o " + Quote(plain) + " --width 32 -t jpg c.bmp c.jpeg d.bmp"), 1);
    EXPECT_EQ(Run("-s " + Quote(pics) + " -o " + Quote(named) + " --width 32 -t jpg --name '{name}-{width}' c.bmp c.jpeg d.bmp"), 1);
    EXPECT_EQ(Err, "skorvan-batch: c.jpeg: c-32.jpg was already written for c.bmp in this batch\n");
    EXPECT_EQ(ReadFileBytes(JoinPath(named, "d-32.jpg")), ReadFileBytes(JoinPath(plain, "d.jpg")));
    // Listed without the failing entry in between, the header is read and counts.
    EXPECT_EQ(Run("-s " + Quote(pics) + " -o " + Quote(named) + " --width 32 -t jpg --name '{name}-{width}' c.jpeg d.bmp"), 0);
    EXPECT_NE(ReadFileBytes(JoinPath(named, "d-32.jpg")), ReadFileBytes(JoinPath(plain, "d.jpg")));
}

// On a terminal (here the pseudo-terminal of script(1)) the progress line
// counts the images and, once there is a rate, shows it and the time left.
TEST_F(BatchCli, ProgressLineOnATerminal) {
    if (RunCommand("command -v script >/dev/null") != 0) GTEST_SKIP() << "script (bsdutils) is missing";
    // Six pictures on top of the fixture's three make the nine counted below.
    for (int i = 0; i < 6; ++i) WritePatternBmp(JoinPath(Source, "big" + std::to_string(i) + ".bmp"), 1200, 900, i);
    std::string out;
    // Run cannot be used here, as it sends standard error to a file. The command is quoted twice:
    // the inner quotes are for the shell that script starts, the outer ones pass the whole command
    // as one argument. With -e script returns the program's own exit status, and /dev/null takes
    // the place of its log file.
    ASSERT_EQ(RunCommand("script -qec " + Quote(Quote(SKORVAN_BATCH_EXE) + " -j 2 -t png -s " + Quote(Source)) +
                             " /dev/null",
                         &out),
              0)
        << out;
    // The pseudo-terminal carries both output streams, so the progress line and the final summary
    // are found in the same text.
    EXPECT_NE(out.find("[9/9 "), std::string::npos) << out;
    EXPECT_NE(out.find(" images/s "), std::string::npos) << out;
    EXPECT_NE(out.find(" s left] Resize: "), std::string::npos) << out;
    EXPECT_NE(out.find("Resized 9 of 9 images"), std::string::npos) << out;
}

}  // namespace
