// BMP reading and writing: fixtures built byte by byte, round trips of every
// pixel format, and the public BMP corpus judged against Pillow.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/Graphics.h"
#include "image/SysUtils.h"
#include "support/TestSupport.h"

using namespace skorvan;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stores the low 16 bits, low byte first, as BMP fields are stored: 0x1234 becomes 34 12. Higher
// bits are dropped without notice, so a side passed through CoreHeader must be at most 65535.
void Put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low byte first as in Put16. A negative side cast to unsigned keeps its two's complement bits, so
// a height of -1 is written as FF FF FF FF, which is how a top-down file is marked.
void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Inverse of Put32. The top byte is widened to unsigned before its shift, because a byte promotes
// to int and 0xFF << 24 does not fit a signed 32-bit int. The caller must make sure that four
// bytes exist from `at` on; nothing is checked here.
std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
// The left side is taken by value, so the append changes a copy and chains such as header + masks
// + table leave their operands as they were.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An information header of `size` bytes (40 and up are zero-padded, less is cut).
Bytes InfoHeader(std::int32_t w, std::int32_t h, int bits, std::uint32_t compression = 0,
                 std::uint32_t clrUsed = 0, std::uint32_t imageSize = 0, std::uint32_t size = 40,
                 std::uint16_t planes = 1) {
    // The order of the Put calls is the file layout. Counted from the start of the file, with the
    // 14-byte file header in front, the size lands at 14, the bit count at 28, compression at 30
    // and colours used at 46; tests below read those offsets directly.
    Bytes b;
    Put32(b, size);
    Put32(b, static_cast<std::uint32_t>(w));
    Put32(b, static_cast<std::uint32_t>(h));
    Put16(b, planes);
    Put16(b, static_cast<std::uint32_t>(bits));
    Put32(b, compression);
    Put32(b, imageSize);
    Put32(b, 2835);  // pixels per metre
    Put32(b, 2835);
    Put32(b, clrUsed);
    Put32(b, 0);
    // A size of 16 keeps the size, both sides, planes and bit count and drops the rest, so
    // compression and colours used have no effect there. A size of 52 adds 12 zero bytes at offset
    // 40, the room into which ReadCases copies the three masks.
    b.resize(size, 0);
    return b;
}

// The older 12-byte form: 16-bit sides, no compression, resolution or colours-used field. The
// table after it has 3-byte entries, so it is paired with Table(n, 3).
Bytes CoreHeader(int w, int h, int bits) {
    Bytes b;
    Put32(b, 12);
    Put16(b, static_cast<std::uint32_t>(w));
    Put16(b, static_cast<std::uint32_t>(h));
    Put16(b, 1);
    Put16(b, static_cast<std::uint32_t>(bits));
    return b;
}

// The file header in front of the headers and table, pixel offset where they end.
Bytes File(const Bytes& headers, const Bytes& pixels) {
    // `headers` stands for everything between the file header and the pixels, so masks and the
    // colour table belong in it. For Valid8Bit that is 40 + 16 bytes, which puts the pixel offset
    // at 70 and the file size at 78.
    Bytes b = {'B', 'M'};
    Put32(b, static_cast<std::uint32_t>(14 + headers.size() + pixels.size()));
    Put32(b, 0);
    Put32(b, static_cast<std::uint32_t>(14 + headers.size()));
    return b + headers + pixels;
}

// Entry i is (red 255 - i, green i, blue 16 i), so every index has its own colour.
TRGBQuad Entry(int i) {
    // The members are in blue, green, red order. Blue wraps after 16 entries (16 * 16 is stored as
    // 0), so it is green that keeps the 256 colours apart. Entry 255 is red 0, green 255, blue
    // 0xF0, and entry 256 would equal entry 0 again.
    return TRGBQuad{static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(i),
                    static_cast<std::uint8_t>(255 - i), 0};
}
// An entry size of 4 adds the reserved zero byte used after information headers; 3 gives the core
// header form. Counts above 256 are allowed for the oversize-table cases, and their extra entries
// repeat the colours from entry 0 on.
Bytes Table(int count, int entrySize = 4) {
    Bytes b;
    for (int i = 0; i < count; ++i) {
        const TRGBQuad q = Entry(i);
        b.insert(b.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed});
        if (entrySize == 4) b.push_back(0);
    }
    return b;
}
Bytes Masks(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    Bytes out;
    Put32(out, r);
    Put32(out, g);
    Put32(out, b);
    return out;
}

// A valid 8-bit 4 x 2 file with a 4-entry table, rows bottom-up:
// top row indices 0 1 2 3, bottom row 3 2 1 0.
Bytes Valid8Bit() {
    // Four 8-bit pixels fill exactly four bytes, so the rows have no padding. Several tests cut or
    // patch this file by offset: the table spans bytes 54 to 69 and the pixels 70 to 77.
    return File(InfoHeader(4, 2, 8, 0, 4) + Table(4), {3, 2, 1, 0, 0, 1, 2, 3});
}

