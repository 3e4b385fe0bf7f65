// The whole-buffer inflate against zlib: whenever it answers, zlib - fed the
// same pieces the way the IDAT reader feeds it, a row at a time - gives the
// same bytes without an error. Streams from zlib at every level and
// strategy, hand-made broken ones, and random damage.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include <zlib.h>

#include "png/Inflate.h"

using namespace skorvan;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Pieces = std::vector<std::size_t>;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The first N bytes as the IDAT reader's zlib loop gets them in reads of Row
// bytes, or nothing where it raises an error.
std::optional<Bytes> ZlibReads(const Bytes& in, const Pieces& ends, std::size_t n, std::size_t row) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    Bytes out(n);
    std::size_t piece = 0, done = 0;
    bool ended = false, failed = false;
    while (done < n && !failed) {
        const std::size_t want = std::min(row, n - done);
        z.next_out = out.data() + done;
        z.avail_out = static_cast<uInt>(want);
        while (z.avail_out > 0) {
            if (ended) {
                failed = true;
                break;
            }
            if (z.avail_in == 0) {
                if (piece == ends.size()) {
                    failed = true;
                    break;
                }
                const std::size_t from = piece == 0 ? 0 : ends[piece - 1];
                z.next_in = const_cast<Bytef*>(in.data() + from);
                z.avail_in = static_cast<uInt>(ends[piece++] - from);
                continue;
            }
            const uInt inBefore = z.avail_in, outBefore = z.avail_out;
            const int r = inflate(&z, Z_NO_FLUSH);
            if (r == Z_STREAM_END || r == Z_NEED_DICT) {
                ended = true;
            } else if (r < 0 && !(r == Z_BUF_ERROR && (z.avail_in != inBefore || z.avail_out != outBefore))) {
                failed = true;
                break;
            }
        }
        done += want;
    }
    inflateEnd(&z);
    if (failed) return std::nullopt;
    return out;
}

std::optional<Bytes> Ours(const Bytes& in, const Pieces& ends, std::size_t n) {
    Bytes out(n);
    if (!InflateExact(in, ends, out)) return std::nullopt;
    return out;
}

// Checks one case; true when ours answered.
bool Agrees(const Bytes& in, const Pieces& ends, std::size_t n) {
    const std::optional<Bytes> ours = Ours(in, ends, n);
    if (!ours) return false;
    for (std::size_t row : {n, std::size_t(n <= 5000 ? 1 : 7), std::size_t(1000)}) {
        const std::optional<Bytes> theirs = ZlibReads(in, ends, n, row);
        EXPECT_TRUE(theirs && *theirs == *ours) << "n " << n << " row " << row << " size " << in.size();
        if (!theirs || *theirs != *ours) return true;
    }
    return true;
}

Pieces Whole(const Bytes& in) { return {in.size()}; }

// The reader's cut: 65535-byte pieces.
Pieces ReaderPieces(std::size_t size, std::size_t piece = 65535) {
    Pieces p;
    for (std::size_t at = piece; at < size; at += piece) p.push_back(at);
    p.push_back(size);
    return p;
}

