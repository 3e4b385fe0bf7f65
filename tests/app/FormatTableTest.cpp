// The rows of the table of formats against the corpus: what a header read
// says is what the decode gives, each format knows its own files by their
// first bytes, and a file named for another format says what it is.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/Codecs.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

TEST(FormatTable, HeadersGiveTheDecodedSizeAndFormatsKnowTheirFilesOverTheCorpus) {
    std::map<std::string, int> decoded;
    for (const char* folder : {"bmp", "jpeg", "gif", "png", "tga", "webp", "heif", "jxl"})
        for (const std::string& name : CorpusFiles(folder)) {
            const std::string file = TestData(std::string(folder) + "/" + name);
            const std::size_t dot = name.rfind('.');
            const TImageFormat* format =
                FindFormatByExtension(DefaultFormats(), dot == std::string::npos ? "" : LowerCase(name.substr(dot)));
            if (format == nullptr) continue;
            TDecodedImage image;
            TFormatMemory memory;
            try {
                DecodeFile(DefaultFormats(), *format, file, image, memory, TDecodeOptions{});
            } catch (const Exception&) {
                continue;  // the damaged files of the corpus
            }
            // A GIF whose frames are missing renders nothing; the job refuses it.
            if (image.Picture.Empty()) continue;
            ++decoded[folder];
            TFormatMemory headerMemory;
            const TImageHeader header = ReadFileHeader(DefaultFormats(), *format, file, headerMemory, TDecodeLimits{});
            EXPECT_EQ(header.Width, image.Picture.Width()) << name;
            EXPECT_EQ(header.Height, image.Picture.Height()) << name;
            EXPECT_EQ(header.Orientation, ExifOrientation(image.Metadata.Exif)) << name;
            // TGA has no signature; every other file is known by its own.
            const TImageFormat* sniffed = FindFormatBySniff(DefaultFormats(), ReadHead(file));
            if (format->Sniff)
                EXPECT_EQ(sniffed, format) << name;
            else
                EXPECT_EQ(sniffed, nullptr) << name;
        }
    for (const char* folder : {"bmp", "jpeg", "gif", "png", "tga"}) EXPECT_GT(decoded[folder], 20) << folder;
    // The WebP files the project made: all but the truncated and the lying ones.
    EXPECT_EQ(decoded["webp"], 7);
    EXPECT_GE(decoded["heif"], 9);
    EXPECT_GE(decoded["jxl"], 10);
}

struct TMisnamed {
    const char* Source;  // a corpus file
    const char* Name;    // the name it is given
    const char* Message;
};

class Misnamed : public testing::TestWithParam<TMisnamed> {};

TEST_P(Misnamed, TheErrorSaysWhatTheFileIs) {
    const TMisnamed& c = GetParam();
    TempDir dir;
    fs::copy_file(TestData(c.Source), dir.File(c.Name));
    const std::string name = c.Name;
    const TImageFormat& format = *FindFormatByExtension(DefaultFormats(), LowerCase(name.substr(name.rfind('.'))));
    TDecodedImage image;
    TFormatMemory memory;
    try {
        DecodeFile(DefaultFormats(), format, dir.File(c.Name), image, memory, TDecodeOptions{});
        ADD_FAILURE() << "decoded";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, c.Message);
    }
    try {
        ReadFileHeader(DefaultFormats(), format, dir.File(c.Name), memory, TDecodeLimits{});
        ADD_FAILURE() << "read";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, c.Message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Misnamed,
    testing::Values(TMisnamed{"png/pngsuite/basn2c08.png", "photo.jpg", "photo.jpg is a PNG file"},
                    TMisnamed{"jpeg/image-rs/progressive/cat.jpg", "picture.png", "picture.png is a JPEG file"},
                    TMisnamed{"gif/pillow/hopper.gif", "picture.bmp", "picture.bmp is a GIF file"},
                    TMisnamed{"bmp/bmpsuite/g/rgb24.bmp", "picture.gif", "picture.gif is a BMP file"},
                    TMisnamed{"webp/lossy.webp", "photo.tga", "photo.tga is a WebP file"},
                    TMisnamed{"png/pngsuite/basn2c08.png", "photo.heic", "photo.heic is a PNG file"},
                    TMisnamed{"heif/heic-8bit.heic", "photo.png", "photo.png is a HEIC file"},
                    // A damaged file of its own format keeps its decoder's words.
                    TMisnamed{"png/pngsuite/xcrn0g04.png", "broken.png",
                              "The file being readed is not a valid \"Portable Network Graphics\" image because it "
                              "contains an invalid header. This file may be corruped, try obtaining it again."}),
    [](const testing::TestParamInfo<TMisnamed>& i) {
        std::string n = i.param.Name;
        for (char& ch : n)
            if (ch == '.') ch = '_';
        return n;
    });

}  // namespace