void LoadBytes(TBitmap& b, const Bytes& bytes) {
    TMemoryStream s;
    s.WriteBlock(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    // Loading starts at the stream position, which the write has moved to the end, so it has to go
    // back to 0 first. Errors thrown by the load pass through to the caller, which the failure
    // tests depend on.
    s.SetPosition(0);
    b.LoadFromStream(s);
}

Bytes SaveBytes(TBitmap& b) {
    TMemoryStream s;
    b.SaveToStream(s);
    // The bytes are copied out while the stream still exists, since its memory goes away with it
    // at the end of this function.
    return Bytes(s.Memory(), s.Memory() + s.Size());
}

// Row 0 is the top row whatever order the file used. The fourth byte of the quad is dropped, so
// comparisons look at colour alone.
TColor PixelAt(const TBitmap& b, int x, int y) {
    const TRGBQuad q = ReadPixel(b.Image(), x, y);
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}
TColor EntryColor(int i) {
    const TRGBQuad q = Entry(i);
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

// All pixels as 24-bit rows, top row first.
Bytes RowsBGR(const TDIBImage& img) {
    // Packed rows of Width * 3 bytes without padding, so two images can be compared even if their
    // strides, bit counts or row orders differ. The cast comes first so that the whole product is
    // computed in size_t.
    Bytes out(static_cast<std::size_t>(img.Width) * 3 * img.Height);
    for (int y = 0; y < img.Height; ++y) ReadRowBGR(img, y, out.data() + std::size_t(y) * img.Width * 3);
    return out;
}

}  // namespace

// ---- Writing -----------------------------------------------------------------

TEST(BmpWrite, ThreeByTwo24BitIsSeventyEightBytesBottomRowFirst) {
    // Three 24-bit pixels take 9 bytes and are padded to 12, so the file is 14 + 40 + 2 * 12 = 78
    // bytes. The expected file is spelled out byte by byte instead of being read back, so an error
    // shared by writer and reader cannot hide.
    TBitmap b;
    b.SetPixelFormat(px24bit);
    b.SetWidth(3);
    b.SetHeight(2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            std::uint8_t* p = b.Scanline(y) + x * 3;
            // Each channel depends on position in its own way: blue on both x and y, green on the
            // row, red on the column. Swapped channels, rows or columns would therefore each
            // change the bytes.
            p[0] = static_cast<std::uint8_t>(10 * x + y);  // blue
            p[1] = static_cast<std::uint8_t>(100 + y);     // green
            p[2] = static_cast<std::uint8_t>(200 + x);     // red
        }

    Bytes expected = {'B', 'M'};
    Put32(expected, 78);
    Put32(expected, 0);
    Put32(expected, 54);
    Put32(expected, 40);
    Put32(expected, 3);
    Put32(expected, 2);
    Put16(expected, 1);
    Put16(expected, 24);
    Put32(expected, 0);   // compression
    Put32(expected, 24);  // image size: stride 12 x 2
    // The two resolutions, colours used and important colours, all zero for a bitmap that was
    // never loaded or given a resolution.
    for (int i = 0; i < 4; ++i) Put32(expected, 0);
    for (int y : {1, 0}) {  // bottom row first
        for (int x = 0; x < 3; ++x)
            expected.insert(expected.end(), {static_cast<std::uint8_t>(10 * x + y),
                                             static_cast<std::uint8_t>(100 + y),
                                             static_cast<std::uint8_t>(200 + x)});
        expected.insert(expected.end(), {0, 0, 0});
    }
    EXPECT_EQ(SaveBytes(b), expected);
}

TEST(BmpWrite, EmptyBitmapWritesNothing) {
    TBitmap b;
    EXPECT_TRUE(SaveBytes(b).empty());
    b.SetPixelFormat(px24bit);
    // One side is not enough: with width 5 and height 0 there are still no pixels, and the output
    // has to stay empty rather than hold a bare header.
    b.SetWidth(5);  // height still 0
    EXPECT_TRUE(SaveBytes(b).empty());
}

TEST(BmpWrite, DeviceDependentImageIsWrittenAt32Bits) {
    TBitmap b;
    b.SetWidth(3);
    b.SetHeight(2);  // white, pxDevice
    ASSERT_EQ(b.PixelFormat(), pxDevice);
    const Bytes file = SaveBytes(b);
    // Three pixels of 4 bytes over 2 rows make 24 bytes, and 32-bit rows need no padding. The size
    // is asserted before the header bytes are read by offset.
    ASSERT_EQ(file.size(), 54u + 24u);
    EXPECT_EQ(file[28], 32);          // bit count
    EXPECT_EQ(Get32(file, 30), 0u);   // no compression
    EXPECT_EQ(Get32(file, 10), 54u);  // no table
    TBitmap back;
    LoadBytes(back, file);
    EXPECT_EQ(back.PixelFormat(), px32bit);
    EXPECT_EQ(PixelAt(back, 2, 1), clWhite);
}

namespace {

// The caller owns the image and may alter it before handing it to a bitmap. Up to 8 bits it gets a
// full table of 2^bits entries, so every index the pattern can produce has a colour.
std::unique_ptr<TDIBImage> PatternImage(int w, int h, int bits, bool topDown) {
    auto img = std::make_unique<TDIBImage>();
    img->Width = w;
    img->Height = h;
    img->TopDown = topDown;
    img->DeviceDependent = false;
    img->BitCount = bits;
    if (bits <= 8)
        for (int i = 0; i < (1 << bits); ++i) img->ColorTable.push_back(Entry(i));
    // Sides and bit count have to be set before this call, and Stride is read only after it. The
    // loop below fills the whole stride, so any padding bytes are not zero; comparisons should go
    // through RowsBGR rather than raw rows.
    img->AllocatePixels();
    for (int y = 0; y < h; ++y)
        for (std::int64_t i = 0; i < img->Stride; ++i) img->Row(y)[i] = static_cast<std::uint8_t>(7 * i + y);
    return img;
}

}  // namespace

// Each case after the first has one property the 12-byte header cannot express: a negative height
// for top-down rows, a 16-bit pixel format, masks, or a side that needs more than 16 bits. The
// writer must then move to the 40-byte form although the image asks for the core form.
TEST(BmpWrite, CoreFormOnlyWhereItCanHoldTheImage) {
    struct TCase {
        const char* Name;
        int Width, Bits;
        bool TopDown, Masks;
        std::uint32_t HeaderSize;
    } const cases[] = {
        {"eight bits", 3, 8, false, false, 12},
        {"top-down rows", 3, 8, true, false, 40},
        {"sixteen bits", 3, 16, false, false, 40},
        {"bit fields", 3, 32, false, true, 40},
        {"wider than 65535", 65536, 1, false, false, 40},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto img = PatternImage(c.Width, 2, c.Bits, c.TopDown);
        img->CoreHeader = true;
        img->HasMasks = c.Masks;
        // The masks are set in every case, but HasMasks alone decides whether they count, so the
        // 8-bit and 16-bit cases must ignore them.
        img->RedMask = 0xFF0000;
        img->GreenMask = 0xFF00;
        img->BlueMask = 0xFF;
        TBitmap b;
        b.SetImage(std::move(img));
        const Bytes file = SaveBytes(b);
        EXPECT_EQ(Get32(file, 14), c.HeaderSize);
        TBitmap back;
        LoadBytes(back, file);
        // The header size alone would not show a damaged image, so the pixels are compared as
        // well. For the case 65536 pixels wide, a side cut to 16 bits would come back as 0.
        EXPECT_EQ(RowsBGR(back.Image()), RowsBGR(b.Image()));
    }
}

TEST(BmpWrite, IndexedImageWithoutTableWritesAFullBlackTable) {
    // Colours used 0 would make a reader take the pixels for a table.
    auto img = PatternImage(3, 2, 4, false);
    // A 4-bit image with no entries: the writer has to supply all 16, which is 64 bytes of table
    // between the header and the pixels.
    img->ColorTable.clear();
    TBitmap b;
    b.SetImage(std::move(img));
    const Bytes file = SaveBytes(b);
    EXPECT_EQ(Get32(file, 46), 16u);  // colours used
    EXPECT_EQ(Get32(file, 10), 14u + 40u + 64u);
    TBitmap back;
    LoadBytes(back, file);
    EXPECT_EQ(PixelAt(back, 2, 1), clBlack);
}

// ---- Round trips of every pixel format ----------------------------------------

namespace {

// One image to build and what its file should look like. HeaderSize and Compression are checked in
// the written bytes, Format both before the save and after the load.
struct TRoundTripCase {
    const char* Name;
    int BitCount;
    bool HasMasks = false;
    std::uint32_t Red = 0, Green = 0, Blue = 0;
    bool TopDown = false;
    bool Core = false;
    int TableSize = 0;      // indexed formats: entries of the table
    // Zero means that the whole table is in use. A smaller count than TableSize makes the writer
    // store that many entries and the reader fill up the rest.
    std::uint32_t ClrUsed = 0;
    int PaletteSize = 0;    // more than 8 bits: an optional table
    TPixelFormat Format;
    std::uint32_t HeaderSize;   // as written
    std::uint32_t Compression;  // as written
};

// The initialisers are positional, so a new field in TRoundTripCase must be added in the same
// place in every row. 16 bits without masks is the 5-5-5 layout and needs no compression value,
// while 5-6-5 and 4-4-4 are written with masks and compression 3. Masks that match no built-in
// format are reported as pxCustom.
const TRoundTripCase kRoundTrips[] = {
    {"OneBit", 1, false, 0, 0, 0, false, false, 2, 0, 0, px1bit, 40, 0},
    {"FourBit", 4, false, 0, 0, 0, false, false, 16, 0, 0, px4bit, 40, 0},
    {"FourBitSixColoursUsed", 4, false, 0, 0, 0, false, false, 16, 6, 0, px4bit, 40, 0},
    {"EightBit", 8, false, 0, 0, 0, false, false, 256, 0, 0, px8bit, 40, 0},
    {"EightBitTopDown", 8, false, 0, 0, 0, true, false, 256, 0, 0, px8bit, 40, 0},
    {"Fifteen", 16, false, 0, 0, 0, false, false, 0, 0, 0, px15bit, 40, 0},
    {"Sixteen565", 16, true, 0xF800, 0x07E0, 0x001F, false, false, 0, 0, 0, px16bit, 40, 3},
    {"Sixteen4444Custom", 16, true, 0x0F00, 0x00F0, 0x000F, false, false, 0, 0, 0, pxCustom, 40, 3},
    {"TwentyFour", 24, false, 0, 0, 0, false, false, 0, 0, 0, px24bit, 40, 0},
    {"TwentyFourTopDown", 24, false, 0, 0, 0, true, false, 0, 0, 0, px24bit, 40, 0},
    {"TwentyFourWithPalette", 24, false, 0, 0, 0, false, false, 0, 0, 7, px24bit, 40, 0},
    {"ThirtyTwo", 32, false, 0, 0, 0, false, false, 0, 0, 0, px32bit, 40, 0},
    {"ThirtyTwoMasks", 32, true, 0xFF, 0xFF00, 0xFF0000, false, false, 0, 0, 0, pxCustom, 40, 3},
    {"CoreOneBit", 1, false, 0, 0, 0, false, true, 2, 0, 0, px1bit, 12, 0},
    {"CoreFourBit", 4, false, 0, 0, 0, false, true, 16, 0, 0, px4bit, 12, 0},
    {"CoreEightBit", 8, false, 0, 0, 0, false, true, 256, 0, 0, px8bit, 12, 0},
    {"CoreTwentyFour", 24, false, 0, 0, 0, false, true, 0, 0, 0, px24bit, 12, 0},
};

// Holds no state; it exists to give the test its parameter type, as do the other fixtures derived
// from TestWithParam below.
class BmpRoundTrip : public testing::TestWithParam<TRoundTripCase> {};

}  // namespace

TEST_P(BmpRoundTrip, SaveThenLoadKeepsPixelsTableAndHeaderForm) {
    const TRoundTripCase& c = GetParam();
    auto img = std::make_unique<TDIBImage>();
    img->Width = 5;  // odd, so rows carry padding
    img->Height = 3;
    img->TopDown = c.TopDown;
    img->DeviceDependent = false;
    img->BitCount = c.BitCount;
    img->HasMasks = c.HasMasks;
    img->RedMask = c.Red;
    img->GreenMask = c.Green;
    img->BlueMask = c.Blue;
    for (int i = 0; i < c.TableSize; ++i) img->ColorTable.push_back(Entry(i));
    for (int i = 0; i < c.PaletteSize; ++i)
        img->Palette.push_back(TPaletteEntry{static_cast<std::uint8_t>(i), 2, 3, 0});
    img->ClrUsed = c.ClrUsed;
    img->CoreHeader = c.Core;
    // The two resolutions differ, so a writer or reader that swapped them would be caught.
    img->XPelsPerMeter = 3780;
    img->YPelsPerMeter = 2835;
    img->AllocatePixels();
    // Bytes of a row that hold pixels, rounded up: 5 pixels take 1 byte at 1 bit, 3 bytes at 4
    // bits (20 bits) and 15 bytes at 24 bits. The rest of the stride is padding and is left out of
    // the comparison.
    const std::size_t used = (std::size_t(img->Width) * c.BitCount + 7) / 8;
    for (int y = 0; y < img->Height; ++y) {
        // The whole row is cleared first so that the padding has a known value; only the used
        // bytes get the pattern. In the 1-bit case the three spare bits of the byte are filled too
        // and must also survive the round trip.
        std::memset(img->Row(y), 0, std::size_t(img->Stride));
        for (std::size_t i = 0; i < used; ++i) img->Row(y)[i] = static_cast<std::uint8_t>(31 * i + 17 * y + 5);
    }
    TBitmap original;
    original.SetImage(std::move(img));
    // The format follows from bit count and masks. If it is already wrong here, the checks after
    // the save would say nothing about reading or writing, so the test stops.
    ASSERT_EQ(original.PixelFormat(), c.Format);

    const Bytes file = SaveBytes(original);
    EXPECT_EQ(Get32(file, 14), c.HeaderSize);
    // A core file has no compression field: its header ends at byte 26, so offset 30 already lies
    // inside the table or the pixels.
    if (c.HeaderSize == 40) {
        EXPECT_EQ(Get32(file, 30), c.Compression);
    }
    EXPECT_EQ(Get32(file, 2), file.size());

    TBitmap back;
    LoadBytes(back, file);
    const TDIBImage& a = original.Image();
    const TDIBImage& b = back.Image();
    EXPECT_EQ(back.PixelFormat(), c.Format);
    EXPECT_EQ(b.Width, a.Width);
    EXPECT_EQ(b.Height, a.Height);
    EXPECT_EQ(b.TopDown, a.TopDown);
    EXPECT_EQ(b.CoreHeader, a.CoreHeader);
    EXPECT_EQ(b.HasMasks, a.HasMasks);
    EXPECT_EQ(b.RedMask, a.RedMask);
    EXPECT_EQ(b.GreenMask, a.GreenMask);
    EXPECT_EQ(b.BlueMask, a.BlueMask);
    EXPECT_EQ(b.Palette, a.Palette);
    // The core header has no place for a resolution, so nothing can be expected of it after
    // loading.
    if (!c.Core) {
        EXPECT_EQ(b.XPelsPerMeter, 3780);
        EXPECT_EQ(b.YPelsPerMeter, 2835);
    }
    // A table trimmed to its colours used comes back padded with black.
    std::vector<TRGBQuad> table = a.ColorTable;
    // With 6 of 16 colours used, entries 6 to 15 are not in the file, so the expected table has
    // them black although the original had colours there.
    if (c.ClrUsed != 0)
        for (std::size_t i = c.ClrUsed; i < table.size(); ++i) table[i] = TRGBQuad{};
    EXPECT_EQ(b.ColorTable, table);
    for (int y = 0; y < a.Height; ++y)
        EXPECT_EQ(0, std::memcmp(a.Row(y), b.Row(y), used)) << "row " << y;

    // A second save gives the same bytes.
    EXPECT_EQ(SaveBytes(back), file);
}

// The case name becomes part of the test name, so it has to be unique in its table and made of
// letters and digits only. The same holds for the other parameter tables.
INSTANTIATE_TEST_SUITE_P(Formats, BmpRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const testing::TestParamInfo<TRoundTripCase>& info) { return info.param.Name; });

