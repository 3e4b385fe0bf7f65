// skorvan-batch with a JPEG XL photo whose codestream says orientation 6:
// libjxl turns it, and no result is turned a second time.

#include <gtest/gtest.h>

#include <filesystem>

#include "image/Metadata.h"
#include "jpeg/JPEGFormat.h"
#include "jxl/JXLTestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

// Options goes to the shell unquoted so that it splits into separate arguments, while both paths
// are quoted. On a nonzero exit the captured stdout and stderr come back, so comparing the result
// with "" prints the tool's own message when a run fails.
std::string Batch(const std::string& Source, const std::string& Result, const std::string& Options) {
    std::string out;
    const int status = RunCommand(ShellQuote(SKORVAN_BATCH_EXE) + " -s " + ShellQuote(Source) + " -o " +
                                      ShellQuote(Result) + " " + Options + " 2>&1",
                                  &out);
    return status == 0 ? "" : out;
}

TEST(JXLBatch, OrientationSixComesOutUprightOnceWithExifSayingOne) {
    TempDir dir;
    const std::string source = dir.File("in");
    fs::create_directory(source);
    fs::copy_file(TestData("jxl/orientation-6.jxl"), source + "/photo.jxl");
    const TPnm upright = Djxl(TestData("jxl/orientation-6.jxl"), false);
    // Checks the reference first: it must already be turned, 48 wide and not 64, or the
    // comparisons below would prove nothing.
    ASSERT_EQ(upright.Width, 48);

    // --no-auto-orient cannot keep the stored picture: libjxl gives it turned.
    for (const char* options : {"", "--no-auto-orient"}) {
        // Each option gets its own folder, "out" and "out--no-auto-orient", so the second pass
        // cannot read the first one's results.
        const std::string result = dir.File(std::string("out") + options);
        ASSERT_EQ(Batch(source, result, std::string("-t jxl -q 95 ") + options), "");
        const auto jxl = DecodeBytes(ReadFileBytes(result + "/photo.jxl"));
        EXPECT_EQ(jxl->Picture.Width(), 48) << options;
        EXPECT_EQ(jxl->Picture.Height(), 64) << options;
        // Quality 95 is lossy, so the pixels are compared by PSNR. This also catches a half turn,
        // which would leave the size at 48x64.
        EXPECT_GT(Psnr(RowsRGB(jxl->Picture), upright.Samples), 30) << options;
        EXPECT_EQ(ExifOrientation(jxl->Metadata.Exif), 1) << options;

        ASSERT_EQ(Batch(source, result, std::string("-t jpg --on-collision overwrite ") + options), "");
        const std::vector<unsigned char> jpeg = ReadFileBytes(result + "/photo.jpg");
        const TImageMetadata metadata = ReadJPEGMetadata(jpeg);
        // Stops here if the Exif block is gone, so the orientation below is read from real data.
        ASSERT_FALSE(metadata.Exif.empty()) << options;
        EXPECT_EQ(ExifOrientation(metadata.Exif), 1) << options;
        TMemoryStream in;
        in.WriteBlock(jpeg.data(), static_cast<std::int64_t>(jpeg.size()));
        // Writing left the position at the end, and the header has to be read from the start.
        in.SetPosition(0);
        TFormatMemory memory;
        const TImageHeader header = JPEGFormat().ReadHeader(in, memory, TDecodeLimits{});
        // Another quarter turn would swap these to 64x48.
        EXPECT_EQ(header.Width, 48) << options;
        EXPECT_EQ(header.Height, 64) << options;
    }
}

}  // namespace
