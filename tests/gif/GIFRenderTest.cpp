// Rendering the first frame into a bitmap: placement on the logical screen,
// colour tables, transparency, missing tables and the dithered path of
// screens with 8 bits per pixel or fewer.

#include <gtest/gtest.h>

#include "GIFFixtures.h"
#include "image/SysUtils.h"

using namespace skorvan;
using namespace skorvan::giftest;

namespace {

// Sets the screen depth for one test.
class TScreenBits {
public:
    // The old depth is read in the initialiser list, before the body overwrites it, so the
    // destructor can put it back even when a failed ASSERT leaves the test early.
    explicit TScreenBits(int bits) : FOld(ScreenBitsPerPixel()) { SetScreenBitsPerPixel(bits); }
    ~TScreenBits() { SetScreenBitsPerPixel(FOld); }

private:
    int FOld;
};

// Pixel (x, y) of a w-wide frame whose index is (x + 2y) mod 4.
int Pattern(int x, int y) { return (x + 2 * y) % 4; }
// Row by row from the top, the order in which the indices enter the image data. A 3 x 2 frame
// gives 0, 1, 2, 2, 3, 0, so all four indices occur.
std::vector<int> PatternPixels(int w, int h) {
    std::vector<int> p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.push_back(Pattern(x, y));
    return p;
}

// The image is destroyed on return, so callers check a bitmap that has outlived the GIF it was
// made from.
std::unique_ptr<TBitmap> Render(const Bytes& file) {
    TGIFImage gif;
    Load(gif, file);
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->Assign(&gif);
    return bitmap;
}

TEST(GIFRender, AFrameCoveringTheScreenGivesAn8BitBitmapOfItsColours) {
    // Left 5 is not looked at when the frame has the screen's size.
    for (int left : {0, 5}) {
        SCOPED_TRACE(left);
        // 0x81 in the descriptor sets the local table flag and a size field of 1, meaning 2 << 1 =
        // 4 entries, as many as ColorTable(4) supplies. The screen has no table here.
        const auto rendered = Render(Header(3, 2) + Descriptor(left, 0, 3, 2, 0x81) + ColorTable(4) +
                                 ImageData(2, PatternPixels(3, 2)) + Bytes{0x3B});
        const TBitmap& b = *rendered;
        ASSERT_EQ(b.PixelFormat(), px8bit);
        ASSERT_EQ(b.Width(), 3);
        ASSERT_EQ(b.Height(), 2);
        ASSERT_EQ(b.ColorTable().size(), 256u);
        for (int i = 0; i < 256; ++i) {
            const TRGBQuad q = b.ColorTable()[std::size_t(i)];
            const TGIFColor expected = i < 4 ? TableColor(i) : TGIFColor{};
            ASSERT_EQ(RGBOf({q.rgbRed, q.rgbGreen, q.rgbBlue}), RGBOf(expected)) << i;
        }
        // Compares raw indices, not colours, so a render that renumbered the entries would fail
        // even if it looked the same.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) EXPECT_EQ(b.ScanlineRead(y)[x], Pattern(x, y));
    }
}

TEST(GIFRender, ASmallerFrameIsPlacedOnAWhiteScreenAndCutAtItsEdges) {
    // The first place lies wholly inside the screen, the second leaves 10 columns and 5 rows
    // visible, and the third leaves nothing but white. 60000 fits an unsigned 16-bit field but
    // would turn into -5536 in a signed one.
    const struct {
        int Left, Top;
    } places[] = {{10, 20}, {90, 95}, {60000, 60000}};
    for (const auto& at : places) {
        SCOPED_TRACE(testing::Message() << at.Left << ", " << at.Top);
        const auto rendered = Render(Header(100, 100, 0x81) + ColorTable(4) + Descriptor(at.Left, at.Top, 50, 50) +
                                 ImageData(2, PatternPixels(50, 50)) + Bytes{0x3B});
        const TBitmap& b = *rendered;
        ASSERT_EQ(b.Width(), 100);
        ASSERT_EQ(b.Height(), 100);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) {
                const bool inside = x >= at.Left && x < at.Left + 50 && y >= at.Top && y < at.Top + 50;
                // The pattern is looked up in frame coordinates: screen pixel (90, 95) must show
                // frame pixel (0, 0).
                const std::uint32_t expected = inside ? RGBOf(TableColor(Pattern(x - at.Left, y - at.Top))) : 0xFFFFFF;
                ASSERT_EQ(PixelRGB(b, x, y), expected) << x << ", " << y;
            }
    }
}

