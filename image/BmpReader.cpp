// BMP reading: TBitmap::LoadFromStream.
//
// The whole new image is built before the bitmap is touched, so a failure at
// any step leaves the bitmap as it was.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "BmpFormat.h"
#include "BmpLayout.h"
#include "Pixels.h"
#include "Graphics.h"
#include "Limits.h"
#include "SysUtils.h"

namespace skorvan {

using namespace bmp;

namespace {

[[noreturn]] void Invalid() { throw EInvalidGraphic(SInvalidBitmap); }

// A read-only stream over bytes held elsewhere: a run-length file's kept
// data, which the rest of the file is read from.
class TByteStream : public TStream {
public:
    TByteStream(const std::uint8_t* Data, std::int64_t Size) : FData(Data), FSize(Size) {}
    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        const std::int64_t n = std::clamp<std::int64_t>(FSize - FPosition, 0, std::max<std::int64_t>(Count, 0));
        if (n > 0) std::memcpy(Buffer, FData + FPosition, static_cast<std::size_t>(n));
        FPosition += n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
        const std::int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : FSize;
        FPosition = std::clamp<std::int64_t>(base + Offset, 0, FSize);
        return FPosition;
    }
    void SetSize(std::int64_t) override { throw EStreamError(SWriteError); }
    const std::uint8_t* Current() const { return FData + FPosition; }

private:
    const std::uint8_t* FData;
    std::int64_t FSize;
    std::int64_t FPosition = 0;
};

// The information header's fields; those beyond a short header read as 0.
struct TBmpInfo {
    std::uint32_t Size = 0;
    bool Core = false;
    std::int64_t Width = 0;
    std::int64_t Height = 0;  // negative: rows stored top-down
    std::uint32_t Planes = 0;
    std::uint32_t BitCount = 0;
    std::uint32_t Compression = BI_RGB;
    std::uint32_t ImageSize = 0;
    std::int32_t XPelsPerMeter = 0;
    std::int32_t YPelsPerMeter = 0;
    std::uint32_t ClrUsed = 0;
    std::uint32_t ClrImportant = 0;

