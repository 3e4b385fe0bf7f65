// The IDAT run read whole against the same run read as it comes: pixels,
// the chunks after the run, and every error (class and text) agree, on
// sound files and damaged ones.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <typeinfo>

#include "png/PNGDecode.h"
#include "tests/png/PngFixtures.h"

using namespace skorvan;
using namespace skorvan::test;

namespace {

// What loading gives: the error, or the pixels and the chunks kept.
std::string Outcome(const Bytes& file, bool whole) {
    TPNGObject png;
    png.Limits.PNGWholeRunMinimum = whole ? 0 : std::numeric_limits<std::int64_t>::max();
    try {
        LoadPng(png, file);
    } catch (const std::exception& e) {
        return std::string("error ") + typeid(e).name() + ": " + e.what();
    }
    std::string s = "chunks " + std::to_string(png.Chunks.Count()) + "\n";
    for (int y = 0; y < png.GetHeight(); ++y)
        for (int x = 0; x < png.GetWidth(); ++x) s += std::to_string(png.GetPixels(x, y)) + ",";
    return s;
}

// Photograph-like RGB rows, filter byte 1 (differences from the left).
Bytes PhotoRows(int w, int h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes rows;
    for (int y = 0; y < h; ++y) {
        rows.push_back(1);
        for (int x = 0; x < w * 3; ++x) rows.push_back(std::uint8_t(rng() % 5 + (x % 3 == 0 ? 3 : 1)));
    }
    return rows;
}

// A file whose zlib stream is cut into IDAT chunks of Piece bytes, with a
// text chunk after the run.
Bytes File(const Bytes& z, int w, int h, std::size_t piece, int interlace = 0) {
    Bytes run;
    for (std::size_t at = 0; at < z.size(); at += piece)
        run = run + Chunk("IDAT", Bytes(z.begin() + std::ptrdiff_t(at), z.begin() + std::ptrdiff_t(std::min(z.size(), at + piece))));
    return Signature() + IHDR(std::uint32_t(w), std::uint32_t(h), 8, 2, interlace) + run + Chunk("tEXt", {'k', 0, 'v'}) + IEND();
}

void ExpectSame(const Bytes& file, const char* what) {
    const std::string whole = Outcome(file, true), stream = Outcome(file, false);
    EXPECT_EQ(whole.substr(0, 200), stream.substr(0, 200)) << what;
    EXPECT_TRUE(whole == stream) << what;
}

TEST(PngWholeRun, SoundFilesLoadAlikeHoweverTheRunIsCut) {
    const int w = 120, h = 90;
    const Bytes rows = PhotoRows(w, h, 3);
    for (int level : {0, 1, 6, 9})
        for (std::size_t piece : {std::size_t(1) << 20, std::size_t(65536), std::size_t(1000), std::size_t(7)}) {
            const Bytes file = File(Zlib(rows, level), w, h, piece);
            ExpectSame(file, "sound");
            EXPECT_NE(Outcome(file, true).rfind("error", 0), 0u);
        }
    // Interlaced: the rows of all seven passes.
    Bytes passes;
    for (int pass = 0; pass < 7; ++pass) {
        const int pw = PassWidth(w, pass);
        for (int y = RowStart[pass]; y < h && pw > 0; y += RowIncrement[pass]) {
            passes.push_back(0);
            for (int x = 0; x < pw * 3; ++x) passes.push_back(std::uint8_t(x * 7 + y));
        }
    }
    ExpectSame(File(Zlib(passes), w, h, 5000, 1), "interlaced");
    // Data after the rows - more compressed bytes, or junk after the stream -
    // is not judged: both load.
    Bytes more = rows;
    more.insert(more.end(), 3000, 9);
    ExpectSame(File(Zlib(more), w, h, 4000), "longer stream");
    EXPECT_EQ(Outcome(File(Zlib(more), w, h, 4000), true), Outcome(File(Zlib(rows), w, h, 4000), true));
    Bytes junk = Zlib(rows);
    junk.insert(junk.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    ExpectSame(File(junk, w, h, 4000), "junk after the stream");
    EXPECT_NE(Outcome(File(junk, w, h, 4000), true).rfind("error", 0), 0u);
}

TEST(PngWholeRun, DamageFailsAlikeWithTheSameErrors) {
    const int w = 120, h = 90;
    const Bytes rows = PhotoRows(w, h, 4);
    const Bytes z = Zlib(rows);
    const Bytes file = File(z, w, h, 4000);
    // A damaged code before the rows end: zlib's data error.
    Bytes bad = z;
    bad[bad.size() / 2] ^= 0x10;
    bad[bad.size() / 2 + 1] ^= 0xFF;
    const std::string broken = Outcome(File(bad, w, h, 4000), true);
    EXPECT_NE(broken.find("data error"), std::string::npos) << broken.substr(0, 100);
    ExpectSame(File(bad, w, h, 4000), "damaged code");
    // A bad CRC in a later IDAT chunk of the run.
    Bytes crc = file;
    const std::size_t second = 8 + 25 + 12 + 4000;
    crc[second + 12 + 4000 - 1] ^= 1;
    EXPECT_NE(Outcome(crc, true).find("CRC"), std::string::npos);
    ExpectSame(crc, "bad CRC");
    // A wrong Adler-32 is judged by zlib only when it comes in the same
    // piece of input as the last rows: refused in one chunk, taken in its own.
    Bytes check = z;
    check.back() ^= 1;
    ExpectSame(File(check, w, h, 1 << 20), "wrong check");
    EXPECT_NE(Outcome(File(check, w, h, 1 << 20), true).find("data error"), std::string::npos);
    const Bytes apart = Signature() + IHDR(w, h, 8, 2) + Chunk("IDAT", Bytes(check.begin(), check.end() - 4)) +
                        Chunk("IDAT", Bytes(check.end() - 4, check.end())) + IEND();
    ExpectSame(apart, "wrong check apart");
    EXPECT_NE(Outcome(apart, true).rfind("error", 0), 0u);
    // The file ends inside the run, or the run ends before the rows.
    ExpectSame(Bytes(file.begin(), file.begin() + std::ptrdiff_t(second + 2000)), "cut inside");
    ExpectSame(File(Bytes(z.begin(), z.end() - 300), w, h, 4000), "short stream");
    // Random damage anywhere in the run.
    std::mt19937 rng(5);
    const std::size_t runEnd = file.size() - 12 - 15;
    for (int i = 0; i < 150; ++i) {
        Bytes f = file;
        const std::size_t at = 8 + 25 + rng() % (runEnd - 33);
        f[at] ^= std::uint8_t(1u << (rng() % 8));
        if (i % 3 == 0) {
            // Keep the CRC right, so the inflate sees the damage.
            for (std::size_t c = 8 + 25; c < runEnd; c += 12 + 4000) {
                const std::size_t len = GetBE(f, c);
                if (at >= c + 8 && at < c + 8 + len) {
                    const Bytes d(f.begin() + std::ptrdiff_t(c + 8), f.begin() + std::ptrdiff_t(c + 8 + len));
                    const Bytes fixed = Chunk("IDAT", d);
                    std::copy(fixed.begin(), fixed.end(), f.begin() + std::ptrdiff_t(c));
                }
            }
        }
        ExpectSame(f, "random damage");
    }
}

}  // namespace
