// LZW image data: the decoder's edge cases and hostile tables, and the
// encoder's exact bytes, code growth, table clear and sub-blocks.

#include <gtest/gtest.h>

#include <random>

#include "GIFFixtures.h"
#include "image/SysUtils.h"

using namespace skorvan;
using namespace skorvan::giftest;

namespace {

// Checks the LZW decoder on small GIF files built byte by byte, and the encoder on frames built in
// memory. Decoder tests put image data behind this header with its four-colour table, load the
// file and compare pixels, warnings and frame count. Encoder tests go through AddFrame, which
// gives the image a frame with its own colour table, and Compressed, which returns the frame's raw
// image data; ReadCodes turns that back into codes and widths. The last test saves an image and
// loads it again, so it needs both directions to work.
Bytes Start(int w, int h) { return Header(w, h, 0x81) + ColorTable(4); }

struct TDecodeCase {
    const char* Name;
    Bytes File;
    std::vector<int> Pixels;
    int Frames;
    std::vector<std::string> Warnings;
};

TEST(GIFDecoder, EdgesOfTheCodeStream) {
    // A one-pixel frame placed after the data under test. It loads as pixel 3 only if the decoder
    // left the stream exactly behind that data.
    const Bytes second = Descriptor(0, 0, 1, 1) + ImageData(2, {3});
    // The sub-block announces four bytes and gets two. Decoding stops before the fourth pixel,
    // which was stored as 0 and must come out as the transparent index 3.
    Bytes cut = Start(4, 1) + GraphicControl(3) + Descriptor(0, 0, 4, 1) + Bytes{2, 4};
    const Bytes codes = SimpleCodes(2, {1, 2, 3, 0});
    cut.insert(cut.end(), codes.begin(), codes.begin() + 2);

    // Values wider than a byte keep their low 8 bits, which is why size 11 expects 2047 to become
    // 255 and 300 to become 300 - 256 = 44.
    const std::vector<TDecodeCase> cases = {
        {"clear code then end code: the end code is the first pixel",
         Start(3, 1) + Descriptor(0, 0, 3, 1) + Bytes{2} + SubBlocks(PackCodes({{4, 3}, {5, 3}})) + Bytes{0x3B},
         {5, 0, 0}, 1, {}},
        {"no end code before the terminator",
         Start(3, 1) + Descriptor(0, 0, 3, 1) + Bytes{2} + SubBlocks(SimpleCodes(2, {1, 2, 3}, false)) + second +
             Bytes{0x3B},
         {1, 2, 3}, 2, {}},
        {"more codes than pixels: the rest of the data is skipped",
         Start(2, 1) + Descriptor(0, 0, 2, 1) + ImageData(2, {1, 2, 3, 0, 1, 0}) + second + Bytes{0x3B}, {1, 2}, 2, {}},
        {"sub-blocks of one byte carry 9-bit codes across them",
         Start(4, 1) + Descriptor(0, 0, 4, 1) + ImageData(8, {200, 7, 255, 3}, 1) + second + Bytes{0x3B},
         {200, 7, 255, 3}, 2, {}},
        {"largest minimum code size", Start(2, 1) + Descriptor(0, 0, 2, 1) + ImageData(11, {2047, 300}) + Bytes{0x3B},
         {255, 44}, 1, {}},
        {"minimum code size 1", Start(3, 1) + Descriptor(0, 0, 3, 1) + ImageData(1, {1, 0, 1}) + Bytes{0x3B}, {1, 0, 1}, 1, {}},
        {"data cut short: undecoded pixels keep the transparent index", cut, {1, 2, 3, 3}, 1, {"Premature end of data"}},
        {"no image data at all", Start(2, 1) + Descriptor(0, 0, 2, 1), {0, 0}, 1, {}},
    };
    for (const TDecodeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TGIFImage gif;
        std::vector<std::string> warnings;
        Load(gif, c.File, &warnings);
        EXPECT_EQ(warnings, c.Warnings);
        // The frames are indexed below, so a wrong count has to end the test here.
        ASSERT_EQ(gif.FrameList.Count(), c.Frames);
        EXPECT_EQ(FramePixels(gif.FrameList[0]), c.Pixels);
        if (c.Frames == 2) {
            EXPECT_EQ(FramePixels(gif.FrameList[1]), std::vector<int>{3});
        }
    }
}

TEST(GIFDecoder, InterlacedRowsComeInFourPasses) {
    // Rows 0..8 of a 1 x 9 frame are stored as 0, 8, 4, 2, 6, 1, 3, 5, 7.
    const std::vector<int> stored = {0, 8, 4, 2, 6, 1, 3, 5, 7};
    TGIFImage gif;
    // Each pixel's value is the number of the row it belongs to, so a correct decode counts from 0
    // to 8. Minimum code size 4 is needed to hold the value 8.
    Load(gif, Header(1, 9) + Descriptor(0, 0, 1, 9, 0x40) + ImageData(4, stored) + Bytes{0x3B});
    EXPECT_EQ(FramePixels(gif.FrameList[0]), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(GIFDecoder, LoopingTablesEndWithAnError) {
    // m = 2: codes 6 and 7 are the first two table entries. A code not yet in
    // the table makes an entry whose prefix is that code, so the tables can
    // be made to point at themselves.
    const struct {
        const char* Name;
        Bytes Data;
    } cases[] = {
        {"an entry that is its own prefix", PackCodes({{7, 3}, {7, 3}, {7, 3}, {7, 4}})},
        {"two entries that are each other's prefix", PackCodes({{7, 3}, {6, 3}, {6, 3}, {6, 4}})},
    };
    // In the first case the second 7 makes entry 6 with prefix 7, the third makes entry 7 with
    // prefix 7, and the fourth walks into it. In the second case entry 6 gets prefix 7 and entry 7
    // gets prefix 6. The first three codes give 1 + 3 + 3 = 7 values, so a frame of 10 pixels
    // still needs the fourth.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(LoadError(Start(10, 1) + Descriptor(0, 0, 10, 1) + Bytes{2} + SubBlocks(c.Data)),
                  "Circular decoder table entry");
    }
}

// A frame of the image with the given colour count and pixels.
TGIFSubImage& AddFrame(TGIFImage& gif, int w, int h, int colors, const std::vector<std::uint8_t>& pixels,
                       bool interlaced = false) {
    auto frame = std::make_unique<TGIFSubImage>(&gif);
    frame->SetWidth(w);
    frame->SetHeight(h);
    frame->SetInterlaced(interlaced);
    for (int i = 0; i < colors; ++i) frame->LocalColorMap.Add(TableColor(i));
    frame->Pixels = pixels;
    // Taken before the move, which leaves frame null. The reference is good for as long as the
    // image keeps the frame.
    TGIFSubImage& ref = *frame;
    gif.Add(std::move(frame));
    return ref;
}

// The result starts with the minimum code size byte, followed by the sub-blocks and their zero
// terminator.
Bytes Compressed(TGIFSubImage& frame) {
    TMemoryStream s;
    frame.Compress(s);
    return Bytes(s.Memory(), s.Memory() + s.Size());
}

TEST(GIFEncoder, SmallTablesUseMinimumCodeSizeTwo) {
    TGIFImage gif;
    // Clear code 4, the pixel and end code 5, 3 bits each.
    EXPECT_EQ(Compressed(AddFrame(gif, 1, 1, 4, {0})), (Bytes{2, 2, 0x44, 0x01, 0}));
    // Two colours would fit in one bit, but the size byte is still 2. The codes 4, 1, 5 pack
    // lowest bits first to 4 + 8 + 320 = 0x14C.
    EXPECT_EQ(Compressed(AddFrame(gif, 1, 1, 2, {1})), (Bytes{2, 2, 0x4C, 0x01, 0}));
    try {
        // Index 2 would fit the 3-bit codes, so the error must come from comparing it with the two
        // colours of the table.
        Compressed(AddFrame(gif, 2, 1, 2, {1, 2}));
        ADD_FAILURE() << "an index past the table was written";
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message, "Color not in color table");
    }
}

