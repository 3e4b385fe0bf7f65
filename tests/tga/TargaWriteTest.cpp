// TGA writing: the exact bytes of each form, run-length packets, and the form
// that the last file loaded chooses.

#include <gtest/gtest.h>

#include <memory>

#include "support/TestSupport.h"
#include "tga/TgaTestSupport.h"

using namespace skorvan;
using namespace skorvan::tgatest;

namespace {

// A 24-bit bitmap whose pixel (x, y) is given by Pixel, blue first.
template <typename F>
std::unique_ptr<TBitmap> MakeBitmap(int w, int h, F Pixel) {
    // The format must be 24 bits before pixels are stored, because the copy below steps by three
    // bytes. Pixel has to return exactly three bytes: a fourth would run into the next pixel, or
    // past the row at its end.
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(px24bit);
    b->SetWidth(w);
    b->SetHeight(h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Bytes p = Pixel(x, y);
            std::copy(p.begin(), p.end(), b->Scanline(y) + x * 3);
        }
    return b;
}

// The 18 bytes of a file without ID field or colour map. Sizes are low byte first, so a width of
// 300 becomes 0x2C, 0x01. The last byte, the descriptor, is 0 for each depth, which means bottom
// row first.
Bytes ExpectedHeader(int type, int w, int h, int depth) {
    return {0, 0, static_cast<std::uint8_t>(type), 0, 0, 0, 0, 0, 0, 0, 0, 0,
            static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(h),
            static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(depth), 0};
}

Bytes Compress(const Bytes& row) {
    // Room for the worst case: a packet adds one byte and covers at least one three-byte pixel, so
    // the output is at most 4/3 of the input. The extra byte keeps the buffer from being empty
    // when the row is. The call returns the length used, and the rest is cut off.
    Bytes out(row.size() * 2 + 1);
    out.resize(static_cast<std::size_t>(
        TTarga::RLECompress(static_cast<std::int64_t>(row.size()), out.data(), row.data())));
    return out;
}

// Pixels given as one number each: v becomes blue v, green 0, red 0.
Bytes Row(const std::vector<int>& values) {
    Bytes out;
    for (int v : values) out += Bytes{static_cast<std::uint8_t>(v), 0, 0};
    return out;
}
// The header byte is given in its final form, so the caller keeps it in step with the values: a
// run has one value, a raw packet one more than its header. Packet(0x81, {2}) gives 0x81, 2, 0, 0.
Bytes Packet(int header, const std::vector<int>& values) {
    return Bytes{static_cast<std::uint8_t>(header)} + Row(values);
}

std::vector<int> Repeat(int value, int count) { return std::vector<int>(static_cast<std::size_t>(count), value); }
std::vector<int> Counting(int from, int count) {
    std::vector<int> v;
    // The mask keeps the numbers within a byte. Neighbours still differ where 255 wraps to 0, so
    // the sequence holds no run.
    for (int i = 0; i < count; ++i) v.push_back((from + i) & 0xFF);
    return v;
}
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    // The left side was passed by value, so appending to it leaves the caller's vector as it was.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(TgaWrite, FreshObjectWrites24BitUncompressedBottomRowFirst) {
    TTarga t;
    t.SetBitmap(*MakeBitmap(3, 2, [](int x, int y) {
        return Bytes{static_cast<std::uint8_t>(10 * x + y), static_cast<std::uint8_t>(100 + y),
                     static_cast<std::uint8_t>(200 + x)};
    }));
    Bytes expected = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0};
    // The file starts with row 1, the bottom one. Rows follow each other without padding: three
    // pixels take nine bytes, not a multiple of four.
    for (int y : {1, 0})
        for (int x = 0; x < 3; ++x)
            expected += Bytes{static_cast<std::uint8_t>(10 * x + y), static_cast<std::uint8_t>(100 + y),
                              static_cast<std::uint8_t>(200 + x)};
    EXPECT_EQ(Save(t), expected);
    // No alpha channel goes into a 24-bit file, so none is made for it.
    EXPECT_EQ(t.AlphaChannel().Width(), 0);
}

TEST(TgaWrite, After16BitLoadPixelsAreFiveBitWords) {
    TTarga t;
    Load(t, Header({.Depth = 16}) + Bytes{0, 0});
    t.SetBitmap(*MakeBitmap(3, 1, [](int x, int) {
        const Bytes pixels[] = {{255, 255, 255}, {255, 0, 0}, {8, 16, 7}};
        return pixels[x];
    }));
    // Each channel is divided by 8 and the remainder dropped. For {8, 16, 7}, blue is 1, green 2
    // and red 0, so the word is 1 + 2 * 32 = 0x0041, stored low byte first. White gives 0x7FFF,
    // with bit 15 left clear.
    EXPECT_EQ(Save(t), (ExpectedHeader(2, 3, 1, 16) + Bytes{0xFF, 0x7F, 0x1F, 0x00, 0x41, 0x00}));
}

