// Reading PNG files: the chunk stream, its order rules and errors, and the
// chunk classes. Fixtures are built in code; each says what is wrong with it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "image/Limits.h"
#include "png/PNGObject.h"
#include "tests/png/PngFixtures.h"

using namespace skorvan;
using namespace skorvan::test;

namespace {

// A valid 2 x 2 8-bit RGB image: red, green / blue, white.
const Bytes kRgbRows = {0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255};
// The layout is fixed and other tests cut it by offset: 8 bytes of signature, 25 of IHDR, the
// IDAT, then an IEND of 12 bytes at the very end.
Bytes ValidRgb() { return Png(IHDR(2, 2, 8, 2), kRgbRows); }

// Each instantiation is a plain function, so its address fits the Class field below. The cast also
// accepts classes derived from E, and a class that does not match gives false instead of throwing.
template <class E> bool IsA(const std::exception& e) { return dynamic_cast<const E*>(&e) != nullptr; }

// One bad file and the error it must raise. The file is built by a call rather than stored, so
// each test makes its own bytes when it runs.
struct THostile {
    const char* Name;
    std::function<Bytes()> Make;
    bool (*Class)(const std::exception&);
    // Compared with what() in full; an empty string means that only the class is checked.
    std::string Message;
};

// Flips the lowest bit of the byte at index at, which must lie inside b. The array is taken by
// value, so the caller's file stays intact.
Bytes FlipLastByteOf(Bytes b, std::size_t at) {
    b[at] ^= 0x01;
    return b;
}

// A zlib stream that asks for a preset dictionary: header 0x78 0xBB (FDICT set)
// and a dictionary checksum.
Bytes DictionaryStream() { return {0x78, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00}; }

// Most entries break one thing and leave the lengths and CRCs right, since Chunk computes both.
// The reader therefore cannot stop early with a CRC error that would hide the rule under test.
// Entries that expect EPngInvalidCRC spoil or cut the bytes afterwards.
std::vector<THostile> HostileCases() {
    const Bytes valid = ValidRgb();
    // An empty IEND takes 12 bytes: 4 of length, 4 of type and 4 of CRC. Without them the file
    // ends exactly on a chunk boundary, so the error is the unexpected end and not a bad CRC.
    const Bytes noEnd(valid.begin(), valid.end() - 12);
    return {
        {"BadSignature", [] { Bytes b = ValidRgb(); b[1] = 'Q'; return b; },
         &IsA<EPNGInvalidFileHeader>, EPNGInvalidFileHeaderText},
        {"EndsAfterAChunkWithoutIEND", [noEnd] { return noEnd; }, &IsA<EPngUnexpectedEnd>, EPNGUnexpectedEndText},
        {"EndsInsideIEND", [valid] { return Bytes(valid.begin(), valid.end() - 2); }, &IsA<EPngInvalidCRC>,
         EPngInvalidCRCText},
        {"FirstChunkIsNotIHDR", [] { return Signature() + Chunk("gAMA", {0, 0, 0xB1, 0x8F}) + IHDR(2, 2, 8, 2) + IDAT(kRgbRows) + IEND(); },
         &IsA<EPNGIHDRNotFirst>, EPNGIHDRNotFirstText},
        {"FlippedBitInIEND", [valid] { return FlipLastByteOf(valid, valid.size() - 1); }, &IsA<EPngInvalidCRC>,
         EPngInvalidCRCText},
        {"FlippedBitInUnknownAncillaryChunk",
         [] { Bytes b = Png(IHDR(2, 2, 8, 2), kRgbRows, Chunk("prVt", {1, 2, 3})); b[8 + 25 + 8] ^= 4; return b; },
         &IsA<EPngInvalidCRC>, EPngInvalidCRCText},
        {"IHDROfTwelveBytes", [] {
             // The 13 data bytes are taken out and wrapped again without the last one, so the
             // length and CRC agree with the twelve bytes and only the header's size is wrong.
             Bytes d = ChunkData(Signature() + IHDR(2, 2, 8, 2), "IHDR");
             return Signature() + Chunk("IHDR", Bytes(d.begin(), d.end() - 1)) + IDAT(kRgbRows) + IEND(); },
         &IsA<EPngInvalidIHDR>, EPNGInvalidIHDRText},
        {"Width65536", [] { return Png(IHDR(65536, 1, 8, 2), {}); }, &IsA<EPNGSizeExceeds>, EPNGSizeExceedsText},
        {"Height65536", [] { return Png(IHDR(1, 65536, 8, 2), {}); }, &IsA<EPNGSizeExceeds>, EPNGSizeExceedsText},
        {"CompressionMethod1", [] { return Png(IHDR(2, 2, 8, 2, 0, 1), kRgbRows); }, &IsA<EPNGUnknownCompression>,
         EPNGUnknownCompressionText},
        {"InterlaceMethod2", [] { return Png(IHDR(2, 2, 8, 2, 2), kRgbRows); }, &IsA<EPNGUnknownInterlace>,
         EPNGUnknownInterlaceText},
        {"RgbAtDepth4", [] { return Png(IHDR(2, 2, 4, 2), kRgbRows); }, &IsA<EPngInvalidIHDR>, EPNGInvalidIHDRText},
        {"GreyAtDepth3", [] { return Png(IHDR(2, 2, 3, 0), kRgbRows); }, &IsA<EPngInvalidIHDR>, EPNGInvalidIHDRText},
        {"PaletteAtDepth16", [] { return Png(IHDR(2, 2, 16, 3), kRgbRows); }, &IsA<EPngInvalidIHDR>, EPNGInvalidIHDRText},
        {"ColourType5", [] { return Png(IHDR(2, 2, 8, 5), kRgbRows); }, &IsA<EPngInvalidIHDR>, EPNGInvalidIHDRText},
        {"ColourType7", [] { return Png(IHDR(2, 2, 8, 7), kRgbRows); }, &IsA<EPngInvalidIHDR>, EPNGInvalidIHDRText},
        {"WidthZero", [] { return Png(IHDR(0, 2, 8, 2), {0, 0}); }, &IsA<EPngInvalidIHDR>, EPNGInvalidIHDRText},
        {"HeightZero", [] { return Png(IHDR(2, 0, 8, 2), {}); }, &IsA<EPngInvalidIHDR>, EPNGInvalidIHDRText},
        {"UnknownCriticalChunk", [] { return Png(IHDR(2, 2, 8, 2), kRgbRows, Chunk("ABCD", {1})); },
         &IsA<EPNGUnknownCriticalChunk>, EPNGUnknownCriticalChunkText},
        {"PaletteOf257Entries", [] { return Png(IHDR(1, 1, 8, 3), {0, 0}, Chunk("PLTE", Bytes(771, 7))); },
         &IsA<EPNGInvalidPalette>, EPNGInvalidPaletteText},
        {"PaletteOf10Bytes", [] { return Png(IHDR(1, 1, 8, 3), {0, 0}, Chunk("PLTE", Bytes(10, 7))); },
         &IsA<EPNGInvalidPalette>, EPNGInvalidPaletteText},
        {"TransparencyOf257Bytes",
         [] { return Png(IHDR(1, 1, 8, 3), {0, 0}, Chunk("PLTE", Bytes(6, 7)) + Chunk("tRNS", Bytes(257, 0))); },
         &IsA<EPNGInvalidPalette>, EPNGInvalidPaletteText},
        {"PaletteImageWithoutPLTE", [] { return Png(IHDR(1, 1, 8, 3), {0, 0}); }, &IsA<EPNGMissingPalette>,
         EPNGMissingPaletteText},
        {"NoImageData", [] { return Signature() + IHDR(2, 2, 8, 2) + IEND(); }, &IsA<EPNGNoImageData>,
         EPNGNoImageDataText},
        {"CorruptDeflateData", [] { return Signature() + IHDR(2, 2, 8, 2) + Chunk("IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF}) + IEND(); },
         &IsA<EPNGZLIBError>, std::string(EPNGZLIBErrorText) + "data error (-3)"},
        // The run of IDAT chunks ends before the second row; tEXt follows.
        {"IDATRunEndsBeforeTheRows", [] {
             // The cut after 4 bytes leaves the two-byte zlib header and two bytes of compressed
             // data in the first run. The remainder is in the file, but behind the tEXt, where it
             // must not be joined to the run.
             const Bytes z = Zlib(kRgbRows);
             return Signature() + IHDR(2, 2, 8, 2) + Chunk("IDAT", Bytes(z.begin(), z.begin() + 4)) +
                    Chunk("tEXt", {'a', 0, 'b'}) + Chunk("IDAT", Bytes(z.begin() + 4, z.end())) + IEND(); },
         &IsA<EPNGMissingMultipleIDAT>, EPNGMissingMultipleIDATText},
        // A complete zlib stream of one row for an image of two: the end comes first.
        {"DeflateStreamEndsBeforeTheRows", [] { return Png(IHDR(2, 2, 8, 2), Bytes(kRgbRows.begin(), kRgbRows.begin() + 7)); },
         &IsA<EPNGMissingMultipleIDAT>, EPNGMissingMultipleIDATText},
        {"DeflateStreamWantsADictionary",
         [] { return Signature() + IHDR(2, 2, 8, 2) + Chunk("IDAT", DictionaryStream()) + IEND(); },
         &IsA<EPNGMissingMultipleIDAT>, EPNGMissingMultipleIDATText},
        // 65535 x 65535 passes the header's limit, not the project's pixel limit.
        {"HeaderAboveThePixelLimit", [] { return Png(IHDR(65535, 65535, 8, 6), {}); }, &IsA<EImageTooLarge>, ""},
        // A chunk whose length runs far past the end of the file.
        {"LengthPastTheEnd", [] {
             // Written by hand because Chunk would store the true length. The length claims nearly
             // 2 GB while three data bytes follow, and the expected error is the same as for a
             // file cut inside IEND.
             Bytes b = Signature() + IHDR(2, 2, 8, 2);
             PutBE(b, 0x7FFFFFF0);
             b.insert(b.end(), {'t', 'E', 'X', 't', 1, 2, 3});
             return b; },
         &IsA<EPngInvalidCRC>, EPngInvalidCRCText},
    };
}

// Holds no state of its own; it only gives each entry of the table a separate test.
class PngHostile : public testing::TestWithParam<THostile> {};

}  // namespace

TEST_P(PngHostile, FailsWithItsClassAndMessage) {
    const THostile& c = GetParam();
    TPNGObject png;
    try {
        LoadPng(png, c.Make());
        // Reached only when the load did not throw. ADD_FAILURE records the failure without
        // throwing, so the handler below does not see it.
        ADD_FAILURE() << "loaded";
    } catch (const std::exception& e) {
        // On a reference to a polymorphic class typeid names the class actually thrown, which
        // shows what came instead of the expected one.
        EXPECT_TRUE(c.Class(e)) << typeid(e).name() << ": " << e.what();
        if (!c.Message.empty()) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
    }
}

// The entry's Name becomes part of the test's name, so it must be unique in the table and hold
// only letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Files, PngHostile, testing::ValuesIn(HostileCases()),
                         [](const testing::TestParamInfo<THostile>& i) { return std::string(i.param.Name); });

// One object goes through three failed loads in turn, so each check also shows that nothing from
// the load before it is left.
TEST(PngRead, FailedReadsLeaveWhatTheOrderRulesSay) {
    TPNGObject png;
    Bytes b = ValidRgb();
    b[0] = 0;
    EXPECT_THROW(LoadPng(png, b), EPNGInvalidFileHeader);
    EXPECT_TRUE(png.GetEmpty());

    // The tEXt right after the signature is the first chunk and is refused. It must not enter the
    // list either, hence the count of 0.
    EXPECT_THROW(LoadPng(png, Signature() + Chunk("tEXt", {'a', 0, 'b'}) + ValidRgb()), EPNGIHDRNotFirst);
    EXPECT_EQ(png.Chunks.Count(), 0u);

    // The chunks read so far stay, up to the unknown critical one.
    EXPECT_THROW(LoadPng(png, Png(IHDR(2, 2, 8, 2), kRgbRows, Chunk("ABCD", {1}))), EPNGUnknownCriticalChunk);
    // The two are IHDR and the refused ABCD itself: the unknown chunk is in the list when the
    // error is raised, while the IDAT and IEND after it are not.
    ASSERT_EQ(png.Chunks.Count(), 2u);
    EXPECT_EQ(png.Chunks.GetItem(1)->GetChunkName(), "ABCD");
    EXPECT_TRUE(png.HeaderPresent());
}

TEST(PngRead, ValidFilesAndTheChunksTheyKeep) {
    TPNGObject png;
    // Filter method 1 is not examined; an ancillary unknown chunk stays with its data.
    LoadPng(png, Png(IHDR(2, 2, 8, 2, 0, 0, 1), kRgbRows, Chunk("prVt", {9, 8, 7})));
    // IHDR, prVt, IDAT and IEND, in file order, so the unknown chunk has index 1.
    ASSERT_EQ(png.Chunks.Count(), 4u);
    const TChunk* unknown = png.Chunks.GetItem(1);
    // Compared by address: a type without a class of its own is held as the base TChunk, with its
    // raw bytes in ChunkData.
    EXPECT_EQ(&unknown->ChunkClass(), &TChunk::Class);
    EXPECT_EQ(unknown->GetChunkName(), "prVt");
    EXPECT_EQ(unknown->ChunkDataSize, 3u);
    EXPECT_EQ(unknown->ChunkData[2], 7);
    EXPECT_EQ(png.GetWidth(), 2);
    EXPECT_EQ(png.GetHeight(), 2);

    // A broken cHRM is skipped unread, as is a later, separate IDAT run.
    Bytes chrm = Chunk("cHRM", Bytes(32, 1));
    // Spoils the last CRC byte. The same damage in the prVt of the hostile files is an error, but
    // here the load must succeed and leave the chunk out.
    chrm.back() ^= 0xFF;
    Bytes late = IDAT({0, 1, 2, 3});
    // Data starts at offset 8 of a chunk, so this changes the third byte of the zlib stream and
    // leaves the CRC stale. The tEXt before it ends the first run, which already holds all rows.
    late[10] ^= 0xFF;
    LoadPng(png, Signature() + IHDR(2, 2, 8, 2) + chrm + IDAT(kRgbRows) + Chunk("tEXt", {'k', 0, 'v'}) + late + IEND());
    EXPECT_EQ(png.GetPixels(0, 0), clRed);
    EXPECT_EQ(png.Chunks.Count(), 4u);  // IHDR, IDAT, tEXt, IEND
}

TEST(PngRead, ImageDataSplitAcrossManyChunksAndPaddedWithEmptyOnes) {
    const Bytes z = Zlib(kRgbRows);
    // Each chunk is 13 bytes long and carries one byte of the stream, so the inflater has to keep
    // its state from one chunk to the next.
    Bytes oneByteChunks;
    for (std::uint8_t b : z) oneByteChunks = oneByteChunks + Chunk("IDAT", {b});
    // Besides the split stream, an empty IDAT stands once after and once before the full one.
    // Neither may be taken for the end of the data.
    for (const Bytes& file : {Signature() + IHDR(2, 2, 8, 2) + oneByteChunks + IEND(),
                              Signature() + IHDR(2, 2, 8, 2) + Chunk("IDAT", z) + Chunk("IDAT", {}) + IEND(),
                              Signature() + IHDR(2, 2, 8, 2) + Chunk("IDAT", {}) + Chunk("IDAT", z) + IEND()}) {
        TPNGObject png;
        ASSERT_NO_THROW(LoadPng(png, file));
        EXPECT_EQ(png.GetPixels(1, 0), clLime);
        EXPECT_EQ(png.GetPixels(0, 1), clBlue);
        EXPECT_EQ(png.GetPixels(1, 1), clWhite);
    }
    // A flipped bit in the CRC of the second chunk of the run is caught.
    Bytes broken = Signature() + IHDR(2, 2, 8, 2) + oneByteChunks + IEND();
    // Skips the signature (8), IHDR (25) and the first one-byte IDAT (13). Offset 9 of the second
    // IDAT follows its length, type and single data byte, so it is the first byte of the CRC.
    broken[8 + 25 + 13 + 9] ^= 1;
    TPNGObject png;
    EXPECT_THROW(LoadPng(png, broken), EPngInvalidCRC);
}

// The reader takes its bytes in blocks: chunks that straddle a block edge,
// one larger than a block, and a file that starts and ends inside a longer
// stream must read as they do byte by byte, leaving the stream after IEND.
TEST(PngRead, BlockedReadingKeepsChunksAndStreamPosition) {
    Bytes many;
    // 7000 chunks of 13 bytes make 91,000 bytes. They are appended in place because operator+
    // copies its left side, which would copy the growing array on every turn.
    for (int i = 0; i < 7000; ++i) {
        const Bytes c = Chunk("prVt", {static_cast<std::uint8_t>(i)});
        many.insert(many.end(), c.begin(), c.end());
    }
    Bytes big(100000);
    // Neighbouring bytes differ by 7, so a byte lost or repeated where two blocks meet shows up in
    // the comparison below.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes file = Png(IHDR(2, 2, 8, 2), kRgbRows, many + Chunk("prVu", big), many);
    const Bytes prefix(5, 0xEE), trailer(3, 0xDD);
    const Bytes whole = prefix + file + trailer;
    TMemoryStream s;
    s.WriteBlock(whole.data(), static_cast<std::int64_t>(whole.size()));
    // LoadPng starts at position 0, so this test calls LoadFromStream itself, with the signature
    // at position 5.
    s.SetPosition(static_cast<std::int64_t>(prefix.size()));
    TPNGObject png;
    png.LoadFromStream(s);
    // Bytes of the trailer that were fetched along with the last block must be given back: the
    // next reader of the stream starts right after IEND.
    EXPECT_EQ(s.Position(), static_cast<std::int64_t>(prefix.size() + file.size()));
    ASSERT_EQ(png.Chunks.Count(), 1u + 7000u + 1u + 1u + 7000u + 1u);  // IHDR ... IEND
    // Item 0 is IHDR, so item n holds the chunk made for i = n - 1. Item 6999 holds 6998, stored
    // as 86 modulo 256, and the large chunk comes at 7001.
    EXPECT_EQ(png.Chunks.GetItem(6999)->ChunkData[0], static_cast<std::uint8_t>(6998));
    const TChunk* large = png.Chunks.GetItem(7001);
    EXPECT_EQ(large->GetChunkName(), "prVu");
    ASSERT_EQ(large->ChunkDataSize, big.size());
    EXPECT_TRUE(std::equal(big.begin(), big.end(), large->ChunkData.begin()));
    EXPECT_EQ(png.GetPixels(1, 1), clWhite);
}

TEST(PngRead, Width65535PassesTheHeaderCheck) {
    TPNGObject png;
    // A filter byte of 0 and 196,605 sample bytes. This is the widest header allowed; the hostile
    // files show 65536 refused.
    Bytes row(1 + 65535 * 3, 0);
    row[1] = 200;
    LoadPng(png, Png(IHDR(65535, 1, 8, 2), row));
    EXPECT_EQ(png.GetWidth(), 65535);
    EXPECT_EQ(png.GetPixels(0, 0), RGB(200, 0, 0));
}

// SingleColour is true when exactly one entry has an alpha below 255, whatever that alpha is. So
// {100} counts as one, {0, 100, 255} as two and {255, 255} as none.
TEST(PngRead, TransparencyAndPaletteChunkRules) {
    struct {
        const char* Name;
        Bytes Alpha;
        bool SingleColour;
    } const cases[] = {
        {"one transparent entry", {255, 255, 0}, true},
        {"one entry of alpha 100", {100}, true},
        {"two translucent entries", {0, 100, 255}, false},
        {"all opaque", {255, 255}, false},
        {"256 bytes", Bytes(256, 255), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPNGObject png;
        // The palette has three entries, yet 256 alpha bytes are accepted: the limit for tRNS is
        // the largest possible palette, not the one in the file.
        LoadPng(png, Png(IHDR(1, 1, 8, 3), {0, 0}, Chunk("PLTE", Bytes(9, 50)) + Chunk("tRNS", c.Alpha)));
        const auto* trns = png.Chunks.Find<TChunktRNS>();
        ASSERT_NE(trns, nullptr);
        EXPECT_EQ(trns->SingleColour, c.SingleColour);
        EXPECT_EQ(png.GetTransparencyMode(), c.SingleColour ? ptmBit : ptmPartial);
        // Looks at the first entry the chunk did not give, which must be opaque: for {100} that is
        // index 1. With 256 bytes no such entry exists, so index 0 is read, itself 255 in that
        // case.
        EXPECT_EQ(trns->AlphaValues[c.Alpha.size() % 256 == 0 ? 0 : c.Alpha.size()], 255);
    }
    // A PLTE of zero entries is accepted.
    TPNGObject png;
    EXPECT_NO_THROW(LoadPng(png, Png(IHDR(1, 1, 8, 3), {0, 0}, Chunk("PLTE", {}))));
}

// gAMA stores the gamma times 100000. The expected values agree with 255 * (i / 255) ^ (1 / (2.2 *
// gamma)), rounded: at gamma 1, 128 gives 186.4, so 186. At 45455 the exponent is practically 1
// and the table is the identity. A gamma of 0, which has no such exponent, must leave the identity
// too.
TEST(PngRead, GammaTables) {
    struct {
        std::uint32_t Value;
        int Index;
        int Expected;
    } const cases[] = {
        {100000, 1, 21}, {100000, 64, 136}, {100000, 128, 186}, {45455, 128, 128}, {0, 1, 1}, {0, 200, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Value) + " at " + std::to_string(c.Index));
        Bytes g;
        PutBE(g, c.Value);
        TPNGObject png;
        LoadPng(png, Png(IHDR(2, 2, 8, 2), kRgbRows, Chunk("gAMA", g)));
        EXPECT_EQ(png.GammaLookup[std::size_t(c.Index)], c.Expected);
        if (c.Value != 100000) {
            for (int i = 0; i < 256; ++i) ASSERT_EQ(png.InverseGammaLookup[std::size_t(i)], i);
        }
    }
    // The tables return to the identity at the next load.
    Bytes g;
    PutBE(g, 100000);
    TPNGObject png;
    LoadPng(png, Png(IHDR(2, 2, 8, 2), kRgbRows, Chunk("gAMA", g)));
    // By the formula 127 gives 185.8 and 128 gives 186.4, so both round to 186 and the inverse can
    // return only one of them. The higher one is expected.
    EXPECT_EQ(png.InverseGammaLookup[186], 128);
    // The file has no gAMA, so tables left from the previous load of this object would not be
    // overwritten by anything in it.
    LoadPng(png, ValidRgb());
    EXPECT_EQ(png.GammaLookup[128], 128);
    EXPECT_EQ(png.InverseGammaLookup[186], 186);
}

TEST(PngRead, TextChunksAndTheirSmallerKin) {
    // The data of a zTXt: the keyword, its closing zero, the compression method 0, then a zlib
    // stream.
    Bytes compressed = {'K', 'e', 'y', 0, 0};
    compressed = compressed + Zlib(Bytes(1000, 'z'));
    Bytes phys;
    PutBE(phys, 3780);
    PutBE(phys, 2835);
    phys.push_back(1);
    TPNGObject png;
    LoadPng(png, Png(IHDR(2, 2, 8, 2), kRgbRows,
                     Chunk("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'H', 'i'}) + Chunk("zTXt", compressed) +
                         Chunk("zTXt", {'B', 'a', 'd', 0, 0, 1, 2, 3}) + Chunk("pHYs", phys) +
                         Chunk("tIME", {0x07, 0xEA, 12, 15, 6, 20, 59})));
    std::vector<const TChunktEXt*> texts;
    // The cast also matches classes derived from TChunktEXt. That is how the two zTXt chunks are
    // gathered with the tEXt, in file order.
    for (std::uint32_t i = 0; i < png.Chunks.Count(); ++i)
        if (auto* t = dynamic_cast<const TChunktEXt*>(png.Chunks.GetItem(i))) texts.push_back(t);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0]->Keyword, "Title");
    EXPECT_EQ(texts[0]->Text, "Hi");
    EXPECT_EQ(texts[1]->Keyword, "Key");
    EXPECT_EQ(texts[1]->Text, std::string(1000, 'z'));
    EXPECT_EQ(texts[2]->Keyword, "Bad");
    EXPECT_EQ(texts[2]->Text, "");  // an inflate error leaves the text empty
    const auto* p = png.Chunks.Find<TChunkpHYs>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->PixelsPerUnitX, 3780u);
    EXPECT_EQ(p->PixelsPerUnitY, 2835u);
    EXPECT_EQ(p->UnitSpecifier, utMeter);
    const auto* t = png.Chunks.Find<TChunktIME>();
    ASSERT_NE(t, nullptr);
    // The year is stored in two bytes, high byte first: 0x07EA is 7 * 256 + 234.
    EXPECT_EQ(t->Year, 2026);
    EXPECT_EQ(t->Second, 59);

    // Written back and read again, every field survives.
    png.AddzTXt("Note", "");
    TPNGObject again;
    LoadPng(again, SavePng(png));
    // Find gives the first match here: the other zTXt chunks, Bad and Note, have empty texts.
    EXPECT_EQ(again.Chunks.Find<TChunkzTXt>()->Text, std::string(1000, 'z'));
    EXPECT_EQ(again.Chunks.Find<TChunktIME>()->Year, 2026);
    EXPECT_EQ(again.Chunks.Find<TChunkpHYs>()->PixelsPerUnitX, 3780u);
}