// ---- Reading ---------------------------------------------------------------------

TEST(BmpRead, BadSignatureFailsAndLeavesTheBitmapUnchanged) {
    TBitmap b;
    LoadBytes(b, Valid8Bit());
    int changes = 0;
    // Attached after the first load, so the counter sees only what the failing load does.
    b.OnChange = [&](TPersistent*) { ++changes; };
    // The address is kept because it shows more than equal pixels would: the bitmap must still
    // hold the very same image object, not a copy put back after the failure.
    const TDIBImage* before = &b.Image();

    Bytes file = Valid8Bit();
    file[1] = 'A';  // "BA"
    try {
        LoadBytes(b, file);
        FAIL() << "no error";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Bitmap image is not valid");
    }
    EXPECT_EQ(&b.Image(), before);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(PixelAt(b, 3, 0), EntryColor(3));
}

TEST(BmpRead, EmptyStreamGivesAnEmptyBitmap) {
    TBitmap b;
    LoadBytes(b, Valid8Bit());
    int changes = 0;
    b.OnChange = [&](TPersistent*) { ++changes; };
    // A stream with no bytes at all is a valid empty picture: it replaces the old image and
    // reports one change. One single byte, by contrast, is a read error, as the OneByte case of
    // HostileCases pins.
    LoadBytes(b, {});
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(changes, 1);
}

TEST(BmpRead, ReadsFromTheStreamPositionAndValidFileGivesItsPixels) {
    // Three bytes of foreign data come first. A reader that took offsets from the start of the
    // stream instead of from its position would find the wrong signature.
    Bytes data = Bytes{1, 2, 3} + Valid8Bit();
    TMemoryStream s;
    s.WriteBlock(data.data(), static_cast<std::int64_t>(data.size()));
    s.SetPosition(3);
    TBitmap b;
    b.LoadFromStream(s);
    EXPECT_EQ(b.PixelFormat(), px8bit);
    EXPECT_EQ(b.Image().ColorTable.size(), 256u);
    // The count from the file is kept beside the padded table of 256, so a later save can write
    // four entries again.
    EXPECT_EQ(b.Image().ClrUsed, 4u);
    EXPECT_EQ(b.Image().XPelsPerMeter, 2835);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(PixelAt(b, x, 0), EntryColor(x));
        EXPECT_EQ(PixelAt(b, x, 1), EntryColor(3 - x));
    }
}

TEST(BmpRead, ColoursUsedSixteenReadsSixteenEntriesAndPixelsFollowRightAfter) {
    Bytes file = File(InfoHeader(2, 1, 8, 0, 16) + Table(16), {15, 7, 0, 0});
    // The pixel offset lies (it counts a full table); it is not used.
    file[10] = static_cast<std::uint8_t>((14 + 40 + 1024) & 0xFF);
    // The claimed offset is 1078, stored as 36 04, while the pixels really begin at 14 + 40 + 16 *
    // 4 = 118. A reader that followed the field would go past the end of this file and lose
    // indices 15 and 7.
    file[11] = static_cast<std::uint8_t>((14 + 40 + 1024) >> 8);
    TBitmap b;
    LoadBytes(b, file);
    EXPECT_EQ(PixelAt(b, 0, 0), EntryColor(15));
    EXPECT_EQ(PixelAt(b, 1, 0), EntryColor(7));
    EXPECT_EQ(b.Image().ClrUsed, 16u);
    // The table is padded to its full size with black.
    ASSERT_EQ(b.Image().ColorTable.size(), 256u);
    EXPECT_EQ(b.Image().ColorTable[16], TRGBQuad{});
}

TEST(BmpRead, CoreHeaderEightBitReadsTwoHundredFiftySixThreeByteEntries) {
    TBitmap b;
    // There is no colours-used field, so 8 bits imply 256 entries of 3 bytes and the pixels begin
    // at 14 + 12 + 768 = 794. Reading 4-byte entries would shift the colours and miss the pixels.
    LoadBytes(b, File(CoreHeader(2, 1, 8) + Table(256, 3), {255, 1, 0, 0}));
    EXPECT_TRUE(b.Image().CoreHeader);
    EXPECT_EQ(PixelAt(b, 0, 0), EntryColor(255));
    EXPECT_EQ(PixelAt(b, 1, 0), EntryColor(1));
}

TEST(BmpRead, TruncatedPixelsLoadWithZeroBytes) {
    // Valid8Bit without its last three pixel bytes: the top row's 1 2 3.
    Bytes file = Valid8Bit();
    file.erase(file.end() - 3, file.end());
    TBitmap b;
    LoadBytes(b, file);
    // The bottom row comes first in the file and is therefore complete. In the top row the missing
    // bytes become index 0, which shows as the colour of entry 0 and not as black.
    EXPECT_EQ(PixelAt(b, 0, 1), EntryColor(3));
    EXPECT_EQ(PixelAt(b, 0, 0), EntryColor(0));
    EXPECT_EQ(PixelAt(b, 3, 0), EntryColor(0));
}