TEST(GIFRender, TransparentPixelsShowTheirTableColour) {
    TGIFImage gif;
    Load(gif, Header(2, 2, 0x81) + ColorTable(4) + GraphicControl(2) + Descriptor(0, 0, 2, 2) +
                  ImageData(2, {2, 1, 2, 0}) + Bytes{0x3B});
    TBitmap b;
    b.Assign(&gif);
    EXPECT_EQ(PixelRGB(b, 0, 0), RGBOf(TableColor(2)));
    EXPECT_EQ(PixelRGB(b, 1, 0), RGBOf(TableColor(1)));
    EXPECT_EQ(PixelRGB(b, 0, 1), RGBOf(TableColor(2)));
    // The bitmap itself gets no transparent mark; the transparency is found in the frame's mask,
    // checked next.
    EXPECT_FALSE(b.Transparent());
    // The mask is built with the frame bitmap, a bit for each transparent pixel.
    TGIFSubImage& frame = gif.FrameList[0];
    ASSERT_NE(frame.MaskBitmap, nullptr);
    // Two pixels fill only the top two bits of the byte, and 0xC0 drops the rest. 0x80 means that
    // the left pixel is transparent and the right one is not.
    EXPECT_EQ(frame.MaskBitmap->ScanlineRead(0)[0] & 0xC0, 0x80);
    EXPECT_EQ(frame.MaskBitmap->ScanlineRead(1)[0] & 0xC0, 0x80);
}

TEST(GIFRender, TheMaskHasABitForEachTransparentPixelAcrossWholeAndPartBytes) {
    // 11 pixels a row: one whole mask byte and three bits of the next.
    const std::vector<int> pixels = {2, 0, 0, 2, 0, 0, 0, 2, 0, 2, 2,   // 0x91, 0x60
                                     0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0};  // 0x00, 0x80
    TGIFImage gif;
    Load(gif, Header(11, 2, 0x81) + ColorTable(4) + GraphicControl(2) + Descriptor(0, 0, 11, 2) +
                  ImageData(2, pixels) + Bytes{0x3B});
    TBitmap b;
    b.Assign(&gif);
    // The mask still belongs to the frame, so this pointer is good only while gif keeps that
    // frame.
    const TBitmap* mask = gif.FrameList[0].MaskBitmap.get();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->ScanlineRead(0)[0], 0x91);
    // Pixels 8 to 10 are 0, 2, 2, which gives the bits 011 at the top of the byte, or 0x60. 0xE0
    // keeps these three and ignores the padding.
    EXPECT_EQ(mask->ScanlineRead(0)[1] & 0xE0, 0x60);
    EXPECT_EQ(mask->ScanlineRead(1)[0], 0x00);
    EXPECT_EQ(mask->ScanlineRead(1)[1] & 0xE0, 0x80);
}

TEST(GIFRender, AFileWithoutFramesEmptiesTheBitmap) {
    TBitmap b;
    // The bitmap starts with a size, so that being empty afterwards can only come from Assign.
    b.SetWidth(5);
    b.SetHeight(5);
    TGIFImage gif;
    Load(gif, Header(5, 5, 0x81) + ColorTable(4) + Bytes{0x3B});
    b.Assign(&gif);
    EXPECT_TRUE(b.Empty());
}

TEST(GIFRender, AFrameWithoutAnyColourTableFailsAndLeavesTheBitmap) {
    // Size 2 fills the 2 x 2 screen and size 1 does not, so the failure is checked for a covering
    // frame and for one that has to be placed.
    for (int size : {2, 1}) {
        SCOPED_TRACE(size);
        TGIFImage gif;
        Load(gif, Header(2, 2) + Descriptor(0, 0, size, size) + ImageData(2, PatternPixels(size, size)) + Bytes{0x3B});
        TBitmap b;
        b.SetWidth(5);
        b.SetHeight(5);
        try {
            b.Assign(&gif);
            ADD_FAILURE() << "rendered";
        } catch (const GIFException& e) {
            EXPECT_EQ(e.Message, "No global or local color table defined");
        }
        EXPECT_EQ(b.Width(), 5);
        // The guard must be down after the throw too, or a failed render would leave it set on an
        // image that lives on.
        EXPECT_FALSE(gif.PaletteGuard);
    }
}