TEST(PngRead, CompressedTextIsCutAtOneMebibyte) {
    // 64 MiB of zeros deflate to about 64 KB; the text stops at 1 MiB.
    Bytes data = {'B', 'o', 'm', 'b', 0, 0};
    data = data + Zlib(Bytes(std::size_t{64} << 20, 0), 9);
    TPNGObject png;
    LoadPng(png, Png(IHDR(2, 2, 8, 2), kRgbRows, Chunk("zTXt", data)));
    // Exceeding the limit is no error: the load succeeds and the text keeps its first 1 MiB.
    EXPECT_EQ(png.Chunks.Find<TChunkzTXt>()->Text.size(), std::size_t{1} << 20);
}

TEST(PngChunks, CrcAndListOperations) {
    const std::uint8_t iend[4] = {'I', 'E', 'N', 'D'};
    // update_crc works on the running value, so the caller supplies the initial ones and the final
    // inversion. The CRC covers type and data but not the length, and for an empty IEND that is
    // just these four letters.
    EXPECT_EQ(~update_crc(0xFFFFFFFFu, iend, 4), 0xAE426082u);
    EXPECT_STREQ(GetLibraryVersion(), "1.564");

    // The items are local variables, so the list must not delete what it points to.
    TPNGPointerList<int> list(nullptr);
    int a = 0, b = 0, c = 0;
    list.Insert(&a, 5);  // an empty list takes it
    list.Add(&b);
    list.Insert(&c, 2);  // past the end: ignored
    list.Add(&a);
    ASSERT_EQ(list.Count(), 3u);
    // The list is a, b, a at this point. The search runs from the end, so the first a stays in
    // front of b.
    EXPECT_EQ(list.Remove(&a), &a);  // the last one
    EXPECT_EQ(list.GetItem(0), &a);
    EXPECT_EQ(list.GetItem(1), &b);
    EXPECT_EQ(list.GetItem(7), nullptr);
    // Its insertion was ignored, so c is not in the list; removing an absent item returns null.
    EXPECT_EQ(list.Remove(&c), nullptr);
}