Bytes Deflate(const Bytes& raw, int level, int strategy, int flushEvery = 0) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
    Bytes out(deflateBound(&z, uLong(raw.size())) + 64 + (flushEvery ? raw.size() / flushEvery * 16 : 0));
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    std::size_t at = 0;
    while (at < raw.size()) {
        const std::size_t take = flushEvery ? std::min<std::size_t>(flushEvery, raw.size() - at) : raw.size() - at;
        z.next_in = const_cast<Bytef*>(raw.data() + at);
        z.avail_in = uInt(take);
        at += take;
        deflate(&z, flushEvery ? Z_SYNC_FLUSH : Z_NO_FLUSH);
    }
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Data of a few kinds: noise, runs, words, and photograph-like rows (a
// smooth field with noise, stored as differences from the left).
Bytes Data(int kind, std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(size);
    while (b.size() < size) {
        switch (kind) {
            case 0: b.push_back(std::uint8_t(rng())); break;
            case 1: b.insert(b.end(), 1 + rng() % 40, std::uint8_t(rng() % 4)); break;
            case 2: {
                static const char* words[] = {"pixel ", "row ", "filter ", "deflate ", "the ", "a ", "image\n"};
                const char* w = words[rng() % 7];
                b.insert(b.end(), w, w + std::strlen(w));
                break;
            }
            default: {
                const std::size_t x = b.size() % 600;
                const double v = 128 + 60 * std::sin(double(x) / 37.0 + double(b.size() / 600) / 23.0);
                b.push_back(std::uint8_t(int(v) + int(rng() % 7) - 3 - (x >= 3 ? b[b.size() - 3] : 0)));
                break;
            }
        }
    }
    b.resize(size);
    return b;
}

TEST(Inflate, MatchesZlibOnItsOwnStreamsAtEveryLength) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (int kind = 0; kind < 4; ++kind)
        for (int level = 0; level <= 9; ++level)
            for (int strategy : strategies) {
                const Bytes raw = Data(kind, 700, std::uint32_t(kind * 100 + level));
                const Bytes z = Deflate(raw, level, strategy);
                // Answered at the full length, and nothing past the stream.
                EXPECT_TRUE(Agrees(z, Whole(z), raw.size())) << kind << " " << level << " " << strategy;
                EXPECT_FALSE(Ours(z, Whole(z), raw.size() + 1));
                for (std::size_t n = 1; n < raw.size(); n += (level == 6 ? 1 : 13)) Agrees(z, Whole(z), n);
            }
}

TEST(Inflate, MatchesZlibOnLargeStreamsInReaderPieces) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (int kind = 0; kind < 4; ++kind)
        for (int strategy : strategies)
            for (int flush : {0, 4099}) {
                const Bytes raw = Data(kind, 300000, std::uint32_t(kind + 7));
                const Bytes z = Deflate(raw, kind == 1 ? 9 : 1, strategy, flush);
                for (const Pieces& p : {Whole(z), ReaderPieces(z.size()), ReaderPieces(z.size(), 777)}) {
                    EXPECT_TRUE(Agrees(z, p, raw.size())) << kind << " " << strategy << " " << flush;
                    Agrees(z, p, raw.size() - 1);
                    Agrees(z, p, raw.size() / 3);
                }
            }
}

// Writes bits from the lowest; Huffman codes from their first bit.
struct TBits {
    Bytes B;
    unsigned Used = 8;
    TBits() {
        B.push_back(0x78);
        B.push_back(0x01);
    }
    void Put(unsigned value, unsigned bits) {
        for (unsigned i = 0; i < bits; ++i) {
            if (Used == 8) {
                B.push_back(0);
                Used = 0;
            }
            B.back() |= std::uint8_t(((value >> i) & 1) << Used++);
        }
    }
    void Code(unsigned code, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) Put((code >> i) & 1, 1);
    }
    // Fixed-code symbols.
    void Literal(unsigned sym) {
        if (sym < 144) Code(0x30 + sym, 8);
        else if (sym < 256) Code(0x190 + sym - 144, 9);
        else if (sym < 280) Code(sym - 256, 7);
        else Code(0xC0 + sym - 280, 8);
    }
    Bytes Done() {
        Used = 8;
        return B;
    }
};

