// Writing GIF files: the batch job's exact bytes, the version and packed
// fields, colour tables, frames built from bitmaps, and Pillow reading back
// exactly the palette and indices of every kind of frame we write.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "GIFFixtures.h"
#include "app/Codecs.h"
#include "image/SysUtils.h"

using namespace skorvan;
using namespace skorvan::giftest;

namespace {

// Calls rgb once for each pixel, left to right and top to bottom. NoisyGradient depends on that
// order, because its callback advances a generator on every call.
std::unique_ptr<TBitmap> Bitmap24(int w, int h, const std::function<std::uint32_t(int, int)>& rgb) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(px24bit);
    b->SetWidth(w);
    b->SetHeight(h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b->Scanline(y);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = rgb(x, y);
            // Colours come in as 0xRRGGBB and are stored blue first: 0xFF0000 becomes the bytes
            // 00, 00, FF.
            row[x * 3] = static_cast<std::uint8_t>(c);
            row[x * 3 + 1] = static_cast<std::uint8_t>(c >> 8);
            row[x * 3 + 2] = static_cast<std::uint8_t>(c >> 16);
        }
    }
    return b;
}

// What the batch job does before saving a GIF.
void AssignLikeTheJob(TGIFImage& gif, const TBitmap& bitmap) {
    // Both settings must be in place before Assign, since that call already builds the frame with
    // its reduced colour table and indices.
    gif.ReductionMethod = rmQuantizeWindows;
    gif.DitherMethod = dmNearest;
    gif.Assign(&bitmap);
}

TEST(GIFWriter, TheJobsOutputForOneRedPixel) {
    const auto red = Bitmap24(1, 1, [](int, int) { return 0xFF0000u; });
    TGIFImage gif;
    AssignLikeTheJob(gif, *red);
    // In 0x77 the top bit is clear, so no global table follows and the descriptor's 0x2C comes
    // right after the 13 header bytes. 0x87 announces a local table of 2 << 7 = 256 entries.
    Bytes expected = {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0x77, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x87};
    const TPalette& fixed = DefaultPalette();
    // The first ten and last ten entries are the fixed colours, where 246 maps to fixed entry 10
    // and 255 to 19. The picture's only colour takes entry 10, and entries 11 to 245 stay black.
    for (int i = 0; i < 256; ++i) {
        TPaletteEntry e{};
        if (i < 10) e = fixed[std::size_t(i)];
        if (i == 10) e = {255, 0, 0, 0};
        if (i >= 246) e = fixed[std::size_t(i - 236)];
        expected.insert(expected.end(), {e.peRed, e.peGreen, e.peBlue});
    }
    // Clear code 256, pixel 10 and end code 257 at 9 bits each.
    expected = expected + Bytes{8, 4, 0x00, 0x15, 0x04, 0x04, 0, 0x3B};
    const Bytes out = Save(gif);
    // The sizes must agree before std::mismatch runs, because it reads expected for as long as out
    // lasts.
    ASSERT_EQ(out.size(), expected.size());
    const auto bad = std::mismatch(out.begin(), out.end(), expected.begin());
    // The message is built only when the comparison fails, so the iterators it dereferences are
    // never at the end.
    EXPECT_EQ(bad.first, out.end()) << "first difference at byte " << (bad.first - out.begin()) << ": "
                                    << int(*bad.first) << " instead of " << int(*bad.second);
}

TEST(GIFWriter, BackgroundIndexAndAspectRatioComeFromTheLastGifLoaded) {
    const auto bitmap = Bitmap24(2, 2, [](int x, int y) { return x == y ? 0x102030u : 0xF0E0D0u; });
    TGIFImage gif;
    AssignLikeTheJob(gif, *bitmap);
    Bytes out = Save(gif);
    // Bytes 11 and 12 of the file are the background index and the aspect ratio; an image that has
    // loaded nothing writes zeros.
    EXPECT_EQ(out[11], 0);
    EXPECT_EQ(out[12], 0);

    // The same image object is used again, so 5 and 49 must survive the Assign that replaces the
    // loaded frame.
    Load(gif, Header(2, 1, 0x81, 5, 49) + ColorTable(4) + Descriptor(0, 0, 2, 1) + ImageData(2, {0, 1}) + Bytes{0x3B});
    AssignLikeTheJob(gif, *bitmap);
    out = Save(gif);
    // The size is the new bitmap's 2 x 2 and not the loaded 2 x 1; only the last two bytes come
    // from the loaded file.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 13), (Bytes{'G', 'I', 'F', '8', '7', 'a', 2, 0, 2, 0, 0x77, 5, 49}));
    EXPECT_EQ(out[13], 0x2C);  // no global table
}