// A 24-bit file whose rows carry padding is held with packed rows, a row
// of 1 MiB or more read straight into the image and shorter ones through a
// block; a file cut anywhere (inside a row, inside its padding) gives the
// bytes it has and zero after them.
TEST(BmpRead, PaddedTwentyFourBitRowsAreHeldPackedAndACutFileReadsZeroAfterItsEnd) {
    // 349526 is the smallest width whose row reaches 1 MiB (1048576 bytes), as one pixel less
    // gives 1048575. The two widths thus fall on either side of that boundary, and both have rows
    // that need padding.
    for (const int width : {5, 349526}) {  // rows of 15 and 1048578 bytes, padded to 16 and 1048580
        const int height = 3;
        const std::size_t used = std::size_t(width) * 3, stride = (used + 3) / 4 * 4;
        Bytes pixels(stride * height, 0);
        for (std::size_t r = 0; r < std::size_t(height); ++r)
            for (std::size_t i = 0; i < used; ++i) pixels[r * stride + i] = static_cast<std::uint8_t>(i * 7 + r * 31 + 1);
        const Bytes whole = File(InfoHeader(width, height, 24), pixels);
        const std::size_t start = whole.size() - pixels.size();
        // The cuts are: nothing missing, two bytes short of the second row's pixels, one byte past
        // them, exactly after two rows, and no pixels at all. At width 5 the padding is a single
        // byte, so the third cut (16 + 15 + 1 = 32) equals the fourth; only the wide image is cut
        // in the middle of its padding.
        for (const std::size_t cut : {stride * height, stride + used - 2, stride + used + 1, 2 * stride, std::size_t(0)}) {
            SCOPED_TRACE(testing::Message() << width << " wide, cut after " << cut << " pixel bytes");
            TBitmap b;
            LoadBytes(b, Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(start + cut)));
            const TDIBImage& img = b.Image();
            // Packed means that the stride in memory is 15 for width 5, not the 16 of the file.
            // The loop below needs this to hold, since it indexes `used` bytes per row.
            ASSERT_EQ(img.Stride, std::int64_t(used));
            // Rows are bottom-up: stored row r is image row height - 1 - r.
            bool same = true;
            for (std::size_t r = 0; r < std::size_t(height); ++r) {
                const std::uint8_t* row = img.Row(height - 1 - int(r));
                // Whether a byte was in the file is decided by its position there, r * stride + i,
                // which counts padding. The result is gathered in one flag, so a wrong image gives
                // one failure per cut and not one per byte.
                for (std::size_t i = 0; i < used; ++i)
                    same = same && row[i] == (r * stride + i < cut ? pixels[r * stride + i] : 0);
            }
            EXPECT_TRUE(same);
            // Written back, rows are padded again.
            if (cut == stride * height) {
                const Bytes saved = SaveBytes(b);
                ASSERT_EQ(saved.size(), whole.size());
                // The padding in `pixels` is zero, so this also checks that the writer pads with
                // zeros.
                EXPECT_TRUE(Bytes(saved.end() - std::ptrdiff_t(pixels.size()), saved.end()) == pixels);
            }
        }
    }
}

// Header forms, bit fields and tables: the pixel at (0, 0) shows that the
// pixels were found where they are and decoded with the right masks.
namespace {

// A complete file with the format it should be given and the colour of its top left pixel.
struct TReadCase {
    const char* Name;
    Bytes File;
    TPixelFormat Format;
    TColor TopLeft;
};

std::vector<TReadCase> ReadCases() {
    const Bytes px565 = {0x1F, 0xF8, 0, 0};  // 0xF81F: red 31, green 0, blue 31
    // These bytes tell the layouts apart. Read in the default order, blue first, they give red
    // 0x33, green 0x22, blue 0x11; with masks that put red in the low byte they give red 0x11,
    // green 0x22, blue 0x33. The fourth byte must not affect either result.
    const Bytes px32 = {0x11, 0x22, 0x33, 0x44};
    Bytes h52 = InfoHeader(1, 1, 32, 3, 0, 0, 52);
    const Bytes m = Masks(0xFF, 0xFF00, 0xFF0000);  // red in the low byte
    // Offset 40 is where the longer headers keep their masks. Here they are part of the header;
    // after a 40-byte header the same 12 bytes follow it instead, and a reader that mixed up the
    // two would take masks for pixels or pixels for masks.
    std::copy(m.begin(), m.end(), h52.begin() + 40);
    Bytes h56 = InfoHeader(1, 1, 32, 3, 0, 0, 56);
    std::copy(m.begin(), m.end(), h56.begin() + 40);
    // Same masks as the others but compression 0, so they must be passed over. The expected colour
    // is the one in the default channel order.
    Bytes h108 = InfoHeader(1, 1, 32, 0, 0, 0, 108);
    std::copy(m.begin(), m.end(), h108.begin() + 40);  // ignored: no bit fields

    return {
        {"Short16ByteHeaderReadsAFullTable", File(InfoHeader(1, 1, 8, 0, 0, 0, 16) + Table(256), {200, 0, 0, 0}),
         px8bit, EntryColor(200)},
        {"OddHeaderSize66IsSkipped", File(InfoHeader(1, 1, 8, 0, 3, 0, 66) + Table(3), {2, 0, 0, 0}), px8bit,
         EntryColor(2)},
        {"Header4096IsSkipped", File(InfoHeader(1, 1, 8, 0, 3, 0, 4096) + Table(3), {2, 0, 0, 0}), px8bit,
         EntryColor(2)},
        {"MasksAfter40ByteHeader", File(InfoHeader(1, 1, 16, 3) + Masks(0xF800, 0x07E0, 0x001F), px565), px16bit,
         RGB(255, 0, 255)},
        {"MasksInside52ByteHeader", File(h52, px32), pxCustom, RGB(0x11, 0x22, 0x33)},
        {"MasksInside56ByteHeader", File(h56, px32), pxCustom, RGB(0x11, 0x22, 0x33)},
        {"HeaderMasksIgnoredWithoutBitFields", File(h108, px32), px32bit, RGB(0x33, 0x22, 0x11)},
        {"AlphaBitFieldsSkipTheAlphaMask",
         File(InfoHeader(1, 1, 32, 6) + m + Bytes{0, 0, 0, 0xFF}, px32), pxCustom, RGB(0x11, 0x22, 0x33)},
        {"SixteenWithoutMasksIs555", File(InfoHeader(1, 1, 16), {0x00, 0x7C, 0, 0}), px15bit, RGB(255, 0, 0)},
        {"IndexPastShortTableIsBlack", File(InfoHeader(1, 1, 8, 0, 2) + Table(2), {200, 0, 0, 0}), px8bit,
         clBlack},
        // 300 entries: the first 256 are kept, the pixels follow all 300.
        {"OversizeTableIsReadPast", File(InfoHeader(1, 1, 8, 0, 300) + Table(300), {255, 0, 0, 0}), px8bit,
         EntryColor(255)},
        {"TableOfATrueColourFileIsItsPalette", File(InfoHeader(1, 1, 24, 0, 300) + Table(300), {1, 2, 3, 0}),
         px24bit, RGB(3, 2, 1)},
        {"ImageSizeFieldOnlyShortensTheRead",
         File(InfoHeader(1, 1, 24, 0, 0, 0xFFFFFFFF), {1, 2, 3, 0}), px24bit, RGB(3, 2, 1)},
        {"ImageSizeFieldShorterThanTheRows", File(InfoHeader(1, 1, 24, 0, 0, 2), {1, 2, 3, 0}), px24bit,
         RGB(0, 2, 1)},
        {"TopDownFirstRowIsTheTop",
         File(InfoHeader(1, -2, 24), {1, 2, 3, 0, 9, 9, 9, 0}), px24bit, RGB(3, 2, 1)},
    };
}

class BmpReadCase : public testing::TestWithParam<TReadCase> {};

}  // namespace

// One pixel is enough, as a wrong header length, table length or mask position moves the point
// where the pixels are read. In the case with an image size of 2, only blue and green are read and
// red stays 0.
TEST_P(BmpReadCase, DecodesTheTopLeftPixel) {
    const TReadCase& c = GetParam();
    TBitmap b;
    LoadBytes(b, c.File);
    EXPECT_EQ(b.PixelFormat(), c.Format);
    EXPECT_EQ(PixelAt(b, 0, 0), c.TopLeft);
}

INSTANTIATE_TEST_SUITE_P(Headers, BmpReadCase, testing::ValuesIn(ReadCases()),
                         [](const testing::TestParamInfo<TReadCase>& info) { return info.param.Name; });

TEST(BmpRead, PaletteOfATrueColourFileKeepsAtMost256Entries) {
    TBitmap b;
    LoadBytes(b, File(InfoHeader(1, 1, 24, 0, 300) + Table(300), {1, 2, 3, 0}));
    ASSERT_EQ(b.Image().Palette.size(), 256u);
    // A palette entry is in red, green, blue order, unlike TRGBQuad, so Entry(255) appears as 0,
    // 255, 0xF0. It is the last one kept; the other 44 are read and dropped.
    EXPECT_EQ(b.Image().Palette[255], (TPaletteEntry{0, 255, 0xF0, 0}));
}

// ---- Run-length files ------------------------------------------------------------

