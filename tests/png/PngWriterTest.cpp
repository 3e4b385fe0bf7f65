// Writing PNG files from bitmaps: the chunk layout, filtering, IDAT
// splitting, tRNS forms, interlacing carried from the last read, and every
// written file judged by pngcheck and Pillow.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image/Graphics.h"
#include "png/PNGObject.h"
#include "support/TestSupport.h"
#include "tests/png/PngFixtures.h"

using namespace skorvan;
using namespace skorvan::test;

namespace {

// A bitmap of the format whose pixels vary with x, y and Seed.
void Fill(TBitmap& b, TPixelFormat format, int w, int h, int seed = 0) {
    // The format comes first because the bit count read below, and with it the bytes in a row,
    // depends on it.
    b.SetPixelFormat(format);
    b.SetWidth(w);
    b.SetHeight(h);
    const int bits = b.Image().BitCount;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.Scanline(y);
        // Rounds up to whole bytes: 13 pixels of 1 bit give (13 + 7) / 8 = 2, and 5 pixels of 24
        // bits give 127 / 8 = 15.
        const std::size_t bytes = (std::size_t(w) * std::size_t(bits) + 7) / 8;
        // The squared term matters: without it each byte would differ from the one a pixel to its
        // left by a constant, and Sub-filtered rows would be nearly uniform.
        for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(i * 31 + std::size_t(y) * 17 + std::size_t(seed) * 7 + (i * i) % 13);
    }
}

// All IDAT data of a file, inflated.
Bytes Inflated(const Bytes& file) {
    // The chunks carry one zlib stream cut at arbitrary places, so they are joined before
    // inflating. The loop ends by the number of IDAT chunks, so one without data would not end it
    // early.
    Bytes z;
    for (int n = 0;; ++n) {
        const std::vector<std::string> types = ChunkTypes(file);
        if (n >= static_cast<int>(std::count(types.begin(), types.end(), "IDAT"))) break;
        z = z + ChunkData(file, "IDAT", n);
    }
    z_stream s{};
    inflateInit(&s);
    // Z_FINISH inflates in a single call, so the whole output must fit in these 16 MiB. A larger
    // image would not reach Z_STREAM_END and would fail the check below.
    Bytes out(1 << 24);
    s.next_in = z.data();
    s.avail_in = static_cast<uInt>(z.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&s, Z_FINISH);
    // zlib returns this only when the stream is complete and its Adler-32 matches, so each caller
    // tests that as well.
    EXPECT_EQ(r, Z_STREAM_END);
    out.resize(s.total_out);
    inflateEnd(&s);
    return out;
}

// Uses a new TPNGObject each time, so the file shows the default settings and no interlacing left
// over from an earlier read.
Bytes Save(const TBitmap& b) {
    TPNGObject png;
    png.Assign(&b);
    return SavePng(png);
}

// Pixels as red, green, blue, top row first.
Bytes BitmapRgb(const TBitmap& b) {
    // The row buffer has three bytes for each pixel whatever the bitmap's own format, so bitmaps
    // of different formats can be compared through this function.
    Bytes out, bgr(std::size_t(b.Width()) * 3);
    for (int y = 0; y < b.Height(); ++y) {
        ReadRowBGR(b.Image(), y, bgr.data());
        for (std::size_t i = 0; i < bgr.size(); i += 3) out.insert(out.end(), {bgr[i + 2], bgr[i + 1], bgr[i]});
    }
    return out;
}

// Checks a written file with pngcheck and with Pillow against the bitmap.
void ExpectPngcheckAndPillowAgree(const Bytes& file, const TBitmap& b) {
    TempDir dir;
    const std::string path = dir.File("w.png");
    WriteFileBytes(path, file);
    std::string out;
    // EXPECT lets the Pillow comparison go on after a complaint from pngcheck. The ASSERTs below
    // leave only this helper; the calling test continues.
    EXPECT_EQ(RunCommand("pngcheck -q '" + path + "' 2>&1", &out), 0) << out;
    const std::string script = (std::filesystem::path(__FILE__).parent_path() / "png_reference.py").string();
    ASSERT_EQ(RunCommand("/usr/bin/python3 '" + script + "' '" + dir.Path() + "' '" + path + "' 2>&1", &out), 0) << out;
    // The script was given a single path, so its result has index 0.
    ASSERT_TRUE(std::filesystem::exists(dir.File("0.rgb"))) << "Pillow refused the file";
    const Bytes pillow = ReadFileBytes(dir.File("0.rgb"));
    ASSERT_GE(pillow.size(), 8u);
    // Skips the width and height in front of the pixels.
    EXPECT_EQ(Bytes(pillow.begin() + 8, pillow.end()), BitmapRgb(b));
}

}  // namespace

