// skorvan-batch with JPEG sources and results, judged by libjpeg-turbo's djpeg.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "app/FileMask.h"
#include "app/JobFixtures.h"
#include "app/ResizeJob.h"
#include "jpeg/JPEGImage.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

// Resizes a BMP, a JPEG made from it and a progressive JPEG to a width of 45, at a low and a high
// quality, and lets djpeg say whether each result opens and at what size. Quote fits paths for the
// shell, and DjpegSize turns the answer into a string to compare.
std::string Quote(const std::string& s) {
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped one and opens it again: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// djpeg's verdict: "WxH" from the header of its PNM output, or "error".
std::string DjpegSize(const std::string& Path) {
    std::string out;
    const int status = RunCommand("djpeg -pnm " + Quote(Path) + " 2>/dev/null | head -c 32", &out);
    int w = 0, h = 0;
    char kind = 0;
    // A pipe's status is that of head, so a djpeg failure shows as output without a header. "P6",
    // "45 30" reads as 45x30.
    if (status != 0 || std::sscanf(out.c_str(), "P%c %d %d", &kind, &w, &h) != 3) return "error";
    return std::to_string(w) + "x" + std::to_string(h);
}

TEST(JpegBatch, ResultsOpenInDjpeg) {
    TempDir dir;
    const std::string source = dir.File("pics");
    fs::create_directory(source);
    WritePatternBmp(JoinPath(source, "a.bmp"), 90, 60, 1);
    {
        TBitmap b;
        b.LoadFromFile(JoinPath(source, "a.bmp"));
        TJPEGImage jpeg;
        jpeg.Assign(&b);
        jpeg.SaveToFile(JoinPath(source, "Photo.JPG"));
    }
    fs::copy_file(TestData("jpeg/wuffs/peacock.progressive.jpeg"), JoinPath(source, "peacock.jpeg"));

    const std::string low = dir.File("low"), high = dir.File("high");
    for (const auto& [folder, quality] : {std::pair{low, "10"}, std::pair{high, "95.7"}}) {
        std::string out;
        const int status = RunCommand("cd " + Quote(source) + " && " + Quote(SKORVAN_BATCH_EXE) + " -o " +
                                          Quote(folder) + " --width 45 -t jpg -q " + quality + " 2>&1",
                                      &out);
        ASSERT_EQ(status, 0) << out;
        EXPECT_EQ(out, "Resized 3 of 3 images into " + folder + ".\n");
        EXPECT_EQ(DjpegSize(JoinPath(folder, "a.jpg")), "45x30");
        EXPECT_EQ(DjpegSize(JoinPath(folder, "Photo.jpg")), "45x30");
        EXPECT_EQ(DjpegSize(JoinPath(folder, "peacock.jpg")), "45x33");
    }
    // Equal sizes would mean that -q had no effect.
    EXPECT_LT(fs::file_size(JoinPath(low, "a.jpg")), fs::file_size(JoinPath(high, "a.jpg")));
}

}  // namespace