namespace {

// A run-length stream and the picture it should give. In the first case 2 1 is a run of two 1s, 0
// 3 introduces three literal indices 2 3 4 with a pad byte, 0 0 ends the row, 0 2 3 0 moves right
// by three, 2 5 draws two 5s and 0 1 ends the picture. The stream starts at the bottom row, so
// that row is 11234 and the top one 00055.
struct TRleCase {
    const char* Name;
    bool Rle4;
    int Width, Height;
    Bytes Data;
    std::vector<std::string> Rows;  // expected table indices, top row first, in hex
};

// Each hostile case sits next to the valid case it breaks.
const TRleCase kRleCases[] = {
    {"RunsAbsoluteEndOfLineDeltaEnd", false, 5, 2,
     {2, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 3, 0, 2, 5, 0, 1}, {"00055", "11234"}},
    {"RunCrossingTheRowEndIsClippedNotWrapped", false, 5, 2,
     {7, 1, 1, 2, 0, 0, 1, 3, 0, 1}, {"30000", "11111"}},
    {"AbsoluteRunCrossingTheRowEndIsClipped", false, 5, 2,
     {0, 7, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 1, 9, 0, 1}, {"90000", "12345"}},
    {"DeltaPastTheRightEdgeWritesNothing", false, 5, 2,
     {0, 2, 9, 0, 1, 1, 0, 0, 1, 2, 0, 1}, {"20000", "00000"}},
    {"DeltaWithinTheImage", false, 5, 2, {0, 2, 4, 1, 1, 6, 0, 1}, {"00006", "00000"}},
    {"DeltaPastTheTopEndsDecoding", false, 5, 2, {0, 2, 0, 5, 1, 1, 0, 1}, {"00000", "00000"}},
    {"EndOfLinePastTheTopEndsDecoding", false, 2, 2, {0, 0, 0, 0, 0, 0, 2, 1, 0, 1}, {"00", "00"}},
    {"DataEndsInsideACommand", false, 2, 1, {2}, {"00"}},
    {"DataEndsInsideADelta", false, 2, 1, {1, 3, 0, 2, 1}, {"30"}},
    {"AbsoluteRunLongerThanTheData", false, 4, 1, {0, 5, 1, 2}, {"1200"}},
    {"Rle4RunAlternatesNibbles", true, 5, 1, {5, 0x12, 0, 1}, {"12121"}},
    {"Rle4AbsoluteOddCountIsPadded", true, 5, 1, {0, 3, 0x34, 0x50, 2, 0x77, 0, 1}, {"34577"}},
    {"Rle4RunCrossingTheRowEnd", true, 3, 2, {9, 0xAB, 0, 0, 1, 0xC0, 0, 1}, {"C00", "ABA"}},
    {"Rle4AbsoluteLongerThanTheData", true, 4, 1, {0, 8, 0x12}, {"1200"}},
};

// Compression 1 is paired with 8 bits and 2 with 4 bits. The table is always full, so each index
// has its Entry colour, and the image size is the exact length of the data, which the tests of
// broken streams rely on to end mid-command.
Bytes RleFile(const TRleCase& c) {
    const int bits = c.Rle4 ? 4 : 8;
    const int entries = c.Rle4 ? 16 : 256;
    return File(InfoHeader(c.Width, c.Height, bits, c.Rle4 ? 2 : 1, entries,
                           static_cast<std::uint32_t>(c.Data.size())) +
                    Table(entries),
                c.Data);
}

class BmpRle : public testing::TestWithParam<TRleCase> {};

}  // namespace

