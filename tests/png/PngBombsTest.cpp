// Hostile PNG files that cost memory or time rather than crash: the budget
// for what a load keeps besides the pixels, the file-size cap, size changes
// that fail, and one-line messages. Each fixture is built here.

#include <gtest/gtest.h>

#include <string>

#include "image/Limits.h"
#include "png/PNGObject.h"
#include "tests/png/PngFixtures.h"
#include "tests/support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;

namespace {

// A valid 2 x 2 8-bit RGB image: red, green / blue, white.
const Bytes kRgbRows = {0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255};

std::int64_t KeptTextBytes(const TPNGObject& png, int& texts) {
    std::int64_t total = 0;
    texts = 0;
    for (std::uint32_t i = 0; i < png.Chunks.Count(); ++i)
        if (const auto* t = dynamic_cast<const TChunktEXt*>(png.Chunks.GetItem(i))) {
            total += static_cast<std::int64_t>(t->Text.size() + t->ChunkDataSize);
            ++texts;
        }
    return total;
}

// A sample of alpha A composited over white, as the assignment does.
int OverWhite(int s, int a) { return (s * a + 255 * (255 - a) + 255) >> 8; }

}  // namespace

TEST(PngBombs, CompressedTextsStopAtTheBudgetAndThePictureStillLoads) {
    // Attacks the memory of the load: 200 zTXt chunks of about 1 KB each, every
    // one inflating to 1 MiB, would keep 200 MiB of text; the budget keeps at
    // most 64 MiB and drops the rest, and the pixels are as without them.
    Bytes one = {'B', 'o', 'm', 'b', 0, 0};
    one = one + Zlib(Bytes(std::size_t{1} << 20, 'x'), 9);
    Bytes texts;
    for (int i = 0; i < 200; ++i) texts = texts + Chunk("zTXt", one);
    TPNGObject png;
    LoadPng(png, Png(IHDR(2, 2, 8, 2), kRgbRows, texts));
    int count = 0;
    EXPECT_LE(KeptTextBytes(png, count), MaxKeptBytes);
    EXPECT_GT(count, 30);
    EXPECT_LT(count, 200);
    EXPECT_EQ(png.GetPixels(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(png.GetPixels(1, 1), RGB(255, 255, 255));

    // The budget belongs to one load: the next load of the same object starts afresh.
    TPNGObject again;
    LoadPng(again, Png(IHDR(2, 2, 8, 2), kRgbRows, Chunk("zTXt", one)));
    LoadPng(again, Png(IHDR(2, 2, 8, 2), kRgbRows, Chunk("zTXt", one)));
    EXPECT_EQ(again.Chunks.Find<TChunkzTXt>()->Text.size(), std::size_t{1} << 20);
}

TEST(PngBombs, ChunksPastTheBudgetAreDroppedUnlessTheyAreCritical) {
    // Attacks the chunk list: a chunk of 65 MiB in a file that claims to
    // hold it. An ancillary chunk is skipped unread (here the real bytes then
    // end, which is the error); a critical one cannot be dropped, so the file
    // is refused before its data is read.
    auto load = [](TPNGObject& png, const std::string& type, int colorType) {
        Bytes head = Signature() + IHDR(2, 2, 8, colorType);
        PutBE(head, std::uint32_t{65} << 20);
        head.insert(head.end(), type.begin(), type.end());
        TClaimingStream s(std::int64_t{70} << 20);
        s.WriteBlock(head.data(), static_cast<std::int64_t>(head.size()));
        s.SetPosition(0);
        png.LoadFromStream(s);
    };
    TPNGObject png;
    EXPECT_THROW(load(png, "prVt", 2), EPngUnexpectedEnd);
    try {
        load(png, "PLTE", 3);
        FAIL() << "a critical chunk past the budget was read";
    } catch (const EImageTooLarge& e) {
        EXPECT_EQ(std::string(e.what()), "PNG file keeps more than 67108864 bytes besides its image");
    }
    // Empty unknown chunks cost their keeping too: 600000 of them (7 MB of
    // file) would each keep an object, so the last ones are dropped.
    const Bytes empty = Chunk("prVt", {});
    Bytes many;
    many.reserve(empty.size() * 600000);
    for (int i = 0; i < 600000; ++i) many.insert(many.end(), empty.begin(), empty.end());
    LoadPng(png, Png(IHDR(2, 2, 8, 2), kRgbRows, many));
    EXPECT_LT(png.Chunks.Count(), 600000u);
    EXPECT_GT(png.Chunks.Count(), 400000u);
    EXPECT_EQ(png.GetPixels(1, 0), RGB(0, 255, 0));
    // Headers after the first are kept only to be written back, so they cost
    // their keeping as well; being critical, past the budget they refuse the
    // file (promptly: each is judged without a walk of the list so far).
    const Bytes header = IHDR(2, 2, 8, 2);
    Bytes headers;
    headers.reserve(header.size() * 600000);
    for (int i = 0; i < 600000; ++i) headers.insert(headers.end(), header.begin(), header.end());
    EXPECT_THROW(LoadPng(png, Png(IHDR(2, 2, 8, 2), kRgbRows, headers)), EImageTooLarge);
    headers.resize(header.size() * 1000);
    LoadPng(png, Png(IHDR(2, 2, 8, 2), kRgbRows, headers));
    EXPECT_EQ(png.Chunks.Count(), 1003u);
}

TEST(PngBombs, FilesLongerThanAnyImageOfOursAreRefusedBeforeReading) {
    // Attacks the time of the load: a file claiming more bytes than the
    // largest image stored without compression could need.
    const Bytes head = Png(IHDR(2, 2, 8, 2), kRgbRows);
    for (const std::int64_t claimed : {MaxPNGFileBytes, MaxPNGFileBytes + 1}) {
        TClaimingStream s(claimed);
        s.WriteBlock(head.data(), static_cast<std::int64_t>(head.size()));
        s.SetPosition(0);
        TPNGObject png;
        if (claimed <= MaxPNGFileBytes) {
            EXPECT_NO_THROW(png.LoadFromStream(s));
        } else {
            try {
                png.LoadFromStream(s);
                FAIL() << "a file past the cap was read";
            } catch (const EImageTooLarge& e) {
                EXPECT_EQ(std::string(e.what()), "PNG file too large: " + std::to_string(claimed) +
                                                     " bytes (the limit is " + std::to_string(MaxPNGFileBytes) +
                                                     " bytes)");
                EXPECT_EQ(s.Position(), 0);
            }
        }
    }
}

TEST(PngBombs, FailedSizeChangeLeavesTheImageWhole) {
    // Attacks the object's consistency: a size above the pixel limit fails
    // after the header was checked; the old size, rows and alpha must stay.
    const Bytes rgba = {0, 10, 20, 30, 40, 50, 60, 70, 80};
    TPNGObject png;
    LoadPng(png, Png(IHDR(2, 1, 8, 6), rgba));
    EXPECT_THROW(png.Resize(65535, 65535), EImageTooLarge);
    EXPECT_EQ(png.GetWidth(), 2);
    EXPECT_EQ(png.GetHeight(), 1);
    EXPECT_EQ(png.GetPixels(1, 0), RGB(50, 60, 70));
    TBitmap b;
    EXPECT_NO_THROW(b.Assign(&png));
    EXPECT_EQ(PixelOf(b, 0, 0), (TRgb{OverWhite(10, 40), OverWhite(20, 40), OverWhite(30, 40)}));

    // A size within the limit still keeps the top-left part.
    png.Resize(1, 2);
    EXPECT_EQ(png.GetPixels(0, 0), RGB(10, 20, 30));
    EXPECT_EQ(png.GetHeight(), 2);
}

TEST(PngBombs, EveryFailureIsOneLine) {
    // A front end prints one line per failed file; a line break in a message
    // would leave a second line without the program and file name.
    const Bytes notFirst = Signature() + Chunk("gAMA", {0, 0, 0xB1, 0x8F}) + IHDR(2, 2, 8, 2) + IDAT(kRgbRows) + IEND();
    const Bytes badZlib = Signature() + IHDR(2, 2, 8, 2) + Chunk("IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF}) + IEND();
    for (const Bytes& file : {notFirst, badZlib}) {
        TPNGObject png;
        try {
            LoadPng(png, file);
            FAIL() << "accepted";
        } catch (const Exception& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
        }
    }
}

TEST(PngBombs, ALoadRunsUnderItsObjectsLimits) {
    // A caller's smaller limits, not the program's, bound the pixels (of the
    // first header and of any later one), the bytes kept and the file length.
    TPNGObject png;
    png.Limits.MaxPixels = 3;
    for (const Bytes& file : {Png(IHDR(2, 2, 8, 2), kRgbRows), Png(IHDR(1, 1, 8, 2), {0, 1, 2, 3}, IHDR(2, 2, 8, 2))}) {
        try {
            LoadPng(png, file);
            ADD_FAILURE() << "a header above the limit was taken";
        } catch (const EImageTooLarge& e) {
            EXPECT_EQ(std::string(e.what()), "Image too large: 2 x 2 pixels (the limit is 3 pixels)");
        }
    }
    TClaimingStream longer(MaxPNGFileBytesFor(png.Limits) + 1);
    const Bytes small = Png(IHDR(1, 1, 8, 2), {0, 1, 2, 3});
    longer.WriteBlock(small.data(), static_cast<std::int64_t>(small.size()));
    longer.SetPosition(0);
    EXPECT_THROW(png.LoadFromStream(longer), EImageTooLarge);

    png.Limits = TDecodeLimits{};
    png.Limits.MaxKeptBytes = 1000;
    LoadPng(png, Png(IHDR(2, 2, 8, 2), kRgbRows, Chunk("prVt", Bytes(600, 1)) + Chunk("prVt", Bytes(600, 2))));
    EXPECT_EQ(png.Chunks.Count(), 4u);  // the second private chunk was dropped
    EXPECT_EQ(png.GetPixels(1, 1), RGB(255, 255, 255));
    try {
        LoadPng(png, Png(IHDR(2, 2, 8, 2), kRgbRows, Chunk("ABCD", Bytes(2000, 1))));
        ADD_FAILURE() << "a critical chunk past the budget was read";
    } catch (const EImageTooLarge& e) {
        EXPECT_EQ(std::string(e.what()), "PNG file keeps more than 1000 bytes besides its image");
    }
}