TEST(PngWrite, OneByOneBitmapIsIHDRIdatIEND) {
    TBitmap b;
    b.SetPixelFormat(px24bit);
    b.SetWidth(1);
    b.SetHeight(1);
    b.Scanline(0)[0] = 30;  // blue
    b.Scanline(0)[1] = 20;
    b.Scanline(0)[2] = 10;
    const Bytes file = Save(b);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), Signature());
    EXPECT_EQ(ChunkTypes(file), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // Width 1 and height 1 as four bytes each, high byte first, then bit depth 8, colour type 2
    // (RGB), and zeros for compression, filter and interlace method.
    EXPECT_EQ(ChunkData(file, "IHDR"), (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
    // The leading 1 is the Sub filter type. The first pixel has no left neighbour, so its values
    // stand unchanged, now in red, green, blue order.
    EXPECT_EQ(Inflated(file), (Bytes{1, 10, 20, 30}));
    EXPECT_EQ(ChunkData(file, "IEND"), Bytes{});
    // Written with zlib's deflate at level 7: the same bytes zlib makes.
    EXPECT_EQ(ChunkData(file, "IDAT"), Zlib({1, 10, 20, 30}, 7));
}

TEST(PngWrite, EveryRowIsSubFiltered) {
    TBitmap b;
    Fill(b, px24bit, 5, 3);
    const Bytes raw = Inflated(Save(b));
    // Each row is one filter byte and 5 * 3 colour bytes.
    ASSERT_EQ(raw.size(), 3u * 16);
    const Bytes rgb = BitmapRgb(b);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(raw[std::size_t(y) * 16], 1);
        for (int i = 0; i < 15; ++i) {
            const int x = rgb[std::size_t(y) * 15 + std::size_t(i)];
            // Sub takes away the same channel of the pixel to the left, three bytes back, or 0 for
            // the first pixel. The cast below wraps modulo 256, so 5 - 10 is stored as 251.
            const int a = i >= 3 ? rgb[std::size_t(y) * 15 + std::size_t(i) - 3] : 0;
            EXPECT_EQ(raw[std::size_t(y) * 16 + 1 + std::size_t(i)], static_cast<std::uint8_t>(x - a));
        }
    }
}

TEST(PngWrite, CompressedDataGoesOutIn65535ByteChunks) {
    TBitmap b;
    b.SetPixelFormat(px24bit);
    b.SetWidth(300);
    b.SetHeight(300);
    // Random bytes hardly compress: 300 rows of 901 bytes are 270300, more than four full chunks
    // (262140). The fixed seed gives the same picture on each run.
    std::mt19937 random(5);
    for (int y = 0; y < 300; ++y)
        for (int i = 0; i < 900; ++i) b.Scanline(y)[i] = static_cast<std::uint8_t>(random());
    const Bytes file = Save(b);
    std::vector<std::size_t> sizes;
    for (int n = 0;; ++n) {
        const Bytes d = ChunkData(file, "IDAT", n);
        // Here an empty result marks the end of the IDAT chunks.
        if (d.empty()) break;
        sizes.push_back(d.size());
    }
    ASSERT_GE(sizes.size(), 4u);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 65535u);
    EXPECT_GT(sizes.back(), 0u);
    EXPECT_LT(sizes.back(), 65535u);
    // The other two chunks are IHDR and IEND.
    EXPECT_EQ(ChunkTypes(file).size(), sizes.size() + 2);
    ExpectPngcheckAndPillowAgree(file, b);
}

TEST(PngWrite, EightBitBitmapBecomesAPaletteImageWithItsOwnTable) {
    TBitmap b;
    Fill(b, px8bit, 7, 3);
    TPalette palette;
    for (int i = 0; i < 256; ++i)
        palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 3), 0});
    b.SetPalette(palette);
    const Bytes file = Save(b);
    EXPECT_EQ(ChunkTypes(file), (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
    const Bytes ihdr = ChunkData(file, "IHDR");
    EXPECT_EQ(ihdr[8], 8);
    EXPECT_EQ(ihdr[9], 3);
    const Bytes plte = ChunkData(file, "PLTE");
    ASSERT_EQ(plte.size(), 768u);
    // Entry 200 starts at byte 600 and was set to red 200 and green 255 - 200 = 55.
    EXPECT_EQ(plte[3 * 200], 200);
    EXPECT_EQ(plte[3 * 200 + 1], 55);
    const Bytes raw = Inflated(file);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) {
            const int a = x > 0 ? b.ScanlineRead(y)[x - 1] : 0;
            // Undoes Sub by adding the left neighbour, which is one byte back because a pixel is
            // one byte here. A row takes 8 bytes, the filter byte and 7 indexes.
            EXPECT_EQ(static_cast<std::uint8_t>(raw[std::size_t(y) * 8 + 1 + std::size_t(x)] + a), b.ScanlineRead(y)[x]);
        }
    ExpectPngcheckAndPillowAgree(file, b);
}