TEST(GIFWriter, TheCodecTableRowLoadsAndSavesWithTheScreenItLeaves) {
    const TImageFormat* codec = FindFormatByExtension(DefaultFormats(), ".gif");
    ASSERT_NE(codec, nullptr);
    // Looking up by extension and by save type must lead to the very same row, hence the
    // comparison of pointers.
    EXPECT_EQ(FindFormatBySaveType(DefaultFormats(), stGif), codec);
    EXPECT_EQ(codec->Extensions.front(), ".gif");
    test::TempDir dir;
    test::WriteFileBytes(dir.File("in.gif"), Header(2, 1, 0x81, 3, 49) + ColorTable(4) + Descriptor(0, 0, 2, 1) +
                                                 ImageData(2, {1, 2}) + Bytes{0x3B});
    TDecodedImage source;
    // Carries the two screen values from the decoder to the encoder, which otherwise gets only the
    // bitmap and never sees the source file.
    TFormatMemory memory;
    DecodeFile(DefaultFormats(), *codec, dir.File("in.gif"), source, memory, TDecodeOptions{});
    EXPECT_EQ(PixelRGB(source.Picture, 1, 0), RGBOf(TableColor(2)));
    EXPECT_EQ(memory.GIFBackgroundIndex, 3);
    EXPECT_EQ(memory.GIFAspectRatio, 49);
    auto result = Bitmap24(1, 1, [](int, int) { return 0xFF0000u; });
    TMemoryStream stream;
    codec->Encode(stream, *result, TAlphaPlane{}, memory, TEncodeOptions{});
    const auto* bytes = static_cast<const std::uint8_t*>(stream.Memory());
    const Bytes out(bytes, bytes + stream.Size());
    // The header takes 13 bytes, the descriptor 10 and the table 256 x 3 = 768. The last 8 are the
    // minimum code size, the block length, 4 bytes of codes, the block terminator and the trailer.
    ASSERT_EQ(out.size(), 13u + 10 + 768 + 8);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 13), (Bytes{'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0x77, 3, 49}));
    // The table starts at 13 + 10 = 23, and entry 10 lies 10 x 3 = 30 bytes into it.
    EXPECT_EQ(out[23 + 30], 255);  // entry 10 is the pixel's red
    // The codes 256, 10 and 257 are packed from the low bit up: 256 + (10 << 9) + (257 << 18) =
    // 0x04041500, stored low byte first. These 27 bits take 4 bytes.
    EXPECT_EQ(Bytes(out.end() - 6, out.end()), (Bytes{0x00, 0x15, 0x04, 0x04, 0, 0x3B}));
}

TEST(GIFWriter, AnExtensionMakesTheFile89aAndNoFramesWriteNothing) {
    TGIFImage gif;
    TMemoryStream empty;
    try {
        // The version check has to fail before the first byte goes out, so that the stream stays
        // empty.
        gif.SaveToStream(empty);
        ADD_FAILURE() << "saved";
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message, "Unsupported GIF version");
    }
    EXPECT_EQ(empty.Size(), 0);

    Load(gif, SimpleGif(2, 1, {0, 1}));
    auto comment = std::make_unique<TGIFCommentExtension>(&gif.FrameList[0]);
    // The lines are filled in while this pointer still owns the block; after the move below it is
    // null.
    comment->TextLines = {std::string(300, 'x'), "", "end"};
    gif.FrameList[0].ExtensionBlocks.Add(std::move(comment));
    Bytes out = Save(gif);
    EXPECT_EQ(std::string(out.begin() + 3, out.begin() + 6), "89a");
    // Lines in pieces of at most 255; the empty line writes nothing.
    const Bytes text = Bytes{0x21, 0xFE, 255} + Bytes(255, 'x') + Bytes{45} + Bytes(45, 'x') + Bytes{3, 'e', 'n', 'd', 0};
    EXPECT_NE(std::search(out.begin(), out.end(), text.begin(), text.end()), out.end());

    // The version follows the blocks present at the time of saving, so removing the comment brings
    // 87a back.
    gif.FrameList[0].ExtensionBlocks.Delete(0);
    out = Save(gif);
    EXPECT_EQ(std::string(out.begin() + 3, out.begin() + 6), "87a");
}

