// Metadata carried from sources to results: EXIF orientation read in both
// byte orders and from hostile blocks, the block a result carries, ICC
// profiles reassembled from JPEG segments, and pictures (with their
// opacity) turned upright.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "image/AlphaPlane.h"
#include "image/Graphics.h"
#include "jpeg/JPEGImage.h"
#include "image/Metadata.h"
#include "support/MetadataFixtures.h"
#include "support/TestSupport.h"

using namespace skorvan;

namespace {

using test::Bytes;
using test::ExifBlock;
using test::ExifBlockWithDimensions;

TEST(ExifOrientation, ReadInBothByteOrders) {
    for (bool little : {true, false})
        for (int o = 1; o <= 8; ++o) EXPECT_EQ(ExifOrientation(ExifBlock(little, o)), o) << little << " " << o;
}

// Every read bounded: a block that lies falls back to "upright".
TEST(ExifOrientation, HostileBlocksGiveOne) {
    const Bytes good = ExifBlock(true, 6);
    auto with = [&](std::size_t At, std::uint8_t Value) {
        Bytes b = good;
        b[At] = Value;
        return b;
    };
    const struct {
        const char* Name;
        Bytes Block;
    } cases[] = {
        {"empty", {}},
        {"header only", Bytes(good.begin(), good.begin() + 8)},
        {"IFD cut in its entries", Bytes(good.begin(), good.begin() + 20)},
        {"no byte order mark", with(0, 'X')},
        {"not 42", with(2, 43)},
        {"IFD offset past the end", with(4, 0xF0)},
        {"IFD offset inside the header", with(4, 2)},
        {"entry count past the end", with(8, 0xFF)},
        {"orientation 0", with(30, 0)},
        {"orientation 9", with(30, 9)},
        {"orientation as a LONG", with(24, 4)},
    };
    for (const auto& c : cases) EXPECT_EQ(ExifOrientation(c.Block), 1) << c.Name;
    EXPECT_EQ(ExifOrientation(good), 6);
}

TEST(ExifForResult, SetsTheOrientationAndDropsTheThumbnail) {
    for (bool little : {true, false}) {
        const Bytes source = ExifBlock(little, 6);
        const Bytes result = ExifForResult(source);
        EXPECT_EQ(ExifOrientation(result), 1);
        // The thumbnail at the end is cut off; IFD0 no longer links IFD1.
        ASSERT_EQ(result.size(), 68u);
        EXPECT_EQ(Bytes(result.begin() + 34, result.begin() + 38), Bytes(4, 0));
        EXPECT_EQ(Bytes(result.begin(), result.begin() + 30), Bytes(source.begin(), source.begin() + 30));
        EXPECT_EQ(ExifOrientation(ExifForResult(source, 8)), 8);
    }
    EXPECT_EQ(ExifForResult(ExifBlock(true, 3, false)).size(), ExifBlock(true, 3, false).size());
    EXPECT_TRUE(ExifForResult(Bytes{'I', 'I', 0, 0}).empty());
}

// The EXIF IFD's pixel dimensions follow the result; a SHORT field keeps its
// value when the size does not fit it, and a link that leads nowhere or back
// to IFD0 changes nothing.
TEST(ExifForResult, SetsThePixelDimensions) {
    for (bool little : {true, false}) {
        SCOPED_TRACE(little);
        const Bytes source = ExifBlockWithDimensions(little, 6, 4000, 3000);
        auto read = [&](const Bytes& b, std::size_t At, int Size) {
            std::uint32_t v = 0;
            for (int k = 0; k < Size; ++k) v |= std::uint32_t(b[At + (little ? k : Size - 1 - k)]) << (8 * k);
            return v;
        };
        const Bytes result = ExifForResult(source, 1, 1024, 768);
        ASSERT_EQ(result.size(), source.size());
        EXPECT_EQ(read(result, 48, 4), 1024u);
        EXPECT_EQ(read(result, 60, 2), 768u);
        EXPECT_EQ(ExifOrientation(result), 1);

        const Bytes wide = ExifForResult(source, 1, 70000, 70000);
        EXPECT_EQ(read(wide, 48, 4), 70000u);
        EXPECT_EQ(read(wide, 60, 2), 3000u);
        EXPECT_EQ(ExifForResult(source, 6), source);  // no size given

        for (std::uint8_t link : {std::uint8_t(8), std::uint8_t(200)}) {
            Bytes bent = source;
            bent[little ? 30 : 33] = link;
            EXPECT_EQ(ExifForResult(bent, 6, 10, 10), bent) << int(link);
        }
    }
}

// ---- JPEG segments ------------------------------------------------------------

Bytes Segment(std::uint8_t Marker, const Bytes& Body) {
    const std::size_t length = Body.size() + 2;
    Bytes s{0xFF, Marker, std::uint8_t(length >> 8), std::uint8_t(length)};
    s.insert(s.end(), Body.begin(), Body.end());
    return s;
}

Bytes ICCSegment(int Sequence, int Count, const Bytes& Data) {
    Bytes body{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, std::uint8_t(Sequence), std::uint8_t(Count)};
    body.insert(body.end(), Data.begin(), Data.end());
    return Segment(0xE2, body);
}

Bytes JpegWith(const std::vector<Bytes>& Segments) {
    Bytes file{0xFF, 0xD8};
    for (const Bytes& s : Segments) file.insert(file.end(), s.begin(), s.end());
    file.insert(file.end(), {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9});
    return file;
}

TEST(JPEGMetadata, ProfileSegmentsAreReassembledOnlyWhenWhole) {
    const Bytes a{1, 2, 3}, b{4, 5}, c{6};
    const Bytes whole{1, 2, 3, 4, 5, 6};
    const struct {
        const char* Name;
        std::vector<Bytes> Segments;
        Bytes Profile;
    } cases[] = {
        {"in order", {ICCSegment(1, 3, a), ICCSegment(2, 3, b), ICCSegment(3, 3, c)}, whole},
        {"out of order", {ICCSegment(3, 3, c), ICCSegment(1, 3, a), ICCSegment(2, 3, b)}, whole},
        {"one missing", {ICCSegment(1, 3, a), ICCSegment(3, 3, c)}, {}},
        {"one twice", {ICCSegment(1, 3, a), ICCSegment(2, 3, b), ICCSegment(2, 3, b), ICCSegment(3, 3, c)}, {}},
        {"counts disagree", {ICCSegment(1, 3, a), ICCSegment(2, 2, b), ICCSegment(3, 3, c)}, {}},
        {"sequence 0", {ICCSegment(0, 1, a)}, {}},
        {"sequence past the count", {ICCSegment(2, 1, a)}, {}},
        {"count 0", {ICCSegment(1, 0, a)}, {}},
    };
    for (const auto& k : cases) EXPECT_EQ(ReadJPEGMetadata(JpegWith(k.Segments)).ICCProfile, k.Profile) << k.Name;

    // A segment whose length runs past the file ends the walk.
    Bytes cut = JpegWith({ICCSegment(1, 1, a)});
    cut.resize(8);
    EXPECT_TRUE(ReadJPEGMetadata(cut).ICCProfile.empty());
}

TEST(JPEGMetadata, ExifBlockIsTheFirstTiffAfterItsHeader) {
    const Bytes exif = ExifBlock(false, 5);
    Bytes body{'E', 'x', 'i', 'f', 0, 0};
    body.insert(body.end(), exif.begin(), exif.end());
    const Bytes xmp{'h', 't', 't', 'p', ':', '/', '/'};
    EXPECT_EQ(ReadJPEGMetadata(JpegWith({Segment(0xE1, xmp), Segment(0xE1, body)})).Exif, exif);
    body[9] = 0;  // "MM" 0 0: not a TIFF structure
    EXPECT_TRUE(ReadJPEGMetadata(JpegWith({Segment(0xE1, body)})).Exif.empty());
}

// A profile larger than one segment holds goes out in numbered pieces and
// comes back whole; EXIF travels beside it.
TEST(JPEGMetadata, WrittenByTheEncoderAndReadBack) {
    TBitmap b;
    b.SetPixelFormat(px24bit);
    b.SetWidth(8);
    b.SetHeight(8);
    TImageMetadata metadata;
    for (std::size_t i = 0; i < 150000; ++i) metadata.ICCProfile.push_back(std::uint8_t(i * 7 + i / 251));
    metadata.Exif = ExifBlock(true, 1, false);
    TJPEGImage jpeg;
    jpeg.Assign(&b);
    jpeg.Metadata = metadata;
    TMemoryStream stream;
    jpeg.SaveToStream(stream);
    stream.SetPosition(0);
    TJPEGImage back;
    back.LoadFromStream(stream);
    EXPECT_EQ(back.ReadMetadata(), metadata);
    TBitmap decoded;
    decoded.Assign(&back);
    EXPECT_EQ(decoded.Width(), 8);
}

// ---- Turning pictures upright ---------------------------------------------------

TEST(ApplyOrientation, EachOrientationStandsUpright) {
    // An upright 3 x 2 picture of distinct pixels.
    constexpr int W = 3, H = 2;
    TBitmap upright;
    upright.SetPixelFormat(px24bit);
    upright.SetWidth(W);
    upright.SetHeight(H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) std::fill_n(upright.Scanline(y) + 3 * x, 3, std::uint8_t(10 * y + x + 1));
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const auto stored = test::StoredPicture(upright, o);
        EXPECT_EQ(stored->Width(), o >= 5 ? H : W);
        ApplyOrientation(*stored, o);
        EXPECT_EQ(test::RowsRGB(*stored), test::RowsRGB(upright));
    }
}


