// The decoder against the one it replaced, which pushed every value of a
// code's string on a stack and handed them out one at a time. That decoder
// is kept here as the reference: for crafted and mutated code streams both
// must give the same pixels, warnings, error and stream position.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include "GIFFixtures.h"
#include "image/SysUtils.h"

using namespace skorvan;
using namespace skorvan::giftest;

namespace {

// Runs each code stream through two LZW decoders and compares what they leave behind. Codes packs
// a list of codes into bytes, SubBlocks cuts them up, and ExpectSame hands the result to
// Reference, which drives TStackDecoder one value at a time, and to Decoded, which calls
// TGIFSubImage::Decompress. Both return a TOutcome that is filled in even when decoding throws, so
// failed streams are compared like good ones. TStackDecoder yields bare values; Reference places
// them in rows and skips leftover image data, so those two have to be changed together.
constexpr int TableSize = 4096;
constexpr int StackSize = 8192;

using TWarnings = std::vector<std::string>;

// Expects the stream to stand at a length byte and leaves it just after the zero length that ends
// the data, or at the end of the stream if there is none. Seeking no further than what remains
// keeps an overstated length from moving past the end.
void SkipSubBlocks(TStream& Stream) {
    std::uint8_t length = 0;
    while (Stream.Read(&length, 1) == 1 && length != 0)
        Stream.Seek(std::min<std::int64_t>(length, Stream.Remaining()), soCurrent);
}

// Codes below FClearCode are roots standing for one value; from FClearCode + 2 up, a code is a
// table entry made of a prefix code and one suffix value. Walking from a code back to its root
// yields the string last value first, and the stack turns it round. One string takes at most 4098
// slots: one for a code not yet in the table, TableSize steps and the root.
class TStackDecoder {
public:
    TStackDecoder(TWarnings& Warnings, TStream& Stream, int MinCodeSize)
        : FWarnings(Warnings), FStream(Stream), FMinCodeSize(MinCodeSize), FClearCode(1 << MinCodeSize),
          FEndCode(FClearCode + 1), FStack(StackSize) {}

    // Hands out the rest of the last string before another code is decoded, so NextValue starts
    // with an empty stack. A result of -1 means the data ended, -2 that the end code came.
    int ReadValue() {
        if (FStackTop > 0) return FStack[std::size_t(--FStackTop)];
        return NextValue();
    }
    // Once this is true the caller must not skip sub-blocks again: the next byte already belongs
    // to whatever follows the image data.
    bool ZeroBlockSeen() const { return FZeroBlockSeen; }

private:
    void Push(int Value) {
        if (FStackTop >= StackSize) throw GIFException(sDecodeCircular);
        FStack[std::size_t(FStackTop++)] = Value;
    }

