#include <gtest/gtest.h>

#include <cstring>

#include "image/Graphics.h"
#include "image/Pixels.h"
#include "image/SysUtils.h"

using namespace skorvan;

namespace {

// A 24-bit bitmap whose pixel (x, y) is (red x*10, green y*10, blue 7).
void Gradient(TBitmap& b, int w, int h) {
    b.SetPixelFormat(px24bit);
    b.SetWidth(w);
    b.SetHeight(h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.Scanline(y);
        for (int x = 0; x < w; ++x) {
            row[x * 3] = 7;
            row[x * 3 + 1] = static_cast<std::uint8_t>(y * 10);
            row[x * 3 + 2] = static_cast<std::uint8_t>(x * 10);
        }
    }
}

TColor PixelAt(const TBitmap& b, int x, int y) {
    const TRGBQuad q = ReadPixel(b.Image(), x, y);
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

// A graphic class with no way to produce a bitmap.
class TOpaqueGraphic : public TGraphic {
public:
    const char* ClassName() const override { return "TOpaqueGraphic"; }
    void Draw(TCanvas&, const TRect&) override {}
    bool GetEmpty() const override { return false; }
    int GetHeight() const override { return 1; }
    int GetWidth() const override { return 1; }
    void SetHeight(int) override {}
    void SetWidth(int) override {}
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}
};

}  // namespace

TEST(Bitmap, NewBitmapIsEmptyDeviceAndWhiteOnceSized) {
    TBitmap b;
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.PixelFormat(), pxDevice);
    EXPECT_FALSE(b.Transparent());
    b.SetWidth(3);
    EXPECT_TRUE(b.Empty());  // still no height
    b.SetHeight(-2);         // read back as its absolute value
    EXPECT_EQ(b.Height(), 2);
    EXPECT_EQ(b.PixelFormat(), pxDevice);
    EXPECT_EQ(PixelAt(b, 2, 1), clWhite);
}

TEST(Bitmap, SizeChangeKeepsOverlapAndFillsWhite) {
    TBitmap b;
    Gradient(b, 4, 4);
    b.SetWidth(10);
    b.SetHeight(10);
    int white = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            if (x < 4 && y < 4)
                EXPECT_EQ(PixelAt(b, x, y), RGB(x * 10, y * 10, 7));
            else
                white += PixelAt(b, x, y) == clWhite;
        }
    EXPECT_EQ(white, 84);
    EXPECT_EQ(b.PixelFormat(), px24bit);

    // With a canvas, the new area takes the brush colour.
    b.Canvas().Brush.Color = clRed;
    b.SetWidth(11);
    EXPECT_EQ(PixelAt(b, 10, 0), clRed);
    EXPECT_EQ(PixelAt(b, 9, 9), clWhite);
}

TEST(Bitmap, ZeroSideRemembersTheOtherSideAndFormat) {
    TBitmap b;
    Gradient(b, 4, 3);
    b.SetWidth(0);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Height(), 3);
    EXPECT_EQ(b.PixelFormat(), px24bit);
    b.SetWidth(2);
    EXPECT_EQ(PixelAt(b, 1, 2), clWhite);
}

TEST(Bitmap, ChangeEventsFireOnChangesOnly) {
    TBitmap b;
    Gradient(b, 2, 2);
    int changes = 0;
    b.OnChange = [&](TPersistent*) { ++changes; };
    b.SetPixelFormat(px24bit);  // same format: nothing at all
    b.SetWidth(2);              // same size
    EXPECT_EQ(changes, 0);
    b.SetPixelFormat(px32bit);
    b.SetHeight(5);
    b.Canvas().FillRect(Rect(0, 0, 1, 1));
    b.Assign(nullptr);
    EXPECT_EQ(changes, 4);
    b.Scanline(0);  // row access fires nothing
    EXPECT_EQ(changes, 4);
}