TEST(PngWrite, TransparencyForms) {
    TBitmap rgb;
    Fill(rgb, px24bit, 3, 2);
    rgb.SetTransparent(true);
    rgb.SetTransparentColor(RGB(10, 20, 30));
    Bytes file = Save(rgb);
    EXPECT_EQ(ChunkTypes(file), (std::vector<std::string>{"IHDR", "tRNS", "IDAT", "IEND"}));
    // For RGB images tRNS holds each sample as 16 bits, high byte first, even when the image has
    // 8-bit samples.
    EXPECT_EQ(ChunkData(file, "tRNS"), (Bytes{0, 10, 0, 20, 0, 30}));

    TBitmap pal;
    Fill(pal, px8bit, 3, 2);
    const TRGBQuad entry5 = pal.ColorTable()[5];
    pal.SetTransparent(true);
    pal.SetTransparentColor(RGB(entry5.rgbRed, entry5.rgbGreen, entry5.rgbBlue));
    file = Save(pal);
    EXPECT_EQ(ChunkTypes(file), (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
    // The halftone table may hold the colour earlier; the first match counts.
    std::size_t first = 0;
    while (!(pal.ColorTable()[first] == entry5)) ++first;
    // A palette tRNS has one alpha byte per entry, from entry 0 on. It can stop after the
    // transparent one, as later entries count as opaque: a match at entry 5 gives five times 255
    // and one 0.
    Bytes expected(first, 255);
    expected.push_back(0);
    EXPECT_EQ(ChunkData(file, "tRNS"), expected);
    std::string out;
    TempDir dir;
    WriteFileBytes(dir.File("t.png"), file);
    EXPECT_EQ(RunCommand("pngcheck -q '" + dir.File("t.png") + "' 2>&1", &out), 0) << out;

    // A colour the table lacks: no tRNS at all.
    TPalette grey;
    // Each entry has equal red, green and blue, so the colour (1, 2, 3) cannot be found.
    for (int i = 0; i < 256; ++i) grey.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 0});
    pal.SetPalette(grey);
    pal.SetTransparentColor(RGB(1, 2, 3));
    EXPECT_EQ(ChunkTypes(Save(pal)), (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
}

TEST(PngWrite, InterlacingFollowsTheLastFileRead) {
    TPNGObject png;
    TBitmap b;
    Fill(b, px24bit, 13, 11);
    // Loaded only to switch interlacing on. Assign must come afterwards, as it replaces the
    // picture but keeps that setting.
    png.LoadFromFile(TestData("png/pngsuite/basi0g08.png"));
    png.Assign(&b);
    Bytes file = SavePng(png);
    // Byte 12 of IHDR is the interlace method, where 1 means Adam7.
    EXPECT_EQ(ChunkData(file, "IHDR")[12], 1);
    ExpectPngcheckAndPillowAgree(file, b);
    // Adam7 order: pass 0 holds pixel (0, 0) and (8, 0) first.
    const Bytes raw = Inflated(file);
    const Bytes rgb = BitmapRgb(b);
    EXPECT_EQ(raw[0], 1);
    // Byte 0 is the filter type and bytes 1 to 3 are pixel (0, 0), so byte 4 is the red of pixel
    // (8, 0) less the red of (0, 0).
    EXPECT_EQ(raw[4], static_cast<std::uint8_t>(rgb[8 * 3] - rgb[0]));
    // Assigning and saving again keep it; the next plain read ends it.
    png.Assign(&b);
    EXPECT_EQ(ChunkData(SavePng(png), "IHDR")[12], 1);
    png.LoadFromFile(TestData("png/pngsuite/basn0g08.png"));
    png.Assign(&b);
    EXPECT_EQ(ChunkData(SavePng(png), "IHDR")[12], 0);
}

TEST(PngWrite, FilterChoiceByScore) {
    // A constant 6-pixel row: Up keeps it (score 4); Sub and Paeth (which is
    // Sub on a first row) give 7 0 0 0 0 0 (score 4 too). Ties go to the
    // earlier filter.
    TBitmap b;
    b.SetPixelFormat(px8bit);
    b.SetWidth(6);
    b.SetHeight(1);
    std::fill(b.Scanline(0), b.Scanline(0) + 6, 7);
    struct {
        TFilters Filters;
        int Type;
    } const cases[] = {
        {FilterBit(pfUp) | FilterBit(pfPaeth), pfUp},
        {FilterBit(pfSub) | FilterBit(pfUp), pfSub},
        {FilterBit(pfPaeth), pfPaeth},
        {FilterBit(pfNone), pfNone},
        {0, pfNone},
        {AllFilters, pfNone},  // None scores 4 first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Filters));
        // A new object for each case, so no filter set carries over to the next.
        TPNGObject png;
        png.SetFilters(c.Filters);
        png.Assign(&b);
        EXPECT_EQ(Inflated(SavePng(png))[0], c.Type);
    }
    // Rows of two bytes have nothing to score: type 0 even without None.
    b.SetWidth(2);
    TPNGObject png;
    png.SetFilters(FilterBit(pfSub) | FilterBit(pfAverage));
    png.Assign(&b);
    EXPECT_EQ(Inflated(SavePng(png))[0], pfNone);
}

TEST(PngWrite, EveryFormAndFilterSetPassesPngcheckAndPillow) {
    struct {
        TPixelFormat Format;
        int W, H;
        TFilters Filters;
        bool Interlaced;
    } const cases[] = {
        {px1bit, 13, 5, FilterBit(pfSub), false}, {px4bit, 7, 9, FilterBit(pfSub), true},
        {px8bit, 1, 1, AllFilters, true},         {px24bit, 17, 3, AllFilters, false},
        {px24bit, 9, 10, AllFilters, true},       {px32bit, 4, 4, FilterBit(pfAverage), false},
        {px15bit, 5, 2, FilterBit(pfPaeth), false}, {px24bit, 1, 9, FilterBit(pfUp), true},
    };
    // The small interlaced cases, 1x1 and 1x9, have Adam7 passes without pixels; such a pass must
    // add nothing to the data, not even a filter byte.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Format) + " " + std::to_string(c.W) + "x" + std::to_string(c.H));
        TBitmap b;
    Fill(b, c.Format, c.W, c.H, c.W);
        TPNGObject png;
        // Must come before Assign, which puts the test bitmap in place of the loaded picture.
        if (c.Interlaced) png.LoadFromFile(TestData("png/pngsuite/basi0g08.png"));
        png.SetFilters(c.Filters);
        png.Assign(&b);
        const Bytes file = SavePng(png);
        ExpectPngcheckAndPillowAgree(file, b);
        // Our own reader gives the pixels back too.
        TBitmap back;
        DecodeInto(back, file);
        // Both sides go through BitmapRgb, so the reader may choose another pixel format, and the
        // fourth byte of 32-bit pixels is not compared.
        EXPECT_EQ(BitmapRgb(back), BitmapRgb(b));
    }
}

TEST(PngWrite, EmptyBitmapWritesNoRows) {
    TBitmap b;
    b.SetPixelFormat(px24bit);
    b.SetWidth(0);
    b.SetHeight(4);
    const Bytes file = Save(b);
    EXPECT_EQ(ChunkTypes(file), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // A width of 0 leaves out the filter bytes of the 4 rows too, yet the IDAT chunk still holds a
    // complete, empty zlib stream, as Inflated requires.
    EXPECT_TRUE(Inflated(file).empty());
}

TEST(PngWrite, FailedDeflateIsReported) {
    TBitmap b;
    Fill(b, px24bit, 3, 3);
    TPNGObject png;
    png.Assign(&b);
    // zlib's levels run from -1 to 9; for others deflate initialisation returns Z_STREAM_ERROR,
    // which is -2.
    png.CompressionLevel = 42;  // zlib refuses this level
    TMemoryStream s;
    try {
        png.SaveToStream(s);
        // Reached only when saving raised nothing, which would otherwise pass unnoticed.
        ADD_FAILURE() << "saved";
    } catch (const EPNGZLIBError& e) {
        EXPECT_EQ(e.Message, std::string(EPNGZLIBErrorText) + "stream error (-2)");
    }
}

TEST(PngWrite, CopiesAndSettingsSurviveAssignment) {
    TPNGObject png;
    png.LoadFromFile(TestData("png/pngsuite/tbrn2c08.png"));
    TPNGObject copy;
    copy.Assign(&png);
    // Comparing the saved bytes covers all that is written, not only the pixels.
    EXPECT_EQ(SavePng(copy), SavePng(png));
    copy.SetMaxIdatSize(100);
    // A size as small as 100 does not take effect; the value is 65535 afterwards.
    EXPECT_EQ(copy.MaxIdatSize, 65535);
    copy.Assign(nullptr);
    EXPECT_TRUE(copy.GetEmpty());
    // Assigning null empties the picture but leaves the compression level at 7.
    EXPECT_EQ(copy.CompressionLevel, 7);
}
