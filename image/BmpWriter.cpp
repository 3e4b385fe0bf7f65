// BMP writing: TBitmap::SaveToStream.

#include <algorithm>
#include <cstring>
#include <vector>

#include "BmpLayout.h"
#include "Limits.h"
#include "Pixels.h"
#include "Graphics.h"
#include "SysUtils.h"

namespace skorvan {

using namespace bmp;

namespace {

// A run-length file unchanged since loading: a fresh file header, then the
// kept header, table and pixels as they were. The pixel offset is left 0.
void WriteKept(TStream& Stream, const std::vector<std::uint8_t>& kept) {
    const std::uint64_t total = FileHeaderSize + kept.size();
    std::vector<std::uint8_t> out;
    pixels::AppendLE16(out, Signature);
    pixels::AppendLE32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu)));
    pixels::AppendLE16(out, 0);
    pixels::AppendLE16(out, 0);
    pixels::AppendLE32(out, 0);
    Stream.WriteBlock(out.data(), static_cast<std::int64_t>(out.size()));
    Stream.WriteBlock(kept.data(), static_cast<std::int64_t>(kept.size()));
}

// The core form holds only what its 16-bit, bottom-up header can describe
// with the depths it defines; anything else is written with the 40-byte form
// rather than as a file no reader could take back.
bool FitsCoreHeader(const TDIBImage& img) {
    const bool depth = img.BitCount == 1 || img.BitCount == 4 || img.BitCount == 8 || img.BitCount == 24;
    return img.CoreHeader && !img.DeviceDependent && !img.HasMasks && !img.TopDown && depth &&
           img.Width <= 0xFFFF && img.Height <= 0xFFFF;
}

// Bytes of one row in the file: padded to 4 bytes, however the image
// stores its rows.
std::size_t FileStride(const TDIBImage& img, int bitCount) {
    return static_cast<std::size_t>(CheckedRowBytes(img.Width, bitCount));
}

// Rows in stored order, each padded as the file stores it, with the padding
// bytes zeroed so that the file never carries stale memory. Rows go out in
// blocks of about 1 MiB: one write per row would cost a call (and a memory
// stream a growth step) per row. A row longer than a block goes out from
// the image itself, its padding after it: a copy would cost a whole row of
// memory.
void WriteRows(TStream& Stream, const TDIBImage& img, int bitCount) {
    constexpr std::size_t BlockBytes = std::size_t{1} << 20;
    const std::size_t from = static_cast<std::size_t>(img.Stride);
    const std::size_t stride = FileStride(img, bitCount);
    const std::size_t used = (static_cast<std::size_t>(img.Width) * bitCount + 7) / 8;
    if (stride > BlockBytes) {
        const std::uint8_t zeros[8] = {};
        for (std::size_t y = 0; y < static_cast<std::size_t>(img.Height); ++y) {
            Stream.WriteBlock(img.Bits + y * from, static_cast<std::int64_t>(used));
            for (std::size_t left = stride - used; left > 0;) {
                const std::size_t n = std::min(left, sizeof zeros);
                Stream.WriteBlock(zeros, static_cast<std::int64_t>(n));
                left -= n;
            }
        }
        return;
    }
    const std::size_t rowsPerBlock = std::max<std::size_t>(1, BlockBytes / stride);
    std::vector<std::uint8_t> block(std::min<std::size_t>(rowsPerBlock, img.Height) * stride, 0);
    for (std::size_t first = 0; first < static_cast<std::size_t>(img.Height); first += rowsPerBlock) {
        const std::size_t rows = std::min<std::size_t>(rowsPerBlock, img.Height - first);
        for (std::size_t i = 0; i < rows; ++i)
            std::memcpy(block.data() + i * stride, img.Bits + (first + i) * from, used);
        Stream.WriteBlock(block.data(), static_cast<std::int64_t>(rows * stride));
    }
}

