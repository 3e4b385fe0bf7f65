// skorvan-batch --max-size: lossy results kept within a file size by their
// quality, judged against the job's own results at each quality.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/FileMask.h"
#include "app/JobFixtures.h"
#include "app/ResizeJob.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// A photograph-like picture: a gradient with fine noise, whose lossy files
// shrink step by step with the quality.
void WritePhotoBmp(const std::string& Path, int Width, int Height) {
    TBitmap picture;
    picture.SetPixelFormat(px24bit);
    picture.SetWidth(Width);
    picture.SetHeight(Height);
    // A fixed seed makes the same picture in every run, so file sizes can be compared between
    // runs.
    std::uint32_t seed = 7;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < 3 * Width; ++x) {
            // A linear congruential step; the unsigned product wraps modulo 2^32 by design.
            seed = seed * 1103515245u + 12345u;
            // x counts bytes, three to a pixel. The shift keeps the top five bits, noise from 0 to
            // 31. At 160 x 120 the largest sum is 119 + 59 + 31 = 209, so no byte wraps round and
            // the gradient stays smooth.
            picture.Scanline(y)[x] = static_cast<std::uint8_t>(x / 4 + y / 2 + int(seed >> 27));
        }
    picture.SaveToFile(Path);
}

// Run starts the program on Source, while Reference makes the same result inside the test through
// TResizeJob without a limit. The tests compare the two byte for byte, so the settings that
// Reference leaves at their defaults have to agree with the program's.
class SizeLimitBatch : public testing::Test {
protected:
    SizeLimitBatch() : Source(Dir.File("pics")) {
        fs::create_directory(Source);
        WritePhotoBmp(JoinPath(Source, "photo.bmp"), 160, 120);
        WritePhotoBmp(JoinPath(Source, "tiny.bmp"), 8, 8);
    }

    int Run(const std::string& Arguments) {
        const std::string err = Dir.File("stderr.txt");
        const int status =
            RunCommand(ShellQuote(SKORVAN_BATCH_EXE) + " -s " + ShellQuote(Source) + " " + Arguments + " 2>" +
                           ShellQuote(err),
                       &Out);
        const auto bytes = ReadFileBytes(err);
        Err.assign(bytes.begin(), bytes.end());
        return status;
    }

    // The job's result for Entry as Type at Quality, with no limit.
    const Bytes& Reference(const std::string& Entry, TSaveType Type, float Quality) {
        // The quality enters the key with six decimals, so 84.5 and 84 are kept apart as 84.500000
        // and 84.000000.
        const std::string key = Entry + " " + std::to_string(Type) + " " + std::to_string(Quality);
        auto found = FReferences.find(key);
        // The search for the kept quality may ask for dozens of encodings, so each is made once.
        // The references handed out stay valid while more are added, because std::map does not
        // move its elements.
        if (found != FReferences.end()) return found->second;
        const std::string folder = Dir.File("ref");
        TRecordingView view;
        view.Current.SourceFolder = Source;
        view.Current.ResultFolder = folder;
        view.Current.SaveType = Type;
        view.Current.ImageQuality = Quality;
        view.Entries = {Entry};
        TResizeJob job(view);
        RunToEnd(job);
        EXPECT_TRUE(view.Failures.empty()) << view.Failures.front();
        // The folder holds this one result, whose extension depends on Type, so its name is read
        // from the listing. Removing the folder afterwards keeps that true for the next call.
        const std::string name = fs::directory_iterator(folder)->path().string();
        Bytes bytes = ReadFileBytes(name);
        fs::remove_all(folder);
        return FReferences[key] = std::move(bytes);
    }

    TempDir Dir;
    std::string Source;
    std::string Out, Err;
    std::map<std::string, Bytes> FReferences;
};