TEST(GIFRender, AGlobalTableServesFramesWithoutTheirOwn) {
    const auto rendered = Render(SimpleGif(2, 2, {3, 2, 1, 0}));
    const TBitmap& b = *rendered;
    EXPECT_EQ(PixelRGB(b, 0, 0), RGBOf(TableColor(3)));
    EXPECT_EQ(PixelRGB(b, 1, 1), RGBOf(TableColor(0)));
}

TEST(GIFRender, ScreensOf8BitsOrFewerGetFramesDitheredIntoTheWebPalette) {
    // This has to be a named object: a temporary would restore the old depth before anything is
    // rendered.
    const TScreenBits screen(8);
    // Web colours map to their own entries; the transparent pixels take the
    // fill index of their colour (255, 0, 0): 36 x 5 + 1.
    const Bytes table = {0, 51, 102, 255, 255, 255, 255, 0, 0, 0, 0, 0};
    TGIFImage gif;
    Load(gif, Header(4, 2, 0x81) + table + GraphicControl(2) + Descriptor(0, 0, 4, 2) +
                  ImageData(2, {0, 1, 2, 0, 1, 0, 2, 1}) + Bytes{0x3B});
    TBitmap b;
    b.Assign(&gif);
    ASSERT_EQ(b.PixelFormat(), px8bit);
    const TPalette& web = WebPalette();
    for (std::size_t i = 0; i < 256; ++i) {
        const TRGBQuad q = b.ColorTable()[i];
        // Entries past the end of the web palette are expected to be zero.
        const TPaletteEntry e = i < web.size() ? web[i] : TPaletteEntry{};
        ASSERT_TRUE(q.rgbRed == e.peRed && q.rgbGreen == e.peGreen && q.rgbBlue == e.peBlue) << i;
    }
    // The cube index is 36 x red + 6 x green + blue in steps of 51: (0, 51, 102) gives 6 + 2 = 8
    // and white gives 180 + 30 + 5 = 215.
    const int expected[2][4] = {{8, 215, 181, 8}, {215, 8, 181, 215}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(b.ScanlineRead(y)[x], expected[y][x]) << x << ", " << y;

    // A flat colour between the cube's levels is spread over its neighbours.
    TGIFImage grey;
    // 100 lies between the levels 51 and 102, so no cube entry matches it exactly.
    Load(grey, Header(16, 16, 0x80) + Bytes{100, 100, 100, 0, 0, 0} + Descriptor(0, 0, 16, 16) +
                   ImageData(1, std::vector<int>(256, 0)) + Bytes{0x3B});
    TBitmap g;
    g.Assign(&grey);
    double sum = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int index = g.ScanlineRead(y)[x];
            // Stops the test before an index outside the 216 cube colours is used to read the
            // palette.
            ASSERT_LT(index, 216);
            sum += web[std::size_t(index)].peRed + web[std::size_t(index)].peGreen + web[std::size_t(index)].peBlue;
        }
    // 256 pixels with three channels each, so the quotient is the mean channel value. The
    // tolerance allows for error that so small a picture cannot even out.
    EXPECT_NEAR(sum / (256 * 3), 100.0, 3.0);
}

TEST(GIFRender, TrueColourScreensAreNeverDithered) {
    const TScreenBits screen(24);
    const auto rendered = Render(Header(2, 1, 0x80) + Bytes{100, 100, 100, 0, 0, 0} + Descriptor(0, 0, 2, 1) +
                             ImageData(1, {0, 1}) + Bytes{0x3B});
    const TBitmap& b = *rendered;
    // 100 is 0x64, which is not a web level, so the exact value shows that no palette was forced
    // on the frame.
    EXPECT_EQ(PixelRGB(b, 0, 0), 0x646464u);
    EXPECT_EQ(PixelRGB(b, 1, 0), 0u);
}

}  // namespace