void WriteCore(TStream& Stream, const TDIBImage& img) {
    // Exactly the entries the pixel offset counts: 2, 16 or 256.
    const std::size_t entries = img.BitCount <= 8 ? std::size_t{1} << img.BitCount : 0;
    const std::uint32_t offset = FileHeaderSize + CoreHeaderSize + 3 * static_cast<std::uint32_t>(entries);
    const std::uint64_t imageBytes = FileStride(img, img.BitCount) * static_cast<std::uint64_t>(img.Height);

    std::vector<std::uint8_t> out;
    pixels::AppendLE16(out, Signature);
    pixels::AppendLE32(out, static_cast<std::uint32_t>(offset + imageBytes));
    pixels::AppendLE16(out, 0);
    pixels::AppendLE16(out, 0);
    pixels::AppendLE32(out, offset);
    pixels::AppendLE32(out, CoreHeaderSize);
    pixels::AppendLE16(out, static_cast<std::uint32_t>(img.Width));
    pixels::AppendLE16(out, static_cast<std::uint32_t>(img.Height));
    pixels::AppendLE16(out, 1);
    pixels::AppendLE16(out, static_cast<std::uint32_t>(img.BitCount));
    for (std::size_t i = 0; i < entries; ++i) {
        const TRGBQuad q = i < img.ColorTable.size() ? img.ColorTable[i] : TRGBQuad{};
        out.push_back(q.rgbBlue);
        out.push_back(q.rgbGreen);
        out.push_back(q.rgbRed);
    }
    Stream.WriteBlock(out.data(), static_cast<std::int64_t>(out.size()));
    WriteRows(Stream, img, img.BitCount);
}

void WriteInfo(TStream& Stream, const TDIBImage& img) {
    // A device-dependent image is held as 32-bit blue, green, red, 0 and is
    // written at that depth, the depth of a true-colour screen.
    const int bitCount = img.DeviceDependent ? 32 : img.BitCount;
    const bool masks = !img.DeviceDependent && img.HasMasks && (bitCount == 16 || bitCount == 32);

    std::vector<TRGBQuad> table;
    if (bitCount <= 8) {
        const std::size_t full = std::size_t{1} << bitCount;
        table.assign(img.ColorTable.begin(), img.ColorTable.begin() + std::min(img.ColorTable.size(), full));
        if (img.ClrUsed != 0 && img.ClrUsed < table.size()) table.resize(img.ClrUsed);
        // Colours used 0 would tell a reader to expect a full table.
        if (table.empty()) table.resize(full);
    } else {
        for (std::size_t i = 0; i < std::min<std::size_t>(img.Palette.size(), 256); ++i) {
            const TPaletteEntry& e = img.Palette[i];
            table.push_back(TRGBQuad{e.peBlue, e.peGreen, e.peRed, 0});
        }
    }

    const std::uint32_t headerBytes =
        InfoHeaderSize + (masks ? 12u : 0u) + 4 * static_cast<std::uint32_t>(table.size());
    const std::uint64_t imageBytes = FileStride(img, bitCount) * static_cast<std::uint64_t>(img.Height);

    std::vector<std::uint8_t> out;
    pixels::AppendLE16(out, Signature);
    pixels::AppendLE32(out, static_cast<std::uint32_t>(FileHeaderSize + headerBytes + imageBytes));
    pixels::AppendLE16(out, 0);
    pixels::AppendLE16(out, 0);
    pixels::AppendLE32(out, FileHeaderSize + headerBytes);
    pixels::AppendLE32(out, InfoHeaderSize);
    pixels::AppendLE32(out, static_cast<std::uint32_t>(img.Width));
    pixels::AppendLE32(out, static_cast<std::uint32_t>(img.TopDown ? -img.Height : img.Height));
    pixels::AppendLE16(out, 1);
    pixels::AppendLE16(out, static_cast<std::uint32_t>(bitCount));
    pixels::AppendLE32(out, masks ? BI_BITFIELDS : BI_RGB);
    pixels::AppendLE32(out, static_cast<std::uint32_t>(imageBytes));
    pixels::AppendLE32(out, static_cast<std::uint32_t>(img.XPelsPerMeter));
    pixels::AppendLE32(out, static_cast<std::uint32_t>(img.YPelsPerMeter));
    pixels::AppendLE32(out, static_cast<std::uint32_t>(table.size()));
    pixels::AppendLE32(out, img.ClrImportant);
    if (masks) {
        pixels::AppendLE32(out, img.RedMask);
        pixels::AppendLE32(out, img.GreenMask);
        pixels::AppendLE32(out, img.BlueMask);
    }
    for (const TRGBQuad& q : table) {
        out.push_back(q.rgbBlue);
        out.push_back(q.rgbGreen);
        out.push_back(q.rgbRed);
        out.push_back(0);
    }
    Stream.WriteBlock(out.data(), static_cast<std::int64_t>(out.size()));
    WriteRows(Stream, img, bitCount);
}

}  // namespace

void TBitmap::SaveToStream(TStream& Stream) {
    const TDIBImage& img = Image();
    if (img.KeptFileData) {
        WriteKept(Stream, *img.KeptFileData);
        return;
    }
    if (img.Empty()) return;
    if (FitsCoreHeader(img))
        WriteCore(Stream, img);
    else
        WriteInfo(Stream, img);
}

}  // namespace skorvan