TEST(GIFWriter, ColourTablesArePaddedToAPowerOfTwo) {
    // Three local colours need 2 bits, so the table is padded to 4 entries and the size field is
    // 1, giving 0x81. In 0xF3 the low bits 3 stand for 16 global entries, while the resolution
    // bits are 7 because of the 256 local colours; without those it is 0xB3. The minimum code size
    // follows the table the frame uses but is never below 2.
    const struct {
        int Global, Local;
        int ScreenPacked, FramePacked, MinCodeSize;
    } cases[] = {
        {0, 2, 0x00, 0x80, 2},
        {0, 3, 0x11, 0x81, 2},
        {16, 256, 0xF3, 0x87, 8},
        {16, 0, 0xB3, 0x00, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Global << " global, " << c.Local << " local");
        TGIFImage gif;
        for (int i = 0; i < c.Global; ++i) gif.ScreenHeader.GlobalColorMap.Add(TableColor(i));
        auto frame = std::make_unique<TGIFSubImage>(&gif);
        frame->SetWidth(2);
        frame->SetHeight(1);
        for (int i = 0; i < c.Local; ++i) frame->LocalColorMap.Add(TableColor(i));
        frame->Pixels = {1, 0};
        gif.Add(std::move(frame));
        const Bytes out = Save(gif);
        EXPECT_EQ(out[10], c.ScreenPacked);
        // A table of no entries takes no bytes at all, so it must not go through the shift, which
        // yields at least 1.
        const std::size_t global = c.Global == 0 ? 0 : std::size_t(1) << ColorBits(c.Global);
        const std::size_t descriptor = 13 + global * 3;
        EXPECT_EQ(Bytes(out.begin() + 13, out.begin() + 13 + std::ptrdiff_t(c.Global) * 3), ColorTable(c.Global));
        ASSERT_EQ(out[descriptor], 0x2C);
        EXPECT_EQ(out[descriptor + 9], c.FramePacked);
        const std::size_t local = c.Local == 0 ? 0 : std::size_t(1) << ColorBits(c.Local);
        const std::size_t table = descriptor + 10;
        EXPECT_EQ(Bytes(out.begin() + std::ptrdiff_t(table), out.begin() + std::ptrdiff_t(table) + c.Local * 3),
                  ColorTable(c.Local));
        // Only the case with 3 local colours enters this loop: it checks the three zero bytes of
        // the fourth entry.
        for (std::size_t i = table + std::size_t(c.Local) * 3; i < table + local * 3; ++i) EXPECT_EQ(out[i], 0) << i;
        EXPECT_EQ(out[table + local * 3], c.MinCodeSize);
    }
}