// The opacity must turn with its picture: a plane and a bitmap of the same
// bytes end the same for every orientation, out-of-range ones included.
TEST(ApplyOrientation, PlaneTurnsAsItsPicture) {
    constexpr int W = 4, H = 3;  // not square, so a swap of sides shows
    TAlphaPlane plane(W, H);
    TBitmap picture;
    picture.SetPixelFormat(px24bit);
    picture.SetWidth(W);
    picture.SetHeight(H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const auto v = static_cast<std::uint8_t>(20 * y + x + 1);
            plane.Row(y)[x] = v;
            std::fill_n(picture.Scanline(y) + 3 * x, 3, v);
        }
    for (int o = 0; o <= 9; ++o) {
        SCOPED_TRACE(o);
        TAlphaPlane turnedPlane = plane;
        TBitmap turnedPicture;
        turnedPicture.Assign(&picture);
        ApplyOrientation(turnedPlane, o);
        ApplyOrientation(turnedPicture, o);
        ASSERT_EQ(turnedPlane.Width(), turnedPicture.Width());
        ASSERT_EQ(turnedPlane.Height(), turnedPicture.Height());
        EXPECT_EQ(turnedPlane.Width(), o >= 5 && o <= 8 ? H : W);
        for (int y = 0; y < turnedPlane.Height(); ++y)
            for (int x = 0; x < turnedPlane.Width(); ++x)
                EXPECT_EQ(turnedPlane.Row(y)[x], turnedPicture.ScanlineRead(y)[3 * x]) << x << "," << y;
    }
}

}  // namespace
