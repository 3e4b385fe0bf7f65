// The image store kept in the header chunk: its layout, building, copying,
// resizing and single pixels.
#include <algorithm>
#include <cstring>

#include "image/Limits.h"
#include "png/PNGDecode.h"

namespace skorvan {

void PixelInfo(const TIHDRData& Header, std::int64_t Pixels, std::int64_t& RowLength, int& PixelStride) {
    const int d = Header.BitDepth;
    switch (Header.ColorType) {
        case COLOR_GRAYSCALE:
        case COLOR_PALETTE:
            RowLength = (Pixels * d + 7) / 8;
            PixelStride = d == 16 ? 2 : 1;
            return;
        case COLOR_RGB:
            RowLength = Pixels * d * 3 / 8;
            PixelStride = d * 3 / 8;
            return;
        case COLOR_GRAYSCALEALPHA:
            RowLength = Pixels * d * 2 / 8;
            PixelStride = d / 4;
            return;
        case COLOR_RGBALPHA:
            RowLength = Pixels * d * 4 / 8;
            PixelStride = d / 2;
            return;
        default:
            RowLength = 0;
            PixelStride = 0;
    }
}

std::int64_t FilteredImageBytes(const TIHDRData& Header, bool Interlaced) {
    std::int64_t length = 0;
    int stride = 0;
    if (!Interlaced) {
        PixelInfo(Header, Header.Width, length, stride);
        return (length + 1) * std::int64_t{Header.Height};
    }
    std::int64_t total = 0;
    for (int pass = 0; pass < 7; ++pass) {
        PixelInfo(Header, PassWidth(Header.Width, pass), length, stride);
        const std::int64_t rows = (std::int64_t{Header.Height} - RowStart[pass] + RowIncrement[pass] - 1) / RowIncrement[pass];
        if (length > 0 && rows > 0) total += (length + 1) * rows;
    }
    return total;
}

TZeroedBuffer ZeroedBuffer(std::int64_t bytes) {
    auto* p = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(std::max<std::int64_t>(bytes, 1)), 1));
    if (p == nullptr) throw EPNGOutMemory(EPNGOutMemoryText);
    return TZeroedBuffer(p);
}

// ---- The store ----------------------------------------------------------------

void TChunkIHDR::FreeImageData() {
    RowData.reset();
    AlphaData.reset();
    ColorTable.clear();
    StoreBits = 0;
    Indexed = false;
    RowStride = 0;
}

void TChunkIHDR::PrepareImageData() {
    FreeImageData();
    const TIHDRData& d = IHDRData;
    switch (d.ColorType) {
        case COLOR_GRAYSCALE:
            StoreBits = d.BitDepth == 2 ? 4 : d.BitDepth == 16 ? 8 : d.BitDepth;
            Indexed = true;
            break;
        case COLOR_PALETTE:
            StoreBits = d.BitDepth == 2 ? 4 : d.BitDepth;
            Indexed = true;
            break;
        case COLOR_GRAYSCALEALPHA:
            StoreBits = 8;
            Indexed = true;
            break;
        case COLOR_RGB:
        case COLOR_RGBALPHA: StoreBits = 24; break;
        default: return;
    }
    if (StoreBits != 1 && StoreBits != 4 && StoreBits != 8 && StoreBits != 24) {
        StoreBits = 0;
        Indexed = false;
        return;
    }
    RowStride = CheckedRowBytes(d.Width, StoreBits);
    if (d.Width > 0 && d.Height > 0) {
        // The header allows 65535 x 65535; the store only the decode's limit.
        CheckImageSize(d.Width, d.Height, Owner.Limits);
        RowData = ZeroedBuffer(CheckedImageBytes(d.Width, d.Height, StoreBits));
        if (d.ColorType == COLOR_GRAYSCALEALPHA || d.ColorType == COLOR_RGBALPHA)
            AlphaData = ZeroedBuffer(std::int64_t{d.Width} * d.Height);
    }
    if (!Indexed) return;
    const int levels = 1 << StoreBits;
    if (d.ColorType == COLOR_PALETTE) {
        const auto& halftone = HalftoneColorTable();
        ColorTable.assign(halftone.begin(), halftone.begin() + std::min<std::ptrdiff_t>(levels, halftone.size()));
        ColorTable.resize(std::size_t(levels));
    } else {
        // 2-bit grey: a ramp of 4 levels, then black, until the data comes.
        const int ramp = d.BitDepth == 2 ? 4 : levels;
        ColorTable.assign(std::size_t(levels), TRGBQuad{});
        for (int i = 0; i < ramp; ++i) {
            const std::uint8_t v = Owner.GammaLookup[std::size_t(i * 255 / (ramp - 1))];
            ColorTable[std::size_t(i)] = {v, v, v, 0};
        }
    }
}

void TChunkIHDR::SetPalette(const std::vector<TRGBQuad>& Table) {
    if (!Indexed) return;
    // Always full: an index past the file's entries reads black.
    ColorTable.assign(std::size_t(1) << StoreBits, TRGBQuad{});
    std::copy_n(Table.begin(), std::min(Table.size(), ColorTable.size()), ColorTable.begin());
}