TEST_P(BmpRle, DecodesWithinTheRowsAndTheImage) {
    const TRleCase& c = GetParam();
    TBitmap b;
    LoadBytes(b, RleFile(c));
    ASSERT_EQ(b.Width(), c.Width);
    ASSERT_EQ(b.Height(), c.Height);
    // A run-length file is decoded on loading and reports pxDevice rather than an indexed format.
    EXPECT_EQ(b.PixelFormat(), pxDevice);
    for (int y = 0; y < c.Height; ++y) {
        std::string row;
        for (int x = 0; x < c.Width; ++x) {
            // The bitmap no longer offers indices here, so each pixel's colour is looked up among
            // the Entry colours, which are all different. A colour outside the table prints as
            // '?'. Only the low four bits of an index are shown, so test data should stay below
            // 16.
            int index = -1;
            for (int i = 0; i < 256 && index < 0; ++i)
                if (PixelAt(b, x, y) == EntryColor(i)) index = i;
            row += index < 0 ? '?' : "0123456789ABCDEF"[index & 15];
        }
        EXPECT_EQ(row, c.Rows[std::size_t(y)]) << "row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, BmpRle, testing::ValuesIn(kRleCases),
                         [](const testing::TestParamInfo<TRleCase>& info) { return info.param.Name; });

// A plain TEST may share this suite name, because the parameterised tests run under the name
// Runs/BmpRle.
TEST(BmpRle, KeptDataIsWrittenBackUnchangedUntilTheFirstChange) {
    for (const Bytes& original :
         {RleFile(kRleCases[0]), test::ReadFileBytes(test::TestData("bmp/bmpsuite/g/pal8rle.bmp"))}) {
        TBitmap b;
        LoadBytes(b, original);
        ASSERT_TRUE(b.Image().KeptFileData);
        const Bytes saved = SaveBytes(b);
        // The sizes must agree before std::equal runs below, since it walks `original` for the
        // length of `saved`.
        ASSERT_EQ(saved.size(), original.size());
        EXPECT_EQ(saved[0], 'B');
        EXPECT_EQ(saved[1], 'M');
        EXPECT_EQ(Get32(saved, 2), saved.size());
        EXPECT_EQ(Get32(saved, 6), 0u);
        EXPECT_EQ(Get32(saved, 10), 0u);  // the pixel offset is left 0
        // Only the first 14 bytes are built anew by the writer. From the information header on,
        // the file must come back byte for byte, including the run-length data.
        EXPECT_TRUE(std::equal(saved.begin() + 14, saved.end(), original.begin() + 14));

        // The written file loads back to the same pixels.
        TBitmap back;
        LoadBytes(back, saved);
        // The pixel offset in this file is 0, so loading it works only because the reader takes
        // the pixels from right after the table.
        EXPECT_EQ(RowsBGR(back.Image()), RowsBGR(b.Image()));

        // After a change the image is written as a device-independent file.
        b.SetPixelFormat(px24bit);
        const Bytes changed = SaveBytes(b);
        // 14 + 40 with no table between: the kept data must not be written once the image has been
        // changed, as it would still show the old format.
        EXPECT_EQ(Get32(changed, 10), 54u);
        EXPECT_EQ(changed[28], 24);
    }
}

// ---- Hostile headers, each next to the valid file it breaks --------------------------

namespace {

// Invalid stands for EInvalidGraphic, TooLarge for EImageTooLarge and ReadError for EReadError.
// The three are kept apart because callers see different messages for them.
enum class TOutcome { Loads, Invalid, TooLarge, ReadError };

struct THostileCase {
    const char* Name;
    Bytes File;
    TOutcome Outcome;
};

// Changes just the header size field of a file that is otherwise valid, so a refusal can come from
// nothing else. The accepted neighbours, 12, 16, 66 and 4096, are covered by other tests.
Bytes WithHeaderSize(std::uint32_t size) {
    Bytes file = Valid8Bit();
    file[14] = static_cast<std::uint8_t>(size);
    file[15] = static_cast<std::uint8_t>(size >> 8);
    file[16] = static_cast<std::uint8_t>(size >> 16);
    file[17] = static_cast<std::uint8_t>(size >> 24);
    return file;
}

// Works on its own copy. A size above the file's length would append zeros instead, so callers
// pass a smaller one; 14 + 12 + 47, for example, stops one byte before the end of a 48-byte table.
Bytes Cut(Bytes file, std::size_t size) {
    file.resize(size);
    return file;
}

std::vector<THostileCase> HostileCases() {
    using enum TOutcome;
    // One padded row of a 1 x 1 image at 24 bits, and equally a full row at 32, 8 or 4 bits, so
    // the pixels are never the reason for a failure. On the limits: 16385 x 16385 is 268468225
    // pixels, 32769 above 2^28. A count of 0x40000000 colours at 4 bytes each is 2^32 bytes, which
    // would be 0 in 32 bits; the expected read error demands that it is not wrapped.
    const Bytes rgb = {1, 2, 3, 0};
    return {
        {"Valid", Valid8Bit(), Loads},
        {"OneByte", {'B'}, ReadError},
        {"FileHeaderCut", Cut(Valid8Bit(), 10), ReadError},
        {"HeaderSizeCut", Cut(Valid8Bit(), 16), ReadError},
        {"InfoHeaderCut", Cut(Valid8Bit(), 14 + 30), ReadError},
        {"TableCut", Cut(Valid8Bit(), 14 + 40 + 10), ReadError},
        {"CoreTable", File(CoreHeader(1, 1, 4) + Table(16, 3), {0x10, 0, 0, 0}), Loads},
        {"CoreTableCut", Cut(File(CoreHeader(1, 1, 4) + Table(16, 3), {}), 14 + 12 + 47), ReadError},
        {"Masks", File(InfoHeader(1, 1, 32, 3) + Masks(0xFF, 0xFF00, 0xFF0000), rgb), Loads},
        {"MasksCut", File(InfoHeader(1, 1, 32, 3) + Bytes{0xFF, 0, 0, 0, 0, 0xFF}, {}), ReadError},

        {"HeaderSize11", WithHeaderSize(11), Invalid},
        {"HeaderSize13", WithHeaderSize(13), Invalid},
        {"HeaderSize4097", WithHeaderSize(4097), Invalid},
        {"HeaderSizeHuge", WithHeaderSize(0xFFFFFFF0), Invalid},

        {"Planes0", File(InfoHeader(1, 1, 24, 0, 0, 0, 40, 0), rgb), Invalid},
        {"Planes2", File(InfoHeader(1, 1, 24, 0, 0, 0, 40, 2), rgb), Invalid},
        {"BitCount0", File(InfoHeader(1, 1, 0), rgb), Invalid},
        {"BitCount2", File(InfoHeader(1, 1, 2, 0, 4) + Table(4), rgb), Invalid},
        {"BitCount3", File(InfoHeader(1, 1, 3), rgb), Invalid},
        {"BitCount64", File(InfoHeader(1, 1, 64), rgb), Invalid},
        {"EmbeddedJpeg", File(InfoHeader(1, 1, 0, 4), rgb), Invalid},
        {"EmbeddedPng", File(InfoHeader(1, 1, 0, 5), rgb), Invalid},
        {"Compression7", File(InfoHeader(1, 1, 24, 7), rgb), Invalid},
        {"Rle8", File(InfoHeader(1, 1, 8, 1, 1) + Table(1), {1, 0, 0, 1}), Loads},
        {"Rle8At4Bits", File(InfoHeader(1, 1, 4, 1, 1) + Table(1), {1, 0, 0, 1}), Invalid},
        {"Rle4At8Bits", File(InfoHeader(1, 1, 8, 2, 1) + Table(1), {1, 0, 0, 1}), Invalid},
        {"Rle8TopDown", File(InfoHeader(1, -1, 8, 1, 1) + Table(1), {1, 0, 0, 1}), Invalid},
        {"BitFieldsAt24Bits", File(InfoHeader(1, 1, 24, 3) + Masks(0xFF, 0xFF00, 0xFF0000), rgb), Invalid},

        {"WidthZero", File(InfoHeader(0, 1, 24), rgb), Invalid},
        {"WidthNegative", File(InfoHeader(-1, 1, 24), rgb), Invalid},
        {"HeightZero", File(InfoHeader(1, 0, 24), rgb), Invalid},
        {"HeightMinusOne", File(InfoHeader(1, -1, 24), rgb), Loads},
        {"HeightIntMin", File(InfoHeader(1, INT32_MIN, 24), rgb), TooLarge},
        {"HeightIntMax", File(InfoHeader(1, INT32_MAX, 24), rgb), TooLarge},
        {"CoreSidesAtMost65535", File(CoreHeader(65535, 1, 1) + Table(2, 3), {}), Loads},
        // Rows of 2^31 - 1 pixels at 32 bits would overflow a 32-bit byte count.
        {"RowBytesOverflow", File(InfoHeader(INT32_MAX, 1, 32), rgb), TooLarge},
        // The limit is 2^28 pixels: at 1 bit that many cost only 32 MiB.
        {"AtThePixelLimit", File(InfoHeader(1 << 28, 1, 1, 0, 2) + Table(2), {}), Loads},
        {"OnePixelAboveTheLimit", File(InfoHeader((1 << 28) + 1, 1, 1, 0, 2) + Table(2), {}), TooLarge},
        // One row at the limit and 24 bits: a spare row in the bitmap once
        // made it 2^28 x 2 pixels and refused it (the row is 768 MiB).
        {"OneWideRowAt24BitsAtThePixelLimit", File(InfoHeader(1 << 28, 1, 24), {}), Loads},
        {"SidesOverTheLimit", File(InfoHeader(16385, 16385, 24), rgb), TooLarge},
        {"RleAboveTheLimit", File(InfoHeader(65536, 65536, 8, 1, 1) + Table(1), {0, 1}), TooLarge},

        {"ColoursUsed300", File(InfoHeader(1, 1, 8, 0, 300) + Table(300), rgb), Loads},
        {"ColoursUsedHuge", File(InfoHeader(1, 1, 8, 0, 0xFFFFFFFF) + Table(4), rgb), ReadError},
        {"ColoursUsedHugeTrueColour", File(InfoHeader(1, 1, 24, 0, 0x40000000) + Table(4), rgb), ReadError},
        {"ColoursUsedHugeRle", File(InfoHeader(1, 1, 8, 1, 0xFFFFFFFF) + Table(4), {0, 1}), ReadError},
    };
}

class BmpHostile : public testing::TestWithParam<THostileCase> {};

}  // namespace

TEST_P(BmpHostile, FailsWithTheRightErrorAndLeavesTheBitmapUnchanged) {
    const THostileCase& c = GetParam();
    TBitmap b;
    // The bitmap starts out loaded, because an empty one could not show whether a failed load had
    // thrown its contents away.
    LoadBytes(b, Valid8Bit());
    const TDIBImage* before = &b.Image();
    // Stays empty until the load returns or one of the three errors is caught, so no outcome is
    // taken for granted.
    std::optional<TOutcome> got;
    std::string message;
    try {
        LoadBytes(b, c.File);
        // Reached only if the load did not throw. EImageTooLarge is caught ahead of
        // EInvalidGraphic so that it is reported as itself even if it is a kind of
        // EInvalidGraphic.
        got = TOutcome::Loads;
    } catch (const EImageTooLarge& e) {
        got = TOutcome::TooLarge;
        message = e.what();
    } catch (const EInvalidGraphic& e) {
        got = TOutcome::Invalid;
        message = e.what();
    } catch (const EReadError& e) {
        got = TOutcome::ReadError;
        message = e.what();
    }
    ASSERT_EQ(got, c.Outcome) << message;
    if (c.Outcome == TOutcome::Loads) {
        EXPECT_FALSE(b.Empty());
        // A successful load replaces the image, so the checks for an unchanged bitmap below do not
        // apply.
        return;
    }
    EXPECT_EQ(&b.Image(), before);
    if (c.Outcome == TOutcome::Invalid) {
        EXPECT_EQ(message, "Bitmap image is not valid");
    }
    if (c.Outcome == TOutcome::ReadError) {
        EXPECT_EQ(message, "Stream read error");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BmpHostile, testing::ValuesIn(HostileCases()),
                         [](const testing::TestParamInfo<THostileCase>& info) { return info.param.Name; });

// ---- The public BMP corpus -----------------------------------------------------------

namespace {

// The expected outcome of every file of the bad (b/) and questionable (q/)
// sets, and of every other file we refuse: "" decodes, else the message.
const std::string kDecodes;
// The table below copies these strings when it is initialised, and objects in one source file are
// initialised in order of definition, so they have to stay above it.
const std::string kNotValid = "Bitmap image is not valid";
const std::string kShortRead = "Stream read error";
const std::map<std::string, std::string> kExpectedOutcome = {
    {"bmpsuite/b/badbitcount.bmp", kNotValid},
    {"bmpsuite/b/badbitssize.bmp", kDecodes},  // the image size field only bounds the read
    {"bmpsuite/b/baddens1.bmp", kDecodes},
    {"bmpsuite/b/baddens2.bmp", kDecodes},
    {"bmpsuite/b/badfilesize.bmp", kDecodes},    // the file size field is not used
    {"bmpsuite/b/badheadersize.bmp", kDecodes},  // 66 bytes: the fields past 40 are skipped
    {"bmpsuite/b/badpalettesize.bmp", kShortRead},  // 305402420 colours used
    {"bmpsuite/b/badplanes.bmp", kNotValid},
    {"bmpsuite/b/badrle.bmp", kDecodes},  // runs past the row end are clipped
    {"bmpsuite/b/badwidth.bmp", kNotValid},
    {"bmpsuite/b/pal8badindex.bmp", kDecodes},  // indices past the table read black
    {"bmpsuite/b/reallybig.bmp", "Image too large: 3000000 x 2000000 pixels (the limit is 268435456 pixels)"},
    {"bmpsuite/b/rletopdown.bmp", kNotValid},  // run-length rows cannot be top-down
    {"bmpsuite/b/shortfile.bmp", kDecodes},  // the missing pixel bytes are zero
    {"bmpsuite/q/pal1p1.bmp", kDecodes},
    {"bmpsuite/q/pal2.bmp", kNotValid},  // 2 bits per pixel
    {"bmpsuite/q/pal4rletrns.bmp", kDecodes},
    {"bmpsuite/q/pal8offs.bmp", kDecodes},
    {"bmpsuite/q/pal8os2sp.bmp", kDecodes},
    {"bmpsuite/q/pal8os2v2-16.bmp", kDecodes},
    {"bmpsuite/q/pal8os2v2.bmp", kDecodes},
    {"bmpsuite/q/pal8oversizepal.bmp", kDecodes},  // 300 entries: the first 256 are kept
    {"bmpsuite/q/pal8rletrns.bmp", kDecodes},
    {"bmpsuite/q/rgb16-231.bmp", kDecodes},
    {"bmpsuite/q/rgb24jpeg.bmp", kNotValid},
    {"bmpsuite/q/rgb24largepal.bmp", kDecodes},
    {"bmpsuite/q/rgb24lprof.bmp", kDecodes},
    {"bmpsuite/q/rgb24png.bmp", kNotValid},
    {"bmpsuite/q/rgb24prof.bmp", kDecodes},
    {"bmpsuite/q/rgb32-111110.bmp", kDecodes},
    {"bmpsuite/q/rgb32bf-xbgr.bmp", kDecodes},
    {"bmpsuite/q/rgb32fakealpha.bmp", kDecodes},
    {"bmpsuite/q/rgb32h52.bmp", kDecodes},
    {"bmpsuite/q/rgba16-4444.bmp", kDecodes},
    {"bmpsuite/q/rgba32.bmp", kDecodes},
    {"bmpsuite/q/rgba32abf.bmp", kDecodes},  // alpha bit fields: the alpha mask is ignored
    {"bmpsuite/q/rgba32h56.bmp", kDecodes},
    {"image-rs/bad/Bad_clrsUsed.bmp", kShortRead},  // 4278190086 colours used
    {"image-rs/bad/Bad_height.bmp", "Image too large: 6 x 2147483647 pixels (the limit is 268435456 pixels)"},
    {"image-rs/bad/Bad_width.bmp", "Image too large: 2147483647 x 6 pixels (the limit is 268435456 pixels)"},
    {"image-rs/pal2color.bmp", kNotValid},  // 2 bits per pixel
    {"image-rs/rgb24rle24.bmp", kNotValid},  // compression 4
    {"pillow/l2rgb_read.bmp", kNotValid},    // 12336 planes
};

// How far a listed file may stray. WithinOne allows a difference of 1 in any channel, Pixels
// allows any difference; both demand that there is one.
enum class TDiffer { Pixels, WithinOne };

// Files on which we differ from Pillow on purpose.
struct TDifference {
    TDiffer Kind;
    const char* Reason;
};
// For example, the 5-bit value 3 (00011) becomes 00011000 = 24 by repeating its top bits, while 3
// * 255 / 31 is about 24.7, so rounding can put the two results one apart.
const char* const kReplication =
    "5- and 6-bit channels widen to 8 bits by bit replication; Pillow scales them";
const char* const kRunsAsUncompressed =
    "Pillow decodes these runs unlike the uncompressed copy of the same picture, which "
    "we match (BmpSuite.MatchesTheSamePictureInAnotherForm)";
// A file may be listed here only with a reason, and it has to leave the table once it matches,
// since DecodesAsPillowDoes fails for an entry that no longer differs.
const std::map<std::string, TDifference> kDifferences = {
    {"bmpsuite/g/rgb16.bmp", {TDiffer::WithinOne, kReplication}},
    {"bmpsuite/g/rgb16-565.bmp", {TDiffer::WithinOne, kReplication}},
    {"bmpsuite/g/rgb16-565pal.bmp", {TDiffer::WithinOne, kReplication}},
    {"image-rs/V4_R5_G6_B5.bmp", {TDiffer::WithinOne, kReplication}},
    {"image-rs/V5_A1_R5_G5_B5.bmp", {TDiffer::WithinOne, kReplication}},
    {"bmpsuite/g/pal4rle.bmp", {TDiffer::Pixels, kRunsAsUncompressed}},
    {"bmpsuite/q/pal4rletrns.bmp", {TDiffer::Pixels, kRunsAsUncompressed}},
    {"bmpsuite/q/pal8rletrns.bmp", {TDiffer::Pixels, kRunsAsUncompressed}},
    {"image-rs/pal4rlecut.bmp", {TDiffer::Pixels, kRunsAsUncompressed}},
    {"bmpsuite/b/badrle.bmp",
     {TDiffer::Pixels, "rows longer than the width: every run is clipped at the row end and a "
                       "delta past the top ends decoding"}},
    {"bmpsuite/b/pal8badindex.bmp",
     {TDiffer::Pixels, "indices past the 101-entry table read its black padding; Pillow gives "
                       "them a grey ramp"}},
    {"bmpsuite/q/pal8offs.bmp",
     {TDiffer::Pixels, "the pixel offset is not used: the pixels are read right after the table, "
                       "100 bytes before where the offset points"}},
    {"bmpsuite/q/pal8os2sp.bmp",
     {TDiffer::Pixels, "a core header's 8-bit table has 256 entries; the offset counts 252, so "
                       "we read the pixels 12 bytes later than Pillow"}},
};

// The common result of both decoders. If Ok is false, the sides and pixels are unset and Error may
// hold the reason.
struct TDecoded {
    bool Ok = false;
    std::string Error;
    int Width = 0, Height = 0;
    Bytes Rgb;  // top row first
};

// Catches the library's own Exception and turns it into a result. Anything else is let through on
// purpose of the caller: EveryFileLoadsOrFailsWithTheExpectedMessage treats such an escape as a
// failure.
TDecoded DecodeOurs(const std::string& path) {
    TDecoded d;
    TBitmap b;
    try {
        b.LoadFromFile(path);
    } catch (const Exception& e) {
        d.Error = e.what();
        return d;
    }
    // Set after the load has returned, so Ok together with the sides and pixels describes a
    // complete image.
    d.Ok = true;
    d.Width = b.Width();
    d.Height = b.Height();
    d.Rgb = test::RowsRGB(b);
    return d;
}

// Runs Pillow over the files; the result for file i is at index i.
std::vector<TDecoded> DecodePillow(const std::vector<std::string>& paths) {
    // The results are read from this directory, so it must live until the last file has been read;
    // everything is copied into the vector before the function returns.
    test::TempDir dir;
    const std::string script =
        (std::filesystem::path(__FILE__).parent_path() / "bmp_reference.py").string();
    // All files go to a single Python run, and their order on the command line gives the numbers
    // under which the results are stored. The quotes keep paths with spaces together.
    std::string command = "/usr/bin/python3 '" + script + "' '" + dir.Path() + "'";
    for (const std::string& p : paths) command += " '" + p + "'";
    std::string output;
    const int status = test::RunCommand(command + " 2>&1", &output);
    std::vector<TDecoded> result(paths.size());
    if (status != 0) {
        ADD_FAILURE() << "Pillow could not be run (status " << status << "): " << output;
        // ADD_FAILURE lets the function go on to return a value, which FAIL cannot do here. The
        // empty vector then trips the size assertion in the calling test, so no file is compared
        // against nothing.
        return {};
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string base = dir.File(std::to_string(i));
        // For input i there is either i.err with a message or i.rgb with the pixels. An .err file
        // is a normal result, meaning that Pillow refuses the file, and is not counted as a test
        // failure.
        if (std::filesystem::exists(base + ".err")) {
            const Bytes e = test::ReadFileBytes(base + ".err");
            result[i].Error.assign(e.begin(), e.end());
            continue;
        }
        const Bytes data = test::ReadFileBytes(base + ".rgb");
        // An .rgb file starts with width and height, 4 bytes each, low byte first, so fewer than 8
        // bytes cannot be a result. A missing one is recorded as a failure and leaves Ok false, so
        // the callers do not compare it.
        if (data.size() < 8) {
            ADD_FAILURE() << "no Pillow result for " << paths[i];
            continue;
        }
        result[i].Ok = true;
        result[i].Width = static_cast<int>(Get32(data, 0));
        result[i].Height = static_cast<int>(Get32(data, 4));
        result[i].Rgb.assign(data.begin() + 8, data.end());
    }
    return result;
}

}  // namespace

TEST(BmpSuite, EveryFileLoadsOrFailsWithTheExpectedMessage) {
    const std::vector<std::string> files = test::CorpusFiles("bmp");
    // Guards against a corpus that is absent or incomplete, with which the loop would pass without
    // testing much.
    ASSERT_GT(files.size(), 100u);
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        TDecoded ours;
        try {
            ours = DecodeOurs(test::TestData("bmp/" + name));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "an error outside the program's classes: " << e.what();
            continue;
        }
        const auto expected = kExpectedOutcome.find(name);
        const bool listed = expected != kExpectedOutcome.end();
        const bool badOrQuestionable = name.starts_with("bmpsuite/b/") || name.starts_with("bmpsuite/q/");
        // Files of the bad and questionable sets must be listed whatever happens; others need an
        // entry only if we refuse them. A good file that stops loading therefore fails here
        // without having been listed.
        if (badOrQuestionable || !ours.Ok) {
            EXPECT_TRUE(listed) << "no expected outcome listed; got \"" << ours.Error << "\"";
        }
        if (listed) {
            // One comparison covers both results, since DecodeOurs fills Error only when the load
            // throws.
            EXPECT_EQ(ours.Error, expected->second);
        }
    }
}

TEST(BmpSuite, DecodesAsPillowDoes) {
    const std::vector<std::string> files = test::CorpusFiles("bmp");
    std::vector<std::string> paths;
    for (const std::string& name : files) paths.push_back(test::TestData("bmp/" + name));
    const std::vector<TDecoded> pillow = DecodePillow(paths);
    // The results are matched to the files by index, so the counts must agree before the loop.
    ASSERT_EQ(pillow.size(), files.size());

    int compared = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const TDecoded& theirs = pillow[i];
        // A file Pillow refuses offers nothing to compare with; what we do with it is pinned by
        // the outcome table alone.
        if (!theirs.Ok) continue;
        const TDecoded ours = DecodeOurs(paths[i]);
        if (!ours.Ok) continue;  // our refusals are pinned by the outcome table
        const auto difference = kDifferences.find(files[i]);
        const bool differs = difference != kDifferences.end();
        ASSERT_EQ(ours.Width, theirs.Width);
        ASSERT_EQ(ours.Height, theirs.Height);
        ASSERT_EQ(ours.Rgb.size(), theirs.Rgb.size());
        int worst = 0;
        // The size serves as the mark for no difference yet, as it is one past the last valid
        // index.
        std::size_t firstBad = ours.Rgb.size();
        for (std::size_t k = 0; k < ours.Rgb.size(); ++k) {
            const int d = std::abs(int(ours.Rgb[k]) - int(theirs.Rgb[k]));
            if (d > worst) worst = d;
            if (d != 0 && firstBad == ours.Rgb.size()) firstBad = k;
        }
        if (!differs) {
            // firstBad counts bytes, three to a pixel. Byte 700 in a picture 100 pixels wide is
            // pixel 233, reported as (33, 2).
            EXPECT_EQ(worst, 0) << "first difference at pixel " << firstBad / 3 << " ("
                                << (firstBad / 3) % std::size_t(ours.Width) << ", "
                                << (firstBad / 3) / std::size_t(ours.Width) << ")";
            ++compared;
        } else if (difference->second.Kind == TDiffer::WithinOne) {
            EXPECT_LE(worst, 1) << difference->second.Reason;
            // Keeps the list of exceptions from outliving its causes: an exact match is as much a
            // failure as a difference above 1.
            EXPECT_GT(worst, 0) << "now matches exactly; drop it from the table";
            ++compared;
        } else {
            EXPECT_GT(worst, 0) << "now matches exactly; drop it from the table";
        }
    }
    // Files of kind Pixels are not counted, as their values are not held to anything. The bound
    // catches a run in which so many files were skipped that the loop proved little.
    EXPECT_GE(compared, 70);  // the comparison did run
}

