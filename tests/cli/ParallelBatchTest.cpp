// skorvan-batch with several workers writes what it writes with one: the
// same files, bytes, failure lines and summary, over the whole corpus and
// over a batch along which every carried setting changes.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

#include "app/FileMask.h"
#include "app/JobFixtures.h"
#include "app/ResizeJob.h"
#include "gif/GIFImage.h"
#include "jpeg/JPEGImage.h"
#include "png/PNGObject.h"
#include "support/TestSupport.h"
#include "tga/Targa.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// Takes one run of the batch executable as the reference and demands the same status, output and
// file bytes from runs spread over workers or shares. RunInto starts the command and gathers what
// it left into a TRun. ExpectSameRuns compares two of these directly, while RunShares first merges
// the runs of N shares into one for ExpectSameAsOneRun. The sources are a corpus folder, a mixed
// list whose forms keep changing, and five files whose result names meet. The last test interrupts
// a run and checks that its results are an unbroken start of the list.
struct TRun {
    int Status = 0;
    std::string Out, Err;
    std::map<std::string, Bytes> Files;  // the result folder
};

// skorvan-batch over Source into Out, with --jobs Jobs.
TRun RunInto(const TempDir& Dir, const std::string& Source, const std::string& out, const std::string& Arguments,
             int Jobs) {
    // Each run overwrites this file, so runs in one TempDir must follow one another and the text
    // is read before the next starts.
    const std::string err = Dir.File("stderr.txt");
    TRun run;
    run.Status = RunCommand(ShellQuote(SKORVAN_BATCH_EXE) + " -s " + ShellQuote(Source) + " -o " + ShellQuote(out) +
                                " -j " + std::to_string(Jobs) + " " + Arguments + " 2>" + ShellQuote(err),
                            &run.Out);
    const Bytes text = ReadFileBytes(err);
    run.Err.assign(text.begin(), text.end());
    // The summary names the folder; the rest must match as it stands.
    const std::size_t at = run.Out.find(out);
    // "into /tmp/x/out3." becomes "into OUT.", so runs into different folders can be compared, and
    // RunShares can look for the fixed word.
    if (at != std::string::npos) run.Out.replace(at, out.size(), "OUT");
    // A run may end without having made its folder, and iterating over a missing one throws. Files
    // then stays empty. In a folder used before, it also takes in the earlier results.
    if (fs::exists(out))
        for (const auto& e : fs::directory_iterator(out)) run.Files[e.path().filename().string()] = ReadFileBytes(e.path());
    return run;
}

// skorvan-batch over Source into a new folder of Dir, with --jobs Jobs.
TRun RunBatch(const TempDir& Dir, const std::string& Source, const std::string& Arguments, int Jobs) {
    // Keeps counting across calls, so no run finds the results of an earlier one in its folder.
    static int serial = 0;
    return RunInto(Dir, Source, Dir.File("out" + std::to_string(++serial)), Arguments, Jobs);
}

// The same names with the same bytes.
void ExpectSameFiles(const std::map<std::string, Bytes>& Expected, const std::map<std::string, Bytes>& Actual) {
    // With equal counts, finding every expected name is enough: there is no room left for an extra
    // one.
    ASSERT_EQ(Actual.size(), Expected.size());
    for (const auto& [name, bytes] : Expected) {
        const auto other = Actual.find(name);
        ASSERT_NE(other, Actual.end()) << name;
        // Compared as a plain truth value so that a mismatch prints the name and not the bytes of
        // two files.
        EXPECT_TRUE(other->second == bytes) << name;
    }
}

void ExpectSameRuns(const TRun& One, const TRun& Many, int Jobs) {
    SCOPED_TRACE("--jobs " + std::to_string(Jobs));
    EXPECT_EQ(Many.Status, One.Status);
    EXPECT_EQ(Many.Out, One.Out);
    // Compared unsorted: with several workers the failure lines must still come in the order one
    // worker gives them.
    EXPECT_EQ(Many.Err, One.Err);
    ExpectSameFiles(One.Files, Many.Files);
}

// ---- The whole corpus -------------------------------------------------------------------

class ParallelCorpus : public testing::TestWithParam<TSaveType> {};

