// What a load leaves for later saves, read from a file's header, against
// what a full load through the codec's own object leaves: over the whole
// corpus, damaged files included, from two different memories before.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "app/Codecs.h"
#include "png/PNGObject.h"
#include "tga/Targa.h"
#include "gif/GIFImage.h"
#include "jpeg/JPEGImage.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// The memory a full load of the file leaves when it starts from Before,
// also when the load fails part-way: the codec object's fields after it.
TFormatMemory FullLoad(const std::string& Extension, const std::string& File, TFormatMemory Before) {
    const auto attempt = [](const std::function<void()>& Do) {
        try {
            Do();
        } catch (...) {
        }
    };
    TBitmap picture;
    if (Extension == ".jpg" || Extension == ".jpeg") {
        TJPEGImage jpeg;
        jpeg.ProgressiveOutput = Before.JPEGProgressive;
        attempt([&] {
            jpeg.LoadFromFile(File);
            picture.Assign(&jpeg);
        });
        Before.JPEGProgressive = jpeg.ProgressiveOutput;
    } else if (Extension == ".png") {
        TPNGObject png;
        png.InterlaceMethod = Before.PNGInterlace;
        attempt([&] {
            png.LoadFromFile(File);
            picture.Assign(&png);
        });
        Before.PNGInterlace = png.InterlaceMethod;
    } else if (Extension == ".gif") {
        TGIFImage gif;
        TLogicalScreenDescriptor& screen = gif.ScreenHeader.ScreenDescriptor;
        screen.BackgroundColorIndex = Before.GIFBackgroundIndex;
        screen.AspectRatio = Before.GIFAspectRatio;
        attempt([&] {
            gif.LoadFromFile(File);
            picture.Assign(&gif);
        });
        Before.GIFBackgroundIndex = screen.BackgroundColorIndex;
        Before.GIFAspectRatio = screen.AspectRatio;
    } else if (Extension == ".tga") {
        TTarga targa;
        targa.SetForm(Before.Targa);
        attempt([&] { targa.LoadFromFile(File); });
        Before.Targa = targa.Form();
    }
    return Before;
}

TFormatMemory HeaderRead(const TImageFormat& Format, const std::string& File, TFormatMemory Before) {
    try {
        ReadFileHeader(DefaultFormats(), Format, File, Before, TDecodeLimits{});
    } catch (...) {
    }
    return Before;
}

// Two starting points that differ in every field, so that a read that
// changes a field it should leave (or the reverse) shows.
const TFormatMemory Starts[] = {
    TFormatMemory{},
    TFormatMemory{true, imAdam7, TTargaForm{ttRLETrueColorImage, cd32bit}, 7, 49},
};

std::string Describe(const TFormatMemory& m) {
    return "progressive " + std::to_string(m.JPEGProgressive) + ", interlace " + std::to_string(m.PNGInterlace) +
           ", tga " + std::to_string(m.Targa.Type) + "/" + std::to_string(m.Targa.Depth) + ", gif " +
           std::to_string(m.GIFBackgroundIndex) + "/" + std::to_string(m.GIFAspectRatio);
}