TEST(Bitmap, PixelFormatConversionsKeepWhatTheTargetHolds) {
    TBitmap b;
    Gradient(b, 4, 2);
    b.SetPixelFormat(px32bit);
    EXPECT_EQ(b.ScanlineRead(0)[3], 0);  // a zero fourth byte
    EXPECT_EQ(PixelAt(b, 3, 1), RGB(30, 10, 7));
    b.SetPixelFormat(px24bit);
    EXPECT_EQ(PixelAt(b, 3, 1), RGB(30, 10, 7));

    // 5-5-5 keeps the top five bits, widened again by bit replication.
    TBitmap c;
    Gradient(c, 4, 2);
    c.SetPixelFormat(px15bit);
    EXPECT_EQ(c.PixelFormat(), px15bit);
    const std::uint16_t word = static_cast<std::uint16_t>(c.ScanlineRead(1)[6] | (c.ScanlineRead(1)[7] << 8));
    EXPECT_EQ(word, (3 << 10) | (1 << 5) | 0);  // red 30>>3, green 10>>3, blue 7>>3
    c.SetPixelFormat(px24bit);
    EXPECT_EQ(PixelAt(c, 3, 1), RGB(24, 8, 0));  // (3 << 3) | (3 >> 2), (1 << 3) | (1 >> 2)

    TBitmap d;
    Gradient(d, 4, 2);
    d.SetPixelFormat(px16bit);
    EXPECT_EQ(d.PixelFormat(), px16bit);
    d.SetPixelFormat(px24bit);
    EXPECT_EQ(PixelAt(d, 3, 1), RGB(24, 8, 0));
    // Replication keeps full white and black exact.
    d.Canvas().FillRect(Rect(0, 0, 1, 1));
    d.SetPixelFormat(px15bit);
    d.SetPixelFormat(px32bit);
    EXPECT_EQ(PixelAt(d, 0, 0), clWhite);
    EXPECT_EQ(PixelAt(d, 0, 1), RGB(0, 8, 0));

    EXPECT_THROW(d.SetPixelFormat(pxCustom), EInvalidGraphic);
}

TEST(Bitmap, IndexedFormatsTakeTheirTablesAndNearestColours) {
    TBitmap b;
    Gradient(b, 4, 2);
    b.Canvas().Brush.Color = clRed;
    b.Canvas().FillRect(Rect(0, 0, 1, 1));
    b.SetPixelFormat(px4bit);
    ASSERT_EQ(b.ColorTable().size(), 16u);
    EXPECT_EQ(b.ColorTable()[1], (TRGBQuad{0, 0, 0x80, 0}));  // maroon
    EXPECT_EQ(b.ColorTable()[12], (TRGBQuad{0xFF, 0, 0, 0}));  // blue
    EXPECT_EQ(PixelAt(b, 0, 0), clRed);
    EXPECT_EQ(PixelAt(b, 3, 1), clBlack);  // (30, 10, 7) is nearest to black

    TBitmap h;
    Gradient(h, 4, 2);
    h.SetPixelFormat(px8bit);
    ASSERT_EQ(h.ColorTable().size(), 256u);
    EXPECT_EQ(h.ColorTable(), HalftoneColorTable());
    // Every pixel takes the nearest table entry, without dithering.
    const TRGBQuad q = ReadPixel(h.Image(), 1, 0);
    int best = 1 << 30;
    for (const TRGBQuad& e : HalftoneColorTable()) {
        const int d = (e.rgbRed - 10) * (e.rgbRed - 10) + e.rgbGreen * e.rgbGreen + (e.rgbBlue - 7) * (e.rgbBlue - 7);
        best = std::min(best, d);
    }
    EXPECT_EQ((q.rgbRed - 10) * (q.rgbRed - 10) + q.rgbGreen * q.rgbGreen + (q.rgbBlue - 7) * (q.rgbBlue - 7), best);

    TBitmap m;
    m.SetPixelFormat(px1bit);  // no pixels: black and white
    EXPECT_EQ(m.ColorTable(), MonochromeColorTable());
    TBitmap p;
    Gradient(p, 2, 2);
    p.SetPalette({{10, 20, 30, 0}, {40, 50, 60, 0}, {1, 2, 3, 0}});
    p.SetPixelFormat(px1bit);  // the first two palette entries
    EXPECT_EQ(p.ColorTable(), (std::vector<TRGBQuad>{{30, 20, 10, 0}, {60, 50, 40, 0}}));
}

