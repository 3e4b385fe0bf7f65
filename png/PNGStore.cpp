// The object's image store: its layout, building (for the object or for a
// picture decode), copying, resizing and single pixels.
#include <algorithm>
#include <cstring>

#include "image/Limits.h"
#include "png/PNGDecode.h"

namespace skorvan {

// Works out how many bytes a PNG row takes and keeps the decoded image in a store of 1, 4, 8 or 24
// bits a pixel, with alpha in a separate plane of one byte a pixel. PrepareStore derives the
// layout and a starting colour table from the header; it can make zeroed rows itself, or
// PrepareRowsForData adds unfilled ones for a picture decode. CopyStore and Resize call
// PrepareStore first, then copy pixels, alpha and table over its defaults. Header and store
// describe the same image, so a change to one must be matched in the other.
void PixelInfo(const TIHDRData& Header, std::int64_t Pixels, std::int64_t& RowLength, int& PixelStride) {
    const int d = Header.BitDepth;
    switch (Header.ColorType) {
        case COLOR_GRAYSCALE:
        case COLOR_PALETTE:
            // Rounded up to whole bytes: 10 pixels of 1 bit give 17 / 8 = 2. The stride stays 1
            // below 8 bits because the row filters work on bytes, not pixels.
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
            // An unknown colour type yields length 0, which FilteredImageBytes takes as a pass
            // without rows when interlaced.
            RowLength = 0;
            PixelStride = 0;
    }
}

std::int64_t FilteredImageBytes(const TIHDRData& Header, bool Interlaced) {
    std::int64_t length = 0;
    int stride = 0;
    if (!Interlaced) {
        PixelInfo(Header, Header.Width, length, stride);
        // The extra byte in each row is its filter type.
        return (length + 1) * std::int64_t{Header.Height};
    }
    std::int64_t total = 0;
    for (int pass = 0; pass < 7; ++pass) {
        PixelInfo(Header, PassWidth(Header.Width, pass), length, stride);
        // Rounds up the rows left after the pass's first one: height 10 with start 4 and step 8
        // gives 13 / 8 = 1, height 3 gives 6 / 8 = 0.
        const std::int64_t rows = (std::int64_t{Header.Height} - RowStart[pass] + RowIncrement[pass] - 1) / RowIncrement[pass];
        // A pass without pixels has no filter bytes either, so it must add nothing.
        if (length > 0 && rows > 0) total += (length + 1) * rows;
    }
    return total;
}

TZeroedBuffer ZeroedBuffer(std::int64_t bytes) {
    // At least one byte is asked for: calloc may return null for a size of 0, which would be taken
    // for a lack of memory.
    auto* p = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(std::max<std::int64_t>(bytes, 1)), 1));
    if (p == nullptr) throw EPNGOutMemory(EPNGOutMemoryText);
    return TZeroedBuffer(p);
}

// ---- The store ----------------------------------------------------------------

namespace {

// Rows of Bits a pixel laid out as a bitmap's. Zeroed ones come from calloc,
// whose pages are only touched as rows arrive; unfilled ones from the pixel
// buffers this thread keeps, which a batch reuses.
std::unique_ptr<TDIBImage> MakeRows(const TIHDRData& d, int bits, bool zeroed) {
    auto image = std::make_unique<TDIBImage>();
    image->Width = static_cast<int>(d.Width);
    image->Height = static_cast<int>(d.Height);
    image->DeviceDependent = false;
    image->BitCount = bits;
    image->Stride = CheckedRowBytes(d.Width, bits);
    const std::int64_t bytes = CheckedImageBytes(d.Width, d.Height, bits);
    if (zeroed) {
        // Ownership moves to the image, so Buffer has to free memory that came from calloc.
        image->Buffer.reset(ZeroedBuffer(bytes).release());
    } else {
        image->Buffer = AllocateRows(static_cast<std::size_t>(bytes));
        if (!image->Buffer) throw EPNGOutMemory(EPNGOutMemoryText);
    }
    image->Bits = image->Buffer.get();
    return image;
}

// Goes by the header alone: a store can also hold an alpha plane made by PrepareKeyAlpha for a
// colour type without an alpha channel.
bool HasAlphaChannel(const TIHDRData& d) { return d.ColorType == COLOR_GRAYSCALEALPHA || d.ColorType == COLOR_RGBALPHA; }

}  // namespace