TEST(FormatMemory, HeaderReadAgreesWithTheFullLoadOverTheWholeCorpus) {
    std::map<std::string, int> seen, changed;
    for (const char* folder : {"bmp", "jpeg", "gif", "png", "tga", "heif", "jxl"})
        for (const std::string& name : CorpusFiles(folder)) {
            const std::string file = TestData(std::string(folder) + "/" + name);
            const std::size_t dot = name.rfind('.');
            const std::string extension = dot == std::string::npos ? "" : LowerCase(name.substr(dot));
            const TImageFormat* codec = FindFormatByExtension(DefaultFormats(), extension);
            if (codec == nullptr) continue;
            ++seen[folder];
            for (const TFormatMemory& start : Starts) {
                const TFormatMemory full = FullLoad(extension, file, start);
                const TFormatMemory header = HeaderRead(*codec, file, start);
                ASSERT_EQ(header, full) << name << ": header gives " << Describe(header) << ", the load "
                                        << Describe(full);
                if (full != start) ++changed[folder];
                // The row's own decode notes the same, where it succeeds and
                // where it fails.
                TDecodedImage source;
                TFormatMemory row = start;
                try {
                    DecodeFile(DefaultFormats(), *codec, file, source, row, TDecodeOptions{});
                } catch (...) {
                }
                ASSERT_EQ(row, full) << name;
            }
        }
    // Every format was exercised, and loads did change the memory.
    for (const char* folder : {"bmp", "jpeg", "gif", "png", "tga"}) EXPECT_GT(seen[folder], 20) << folder;
    for (const char* folder : {"jpeg", "gif", "png", "tga"}) EXPECT_GT(changed[folder], 20) << folder;
    // JPEG XL results take nothing from earlier loads.
    EXPECT_GE(seen["jxl"], 10);
    EXPECT_EQ(changed["jxl"], 0);
}

// A PNG with a second IHDR after its image data: only the first decides the
// interlacing, so a reader that stops at the header agrees with one that
// reads on (and with one that fails on the way).
TEST(FormatMemory, OnlyTheFirstIhdrDecidesThePngInterlacing) {
    const Bytes plain = ReadFileBytes(TestData("png/pngsuite/basn0g08.png"));
    const Bytes interlaced = ReadFileBytes(TestData("png/pngsuite/basi0g08.png"));
    // IHDR is the first chunk: 8 signature bytes, then 25 bytes of chunk.
    const Bytes ihdr(interlaced.begin() + 8, interlaced.begin() + 8 + 25);
    Bytes file(plain.begin(), plain.end() - 12);  // without IEND
    file.insert(file.end(), ihdr.begin(), ihdr.end());
    file.insert(file.end(), plain.end() - 12, plain.end());
    TempDir dir;
    WriteFileBytes(dir.File("two.png"), file);

    TPNGObject png;
    png.LoadFromFile(dir.File("two.png"));
    EXPECT_EQ(png.InterlaceMethod, imNone);
    const TImageFormat& codec = *FindFormatByExtension(DefaultFormats(), ".png");
    EXPECT_EQ(HeaderRead(codec, dir.File("two.png"), Starts[1]).PNGInterlace, imNone);
}

// A JPEG whose header runs past the first 64 KiB (large APP segments before
// the frame header) is read further, and a cut in those segments fails as
// the load fails.
TEST(FormatMemory, JpegHeadersLongerThanTheFirstReadAreReadToTheirEnd) {
    const Bytes progressive = ReadFileBytes(TestData("jpeg/image-rs/progressive/cat.jpg"));
    Bytes file(progressive.begin(), progressive.begin() + 2);  // SOI
    for (int k = 0; k < 5; ++k) {
        const Bytes segment = {0xFF, 0xE9, 0xFF, 0xF0};  // APP9 of 65520 bytes with its length
        file.insert(file.end(), segment.begin(), segment.end());
        file.insert(file.end(), 65518, static_cast<unsigned char>(k));
    }
    file.insert(file.end(), progressive.begin() + 2, progressive.end());
    for (std::size_t cut : {file.size(), std::size_t(200000)}) {
        SCOPED_TRACE(cut);
        TempDir dir;
        WriteFileBytes(dir.File("long.jpg"), Bytes(file.begin(), file.begin() + std::ptrdiff_t(cut)));
        for (const TFormatMemory& start : Starts) {
            const TFormatMemory full = FullLoad(".jpg", dir.File("long.jpg"), start);
            EXPECT_EQ(full.JPEGProgressive, cut == file.size() || start.JPEGProgressive);
            EXPECT_EQ(HeaderRead(*FindFormatByExtension(DefaultFormats(), ".jpg"), dir.File("long.jpg"), start), full);
        }
    }
}

}  // namespace