// A bitmap of the given indexed format with a table of its own and pixels
// index(x, y).
std::unique_ptr<TBitmap> IndexedBitmap(TPixelFormat format, int w, int h, int colors,
                                       const std::function<int(int, int)>& index) {
    auto b = std::make_unique<TBitmap>();
    auto image = std::make_unique<TDIBImage>();
    image->Width = w;
    image->Height = h;
    image->DeviceDependent = false;
    image->BitCount = format == px1bit ? 1 : format == px4bit ? 4 : 8;
    for (int i = 0; i < colors; ++i) {
        const TGIFColor c = TableColor(i);
        // A DIB colour table stores blue, green, red and a reserved byte, the reverse of the GIF
        // order.
        image->ColorTable.push_back({c.Blue, c.Green, c.Red, 0});
    }
    // Size and bit count have to be set by now, as the buffer and its stride depend on them.
    image->AllocatePixels();
    // The 4-bit and 1-bit cases below combine pixels into a byte with |=, so the bytes must start
    // at zero.
    std::memset(image->Bits, 0, std::size_t(image->Stride) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = index(x, y);
            std::uint8_t* row = image->Row(y);
            if (image->BitCount == 8) row[x] = static_cast<std::uint8_t>(v);
            // The left pixel of each pair goes into the high half of the byte.
            if (image->BitCount == 4) row[x / 2] |= static_cast<std::uint8_t>(x % 2 ? v : v << 4);
            // The leftmost pixel is the top bit: x = 10 goes to byte 1, shifted left by 5.
            if (image->BitCount == 1) row[x / 8] |= static_cast<std::uint8_t>(v << (7 - x % 8));
        }
    b->SetImage(std::move(image));
    return b;
}

TEST(GIFWriter, IndexedBitmapsKeepTheirOwnTablesAndIndices) {
    // The 8-bit bitmap with 7 colours shows that a short table stays short in the frame; padding
    // is added only on writing.
    const struct {
        TPixelFormat Format;
        int Colors;
    } cases[] = {{px1bit, 2}, {px4bit, 16}, {px8bit, 256}, {px8bit, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.Format << ", " << c.Colors << " colours");
        const auto index = [&](int x, int y) { return (x * 3 + y * 5) % c.Colors; };
        // 13 pixels end in the middle of a byte at 1 and 4 bits per pixel, and the rows carry
        // padding that must not reach the frame.
        const auto bitmap = IndexedBitmap(c.Format, 13, 5, c.Colors, index);
        TGIFImage gif;
        AssignLikeTheJob(gif, *bitmap);
        ASSERT_EQ(gif.FrameList.Count(), 1);
        const TGIFSubImage& frame = gif.FrameList[0];
        ASSERT_EQ(frame.LocalColorMap.EntryCount, c.Colors);
        for (int i = 0; i < c.Colors; ++i) EXPECT_EQ(frame.LocalColorMap.Entries[std::size_t(i)], TableColor(i)) << i;
        // The frame holds one byte for each pixel and no row padding, hence y * 13 + x.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x) ASSERT_EQ(frame.Pixels[std::size_t(y * 13 + x)], index(x, y)) << x << ", " << y;
        EXPECT_EQ(gif.Width(), 13);
        EXPECT_EQ(gif.Height(), 5);
    }
}

TEST(GIFWriter, AMarkedBitmapGetsItsTransparentColourMasked) {
    // Red at (0, 0) and (2, 0); the mark names blue at (1, 0).
    auto bitmap = Bitmap24(3, 1, [](int x, int) { return x == 1 ? 0x0000FFu : 0xFF0000u; });
    bitmap->SetTransparent(true);
    bitmap->SetTransparentColor(clBlue);
    TGIFImage gif;
    AssignLikeTheJob(gif, *bitmap);
    const TGIFSubImage& frame = gif.FrameList[0];
    // Optimised by use (the unused entries go), then black for the mask.
    ASSERT_EQ(frame.LocalColorMap.EntryCount, 3);
    // Appending the black entry ends the sorted state again.
    EXPECT_FALSE(frame.LocalColorMap.SortedByUse);
    EXPECT_EQ(RGBOf(frame.LocalColorMap.Entries[0]), 0xFF0000u);
    EXPECT_EQ(RGBOf(frame.LocalColorMap.Entries[2]), 0u);
    // The blue pixel now points at the appended entry 2, while both red ones keep index 0.
    EXPECT_EQ(FramePixels(frame), (std::vector<int>{0, 2, 0}));
    ASSERT_NE(frame.ControlExtension, nullptr);
    EXPECT_TRUE(frame.ControlExtension->Transparent());
    EXPECT_EQ(frame.ControlExtension->ControlRecord.TransparentColorIndex, 2);

    const Bytes out = Save(gif);
    EXPECT_EQ(std::string(out.begin() + 3, out.begin() + 6), "89a");
    // A graphic control extension: 4 data bytes with the transparency flag, a delay of 0 and the
    // transparent index 2, then the terminator.
    EXPECT_EQ(Bytes(out.begin() + 13, out.begin() + 21), (Bytes{0x21, 0xF9, 4, 1, 0, 0, 2, 0}));
    EXPECT_EQ(out[21], 0x2C);
    // The descriptor starts at 13 + 8 = 21 and its packed byte is 9 further on. The three entries
    // are padded to 4.
    EXPECT_EQ(out[30], 0x81);  // local table of 4

    // Without a pixel of that colour the appended entry is taken back.
    auto plain = Bitmap24(2, 1, [](int, int) { return 0x00FF00u; });
    plain->SetTransparent(true);
    plain->SetTransparentColor(clBlue);
    // Assigning again to the same image also shows that the frame and control extension of the
    // first bitmap are gone.
    AssignLikeTheJob(gif, *plain);
    EXPECT_EQ(gif.FrameList[0].LocalColorMap.EntryCount, 1);
    EXPECT_EQ(gif.FrameList[0].ExtensionBlocks.Count(), 0);
}