TEST_P(ParallelCorpus, WritesTheSameAsOneAtATime) {
    TempDir dir;
    const std::string args = std::string("--percent 25 -t ") + SaveTypeText(GetParam());
    const TRun one = RunBatch(dir, FlatCorpusFolder(), args, 1);
    // Damaged files are among them, and most files are written.
    EXPECT_EQ(one.Status, 1);
    // Two runs that wrote and reported nothing would also be equal, so the reference has to show
    // both failures and results before it is compared.
    EXPECT_NE(one.Err.find("skorvan-batch: "), std::string::npos);
    EXPECT_GT(one.Files.size(), 500u);
    for (int jobs : {2, 4}) ExpectSameRuns(one, RunBatch(dir, FlatCorpusFolder(), args, jobs), jobs);
}

// The last argument names each instance after its save type, where the listing would otherwise
// show an index.
INSTANTIATE_TEST_SUITE_P(SaveTypes, ParallelCorpus, testing::Values(stSource, stBmp, stJpg, stGif, stPng, stTga),
                         [](const testing::TestParamInfo<TSaveType>& i) { return std::string(SaveTypeText(i.param)); });

// ---- A batch along which every carried setting changes -------------------------------------

std::unique_ptr<TBitmap> Pattern(int Seed) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(px24bit);
    // Sizes run from 48x30 to 52x32. Seed 7 gives 50x31, since 7 % 5 is 2 and 7 % 3 is 1.
    b->SetWidth(48 + Seed % 5);
    b->SetHeight(30 + Seed % 3);
    for (int y = 0; y < b->Height(); ++y) {
        std::uint8_t* row = b->Scanline(y);
        for (int x = 0; x < b->Width(); ++x) {
            // The cast wraps values past 255: at x 10 with seed 7 the sum is 330, stored as 74.
            // The seed enters all three channels, so pictures of the same size still differ.
            row[x * 3] = static_cast<std::uint8_t>(x * 5 + Seed * 40);
            row[x * 3 + 1] = static_cast<std::uint8_t>(y * 7 + x * Seed);
            row[x * 3 + 2] = static_cast<std::uint8_t>((x ^ y) * 9 + Seed);
        }
    }
    return b;
}

// One source file in a given form: JPEG progressive or not, PNG
// interlaced or not, GIF with a background index and aspect ratio, TGA of
// a type and depth (32 bits with an alpha that varies), or BMP.
struct TSource {
    std::string Name;
    std::function<void(const std::string& Path, const TBitmap& Picture)> Write;
};

TSource Jpeg(const std::string& Name, bool Progressive) {
    // Captured by value, because the function is called after Jpeg has returned and its parameters
    // are gone. The other makers with settings do the same.
    return {Name, [=](const std::string& Path, const TBitmap& Picture) {
                TJPEGImage jpeg;
                jpeg.ProgressiveOutput = Progressive;
                jpeg.Assign(&Picture);
                jpeg.SaveToFile(Path);
            }};
}
TSource Png(const std::string& Name, TInterlaceMethod Interlace) {
    return {Name, [=](const std::string& Path, const TBitmap& Picture) {
                TPNGObject png;
                png.InterlaceMethod = Interlace;
                png.Assign(&Picture);
                png.SaveToFile(Path);
            }};
}
TSource Gif(const std::string& Name, std::uint8_t Background, std::uint8_t Aspect) {
    return {Name, [=](const std::string& Path, const TBitmap& Picture) {
                TGIFImage gif;
                // FormOf reads this value and the aspect ratio back from the header of GIF
                // results.
                gif.ScreenHeader.ScreenDescriptor.BackgroundColorIndex = Background;
                gif.ScreenHeader.ScreenDescriptor.AspectRatio = Aspect;
                gif.Assign(&Picture);
                gif.SaveToFile(Path);
            }};
}
TSource Tga(const std::string& Name, TTargaType Type, TTargaColorDepthType Depth) {
    return {Name, [=](const std::string& Path, const TBitmap& Picture) {
                TTarga targa;
                targa.SetForm({Type, Depth});
                // A copy of the picture itself serves as the alpha image, which is how the opacity
                // comes to vary.
                TBitmap alpha;
                alpha.Assign(&Picture);
                targa.SetSaveImage(Picture, alpha);
                targa.SaveToFile(Path);
            }};
}
TSource Bmp(const std::string& Name) {
    return {Name, [](const std::string& Path, const TBitmap& Picture) {
                TBitmap copy;
                copy.Assign(&Picture);
                copy.SaveToFile(Path);
            }};
}