// The rows hold arbitrary bytes until written, so the caller must fill every one it lets others
// read.
std::unique_ptr<TDIBImage> UnfilledStoreRows(const TIHDRData& Header, int Bits) { return MakeRows(Header, Bits, false); }

// Lays out S from d alone and leaves the object untouched, so S may be the object's own store or
// one built aside. Without MakeZeroedRows only the sizes and the colour table are set.
void TPNGObject::PrepareStore(TPNGStore& S, const TIHDRData& d, bool MakeZeroedRows) const {
    S = TPNGStore();
    S.Width = static_cast<int>(d.Width);
    S.Height = static_cast<int>(d.Height);
    switch (d.ColorType) {
        case COLOR_GRAYSCALE:
            // The store has no 2-bit or 16-bit form: 2 widens to 4, 16 narrows to 8, and 1, 4 and
            // 8 stay.
            S.Bits = d.BitDepth == 2 ? 4 : d.BitDepth == 16 ? 8 : d.BitDepth;
            S.Indexed = true;
            break;
        case COLOR_PALETTE:
            S.Bits = d.BitDepth == 2 ? 4 : d.BitDepth;
            S.Indexed = true;
            break;
        case COLOR_GRAYSCALEALPHA:
            S.Bits = 8;
            S.Indexed = true;
            break;
        case COLOR_RGB:
        case COLOR_RGBALPHA: S.Bits = 24; break;
        default: return;
    }
    // Catches depths without a layout, such as a 16-bit palette. Bits of 0 then makes
    // PrepareRowsForData return early.
    if (S.Bits != 1 && S.Bits != 4 && S.Bits != 8 && S.Bits != 24) {
        S.Bits = 0;
        S.Indexed = false;
        return;
    }
    CheckedRowBytes(d.Width, S.Bits);
    // An image without area gets no rows, but its colour table is still built below.
    if (d.Width > 0 && d.Height > 0) {
        // The header allows 65535 x 65535; the store only the decode's limit.
        CheckImageSize(d.Width, d.Height, Limits);
        if (MakeZeroedRows) {
            S.Rows = MakeRows(d, S.Bits, true);
            if (HasAlphaChannel(d)) S.Alpha = ZeroedBuffer(std::int64_t{d.Width} * d.Height);
        }
    }
    if (!S.Indexed) return;
    const int levels = 1 << S.Bits;
    if (d.ColorType == COLOR_PALETTE) {
        const auto& halftone = HalftoneColorTable();
        // The halftone colours only stand in until SetPalette or a copied table replaces them; the
        // resize fills any shortfall with black.
        S.ColorTable.assign(halftone.begin(), halftone.begin() + std::min<std::ptrdiff_t>(levels, halftone.size()));
        S.ColorTable.resize(std::size_t(levels));
    } else {
        // 2-bit grey: a ramp of 4 levels, then black, until the data comes.
        const int ramp = d.BitDepth == 2 ? 4 : levels;
        S.ColorTable.assign(std::size_t(levels), TRGBQuad{});
        for (int i = 0; i < ramp; ++i) {
            // Spreads the ramp evenly over 0 to 255 before the gamma lookup: 4 levels look up 0,
            // 85, 170 and 255.
            const std::uint8_t v = GammaLookup[std::size_t(i * 255 / (ramp - 1))];
            S.ColorTable[std::size_t(i)] = {v, v, v, 0};
        }
    }
}

