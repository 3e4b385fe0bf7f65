// Reading the IDAT run: CRC checks across chunk borders and zlib inflate,
// or the whole run at once when that is sure to give the same.
#include <algorithm>
#include <cstring>
#include <new>

#include "png/Inflate.h"
#include "png/PNGDecode.h"

namespace skorvan {

TIDATReader::TIDATReader(TStream& Stream, const TChunkName& Type, std::uint32_t Size, std::int64_t WholeRunMinimum)
    : S(Stream), WholeRunMinimum(WholeRunMinimum), In(65535) {
    Crc = update_crc(0xFFFFFFFFu, reinterpret_cast<const std::uint8_t*>(Type.data()), 4);
    ChunkEnd = S.Position() + Size;
    const int r = inflateInit(&Z);
    if (r != Z_OK) throw EPNGZLIBError(std::string(EPNGZLIBErrorText) + ZLibErrorText(r));
}

TIDATReader::~TIDATReader() { inflateEnd(&Z); }

void TIDATReader::Expect(std::int64_t Bytes) {
    if (Bytes < WholeRunMinimum || Bytes > WholeRunMaximum) return;
    const std::int64_t start = S.Position();
    const std::uint32_t crc = Crc;
    const std::int64_t chunkEnd = ChunkEnd;
    try {
        if (TakeWhole(Bytes)) return;
    } catch (const std::bad_alloc&) {
        // Too big to hold twice: read as it comes.
    } catch (const EPngInvalidCRC&) {
        // A bad or missing CRC: zlib's path finds it in its own order.
    }
    Whole.reset();
    WholeSize = 0;
    S.Seek(start, soBeginning);
    Crc = crc;
    ChunkEnd = chunkEnd;
}

// Reads the run chunk by chunk as Fill and NextChunk do, into one buffer
// cut where Fill would cut it, and inflates it; false (or EPngInvalidCRC)
// on anything the zlib path would judge. Crc and ChunkEnd move on; Expect
// puts them back when the run is not taken.
bool TIDATReader::TakeWhole(std::int64_t Bytes) {
    // The run cannot be longer than the rest of the file.
    const std::size_t room = std::size_t(std::min(S.Remaining(), WholeRunMaximum));
    // Scratch blocks come from the pixel buffers this thread keeps: in a batch
    // they reuse the previous image's, so the peak does not grow by them.
    const auto data = AllocateRows(std::max<std::size_t>(room, 1));
    if (!data) return false;
    std::size_t used = 0;
    std::vector<std::size_t> pieces;
    do {
        const std::int64_t size = ChunkEnd - S.Position();
        if (size < 0 || size > std::int64_t(room - used)) return false;
        const std::size_t at = used;
        if (S.Read(data.get() + at, size) != size) return false;
        used += std::size_t(size);
        Crc = update_crc(Crc, data.get() + at, std::size_t(size));
        for (std::size_t cut = In.size(); cut < std::size_t(size); cut += In.size()) pieces.push_back(at + cut);
        if (size > 0) pieces.push_back(used);
    } while (NextChunk());
    WholeSize = std::size_t(Bytes);
    Whole = AllocateRows(WholeSize);
    if (!Whole) return false;
    WholePos = 0;
    return InflateExact({data.get(), used}, pieces, {Whole.get(), WholeSize});
}

std::uint8_t* TIDATReader::Take(std::size_t Count) {
    if (!Whole || Count > WholeSize - WholePos) return nullptr;
    std::uint8_t* at = Whole.get() + WholePos;
    WholePos += Count;
    return at;
}

std::size_t TIDATReader::Read(std::uint8_t* Out, std::size_t Count) {
    if (Whole) {
        const std::size_t n = std::min(Count, WholeSize - WholePos);
        std::memcpy(Out, Whole.get() + WholePos, n);
        WholePos += n;
        return n;
    }
    Z.next_out = Out;
    Z.avail_out = static_cast<uInt>(Count);
    while (Z.avail_out > 0) {
        // The compressed data ended (or wants a dictionary) before the rows did.
        if (Ended) throw EPNGMissingMultipleIDAT(EPNGMissingMultipleIDATText);
        if (Z.avail_in == 0) {
            if (S.Position() >= ChunkEnd) {
                if (!NextChunk()) throw EPNGMissingMultipleIDAT(EPNGMissingMultipleIDATText);
                continue;
            }
            if (!Fill()) {
                Truncated = true;
                break;
            }
        }
        const uInt inBefore = Z.avail_in, outBefore = Z.avail_out;
        const int r = inflate(&Z, Z_NO_FLUSH);
        if (r == Z_STREAM_END || r == Z_NEED_DICT) {
            Ended = true;
        } else if (r < 0 && !(r == Z_BUF_ERROR && (Z.avail_in != inBefore || Z.avail_out != outBefore))) {
            throw EPNGZLIBError(std::string(EPNGZLIBErrorText) + ZLibErrorText(r));
        }
    }
    return Count - Z.avail_out;
}

void TIDATReader::Finish() {
    // The whole run was read and checked already.
    if (Whole) return;
    if (Truncated) throw EPngInvalidCRC(EPngInvalidCRCText);
    do {
        while (S.Position() < ChunkEnd)
            if (!Fill()) throw EPngInvalidCRC(EPngInvalidCRCText);
    } while (NextChunk());
}

bool TIDATReader::Fill() {
    const std::int64_t want = std::min<std::int64_t>(ChunkEnd - S.Position(), std::int64_t(In.size()));
    const std::int64_t got = want > 0 ? S.Read(In.data(), want) : 0;
    if (got <= 0) return false;
    Crc = update_crc(Crc, In.data(), std::size_t(got));
    Z.next_in = In.data();
    Z.avail_in = static_cast<uInt>(got);
    return true;
}

// Checks the CRC of the chunk just read; moves into the next chunk when it
// is an IDAT, else leaves the stream before it.
bool TIDATReader::NextChunk() {
    std::uint8_t crc[4] = {};
    if (S.Read(crc, 4) != 4 || GetBE32(crc) != ~Crc) throw EPngInvalidCRC(EPngInvalidCRCText);
    std::uint8_t head[8];
    const std::int64_t got = S.Read(head, 8);
    if (got == 8 && std::memcmp(head + 4, "IDAT", 4) == 0) {
        Crc = update_crc(0xFFFFFFFFu, head + 4, 4);
        ChunkEnd = S.Position() + GetBE32(head);
        return true;
    }
    if (got > 0) S.Seek(-got, soCurrent);
    return false;
}

}  // namespace skorvan