std::vector<std::string> FilesIn(const std::string& Folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Folder)) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(SizeLimitBatch, SizesThatAreNoSizeAreUsageErrors) {
    // K is 1024 and M is 1024 squared. 9007199254740992K is 2^53 x 2^10 = 2^63, one more than a
    // signed 64-bit size holds, and 8796093022208M is 2^43 x 2^20, the same number.
    for (const char* size : {"0", "-5", "", "abc", "5X", "K", "500KB", "1.5M", " 5", "+5", "0K",
                             "99999999999999999999", "9007199254740992K", "8796093022208M"}) {
        // Quoting keeps the empty size and the one with a leading space as arguments of their own.
        EXPECT_EQ(Run(std::string("-t jpg --max-size ") + ShellQuote(size)), 2) << size;
        EXPECT_NE(Err.find(std::string("skorvan-batch: invalid size '") + size + "' for --max-size"),
                  std::string::npos)
            << size << ": " << Err;
    }
    // The largest that fits in 64 bits, and each unit in either case.
    for (const char* size : {"9223372036854775807", "9007199254740991K", "8796093022207M", "2m", "500k", "1"})
        EXPECT_EQ(Run(std::string("-n -t jpg --max-size ") + size), 0) << size << ": " << Err;
    EXPECT_FALSE(fs::exists(JoinPath(Source, "out")));
}

TEST_F(SizeLimitBatch, SaveTypesWithNoQualityToLowerAreRefusedAtStart) {
    for (const auto& [options, message] : std::vector<std::pair<std::string, std::string>>{
             {"-t png", "option '--max-size' needs lossy results: PNG results have no quality to lower"},
             {"-t bmp", "option '--max-size' needs lossy results: BMP results have no quality to lower"},
             {"-t webp --lossless",
              "option '--max-size' needs lossy results: WebP results are written losslessly under '--lossless'"},
         }) {
        // Exit code 2 marks a refusal of the options before any image is touched, unlike the 1 of
        // a batch in which an image failed.
        EXPECT_EQ(Run(options + " --max-size 500K"), 2) << options;
        EXPECT_EQ(Err.rfind("skorvan-batch: " + message + "\n", 0), 0u) << Err;
    }
    EXPECT_FALSE(fs::exists(JoinPath(Source, "out")));
    // JPEG has no lossless mode: --lossless leaves its results lossy.
    EXPECT_EQ(Run("-t jpg --lossless --max-size 500K photo.bmp"), 0) << Err;
}

// The file kept is the job's own at a whole quality, it fits, and one
// quality step up does not: the search found the edge.
TEST_F(SizeLimitBatch, JpegAndWebpResultsFitAtTheHighestQuality) {
    for (const std::string type : {"jpg", "webp"}) {
        const TSaveType saveType = *SaveTypeFromText(type);
        // The size at quality 40 plus 50 bytes means that 40 is sure to fit, which is why the
        // quality found below may not be lower.
        const std::int64_t limit = std::int64_t(Reference("photo.bmp", saveType, 40).size()) + 50;
        const std::string result = Dir.File("fit-" + type);
        ASSERT_EQ(Run("-t " + type + " -o " + ShellQuote(result) + " --max-size " +
                      std::to_string(limit) + " photo.bmp"),
                  0)
            << Err;
        const Bytes file = ReadFileBytes(JoinPath(result, "photo." + type));
        EXPECT_LE(std::int64_t(file.size()), limit) << type;
        // 84.5 is the quality used when none is given. If it fitted, no search would be needed and
        // the test would show nothing.
        EXPECT_GT(std::int64_t(Reference("photo.bmp", saveType, 84.5f).size()), limit) << type;
        int kept = 0;
        // Going down from 84 finds the highest whole quality with these bytes, even if two
        // neighbouring qualities encode alike.
        for (int q = 84; q >= 1 && kept == 0; --q)
            if (Reference("photo.bmp", saveType, float(q)) == file) kept = q;
        ASSERT_GE(kept, 40) << type;
        // At 84 the next whole step, 85, would lie above the 84.5 asked for, and that setting has
        // already been shown not to fit.
        if (kept < 84) {
            EXPECT_GT(std::int64_t(Reference("photo.bmp", saveType, float(kept + 1)).size()), limit) << type;
        }
    }
}

TEST_F(SizeLimitBatch, ALimitTheSettingKeepsChangesNoByte) {
    for (const std::string type : {"jpg", "webp"}) {
        const TSaveType saveType = *SaveTypeFromText(type);
        const std::string result = Dir.File("loose-" + type);
        // 2M is 2097152 bytes, far above the 57600 bytes of raw pixels in photo.bmp. The result
        // must then keep the fractional 84.5 and not be rounded to a whole quality.
        ASSERT_EQ(Run("-t " + type + " -o " + ShellQuote(result) + " --max-size 2M"), 0) << Err;
        for (const char* entry : {"photo.bmp", "tiny.bmp"}) {
            // Keeps the name up to and including the dot and adds the type: photo.bmp becomes
            // photo.jpg.
            const std::string name = std::string(entry).substr(0, std::string(entry).rfind('.') + 1) + type;
            EXPECT_EQ(ReadFileBytes(JoinPath(result, name)), Reference(entry, saveType, 84.5f)) << name;
        }
    }
}