namespace {

// A file compared with another form of the same picture that Pillow decodes:
// at most MaxDiffering pixels may differ by more than Tolerance per channel.
struct TSibling {
    const char* File;
    const char* Sibling;
    // Compared with the largest of a pixel's three channel differences, so a pixel counts once
    // however many channels are off.
    int Tolerance;
    int MaxDiffering;
};

// Covers files that the direct comparison leaves open, among them the run-length files listed as
// differing in kind Pixels. Our decoding of the first name is set against Pillow's decoding of the
// second, and a non-zero last column is an upper bound, not an exact count.
const TSibling kSiblings[] = {
    {"bmpsuite/g/pal4rle.bmp", "bmpsuite/g/pal4.bmp", 0, 0},
    // Pixels the deltas skip keep colour index 0.
    {"bmpsuite/q/pal4rletrns.bmp", "bmpsuite/g/pal4.bmp", 0, 416},
    {"bmpsuite/q/pal8rletrns.bmp", "bmpsuite/g/pal8.bmp", 0, 416},
    // The runs end early; the rest keeps colour index 0.
    {"image-rs/pal4rlecut.bmp", "bmpsuite/g/pal4.bmp", 0, 1946},
    // A truncated file: the missing bytes are zero.
    {"bmpsuite/b/shortfile.bmp", "bmpsuite/g/pal1.bmp", 0, 2089},
    {"bmpsuite/b/badheadersize.bmp", "bmpsuite/g/pal1.bmp", 0, 0},
    {"bmpsuite/q/pal8oversizepal.bmp", "bmpsuite/g/pal8.bmp", 0, 0},
    {"bmpsuite/q/pal8os2v2-16.bmp", "bmpsuite/g/pal8.bmp", 0, 0},
    {"bmpsuite/g/rgb32bf.bmp", "bmpsuite/g/rgb24.bmp", 0, 0},
    {"bmpsuite/q/rgb32h52.bmp", "bmpsuite/g/rgb24.bmp", 0, 0},
    // 11- and 10-bit channels keep their top 8 bits.
    {"bmpsuite/q/rgb32-111110.bmp", "bmpsuite/g/rgb24.bmp", 1, 0},
    // Fully transparent pixels carry colours of their own; alpha is ignored.
    {"bmpsuite/q/rgba32.bmp", "bmpsuite/g/rgb24.bmp", 0, 416},
    {"bmpsuite/q/rgba32h56.bmp", "bmpsuite/g/rgb24.bmp", 0, 416},
    {"bmpsuite/q/rgba32abf.bmp", "bmpsuite/g/rgb24.bmp", 0, 416},
    {"image-rs/V3_A1_R5_G5_B5.bmp", "image-rs/Info_R8_G8_B8.bmp", 0, 0},
    {"image-rs/V3_A1_R5_G5_B5_Top_Down.bmp", "image-rs/Info_R8_G8_B8.bmp", 0, 0},
    {"image-rs/V3_A4_R4_G4_B4.bmp", "image-rs/Info_R8_G8_B8.bmp", 0, 0},
    {"image-rs/V3_A4_R4_G4_B4_Top_Down.bmp", "image-rs/Info_R8_G8_B8.bmp", 0, 0},
    {"image-rs/V3_R5_G6_B5.bmp", "image-rs/Info_R8_G8_B8.bmp", 0, 0},
    {"image-rs/V3_R5_G6_B5_Top_Down.bmp", "image-rs/Info_R8_G8_B8.bmp", 0, 0},
    {"image-rs/V3_X4_R4_G4_B4.bmp", "image-rs/Info_R8_G8_B8.bmp", 0, 0},
    {"image-rs/V3_X4_R4_G4_B4_Top_Down.bmp", "image-rs/Info_R8_G8_B8.bmp", 0, 0},
    {"image-rs/V3_X8_R8_G8_B8.bmp", "image-rs/Info_R8_G8_B8.bmp", 0, 0},
    {"image-rs/V3_X8_R8_G8_B8_Top_Down.bmp", "image-rs/Info_R8_G8_B8.bmp", 0, 0},
};

}  // namespace