// The codes of LZW data, read with the code growth every decoder uses.
struct TCode {
    int Code, Width;
};
std::vector<TCode> ReadCodes(const Bytes& data) {
    const int m = data[0];
    Bytes packed;
    // Joins the sub-blocks, stepping over each length byte. The data must end with a zero length,
    // or the loop runs past its end.
    for (std::size_t at = 1; data[at] != 0; at += data[at] + 1u)
        packed.insert(packed.end(), data.begin() + static_cast<std::ptrdiff_t>(at + 1),
                      data.begin() + static_cast<std::ptrdiff_t>(at + 1 + data[at]));
    const int clear = 1 << m;
    std::vector<TCode> codes;
    int width = m + 1, next = clear + 2;
    bool afterClear = true;
    std::size_t bit = 0;
    // Stops when the bits left are fewer than one code, which covers the padding of the last byte.
    while (bit + std::size_t(width) <= packed.size() * 8) {
        int code = 0;
        for (int i = 0; i < width; ++i, ++bit) code |= ((packed[bit / 8] >> (bit % 8)) & 1) << i;
        codes.push_back({code, width});
        if (code == clear) {
            width = m + 1;
            next = clear + 2;
            afterClear = true;
        } else if (code == clear + 1) {
            break;
        } else {
            // The first code after a clear adds no entry. With m = 8, next starts at 258 and
            // reaches 512 after 254 more codes, and the width goes from 9 to 10; it stays at 12
            // once there.
            if (!afterClear && next < 4096 && ++next == (1 << width) && width < 12) ++width;
            afterClear = false;
        }
    }
    return codes;
}