// Canonical codes of a set of lengths.
std::vector<unsigned> Canonical(const std::vector<unsigned>& lengths) {
    unsigned count[16] = {}, next[16] = {};
    for (unsigned l : lengths) ++count[l];
    count[0] = 0;
    for (unsigned l = 1, code = 0; l < 16; ++l) next[l] = code = (code + count[l - 1]) << 1;
    std::vector<unsigned> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

// A dynamic block header of NLit and NDist codes with code-length code
// CodeLengths; Lengths are then sent one code-length symbol each.
void DynamicHeader(TBits& w, unsigned nlit, unsigned ndist, const std::vector<unsigned>& codeLengths, bool final = true) {
    static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.Put(final ? 1 : 0, 1);
    w.Put(2, 2);
    w.Put(nlit - 257, 5);
    w.Put(ndist - 1, 5);
    w.Put(15, 4);
    for (unsigned i = 0; i < 19; ++i) w.Put(codeLengths[order[i]], 3);
}
void SendLengths(TBits& w, const std::vector<unsigned>& lengths, const std::vector<unsigned>& codeLengths) {
    const std::vector<unsigned> cl = Canonical(codeLengths);
    for (unsigned l : lengths) w.Code(cl[l], codeLengths[l]);
}

// Code lengths 0-15 all of length 4, 16-18 unused: a complete code.
std::vector<unsigned> Flat() {
    std::vector<unsigned> c(19, 0);
    for (int i = 0; i < 16; ++i) c[std::size_t(i)] = 4;
    return c;
}

// The stream's bytes with the Adler-32 of Out after them.
Bytes WithCheck(Bytes b, const Bytes& out) {
    const uLong a = adler32(1, out.data(), uInt(out.size()));
    for (int i = 3; i >= 0; --i) b.push_back(std::uint8_t(a >> (8 * i)));
    return b;
}

// 258 literal/length lengths ('a', 'b', end, one length code) and Dist.
std::vector<unsigned> SmallLengths(std::vector<unsigned> dist, unsigned a = 2, unsigned end = 2) {
    std::vector<unsigned> l(258, 0);
    l['a'] = a;
    l['b'] = 2;
    l[256] = end;
    l[257] = 2;
    l.insert(l.end(), dist.begin(), dist.end());
    return l;
}

// 'a' 'b' 'a', a match of 3 at distance 1 and the end, in a small dynamic code.
Bytes SmallDynamic(const std::vector<unsigned>& lengths, bool withMatch = true) {
    TBits w;
    DynamicHeader(w, 258, unsigned(lengths.size() - 258), Flat());
    SendLengths(w, lengths, Flat());
    const std::vector<unsigned> codes = Canonical({lengths.begin(), lengths.begin() + 258});
    for (unsigned s : {'a', 'b', 'a'}) w.Code(codes[s], lengths[s]);
    if (withMatch) {
        w.Code(codes[257], lengths[257]);
        w.Code(Canonical({lengths.begin() + 258, lengths.end()})[0], lengths[258]);
    }
    w.Code(codes[256], lengths[256]);
    return WithCheck(w.Done(), withMatch ? Bytes{'a', 'b', 'a', 'a', 'a', 'a'} : Bytes{'a', 'b', 'a'});
}

struct TBroken {
    const char* Name;
    Bytes Stream;
    std::size_t N;
};

std::vector<TBroken> BrokenStreams() {
    std::vector<TBroken> cases;
    auto fixed = [](std::initializer_list<unsigned> syms) {
        TBits w;
        w.Put(1, 1);
        w.Put(1, 2);
        for (unsigned s : syms) w.Literal(s);
        return w;
    };
    cases.push_back({"HeaderCheck", {0x78, 0x02, 0x03, 0x00}, 1});
    cases.push_back({"Method7", {0x77, 0x09, 0x03, 0x00}, 1});
    cases.push_back({"Window64K", {0x88, 0x1C, 0x03, 0x00}, 1});
    cases.push_back({"PresetDictionary", {0x78, 0xBB, 0, 0, 0, 1, 0x4B, 0x04, 0x00}, 1});
    {
        TBits w;
        w.Put(1, 1);
        w.Put(3, 2);
        cases.push_back({"BlockType3", w.Done() + Bytes(8, 0), 1});
    }
    cases.push_back({"StoredLengthCheck", {0x78, 0x01, 0x01, 0x02, 0x00, 0xFD, 0xFE, 'x', 'y'}, 2});
    {
        TBits w;
        w.Put(1, 1);
        w.Put(2, 2);
        w.Put(30, 5);  // 287 literal/length codes
        w.Put(0, 5);
        cases.push_back({"TooManyLiteralCodes", w.Done() + Bytes(40, 0x55), 1});
    }
    {
        TBits w;
        w.Put(1, 1);
        w.Put(2, 2);
        w.Put(0, 5);
        w.Put(30, 5);  // 31 distance codes
        cases.push_back({"TooManyDistanceCodes", w.Done() + Bytes(40, 0x55), 1});
    }
    {
        // Four code-length codewords of length 1.
        std::vector<unsigned> c(19, 0);
        for (int i = 0; i < 4; ++i) c[std::size_t(i)] = 1;
        TBits w;
        DynamicHeader(w, 257, 1, c);
        cases.push_back({"OverSubscribedLengthCode", w.Done() + Bytes(80, 0), 1});
        // One code-length codeword of length 1: zlib refuses what some accept.
        std::fill(c.begin(), c.end(), 0);
        c[0] = 1;
        TBits v;
        DynamicHeader(v, 257, 1, c);
        cases.push_back({"LengthCodeOfOneCodeword", v.Done() + Bytes(80, 0), 1});
    }
    {
        std::vector<unsigned> c = Flat();
        c[15] = 0;
        c[16] = 4;
        TBits w;
        DynamicHeader(w, 258, 2, c);
        SendLengths(w, {16}, c);
        w.Put(0, 2);
        cases.push_back({"RepeatWithNothingBefore", w.Done() + Bytes(80, 0), 1});
        // Zero runs of 138 reaching past the 260 lengths.
        c[16] = 0;
        c[18] = 4;
        TBits v;
        DynamicHeader(v, 258, 2, c);
        SendLengths(v, {18}, c);
        v.Put(127, 7);
        SendLengths(v, {18}, c);
        v.Put(127, 7);
        cases.push_back({"RepeatPastTheEnd", v.Done() + Bytes(80, 0), 1});
    }
    cases.push_back({"Valid", SmallDynamic(SmallLengths({1, 1})), 6});
    cases.push_back({"NoEndCode", SmallDynamic(SmallLengths({1, 1}, 2, 0)), 6});
    cases.push_back({"OverSubscribedLiterals", SmallDynamic(SmallLengths({1, 1}, 1)), 6});
    cases.push_back({"IncompleteLiterals", SmallDynamic(SmallLengths({1, 1}, 3)), 6});
    cases.push_back({"OverSubscribedDistances", SmallDynamic(SmallLengths({1, 1, 1})), 6});
    // zlib takes these two (its codes may be incomplete with one codeword of
    // length 1); they are left to it.
    cases.push_back({"DistanceCodeOfOneCodeword", SmallDynamic(SmallLengths({1})), 6});
    cases.push_back({"NoDistanceCodes", SmallDynamic(SmallLengths({0}), false), 3});
    {
        // An empty block whose only literal/length code is the end.
        std::vector<unsigned> l(257, 0);
        l[256] = 1;
        l.push_back(1);
        l.push_back(1);
        TBits w;
        DynamicHeader(w, 257, 2, Flat(), false);
        SendLengths(w, l, Flat());
        w.Put(0, 1);
        cases.push_back({"LiteralCodeOfOneCodeword", w.Done() + Bytes{0x4B, 0x04, 0x00, 0x00, 0x62, 0x00, 0x62}, 1});
    }
    {
        TBits w = fixed({'a', 286});
        cases.push_back({"Symbol286", w.Done() + Bytes(8, 0), 2});
        w = fixed({'a', 287});
        cases.push_back({"Symbol287", w.Done() + Bytes(8, 0), 2});
        for (unsigned d : {30u, 31u}) {
            w = fixed({'a', 'b', 257});
            w.Code(d, 5);
            cases.push_back({d == 30 ? "Distance30" : "Distance31", w.Done() + Bytes(8, 0), 5});
        }
        w = fixed({'a', 'b', 257});
        w.Code(2, 5);  // distance 3 after two bytes
        cases.push_back({"DistanceTooFar", w.Done() + Bytes(8, 0), 5});
        // The same right after the last byte: zlib judges the next code too.
        w = fixed({'a', 'b', 286});
        cases.push_back({"BadCodeRightAfterTheLastByte", w.Done() + Bytes(8, 0), 2});
        w = fixed({'a', 'b', 257});
        w.Code(31, 5);
        cases.push_back({"BadDistanceCodeRightAfterTheLastByte", w.Done() + Bytes(8, 0), 2});
    }
    {
        const Bytes z = Deflate(Data(2, 500, 1), 6, Z_DEFAULT_STRATEGY);
        cases.push_back({"StreamEndsBeforeTheBytes", z, 501});
        cases.push_back({"CutInside", Bytes(z.begin(), z.end() - 10), 500});
        Bytes bad = z;
        bad.back() ^= 1;
        cases.push_back({"CheckRightAfterTheLastByte", bad, 500});
    }
    return cases;
}

TEST(Inflate, RefusesWhatZlibRefusesAndLeavesItsLaxCasesToIt) {
    for (const TBroken& c : BrokenStreams()) {
        SCOPED_TRACE(c.Name);
        const bool valid = std::string(c.Name) == "Valid";
        EXPECT_EQ(bool(Ours(c.Stream, Whole(c.Stream), c.N)), valid);
        if (valid) {
            EXPECT_EQ(*Ours(c.Stream, Whole(c.Stream), c.N), (Bytes{'a', 'b', 'a', 'a', 'a', 'a'}));
        }
        const bool zlibTakes = valid || std::string(c.Name) == "DistanceCodeOfOneCodeword" || std::string(c.Name) == "NoDistanceCodes";
        EXPECT_EQ(bool(ZlibReads(c.Stream, Whole(c.Stream), c.N, c.N)), zlibTakes);
    }
}

TEST(Inflate, JudgesAfterTheLastByteOnlyWhatZlibDoes) {
    // Before a bad code or check, the bytes are given; zlib takes no more.
    TBits w;
    w.Put(1, 1);
    w.Put(1, 2);
    for (unsigned s : {unsigned('a'), unsigned('b'), 286u}) w.Literal(s);
    const Bytes bad = w.Done() + Bytes(8, 0);
    EXPECT_EQ(*Ours(bad, Whole(bad), 1), Bytes{'a'});
    EXPECT_TRUE(Agrees(bad, Whole(bad), 1));
    const Bytes raw = Data(2, 500, 1);
    Bytes z = Deflate(raw, 6, Z_DEFAULT_STRATEGY);
    z.back() ^= 1;
    EXPECT_TRUE(Agrees(z, Whole(z), 499));
    // A check in a later piece than the last code is not read with it.
    int answered = 0;
    for (std::size_t cut = z.size() - 6; cut < z.size(); ++cut) answered += Agrees(z, {cut, z.size()}, 500);
    EXPECT_GT(answered, 0);
    // Ending exactly where the input ends, a reader with more rows to fill
    // would ask for input there is none of.
    const Bytes stored{0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 1, 2, 3, 4};
    EXPECT_FALSE(Ours(stored, Whole(stored), 4));
    EXPECT_TRUE(Agrees(stored, Whole(stored), 3));
}

TEST(Inflate, RandomDamageNeverGivesWhatZlibWouldNot) {
    std::mt19937 rng(12);
    int answered = 0;
    for (int i = 0; i < 3000; ++i) {
        const Bytes raw = Data(int(rng() % 4), 200 + rng() % 3000, rng());
        Bytes z = Deflate(raw, int(rng() % 10), rng() % 3 == 0 ? Z_FIXED : Z_DEFAULT_STRATEGY, rng() % 4 == 0 ? 500 : 0);
        const int flips = 1 + int(rng() % 3);
        for (int f = 0; f < flips; ++f) z[2 + rng() % (z.size() - 2)] ^= std::uint8_t(1u << (rng() % 8));
        if (rng() % 4 == 0) z.resize(2 + rng() % (z.size() - 2));
        const std::size_t n = rng() % 2 ? raw.size() : 1 + rng() % raw.size();
        const Pieces p = rng() % 2 ? Whole(z) : ReaderPieces(z.size(), 1 + rng() % 200);
        answered += Agrees(z, p, n);
    }
    // Damage late in a stream still leaves many answered.
    EXPECT_GT(answered, 100);
}

}  // namespace