class ParallelMixed : public testing::Test {
protected:
    ParallelMixed() : Source(Dir.File("mixed")) {
        fs::create_directory(Source);
        // Within each format, every source differs in form from the one before it: the JPEGs
        // alternate, so do the PNGs, and the GIFs and TGAs change header values or type and depth.
        // A setting carried from the wrong entry therefore shows. The two-digit numbers make name
        // order equal list order.
        const std::vector<TSource> sources = {
            Jpeg("m01.jpg", true),   Png("m02.png", imAdam7), Gif("m03.gif", 3, 49),
            Tga("m04.tga", ttRLETrueColorImage, cd24bit),     Bmp("m05.bmp"),
            Jpeg("m06.jpeg", false), Png("m07.png", imNone),  Tga("m08.tga", ttTrueColorImage, cd32bit),
            Gif("m09.gif", 0, 0),    Bmp("m10.bmp"),          Tga("m11.tga", ttTrueColorImage, cd16bit),
            Jpeg("m12.jpg", true),   Gif("m13.gif", 200, 17), Png("m14.png", imAdam7),
            Tga("m15.tga", ttTrueColorImage, cd24bit),        Bmp("m16.bmp"),
            Jpeg("m17.jpg", false),  Tga("m18.tga", ttRLETrueColorImage, cd24bit),
            Png("m19.png", imNone),  Gif("m20.gif", 9, 1),    Tga("m21.tga", ttTrueColorImage, cd32bit),
            Bmp("m22.bmp"),          Jpeg("m23.jpg", true),
        };
        int seed = 0;
        for (const TSource& s : sources) {
            s.Write(JoinPath(Source, s.Name), *Pattern(++seed));
            // Each name brings its own leading space, so Names can be appended straight to the
            // options. Passing the names fixes the order of the batch.
            Names += " " + s.Name;
        }
    }

    // Declared ahead of Source, whose initializer calls Dir.File: members are built in the order
    // of declaration.
    TempDir Dir;
    std::string Source;
    std::string Names;  // in list order
};

// The bytes of a result that show the form it took from the memory.
std::string FormOf(const std::string& Extension, const Bytes& File) {
    if (Extension == ".jpg") {
        // The first frame marker decides: FF C0 is baseline, FF C2 progressive. It stands ahead of
        // the compressed data, where an FF byte is followed by zero or a restart marker and so
        // cannot be mistaken for one.
        for (std::size_t i = 0; i + 1 < File.size(); ++i)
            if (File[i] == 0xFF && (File[i + 1] == 0xC0 || File[i + 1] == 0xC2))
                return File[i + 1] == 0xC2 ? "progressive" : "baseline";
        return "?";
    }
    // The signature takes 8 bytes, the chunk's length and type 8, width and height 8, and four
    // single-byte fields come next, which puts the interlace byte at 28. at() throws if the file
    // is shorter.
    if (Extension == ".png") return "interlace " + std::to_string(File.at(28));
    // Six bytes of signature and version, four of screen size and one of flags come before the
    // background index at 11 and the aspect ratio at 12.
    if (Extension == ".gif") return "screen " + std::to_string(File.at(11)) + "/" + std::to_string(File.at(12));
    if (Extension == ".tga") return "type " + std::to_string(File.at(2)) + " depth " + std::to_string(File.at(16));
    return "";
}

TEST_F(ParallelMixed, EveryCarriedSettingChangesAndTheResultsStayTheSame) {
    for (TSaveType type : {stSource, stBmp, stJpg, stGif, stPng, stTga}) {
        SCOPED_TRACE(SaveTypeText(type));
        const std::string args = std::string("--percent 70 -t ") + SaveTypeText(type) + Names;
        const TRun one = RunBatch(Dir, Source, args, 1);
        ASSERT_EQ(one.Status, 0) << one.Err;
        ASSERT_EQ(one.Files.size(), 23u);
        // Results of the source type have mixed extensions, and FormOf has nothing to tell for
        // BMP, so the count is made for the other four.
        if (type != stSource && type != stBmp) {
            // Along the list the form of the results changes several times.
            const std::string ext = std::string(".") + SaveTypeText(type);
            int changes = 0;
            std::string last;
            // The map runs in name order, which is list order here. For JPEG the form turns at
            // m06, m12, m17 and m23, which makes the four changes asked for below. Without them,
            // equal runs would prove little about carried settings.
            for (const auto& [name, bytes] : one.Files) {
                const std::string form = FormOf(ext, bytes);
                if (!last.empty() && form != last) ++changes;
                last = form;
            }
            EXPECT_GE(changes, 4);
        }
        for (int jobs : {2, 4}) ExpectSameRuns(one, RunBatch(Dir, Source, args, jobs), jobs);
    }
}