TEST(GIFEncoder, ClearsTheTableAfterCode4094AndStartsOverAtNineBits) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> pixels(200 * 100);
    for (auto& p : pixels) p = static_cast<std::uint8_t>(random());
    TGIFImage gif;
    const std::vector<TCode> codes = ReadCodes(Compressed(AddFrame(gif, 200, 100, 256, pixels)));
    // Guards the fixed indexes below, which go up to 3840.
    ASSERT_GT(codes.size(), 4000u);
    EXPECT_EQ(codes[0].Code, 256);
    EXPECT_EQ(codes[0].Width, 9);
    // Entries 258..4094 take one data code each, and the code that finds the
    // table full goes out before the clear.
    ASSERT_EQ(codes[3839].Code, 256);
    EXPECT_EQ(codes[3838].Width, 12);
    EXPECT_EQ(codes[3839].Width, 12);
    EXPECT_EQ(codes[3840].Width, 9);
    for (std::size_t i = 1; i < 3839; ++i) ASSERT_NE(codes[i].Code, 256) << i;
    EXPECT_EQ(codes.back().Code, 257);
}

TEST(GIFEncoder, NeverWritesAnEmptySubBlock) {
    // Find pixel counts whose data takes exactly 255 and 256 bytes. The code
    // widths follow from the number of codes alone, so some byte counts
    // never occur for one colour count; several are tried.
    bool saw255 = false, saw256 = false;
    for (int colors : {4, 16, 256, 2, 8}) {
        if (saw255 && saw256) break;
        std::mt19937 random(static_cast<unsigned>(colors));
        std::vector<std::uint8_t> pixels;
        for (int n = 1; n < 1500; ++n) {
            pixels.push_back(static_cast<std::uint8_t>(random() % unsigned(colors)));
            TGIFImage gif;
            const Bytes data = Compressed(AddFrame(gif, n, 1, colors, pixels));
            // Size byte, length, 255 data bytes and terminator. An empty sub-block written after
            // the full one would make 259 bytes, which matches neither size, and saw255 would stay
            // false.
            if (data.size() == 1 + 1 + 255 + 1) {
                saw255 = true;
                EXPECT_EQ(data[1], 255);
                EXPECT_EQ(data.back(), 0);
            } else if (data.size() == 1 + 1 + 255 + 1 + 1 + 1) {
                saw256 = true;
                EXPECT_EQ(data[1], 255);
                // The second sub-block's length comes after the size byte, the first length and
                // 255 data bytes, at index 257.
                EXPECT_EQ(data[257], 1);
                EXPECT_EQ(data.back(), 0);
            }
            if (data.size() > 300) break;
        }
    }
    EXPECT_TRUE(saw255);
    EXPECT_TRUE(saw256);
}

TEST(GIFEncoder, WhatItWritesDecodesToTheSamePixels) {
    std::mt19937 random(11);
    const struct {
        int W, H, Colors;
        bool Interlaced, Runs;
    } cases[] = {
        {1, 1, 2, false, false},  {7, 3, 2, false, false},   {33, 17, 16, true, false},
        {300, 200, 256, false, false}, {300, 200, 256, true, true}, {640, 480, 5, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << " x " << c.H << ", " << c.Colors << " colours");
        std::vector<std::uint8_t> pixels(std::size_t(c.W) * std::size_t(c.H));
        // Runs gives 37 equal pixels in a row, with a shift from row to row, so the encoder builds
        // long strings; random pixels keep the strings short and fill the table sooner.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(c.Runs ? (i / 37 + i / std::size_t(c.W)) % std::size_t(c.Colors)
                                                         : random() % unsigned(c.Colors));
        TGIFImage gif;
        AddFrame(gif, c.W, c.H, c.Colors, pixels, c.Interlaced);
        TGIFImage back;
        std::vector<std::string> warnings;
        Load(back, Save(gif), &warnings);
        EXPECT_TRUE(warnings.empty());
        // The frame is indexed below, so this has to hold first.
        ASSERT_EQ(back.FrameList.Count(), 1);
        EXPECT_EQ(back.FrameList[0].Interlaced(), c.Interlaced);
        EXPECT_TRUE(back.FrameList[0].Pixels == pixels);
    }
}

}  // namespace