    bool Rle() const { return Compression == BI_RLE8 || Compression == BI_RLE4; }
    bool BitFields() const { return Compression == BI_BITFIELDS || Compression == BI_ALPHABITFIELDS; }
};

TBmpInfo ParseInfo(const std::vector<std::uint8_t>& h) {
    TBmpInfo info;
    info.Size = static_cast<std::uint32_t>(h.size());
    if (info.Size == CoreHeaderSize) {
        info.Core = true;
        info.Width = pixels::GetLE16(&h[4]);
        info.Height = pixels::GetLE16(&h[6]);
        info.Planes = pixels::GetLE16(&h[8]);
        info.BitCount = pixels::GetLE16(&h[10]);
        return info;
    }
    const auto u32 = [&](std::size_t at) { return at + 4 <= h.size() ? pixels::GetLE32(&h[at]) : 0u; };
    const auto u16 = [&](std::size_t at) { return at + 2 <= h.size() ? pixels::GetLE16(&h[at]) : 0u; };
    info.Width = static_cast<std::int32_t>(u32(4));
    info.Height = static_cast<std::int32_t>(u32(8));
    info.Planes = u16(12);
    info.BitCount = u16(14);
    info.Compression = u32(16);
    info.ImageSize = u32(20);
    info.XPelsPerMeter = static_cast<std::int32_t>(u32(24));
    info.YPelsPerMeter = static_cast<std::int32_t>(u32(28));
    info.ClrUsed = u32(32);
    info.ClrImportant = u32(36);
    return info;
}

void Validate(const TBmpInfo& info, const TDecodeLimits& limits) {
    if (info.Planes != 1) Invalid();
    switch (info.BitCount) {
        case 1: case 4: case 8: case 16: case 24: case 32: break;
        default: Invalid();  // 0 (embedded JPEG/PNG), 2 and the rest
    }
    switch (info.Compression) {
        case BI_RGB: break;
        case BI_RLE8: if (info.BitCount != 8) Invalid(); break;
        case BI_RLE4: if (info.BitCount != 4) Invalid(); break;
        case BI_BITFIELDS:
        case BI_ALPHABITFIELDS:
            if (info.BitCount != 16 && info.BitCount != 32) Invalid();
            break;
        default: Invalid();  // embedded JPEG or PNG, and unknown methods
    }
    if (info.Width <= 0 || info.Height == 0) Invalid();
    // Run-length rows are always bottom-up; the format has no top-down form.
    if (info.Rle() && info.Height < 0) Invalid();
    // Height is a widened 32-bit value, so |INT_MIN| cannot overflow here.
    CheckImageSize(info.Width, info.Height < 0 ? -info.Height : info.Height, limits);
}

// Decodes 8-bit or 4-bit runs into the 32-bit image, bottom row first. Every
// write is checked against the row and the image: a run crossing the row end
// is clipped (never wrapped into the next row), a delta or end of line beyond
// the top ends decoding. Pixels no run reaches keep colour index 0.
void DecodeRle(const std::uint8_t* p, std::size_t n, bool rle4, const std::vector<TRGBQuad>& table,
               TDIBImage& img) {
    const std::int64_t width = img.Width;
    const std::int64_t height = img.Height;
    const auto packed = [&](unsigned index) {
        const TRGBQuad& q = table[index];
        const std::uint8_t px[4] = {q.rgbBlue, q.rgbGreen, q.rgbRed, 0};
        std::uint32_t v;
        std::memcpy(&v, px, 4);
        return v;
    };

    const std::uint32_t background = packed(0);
    for (int y = 0; y < img.Height; ++y) {
        std::uint8_t* row = img.Row(y);
        for (std::int64_t x = 0; x < width; ++x) std::memcpy(row + 4 * x, &background, 4);
    }

    std::int64_t x = 0;
    std::int64_t line = 0;  // 0 = bottom row
    std::uint8_t* row = img.Row(static_cast<int>(height - 1));
    const auto put = [&](unsigned index) {
        if (x < width) {
            const std::uint32_t v = packed(index);
            std::memcpy(row + 4 * x, &v, 4);
        }
        ++x;
    };

    std::size_t pos = 0;
    while (pos + 2 <= n) {
        const unsigned count = p[pos];
        const unsigned value = p[pos + 1];
        pos += 2;
        if (count > 0) {
            const std::int64_t todo = std::min<std::int64_t>(count, std::max<std::int64_t>(width - x, 0));
            for (std::int64_t i = 0; i < todo; ++i)
                put(rle4 ? ((i & 1) ? value & 0x0F : value >> 4) : value);
            x = std::min(x + count - todo, width);
        } else if (value == 0) {  // end of line
            x = 0;
            if (++line >= height) break;
            row = img.Row(static_cast<int>(height - 1 - line));
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta: right, up
            if (pos + 2 > n) break;
            x = std::min<std::int64_t>(x + p[pos], width);
            line += p[pos + 1];
            pos += 2;
            if (line >= height) break;
            row = img.Row(static_cast<int>(height - 1 - line));
        } else {  // absolute run of `value` pixels, its bytes padded to 16 bits
            const std::size_t bytes = rle4 ? (value + 1) / 2 : value;
            const std::size_t have = std::min(bytes, n - pos);
            const std::size_t count = rle4 ? std::min<std::size_t>(value, have * 2) : have;
            for (std::size_t i = 0; i < count; ++i)
                put(rle4 ? pixels::PackedIndex(p + pos, 4, std::int64_t(i)) : p[pos + i]);
            x = std::min(x, width);
            if (have < bytes) break;
            pos += bytes + (bytes & 1);
        }
    }
}

// Reads the first Count bytes of the file's padded rows into an image whose
// rows are packed; what the file lacks reads as zero. Narrow rows go through
// a block of about 1 MiB, a row longer than that straight into the image.
void ReadPackedRows(TStream& in, TDIBImage& img, std::int64_t Count) {
    const std::int64_t fileStride = CheckedRowBytes(img.Width, img.BitCount);
    const auto used = static_cast<std::size_t>(img.Stride);
    const auto height = static_cast<std::int64_t>(img.Height);
    const std::int64_t rowsPerBlock = std::max<std::int64_t>(1, (std::int64_t{1} << 20) / fileStride);
    std::vector<std::uint8_t> block(
        static_cast<std::size_t>(fileStride > (std::int64_t{1} << 20) ? 0 : std::min(rowsPerBlock, height) * fileStride));
    std::int64_t left = Count;
    for (std::int64_t first = 0; first < height; first += rowsPerBlock) {
        std::uint8_t* to = img.Bits + static_cast<std::size_t>(first) * used;
        if (left <= 0) {
            std::memset(to, 0, static_cast<std::size_t>(height - first) * used);
            return;
        }
        const std::int64_t rows = std::min(rowsPerBlock, height - first);
        if (block.empty()) {
            // One row: its pixels, then its padding read past.
            const std::int64_t got = std::min<std::int64_t>(left, static_cast<std::int64_t>(used));
            in.ReadBlock(to, got);
            std::memset(to + got, 0, used - static_cast<std::size_t>(got));
            std::uint8_t padding[4];
            const std::int64_t skip = std::min(left - got, fileStride - static_cast<std::int64_t>(used));
            if (skip > 0) in.ReadBlock(padding, skip);
            left -= fileStride;
            continue;
        }
        const std::int64_t want = rows * fileStride;
        const std::int64_t got = std::min(want, left);
        in.ReadBlock(block.data(), got);
        std::memset(block.data() + got, 0, static_cast<std::size_t>(want - got));
        left -= got;
        for (std::int64_t i = 0; i < rows; ++i)
            std::memcpy(to + static_cast<std::size_t>(i) * used, block.data() + i * fileStride, used);
    }
}

// The file header and the information header, validated; the stream is
// left after the information header.
TBmpInfo ReadInfo(TStream& Stream, std::vector<std::uint8_t>& header, const TDecodeLimits& Limits) {
    std::uint8_t fileHeader[FileHeaderSize];
    Stream.ReadBlock(fileHeader, FileHeaderSize);
    if (pixels::GetLE16(fileHeader) != Signature) Invalid();
    // File size, reserved words and pixel offset are not used: the table and
    // the pixels are read from where the headers end.

    std::uint8_t sizeField[4];
    Stream.ReadBlock(sizeField, 4);
    const std::uint32_t headerSize = pixels::GetLE32(sizeField);
    if (headerSize != CoreHeaderSize && (headerSize < MinLongHeaderSize || headerSize > MaxHeaderSize))
        Invalid();
    header.resize(headerSize);
    std::memcpy(header.data(), sizeField, 4);
    Stream.ReadBlock(header.data() + 4, headerSize - 4);

    const TBmpInfo info = ParseInfo(header);
    Validate(info, Limits);
    return info;
}

std::unique_ptr<TDIBImage> ReadBmp(TStream& Stream, const TDecodeLimits& Limits) {
    auto img = std::make_unique<TDIBImage>();
    if (Stream.Remaining() == 0) return img;

    std::vector<std::uint8_t> header;
    const TBmpInfo info = ReadInfo(Stream, header, Limits);
    const std::uint32_t headerSize = info.Size;
    const std::int64_t height = info.Height < 0 ? -info.Height : info.Height;
    const int bits = static_cast<int>(info.BitCount);

    // Run-length data: the information header and everything after it are
    // kept, so that a save before any change writes the file back unchanged.
    std::shared_ptr<std::vector<std::uint8_t>> kept;
    std::unique_ptr<TByteStream> keptStream;
    TStream* in = &Stream;
    if (info.Rle()) {
        const std::int64_t rest = Stream.Remaining();
        // Run-length data of the largest image fits well within this; a
        // longer file would only be copied into memory to no purpose.
        if (rest > MaxImageBytes)
            throw EImageTooLarge("Image too large: " + IntToStr(rest) + " bytes of run-length data (the limit is " +
                                 IntToStr(MaxImageBytes) + " bytes)");
        kept = std::make_shared<std::vector<std::uint8_t>>(header);
        kept->resize(header.size() + static_cast<std::size_t>(rest));
        Stream.ReadBlock(kept->data() + header.size(), rest);
        keptStream = std::make_unique<TByteStream>(kept->data() + header.size(), rest);
        in = keptStream.get();
    }

    std::uint32_t masks[3] = {0, 0, 0};
    if (info.BitFields()) {
        if (headerSize >= MasksInHeaderSize) {
            for (int i = 0; i < 3; ++i) masks[i] = pixels::GetLE32(&header[40 + 4 * i]);
        } else {
            // Masks follow the header; alpha bit fields add a fourth (alpha)
            // mask, which is read past and ignored.
            std::uint8_t raw[16];
            in->ReadBlock(raw, info.Compression == BI_ALPHABITFIELDS ? 16 : 12);
            for (int i = 0; i < 3; ++i) masks[i] = pixels::GetLE32(raw + 4 * i);
        }
    }

    // Colour table. Colours used of 0 means a full table for indexed pixels
    // and none otherwise. A longer table than the pixels can index (or than a
    // palette holds) is read past: only its head is kept, so a lying count
    // never sizes an allocation, and the pixels still start after the table
    // the header announces. A table the data cannot hold is a short read.
    const std::uint64_t fullTable = bits <= 8 ? (std::uint64_t{1} << bits) : 0;
    std::uint64_t entries;
    if (bits <= 8)
        entries = (info.Core || info.ClrUsed == 0) ? fullTable : info.ClrUsed;
    else
        entries = info.Core ? 0 : info.ClrUsed;
    const std::uint64_t entrySize = info.Core ? 3 : 4;
    if (entries * entrySize > static_cast<std::uint64_t>(in->Remaining())) throw EReadError(SReadError);
    const std::uint64_t keep = std::min<std::uint64_t>(entries, bits <= 8 ? fullTable : 256);
    std::vector<std::uint8_t> rawTable(static_cast<std::size_t>(keep * entrySize));
    in->ReadBlock(rawTable.data(), static_cast<std::int64_t>(rawTable.size()));
    if (entries > keep) in->Seek(static_cast<std::int64_t>((entries - keep) * entrySize), soCurrent);
    std::vector<TRGBQuad> table(static_cast<std::size_t>(keep));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::uint8_t* e = &rawTable[i * entrySize];
        table[i] = TRGBQuad{e[0], e[1], e[2], 0};
    }
    // Indexed pixels always find an entry: a short table is padded with black.
    if (bits <= 8) table.resize(static_cast<std::size_t>(fullTable));