TEST(TgaWrite, After32BitLoadAlphaComesFromTheAlphaChannelResizedToTheResult) {
    TTarga t;
    // A 2 x 1 image with the alpha values 40 and 50; the picture set next is 3 x 2, so the alpha
    // channel has to grow in both directions.
    Load(t, Header({.Width = 2, .Depth = 32, .Descriptor = 0x28}) + Bytes{1, 1, 1, 40, 2, 2, 2, 50});
    t.SetBitmap(*MakeBitmap(
        3, 2, [](int x, int y) { return Bytes{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 9}; }));
    // The alpha channel keeps its top-left corner; the pixels it gains are white.
    Bytes expected = ExpectedHeader(2, 3, 2, 32);
    expected += Bytes{0, 1, 9, 255, 1, 1, 9, 255, 2, 1, 9, 255};  // bottom row
    expected += Bytes{0, 0, 9, 40, 1, 0, 9, 50, 2, 0, 9, 255};
    EXPECT_EQ(Save(t), expected);
    // The object's own alpha channel has taken the new size, so it is changed and not merely read
    // on the way to the file.
    EXPECT_EQ(t.AlphaChannel().Width(), 3);
    EXPECT_EQ(t.AlphaChannel().Height(), 2);
}

TEST(TgaWrite, AfterRunLengthLoadRowsAreRunLengthPackets) {
    TTarga t;
    Load(t, Header({.Type = 10, .Depth = 32}) + Bytes{0x80, 0, 0, 0, 0});
    t.SetBitmap(*MakeBitmap(300, 2, [](int, int y) { return Bytes{static_cast<std::uint8_t>(y), 2, 3}; }));
    Bytes expected = ExpectedHeader(10, 300, 2, 24);
    // 300 equal pixels make runs of 128, 128 and 44; the last header is 0x80 + 43 = 0xAB. The
    // loaded file had 32 bits, but the run-length form is written with 24, so each packet carries
    // three colour bytes.
    for (std::uint8_t y : {1, 0}) expected += Bytes{0xFF, y, 2, 3, 0xFF, y, 2, 3, 0xAB, y, 2, 3};
    EXPECT_EQ(Save(t), expected);
}

TEST(TgaWrite, RunLengthPacketsAsSpecified) {
    struct TCase {
        const char* Name;
        std::vector<int> Pixels;
        Bytes Expected;
    };
    // Two equal pixels are enough to end a raw packet and start a run, but a raw packet that has
    // reached 128 pixels closes first. After 126 different pixels the pair stays whole; after 127
    // it is split between two packets. A run's leftover single pixel, as in 129 equal ones,
    // becomes a raw packet of one.
    const TCase cases[] = {
        {"300 equal", Repeat(7, 300), Packet(0xFF, {7}) + Packet(0xFF, {7}) + Packet(0xAB, {7})},
        {"129 different", Counting(0, 129), Packet(0x7F, Counting(0, 128)) + Packet(0x00, {128})},
        {"128 equal then one other", Repeat(5, 128) + std::vector<int>{6}, Packet(0xFF, {5}) + Packet(0x00, {6})},
        {"1 2 2 3", {1, 2, 2, 3}, Packet(0x00, {1}) + Packet(0x81, {2}) + Packet(0x00, {3})},
        {"one pixel", {4}, Packet(0x00, {4})},
        {"two equal", {4, 4}, Packet(0x81, {4})},
        {"no pixel", {}, {}},
        // The 128th pixel of a raw packet is taken even when the next equals it.
        {"127 different then a pair", Counting(0, 127) + std::vector<int>{200, 200},
         Packet(0x7F, Counting(0, 127) + std::vector<int>{200}) + Packet(0x00, {200})},
        {"126 different then a pair", Counting(0, 126) + std::vector<int>{200, 200},
         Packet(0x7D, Counting(0, 126)) + Packet(0x81, {200})},
        {"129 equal then 2 equal", Repeat(1, 129) + std::vector<int>{2, 2},
         Packet(0xFF, {1}) + Packet(0x00, {1}) + Packet(0x81, {2})},
        {"a run between raw pixels", {1, 2, 3, 3, 3, 4, 5},
         Packet(0x01, {1, 2}) + Packet(0x82, {3}) + Packet(0x01, {4, 5})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Compress(Row(c.Pixels)), c.Expected);
    }
    // Only the colour decides; a difference in any of the three bytes counts.
    EXPECT_EQ(Compress({1, 2, 3, 1, 2, 4, 1, 2, 4}), (Bytes{0x00, 1, 2, 3, 0x81, 1, 2, 4}));
}

