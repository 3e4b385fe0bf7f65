// Photographs through the job: turned upright by their EXIF orientation
// before the target size, and their colour profile and EXIF block carried
// into JPEG and PNG results, as independent readers (Pillow, exiftool) see
// them.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/FileMask.h"
#include "app/JobFixtures.h"
#include "app/ResizeJob.h"
#include "jpeg/JPEGImage.h"
#include "image/Metadata.h"
#include "png/PNGObject.h"
#include "support/MetadataFixtures.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

// An upright 32 x 16 picture of flat grey 8 x 8 blocks, all different: a
// JPEG at quality 100 gives such blocks back exactly, however the picture
// is stored, so the results of all orientations can be compared byte for byte.
std::unique_ptr<TBitmap> UprightBlocks() {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(px24bit);
    b->SetWidth(32);
    b->SetHeight(16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            std::fill_n(b->Scanline(y) + 3 * x, 3, std::uint8_t(20 + 25 * ((y / 8) * 4 + x / 8)));
    return b;
}

void WriteJpeg(const std::string& Path, const TBitmap& Picture, const TImageMetadata& Metadata) {
    TJPEGImage jpeg;
    jpeg.Assign(&Picture);
    jpeg.Quality = 100;
    jpeg.Metadata = Metadata;
    jpeg.SaveToFile(Path);
}

class MetadataJob : public testing::Test {
protected:
    MetadataJob() : Source(Dir.File("src")), Result(Dir.File("out")) {
        fs::create_directory(Source);
        View.Current.SourceFolder = Source;
        View.Current.ResultFolder = Result;
        View.Current.ImagePercent = 50;
    }
    void Run(const std::vector<std::string>& Entries, int Workers = 0) {
        View.Entries = Entries;
        View.Failures.clear();
        TResizeJob job(View, Workers);
        job.Start();
        for (int i = 0; job.Running() && i < 20000; ++i) {
            job.WaitForEntry(20);
            job.Tick();
        }
        EXPECT_EQ(View.Failures, std::vector<std::string>{});
    }

    TempDir Dir;
    std::string Source, Result;
    TRecordingView View;
};

TEST_F(MetadataJob, EachOrientationGivesTheUprightPictureResized) {
    auto upright = UprightBlocks();
    upright->SaveToFile(JoinPath(Source, "upright.bmp"));
    std::vector<std::string> entries = {"upright.bmp"};
    for (int o = 1; o <= 8; ++o) {
        const std::string name = "o" + std::to_string(o) + ".jpg";
        WriteJpeg(JoinPath(Source, name), *StoredPicture(*upright, o), {{}, ExifBlock(o % 2 == 0, o)});
        entries.push_back(name);
    }
    View.Current.SaveType = stBmp;
    // The target size follows the upright picture: 16 wide, whatever is stored.
    View.Current.SizeMode = smWidth;
    View.Current.ImageWidth = 16;
    Run(entries, 2);
    const auto expected = RowsRGB(*ReadBmp(JoinPath(Result, "upright.bmp")));
    ASSERT_EQ(ReadBmp(JoinPath(Result, "upright.bmp"))->Width(), 16);
    for (int o = 1; o <= 8; ++o) {
        const auto result = ReadBmp(JoinPath(Result, "o" + std::to_string(o) + ".bmp"));
        EXPECT_EQ(result->Width(), 16) << o;
        EXPECT_EQ(RowsRGB(*result), expected) << "orientation " << o;
    }

    // Without auto-orientation the stored picture is resized as it is.
    View.Current.AutoOrient = false;
    View.Current.ResultFolder = Dir.File("stored");
    Run({"o6.jpg"});
    const auto stored = ReadBmp(JoinPath(Dir.File("stored"), "o6.bmp"));
    EXPECT_EQ(std::make_pair(stored->Width(), stored->Height()), std::make_pair(16, 32));
}

// The result's EXIF block names the result's size, after the turn.
TEST_F(MetadataJob, ExifPixelDimensionsNameTheResult) {
    auto upright = UprightBlocks();
    WriteJpeg(JoinPath(Source, "turned.jpg"), *StoredPicture(*upright, 6), {{}, ExifBlockWithDimensions(true, 6, 16, 32)});
    View.Current.SaveType = stJpg;
    Run({"turned.jpg"});
    const Bytes file = ReadFileBytes(JoinPath(Result, "turned.jpg"));
    const Bytes exif = ReadJPEGMetadata(file).Exif;
    ASSERT_EQ(exif, ExifForResult(ExifBlockWithDimensions(true, 6, 16, 32), 1, 16, 8));
}

// What the independent readers find in a file: Pillow's ICC profile as hex,
// and exiftool's IFD0 orientation, make and any IFD1 (thumbnail) tag.
struct TFound {
    std::string Profile;
    std::string Exif;
};

TFound ReadBack(const std::string& Path) {
    TFound found;
    const std::string script = Path + ".py";
    const std::string text =
        "import sys\nfrom PIL import Image\n"
        "with Image.open(sys.argv[1]) as im:\n"
        "    print((im.info.get('icc_profile') or b'').hex())\n";
    WriteFileBytes(script, std::vector<unsigned char>(text.begin(), text.end()));
    RunCommand("/usr/bin/python3 " + ShellQuote(script) + " " + ShellQuote(Path) + " 2>&1", &found.Profile);
    fs::remove(script);
    while (!found.Profile.empty() && found.Profile.back() == '\n') found.Profile.pop_back();
    std::string out;
    RunCommand("exiftool -a -G1 -s -n " + ShellQuote(Path) + " 2>&1", &out);
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.starts_with("[IFD1]") || line.starts_with("[IFD0]")) {
            std::string compact;
            for (char ch : line)
                if (ch != ' ') compact += ch;
            found.Exif += compact + ";";
        }
    }
    return found;
}

