// Helpers shared by the PNG reader and writer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "image/Pixels.h"
#include "png/PNGObject.h"

namespace skorvan {

using pixels::GetBE32;
using pixels::PutBE32;

// The CRC a chunk of this name and data carries.
std::uint32_t ChunkCrc(const TChunkName& Name, const std::uint8_t* Data, std::size_t Size);
// Length, name, data and CRC.
void WriteChunk(TStream& Stream, const TChunkName& Name, const std::uint8_t* Data, std::uint32_t Size);

// The record of IHDR chunk data, checked as a read checks it (raising the
// read's error).
TIHDRData CheckedIHDRData(const std::uint8_t* Data, std::uint32_t Size);

// Adam7 passes 0 to 6.
inline constexpr int RowStart[7] = {0, 0, 4, 0, 2, 0, 1};
inline constexpr int ColumnStart[7] = {0, 4, 0, 2, 0, 1, 0};
inline constexpr int RowIncrement[7] = {8, 8, 8, 4, 4, 2, 2};
inline constexpr int ColumnIncrement[7] = {8, 8, 4, 4, 2, 2, 1};

inline int PassWidth(std::int64_t Width, int Pass) {
    return static_cast<int>((Width - ColumnStart[Pass] + ColumnIncrement[Pass] - 1) / ColumnIncrement[Pass]);
}

inline std::uint8_t PaethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// True for a gamma table (256 entries) that leaves every sample as it is.
inline bool IsIdentity(const std::uint8_t* Table) {
    for (int i = 0; i < 256; ++i)
        if (Table[i] != i) return false;
    return true;
}

// Bytes of a PNG row of Pixels pixels and the filter distance, for the header's type.
void PixelInfo(const TIHDRData& Header, std::int64_t Pixels, std::int64_t& RowLength, int& PixelStride);

// Bytes of all filtered rows of the header's image, each with its filter
// type byte; the seven passes' rows when Interlaced.
std::int64_t FilteredImageBytes(const TIHDRData& Header, bool Interlaced);

// Rows for a store of the header's image at Bits a pixel, left unfilled for
// a caller that writes every byte of them.
std::unique_ptr<TDIBImage> UnfilledStoreRows(const TIHDRData& Header, int Bits);

// The Sub, Up, Average and Paeth residuals of Row (Length bytes, the left
// neighbour PixelStride bytes back) over Prior into Residuals[1..4], each
// Length bytes; returns the filter whose residuals have the smallest sum of
// magnitudes as signed bytes (0, None, is Row itself).
int FilterRowByCost(const std::uint8_t* Row, const std::uint8_t* Prior, std::size_t Length, std::size_t PixelStride,
                    std::uint8_t* const* Residuals);
// Row's Sub residuals alone.
void FilterRowSub(const std::uint8_t* Row, std::size_t Length, std::size_t PixelStride, std::uint8_t* Residuals);

}  // namespace skorvan