    img->Width = static_cast<int>(info.Width);
    img->Height = static_cast<int>(height);
    img->TopDown = info.Height < 0;
    img->CoreHeader = info.Core;
    img->XPelsPerMeter = info.XPelsPerMeter;
    img->YPelsPerMeter = info.YPelsPerMeter;
    img->ClrImportant = info.ClrImportant;

    // The declared image size is untrusted: it only ever shortens the read.
    const std::int64_t fileImageBytes = CheckedImageBytes(info.Width, height, bits);
    const std::int64_t declared = info.ImageSize == 0 ? fileImageBytes : std::int64_t{info.ImageSize};
    const std::int64_t pixelBytes = std::min(declared, in->Remaining());

    if (info.Rle()) {
        // Decoded into a device-dependent image; ClrUsed stays 0 because the
        // image no longer has a table for it to trim.
        img->DeviceDependent = true;
        img->BitCount = 32;
        img->KeptFileData = kept;
        img->AllocatePixels();
        DecodeRle(keptStream->Current(), static_cast<std::size_t>(pixelBytes),
                  info.Compression == BI_RLE4, table, *img);
        return img;
    }

    img->DeviceDependent = false;
    img->BitCount = bits;
    if (bits <= 8) {
        img->ColorTable = std::move(table);
        img->ClrUsed = entries < fullTable ? static_cast<std::uint32_t>(entries) : 0;
    } else {
        for (const TRGBQuad& q : table) img->Palette.push_back(TPaletteEntry{q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
    }
    if (info.BitFields()) {
        img->HasMasks = true;
        img->RedMask = masks[0];
        img->GreenMask = masks[1];
        img->BlueMask = masks[2];
    }
    // A 24-bit picture whose rows the file pads is held with its rows
    // packed: everything reads it through row addresses, and a narrow one
    // then costs its pixels, not its rows.
    const bool pack = bits == 24 && fileImageBytes != CheckedImageBytes(info.Width, height, 24, 1);
    img->AllocatePixels(pack ? 1 : 4);

    // Rows are stored in the file's order; a short file leaves zero bytes.
    const std::int64_t n = std::min(pixelBytes, fileImageBytes);
    if (pack) {
        ReadPackedRows(*in, *img, n);
        return img;
    }
    in->ReadBlock(img->Bits, n);
    std::memset(img->Bits + n, 0, static_cast<std::size_t>(fileImageBytes - n));
    return img;
}

}  // namespace

void TBitmap::LoadFromStream(TStream& Stream) { SetImage(ReadBmp(Stream, TDecodeLimits{})); }

void LoadBmp(TBitmap& Bitmap, TStream& Stream, const TDecodeLimits& Limits) { Bitmap.SetImage(ReadBmp(Stream, Limits)); }

TImageHeader ReadBmpHeader(TStream& Stream, const TDecodeLimits& Limits) {
    TImageHeader result;
    if (Stream.Remaining() == 0) return result;
    std::vector<std::uint8_t> header;
    const TBmpInfo info = ReadInfo(Stream, header, Limits);
    result.Width = static_cast<int>(info.Width);
    result.Height = static_cast<int>(info.Height < 0 ? -info.Height : info.Height);
    return result;
}

}  // namespace skorvan
