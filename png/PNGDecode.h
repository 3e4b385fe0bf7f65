// What the decoding files of the PNG codec share: the IDAT reader, the
// unfilter, the row decoder and the store's read-out.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <zlib.h>

#include "image/AlphaPlane.h"
#include "png/PNGInternal.h"
#include "png/PNGObject.h"

namespace skorvan {

// A zero-filled block of at least one byte; EPNGOutMemory when refused.
TZeroedBuffer ZeroedBuffer(std::int64_t bytes);

using pixels::PackedIndex;
using pixels::SetPackedIndex;
using pixels::Blend;

// Alpha 0 where the raw samples equal the tRNS colour, 255 elsewhere.
struct TColorKey {
    bool Active = false;
    std::uint16_t Sample[3] = {};
};

// Undoes the filter of a row: row[0] and prior[0] are the filter bytes, the
// Length samples follow.
void FilterRow(std::uint8_t* row, const std::uint8_t* prior, std::int64_t length, int stride);

// Delivers the inflated bytes of a run of consecutive IDAT chunks, checking
// each chunk's CRC on the way.
class TIDATReader {
public:
    // Row data below WholeRunMinimum bytes is read as it comes.
    TIDATReader(TStream& Stream, const TChunkName& Type, std::uint32_t Size, std::int64_t WholeRunMinimum);
    ~TIDATReader();
    TIDATReader(const TIDATReader&) = delete;
    TIDATReader& operator=(const TIDATReader&) = delete;

    // The rows need exactly Bytes in all. When the run can be taken whole,
    // it is read (every CRC checked) and inflated at once, and Read serves
    // from memory; when that is not sure to give what zlib gives, the stream
    // goes back to the data and zlib reads it as it comes.
    void Expect(std::int64_t Bytes);
    // Fills Count bytes; fewer only when the file ends.
    std::size_t Read(std::uint8_t* Out, std::size_t Count);
    // With the run taken whole: the next Count bytes in place (the caller
    // may change them), else null and Read is the way.
    std::uint8_t* Take(std::size_t Count);
    // After the rows: the rest of the run (the Adler-32 and any padding) is
    // read and CRC-checked, leaving the stream at the next chunk.
    void Finish();

    // Caps on the whole run's row data and compressed data (the extra memory).
    static constexpr std::int64_t WholeRunMaximum = 256 << 20;

private:
    bool Fill();
    bool NextChunk();
    bool TakeWhole(std::int64_t Bytes);

    TStream& S;
    const std::int64_t WholeRunMinimum;
    std::vector<std::uint8_t> In;
    z_stream Z{};
    std::uint32_t Crc = 0;
    std::int64_t ChunkEnd = 0;
    bool Ended = false;
    bool Truncated = false;
    std::unique_ptr<std::uint8_t[], TDIBImage::TFreeBuffer> Whole;
    std::size_t WholeSize = 0;
    std::size_t WholePos = 0;
};

// Unfilters, de-interlaces and converts the rows the reader delivers into
// the store of an image of the header's type (G: the gamma lookup of colour
// samples).
void DecodeImage(const TIHDRData& d, TPNGStore& s, const std::uint8_t* g, const TColorKey& key, TIDATReader& reader);

// Image row Y of the store (given as In) as blue, green, red into BGR and
// its opacity into Alpha (255 where the image has none); Trns is the
// object's tRNS chunk or null. BGR may be In itself when the rows are 24
// bits wide: indices are read before the colours written over them.
void SourceRow(const TPNGObject& png, const TChunktRNS* trns, int y, const std::uint8_t* in, std::uint8_t* bgr,
               std::uint8_t* alpha);

// The picture an assignment into a bitmap gives: indexed images without
// transparency keep their indices and table; every other image becomes
// 24-bit blue, green, red, composited over white by its opacity unless
// Opacity (of the image's size) is given to receive the opacity instead.
// With Take (the object's rows), rows already in the picture's layout are
// taken over and widened in place, not copied.
std::unique_ptr<TDIBImage> BuildPicture(const TPNGObject& png, std::unique_ptr<TDIBImage>* Take, TAlphaPlane* Opacity);

}  // namespace skorvan