TEST(TgaWrite, FormFollowsTheLastFileLoaded) {
    struct TCase {
        const char* Name;
        std::vector<Bytes> Loads;
        int Type, Depth;
    };
    const Bytes rle24 = Header({.Type = 10, .Depth = 24}) + Bytes{0x80, 0, 0, 0};
    const Bytes raw16 = Header({.Depth = 16}) + Bytes{0, 0};
    const Bytes raw15 = Header({.Depth = 15}) + Bytes{0, 0};
    const Bytes raw32 = Header({.Depth = 32}) + Bytes{0, 0, 0, 0};
    const Bytes raw24 = Header({.Depth = 24}) + Bytes{0, 0, 0};
    const Bytes rle16 = Header({.Type = 10, .Depth = 16}) + Bytes{0x80, 0, 0};
    const Bytes mapped = Header({.Type = 1, .Depth = 8}) + Bytes{0};
    const Bytes rleMapped = Header({.Type = 9, .Depth = 8}) + Bytes{0x80, 0};
    const Bytes grey = Header({.Type = 3, .Depth = 8}) + Bytes{0};
    const Bytes rleGrey = Header({.Type = 11, .Depth = 16}) + Bytes{0x80, 0, 0};
    const Bytes noImage = Header({.Type = 0});
    const Bytes refused = Header({.Type = 2, .Depth = 8});
    // Uncompressed true colour keeps its depth, with 15 written as 16, and run-length files give
    // 24 whatever theirs was. Mapped and grey files fall back to 2 and 24; the load before them
    // shows that its depth does not linger. A file without image data changes the type but not the
    // depth, so after run-length 24 the result is uncompressed 24.
    const TCase cases[] = {
        {"nothing loaded", {}, 2, 24},
        {"run-length 24", {rle24}, 10, 24},
        {"run-length 16", {rle16}, 10, 24},
        {"uncompressed 16", {raw16}, 2, 16},
        {"uncompressed 15", {raw15}, 2, 16},
        {"uncompressed 24", {raw24}, 2, 24},
        {"uncompressed 32", {raw32}, 2, 32},
        {"colour-mapped", {raw32, mapped}, 2, 24},
        {"run-length colour-mapped", {raw16, rleMapped}, 2, 24},
        {"grey", {raw32, grey}, 2, 24},
        {"run-length grey", {raw32, rleGrey}, 2, 24},
        {"no image data after 16", {raw16, noImage}, 2, 16},
        {"no image data after run-length", {rle24, noImage}, 2, 24},
        {"refused file after 32", {raw32, refused}, 2, 32},
        {"uncompressed after run-length", {rle24, raw32}, 2, 32},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTarga t;
        for (const Bytes& file : c.Loads) {
            // The refused file throws and must leave the form of the file before it in force.
            // Another kind of exception still fails the test.
            try {
                Load(t, file);
            } catch (const EInvalidGraphic&) {
            }
        }
        t.SetBitmap(*MakeBitmap(2, 1, [](int, int) { return Bytes{1, 2, 3}; }));
        const TTargaType typeBefore = t.TargaType;
        const TTargaColorDepthType depthBefore = t.ColorDepth;
        const Bytes file = Save(t);
        // Stops this test before the bytes 2, 16 and 17 are read from a file too short to have
        // them.
        ASSERT_GE(file.size(), 18u);
        EXPECT_EQ(file[2], c.Type);
        EXPECT_EQ(file[16], c.Depth);
        EXPECT_EQ(file[17], 0);
        // Writing changes no setting.
        EXPECT_EQ(t.TargaType, typeBefore);
        EXPECT_EQ(t.ColorDepth, depthBefore);
    }
}

