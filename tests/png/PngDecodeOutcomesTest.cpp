// What decoding gives for every PNG of the corpus, whole and cut in half,
// and for files whose chunks come in odd orders: the picture exactly (format,
// colour table, every stored byte, the transparency mark), the opacity when
// it is kept apart, the colour profile, the interlacing noted for later saves
// and every error's class and text. Pinned by a digest per file, so that a
// rework of the decoder shows any change in any of them.
// SKORVAN_UPDATE_DECODE_OUTCOMES=1 rewrites the table from this build.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "image/ImageFormat.h"
#include "png/PNGImageDecode.h"
#include "png/PNGObject.h"
#include "tests/png/PngFixtures.h"
#include "tests/support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;

namespace {

const std::string TablePath = std::string(SKORVAN_TESTDATA_DIR) + "/../png/decode-outcomes.tsv";

// What one decode left.
struct TOutcome {
    std::string Error;  // class and text; empty when it loaded
    TInterlaceMethod Interlace = imNone;
    TBitmap Picture;
    std::vector<std::uint8_t> Opacity;  // one byte a pixel, top row first; empty when not kept apart
    std::vector<std::uint8_t> Profile;
};

// The decode the program made before the decoding moved out of the object:
// loaded, then assigned to the picture or read row by row into colours and
// opacity.
void DecodeThroughObject(const Bytes& File, bool KeepAlpha, TOutcome& Out) {
    TPNGObject png;
    png.InterlaceMethod = Out.Interlace;
    try {
        LoadPng(png, File);
        if (KeepAlpha && png.GetTransparencyMode() != ptmNone) {
            const int w = png.Width(), h = png.Height();
            Out.Picture.SetPixelFormat(px24bit);
            Out.Picture.SetWidth(w);
            Out.Picture.SetHeight(h);
            Out.Opacity.resize(std::size_t(w) * std::size_t(h));
            for (int y = 0; y < h; ++y) ReadPNGRow(png, y, Out.Picture.Scanline(y), &Out.Opacity[std::size_t(y) * std::size_t(w)]);
        } else {
            Out.Picture.Assign(&png);
        }
        Out.Profile = ReadPNGICCProfile(png);
    } catch (const std::exception& e) {
        Out.Error = std::string(typeid(e).name()) + ": " + e.what();
    }
    Out.Interlace = png.InterlaceMethod;
}

// The program's decode, straight into the picture.
void DecodeAsPicture(const Bytes& File, bool KeepAlpha, TOutcome& Out) {
    TMemoryStream stream;
    stream.WriteBlock(File.data(), static_cast<std::int64_t>(File.size()));
    stream.SetPosition(0);
    TDecodedImage image;
    TFormatMemory memory;
    memory.PNGInterlace = Out.Interlace;
    TDecodeOptions options;
    options.KeepAlpha = KeepAlpha;
    try {
        DecodePNGImage(stream, image, memory, options);
        Out.Picture.Assign(&image.Picture);
        Out.Opacity = image.Alpha.Bytes();
        Out.Profile = image.Metadata.ICCProfile;
    } catch (const std::exception& e) {
        Out.Error = std::string(typeid(e).name()) + ": " + e.what();
    }
    Out.Interlace = memory.PNGInterlace;
}

// Everything the outcome holds, as text.
std::string Describe(const TOutcome& o) {
    std::string s = "error " + o.Error + "\ninterlace " + std::to_string(o.Interlace) + "\n";
    const TDIBImage& i = o.Picture.Image();
    s += "image " + std::to_string(i.Width) + "x" + std::to_string(i.Height) + " bits " + std::to_string(i.BitCount) +
         " device " + std::to_string(i.DeviceDependent) + " topdown " + std::to_string(i.TopDown) + " masks " +
         std::to_string(i.HasMasks) + " stride " + std::to_string(i.Stride) + "\n";
    s += "transparent " + std::to_string(o.Picture.Transparent()) + " fixed " +
         std::to_string(o.Picture.TransparentColorFixed()) + " colour " + std::to_string(o.Picture.TransparentColor()) + "\n";
    s += "table";
    for (const TRGBQuad& q : i.ColorTable)
        s += " " + std::to_string(q.rgbBlue) + "," + std::to_string(q.rgbGreen) + "," + std::to_string(q.rgbRed) + "," +
             std::to_string(q.rgbReserved);
    s += "\npalette " + std::to_string(i.Palette.size()) + "\nrows ";
    for (int y = 0; y < i.Height && i.Bits != nullptr; ++y)
        s.append(reinterpret_cast<const char*>(i.Row(y)), std::size_t(i.Stride));
    s += "\nopacity ";
    s.append(o.Opacity.begin(), o.Opacity.end());
    s += "\nprofile ";
    s.append(o.Profile.begin(), o.Profile.end());
    return s;
}

std::string Digest(const std::string& Text) {
    std::uint64_t h = 0xCBF29CE484222325u;
    for (unsigned char c : Text) h = (h ^ c) * 0x100000001B3u;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

using TDecode = void (*)(const Bytes& File, bool KeepAlpha, TOutcome& Out);

// The digest of a file's decodes: with and without the opacity kept apart,
// each from both interlacings noted before.
std::string FileDigest(TDecode Decode, const Bytes& File) {
    std::string all;
    for (bool keep : {false, true})
        for (TInterlaceMethod before : {imNone, imAdam7}) {
            TOutcome o;
            o.Interlace = before;
            Decode(File, keep, o);
            all += Describe(o) + "\n--\n";
        }
    return Digest(all);
}

// Files whose chunks describe the image in unusual places: each decode rule
// that depends on the order of chunks.
std::map<std::string, Bytes> OrderFiles() {
    Bytes gamma;
    PutBE(gamma, 100000);
    const Bytes plte = Chunk("PLTE", {10, 20, 30, 200, 100, 0, 1, 2, 3});
    const Bytes indices = {0, 0, 1, 2, 0, 2, 1, 0};
    const Bytes greys = {0, 0, 128, 255, 0, 64, 1, 200};
    const Bytes rgb = {0, 10, 20, 30, 40, 50, 60, 0, 10, 20, 30, 7, 8, 9};
    return {
        {"palette-trns-after-data", Png(IHDR(3, 2, 8, 3), indices, plte, Chunk("tRNS", {0, 128}))},
        {"palette-plte-after-data", Png(IHDR(3, 2, 8, 3), indices, plte, Chunk("PLTE", {9, 9, 9, 8, 8, 8}))},
        {"palette-gamma-then-plte-after-data",
         Png(IHDR(3, 2, 8, 3), indices, plte, Chunk("gAMA", gamma) + Chunk("PLTE", {128, 64, 1, 2, 3, 4, 5, 6, 7}))},
        {"grey-plte-after-data", Png(IHDR(3, 2, 8, 0), greys, {}, Chunk("PLTE", {9, 9, 9, 8, 8, 8}))},
        {"grey2-plte-before-data", Png(IHDR(3, 2, 2, 0), {0, 0x1B, 0, 0xE4}, Chunk("PLTE", {9, 9, 9}))},
        {"grey-key-after-data", Png(IHDR(3, 2, 8, 0), greys, {}, Chunk("tRNS", {0, 128}))},
        {"grey-gamma-after-data", Png(IHDR(3, 2, 8, 0), greys, {}, Chunk("gAMA", gamma))},
        {"grey-short-key", Png(IHDR(3, 2, 8, 0), greys, Chunk("tRNS", {0}))},
        {"grey4-key", Png(IHDR(3, 2, 4, 0), {0, 0x0F, 0x30, 0, 0xF0, 0x30}, Chunk("tRNS", {0, 15}))},
        {"rgb-key-after-data", Png(IHDR(2, 2, 8, 2), rgb, {}, Chunk("tRNS", {0, 10, 0, 20, 0, 30}))},
        {"rgb-key-and-gamma", Png(IHDR(2, 2, 8, 2), rgb, Chunk("gAMA", gamma) + Chunk("tRNS", {0, 10, 0, 20, 0, 30}))},
        {"rgb-two-headers", Png(IHDR(2, 2, 8, 2), rgb, {}, IHDR(60000, 60000, 8, 6))},
        {"rgb-header-after-data-too-large", Png(IHDR(2, 2, 8, 2), rgb, {}, IHDR(65535, 65535, 16, 6))},
        {"rgb-broken-header-after-data", Png(IHDR(2, 2, 8, 2), rgb, {}, IHDR(2, 2, 3, 2))},
        {"palette-no-plte-but-trns", Png(IHDR(3, 2, 8, 3), indices, Chunk("tRNS", {0}))},
        {"palette1-trns-one-entry", Png(IHDR(3, 2, 1, 3), {0, 0x40, 0, 0xA0}, plte + Chunk("tRNS", {255, 0}))},
        {"grey-alpha-16", Png(IHDR(2, 1, 16, 4), {0, 100, 1, 50, 2, 200, 3, 255, 4})},
        {"rgba-interlaced", Png(IHDR(1, 1, 8, 6, 1), {0, 1, 2, 3, 4})},
    };
}

std::map<std::string, std::string> PinnedDigests() {
    std::map<std::string, std::string> digests;
    std::ifstream in(TablePath);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.rfind('\t');
        if (tab != std::string::npos) digests[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return digests;
}

// Every input by name: the corpus files whole and cut in half, and the
// order files.
std::map<std::string, Bytes> Inputs() {
    std::map<std::string, Bytes> inputs;
    for (const std::string& name : CorpusFiles("png", ".png")) {
        const Bytes file = ReadFileBytes(TestData("png/" + name));
        inputs[name] = file;
        inputs[name + "\thalf"] = Bytes(file.begin(), file.begin() + std::ptrdiff_t(file.size() / 2));
    }
    for (const auto& [name, file] : OrderFiles()) inputs["order/" + name] = file;
    return inputs;
}

void ExpectPinned(TDecode Decode) {
    const auto inputs = Inputs();
    ASSERT_GT(inputs.size(), 800u);
    if (const char* update = std::getenv("SKORVAN_UPDATE_DECODE_OUTCOMES"); update && std::string(update) == "1") {
        std::ofstream out(TablePath, std::ios::trunc);
        for (const auto& [name, file] : inputs) out << name << '\t' << FileDigest(Decode, file) << '\n';
        GTEST_SKIP() << "rewrote " << TablePath;
    }
    const auto pinned = PinnedDigests();
    ASSERT_EQ(pinned.size(), inputs.size()) << "the table at " << TablePath << " lists other files";
    for (const auto& [name, file] : inputs) {
        const auto found = pinned.find(name);
        ASSERT_NE(found, pinned.end()) << name << " is not in the table";
        EXPECT_EQ(FileDigest(Decode, file), found->second) << name;
    }
}

}  // namespace

TEST(PngDecodeOutcomes, TheObjectLoadAndAssignmentAreAsPinned) { ExpectPinned(&DecodeThroughObject); }

TEST(PngDecodeOutcomes, ThePictureDecodeIsAsPinned) { ExpectPinned(&DecodeAsPicture); }
