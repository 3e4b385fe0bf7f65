// Whole-buffer inflate: table-driven decoding with a 64-bit bit buffer, a
// fast loop while input and output have slack and a careful one near their
// ends. Anything zlib would refuse, or might refuse, answers "not sure".
#include "png/Inflate.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include <libdeflate.h>

namespace skorvan {

namespace {

// A table entry: bits 0-3 the code's length at its level, 4-7 the extra bits
// (for a sub-table link: its index bits), 8-11 the kind, 16-31 the value.
enum : std::uint32_t { KLiteral = 0, KLength = 1, KEnd = 2, KLink = 3, KBad = 4, KDistance = 5, KFree = 15 };

constexpr std::uint32_t Entry(std::uint32_t kind, std::uint32_t length, std::uint32_t extra, std::uint32_t value) {
    return value << 16 | kind << 8 | extra << 4 | length;
}
constexpr unsigned LengthOf(std::uint32_t e) { return e & 15; }
constexpr unsigned ExtraOf(std::uint32_t e) { return (e >> 4) & 15; }
constexpr unsigned KindOf(std::uint32_t e) { return (e >> 8) & 15; }
constexpr unsigned ValueOf(std::uint32_t e) { return e >> 16; }
constexpr std::uint64_t Mask(unsigned bits) { return (std::uint64_t{1} << bits) - 1; }

constexpr unsigned LiteralRoot = 11, DistanceRoot = 8, LengthsRoot = 7;
// Root plus one sub-table of 2^(15 - root) entries per code longer than the root.
constexpr std::size_t LiteralTableSize = (1u << LiteralRoot) + 288 * (1u << (15 - LiteralRoot));
constexpr std::size_t DistanceTableSize = (1u << DistanceRoot) + 32 * (1u << (15 - DistanceRoot));

constexpr std::uint16_t LengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t DistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                            193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t LengthsOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

std::uint32_t LiteralSymbol(unsigned sym, unsigned length) {
    if (sym < 256) return Entry(KLiteral, length, 0, sym);
    if (sym == 256) return Entry(KEnd, length, 0, 0);
    // 286 and 287 exist only in the fixed code, and zlib refuses them.
    if (sym >= 286) return Entry(KBad, length, 0, 0);
    return Entry(KLength, length, LengthExtra[sym - 257], LengthBase[sym - 257]);
}

std::uint32_t DistanceSymbol(unsigned sym, unsigned length) {
    if (sym >= 30) return Entry(KBad, length, 0, 0);
    return Entry(KDistance, length, DistanceExtra[sym], DistanceBase[sym]);
}

std::uint32_t LengthsSymbol(unsigned sym, unsigned length) { return Entry(KLiteral, length, 0, sym); }

// The decoding table of a complete prefix code; false for an over-subscribed,
// incomplete or empty one (zlib allows some incomplete codes; those go to it).
bool BuildTable(const std::uint8_t* lengths, unsigned count, unsigned root, std::uint32_t (*symbol)(unsigned, unsigned),
                std::uint32_t* table) {
    unsigned counts[16] = {};
    for (unsigned s = 0; s < count; ++s) ++counts[lengths[s]];
    counts[0] = 0;
    int left = 1;
    unsigned longest = 0;
    for (unsigned len = 1; len <= 15; ++len) {
        left = left * 2 - int(counts[len]);
        if (left < 0) return false;
        if (counts[len] != 0) longest = len;
    }
    if (left != 0) return false;
    unsigned next[16] = {};
    for (unsigned len = 1, code = 0; len <= 15; ++len) {
        code = (code + counts[len - 1]) << 1;
        next[len] = code;
    }
    const unsigned rootSize = 1u << root;
    const unsigned subBits = longest > root ? longest - root : 0;
    std::fill(table, table + rootSize, Entry(KFree, 0, 0, 0));
    unsigned nextSub = rootSize;
    for (unsigned s = 0; s < count; ++s) {
        const unsigned len = lengths[s];
        if (len == 0) continue;
        const unsigned code = next[len]++;
        unsigned reversed = 0;
        for (unsigned i = 0; i < len; ++i) reversed |= ((code >> i) & 1u) << (len - 1 - i);
        if (len <= root) {
            for (unsigned i = reversed; i < rootSize; i += 1u << len) table[i] = symbol(s, len);
            continue;
        }
        const unsigned prefix = reversed & (rootSize - 1);
        if (KindOf(table[prefix]) == KFree) {
            table[prefix] = Entry(KLink, root, subBits, nextSub);
            nextSub += 1u << subBits;
        }
        std::uint32_t* sub = table + ValueOf(table[prefix]);
        const unsigned rest = len - root;
        for (unsigned i = reversed >> root; i < (1u << subBits); i += 1u << rest) sub[i] = symbol(s, rest);
    }
    return true;
}

struct TFixedTables {
    std::uint32_t Literal[LiteralTableSize];
    std::uint32_t Distance[DistanceTableSize];
    TFixedTables() {
        std::uint8_t lengths[288];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        BuildTable(lengths, 288, LiteralRoot, LiteralSymbol, Literal);
        std::fill(lengths, lengths + 32, 5);
        BuildTable(lengths, 32, DistanceRoot, DistanceSymbol, Distance);
    }
};

const TFixedTables& FixedTables() {
    static const TFixedTables tables;
    return tables;
}

std::uint64_t LoadLE64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

enum class TResult { Done, Unsure, Go };

class TInflater {
public:
    TInflater(std::span<const std::uint8_t> in, std::span<const std::size_t> ends, std::span<std::uint8_t> out)
        : In(in.data()), InSize(in.size()), Ends(ends), Out(out.data()), OutSize(out.size()), Limit(std::uint64_t{in.size()} * 8) {}