// An image that does not fit even at quality 1 fails with the smallest
// file made; the batch goes on and nothing of it is left behind.
TEST_F(SizeLimitBatch, AnImageThatCannotFitFailsAndTheBatchGoesOn) {
    // The limit is exactly the size of the tiny result at the default quality, so this also shows
    // that a file as large as the limit still fits.
    const std::int64_t limit = std::int64_t(Reference("tiny.bmp", stJpg, 84.5f).size());
    const std::int64_t smallest = std::int64_t(Reference("photo.bmp", stJpg, 1).size());
    // The test needs a limit that the photo misses even at quality 1; otherwise no image would
    // fail.
    ASSERT_LT(limit, smallest);
    const std::string result = Dir.File("small");
    EXPECT_EQ(Run("-t jpg -o " + ShellQuote(result) + " --max-size " + std::to_string(limit)), 1);
    EXPECT_EQ(Err, "skorvan-batch: photo.bmp: The result does not fit in " + std::to_string(limit) +
                       " bytes: " + std::to_string(smallest) + " bytes at quality 1\n");
    EXPECT_EQ(Out, "Resized 1 of 2 images into " + result + "; 1 failed.\n");
    EXPECT_EQ(FilesIn(result), (std::vector<std::string>{"tiny.jpg"}));
}

// Saved as "source", each entry is judged by its own type: a lossless one
// fails, the others are limited. A dry run says so without encoding.
TEST_F(SizeLimitBatch, SavedAsSourceALosslessEntryFails) {
    fs::copy_file(TestData("png/pngsuite/basn2c08.png"), JoinPath(Source, "flat.png"));
    fs::copy_file(TestData("webp/lossy.webp"), JoinPath(Source, "lossy.webp"));
    {
        TRecordingView view;  // a JPEG source made by the job itself
        view.Current.SourceFolder = Source;
        // The result goes beside the sources, so that photo.jpg can be named as an entry in the
        // runs below.
        view.Current.ResultFolder = Source;
        view.Current.SaveType = stJpg;
        view.Entries = {"photo.bmp"};
        TResizeJob job(view);
        RunToEnd(job);
        ASSERT_TRUE(view.Failures.empty());
    }
    const std::string result = Dir.File("res");
    // Without -t each result takes the type of its source, so the PNG is found out entry by entry:
    // the run ends with 1 and the other two files are written.
    EXPECT_EQ(Run("-o " + ShellQuote(result) + " --max-size 500K flat.png photo.jpg lossy.webp"), 1);
    EXPECT_EQ(Err, "skorvan-batch: flat.png: The size limit needs a lossy result: PNG results have no quality to "
                   "lower\n");
    EXPECT_EQ(FilesIn(result), (std::vector<std::string>{"lossy.webp", "photo.jpg"}));

    // --lossless changes what WebP can do but not JPEG, so now lossy.webp fails and photo.jpg is
    // still limited.
    EXPECT_EQ(Run("-o " + ShellQuote(result) + " --max-size 500K --lossless lossy.webp photo.jpg"), 1);
    EXPECT_EQ(Err, "skorvan-batch: lossy.webp: The size limit needs a lossy result: WebP results are written "
                   "losslessly\n");

    // Relies on the photo.jpg that the runs above left in the result folder: that is why the line
    // reports a replacement. The PNG is judged in a dry run too, giving 1 of 2 and exit code 1.
    EXPECT_EQ(Run("-n -o " + ShellQuote(result) + " --max-size 500K flat.png photo.jpg"), 1);
    EXPECT_EQ(Out, "photo.jpg 160x120 -> " + result + "/photo.jpg 160x120 at most 500 KB; replaces an existing file\n"
                   "Would resize 1 of 2 images into " + result + "; nothing was written.\n");
}

}  // namespace