TEST(Bitmap, HalftoneTableHoldsTheFixedColoursAtBothEnds) {
    const auto& t = HalftoneColorTable();
    const auto& d = DefaultPalette();
    ASSERT_EQ(t.size(), 256u);
    ASSERT_EQ(d.size(), 20u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(t[i], (TRGBQuad{d[i].peBlue, d[i].peGreen, d[i].peRed, 0}));
        EXPECT_EQ(t[246 + i], (TRGBQuad{d[10 + i].peBlue, d[10 + i].peGreen, d[10 + i].peRed, 0}));
    }
    EXPECT_EQ(d[9], (TPaletteEntry{166, 202, 240, 0}));
    EXPECT_EQ(d[10], (TPaletteEntry{255, 251, 240, 0}));
}

TEST(Bitmap, PaletteChangeRemapsIndexedPixels) {
    TBitmap b;
    Gradient(b, 2, 1);
    b.SetPixelFormat(px8bit);
    b.SetPalette({{0, 0, 0, 0}, {255, 255, 255, 0}});
    EXPECT_EQ(b.ColorTable().size(), 2u);
    EXPECT_EQ(PixelAt(b, 0, 0), clBlack);
    TBitmap c;
    Gradient(c, 2, 1);
    c.SetPalette({{1, 2, 3, 0}});  // more than 8 bits: only carried
    EXPECT_EQ(c.GetPalette().size(), 1u);
    EXPECT_EQ(PixelAt(c, 1, 0), RGB(10, 0, 7));
}

TEST(Bitmap, ScanlineRangeAndRowDistance) {
    TBitmap b;
    Gradient(b, 3, 2);
    EXPECT_EQ(b.Scanline(0) - b.Scanline(1), 12);  // bottom-up, stride 12
    EXPECT_EQ(b.Scanline(1) - b.Scanline(2), 12);  // the row equal to the height serves the stride
    for (int row : {-1, 3}) {
        try {
            b.Scanline(row);
            ADD_FAILURE() << row;
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_EQ(e.Message, "Scan line index out of range");
        }
    }
    TBitmap one;
    Gradient(one, 5, 1);
    EXPECT_EQ(one.Scanline(0) - one.Scanline(1), 16);
}

TEST(Bitmap, AssignSharesUntilEitherChanges) {
    TBitmap a;
    Gradient(a, 3, 3);
    TBitmap b;
    b.Assign(&a);
    EXPECT_EQ(&a.Image(), &b.Image());  // nothing copied yet
    b.Scanline(0)[0] = 99;
    EXPECT_NE(&a.Image(), &b.Image());
    EXPECT_EQ(a.ScanlineRead(0)[0], 7);
    EXPECT_EQ(b.ScanlineRead(0)[0], 99);
    a.Canvas().FillRect(Rect(0, 0, 3, 3));
    EXPECT_EQ(b.ScanlineRead(1)[0], 7);

    b.Assign(nullptr);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Width(), 0);
}

TEST(Bitmap, AssignTakesTransparencyAndRefusesStrangers) {
    TBitmap a;
    Gradient(a, 3, 3);
    a.SetTransparent(true);
    a.SetTransparentColor(clRed);
    TBitmap b;
    b.Assign(&a);
    EXPECT_TRUE(b.Transparent());
    EXPECT_TRUE(b.TransparentColorFixed());
    EXPECT_EQ(b.TransparentColor(), clRed);

    TOpaqueGraphic g;
    try {
        b.Assign(&g);
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message, "Cannot assign a TOpaqueGraphic to a TBitmap");
    }
}