TEST(BmpSuite, MatchesTheSamePictureInAnotherForm) {
    std::vector<std::string> siblings;
    // One entry per row of kSiblings, repeats included, so that result i belongs to row i without
    // any lookup.
    for (const TSibling& s : kSiblings) siblings.push_back(test::TestData(std::string("bmp/") + s.Sibling));
    const std::vector<TDecoded> pillow = DecodePillow(siblings);
    ASSERT_EQ(pillow.size(), siblings.size());
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        const TSibling& s = kSiblings[i];
        SCOPED_TRACE(s.File);
        const TDecoded ours = DecodeOurs(test::TestData(std::string("bmp/") + s.File));
        const TDecoded& theirs = pillow[i];
        // Unlike in DecodesAsPillowDoes nothing is skipped here: both sides have to decode,
        // because each pair was chosen for it.
        ASSERT_TRUE(ours.Ok) << ours.Error;
        ASSERT_TRUE(theirs.Ok) << theirs.Error;
        ASSERT_EQ(ours.Width, theirs.Width);
        ASSERT_EQ(ours.Height, theirs.Height);
        int differing = 0;
        for (std::size_t k = 0; k + 2 < ours.Rgb.size(); k += 3) {
            int d = 0;
            for (std::size_t c = 0; c < 3; ++c) d = std::max(d, std::abs(int(ours.Rgb[k + c]) - int(theirs.Rgb[k + c])));
            // The comparison adds 0 or 1. With tolerance 1, channel differences of 1, 0, 1 add
            // nothing; with tolerance 0 the same pixel adds 1.
            differing += d > s.Tolerance;
        }
        EXPECT_LE(differing, s.MaxDiffering);
    }
}

TEST(BmpRle, RunLengthDataAboveTheLimitIsRefusedBeforeCopying) {
    const Bytes file = RleFile(kRleCases[0]);
    // The stream is set up with 3 GiB, a value that needs 64 bits, while only 1096 bytes are
    // written to it. The picture itself is just 5 x 2, so its pixel count cannot be what causes
    // the refusal.
    test::TClaimingStream stream(std::int64_t{3} << 30);
    stream.Write(file.data(), static_cast<std::int64_t>(file.size()));
    stream.SetPosition(0);
    TBitmap b;
    EXPECT_THROW(b.LoadFromStream(stream), EImageTooLarge);
    // The bitmap was empty before and the failed load must leave it so, with no half-built image
    // behind.
    EXPECT_TRUE(b.Empty());
}