    TResult Run();

private:
    // Bits taken so far; Pos counts bytes past the input as zeros.
    std::uint64_t Taken() const { return std::uint64_t{Pos} * 8 - Count; }
    bool Has(unsigned bits) const { return Taken() + bits <= Limit; }
    void Drop(unsigned bits) {
        Buf >>= bits;
        Count -= bits;
    }
    // At least 56 bits in Buf (zeros past the input).
    void Refill() {
        if (Pos + 8 <= InSize) {
            Buf |= LoadLE64(In + Pos) << Count;
            Pos += (63 - Count) >> 3;
            Count |= 56;
            return;
        }
        while (Count < 56) {
            Buf |= std::uint64_t{Pos < InSize ? In[Pos] : 0u} << Count;
            ++Pos;
            Count += 8;
        }
    }
    // Out of bits: before the last byte the data is short; after it, zlib
    // would wait for more input, having found nothing wrong.
    TResult Short() const { return Full ? TResult::Done : TResult::Unsure; }
    // The next code of a table, taken; false when it runs past the limit.
    bool Code(const std::uint32_t* table, unsigned root, std::uint32_t& e) {
        Refill();
        e = table[Buf & Mask(root)];
        if (KindOf(e) == KLink) {
            if (!Has(root)) return false;
            Drop(root);
            e = table[ValueOf(e) + (Buf & Mask(ExtraOf(e)))];
        }
        if (!Has(LengthOf(e))) return false;
        Drop(LengthOf(e));
        return true;
    }

    TResult Header();
    TResult Stored();
    TResult Dynamic();
    TResult Codes(const std::uint32_t* literal, const std::uint32_t* distance);
    TResult Fast(const std::uint32_t* literal, const std::uint32_t* distance, bool& ended);
    TResult ReachedEnd();
    TResult Check();