// Has an effect once per store, as existing rows end it at once. It must run before any row is
// written, because it clears the row ends.
void TPNGObject::PrepareRowsForData() {
    if (!FRowsForPicture || Store.Rows || Store.Bits == 0 || !HeaderPresent()) return;
    const TIHDRData& d = GetHeader().IHDRData;
    if (d.Width == 0 || d.Height == 0) return;
    // Indices stay where the picture keeps them (see AssignTo); every other
    // picture is 24-bit, and indices for one go at the start of its rows.
    const bool keepsIndices = GetTransparencyMode() == ptmNone && Store.Indexed &&
                              (d.ColorType == COLOR_PALETTE || (d.ColorType == COLOR_GRAYSCALE && d.BitDepth < 8));
    // Store.Bits itself is not changed: an 8-bit grey image gets 24-bit rows while Store.Bits
    // stays 8. A 4-bit palette image without transparency keeps 4-bit rows.
    const int bits = keepsIndices || !Store.Indexed ? Store.Bits : 24;
    Store.Rows = MakeRows(d, bits, false);
    if (bits == Store.Bits) {
        // The rows write whole bytes up to their last pixel's: what follows
        // is zeroed, as a picture's padding must be. Widened rows get theirs
        // when they are widened.
        const std::size_t used = std::size_t(std::int64_t{d.Width} * bits / 8);
        const std::size_t stride = std::size_t(Store.Rows->Stride);
        for (int y = 0; y < Store.Rows->Height; ++y) std::memset(Store.Scanline(y) + used, 0, stride - used);
    }
    if (HasAlphaChannel(d)) Store.Alpha = ZeroedBuffer(std::int64_t{d.Width} * d.Height);
}

void TPNGStore::SetPalette(const std::vector<TRGBQuad>& Table) {
    if (!Indexed) return;
    // Always full: an index past the file's entries reads black.
    ColorTable.assign(std::size_t(1) << Bits, TRGBQuad{});
    // With 4 bits the table has 16 entries: a list of 3 leaves 13 black, and one of 20 loses its
    // last 4.
    std::copy_n(Table.begin(), std::min(Table.size(), ColorTable.size()), ColorTable.begin());
}

// Keeps a plane that is already there. A new one starts at 0, fully transparent, so the caller has
// to fill it.
void TPNGObject::PrepareKeyAlpha() {
    if (!Store.Alpha && Store.Rows) Store.Alpha = ZeroedBuffer(std::int64_t{Store.Width} * Store.Height);
}

void TChunkIHDR::Assign(const TChunk& Source) {
    const auto* h = dynamic_cast<const TChunkIHDR*>(&Source);
    // Checked before the base class copies anything, so a chunk of another type leaves this one
    // unchanged.
    if (h == nullptr) throw EPngError(EPNGCannotAssignChunkText);
    TChunk::Assign(Source);
    IHDRData = h->IHDRData;
}

// Lays the store out from this object's own header, which must therefore already match Source's.
void TPNGObject::CopyStore(const TPNGObject& Source) {
    if (!HeaderPresent()) return;
    const TIHDRData& d = GetHeader().IHDRData;
    PrepareStore(Store, d, true);
    const TPNGStore& from = Source.Store;
    if (Store.Rows && from.Rows) {
        // Rounded up so the last, partly used byte is copied too: 3 pixels of 4 bits take 2 bytes.
        const std::size_t used = std::size_t((std::int64_t{d.Width} * Store.Bits + 7) / 8);
        for (int y = 0; y < Store.Rows->Height && y < from.Rows->Height; ++y)
            std::memcpy(Store.Scanline(y), from.Scanline(y), std::min<std::size_t>(used, std::size_t(from.Rows->Stride)));
    }
    // The planes are copied as one block without row padding, so differing widths would shift
    // every row after the first.
    if (from.Alpha && Store.Rows && from.Width == Store.Width && from.Height == Store.Height) {
        PrepareKeyAlpha();
        std::memcpy(Store.Alpha.get(), from.Alpha.get(), std::size_t(d.Width) * d.Height);
    }
    Store.ColorTable = from.ColorTable;
}

// ---- Pixels and size ----------------------------------------------------------------