TEST(Bitmap, TransparentColorDefaultsToBottomLeftPixel) {
    TBitmap b;
    Gradient(b, 3, 3);
    EXPECT_FALSE(b.TransparentColorFixed());
    EXPECT_EQ(b.TransparentColor(), RGB(0, 20, 7));
    b.SetTransparentColor(clBlue);
    EXPECT_TRUE(b.TransparentColorFixed());
    b.SetTransparentColor(clDefault);
    EXPECT_FALSE(b.TransparentColorFixed());
    TBitmap m;
    m.SetPixelFormat(px1bit);
    m.SetWidth(2);
    m.SetHeight(2);
    EXPECT_EQ(m.TransparentColor(), clWhite);
}

TEST(Canvas, DrawScalesByRepeatingPixelsAndHonoursTransparency) {
    TBitmap src;
    Gradient(src, 2, 2);
    TBitmap dst;
    dst.SetPixelFormat(px24bit);
    dst.SetWidth(6);
    dst.SetHeight(4);
    dst.Canvas().StretchDraw(Rect(0, 0, 4, 4), &src);
    EXPECT_EQ(PixelAt(dst, 0, 0), RGB(0, 0, 7));
    EXPECT_EQ(PixelAt(dst, 1, 1), RGB(0, 0, 7));
    EXPECT_EQ(PixelAt(dst, 2, 1), RGB(10, 0, 7));
    EXPECT_EQ(PixelAt(dst, 3, 3), RGB(10, 10, 7));
    EXPECT_EQ(PixelAt(dst, 4, 0), clWhite);

    // Transparent: the pixels under the transparent colour stay.
    src.SetTransparent(true);
    src.SetTransparentColor(RGB(0, 0, 7));
    dst.Canvas().Brush.Color = clSilver;
    dst.Canvas().FillRect(dst.Canvas().ClipRect());
    dst.Canvas().Draw(4, 2, &src);  // partly outside: clipped
    EXPECT_EQ(PixelAt(dst, 4, 2), clSilver);
    EXPECT_EQ(PixelAt(dst, 5, 2), RGB(10, 0, 7));
    EXPECT_EQ(PixelAt(dst, 5, 3), RGB(10, 10, 7));
    TBitmap empty;
    dst.Canvas().Draw(0, 0, &empty);
    dst.Canvas().Draw(0, 0, nullptr);
    EXPECT_EQ(PixelAt(dst, 0, 0), clSilver);
}

TEST(Canvas, CopyRowsConvertsIntoTheSurfaceFormat) {
    // A 2 x 2 8-bit image, bottom-up rows padded to 4 bytes.
    const std::uint8_t bits[8] = {0, 1, 0, 0, 2, 0, 0, 0};
    const TRGBQuad table[3] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
    TDIBRows rows{2, 2, 8, bits, table, 3};
    TBitmap dst;
    dst.SetPixelFormat(px4bit);
    dst.SetWidth(2);
    dst.SetHeight(2);
    dst.Canvas().CopyRows(Rect(0, 0, 2, 2), rows);
    EXPECT_EQ(PixelAt(dst, 0, 0), clBlue);  // top row is the last stored one
    EXPECT_EQ(PixelAt(dst, 0, 1), clRed);
    EXPECT_EQ(PixelAt(dst, 1, 1), clLime);

    TBitmap masked;
    masked.SetPixelFormat(px24bit);
    masked.SetWidth(2);
    masked.SetHeight(2);
    masked.Canvas().CopyRowsMasked(Rect(0, 0, 2, 2), rows, clRed);
    EXPECT_EQ(PixelAt(masked, 0, 1), clWhite);  // red source pixel: kept
    EXPECT_EQ(PixelAt(masked, 1, 1), clLime);
}

TEST(Canvas, RectangleReadOutAndWriteBack) {
    TBitmap b;
    Gradient(b, 3, 3);
    auto pixels = b.Canvas().ReadRect(Rect(1, 1, 4, 3));
    ASSERT_EQ(pixels.size(), 6u);
    EXPECT_EQ(pixels[0], 0x0A0A07u);  // red 10, green 10, blue 7
    EXPECT_EQ(pixels[2], 0u);         // outside the bitmap
    pixels[0] = 0x00FF0000;           // red
    b.Canvas().WriteRect(Rect(1, 1, 4, 3), pixels.data());
    EXPECT_EQ(PixelAt(b, 1, 1), clRed);
    EXPECT_EQ(PixelAt(b, 2, 2), RGB(20, 20, 7));
}

