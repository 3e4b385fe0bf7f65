// The variable-length-code LZW of GIF image data: the decoder behind
// TGIFSubImage::Decompress and the encoder behind TGIFSubImage::Compress.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "gif/GIFImage.h"

namespace skorvan {

namespace {

constexpr int TableSize = 4096;  // codes never exceed 12 bits
constexpr int StackSize = 8192;

// Rows of an image in the order its data stores them: four passes when
// interlaced (every 8th row from 0, every 8th from 4, every 4th from 2,
// every 2nd from 1), else top to bottom.
std::vector<int> RowOrder(int Height, bool Interlaced) {
    std::vector<int> rows;
    rows.reserve(std::size_t(std::max(Height, 0)));
    if (!Interlaced) {
        for (int y = 0; y < Height; ++y) rows.push_back(y);
        return rows;
    }
    static constexpr int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < Height; y += step[pass]) rows.push_back(y);
    return rows;
}

// Skips data sub-blocks up to and including the zero-length one.
void SkipSubBlocks(TStream& Stream) {
    std::uint8_t length = 0;
    while (Stream.Read(&length, 1) == 1 && length != 0)
        Stream.Seek(std::min<std::int64_t>(length, Stream.Remaining()), soCurrent);
}

// Decodes codes straight into the frame's pixels in stored order. A code's
// string is always somewhere in the pixels already written, so it is copied
// from there whole: each table entry keeps where its string was written, its
// length and first value. Hostile streams can make entries that point at
// codes not yet in the table (a code past the next free one, or a first code
// after a clear that is no pixel); such a table is then walked entry by
// entry as a chain, as strings change when those codes are filled in, until
// the next clear code.
class TLZWDecoder {
public:
    TLZWDecoder(TGIFSubImage& Frame, TStream& Stream, int MinCodeSize)
        : FFrame(Frame), FStream(Stream), FMinCodeSize(MinCodeSize), FClearCode(1 << MinCodeSize),
          FEndCode(FClearCode + 1) {}

    // Writes the values of the codes into Out[0, Count) until it is full,
    // the data runs out or the end code comes; answers how many were written.
    std::size_t Decode(std::uint8_t* Out, std::size_t Count) {
        FOut = Out;
        FCount = Count;
        std::size_t at = 0;
        while (at < Count) {
            const int made = NextString(Out, at, Count);
            if (made < 0) {
                FStopped = true;
                return at;
            }
            if (std::size_t(made) > Count - at) {
                FCutShort = true;
                return Count;
            }
            at += std::size_t(made);
        }
        return at;
    }

    // Reads one more code, which is the end code in a well-formed stream,
    // unless the last string did not fit the frame or the codes already
    // stopped: past an end code comes the next block, not more codes.
    void Finish() {
        if (!FCutShort && !FStopped) NextString(FOut, FCount, FCount);
    }

    bool ZeroBlockSeen() const { return FZeroBlockSeen; }

private:
    // Decodes one code and writes its string at Out[At, Limit); answers the
    // string's whole length (which may pass Limit), -1 when the data ran out,
    // -2 at the end code.
    int NextString(std::uint8_t* Out, std::size_t At, std::size_t Limit) {
        int code = GetCode(FCodeSize);
        if (code < 0) return code;
        if (code == FClearCode) {
            // Entries below the clear code are only ever written here, so
            // once is enough; entries from FNextCode up were never written
            // since the tables were last zero. A run of clear codes thus
            // costs nothing per entry.
            if (!FRootsSet) {
                for (int i = 0; i < FClearCode; ++i) {
                    FPrefix[i] = 0;
                    FSuffix[i] = FFirst[i] = i;
                    FLength[i] = 1;
                }
                FRootsSet = true;
            }
            for (int i = FClearCode; i < FNextCode; ++i) FPrefix[i] = FSuffix[i] = 0;
            FCodeSize = FMinCodeSize + 1;
            FSizeLimit = 2 * FClearCode;
            FNextCode = FClearCode + 2;
            do code = GetCode(FCodeSize);
            while (code == FClearCode);
            // Any value, even the end code or a code not yet in the table,
            // is taken as the pixel; a code that is no pixel leaves the table
            // pointing at an unset entry.
            FFirstCode = FOldCode = code;
            if (code < 0) return code;
            FChained = code >= FClearCode;
            if (At < Limit) Out[At] = static_cast<std::uint8_t>(code);
            return 1;
        }
        if (code == FEndCode) {
            if (!FZeroBlockSeen) SkipSubBlocks(FStream);
            FZeroBlockSeen = true;
            return -2;
        }
        if (FOldCode < 0) return -1;
        // A code past the next free one makes entries that point at unset ones.
        if (code > FNextCode) FChained = true;
        return FChained ? ChainedString(code, Out, At, Limit) : CopiedString(code, Out, At, Limit);
    }