TEST(GIFWriter, BitmapsTooWideForAGifAreRefused) {
    // One more than 65535, the largest width that the format's 16-bit fields can hold.
    const auto wide = Bitmap24(65536, 1, [](int, int) { return 0u; });
    TGIFImage gif;
    EXPECT_THROW(AssignLikeTheJob(gif, *wide), GIFException);
    // The refusal must not leave a half-built frame in the image.
    EXPECT_TRUE(gif.Empty());
}

TEST(GIFWriter, TheAssignedBitmapIsOnlyRead) {
    const auto picture = Bitmap24(7, 3, [](int x, int y) { return std::uint32_t(x * 30) << 16 | std::uint32_t(y * 80); });
    TBitmap source;
    source.Assign(picture.get());
    source.SetPixelFormat(px32bit);
    // A reference copy, taken after the change to 32 bits so that both bitmaps have the same row
    // layout.
    TBitmap before;
    before.Assign(&source);
    TGIFImage gif;
    AssignLikeTheJob(gif, source);
    EXPECT_EQ(source.PixelFormat(), px32bit);
    // Compares all 7 x 4 = 28 bytes of a row, so a change in the fourth byte of a pixel counts
    // too.
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(source.ScanlineRead(y), before.ScanlineRead(y), 7 * 4), 0) << "row " << y;
}

TEST(GIFWriter, ACopiedImageWritesTheSameFileAsItsSource) {
    // Two frames: the first with a local table, a transparent index, a loop
    // extension and a comment; the second on the global table.
    const Bytes loop = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 5, 0, 0};
    const Bytes comment = {0x21, 0xFE, 3, 'a', 'b', 'c', 0};
    TGIFImage source;
    Load(source, Header(4, 3, 0x81, 2, 49) + ColorTable(4) + loop + comment + GraphicControl(1, 7) +
                     Descriptor(0, 0, 4, 3, 0x81) + ColorTable(4) + ImageData(2, {0, 1, 2, 3, 1, 2, 3, 0, 2, 3, 0, 1}) +
                     Descriptor(1, 1, 2, 2) + ImageData(2, {3, 2, 1, 0}) + Bytes{0x3B});
    ASSERT_EQ(source.FrameList.Count(), 2);
    TGIFImage copy;
    copy.Assign(&source);
    ASSERT_EQ(copy.FrameList.Count(), 2);
    ASSERT_NE(copy.FrameList[0].ControlExtension, nullptr);
    // The copy needs a control extension of its own: with a shared pointer it would depend on the
    // source staying alive.
    EXPECT_NE(copy.FrameList[0].ControlExtension, source.FrameList[0].ControlExtension);
    EXPECT_TRUE(copy.FrameList[0].HasTransparency);
    // Comparing the saved files covers what is not checked one by one above, such as the tables,
    // the loop count and the comment.
    EXPECT_EQ(Save(copy), Save(source));
}