    int NextValue() {
        int code = GetCode(FCodeSize);
        if (code < 0) return code;
        if (code == FClearCode) {
            for (int i = 0; i < FClearCode; ++i) {
                FPrefix[std::size_t(i)] = 0;
                FSuffix[std::size_t(i)] = i;
            }
            // Entries of the old table go back to prefix 0 and suffix 0, so a code not yet in the
            // new table walks to root 0 and not along stale links. On the first call FNextCode is
            // 0 and the loop does nothing.
            for (int i = FClearCode; i < FNextCode; ++i) FPrefix[std::size_t(i)] = FSuffix[std::size_t(i)] = 0;
            FCodeSize = FMinCodeSize + 1;
            FSizeLimit = 2 * FClearCode;
            FNextCode = FClearCode + 2;
            FStackTop = 0;
            // The code after a clear is returned as it stands, even if it is the end code or not
            // in the table; further clear codes are passed over. If the data ends here, -1 goes
            // into FOldCode as well.
            do code = GetCode(FCodeSize);
            while (code == FClearCode);
            FFirstCode = FOldCode = code;
            return code;
        }
        if (code == FEndCode) {
            // The current sub-block is already in FBuffer, so the stream stands at a length byte
            // and the rest can be skipped from there.
            if (!FZeroBlockSeen) SkipSubBlocks(FStream);
            FZeroBlockSeen = true;
            return -2;
        }
        if (FOldCode < 0) return -1;
        // code is replaced below when it is not in the table, but FOldCode has to become the code
        // as it was read.
        const int inCode = code;
        // A code not yet in the table stands for the previous string plus that string's first
        // value, which comes out last and so is pushed first. With minimum code size 2 and codes
        // 3, 6 after a clear, 6 equals FNextCode: 3 is pushed, code becomes 3 and is pushed again
        // as the root. The output is 3, 3 and entry 6 gets prefix 3, suffix 3.
        if (code >= FNextCode) {
            Push(FFirstCode);
            code = FOldCode;
        }
        // Two checks end a walk that never reaches a root: the prefix test catches an entry that
        // is its own prefix at once, and the step count catches longer cycles.
        int steps = 0;
        while (code >= FClearCode) {
            if (++steps > TableSize) throw GIFException(sDecodeCircular);
            Push(FSuffix[std::size_t(code)]);
            const int prefix = FPrefix[std::size_t(code)];
            if (prefix == code) throw GIFException(sDecodeCircular);
            code = prefix;
        }
        FFirstCode = FSuffix[std::size_t(code)];
        Push(FFirstCode);
        // The new entry is the previous string plus the first value of this one. With entry 4095
        // taken, nothing more is added and the width stays as it is until a clear code.
        if (FNextCode <= TableSize - 1) {
            FPrefix[std::size_t(FNextCode)] = FOldCode;
            FSuffix[std::size_t(FNextCode)] = FFirstCode;
            ++FNextCode;
            // Codes widen as soon as the next entry needs another bit. For minimum code size 2,
            // storing entry 7 makes FNextCode 8, so the limit goes from 8 to 16 and the width from
            // 3 to 4. Growth stops at a limit of 4096, which is 12 bits.
            if (FNextCode >= FSizeLimit && FSizeLimit <= TableSize - 1) {
                FSizeLimit *= 2;
                ++FCodeSize;
            }
        }
        // A code past the table is remembered too, so the next entry can end up with itself as
        // prefix.
        FOldCode = inCode;
        return FStack[std::size_t(--FStackTop)];
    }

    int GetCode(int N) {
        // The first call reports a clear code without reading a bit, which sets up the table even
        // for data that does not begin with one.
        if (FFresh) {
            FFresh = false;
            return FClearCode;
        }
        while (FCurBit + N > FLastBit) {
            if (FDone) {
                // A remainder shorter than one code ends the data silently; the warning is for
                // data that ended exactly on a code.
                if (FCurBit >= FLastBit) FWarnings.push_back(sDecodeTooFewBits);
                return -1;
            }
            // Moves the unread bytes to the front. Fewer than 12 bits are unread, and up to 7 used
            // ones share their first byte, so at most 18 bits, or 2 bytes, are kept.
            const int keepFrom = FCurBit / 8;
            const int keep = FLastByte - keepFrom;
            std::memmove(FBuffer.data(), FBuffer.data() + keepFrom, std::size_t(keep));
            FCurBit -= keepFrom * 8;
            FLastByte = keep;
            FLastBit = keep * 8;
            std::uint8_t length = 0;
            // A stream that ends without a terminator gives -1 and no warning, and FZeroBlockSeen
            // stays false.
            if (FStream.Read(&length, 1) != 1) return -1;
            if (length == 0) {
                FZeroBlockSeen = FDone = true;
                continue;
            }
            const std::int64_t left = FStream.Remaining();
            int count = length;
            // A length larger than what the stream holds is cut to the bytes present, and those
            // are still decoded.
            if (count > left) {
                FWarnings.push_back(sOutOfData);
                count = static_cast<int>(left);
            }
            ReadExact(FStream, FBuffer.data() + FLastByte, count);
            FLastByte += count;
            FLastBit = FLastByte * 8;
        }
        const int at = FCurBit / 8;
        // A 12-bit code starting at bit 7 spans 19 bits, hence three bytes. A code can also start
        // in the last byte read, so FBuffer has two spare bytes behind the 2 kept and the 255 of a
        // sub-block.
        const std::uint32_t bits = FBuffer[std::size_t(at)] | (FBuffer[std::size_t(at) + 1] << 8) |
                                   (std::uint32_t{FBuffer[std::size_t(at) + 2]} << 16);
        const int code = static_cast<int>((bits >> (FCurBit % 8)) & ((1u << N) - 1));
        FCurBit += N;
        return code;
    }