    const std::uint8_t* In;
    std::size_t InSize;
    std::span<const std::size_t> Ends;
    std::uint8_t* Out;
    std::size_t OutSize;
    std::size_t OutPos = 0;
    std::size_t Pos = 0;
    std::uint64_t Buf = 0;
    unsigned Count = 0;
    std::uint64_t Limit;
    bool Full = false;
    std::uint32_t Literal[LiteralTableSize];
    std::uint32_t Distance[DistanceTableSize];
};

TResult TInflater::Run() {
    if (OutSize == 0 || Ends.empty() || Ends.back() != InSize) return TResult::Unsure;
    if (TResult r = Header(); r != TResult::Go) return r;
    for (;;) {
        Refill();
        if (!Has(3)) return Short();
        const bool last = Buf & 1;
        const unsigned type = (Buf >> 1) & 3;
        Drop(3);
        TResult r = TResult::Go;
        if (type == 0) {
            r = Stored();
        } else if (type == 1) {
            r = Codes(FixedTables().Literal, FixedTables().Distance);
        } else if (type == 2) {
            r = Dynamic();
            if (r == TResult::Go) r = Codes(Literal, Distance);
        } else {
            return TResult::Unsure;
        }
        if (r != TResult::Go) return r;
        // The block ended; the stream ends with the last one.
        if (last) return Check();
    }
}

TResult TInflater::Header() {
    Refill();
    if (!Has(16)) return TResult::Unsure;
    const unsigned cmf = Buf & 0xFF, flg = (Buf >> 8) & 0xFF;
    // A preset dictionary is zlib's to refuse.
    if ((cmf * 256 + flg) % 31 != 0 || (cmf & 15) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0) return TResult::Unsure;
    Drop(16);
    return TResult::Go;
}

// The last byte is out: from here on only what zlib would still judge in the
// same call, with the rest of the piece that holds the last byte it took.
TResult TInflater::ReachedEnd() {
    Full = true;
    const std::uint64_t taken = (Taken() + 7) / 8;
    auto end = std::lower_bound(Ends.begin(), Ends.end(), taken);
    // Ending exactly at a piece, the reader may hand zlib the next one first;
    // judging with more input is never laxer. With none, it would refuse.
    if (end != Ends.end() && *end == taken) ++end;
    if (end == Ends.end()) return TResult::Unsure;
    Limit = std::uint64_t{*end} * 8;
    return TResult::Go;
}

TResult TInflater::Check() {
    if (!Full) return TResult::Unsure;
    Drop(Count & 7);
    Refill();
    if (!Has(32)) return TResult::Done;
    const std::uint32_t stored = __builtin_bswap32(static_cast<std::uint32_t>(Buf));
    // libdeflate's Adler-32 is several times zlib's; the value is the same.
    return stored == libdeflate_adler32(1, Out, OutSize) ? TResult::Done : TResult::Unsure;
}

TResult TInflater::Stored() {
    Drop(Count & 7);
    Refill();
    if (!Has(32)) return Short();
    const unsigned length = Buf & 0xFFFF;
    if (length != (~(Buf >> 16) & 0xFFFF)) return TResult::Unsure;
    Drop(32);
    // Byte-aligned: restart the bit buffer at the next input byte.
    Pos -= Count / 8;
    Buf = 0;
    Count = 0;
    if (length == 0) return TResult::Go;
    if (Full) return TResult::Done;
    const std::size_t take = std::min<std::size_t>(length, OutSize - OutPos);
    if (take > InSize - Pos) return TResult::Unsure;
    std::memcpy(Out + OutPos, In + Pos, take);
    Pos += take;
    OutPos += take;
    if (OutPos == OutSize) {
        if (TResult r = ReachedEnd(); r != TResult::Go) return r;
        if (take < length) return TResult::Done;
    }
    return TResult::Go;
}

TResult TInflater::Dynamic() {
    Refill();
    if (!Has(14)) return Short();
    const unsigned nlit = (Buf & 31) + 257, ndist = ((Buf >> 5) & 31) + 1, ncode = ((Buf >> 10) & 15) + 4;
    Drop(14);
    if (nlit > 286 || ndist > 30) return TResult::Unsure;
    std::uint8_t codeLengths[19] = {};
    for (unsigned i = 0; i < ncode; ++i) {
        Refill();
        if (!Has(3)) return Short();
        codeLengths[LengthsOrder[i]] = Buf & 7;
        Drop(3);
    }
    std::uint32_t lengthsTable[1u << LengthsRoot];
    if (!BuildTable(codeLengths, 19, LengthsRoot, LengthsSymbol, lengthsTable)) return TResult::Unsure;
    std::uint8_t lengths[320] = {};
    const unsigned total = nlit + ndist;
    for (unsigned have = 0; have < total;) {
        Refill();
        const std::uint32_t e = lengthsTable[Buf & Mask(LengthsRoot)];
        const unsigned len = LengthOf(e), sym = ValueOf(e);
        if (sym < 16) {
            if (!Has(len)) return Short();
            Drop(len);
            lengths[have++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        const unsigned extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
        if (!Has(len + extra)) return Short();
        Drop(len);
        if (sym == 16 && have == 0) return TResult::Unsure;
        const unsigned repeat = (sym == 18 ? 11 : 3) + unsigned(Buf & Mask(extra));
        Drop(extra);
        if (have + repeat > total) return TResult::Unsure;
        const std::uint8_t value = sym == 16 ? lengths[have - 1] : 0;
        std::fill(lengths + have, lengths + have + repeat, value);
        have += repeat;
    }
    if (lengths[256] == 0) return TResult::Unsure;
    if (!BuildTable(lengths, nlit, LiteralRoot, LiteralSymbol, Literal)) return TResult::Unsure;
    if (!BuildTable(lengths + nlit, ndist, DistanceRoot, DistanceSymbol, Distance)) return TResult::Unsure;
    return TResult::Go;
}

// Room for a longest match plus the over-copy of whole words.
constexpr std::size_t OutSlack = 258 + 32;

TResult TInflater::Fast(const std::uint32_t* literal, const std::uint32_t* distance, bool& ended) {
    if (OutSize - OutPos <= OutSlack || InSize < 8) return TResult::Go;
    std::uint8_t* out = Out + OutPos;
    std::uint8_t* const outStart = Out;
    std::uint8_t* const outStop = Out + OutSize - OutSlack;
    std::uint64_t buf = Buf;
    unsigned count = Count;
    std::size_t pos = Pos;
    const std::size_t posStop = InSize - 8;
    TResult result = TResult::Go;
    const auto drop = [&](unsigned bits) {
        buf >>= bits;
        count -= bits;
    };
    // The next code of a table, from its root or through a sub-table.
    const auto decode = [&](const std::uint32_t* table, unsigned root) {
        std::uint32_t e = table[buf & Mask(root)];
        if (KindOf(e) == KLink) {
            drop(root);
            e = table[ValueOf(e) + (buf & Mask(ExtraOf(e)))];
        }
        drop(LengthOf(e));
        return e;
    };
    // One refill gives 56 bits: a length code with its extra bits and a
    // distance code with its extra bits take at most 48.
    while (out < outStop && pos <= posStop) {
        buf |= LoadLE64(In + pos) << count;
        pos += (63 - count) >> 3;
        count |= 56;
        std::uint32_t e = decode(literal, LiteralRoot);
        if (KindOf(e) == KLiteral) {
            *out++ = static_cast<std::uint8_t>(ValueOf(e));
            // Up to two more literals of the root table fit in what is left.
            e = literal[buf & Mask(LiteralRoot)];
            if (KindOf(e) != KLiteral) continue;
            drop(LengthOf(e));
            *out++ = static_cast<std::uint8_t>(ValueOf(e));
            e = literal[buf & Mask(LiteralRoot)];
            if (KindOf(e) != KLiteral) continue;
            drop(LengthOf(e));
            *out++ = static_cast<std::uint8_t>(ValueOf(e));
            continue;
        }
        if (KindOf(e) == KEnd) {
            ended = true;
            break;
        }
        if (KindOf(e) != KLength) {
            result = TResult::Unsure;
            break;
        }
        const std::size_t length = ValueOf(e) + (buf & Mask(ExtraOf(e)));
        drop(ExtraOf(e));
        const std::uint32_t d = decode(distance, DistanceRoot);
        if (KindOf(d) != KDistance) {
            result = TResult::Unsure;
            break;
        }
        const std::size_t dist = ValueOf(d) + (buf & Mask(ExtraOf(d)));
        drop(ExtraOf(d));
        if (dist > std::size_t(out - outStart)) {
            result = TResult::Unsure;
            break;
        }
        const std::uint8_t* src = out - dist;
        std::uint8_t* const end = out + length;
        if (dist >= 16) {
            do {
                std::memcpy(out, src, 16);
                out += 16;
                src += 16;
            } while (out < end);
        } else if (dist >= 8) {
            do {
                std::memcpy(out, src, 8);
                out += 8;
                src += 8;
            } while (out < end);
        } else if (dist == 1) {
            std::memset(out, *src, length);
        } else {
            // Short periods: copy bytes until the run spans a whole number
            // of periods of at least 8 bytes, then words from that far back.
            const std::size_t step = (8 + dist - 1) / dist * dist;
            std::uint8_t* at = out;
            while (at < end && std::size_t(at - out) < step) *at++ = *src++;
            while (at < end) {
                std::memcpy(at, at - step, 8);
                at += 8;
            }
        }
        out = end;
    }
    OutPos = std::size_t(out - Out);
    Buf = buf;
    Count = count;
    Pos = pos;
    return result;
}

TResult TInflater::Codes(const std::uint32_t* literal, const std::uint32_t* distance) {
    for (;;) {
        if (!Full) {
            bool ended = false;
            if (TResult r = Fast(literal, distance, ended); r != TResult::Go) return r;
            if (ended) return TResult::Go;
        }
        std::uint32_t e;
        if (!Code(literal, LiteralRoot, e)) return Short();
        const unsigned kind = KindOf(e);
        if (kind == KEnd) return TResult::Go;
        if (kind == KLiteral) {
            // zlib takes the code after the last byte but does not judge it.
            if (Full) return TResult::Done;
            Out[OutPos++] = static_cast<std::uint8_t>(ValueOf(e));
            if (OutPos == OutSize)
                if (TResult r = ReachedEnd(); r != TResult::Go) return r;
            continue;
        }
        if (kind != KLength) return TResult::Unsure;
        if (!Has(ExtraOf(e))) return Short();
        const std::size_t length = ValueOf(e) + (Buf & Mask(ExtraOf(e)));
        Drop(ExtraOf(e));
        std::uint32_t d;
        if (!Code(distance, DistanceRoot, d)) return Short();
        if (KindOf(d) != KDistance) return TResult::Unsure;
        // Past the last byte zlib checks the distance code, nothing further.
        if (Full) return TResult::Done;
        if (!Has(ExtraOf(d))) return TResult::Unsure;
        const std::size_t dist = ValueOf(d) + (Buf & Mask(ExtraOf(d)));
        Drop(ExtraOf(d));
        if (dist > OutPos) return TResult::Unsure;
        const std::size_t take = std::min(length, OutSize - OutPos);
        for (std::size_t i = 0; i < take; ++i, ++OutPos) Out[OutPos] = Out[OutPos - dist];
        if (OutPos == OutSize) {
            if (TResult r = ReachedEnd(); r != TResult::Go) return r;
            if (take < length) return TResult::Done;
        }
    }
}

}  // namespace

bool InflateExact(std::span<const std::uint8_t> In, std::span<const std::size_t> PieceEnds, std::span<std::uint8_t> Out) {
    auto inflater = std::make_unique<TInflater>(In, PieceEnds, Out);
    return inflater->Run() == TResult::Done;
}

}  // namespace skorvan