    // A code of a table whose every entry points at an earlier one: its
    // string (or, for the next free code, the last string and its first
    // value) is copied from where it was written.
    int CopiedString(int Code, std::uint8_t* Out, std::size_t At, std::size_t Limit) {
        const std::size_t room = Limit - At;
        const int old = FOldCode;
        int length;
        if (Code == FNextCode) {
            const int oldLength = WriteString(old, Out, At, room);
            length = oldLength + 1;
            if (std::size_t(oldLength) < room) Out[At + std::size_t(oldLength)] = static_cast<std::uint8_t>(FFirstCode);
        } else {
            length = WriteString(Code, Out, At, room);
            FFirstCode = FFirst[Code];
        }
        if (FNextCode <= TableSize - 1) {
            const int oldLength = FLength[old];
            const int n = FNextCode;
            FPrefix[n] = old;
            FSuffix[n] = FFirstCode;
            FFirst[n] = FFirst[old];
            FLength[n] = oldLength + 1;
            // The last string was written just before this one, which
            // begins with the new entry's last value.
            FWhere[n] = At - std::size_t(oldLength);
            Grow();
        }
        FOldCode = Code;
        return length;
    }

    // Writes at most Room values of Code's string at Out[At]; answers its length.
    int WriteString(int Code, std::uint8_t* Out, std::size_t At, std::size_t Room) {
        if (Code < FClearCode) {
            if (Room > 0) Out[At] = static_cast<std::uint8_t>(FSuffix[Code]);
            return 1;
        }
        const int length = FLength[Code];
        // Strings written lie wholly before At, so the copy never overlaps.
        const std::size_t n = std::min(std::size_t(length), Room);
        if (n > 0) std::memcpy(Out + At, Out + FWhere[Code], n);
        return length;
    }

    // A code of a table that may point at unset entries or loop: its string
    // is gathered by walking the chain of prefixes, then written in order.
    [[gnu::noinline]] int ChainedString(int Code, std::uint8_t* Out, std::size_t At, std::size_t Limit) {
        int top = 0;
        int* stack = FStack;
        const int inCode = Code;
        if (Code >= FNextCode) {
            stack[top++] = FFirstCode;
            Code = FOldCode;
        }
        // No string is longer than the table; a longer chain loops.
        int steps = 0;
        while (Code >= FClearCode) {
            if (++steps > TableSize || top >= StackSize) throw GIFException(sDecodeCircular);
            stack[top++] = FSuffix[Code];
            const int prefix = FPrefix[Code];
            if (prefix == Code) throw GIFException(sDecodeCircular);
            Code = prefix;
        }
        FFirstCode = FSuffix[Code];
        if (top >= StackSize) throw GIFException(sDecodeCircular);
        stack[top++] = FFirstCode;

        if (FNextCode <= TableSize - 1) {
            FPrefix[FNextCode] = FOldCode;
            FSuffix[FNextCode] = FFirstCode;
            Grow();
        }
        FOldCode = inCode;
        const std::size_t n = std::min(std::size_t(top), Limit - At);
        for (std::size_t i = 0; i < n; ++i) Out[At + i] = static_cast<std::uint8_t>(stack[top - 1 - int(i)]);
        return top;
    }