// A photograph-like picture: gradients under a little noise, so the octree
// is cut back many times and most lookup cells are searched.
std::unique_ptr<TBitmap> NoisyGradient(int w, int h) {
    // The fixed start value gives the same picture on each run, which the stored digests rely on.
    std::uint32_t state = 12345;
    return Bitmap24(w, h, [&](int x, int y) {
        state = state * 1664525u + 1013904223u;
        // Takes the top four bits, 0 to 15; the low bits of a generator like this repeat after
        // very few steps.
        const std::uint32_t noise = state >> 28;
        const std::uint32_t r = (std::uint32_t(x + y) * 127 / std::uint32_t(w + h) + 64 + noise) & 0xFF;
        const std::uint32_t g = (std::uint32_t(y) * 255 / std::uint32_t(h) / 2 + noise * 3) & 0xFF;
        // Blue can pass 255 near the right edge: at x = 999 of 1000 it is 254 plus up to 15, and
        // 269 wraps to 13. The digests include these pixels, so the mask must stay.
        const std::uint32_t b = (std::uint32_t(x) * 255 / std::uint32_t(w) + noise) & 0xFF;
        return (r << 16) | (g << 8) | b;
    });
}

// Takes each byte in with the exclusive or first and the multiplication second; the other order is
// a different hash. The product wraps at 64 bits, as intended.
std::uint64_t Fnv1a(const Bytes& bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// The exact bytes of quantised saves, taken before the quantiser and the
// lookup were made faster: any change of palette, index or visiting order
// shows here.
TEST(GIFWriter, QuantisedPhotographsKeepTheirExactBytes) {
    TBitmap hibiscus;
    hibiscus.LoadFromFile(test::TestData("bmp/wuffs/hibiscus.regular.bmp"));
    const auto noisy = NoisyGradient(1000, 520);  // above the 500000-pixel switch
    // The same picture at 32 bits is expected to give the same size and digest as at 24, so the
    // pixel format must not influence the result.
    TBitmap noisy32;
    noisy32.Assign(noisy.get());
    noisy32.SetPixelFormat(px32bit);
    const struct {
        const char* name;
        const TBitmap* source;
        std::size_t size;
        std::uint64_t digest;
    } cases[] = {
        {"photograph", &hibiscus, 81414, 7479841927022485901ull},
        {"noisy gradient", noisy.get(), 309343, 17227410805878204826ull},
        {"noisy gradient at 32 bits", &noisy32, 309343, 17227410805878204826ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.source->Empty());
        TGIFImage gif;
        AssignLikeTheJob(gif, *c.source);
        const Bytes out = Save(gif);
        // Checked apart from the digest, so a failure shows whether the length changed or only the
        // content.
        EXPECT_EQ(out.size(), c.size);
        EXPECT_EQ(Fnv1a(out), c.digest);
    }
}

// Every kind of frame we write, as Pillow reads it back.
TEST(GIFWriter, PillowReadsBackExactlyOurPaletteAndIndices) {
    test::TempDir dir;
    std::vector<std::string> paths;
    std::vector<std::unique_ptr<TGIFImage>> images;
    std::vector<std::string> names;
    // Keeps the three lists in step and names each file by its index, which is how the results are
    // matched later. The image is written here, so any change to it has to come before this call.
    const auto add = [&](const std::string& name, std::unique_ptr<TGIFImage> gif) {
        paths.push_back(dir.File(std::to_string(paths.size()) + ".gif"));
        gif->SaveToFile(paths.back());
        images.push_back(std::move(gif));
        names.push_back(name);
    };
    // A fixed seed, so the random bitmap is the same on each run.
    std::mt19937 random(5);

    auto one = std::make_unique<TGIFImage>();
    AssignLikeTheJob(*one, *Bitmap24(1, 1, [](int, int) { return 0xFF0000u; }));
    add("one red pixel", std::move(one));

    auto photo = std::make_unique<TGIFImage>();
    AssignLikeTheJob(*photo, *Bitmap24(97, 61, [](int x, int y) {
        return std::uint32_t((x * 255 / 96) << 16 | (y * 255 / 60) << 8 | ((x * y) & 0xFF));
    }));
    add("gradient reduced like the job does", std::move(photo));

    auto indexed = std::make_unique<TGIFImage>();
    // 60000 random pixels fill the 4096 codes of the LZW table many times over, which forces clear
    // codes in the middle of the data.
    AssignLikeTheJob(*indexed, *IndexedBitmap(px8bit, 300, 200, 256, [&](int, int) { return int(random() % 256); }));
    add("random 256-colour bitmap, past the table clear", std::move(indexed));

    for (int colors : {2, 3, 16}) {
        auto small = std::make_unique<TGIFImage>();
        AssignLikeTheJob(*small, *IndexedBitmap(px8bit, 17, 9, colors, [&](int x, int y) { return (x + y) % colors; }));
        add(std::to_string(colors) + "-entry table", std::move(small));
    }

    auto interlaced = std::make_unique<TGIFImage>();
    // 29 rows are not a multiple of 8, so the four interlace passes have uneven lengths: 4, 4, 7
    // and 14 rows.
    AssignLikeTheJob(*interlaced, *IndexedBitmap(px8bit, 31, 29, 200, [](int x, int y) { return (x * y) % 200; }));
    // Possible only now, because the frame does not exist before Assign. Its pixels are compared
    // in normal row order below, so the writer alone does the reordering.
    interlaced->FrameList[0].SetInterlaced(true);
    add("interlaced", std::move(interlaced));

    // The other pixels are multiples of 16 and never equal 0x0000FF, so the mark meets only the
    // diagonals where x + y is divisible by 3.
    auto marked = Bitmap24(20, 10, [](int x, int y) { return (x + y) % 3 == 0 ? 0x0000FFu : 0x10u * std::uint32_t(x); });
    marked->SetTransparent(true);
    marked->SetTransparentColor(clBlue);
    auto transparent = std::make_unique<TGIFImage>();
    AssignLikeTheJob(*transparent, *marked);
    add("transparency mask", std::move(transparent));

    if (!RunPillow("indices", dir.Path(), paths)) return;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string base = dir.File(std::to_string(i));
        if (std::filesystem::exists(base + ".err")) {
            const auto err = test::ReadFileBytes(base + ".err");
            ADD_FAILURE() << "Pillow: " << std::string(err.begin(), err.end());
            // One file that Pillow rejects does not keep the remaining ones from being compared.
            continue;
        }
        const auto data = test::ReadFileBytes(base + ".idx");
        const auto u32 = [&](std::size_t at) {
            // The top byte is widened first, because a value of 128 or more shifted by 24 would
            // not fit an int.
            return data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (std::uint32_t{data[at + 3]} << 24);
        };
        const TGIFSubImage& frame = images[i]->FrameList[0];
        // The result holds width, height and entry count as 32-bit numbers, then from byte 12 the
        // palette as red, green, blue triples, and last one index for each pixel.
        ASSERT_EQ(int(u32(0)), frame.Width());
        ASSERT_EQ(int(u32(4)), frame.Height());
        const int count = int(u32(8));
        const TGIFColorMap& map = frame.LocalColorMap;
        // Pillow sees the padded table, so 3 entries come back as 4; only the frame's own entries
        // are compared.
        ASSERT_GE(count, map.EntryCount);
        for (int k = 0; k < map.EntryCount; ++k) {
            const std::size_t at = 12 + std::size_t(k) * 3;
            ASSERT_EQ(RGBOf({data[at], data[at + 1], data[at + 2]}), RGBOf(map.Entries[std::size_t(k)])) << k;
        }
        const Bytes pixels(data.begin() + 12 + std::ptrdiff_t(count) * 3, data.end());
        // A plain comparison keeps a failure from printing tens of thousands of indices; it also
        // fails when the lengths differ.
        EXPECT_TRUE(pixels == frame.Pixels);
    }
}

}  // namespace