std::string Hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

TEST_F(MetadataJob, ProfileAndExifReadBackByIndependentReaders) {
    if (RunCommand("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0 || RunCommand("exiftool -ver >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Pillow (python3-pil) or exiftool (libimage-exiftool-perl) is missing; scripts/setup.sh installs both";
    // A profile larger than one JPEG segment holds, and an EXIF block of a
    // turned photo with a thumbnail.
    Bytes profile;
    for (std::size_t i = 0; i < 70000; ++i) profile.push_back(std::uint8_t(i % 253));
    auto upright = UprightBlocks();
    WriteJpeg(JoinPath(Source, "photo.jpg"), *StoredPicture(*upright, 6), {profile, ExifBlock(true, 6)});
    // A PNG source with its own profile.
    TPNGObject png;
    png.Assign(upright.get());
    png.ICCProfile = Bytes(profile.begin(), profile.begin() + 3000);
    png.SaveToFile(JoinPath(Source, "shot.png"));
    ASSERT_EQ(ReadBack(JoinPath(Source, "shot.png")).Profile, Hex(png.ICCProfile));

    const std::string exif = "[IFD0]Make:CBA;[IFD0]Orientation:1;";  // no IFD1 line
    View.Current.SaveType = stJpg;
    Run({"photo.jpg", "shot.png"});
    const TFound jpeg = ReadBack(JoinPath(Result, "photo.jpg"));
    EXPECT_EQ(jpeg.Profile, Hex(profile));
    EXPECT_EQ(jpeg.Exif, exif);
    EXPECT_EQ(ReadBack(JoinPath(Result, "shot.jpg")).Profile, Hex(png.ICCProfile));

    View.Current.SaveType = stPng;
    Run({"photo.jpg", "shot.png"});
    EXPECT_EQ(ReadBack(JoinPath(Result, "photo.png")).Profile, Hex(profile));
    EXPECT_EQ(ReadBack(JoinPath(Result, "shot.png")).Profile, Hex(png.ICCProfile));

    // --strip: nothing of the kind.
    View.Current.Strip = true;
    View.Current.SaveType = stJpg;
    Run({"photo.jpg"});
    const TFound stripped = ReadBack(JoinPath(Result, "photo.jpg"));
    EXPECT_EQ(stripped.Profile, "");
    EXPECT_EQ(stripped.Exif, "");
}

}  // namespace