    // Takes the next free code and widens the codes when it reaches their size.
    void Grow() {
        ++FNextCode;
        if (FNextCode >= FSizeLimit && FSizeLimit <= TableSize - 1) {
            FSizeLimit *= 2;
            ++FCodeSize;
        }
    }

    // The next code of N bits, least significant bit first, or -1.
    int GetCode(int N) {
        if (FFresh) {
            // Decoding always begins as after a clear code.
            FFresh = false;
            return FClearCode;
        }
        // Sub-blocks may be shorter than a code: refill until the code is whole.
        while (FCurBit + N > FLastBit) {
            if (FDone) {
                if (FCurBit >= FLastBit) FFrame.Warning(gsWarning, sDecodeTooFewBits);
                return -1;
            }
            // Keep the bytes that still hold unread bits (at most two).
            const int keepFrom = FCurBit / 8;
            const int keep = FLastByte - keepFrom;
            std::memmove(FBuffer, FBuffer + keepFrom, std::size_t(keep));
            FCurBit -= keepFrom * 8;
            FLastByte = keep;
            FLastBit = keep * 8;

            std::uint8_t length = 0;
            if (FStream.Read(&length, 1) != 1) return -1;
            if (length == 0) {
                FZeroBlockSeen = FDone = true;
                continue;
            }
            const std::int64_t left = FStream.Remaining();
            int count = length;
            if (count > left) {
                FFrame.Warning(gsWarning, sOutOfData);
                count = static_cast<int>(left);
            }
            ReadExact(FStream, FBuffer + FLastByte, count);
            FLastByte += count;
            FLastBit = FLastByte * 8;
        }
        const int at = FCurBit / 8;
        const std::uint32_t bits =
            FBuffer[at] | (FBuffer[at + 1] << 8) | (std::uint32_t{FBuffer[at + 2]} << 16);
        const int code = static_cast<int>((bits >> (FCurBit % 8)) & ((1u << N) - 1));
        FCurBit += N;
        return code;
    }

