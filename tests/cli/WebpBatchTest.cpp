// skorvan-batch with WebP sources and results, judged by libwebp's own tools.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <tuple>

#include "image/Metadata.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

struct TWebpResult {
    int Width = 0, Height = 0;  // the canvas webpmux reports
    int Orientation = 0;        // of the EXIF chunk webpmux takes out; 0: none
};

TWebpResult Inspect(const std::string& Path) {
    TWebpResult r;
    std::string info;
    if (RunCommand("webpmux -info " + ShellQuote(Path) + " 2>/dev/null", &info) != 0) return r;
    std::sscanf(info.c_str(), "Canvas size: %d x %d", &r.Width, &r.Height);
    TempDir dir;
    if (RunCommand("webpmux -get exif " + ShellQuote(Path) + " -o " + ShellQuote(dir.File("exif")) +
                   " >/dev/null 2>&1") == 0)
        r.Orientation = ExifOrientation(ReadFileBytes(dir.File("exif")));
    return r;
}

// A photo stored on its side with orientation 6 comes out upright and says
// 1; --no-auto-orient keeps it as stored, still saying 6.
TEST(WebpBatch, ExifOrientationTurnsThePictureOnce) {
    TempDir dir;
    const std::string source = dir.File("pics");
    fs::create_directory(source);
    fs::copy_file(TestData("webp/exif-orientation-6.webp"), source + "/side.webp");
    for (const auto& [option, width, height, orientation] :
         {std::tuple{"", 64, 96, 1}, std::tuple{"--no-auto-orient", 96, 64, 6}}) {
        const std::string out = dir.File(std::string("out") + option);
        std::string text;
        ASSERT_EQ(RunCommand(ShellQuote(SKORVAN_BATCH_EXE) + " -s " + ShellQuote(source) + " -o " + ShellQuote(out) +
                                 " " + option + " 2>&1",
                             &text),
                  0)
            << text;
        const TWebpResult r = Inspect(out + "/side.webp");
        EXPECT_EQ(r.Width, width) << option;
        EXPECT_EQ(r.Height, height) << option;
        EXPECT_EQ(r.Orientation, orientation) << option;
    }
}

// Every save type from WebP sources, and WebP results from the others, with
// transparency kept where asked; each result is one dwebp reads.
TEST(WebpBatch, ResultsOpenInDwebp) {
    TempDir dir;
    const std::string source = dir.File("pics");
    fs::create_directory(source);
    fs::copy_file(TestData("webp/lossy-alpha.webp"), source + "/clear.webp");
    fs::copy_file(TestData("png/pngsuite/basn6a08.png"), source + "/rgba.png");
    const std::string out = dir.File("out");
    std::string text;
    ASSERT_EQ(RunCommand(ShellQuote(SKORVAN_BATCH_EXE) + " -s " + ShellQuote(source) + " -o " + ShellQuote(out) +
                             " --percent 50 -t webp --keep-alpha -q 60 2>&1",
                         &text),
              0)
        << text;
    for (const auto& [name, width, height] : {std::tuple{"clear.webp", 48, 32}, std::tuple{"rgba.webp", 16, 16}}) {
        std::string info;
        ASSERT_EQ(RunCommand("dwebp " + ShellQuote(out + "/" + name) + " -pam -o /dev/null 2>&1", &info), 0) << info;
        EXPECT_NE(info.find(std::to_string(width) + " x " + std::to_string(height)), std::string::npos) << info;
        EXPECT_NE(info.find("with alpha"), std::string::npos) << name << ": " << info;
    }
    ASSERT_EQ(RunCommand(ShellQuote(SKORVAN_BATCH_EXE) + " -s " + ShellQuote(source) + " -o " + ShellQuote(out + "2") +
                             " -t png clear.webp 2>&1",
                         &text),
              0)
        << text;
    EXPECT_TRUE(fs::exists(out + "2/clear.png"));
}

}  // namespace