    TWarnings& FWarnings;
    TStream& FStream;
    const int FMinCodeSize, FClearCode, FEndCode;
    int FCodeSize = 0, FSizeLimit = 0, FNextCode = 0, FFirstCode = -1, FOldCode = -1;
    std::array<int, TableSize> FPrefix{}, FSuffix{};
    std::vector<int> FStack;
    int FStackTop = 0;
    std::array<std::uint8_t, 2 + 255 + 2> FBuffer{};
    int FCurBit = 0, FLastBit = 0, FLastByte = 0;
    bool FDone = false, FZeroBlockSeen = false, FFresh = true;
};

struct TOutcome {
    std::vector<std::uint8_t> Pixels;
    TWarnings Warnings;
    std::string Error;
    std::int64_t Position = 0;
    bool operator==(const TOutcome&) const = default;
};

struct TFrameCase {
    int Width, Height;
    bool Interlaced;
    int Fill;  // the transparent index, or -1 for none
};

TMemoryStream StreamOf(const Bytes& data) {
    TMemoryStream s;
    s.WriteBlock(data.data(), static_cast<std::int64_t>(data.size()));
    s.SetPosition(0);
    return s;
}

TOutcome Reference(const TFrameCase& f, const Bytes& data) {
    TOutcome out;
    TMemoryStream s = StreamOf(data);
    const std::uint8_t fill = static_cast<std::uint8_t>(std::max(f.Fill, 0));
    try {
        std::uint8_t m = 0;
        const bool hasData = s.Read(&m, 1) == 1;
        // With size 11 the first codes are 12 bits wide, the widest that a table of 4096 entries
        // can take.
        if (hasData && m > 11) throw GIFException(sBadCodeSize);
        // Pixels that no code reaches keep this value. A stream without even the code size byte is
        // no error and gives a frame of nothing else.
        out.Pixels.assign(std::size_t(f.Width) * std::size_t(f.Height), fill);
        if (hasData) {
            TStackDecoder decoder(out.Warnings, s, m);
            std::vector<int> rows;
            // Interlaced rows are stored in four passes; for a height of 5 the order is 0, 4, 2,
            // 1, 3.
            static constexpr int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < (f.Interlaced ? 4 : 1); ++pass)
                for (int y = f.Interlaced ? start[pass] : 0; y < f.Height; y += f.Interlaced ? step[pass] : 1)
                    rows.push_back(y);
            bool ended = false;
            for (int y : rows) {
                for (int x = 0; x < f.Width && !ended; ++x) {
                    const int value = decoder.ReadValue();
                    if (value < 0)
                        ended = true;
                    else
                        out.Pixels[std::size_t(y) * std::size_t(f.Width) + std::size_t(x)] =
                            static_cast<std::uint8_t>(value);
                }
                if (ended) break;
            }
            // A full frame reads one more code (the end code, when well
            // formed); codes that stopped early leave nothing to read.
            if (!ended) decoder.ReadValue();
            // The frame was full before the end code or terminator came, so what is left of the
            // data still has to be passed over.
            if (!decoder.ZeroBlockSeen()) SkipSubBlocks(s);
        }
    } catch (const Exception& e) {
        out.Error = e.Message;
        // Decoded has no pixels when Decompress throws, so the ones written so far must go here
        // too.
        out.Pixels.clear();
    }
    out.Position = s.Position();
    return out;
}

TOutcome Decoded(const TFrameCase& f, const Bytes& data) {
    TOutcome out;
    TMemoryStream s = StreamOf(data);
    TGIFImage gif;
    gif.WarningHandler = [&](TPersistent*, TGIFSeverity, const std::string& m) { out.Warnings.push_back(m); };
    TGIFSubImage frame(&gif);
    TGIFGraphicControlExtension control(&frame);
    frame.Descriptor.Width = static_cast<std::uint16_t>(f.Width);
    frame.Descriptor.Height = static_cast<std::uint16_t>(f.Height);
    frame.Descriptor.PackedFields = f.Interlaced ? 0x40 : 0;
    if (f.Fill >= 0) {
        control.ControlRecord.TransparentColorIndex = static_cast<std::uint8_t>(f.Fill);
        frame.ControlExtension = &control;
        frame.HasTransparency = true;
    }
    try {
        frame.Decompress(s);
        out.Pixels = frame.Pixels;
    } catch (const Exception& e) {
        out.Error = e.Message;
    }
    // control is declared after frame and destroyed before it, so the pointer must not outlive
    // this point.
    frame.ControlExtension = nullptr;
    out.Position = s.Position();
    return out;
}