    TGIFSubImage& FFrame;
    TStream& FStream;
    const int FMinCodeSize;
    const int FClearCode;
    const int FEndCode;
    int FCodeSize = 0;
    int FSizeLimit = 0;
    int FNextCode = 0;
    int FFirstCode = -1;
    int FOldCode = -1;
    bool FRootsSet = false;
    bool FChained = false;  // the table may point at unset entries
    bool FCutShort = false;  // the last string ran past the frame
    bool FStopped = false;   // the end code came, or the data ran out, before the frame was full
    std::uint8_t* FOut = nullptr;
    std::size_t FCount = 0;
    // Plain arrays: every index is a code below TableSize (or a buffer
    // offset below its size), and element access stays a load even in
    // builds that check or trace each call.
    int FPrefix[TableSize] = {};
    int FSuffix[TableSize] = {};
    // Per entry while no entry points at an unset one: its first value, its
    // length and where its string was written. Like the stack, only read
    // where written, so left unset.
    int FFirst[TableSize];
    int FLength[TableSize];
    std::size_t FWhere[TableSize];
    int FStack[StackSize];
    // Two carried bytes and a sub-block, and two spare bytes so that a code
    // is always read as three whole bytes.
    std::uint8_t FBuffer[2 + 255 + 2] = {};
    int FCurBit = 0, FLastBit = 0, FLastByte = 0;
    bool FDone = false, FZeroBlockSeen = false, FFresh = true;
};

// ---- Encoder ----------------------------------------------------------------

// Buffers image data into sub-blocks of up to 255 bytes, one write each.
class TGIFWriter {
public:
    explicit TGIFWriter(TStream& Stream) : FStream(Stream) {}
    void Write(std::uint8_t Byte) {
        FBuffer[std::size_t(++FCount)] = Byte;
        if (FCount == 255) Flush();
    }
    // Writes the pending data, never an empty sub-block.
    void Close() {
        if (FCount > 0) Flush();
    }

private:
    void Flush() {
        FBuffer[0] = static_cast<std::uint8_t>(FCount);
        FStream.WriteBlock(FBuffer.data(), FCount + 1);
        FCount = 0;
    }
    TStream& FStream;
    std::array<std::uint8_t, 256> FBuffer{};
    int FCount = 0;
};

// Strings of the encoder: (prefix shl 8) or pixel -> code, 8009 slots.
class THashTable {
public:
    static constexpr int Slots = 8009;
    void Clear() { std::fill(FSlots.begin(), FSlots.end(), 0xFFFFFFFFu); }
    int Lookup(std::uint32_t Key) const {
        for (int h = Hash(Key);; h = Next(h)) {
            const std::uint32_t slot = FSlots[std::size_t(h)];
            if ((slot >> 12) == 0xFFFFF) return -1;
            if ((slot >> 12) == Key) return static_cast<int>(slot & 0xFFF);
        }
    }
    void Insert(std::uint32_t Key, int Code) {
        int h = Hash(Key);
        while ((FSlots[std::size_t(h)] >> 12) != 0xFFFFF) h = Next(h);
        FSlots[std::size_t(h)] = (Key << 12) | std::uint32_t(Code);
    }

private:
    static int Hash(std::uint32_t Key) { return static_cast<int>((Key ^ (Key >> 4)) % Slots); }
    // Linear probing: the table holds fewer than 4096 strings, so a free
    // slot is always found. (Probing by doubling would stay inside half of
    // the slots, which small code sizes can fill.)
    static int Next(int h) { return h + 1 == Slots ? 0 : h + 1; }
    std::array<std::uint32_t, Slots> FSlots;
};

class TLZWEncoder {
public:
    void Compress(TStream& Stream, int BitsPerPixel, int ColorCount, const std::uint8_t* Pixels,
                  bool Interlaced, int Height, int Width) {
        FBitsPerPixel = std::max(BitsPerPixel, 2);
        const std::uint8_t minCodeSize = static_cast<std::uint8_t>(FBitsPerPixel);
        Stream.WriteBlock(&minCodeSize, 1);
        FInitBits = FBitsPerPixel + 1;
        FBits = FInitBits;
        FMaxCode = (1 << FBits) - 1;
        FClearCode = 1 << FBitsPerPixel;
        FEndCode = FClearCode + 1;
        FBaseCode = FClearCode + 2;
        FOutBits = 0;
        FBucket = 0;

        TGIFWriter writer(Stream);
        FWriter = &writer;
        if (Pixels != nullptr && Width > 0 && Height > 0) {
            const std::vector<int> rows = RowOrder(Height, Interlaced);
            FTable = std::make_unique<THashTable>();
            Clear();
            // One string runs on across rows, in the rows' stored order.
            int prefix = -1;
            for (const int y : rows) {
                const std::uint8_t* row = Pixels + std::size_t(y) * std::size_t(Width);
                for (int x = 0; x < Width; ++x) {
                    const int p = row[x];
                    if (p >= ColorCount) throw GIFException(sInvalidColor);
                    if (prefix < 0) {
                        prefix = p;
                        continue;
                    }
                    const std::uint32_t key = (std::uint32_t(prefix) << 8) | std::uint32_t(p);
                    const int code = FTable->Lookup(key);
                    if (code >= 0) {
                        prefix = code;
                        continue;
                    }
                    Output(prefix);
                    prefix = p;
                    if (FFreeEntry < TableSize - 1)
                        FTable->Insert(key, FFreeEntry++);
                    else
                        Clear();
                }
            }
            Output(prefix);
        }
        Output(FEndCode);
        writer.Close();
        const std::uint8_t terminator = 0;
        Stream.WriteBlock(&terminator, 1);
    }

private:
    void Clear() {
        FClearFlag = true;
        Output(FClearCode);
        FTable->Clear();
        FFreeEntry = FClearCode + 2;
    }