void TChunkIHDR::PrepareKeyAlpha() {
    if (!AlphaData && IHDRData.Width > 0 && IHDRData.Height > 0)
        AlphaData = ZeroedBuffer(std::int64_t{IHDRData.Width} * IHDRData.Height);
}

void TChunkIHDR::SwapStore(TChunkIHDR& Other) noexcept {
    std::swap(IHDRData, Other.IHDRData);
    std::swap(StoreBits, Other.StoreBits);
    std::swap(Indexed, Other.Indexed);
    std::swap(RowStride, Other.RowStride);
    std::swap(RowData, Other.RowData);
    std::swap(AlphaData, Other.AlphaData);
    std::swap(ColorTable, Other.ColorTable);
}

void TChunkIHDR::Assign(const TChunk& Source) {
    const auto* h = dynamic_cast<const TChunkIHDR*>(&Source);
    if (h == nullptr) throw EPngError(EPNGCannotAssignChunkText);
    TChunk::Assign(Source);
    IHDRData = h->IHDRData;
    PrepareImageData();
    if (RowData && h->RowData)
        std::memcpy(RowData.get(), h->RowData.get(), std::size_t(RowStride) * IHDRData.Height);
    if (h->AlphaData) {
        PrepareKeyAlpha();
        std::memcpy(AlphaData.get(), h->AlphaData.get(), std::size_t(IHDRData.Width) * IHDRData.Height);
    }
    ColorTable = h->ColorTable;
}

// ---- Pixels and size ----------------------------------------------------------------

TColor TPNGObject::GetPixels(int X, int Y) const {
    if (!HeaderPresent()) return clBlack;
    const TChunkIHDR& h = GetHeader();
    if (!h.RowData || X < 0 || Y < 0 || X >= GetWidth() || Y >= GetHeight()) return clBlack;
    const std::uint8_t* row = h.GetScanline(Y);
    if (h.Indexed) {
        const auto index = static_cast<std::size_t>(PackedIndex(row, h.StoreBits, X));
        const TRGBQuad q = index < h.ColorTable.size() ? h.ColorTable[index] : TRGBQuad{};
        return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    const std::uint8_t* p = row + std::size_t(X) * 3;
    return RGB(p[2], p[1], p[0]);
}

void TPNGObject::SetPixels(int X, int Y, TColor Value) {
    if (!HeaderPresent()) return;
    TChunkIHDR& h = GetHeader();
    if (!h.RowData || X < 0 || Y < 0 || X >= GetWidth() || Y >= GetHeight()) return;
    Value = ColorToRGB(Value);
    std::uint8_t* row = h.GetScanline(Y);
    if (h.Indexed) {
        const int best = pixels::NearestColor(h.ColorTable.data(), h.ColorTable.size(), GetRValue(Value),
                                              GetGValue(Value), GetBValue(Value), pixels::TColorDistance::Squared);
        SetPackedIndex(row, h.StoreBits, X, best);
    } else {
        std::uint8_t* p = row + std::size_t(X) * 3;
        p[0] = GetBValue(Value);
        p[1] = GetGValue(Value);
        p[2] = GetRValue(Value);
    }
    Changed();
}

void TPNGObject::Resize(int CX, int CY) {
    if (CX < 1 || CY < 1) throw EPNGInvalidNewSize(EInvalidNewSize);
    TChunkIHDR& h = GetHeader();
    const int oldW = static_cast<int>(h.IHDRData.Width), oldH = static_cast<int>(h.IHDRData.Height);
    // The new store is built aside: above the limit the image stays whole.
    TChunkIHDR fresh(*this);
    fresh.IHDRData = h.IHDRData;
    fresh.IHDRData.Width = static_cast<std::uint32_t>(CX);
    fresh.IHDRData.Height = static_cast<std::uint32_t>(CY);
    fresh.PrepareImageData();
    fresh.ColorTable = h.ColorTable;
    if (h.AlphaData) {
        fresh.PrepareKeyAlpha();
        std::memset(fresh.AlphaData.get(), 255, std::size_t(CX) * std::size_t(CY));
    }
    if (h.RowData && fresh.RowData) {
        const int w = std::min(oldW, CX), ht = std::min(oldH, CY);
        for (int y = 0; y < ht; ++y) {
            const std::uint8_t* from = h.GetScanline(y);
            std::uint8_t* to = fresh.GetScanline(y);
            if (h.StoreBits >= 8)
                std::memcpy(to, from, std::size_t(w) * std::size_t(h.StoreBits / 8));
            else
                for (int x = 0; x < w; ++x) SetPackedIndex(to, h.StoreBits, x, PackedIndex(from, h.StoreBits, x));
            if (h.AlphaData) std::memcpy(fresh.GetAlphaScanline(y), h.GetAlphaScanline(y), std::size_t(w));
        }
    }
    h.SwapStore(fresh);
    Changed();
}

}  // namespace skorvan
