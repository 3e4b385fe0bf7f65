// TGA reading: fixtures built byte by byte for each rule of the reader.

#include <gtest/gtest.h>

#include "tga/TargaFormat.h"
#include "tga/TgaTestSupport.h"

using namespace skorvan;
using namespace skorvan::tgatest;

namespace {

// Pixels 0..3 of a 2 x 2 image in file order: A B / C D.
const Bytes kPixelA = {1, 2, 3}, kPixelB = {4, 5, 6}, kPixelC = {7, 8, 9}, kPixelD = {10, 11, 12};

// Each case gives one descriptor byte and the corner that each file pixel must reach. All four
// places are listed because the corner of A alone would not show whether the file's second pixel
// moves along a row or along a column.
struct TOriginCase {
    const char* Name;
    int Descriptor;
    // Where file pixels A, B, C, D land, as (x, y) with y = 0 the top row.
    int Ax, Ay, Bx, By, Cx, Cy, Dx, Dy;
};

class TgaOrigin : public testing::TestWithParam<TOriginCase> {};

// For 0x10 the rows run bottom to top and the pixels right to left, so A lands at (1, 1), B beside
// it at (0, 1), and C opens the row above at (1, 0).
TEST_P(TgaOrigin, PutsTheFirstPixelAtTheOriginCorner) {
    const TOriginCase& c = GetParam();
    TTarga t;
    Load(t, Header({.Width = 2, .Height = 2, .Depth = 24, .Descriptor = c.Descriptor}) + kPixelA + kPixelB +
                kPixelC + kPixelD);
    EXPECT_EQ(Bgr(t.Bitmap(), c.Ax, c.Ay), kPixelA);
    EXPECT_EQ(Bgr(t.Bitmap(), c.Bx, c.By), kPixelB);
    EXPECT_EQ(Bgr(t.Bitmap(), c.Cx, c.Cy), kPixelC);
    EXPECT_EQ(Bgr(t.Bitmap(), c.Dx, c.Dy), kPixelD);
    // The file has 24 bits per pixel, yet the object's bitmap has 32, so code that walks its rows
    // must step by four bytes and not by the file's three.
    EXPECT_EQ(t.Bitmap().PixelFormat(), px32bit);
}

// Bit 5 says the rows run top to bottom, bit 4 that the pixels of a row run
// right to left; the alpha bits (here 8) play no part.
INSTANTIATE_TEST_SUITE_P(, TgaOrigin,
                         testing::Values(TOriginCase{"BottomLeft", 0x00, 0, 1, 1, 1, 0, 0, 1, 0},
                                         TOriginCase{"TopLeft", 0x20, 0, 0, 1, 0, 0, 1, 1, 1},
                                         TOriginCase{"BottomRight", 0x10, 1, 1, 0, 1, 1, 0, 0, 0},
                                         TOriginCase{"TopRight", 0x30, 1, 0, 0, 0, 1, 1, 0, 1},
                                         TOriginCase{"AlphaBitsIgnored", 0x28, 0, 0, 1, 0, 0, 1, 1, 1}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Five-bit channels are scaled by 8 and not stretched to 255, so full white reads as 31 * 8 = 248.
// The last pixel is the little-endian word 0x0443: blue is its low five bits, 3, giving 24; green
// the next five, 2, giving 16; red the next, 1, giving 8.
TEST(TgaRead, SixteenAndFifteenBitPixelsTakeEachChannelTimesEight) {
    for (int depth : {16, 15}) {
        SCOPED_TRACE(depth);
        TTarga t;
        // 0x7FFF, the same with bit 15 set, and red 1, green 2, blue 3.
        Load(t, Header({.Width = 3, .Depth = depth}) + Bytes{0xFF, 0x7F, 0xFF, 0xFF, 0x43, 0x04});
        EXPECT_EQ(Bgr(t.Bitmap(), 0, 0), (Bytes{248, 248, 248}));
        // Bit 15 is set here and clear in the pixel before, and both must give the same colour.
        EXPECT_EQ(Bgr(t.Bitmap(), 1, 0), (Bytes{248, 248, 248}));
        EXPECT_EQ(Bgr(t.Bitmap(), 2, 0), (Bytes{24, 16, 8}));
        // A depth of 15 is reported as cd16bit too, so the object no longer tells the two apart by
        // this field.
        EXPECT_EQ(t.ColorDepth, cd16bit);
        EXPECT_FALSE(t.IncludeAlphaChannel);
    }
}

// The fourth byte of each pixel goes to a second bitmap of the same size, not into the colour
// bitmap. It is repeated there in blue, green and red, so alpha 40 reads back as the grey 40, 40,
// 40.
TEST(TgaRead, ThirtyTwoBitPixelsPutTheirAlphaIntoTheAlphaChannel) {
    TTarga t;
    Load(t, Header({.Width = 2, .Depth = 32, .Descriptor = 0x08}) + Bytes{10, 20, 30, 40, 1, 2, 3, 255});
    EXPECT_EQ(Bgr(t.Bitmap(), 0, 0), (Bytes{10, 20, 30}));
    EXPECT_EQ(Bgr(t.AlphaChannel(), 0, 0), (Bytes{40, 40, 40}));
    EXPECT_EQ(Bgr(t.Bitmap(), 1, 0), (Bytes{1, 2, 3}));
    EXPECT_EQ(Bgr(t.AlphaChannel(), 1, 0), (Bytes{255, 255, 255}));
    EXPECT_EQ(t.AlphaChannel().PixelFormat(), px32bit);
    EXPECT_TRUE(t.IncludeAlphaChannel);
    EXPECT_EQ(t.ColorDepth, cd32bit);

    // A 24-bit file of the same size leaves the alpha channel as it was.
    Load(t, Header({.Width = 2, .Depth = 24}) + Bytes{5, 5, 5, 6, 6, 6});
    // The 40 is left from the first load. Code that reuses an object must therefore look at
    // IncludeAlphaChannel before it takes the alpha bitmap as belonging to the last file.
    EXPECT_EQ(Bgr(t.AlphaChannel(), 0, 0), (Bytes{40, 40, 40}));
    EXPECT_FALSE(t.IncludeAlphaChannel);
}

TEST(TgaRead, ImagesWithoutAlphaPayForNoAlphaBitmap) {
    // Attacks memory: an 18-byte header at the pixel limit once cost a full
    // 32-bit alpha bitmap besides the colours, whatever its depth. Only
    // 32-bit images get one; other sizes leave it empty.
    struct {
        const char* Name;
        int Type, Depth;
    } const cases[] = {{"Grey", 3, 8}, {"TrueColour24", 2, 24}, {"TrueColour16", 10, 16}, {"Mapped", 1, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTarga t;
        // Only a header is loaded, with no pixel data behind it. Missing data reads as zero, so
        // the load succeeds and the bitmap still gets its full 300 x 200. The mapped case
        // announces one 24-bit entry; the others announce no colour map.
        Load(t, Header({.MapType = c.Type == 1, .Type = c.Type, .Length = c.Type == 1 ? 1 : 0,
                        .EntrySize = c.Type == 1 ? 24 : 0, .Width = 300, .Height = 200, .Depth = c.Depth}));
        // Shows that the image itself was made, so that the empty alpha channel below cannot come
        // from a load that did nothing.
        EXPECT_EQ(t.Bitmap().Width(), 300);
        EXPECT_TRUE(t.AlphaChannel().Empty());
    }
    // The counterpart: at 32 bits the same size must give a full alpha bitmap, even though the
    // file holds no alpha bytes.
    TTarga t;
    Load(t, Header({.Width = 300, .Height = 200, .Depth = 32}));
    EXPECT_EQ(t.AlphaChannel().Width(), 300);
    EXPECT_EQ(t.AlphaChannel().Height(), 200);
}

// What the program decodes: colours at the 24 bits the resize reads, and
// an opacity plane for 32-bit files only. A 32-bit colour bitmap or a
// full-size alpha bitmap besides would be memory no result reads.
TEST(TgaDecode, HoldsTwentyFourBitColoursAndOpacityOnlyForThirtyTwoBitFiles) {
    struct {
        const char* Name;
        int Type, Depth;
        bool Opacity;
    } const cases[] = {{"Grey", 3, 8, false},         {"GreyAndAlpha", 3, 16, false}, {"TrueColour16", 10, 16, false},
                       {"TrueColour24", 2, 24, false}, {"Mapped", 1, 8, false},       {"TrueColour32", 2, 32, true},
                       {"RunLength32", 10, 32, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // As in the test above, the header stands alone and the sizes come from it. The absent
        // pixels do not stop the decoder.
        const Bytes file = Header({.MapType = c.Type == 1, .Type = c.Type, .Length = c.Type == 1 ? 1 : 0,
                                   .EntrySize = c.Type == 1 ? 24 : 0, .Width = 300, .Height = 200,
                                   .Depth = c.Depth});
        TMemoryStream s;
        s.WriteBlock(file.data(), static_cast<std::int64_t>(file.size()));
        // Writing moved the stream to its end, and decoding starts at the current position, so
        // without this step the decoder would find no header.
        s.SetPosition(0);
        TDecodedImage image;
        TFormatMemory memory;
        TargaFormat().Decode(s, image, memory, TDecodeOptions{});
        EXPECT_EQ(image.Picture.Width(), 300);
        EXPECT_EQ(image.Picture.Height(), 200);
        // Decode gives 24-bit colours for each of these depths, unlike TTarga, whose own bitmap
        // stays at 32 bits.
        EXPECT_EQ(image.Picture.PixelFormat(), px24bit);
        // Opacity depends on the depth of 32, not on whether the file stores alpha: the 16-bit
        // grey case has an alpha byte per pixel and still gets no plane.
        EXPECT_EQ(image.Alpha.Empty(), !c.Opacity);
        if (c.Opacity) {
            EXPECT_EQ(image.Alpha.Width(), 300);
            EXPECT_EQ(image.Alpha.Height(), 200);
        }
    }
}

// The stored order is blue first, while TRGBA lists red first, so the bytes 3, 2, 1 become {1, 2,
// 3, 0}. The two-byte entries hold 0x0443 and 0x8443, which both unpack to red 8, green 16, blue
// 24. Entries without an alpha byte get alpha 0.
TEST(TgaRead, ColourMapEntriesOfEachSize) {
    struct TCase {
        int EntrySize;
        Bytes Entry;  // as stored
        TRGBA Expected;
    };
    const TCase cases[] = {
        {15, {0x43, 0x04}, {8, 16, 24, 0}},
        {16, {0x43, 0x84}, {8, 16, 24, 0}},  // bit 15 ignored
        {24, {3, 2, 1}, {1, 2, 3, 0}},
        {32, {3, 2, 1, 9}, {1, 2, 3, 9}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.EntrySize);
        TTarga t;
        // The closing zero byte is the single pixel. It selects entry 0, so the same colour can be
        // checked both in the table and in the bitmap.
        Load(t, Header({.MapType = 1, .Type = 1, .Length = 1, .EntrySize = c.EntrySize, .Depth = 8}) + c.Entry +
                    Bytes{0});
        EXPECT_EQ(t.ColorMap[0], c.Expected);
        EXPECT_EQ(Bgr(t.Bitmap(), 0, 0), (Bytes{c.Expected.Blue, c.Expected.Green, c.Expected.Red}));
        EXPECT_EQ(t.TargaType, ttColorMapedImage);
    }
}

// A pixel value is looked up after taking off the first index: with First = 1, value 1 gives the
// first stored colour and value 2 the second. Value 0 lies below the range and must not reach any
// entry.
TEST(TgaRead, FirstEntryIndexNamesThePixelValueOfTheFirstStoredEntry) {
    TTarga t;
    // Entries for values 1 and 2; pixels 1, 2 and 0 (which has no entry).
    Load(t, Header({.MapType = 1, .Type = 1, .First = 1, .Length = 2, .EntrySize = 24, .Width = 3, .Depth = 8}) +
                Bytes{10, 10, 10, 20, 20, 20} + Bytes{1, 2, 0});
    EXPECT_EQ(Bgr(t.Bitmap(), 0, 0), (Bytes{10, 10, 10}));
    EXPECT_EQ(Bgr(t.Bitmap(), 1, 0), (Bytes{20, 20, 20}));
    EXPECT_EQ(Bgr(t.Bitmap(), 2, 0), (Bytes{0, 0, 0}));  // black in a new object
    EXPECT_EQ(t.ColorMapSpec.FirstEntryIndex, 1);
}

// The first file fills entries 0 to 2, the second only entry 0. Values 1 and 2 in the second file
// would show the colours 2, 2, 2 and 3, 3, 3 if entries of the earlier map stayed in use.
TEST(TgaRead, ValuesWithoutAnEntryAreBlackWhateverWasLoadedBefore) {
    TTarga t;
    Load(t, Header({.MapType = 1, .Type = 1, .Length = 3, .EntrySize = 24, .Depth = 8}) +
                Bytes{1, 1, 1, 2, 2, 2, 3, 3, 3} + Bytes{0});
    // The second file is run-length coded, so the rule is checked on that path as well: 0x02 opens
    // a raw packet of three pixels, with the values 0, 1 and 2.
    Load(t, Header({.MapType = 1, .Type = 9, .Length = 1, .EntrySize = 24, .Width = 3, .Depth = 8}) +
                Bytes{9, 9, 9} + Bytes{0x02, 0, 1, 2});
    EXPECT_EQ(Bgr(t.Bitmap(), 0, 0), (Bytes{9, 9, 9}));
    EXPECT_EQ(Bgr(t.Bitmap(), 1, 0), (Bytes{0, 0, 0}));
    EXPECT_EQ(Bgr(t.Bitmap(), 2, 0), (Bytes{0, 0, 0}));
    // No colour map at all: every value is black.
    Load(t, Header({.Type = 1, .Width = 2, .Depth = 8}) + Bytes{0, 1});
    EXPECT_EQ(Bgr(t.Bitmap(), 0, 0), (Bytes{0, 0, 0}));
    EXPECT_EQ(Bgr(t.Bitmap(), 1, 0), (Bytes{0, 0, 0}));
}

TEST(TgaRead, ColourMapBeyondTheTableIsSkippedWithTheImageDataFoundAfterIt) {
    // 1200 entries; only the first 1000 fit the table, the rest are read over.
    Bytes map;
    // Entry k stores its own number, low byte in blue and high byte in green, with red fixed at 7,
    // so a colour read back tells which entry it came from.
    for (int k = 0; k < 1200; ++k) map += Bytes{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8), 7};
    TTarga t;
    TMemoryStream s;
    const Bytes file = Header({.MapType = 1, .Type = 1, .Length = 1200, .EntrySize = 24, .Width = 2, .Depth = 8}) +
                       map + Bytes{200, 255} + Bytes{0xEE};
    Load(t, file, &s);
    // These colours prove that the pixels were found. Had the reader stopped after 1000 entries,
    // it would have taken bytes of entry 1000 as the pixel values.
    EXPECT_EQ(Bgr(t.Bitmap(), 0, 0), (Bytes{200, 0, 7}));
    EXPECT_EQ(Bgr(t.Bitmap(), 1, 0), (Bytes{255, 0, 7}));
    // The last entry that fits: 999 is 0x03E7, so blue is 0xE7 = 231 and green is 3.
    EXPECT_EQ(t.ColorMap[999], (TRGBA{7, 3, 231, 0}));
    // Just the trailing 0xEE is unread. The reader passed over all 1200 * 3 = 3600 map bytes,
    // including the 600 that it could not keep.
    EXPECT_EQ(s.Position(), static_cast<std::int64_t>(file.size()) - 1);
}

// The image is true colour, so the map is not needed for its pixels, but its 3 entries of 8 bits
// still take 3 bytes. Without skipping them the pixel would read 9, 9, 9.
TEST(TgaRead, ColourMapOfAnUnknownEntrySizeIsReadOverWhole) {
    TTarga t;
    // Eight-bit entries are not a colour encoding, but their bytes still lie
    // between the header and the pixels.
    Load(t, Header({.MapType = 1, .Type = 2, .Length = 3, .EntrySize = 8, .Depth = 24}) + Bytes{9, 9, 9} +
                Bytes{1, 2, 3});
    EXPECT_EQ(Bgr(t.Bitmap(), 0, 0), (Bytes{1, 2, 3}));
    // No entry was decoded from the unknown size, so the table keeps its zero entry.
    EXPECT_EQ(t.ColorMap[0], TRGBA{});
}

// The ID field sits right behind the header, and its length comes from the first header byte. If
// it were not passed over, the pixel would be made of the letters h, e, l.
TEST(TgaRead, IdFieldIsSkipped) {
    TTarga t;
    Load(t, Header({.IdLength = 5, .Depth = 24}) + Bytes{'h', 'e', 'l', 'l', 'o'} + Bytes{1, 2, 3});
    EXPECT_EQ(Bgr(t.Bitmap(), 0, 0), (Bytes{1, 2, 3}));
    EXPECT_EQ(t.ID.IDLength, 5);
}

TEST(TgaRead, BlackAndWhiteOfEightOrSixteenBitsGivesGrey) {
    struct TCase {
        int Type, Depth;
        Bytes Data;
    };
    // Sixteen bits are a grey byte and an alpha byte; the alpha is not kept.
    const TCase cases[] = {
        {3, 8, {0, 100, 255}},
        {11, 8, {0x00, 0, 0x81, 100, 255}},  // a raw packet of 1 pixel, a run of 2 pixels
        {3, 16, {0, 7, 100, 7, 255, 7}},
        {11, 16, {0x00, 0, 7, 0x81, 100, 7}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.Type << ", depth " << c.Depth);
        TTarga t;
        Load(t, Header({.Type = c.Type, .Width = 3, .Depth = c.Depth}) + c.Data);
        EXPECT_EQ(Bgr(t.Bitmap(), 0, 0), (Bytes{0, 0, 0}));
        EXPECT_EQ(Bgr(t.Bitmap(), 1, 0), (Bytes{100, 100, 100}));
        // In the run-length cases the run 0x81 repeats the value 100 for two pixels, so the third
        // pixel is 100 and not 255. The 255 at the end of the 8-bit data lies past the image and
        // is not used.
        EXPECT_EQ(Bgr(t.Bitmap(), 2, 0), c.Type == 3 ? (Bytes{255, 255, 255}) : (Bytes{100, 100, 100}));
        // Grey with alpha takes 16 bits per pixel in the file but is still reported as cd8bit.
        EXPECT_EQ(t.ColorDepth, cd8bit);
    }
}

// The longest packet of each kind. The low seven bits hold the count less one, and the top bit
// marks a run: 0xFF is a run of 127 + 1 = 128 pixels, 0x7F a raw packet of 128. Together they fill
// the 256 pixels exactly.
TEST(TgaRead, RunAndRawPacketsOf128Pixels) {
    Bytes raw;
    for (int i = 0; i < 128; ++i) raw += Bytes{static_cast<std::uint8_t>(i), 0, 0};
    TTarga t;
    Load(t, Header({.Type = 10, .Width = 256, .Depth = 24}) + Bytes{0xFF, 9, 8, 7} + Bytes{0x7F} + raw);
    for (int x : {0, 127}) EXPECT_EQ(Bgr(t.Bitmap(), x, 0), (Bytes{9, 8, 7})) << x;
    // Pixel x comes from raw pixel x - 128, so x = 200 must be blue 72. The first and last pixel
    // of the packet are checked to catch a count that is off by one.
    for (int x : {128, 200, 255})
        EXPECT_EQ(Bgr(t.Bitmap(), x, 0), (Bytes{static_cast<std::uint8_t>(x - 128), 0, 0})) << x;
    EXPECT_EQ(t.TargaType, ttRLETrueColorImage);
}

TEST(TgaRead, PacketsThatOverrunARowContinueOnTheNextRow) {
    // 3 x 2, top row first: a run of 4 covers the top row and the first pixel
    // of the next; a raw packet of 3 gives two more pixels and one beyond the
    // image, which is dropped. The stream stops after that packet.
    TTarga t;
    TMemoryStream s;
    const Bytes file = Header({.Type = 10, .Width = 3, .Height = 2, .Depth = 24, .Descriptor = 0x20}) +
                       Bytes{0x83, 1, 1, 1} + Bytes{0x02, 2, 2, 2, 3, 3, 3, 4, 4, 4} + Bytes{0xAA, 0xBB};
    Load(t, file, &s);
    EXPECT_EQ(Bgr(t.Bitmap(), 0, 0), (Bytes{1, 1, 1}));
    EXPECT_EQ(Bgr(t.Bitmap(), 2, 0), (Bytes{1, 1, 1}));
    EXPECT_EQ(Bgr(t.Bitmap(), 0, 1), (Bytes{1, 1, 1}));
    EXPECT_EQ(Bgr(t.Bitmap(), 1, 1), (Bytes{2, 2, 2}));
    EXPECT_EQ(Bgr(t.Bitmap(), 2, 1), (Bytes{3, 3, 3}));
    // The two bytes behind the packet stay unread, while the dropped pixel 4, 4, 4 was read over
    // with its packet. The stream thus ends on a packet boundary.
    EXPECT_EQ(s.Position(), static_cast<std::int64_t>(file.size()) - 2);
}

// Two pixels of 16 bits take four bytes, and the reader must leave the 0xCC behind them in the
// stream. Reading in larger blocks is fine only if the position is put back.
TEST(TgaRead, UncompressedDataEndsWhereTheImageEnds) {
    TTarga t;
    TMemoryStream s;
    const Bytes file = Header({.Width = 2, .Depth = 16}) + Bytes{1, 2, 3, 4} + Bytes{0xCC};
    Load(t, file, &s);
    EXPECT_EQ(s.Position(), static_cast<std::int64_t>(file.size()) - 1);
}

TEST(TgaRead, TruncatedDataReadsAsZero) {
    struct TCase {
        const char* Name;
        Bytes Data;
        std::vector<Bytes> Expected;  // top left, top right, bottom left, bottom right
    };
    // The pixel q is cut off after its first byte: blue 8 is there, green and red read as zero. A
    // run cut off in the same place repeats this half-read colour, so its three pixels are all q
    // and none is black.
    const Bytes z = {0, 0, 0}, p = {5, 6, 7}, q = {8, 0, 0};
    // Each is a 2 x 2 top-down image whose data stops within its first row.
    const TCase cases[] = {
        {"uncompressed", {5, 6, 7, 8}, {p, q, z, z}},
        {"inside a raw packet", {0x03, 5, 6, 7, 8}, {p, q, z, z}},
        {"before a packet", {0x00, 5, 6, 7}, {p, z, z, z}},
        {"inside a run packet", {0x00, 5, 6, 7, 0x82, 8}, {p, q, q, q}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTarga t;
        // The type follows from the first letter of the name: u means uncompressed, anything else
        // run-length. A new compressed case must therefore not have a name that starts with u.
        const int type = c.Name[0] == 'u' ? 2 : 10;
        Load(t, Header({.Type = type, .Width = 2, .Height = 2, .Depth = 24, .Descriptor = 0x20}) + c.Data);
        EXPECT_EQ((std::vector<Bytes>{Bgr(t.Bitmap(), 0, 0), Bgr(t.Bitmap(), 1, 0), Bgr(t.Bitmap(), 0, 1),
                                      Bgr(t.Bitmap(), 1, 1)}),
                  c.Expected);
    }
}

// The header promises a 30-byte ID field, 256 map entries and 16 pixels, and none of them is
// there. Each part reads as missing without an error, and the image keeps its announced size.
TEST(TgaRead, HeaderOnlyFileDecodesBlack) {
    TTarga t;
    Load(t, Header({.IdLength = 30, .MapType = 1, .Type = 1, .Length = 256, .EntrySize = 24, .Width = 4,
                    .Height = 4, .Depth = 8}));
    EXPECT_EQ(t.Bitmap().Width(), 4);
    EXPECT_EQ(Bgr(t.Bitmap(), 3, 3), (Bytes{0, 0, 0}));
}

// A header cut short is an error, unlike pixel data cut short, which reads as zero. The size 17 is
// one byte below the limit, and 0 covers the empty file.
TEST(TgaRead, ShortHeaderIsRefused) {
    for (std::size_t size : {0u, 1u, 17u}) {
        TTarga t;
        EXPECT_THROW_MESSAGE(Load(t, Bytes(size, 0)), EInvalidGraphic,
                             "Not a TGA file: the header is shorter than 18 bytes");
    }
}

TEST(TgaRead, ZeroWidthOrHeightGivesAnEmptyImageAndReadsNoData) {
    for (auto [w, h] : {std::pair{0, 3}, {3, 0}, {0, 0}}) {
        TTarga t;
        TMemoryStream s;
        const Bytes file = Header({.Type = 10, .Width = w, .Height = h, .Depth = 24}) + Bytes{0x81, 1, 2, 3};
        Load(t, file, &s);
        EXPECT_TRUE(t.Empty());
        // A side that is not zero is kept even though the image is empty, so 3 x 0 gives a bitmap
        // of width 3 and height 0.
        EXPECT_EQ(t.Bitmap().Width(), w);
        EXPECT_EQ(t.Bitmap().Height(), h);
        // The alpha bitmap takes the width of the file here although the depth is 24, unlike the
        // images with pixels, where a 24-bit file leaves it alone.
        EXPECT_EQ(t.AlphaChannel().Width(), w);
        // The stream stops right behind the 18 header bytes; the run packet that follows is not
        // touched.
        EXPECT_EQ(s.Position(), 18);
        // The type and depth are set even without pixels, so a later reader of these fields sees
        // this file and not the one before.
        EXPECT_EQ(t.TargaType, ttRLETrueColorImage);
        EXPECT_EQ(t.ColorDepth, cd24bit);
    }
}

TEST(TgaRead, TypesAndDepthsThatAreNotDecodedAreRefusedLeavingTheObjectAsItWas) {
    struct TCase {
        int Type, Depth;
        const char* Message;
    };
    // A known type with a wrong depth names both numbers in its message, while an unknown type
    // names the type alone.
    const TCase cases[] = {
        {1, 16, "TGA image type 1 with 16 bits per pixel is not supported"},
        {9, 4, "TGA image type 9 with 4 bits per pixel is not supported"},
        {2, 8, "TGA image type 2 with 8 bits per pixel is not supported"},
        {10, 0, "TGA image type 10 with 0 bits per pixel is not supported"},
        {3, 1, "TGA image type 3 with 1 bits per pixel is not supported"},
        {11, 24, "TGA image type 11 with 24 bits per pixel is not supported"},
        {4, 8, "TGA image type 4 is not supported"},
        {32, 8, "TGA image type 32 is not supported"},
        {255, 24, "TGA image type 255 is not supported"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Message);
        TTarga t;
        // Gives the object a state to lose. The refused file differs from it in size, and in its
        // depth too, so a header stored before the check would show in the fields compared below.
        Load(t, Header({.Width = 2, .Depth = 32}) + Bytes{1, 2, 3, 4, 5, 6, 7, 8});
        const Bytes refused = Header({.Type = c.Type, .Width = 3, .Height = 3, .Depth = c.Depth}) + Bytes(40, 9);
        EXPECT_THROW_MESSAGE(Load(t, refused), EInvalidGraphic, c.Message);
        EXPECT_EQ(t.ImageType, 2);
        EXPECT_EQ(t.TargaType, ttTrueColorImage);
        EXPECT_EQ(t.ColorDepth, cd32bit);
        // Width() is the header field and Bitmap().Width() the size of the picture. Both must
        // still be 2, so the check has to come before the header is stored and before the bitmap
        // is resized.
        EXPECT_EQ(t.Width(), 2);
        EXPECT_EQ(t.Bitmap().Width(), 2);
        EXPECT_EQ(Bgr(t.Bitmap(), 0, 0), (Bytes{1, 2, 3}));
    }
}

TEST(TgaRead, ImagesAboveThePixelLimitAreRefusedBeforeAnythingChanges) {
    TTarga t;
    Load(t, Header({.Width = 2, .Depth = 24}) + Bytes{1, 2, 3, 4, 5, 6});
    // 65535 * 65535 is 4294836225, which is above the limit and also above what a signed 32-bit
    // number holds, so the pixel count must be worked out in a wider type to be compared
    // correctly.
    EXPECT_THROW_MESSAGE(Load(t, Header({.Type = 10, .Width = 65535, .Height = 65535, .Depth = 24})),
                         EImageTooLarge,
                         "Image too large: 65535 x 65535 pixels (the limit is 268435456 pixels)");
    EXPECT_EQ(t.Bitmap().Width(), 2);
    EXPECT_EQ(t.Width(), 2);
    EXPECT_EQ(t.TargaType, ttTrueColorImage);
    // The largest side within the limit is still accepted.
    Load(t, Header({.Type = 10, .Width = 65535, .Height = 1, .Depth = 24}) + Bytes{0xFF, 1, 2, 3});
    // Only the width is checked: the run gives the first 128 pixels, and the rest of the row has
    // no data.
    EXPECT_EQ(t.Bitmap().Width(), 65535);
}

TEST(TgaRead, NoImageDataLeavesTheDepthAndEmptiesTheBitmaps) {
    TTarga t;
    Load(t, Header({.Width = 1, .Depth = 16}) + Bytes{0, 0});
    Load(t, Header({.Type = 0, .Width = 5, .Height = 5, .Depth = 24}));
    EXPECT_EQ(t.TargaType, ttNoImageData);
    // The second header says 24 bits, but type 0 does not set the depth, so the value of the
    // 16-bit file stays.
    EXPECT_EQ(t.ColorDepth, cd16bit);
    EXPECT_TRUE(t.Empty());
    EXPECT_TRUE(t.AlphaChannel().Empty());
    EXPECT_EQ(t.Width(), 5);  // the header's, as the last file gave it
}

TEST(TgaRead, EachLoadSetsTypeDepthAndAlphaFlag) {
    struct TCase {
        int Type, Depth;
        TTargaType Kind;
        TTargaColorDepthType ColorDepth;
        bool Alpha;
    };
    const TCase cases[] = {
        {1, 8, ttColorMapedImage, cd8bit, false},     {2, 15, ttTrueColorImage, cd16bit, false},
        {2, 16, ttTrueColorImage, cd16bit, false},    {2, 24, ttTrueColorImage, cd24bit, false},
        {2, 32, ttTrueColorImage, cd32bit, true},     {3, 8, ttBlackAndWhiteImage, cd8bit, false},
        {9, 8, ttRLEColorMapedImage, cd8bit, false},  {10, 16, ttRLETrueColorImage, cd16bit, false},
        {10, 24, ttRLETrueColorImage, cd24bit, false}, {10, 32, ttRLETrueColorImage, cd32bit, true},
        {11, 16, ttRLEBlackAndWhiteImage, cd8bit, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.Type << ", depth " << c.Depth);
        TTarga t;
        // Starts the flag at the opposite of the expected value, so the check fails if a load
        // leaves it alone.
        t.IncludeAlphaChannel = !c.Alpha;
        // Eight zero bytes are enough for one pixel in each case. For the run-length types the
        // first zero is a raw packet of one pixel, which takes at most 1 + 4 bytes.
        Load(t, Header({.Type = c.Type, .Depth = c.Depth}) + Bytes(8, 0));
        EXPECT_EQ(t.ImageType, c.Type);
        EXPECT_EQ(t.TargaType, c.Kind);
        EXPECT_EQ(t.ColorDepth, c.ColorDepth);
        EXPECT_EQ(t.IncludeAlphaChannel, c.Alpha);
    }
}

TEST(TgaRead, HeaderFieldsAreKept) {
    TTarga t;
    // A header written out by hand, so that the test does not rest on the Header helper. Two-byte
    // fields are low byte first: 0x34, 0x12 is the X origin 0x1234. The fields differ from their
    // neighbours where possible, which shows up a shifted read.
    Bytes file = {3, 1, 1, 0x05, 0x00, 0x02, 0x00, 24, 0x34, 0x12, 0x78, 0x56, 1, 0, 1, 0, 8, 0x2B};
    Load(t, file + Bytes{'i', 'd', '!'} + Bytes{1, 1, 1, 2, 2, 2} + Bytes{5});
    EXPECT_EQ(t.ID.IDLength, 3);
    EXPECT_EQ(t.ColorMapType, 1);
    EXPECT_EQ(t.ColorMapSpec.FirstEntryIndex, 5);
    EXPECT_EQ(t.ColorMapSpec.ColorMapLength, 2);
    EXPECT_EQ(t.ColorMapSpec.ColorMapEntrySize, 24);
    EXPECT_EQ(t.ImageSpec.XOrigin, 0x1234);
    EXPECT_EQ(t.ImageSpec.YOrigin, 0x5678);
    EXPECT_EQ(t.ImageSpec.PixelDepth, 8);
    // The descriptor 0x2B is 0010 1011 in binary: the low four bits give 11, bit 4 is clear and
    // bit 5 is set.
    EXPECT_EQ(t.ImageDescriptor.AlphaBits, 11);
    EXPECT_TRUE(t.ImageDescriptor.TopToBottom);
    EXPECT_FALSE(t.ImageDescriptor.RightToLeft);
    EXPECT_EQ(Bgr(t.Bitmap(), 0, 0), (Bytes{1, 1, 1}));  // value 5: the first stored entry
}

TEST(TgaRead, LoadFromFileReportsAMissingFile) {
    TTarga t;
    EXPECT_THROW(t.LoadFromFile("/nonexistent/x.tga"), EFOpenError);
}

TEST(TgaObject, BitmapsStayAt32BitsAndAssignmentCopiesOnlyThem) {
    TTarga a;
    TBitmap b24;
    b24.SetPixelFormat(px24bit);
    b24.SetWidth(2);
    b24.SetHeight(1);
    int changes = 0;
    a.OnImageChange = [&](TPersistent*) { ++changes; };
    a.SetBitmap(b24);
    // Counted right after SetBitmap, before the later assignments, whose notifications are not
    // checked here.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(a.Bitmap().PixelFormat(), px32bit);
    EXPECT_EQ(b24.PixelFormat(), px24bit);  // the source is not converted
    a.AlphaChannel().Assign(&b24);
    EXPECT_EQ(a.AlphaChannel().PixelFormat(), px32bit);

    TTarga b;
    Load(b, Header({.Type = 10, .Width = 1, .Depth = 24}) + Bytes{0x80, 1, 2, 3});
    // Copies the picture of a run-length object into one that never loaded a file. The type and
    // header fields of b stay behind, so a copy does not take over the form in which b would be
    // written.
    a.Assign(&b);
    EXPECT_EQ(a.Bitmap().Width(), 1);
    EXPECT_EQ(a.TargaType, ttNoImageData);  // no field is copied
    EXPECT_EQ(a.Width(), 0);

    // Assignment between the two classes is refused in both directions; a plain bitmap goes in
    // through SetBitmap or through the bitmaps of the object.
    EXPECT_THROW_MESSAGE(a.Assign(&b24), EConvertError, "Cannot assign a TBitmap to a TTarga");
    TBitmap target;
    EXPECT_THROW_MESSAGE(target.Assign(&a), EConvertError, "Cannot assign a TTarga to a TBitmap");
}

}  // namespace