    void Output(int Code) {
        if (FOutBits == 0)
            FBucket = std::uint32_t(Code);
        else
            FBucket = (std::uint32_t(Code) << FOutBits) | (FBucket & ((1u << FOutBits) - 1));
        FOutBits += FBits;
        while (FOutBits >= 8) {
            FWriter->Write(static_cast<std::uint8_t>(FBucket));
            FBucket >>= 8;
            FOutBits -= 8;
        }
        if (Code == FEndCode && FOutBits > 0) {
            FWriter->Write(static_cast<std::uint8_t>(FBucket));
            FBucket = 0;
            FOutBits = 0;
        }
        if (FFreeEntry > FMaxCode || FClearFlag) {
            if (FClearFlag) {
                FBits = FInitBits;
                FMaxCode = (1 << FBits) - 1;
                FClearFlag = false;
            } else {
                ++FBits;
                FMaxCode = FBits == 12 ? TableSize : (1 << FBits) - 1;
            }
        }
    }

    int FBitsPerPixel = 0, FInitBits = 0, FBits = 0, FMaxCode = 0;
    int FClearCode = 0, FEndCode = 0, FBaseCode = 0, FFreeEntry = 0;
    bool FClearFlag = false;
    std::uint32_t FBucket = 0;
    int FOutBits = 0;
    std::unique_ptr<THashTable> FTable;
    TGIFWriter* FWriter = nullptr;
};

}  // namespace

void TGIFSubImage::Decompress(TStream& Stream) {
    const std::uint8_t fill =
        HasTransparency ? static_cast<std::uint8_t>(TransparentColorIndex()) : std::uint8_t{0};
    std::uint8_t minCodeSize = 0;
    const bool hasData = Stream.Read(&minCodeSize, 1) == 1;
    // The clear code must leave room for itself, the end code and at least
    // one string in the 4096-entry table. Refused before the pixels are allocated.
    if (hasData && minCodeSize > 11) throw GIFException(sBadCodeSize);
    try {
        Pixels.assign(std::size_t(Width()) * std::size_t(Height()), fill);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(SOutOfMemory);
    }
    if (!hasData) return;

    // The tables are too large for the stack.
    const auto decoderHolder = std::make_unique<TLZWDecoder>(*this, Stream, minCodeSize);
    TLZWDecoder& decoder = *decoderHolder;
    const std::size_t count = Pixels.size();
    if (!Interlaced() || Height() <= 1) {
        decoder.Decode(Pixels.data(), count);
    } else {
        // Decoded in stored order, then each row moved to its place.
        std::vector<std::uint8_t> stored;
        try {
            stored.assign(count, fill);
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory(SOutOfMemory);
        }
        const std::size_t made = decoder.Decode(stored.data(), count);
        const std::size_t w = std::size_t(Width());
        const std::vector<int> rows = RowOrder(Height(), true);
        for (std::size_t i = 0; i < rows.size() && i * w < made; ++i)
            std::memcpy(Pixels.data() + std::size_t(rows[i]) * w, stored.data() + i * w, w);
    }
    // One more code consumes the end code; data beyond it (codes past the
    // last pixel) is skipped so that the next block is read where it starts.
    decoder.Finish();
    if (!decoder.ZeroBlockSeen()) SkipSubBlocks(Stream);
}

void TGIFSubImage::Compress(TStream& Stream) {
    int bits, colors;
    if (LocalColorMap.EntryCount > 0) {
        bits = LocalColorMap.GetBitsPerPixel();
        colors = LocalColorMap.EntryCount;
    } else {
        bits = OwnerImage ? OwnerImage->BitsPerPixel() : 0;
        colors = 1 << bits;
    }
    // Only the LZW encoder exists; gcRLE writes LZW data as well.
    TLZWEncoder encoder;
    encoder.Compress(Stream, bits, colors, Pixels.empty() ? nullptr : Pixels.data(), Interlaced(), Height(),
                     Width());
}

}  // namespace skorvan
