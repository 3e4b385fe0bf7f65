// skorvan-batch with several workers writes what it writes with one: the
// same files, bytes, failure lines and summary, over the whole corpus and
// over a batch along which every carried setting changes.

#include <gtest/gtest.h>

#include <csignal>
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

struct TRun {
    int Status = 0;
    std::string Out, Err;
    std::map<std::string, Bytes> Files;  // the result folder
};

// skorvan-batch over Source into a new folder of Dir, with --jobs Jobs.
TRun RunBatch(const TempDir& Dir, const std::string& Source, const std::string& Arguments, int Jobs) {
    static int serial = 0;
    const std::string out = Dir.File("out" + std::to_string(++serial));
    const std::string err = Dir.File("stderr.txt");
    TRun run;
    run.Status = RunCommand(ShellQuote(SKORVAN_BATCH_EXE) + " -s " + ShellQuote(Source) + " -o " + ShellQuote(out) +
                                " -j " + std::to_string(Jobs) + " " + Arguments + " 2>" + ShellQuote(err),
                            &run.Out);
    const Bytes text = ReadFileBytes(err);
    run.Err.assign(text.begin(), text.end());
    // The summary names the folder; the rest must match as it stands.
    const std::size_t at = run.Out.find(out);
    if (at != std::string::npos) run.Out.replace(at, out.size(), "OUT");
    if (fs::exists(out))
        for (const auto& e : fs::directory_iterator(out)) run.Files[e.path().filename().string()] = ReadFileBytes(e.path());
    return run;
}

void ExpectSameRuns(const TRun& One, const TRun& Many, int Jobs) {
    SCOPED_TRACE("--jobs " + std::to_string(Jobs));
    EXPECT_EQ(Many.Status, One.Status);
    EXPECT_EQ(Many.Out, One.Out);
    EXPECT_EQ(Many.Err, One.Err);
    ASSERT_EQ(Many.Files.size(), One.Files.size());
    for (const auto& [name, bytes] : One.Files) {
        const auto other = Many.Files.find(name);
        ASSERT_NE(other, Many.Files.end()) << name;
        EXPECT_TRUE(other->second == bytes) << name;
    }
}

// ---- The whole corpus -------------------------------------------------------------------

class ParallelCorpus : public testing::TestWithParam<TSaveType> {};

TEST_P(ParallelCorpus, WritesTheSameAsOneAtATime) {
    TempDir dir;
    const std::string args = std::string("--percent 25 -t ") + SaveTypeText(GetParam());
    const TRun one = RunBatch(dir, FlatCorpusFolder(), args, 1);
    // Damaged files are among them, and most files are written.
    EXPECT_EQ(one.Status, 1);
    EXPECT_NE(one.Err.find("skorvan-batch: "), std::string::npos);
    EXPECT_GT(one.Files.size(), 500u);
    for (int jobs : {2, 4}) ExpectSameRuns(one, RunBatch(dir, FlatCorpusFolder(), args, jobs), jobs);
}

INSTANTIATE_TEST_SUITE_P(SaveTypes, ParallelCorpus, testing::Values(stSource, stBmp, stJpg, stGif, stPng, stTga),
                         [](const testing::TestParamInfo<TSaveType>& i) { return std::string(SaveTypeText(i.param)); });

// ---- A batch along which every carried setting changes -------------------------------------

std::unique_ptr<TBitmap> Pattern(int Seed) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(px24bit);
    b->SetWidth(48 + Seed % 5);
    b->SetHeight(30 + Seed % 3);
    for (int y = 0; y < b->Height(); ++y) {
        std::uint8_t* row = b->Scanline(y);
        for (int x = 0; x < b->Width(); ++x) {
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
            Names += " " + s.Name;
        }
    }

    TempDir Dir;
    std::string Source;
    std::string Names;  // in list order
};

// The bytes of a result that show the form it took from the memory.
std::string FormOf(const std::string& Extension, const Bytes& File) {
    if (Extension == ".jpg") {
        for (std::size_t i = 0; i + 1 < File.size(); ++i)
            if (File[i] == 0xFF && (File[i + 1] == 0xC0 || File[i + 1] == 0xC2))
                return File[i + 1] == 0xC2 ? "progressive" : "baseline";
        return "?";
    }
    if (Extension == ".png") return "interlace " + std::to_string(File.at(28));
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
        if (type != stSource && type != stBmp) {
            // Along the list the form of the results changes several times.
            const std::string ext = std::string(".") + SaveTypeText(type);
            int changes = 0;
            std::string last;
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

// ---- Ctrl-C ------------------------------------------------------------------------------

TEST(ParallelInterrupt, CtrlCEndsAfterTheImagesInFlight) {
    TempDir dir;
    const std::string src = dir.File("src"), out = dir.File("out");
    fs::create_directory(src);
    for (int i = 0; i < 40; ++i) WritePatternBmp(JoinPath(src, "p" + std::to_string(100 + i) + ".bmp"), 900, 700, i);
    const pid_t child = ::fork();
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
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // The results are the first entries, whole, with no temporary left.
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(out)) written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    ASSERT_GE(written.size(), 1u);
    EXPECT_LT(written.size(), 40u);
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i], "p" + std::to_string(100 + i) + ".bmp");
        EXPECT_EQ(ReadBmp(JoinPath(out, written[i]))->Width(), 900);
    }
}

}  // namespace