// Packs codes with the widths the decoder reads them at: every code but
// the first after a clear code adds an entry until the table is full.
// kClear and kEnd stand for the clear and end codes of m.
constexpr int kClear = -1, kEnd = -2;
Bytes Codes(int m, const std::vector<int>& codes) {
    const int clear = 1 << m;
    Bytes b;
    std::uint64_t bucket = 0;
    int bits = 0, width = m + 1, limit = 2 * clear, next = clear + 2;
    bool first = true;
    for (int c : codes) {
        const int code = c == kClear ? clear : c == kEnd ? clear + 1 : c;
        bucket |= std::uint64_t(code) << bits;
        bits += width;
        while (bits >= 8) {
            b.push_back(static_cast<std::uint8_t>(bucket));
            bucket >>= 8;
            bits -= 8;
        }
        // A clear code is itself written at the old width; the reset applies from the next code
        // on.
        if (code == clear) {
            width = m + 1, limit = 2 * clear, next = clear + 2, first = true;
        } else if (code != clear + 1) {
            // The order of the tests matters: next goes up only if this code adds an entry. For m
            // = 2, the codes clear, 1, 6, 7 take 3 bits each, then next reaches 8 and the
            // following code takes 4.
            if (!first && next <= TableSize - 1 && ++next >= limit && limit <= TableSize - 1) {
                limit *= 2;
                ++width;
            }
            first = false;
        }
    }
    // The unused high bits of the last byte are zero.
    if (bits > 0) b.push_back(static_cast<std::uint8_t>(bucket));
    return b;
}

// The codes of a well-formed stream: each the next free code (a run of one
// value), a code already in the table, or a root, so the strings grow long.
std::vector<int> GrowingCodes(int m, int count, std::mt19937& random) {
    const int clear = 1 << m;
    std::vector<int> codes = {kClear};
    int next = clear + 2;
    bool first = true;
    for (int i = 0; i < count; ++i) {
        int code;
        const unsigned pick = random() % 4;
        // Until the table has an entry there is nothing but a root to choose, and the last branch
        // would divide by zero.
        if (first || next == clear + 2)
            code = int(random() % unsigned(clear));
        else if (pick == 0 && next <= TableSize - 1)
            code = next;
        else if (pick == 1)
            code = int(random() % unsigned(clear));
        else
            code = clear + 2 + int(random() % unsigned(next - clear - 2));
        codes.push_back(code);
        if (!first && next <= TableSize - 1) ++next;
        first = false;
    }
    codes.push_back(kEnd);
    return codes;
}

TOutcome ExpectSame(const TFrameCase& f, const Bytes& data) {
    const TOutcome want = Reference(f, data), got = Decoded(f, data);
    EXPECT_EQ(got.Error, want.Error);
    EXPECT_EQ(got.Warnings, want.Warnings);
    EXPECT_EQ(got.Position, want.Position);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both pixel vectors in full.
    EXPECT_TRUE(got.Pixels == want.Pixels) << "pixels differ";
    return got;
}