TEST(Bitmap, ReadOutGivesBottomUpRowsAndTables) {
    TBitmap b;
    Gradient(b, 3, 2);
    std::vector<std::uint8_t> rows;
    std::vector<TRGBQuad> table;
    b.ReadOut(24, rows, table);
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_EQ(rows[0], 7);    // bottom row first
    EXPECT_EQ(rows[1], 10);
    EXPECT_TRUE(table.empty());

    b.SetPixelFormat(px4bit);
    b.ReadOut(4, rows, table);
    EXPECT_EQ(table, SixteenColorTable());
    EXPECT_EQ(rows.size(), 8u);
}

// A 24-bit image for a caller that writes every pixel: the same header as a
// sized white bitmap converted to 24 bits, and row padding that is zero even
// in a buffer that held another picture before.
TEST(Bitmap, UnfilledTwentyFourBitImageLikeAConvertedOne) {
    TBitmap converted;
    converted.SetWidth(1001);
    converted.SetHeight(1500);
    converted.SetPixelFormat(px24bit);

    const std::uint8_t* reused = nullptr;
    {
        TBitmap dirty;  // large enough for a kept buffer, every byte set
        dirty.SetSize24Unfilled(1001, 1500);
        TDIBImage& image = dirty.MutableImage();
        std::memset(image.Bits, 0xFF, std::size_t(image.Stride) * std::size_t(image.Height));
        reused = image.Bits;
    }
    TBitmap b;
    int changes = 0;
    b.OnChange = [&](TPersistent*) { ++changes; };
    b.SetSize24Unfilled(1001, 1500);
    EXPECT_EQ(changes, 1);
    const TDIBImage& got = b.Image();
    ASSERT_EQ(got.Bits, reused);
    const TDIBImage& want = converted.Image();
    EXPECT_EQ(b.PixelFormat(), px24bit);
    EXPECT_EQ(got.Width, 1001);
    EXPECT_EQ(got.Height, 1500);
    EXPECT_EQ(got.Stride, want.Stride);
    EXPECT_EQ(got.TopDown, want.TopDown);
    EXPECT_EQ(got.DeviceDependent, want.DeviceDependent);
    EXPECT_EQ(got.ColorTable, want.ColorTable);
    for (const int y : {0, 1, 749, 1499}) EXPECT_EQ(got.Row(y)[3003], 0) << y;

    b.SetSize24Unfilled(0, 7);
    EXPECT_TRUE(b.Empty());
    EXPECT_THROW(b.SetSize24Unfilled(-1, 7), EInvalidGraphicOperation);
}

// Packed rows: no padding, and a copy made for a write keeps them packed
// with the same pixels.
TEST(Bitmap, PackedTwentyFourBitRowsStayPackedThroughACopy) {
    TBitmap b;
    b.SetSize24Unfilled(5, 3, true);
    EXPECT_EQ(b.Image().Stride, 15);
    EXPECT_TRUE(b.Image().PackedRows());
    EXPECT_EQ(b.ScanlineRead(1) - b.ScanlineRead(0), -15);
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 15; ++i) b.Scanline(y)[i] = static_cast<std::uint8_t>(16 * y + i);
    TBitmap copy;
    copy.Assign(&b);
    copy.Scanline(0)[0] = 99;  // the copy's own rows now
    EXPECT_EQ(copy.Image().Stride, 15);
    EXPECT_EQ(b.ScanlineRead(0)[0], 0);
    for (int y = 0; y < 3; ++y)
        for (int i = y == 0 ? 1 : 0; i < 15; ++i) EXPECT_EQ(copy.ScanlineRead(y)[i], 16 * y + i) << y << " " << i;
}