// ---- Shares ------------------------------------------------------------------------------

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    for (std::size_t begin = 0; begin < Text.size();) {
        // A last line without a newline ends at the end of the text and is kept. A final newline
        // adds no empty line, but an empty line in the middle stays.
        const std::size_t end = std::min(Text.find('\n', begin), Text.size());
        lines.push_back(Text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// Images written and counted by a summary line ("Resized 3 of 4 images
// of share 1/2 into OUT"), or -1s.
std::pair<int, int> Tally(const std::string& Out) {
    for (const std::string verb : {"Resized ", "Would resize "})
        for (std::size_t at = Out.find(verb); at != std::string::npos; at = Out.find(verb, at + 1)) {
            int written = 0, total = 0;
            // Room for five letters and the terminator. %5s stops after five, so "image" and
            // "images" both read as "image", and a line counting something else is passed over.
            char noun[6] = {};
            if (std::sscanf(Out.c_str() + at + verb.size(), "%d of %d %5s", &written, &total, noun) == 3 &&
                std::string(noun) == "image")
                return {written, total};
        }
    return {-1, -1};
}

// The N shares of a batch, all into one folder or each into its own, run
// from the last to the first: a share in a shared folder meets results of
// the shares after it that one run would not have written yet. Gives what
// they wrote together: the highest status, the summaries' tallies in one
// line, the failure lines sorted, and the files (a name in two folders is
// kept twice, under "name (K)", to be caught).
TRun RunShares(const TempDir& Dir, const std::string& Source, const std::string& Arguments, int N, bool OneFolder) {
    // Separate from the counter in RunBatch; the two use different folder names, so they cannot
    // meet.
    static int serial = 0;
    const std::string base = Dir.File("shares" + std::to_string(++serial));
    TRun all;
    std::vector<std::string> failures;
    int written = 0, count = 0;
    for (int k = N; k >= 1; --k) {
        const std::string share = std::to_string(k) + "/" + std::to_string(N);
        SCOPED_TRACE("--shard " + share);
        const TRun run = RunInto(Dir, Source, OneFolder ? base : base + "-" + std::to_string(k),
                                 Arguments + " --shard " + share, 2);
        // Even a share with no entries has to print its summary, naming the share it was given.
        EXPECT_NE(run.Out.find(" of share " + share + " into OUT"), std::string::npos) << run.Out;
        const auto [w, c] = Tally(run.Out);
        written += w, count += c;
        // One failing share is enough to make the whole count as failed, as one failing entry does
        // in a single run.
        all.Status = std::max(all.Status, run.Status);
        for (const std::string& line : Lines(run.Err)) failures.push_back(line);
        // In a shared folder each run also lists what the shares before it wrote, so a repeated
        // name is expected. In separate folders it means two shares wrote the same result, and the
        // extra entry makes the file count differ from the reference.
        for (const auto& [name, bytes] : run.Files)
            if (!all.Files.emplace(name, bytes).second && !OneFolder)
                all.Files[name + " (" + std::to_string(k) + ")"] = bytes;
    }
    // The shares run last to first and each holds entries from along the list, so the order of a
    // single run cannot be rebuilt. ExpectSameAsOneRun sorts the reference's lines in the same
    // way.
    std::sort(failures.begin(), failures.end());
    for (const std::string& line : failures) all.Err += line + "\n";
    all.Out = std::to_string(written) + " of " + std::to_string(count);
    return all;
}

void ExpectSameAsOneRun(const TRun& One, const TRun& Shares, int N, bool OneFolder) {
    SCOPED_TRACE(std::to_string(N) + (OneFolder ? " shares into one folder" : " shares into folders of their own"));
    EXPECT_EQ(Shares.Status, One.Status);
    const auto [w, c] = Tally(One.Out);
    // The shares' counts must add up to those of one run: 3 of 3 and 2 of 2 give "5 of 5". An
    // entry skipped or taken twice changes the total.
    EXPECT_EQ(Shares.Out, std::to_string(w) + " of " + std::to_string(c));
    auto failures = Lines(One.Err);
    std::sort(failures.begin(), failures.end());
    std::string sorted;
    for (const std::string& line : failures) sorted += line + "\n";
    EXPECT_EQ(Shares.Err, sorted);
    ExpectSameFiles(One.Files, Shares.Files);
}

class ShardCorpus : public testing::TestWithParam<TSaveType> {};

TEST_P(ShardCorpus, TheSharesTogetherWriteWhatOneRunWrites) {
    TempDir dir;
    const std::string args = std::string("--percent 25 -t ") + SaveTypeText(GetParam());
    const TRun one = RunBatch(dir, FlatCorpusFolder(), args, 2);
    EXPECT_EQ(one.Status, 1);
    EXPECT_GT(one.Files.size(), 500u);
    // A single share must equal a plain run. The case of three is the one that writes into a
    // shared folder.
    for (const auto& [n, oneFolder] : {std::pair{1, false}, {2, false}, {3, true}, {7, false}})
        ExpectSameAsOneRun(one, RunShares(dir, FlatCorpusFolder(), args, n, oneFolder), n, oneFolder);
}

// The source type keeps every form of its source; JPEG results take the
// progressive form of the last JPEG before them, wherever its share.
INSTANTIATE_TEST_SUITE_P(SaveTypes, ShardCorpus, testing::Values(stSource, stJpg),
                         [](const testing::TestParamInfo<TSaveType>& i) { return std::string(SaveTypeText(i.param)); });

TEST_F(ParallelMixed, EachShareCarriesTheFormsOfTheEntriesBeforeIt) {
    for (TSaveType type : {stSource, stJpg, stGif, stPng, stTga}) {
        SCOPED_TRACE(SaveTypeText(type));
        const std::string args = std::string("--percent 70 -t ") + SaveTypeText(type) + Names;
        const TRun one = RunBatch(Dir, Source, args, 1);
        ASSERT_EQ(one.Status, 0) << one.Err;
        // With two shares m11.tga falls to the first and m06.jpeg to the second, yet the JPEG made
        // from m11.tga must take its form from m06.jpeg. A share therefore has to know the forms
        // of entries it does not write.
        for (int n : {2, 3, 7}) ExpectSameAsOneRun(one, RunShares(Dir, Source, args, n, n == 3), n, n == 3);
    }
}

// Five sources that all become a*.jpg: a-1.bmp takes its own name first,
// the rest meet at a.jpg, with the later ones in other shares.
class ShardCollisions : public testing::Test {
protected:
    ShardCollisions() : Source(Dir.File("meet")) {
        fs::create_directory(Source);
        int seed = 0;
        for (const TSource& s : {Bmp("a-1.bmp"), Bmp("a.bmp"), Gif("a.gif", 1, 0), Png("a.png", imNone),
                                 Tga("a.tga", ttTrueColorImage, cd24bit)})
            s.Write(JoinPath(Source, s.Name), *Pattern(++seed));
    }

    TempDir Dir;
    std::string Source;
};

TEST_F(ShardCollisions, NamesMeetAsInOneRun) {
    for (const char* policy : {"fail", "rename"}) {
        SCOPED_TRACE(policy);
        const std::string args = std::string("-t jpg --on-collision ") + policy;
        const TRun one = RunBatch(Dir, Source, args, 1);
        if (std::string(policy) == "rename") {
            ASSERT_EQ(one.Status, 0) << one.Err;
            std::vector<std::string> names;
            for (const auto& [name, bytes] : one.Files) names.push_back(name);
            // a-1.jpg already belongs to a-1.bmp, so the numbers for the sources that meet at
            // a.jpg go on from 2. The hyphen sorts before the dot, which puts a.jpg last.
            EXPECT_EQ(names, (std::vector<std::string>{"a-1.jpg", "a-2.jpg", "a-3.jpg", "a-4.jpg", "a.jpg"}));
        } else {
            // The message names the first taker, a.bmp, and not the nearer a.gif or a.png. With
            // two shares a.bmp is in the other share, and the line must still read the same.
            ASSERT_EQ(one.Status, 1);
            EXPECT_NE(one.Err.find("skorvan-batch: a.tga: a.jpg was already written for a.bmp in this batch\n"),
                      std::string::npos)
                << one.Err;
        }
        // Seven shares for five sources leave some with nothing to do; these must succeed and add
        // nothing.
        for (int n : {2, 3, 7})
            for (bool oneFolder : {true, false})
                ExpectSameAsOneRun(one, RunShares(Dir, Source, args, n, oneFolder), n, oneFolder);
    }
}

TEST_F(ShardCollisions, DryRunPrintsTheSharesLines) {
    const std::string out = Dir.File("never");
    // Joins stderr to stdout, so an unexpected warning would show up as an extra line in the
    // comparisons.
    const auto lines = [&](const std::string& Extra) {
        std::string text;
        RunCommand(ShellQuote(SKORVAN_BATCH_EXE) + " -n -t jpg --on-collision rename -s " + ShellQuote(Source) +
                       " -o " + ShellQuote(out) + " " + Extra + " 2>&1",
                   &text);
        return Lines(text);
    };
    const auto one = lines("");
    // Five entries and the summary.
    ASSERT_EQ(one.size(), 6u);
    // Shares take entries in turn: the first gets the 1st, 3rd and 5th, the second the 2nd and
    // 4th. Their lines must be those of the full run word for word, including names chosen because
    // of entries in the other share.
    const auto first = lines("--shard 1/2"), second = lines("--shard 2/2");
    EXPECT_EQ(first, (std::vector<std::string>{one[0], one[2], one[4],
                                               "Would resize 3 of 3 images of share 1/2 into " + out +
                                                   "; nothing was written."}));
    EXPECT_EQ(second, (std::vector<std::string>{one[1], one[3],
                                                "Would resize 2 of 2 images of share 2/2 into " + out +
                                                    "; nothing was written."}));
    EXPECT_EQ(lines("--shard 6/7"),
              (std::vector<std::string>{"Would resize 0 of 0 images of share 6/7 into " + out +
                                        "; nothing was written."}));
    // A dry run may not even create the result folder.
    EXPECT_FALSE(fs::exists(out));
}

// ---- Ctrl-C ------------------------------------------------------------------------------

TEST(ParallelInterrupt, CtrlCEndsAfterTheImagesInFlight) {
    TempDir dir;
    const std::string src = dir.File("src"), out = dir.File("out");
    fs::create_directory(src);
    for (int i = 0; i < 40; ++i) WritePatternBmp(JoinPath(src, "p" + std::to_string(100 + i) + ".bmp"), 900, 700, i);
    const pid_t child = ::fork();
    // Must hold before the signal below, since kill with -1 reaches far beyond one child.
    ASSERT_NE(child, -1);
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(SKORVAN_BATCH_EXE, SKORVAN_BATCH_EXE, "-s", src.c_str(), "-o", out.c_str(), "-j", "2", nullptr);
        ::_exit(127);
    }
    // Interrupted once the first result is in place.
    for (int i = 0; i < 6000 && !(fs::exists(out) && !fs::is_empty(out)); ++i) ::usleep(10000);
    ::kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The program has to catch the signal and exit by itself; death by the signal would fail here.
    // 130 is the shell's convention of 128 plus the signal number, 2 for SIGINT.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // The results are the first entries, whole, with no temporary left.
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(out)) written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    ASSERT_GE(written.size(), 1u);
    // All 40 results would mean that the signal did not cut the batch short.
    EXPECT_LT(written.size(), 40u);
    for (std::size_t i = 0; i < written.size(); ++i) {
        // Sorted names must run p100, p101, p102 and so on without a gap. With two workers a later
        // picture can be ready while an earlier one is still in work, so both must be finished
        // before the program ends. A leftover temporary would break the sequence too.
        EXPECT_EQ(written[i], "p" + std::to_string(100 + i) + ".bmp");
        EXPECT_EQ(ReadBmp(JoinPath(out, written[i]))->Width(), 900);
    }
}

}  // namespace