TEST(PngChunks, AddPlacesChunksAndRefusesCriticalOnes) {
    TPNGObject png(COLOR_PALETTE, 2, 3, 2);
    // Reads the list anew at each call, so the same lambda shows the order before and after the
    // additions.
    auto names = [&] {
        std::string s;
        for (std::uint32_t i = 0; i < png.Chunks.Count(); ++i) s += png.Chunks.GetItem(i)->GetChunkName() + " ";
        return s;
    };
    EXPECT_EQ(names(), "IHDR PLTE IDAT IEND ");
    // Depth 2 was asked for, but the new image gets depth 4 and with it a palette of 16 entries.
    EXPECT_EQ(png.GetHeader().IHDRData.BitDepth, 4);
    EXPECT_EQ(png.Chunks.Find<TChunkPLTE>()->EntryCount, 16);
    png.Chunks.Add<TChunktRNS>();
    png.Chunks.Add<TChunkgAMA>();
    png.AddtEXt("a", "b");
    // The order follows the chunk types, not the calls: gAMA goes before PLTE, tRNS between PLTE
    // and IDAT, and the text after the image data but before IEND.
    EXPECT_EQ(names(), "IHDR gAMA PLTE tRNS IDAT tEXt IEND ");
    EXPECT_THROW(png.Chunks.Add<TChunkIDAT>(), EPngError);
    // Refused for another reason than the IDAT: a gAMA may be added, but only once.
    EXPECT_THROW(png.Chunks.Add<TChunkgAMA>(), EPngError);
    EXPECT_THROW(TPNGObject(COLOR_RGB, 4, 1, 1), EPNGInvalidSpec);
    EXPECT_THROW(TPNGObject(COLOR_PALETTE, 16, 1, 1), EPNGInvalidSpec);

    // An object made without a size has no IHDR, so there is no image to add text to and no header
    // to return.
    TPNGObject empty;
    EXPECT_THROW(empty.AddtEXt("a", "b"), EPngError);
    EXPECT_THROW(empty.GetHeader(), EPNGHeaderNotPresent);
    EXPECT_THROW(png.Resize(0, 1), EPNGInvalidNewSize);
}