TEST(GIFDecoderAgainstStackDecoder, CraftedCodeStreams) {
    std::vector<int> fullTable = {kClear, 1};
    for (int i = 0; i < 4094; ++i) fullTable.push_back(i % 3);  // fills the table: codes 6..4095
    std::vector<int> fullThenClear = fullTable;
    // 4095 and 4000 are looked up in the full table; after the clear, 6 and 7 must mean the new
    // entries.
    fullThenClear.insert(fullThenClear.end(), {4095, 4000, kClear, 2, 6, 7, kEnd});
    fullTable.insert(fullTable.end(), {4095, 4095, 4094, 17, 3, kEnd});
    const Bytes tail = {0x2C, 9, 9, 0x3B};  // what follows the frame: its position must not move

    const struct {
        const char* Name;
        int M;
        std::vector<int> Codes;
    } cases[] = {
        {"plain codes and the next free code", 2, {kClear, 1, 6, 7, 2, 8, 10, kEnd}},
        {"the next free code at once (a run)", 2, {kClear, 3, 6, 7, 8, 9, 10, 11, kEnd}},
        {"clear codes mid-stream and in a row", 2, {kClear, 1, 6, kClear, kClear, 2, 6, 7, kClear, 3, kEnd}},
        {"a code past the next free one", 2, {kClear, 1, 2, 9, 3, 7, 10, 12, kEnd}},
        {"a code far past the next free one", 8, {kClear, 65, 66, 400, 258, 259, 260, kEnd}},
        {"after a clear, the end code as first pixel", 2, {kClear, kEnd, 6, 1, 7, kEnd}},
        {"after a clear, a code not in the table as first pixel", 2, {kClear, 7, 1, 6, 2, 8, kEnd}},
        {"a table that loops", 2, {kClear, 7, 7, 7, 7, kEnd}},
        {"the end code early", 2, {kClear, 1, 2, kEnd, 3, 3, 3}},
        {"no end code", 2, {kClear, 1, 6, 7, 8}},
        {"the last string running past the frame as the data ends", 3, {kClear, 1, 1, 10}},
        {"more codes than pixels", 2, {kClear, 1, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, kEnd}},
        {"the table full at 4096", 2, fullTable},
        {"the table full, then cleared", 2, fullThenClear},
        {"minimum code size 0", 0, {kClear, 0, 3, 4, 0, 5, kEnd}},
        {"minimum code size 11", 11, {kClear, 2047, 4000, 2050, 2051, 3, kEnd}},
    };
    // The small frames fill up while codes are left, and 0 x 4 takes no pixel at all. 64 x 64
    // needs 4096 values: the full-table lists give 4095 single ones first, so the last pixel comes
    // from the code 4095 after them.
    const TFrameCase frames[] = {{5, 3, false, -1}, {3, 5, true, 2}, {4, 9, true, -1},
                                 {1, 1, false, 1},  {0, 4, false, -1}, {3, 1, false, -1},
                                 {64, 64, false, 3}};
    for (const auto& c : cases) {
        const Bytes codes = Codes(c.M, c.Codes), blocks = SubBlocks(codes);
        // The last layout has no tail and lacks the terminator and one data byte, so its final
        // length promises a byte more than there is.
        const Bytes layouts[] = {
            Bytes{std::uint8_t(c.M)} + blocks + tail,
            Bytes{std::uint8_t(c.M)} + SubBlocks(codes, 1) + tail,
            // Zero-length sub-block inside the data.
            Bytes{std::uint8_t(c.M)} + SubBlocks(Bytes(codes.begin(), codes.begin() + long(codes.size() / 2))) +
                SubBlocks(Bytes(codes.begin() + long(codes.size() / 2), codes.end())) + tail,
            // The stream ends inside a sub-block.
            Bytes{std::uint8_t(c.M)} + Bytes(blocks.begin(), blocks.end() - 2),
        };
        for (std::size_t l = 0; l < std::size(layouts); ++l)
            for (const TFrameCase& f : frames) {
                SCOPED_TRACE(testing::Message() << c.Name << ", layout " << l << ", frame " << f.Width << "x"
                                                << f.Height << (f.Interlaced ? " interlaced" : ""));
                const TOutcome got = ExpectSame(f, layouts[l]);
                // Both decoders could agree on a wrong place: with the data
                // in one run of sub-blocks, whatever the codes, the frame
                // ends at its terminator.
                if (l < 2 && got.Error.empty()) {
                    EXPECT_EQ(got.Position, static_cast<std::int64_t>(layouts[l].size() - tail.size()));
                }
            }
    }
}

TEST(GIFDecoderAgainstStackDecoder, GrowingAndMutatedStreams) {
    // The fixed seed gives the same streams on each run. Adding or removing a draw changes all the
    // rounds after it.
    std::mt19937 random(13);
    for (int round = 0; round < 300; ++round) {
        const int m = int(random() % 9);
        const std::vector<int> codes = GrowingCodes(m, 50 + int(random() % 3000), random);
        Bytes data = Codes(m, codes);
        // Most rounds flip a few bits, which reaches codes past the table,
        // stray clear and end codes and loops from a valid start.
        if (round % 3 != 0)
            for (int flips = 1 + int(random() % 4); flips > 0; --flips)
                data[random() % data.size()] ^= std::uint8_t(1u << (random() % 8));
        // Sub-blocks of 1 to 255 bytes move the places where a code runs across a block boundary.
        const Bytes file = Bytes{std::uint8_t(m)} + SubBlocks(data, 1 + random() % 255) + Bytes{0x3B};
        const int w = 1 + int(random() % 300), h = 1 + int(random() % 200);
        const TFrameCase f = {w, h, random() % 2 == 0, int(random() % 3) - 1};
        SCOPED_TRACE(testing::Message() << "round " << round);
        ExpectSame(f, file);
    }
}

}  // namespace