TColor TPNGObject::GetPixels(int X, int Y) const {
    if (!HeaderPresent()) return clBlack;
    const TPNGStore& s = Store;
    if (!s.Rows || X < 0 || Y < 0 || X >= GetWidth() || Y >= GetHeight()) return clBlack;
    const std::uint8_t* row = s.Scanline(Y);
    if (s.Indexed) {
        const auto index = static_cast<std::size_t>(PackedIndex(row, s.Bits, X));
        // An index beyond the table reads as black instead of reading out of bounds.
        const TRGBQuad q = index < s.ColorTable.size() ? s.ColorTable[index] : TRGBQuad{};
        return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    // Pixels lie as blue, green, red, hence the reversed order in RGB.
    const std::uint8_t* p = row + std::size_t(X) * 3;
    return RGB(p[2], p[1], p[0]);
}

// Positions outside the image are ignored. An indexed image takes the nearest colour of its table,
// which is not extended, so GetPixels may return another colour than the one set. Alpha is left
// alone.
void TPNGObject::SetPixels(int X, int Y, TColor Value) {
    if (!HeaderPresent()) return;
    TPNGStore& s = Store;
    if (!s.Rows || X < 0 || Y < 0 || X >= GetWidth() || Y >= GetHeight()) return;
    Value = ColorToRGB(Value);
    std::uint8_t* row = s.Scanline(Y);
    if (s.Indexed) {
        const int best = pixels::NearestColor(s.ColorTable.data(), s.ColorTable.size(), GetRValue(Value),
                                              GetGValue(Value), GetBValue(Value), pixels::TColorDistance::Squared);
        SetPackedIndex(row, s.Bits, X, best);
    } else {
        std::uint8_t* p = row + std::size_t(X) * 3;
        p[0] = GetBValue(Value);
        p[1] = GetGValue(Value);
        p[2] = GetRValue(Value);
    }
    Changed();
}

// Crops or extends at the right and bottom without scaling: 4 x 4 made 6 x 2 keeps 4 columns of 2
// rows. Added pixels are 0, which is index 0 or black.
void TPNGObject::Resize(int CX, int CY) {
    if (CX < 1 || CY < 1) throw EPNGInvalidNewSize(EInvalidNewSize);
    TChunkIHDR& h = GetHeader();
    const int oldW = static_cast<int>(h.IHDRData.Width), oldH = static_cast<int>(h.IHDRData.Height);
    // The new store is built aside: above the limit the image stays whole.
    TIHDRData size = h.IHDRData;
    size.Width = static_cast<std::uint32_t>(CX);
    size.Height = static_cast<std::uint32_t>(CY);
    TPNGStore fresh;
    PrepareStore(fresh, size, true);
    const TPNGStore& s = Store;
    fresh.ColorTable = s.ColorTable;
    if (s.Alpha) {
        // PrepareStore makes a plane only for colour types with an alpha channel, so one from a
        // transparent colour has to be added here.
        if (!fresh.Alpha) fresh.Alpha = ZeroedBuffer(std::int64_t{CX} * CY);
        // Makes the added area opaque; the old alpha rows are copied over it afterwards.
        std::memset(fresh.Alpha.get(), 255, std::size_t(CX) * std::size_t(CY));
    }
    if (s.Rows && fresh.Rows) {
        const int w = std::min(oldW, CX), ht = std::min(oldH, CY);
        for (int y = 0; y < ht; ++y) {
            const std::uint8_t* from = s.Scanline(y);
            std::uint8_t* to = fresh.Scanline(y);
            // Below 8 bits pixels go one by one: cutting to 3 pixels of 1 bit by whole bytes would
            // carry old pixels 3 to 7 into the unused bits.
            if (s.Bits >= 8)
                std::memcpy(to, from, std::size_t(w) * std::size_t(s.Bits / 8));
            else
                for (int x = 0; x < w; ++x) SetPackedIndex(to, s.Bits, x, PackedIndex(from, s.Bits, x));
            if (s.Alpha) std::memcpy(fresh.AlphaScanline(y), s.AlphaScanline(y), std::size_t(w));
        }
    }
    // Comes after every allocation, together with the header, so the two never disagree. From here
    // s refers to the new store, and fresh frees the old one.
    std::swap(Store, fresh);
    h.IHDRData = size;
    Changed();
}

}  // namespace skorvan