TEST(TgaWrite, EveryFormReadsBackToTheSamePixels) {
    const auto picture = MakeBitmap(131, 3, [](int x, int y) {
        // Runs, raw stretches and values the 16-bit form keeps (multiples of 8).
        const int v = x < 60 ? 8 * ((x / 7 + y) % 32) : 8 * ((x * 5 + y) % 32);
        // Multiples of 8 up to 248 come through the five-bit form unchanged: 40 is stored as 5 and
        // read as 5 * 8. The width of 131 goes past the 128 pixels of a single packet.
        return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(248 - v),
                     static_cast<std::uint8_t>(x & 0xF8)};
    });
    for (const Bytes& form : {Bytes{}, Header({.Type = 10}) + Bytes{0x80, 0, 0, 0}, Header({.Depth = 16}) + Bytes{0, 0},
                              Header({.Depth = 32}) + Bytes{0, 0, 0, 0}}) {
        // Puts type and depth into one number for the trace: 1024 is type 10 with 24 bits, 216 is
        // type 2 with 16 bits, and 0 the fresh object.
        SCOPED_TRACE(form.empty() ? 0 : form[2] * 100 + form[16]);
        TTarga t;
        if (!form.empty()) Load(t, form);
        t.SetBitmap(*picture);
        TTarga back;
        Load(back, Save(t));
        // The sizes must match before the loops below use the picture's coordinates on the bitmap
        // read back.
        ASSERT_EQ(back.Bitmap().Width(), 131);
        ASSERT_EQ(back.Bitmap().Height(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 131; ++x) ASSERT_EQ(Bgr(back.Bitmap(), x, y), Bgr(*picture, x, y)) << x << "," << y;
    }
}

TEST(TgaWrite, EmptyBitmapGivesAHeaderAlone) {
    for (const Bytes& form : {Bytes{}, Header({.Type = 10}) + Bytes{0x80, 0, 0, 0}}) {
        TTarga t;
        if (!form.empty()) Load(t, form);
        // With no rows the pixel function is not called, so it may return no bytes. The width of 5
        // still has to appear in the header.
        t.SetBitmap(*MakeBitmap(5, 0, [](int, int) { return Bytes{}; }));
        EXPECT_EQ(Save(t), ExpectedHeader(form.empty() ? 2 : 10, 5, 0, 24));
    }
}

TEST(TgaWrite, SidesAbove65535AreRefusedBeforeWriting) {
    TTarga t;
    TBitmap wide;
    wide.SetPixelFormat(px24bit);
    // One more than a two-byte field can hold: the low 16 bits of 65536 are 0, so the header would
    // state a width of zero.
    wide.SetWidth(65536);
    wide.SetHeight(1);
    t.SetBitmap(wide);
    TMemoryStream s;
    EXPECT_THROW_MESSAGE(t.SaveToStream(s), EInvalidGraphic,
                         "A TGA file holds at most 65535 x 65535 pixels, not 65536 x 1");
    // The size check has to come before the header is written, so that a refusal leaves nothing in
    // the stream.
    EXPECT_EQ(s.Size(), 0);
}

TEST(TgaWrite, NamesEndingInBmpGiveBmpFiles) {
    test::TempDir dir;
    TTarga t;
    t.SetBitmap(*MakeBitmap(
        2, 2, [](int x, int y) { return Bytes{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7}; }));
    // The ending is compared without regard to case and needs its dot: the plain name bmp gives a
    // TGA file, and so does the longer ending .bmpx.
    for (const auto& [name, bmp] : {std::pair{"a.bmp", true}, {"b.BMP", true}, {"c.bMp", true}, {"d.tga", false},
                                     {"e.bmpx", false}, {"bmp", false}}) {
        SCOPED_TRACE(name);
        t.SaveToFile(dir.File(name));
        const auto bytes = test::ReadFileBytes(dir.File(name));
        ASSERT_GE(bytes.size(), 18u);
        EXPECT_EQ(bytes[0] == 'B' && bytes[1] == 'M', bmp);
        if (bmp) {
            TBitmap back;
            back.LoadFromFile(dir.File(name));
            // The BMP file reads back at 32 bits, the depth of the object's bitmap, although the
            // picture was set from a 24-bit one.
            EXPECT_EQ(back.PixelFormat(), px32bit);
            EXPECT_EQ(Bgr(back, 1, 0), (Bytes{1, 0, 7}));
        } else {
            EXPECT_EQ(bytes, (ExpectedHeader(2, 2, 2, 24) + Bytes{0, 1, 7, 1, 1, 7, 0, 0, 7, 1, 0, 7}));
        }
    }
    // The folder in this path was not created, so the file cannot be opened for writing and the
    // error is EFCreateError, not the EFOpenError of a failed load.
    EXPECT_THROW(t.SaveToFile(dir.File("missing/x.tga")), EFCreateError);
}