// A thread hands a large buffer it freed to its next image of that size, and
// not to one that would waste more than a quarter of it.
TEST(Bitmap, LargeBuffersAreReusedForImagesOfTheirSize) {
    struct TGot {
        const std::uint8_t* Bits;
        std::size_t Capacity;
    };
    const auto allocate = [](int w, int h) {
        TBitmap b;
        b.SetSize24Unfilled(w, h);
        return TGot{b.Image().Bits, b.Image().Buffer.get_deleter().Capacity};
    };
    constexpr std::size_t Page = std::size_t{2} << 20;
    const TGot first = allocate(4000, 3000);
    EXPECT_EQ(first.Capacity, 18 * Page);
    for (const auto& [w, h] : {std::pair{4000, 3000}, std::pair{3990, 3000}}) {
        const TGot again = allocate(w, h);  // the same number of 2 MiB pages
        EXPECT_EQ(again.Bits, first.Bits) << w;
        EXPECT_EQ(again.Capacity, first.Capacity) << w;
    }
    EXPECT_EQ(allocate(2000, 1500).Capacity, 5 * Page);  // 9 MB: a buffer of its own
    EXPECT_EQ(allocate(100, 100).Capacity, 0u);          // small: plain malloc
}

namespace {

// An image of the given depth filled from a fixed sequence; an indexed one
// has a colour table of `colours` entries, with duplicates, and indices
// that also reach past the table.
std::unique_ptr<TDIBImage> IndexedImage(int w, int h, int bits, int colours) {
    auto image = std::make_unique<TDIBImage>();
    image->Width = w;
    image->Height = h;
    image->BitCount = bits;
    for (int i = 0; i < colours; ++i) {
        const auto c = static_cast<std::uint8_t>((i % 5) * 60);  // entries 0 and 5 are alike
        image->ColorTable.push_back({c, static_cast<std::uint8_t>(255 - c), static_cast<std::uint8_t>(i * 37), 0});
    }
    image->AllocatePixels();
    std::memset(image->Bits, 0, std::size_t(image->Stride) * std::size_t(h));
    unsigned seed = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < (bits > 8 ? w * bits / 8 : w); ++x) {
            seed = seed * 1103515245u + 12345u;
            if (bits > 8)
                image->Row(y)[x] = static_cast<std::uint8_t>(seed >> 16);  // true colour: any bytes
            else
                pixels::SetPackedIndex(image->Row(y), bits, x, int((seed >> 16) % (1u << bits)));
        }
    return image;
}

}  // namespace

TEST(Canvas, DrawOfAnIndexedSourceMatchesItsTrueColourCopy) {
    // An indexed source is mapped once per index; the true-colour copy of the
    // same source goes pixel by pixel and must write the same bytes.
    for (const int srcBits : {1, 4, 8})
        for (const int dstBits : {4, 8, 24, 32})
            for (const bool transparent : {false, true}) {
                SCOPED_TRACE(testing::Message() << srcBits << " onto " << dstBits << (transparent ? ", transparent" : ""));
                TBitmap indexed;
                indexed.SetImage(IndexedImage(7, 5, srcBits, srcBits == 8 ? 40 : 1 << srcBits));
                TBitmap trueColour;
                trueColour.SetSize24Unfilled(7, 5);
                for (int y = 0; y < 5; ++y) ReadRowBGR(indexed.Image(), y, trueColour.Scanline(y));
                for (TBitmap* b : {&indexed, &trueColour}) {
                    b->SetTransparent(transparent);
                    b->SetTransparentColor(PixelAt(indexed, 1, 1));
                }
                const auto drawn = [&](TBitmap& source) {
                    TBitmap surface;
                    surface.SetImage(IndexedImage(12, 9, dstBits, dstBits == 8 ? 200 : dstBits == 4 ? 16 : 0));
                    surface.Canvas().Draw(3, 2, &source);
                    surface.Canvas().StretchDraw(Rect(-2, 5, 15, 8), &source);  // scaled and clipped
                    std::vector<std::uint8_t> rows;
                    const std::size_t bytes = std::size_t(surface.Image().Stride);
                    for (int y = 0; y < 9; ++y) rows.insert(rows.end(), surface.Image().Row(y), surface.Image().Row(y) + bytes);
                    return rows;
                };
                EXPECT_EQ(drawn(indexed), drawn(trueColour));
            }
}
