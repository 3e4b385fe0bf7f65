// Reading the store out: transparency, palette, drawing on a canvas, and the
// picture of an assignment into a bitmap or of a picture decode.
#include <algorithm>
#include <cstring>

#include "png/PNGDecode.h"

namespace skorvan {

// Turns stored rows back into colours and opacity, and changes the transparency and palette kept
// with them. SourceRow is the shared step: Draw, BuildPicture, SetTransparentColor and ReadPNGRow
// send rows through it and get three colour bytes and one opacity byte per pixel, so indexed and
// 24-bit stores look alike to them. Opacity comes from the store's alpha plane if there is one,
// else from a palette image's tRNS values, else it is 255. Draw then blends over the canvas, while
// BuildPicture blends over white or hands the opacity out separately.
void SourceRow(const TPNGObject& png, const TChunktRNS* trns, int y, const std::uint8_t* in, std::uint8_t* bgr,
               std::uint8_t* alpha) {
    const TPNGStore& s = png.Store;
    const int w = s.Width;
    // Only a palette image has its tRNS values looked up per index; for grey and RGB the chunk is
    // a key colour, whose effect is read from the alpha plane.
    const bool paletteAlpha = trns != nullptr && png.GetHeader().IHDRData.ColorType == COLOR_PALETTE;
    if (s.Indexed) {
        const std::size_t entries = s.ColorTable.size();
        // From the right: with BGR over In, column x's colour lands at or
        // after its index, and only on indices already read.
        for (int x = w; x-- > 0;) {
            const auto index = static_cast<std::size_t>(PackedIndex(in, s.Bits, x));
            // An index past the table gives black: index 9 with 6 entries reads no table memory.
            const TRGBQuad q = index < entries ? s.ColorTable[index] : TRGBQuad{};
            // In place with 8-bit indices and width 4, column 1 writes bytes 3 to 5; the index in
            // byte 3 was read two steps earlier.
            std::uint8_t* p = bgr + std::size_t(x) * 3;
            p[0] = q.rgbBlue;
            p[1] = q.rgbGreen;
            p[2] = q.rgbRed;
            if (paletteAlpha) alpha[x] = trns->AlphaValues[index & 0xFF];
        }
    } else if (bgr != in) {
        // memcpy may not be given overlapping buffers, so a row converted in place skips it; its
        // bytes are already in the right order.
        std::memcpy(bgr, in, std::size_t(w) * 3);
    }
    // The alpha plane wins over palette values. The fill with 255 must be skipped for palette
    // alpha, or it would wipe what the loop above wrote.
    if (const std::uint8_t* a = s.AlphaScanline(y))
        std::memcpy(alpha, a, std::size_t(w));
    else if (!paletteAlpha)
        std::memset(alpha, 255, std::size_t(w));
}

// ---- Transparency ---------------------------------------------------------------

TPNGTransparencyMode TPNGObject::GetTransparencyMode() const {
    // The mode follows from the colour type and the tRNS chunk alone. Pixels are not scanned, so
    // an RGBA image that is opaque throughout still reports ptmPartial.
    if (!HeaderPresent()) return ptmNone;
    const TChunktRNS* trns = Chunks.Find<TChunktRNS>();
    switch (GetHeader().IHDRData.ColorType) {
        case COLOR_GRAYSCALE:
        case COLOR_RGB: return trns ? ptmBit : ptmNone;
        case COLOR_PALETTE: return trns == nullptr ? ptmNone : trns->SingleColour ? ptmBit : ptmPartial;
        case COLOR_GRAYSCALEALPHA:
        case COLOR_RGBALPHA: return ptmPartial;
        default: return ptmNone;
    }
}

// Black is also the answer when there is no tRNS chunk, so only GetTransparencyMode tells a black
// key from no key.
TColor TPNGObject::GetTransparentColor() const {
    const TChunktRNS* trns = Chunks.Find<TChunktRNS>();
    return trns ? trns->GetTransparentColor() : clBlack;
}

void TPNGObject::SetTransparentColor(TColor Value) {
    if (!HeaderPresent()) return;
    TChunkIHDR& h = GetHeader();
    const int ct = h.IHDRData.ColorType;
    // Thrown before a chunk is added, so a refused call leaves the image as it was.
    if (ct == COLOR_GRAYSCALEALPHA || ct == COLOR_RGBALPHA)
        throw EPNGCannotChangeTransparent(EPNGCannotChangeTransparentText);
    TChunktRNS* trns = Chunks.Find<TChunktRNS>();
    if (trns == nullptr) trns = Chunks.Add<TChunktRNS>();
    trns->SetTransparentColor(Value);
    // Palette opacity is looked up from the chunk on each SourceRow call, so no alpha plane has to
    // be rebuilt.
    if (ct == COLOR_PALETTE) return;
    // The key compares stored colours now: the file's samples are gone.
    PrepareKeyAlpha();
    const int w = static_cast<int>(h.IHDRData.Width);
    const TColor key = ColorToRGB(Value);
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * 3), alpha(static_cast<std::size_t>(w));
    for (int y = 0; y < static_cast<int>(h.IHDRData.Height) && Store.Rows; ++y) {
        std::uint8_t* a = Store.AlphaScanline(y);
        std::memset(a, 255, std::size_t(w));
        // Only the colours are wanted here. The opacity goes to a scratch buffer because SourceRow
        // copies it out of the very plane row that a points to.
        SourceRow(*this, trns, y, Store.Scanline(y), bgr.data(), alpha.data());
        for (int x = 0; x < w; ++x)
            if (RGB(bgr[std::size_t(x) * 3 + 2], bgr[std::size_t(x) * 3 + 1], bgr[std::size_t(x) * 3]) == key) a[x] = 0;
    }
    Changed();
}

// ---- Palette ----------------------------------------------------------------------

TPalette TPNGObject::GetPalette() const {
    TPalette palette;
    if (!HeaderPresent() || !Store.Indexed) return palette;
    for (const TRGBQuad& q : Store.ColorTable) palette.push_back({q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
    return palette;
}

void TPNGObject::SetPalette(const TPalette& Value) {
    if (!HeaderPresent()) return;
    std::vector<TRGBQuad> table;
    for (const TPaletteEntry& e : Value) table.push_back({e.peBlue, e.peGreen, e.peRed, 0});
    // The store settles how many entries it keeps, so the PLTE count is taken afterwards as the
    // smaller of the two sizes: 300 given and 256 kept makes 256.
    Store.SetPalette(table);
    if (TChunkPLTE* plte = Chunks.Find<TChunkPLTE>())
        plte->EntryCount = static_cast<int>(std::min<std::size_t>(Value.size(), Store.ColorTable.size()));
    Changed();
}

// ---- Drawing and assignment ------------------------------------------------------

void TPNGObject::Draw(TCanvas& ACanvas, const TRect& Rect) {
    if (!HeaderPresent() || GetEmpty()) return;
    const TChunkIHDR& h = GetHeader();
    const TPNGStore& s = Store;
    if (!s.Rows) return;
    const int w = static_cast<int>(h.IHDRData.Width), ht = static_cast<int>(h.IHDRData.Height);
    // Opaque images skip the conversion: rows only borrows the store's pixels and colour table for
    // the length of the CopyRows call.
    if (GetTransparencyMode() == ptmNone) {
        TDIBRows rows;
        rows.Width = w;
        rows.Height = ht;
        rows.BitCount = s.Bits;
        rows.Bits = s.Rows->Bits;
        rows.ColorTable = s.Indexed ? s.ColorTable.data() : nullptr;
        rows.ColorCount = s.Indexed ? static_cast<int>(s.ColorTable.size()) : 0;
        ACanvas.CopyRows(Rect, rows);
        return;
    }
    // Single-colour and partial transparency alike: every pixel blended over
    // what the canvas holds by its alpha (0 or 255 for a tRNS colour).
    TRect r = Rect;
    // The buffer size and the divisions below need positive extents, so a reversed rectangle is
    // put in order and an empty one returns early.
    if (r.Left > r.Right) std::swap(r.Left, r.Right);
    if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
    if (r.Width() == 0 || r.Height() == 0) return;
    std::vector<std::uint32_t> pixels = ACanvas.ReadRect(r);
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * 3), alpha(static_cast<std::size_t>(w));
    const TChunktRNS* trns = Chunks.Find<TChunktRNS>();
    int lastRow = -1;
    for (int y = 0; y < r.Height(); ++y) {
        // Nearest-row scaling: 40 rows drawn 100 high give row 99 * 40 / 100 = 39, so sy stays
        // below ht. The 64-bit product keeps large sizes from overflowing.
        const int sy = static_cast<int>(std::int64_t{y} * ht / r.Height());
        // When enlarging, neighbouring canvas rows share a source row, which is then converted
        // only once.
        if (sy != lastRow) {
            SourceRow(*this, trns, sy, s.Scanline(sy), bgr.data(), alpha.data());
            lastRow = sy;
        }
        std::uint32_t* out = pixels.data() + std::size_t(y) * std::size_t(r.Width());
        for (int x = 0; x < r.Width(); ++x) {
            const auto sx = static_cast<std::size_t>(std::int64_t{x} * w / r.Width());
            const int a = alpha[sx];
            const std::uint32_t d = out[x];
            // This s is the source pixel and hides the store reference of the same name.
            const std::uint8_t* s = &bgr[sx * 3];
            out[x] = Blend(s[0], d & 0xFF, a) | (Blend(s[1], (d >> 8) & 0xFF, a) << 8) |
                     (std::uint32_t{Blend(s[2], (d >> 16) & 0xFF, a)} << 16);
        }
    }
    ACanvas.WriteRect(r, pixels.data());
}

std::unique_ptr<TDIBImage> BuildPicture(const TPNGObject& png, std::unique_ptr<TDIBImage>* Take, TAlphaPlane* Opacity) {
    const TPNGStore& s = png.Store;
    const TIHDRData& d = png.GetHeader().IHDRData;
    // Kept as a plain pointer because the move below may empty s.Rows; the image itself stays at
    // the same address, so from remains valid.
    const TDIBImage* from = s.Rows.get();
    std::unique_ptr<TDIBImage> image;
    // Indexed images keep their own colour table, so every colour stays exact;
    // transparent ones become 24-bit, composited over white.
    const bool indexed = png.GetTransparencyMode() == ptmNone && s.Indexed &&
                         (d.ColorType == COLOR_PALETTE || (d.ColorType == COLOR_GRAYSCALE && d.BitDepth < 8));
    // Opaque 4-bit grey held as indices keeps its 4 bits, while 8-bit grey always becomes 24-bit.
    const int bits = indexed ? s.Bits : 24;
    if (Take != nullptr && *Take && (*Take)->BitCount == bits) {
        image = std::move(*Take);
    } else {
        image = std::make_unique<TDIBImage>();
        image->Width = static_cast<int>(d.Width);
        image->Height = static_cast<int>(d.Height);
        image->DeviceDependent = false;
        image->BitCount = bits;
        image->AllocatePixels();
    }
    if (image->Empty()) return image;
    const std::size_t stride = std::size_t(image->Stride);
    if (indexed) {
        image->ColorTable = s.ColorTable;
        // Rows taken over already hold the right indices, so there is nothing to copy.
        if (from == image.get()) return image;
        // Pixel buffers are reused, so rows the file never gave are cleared.
        const std::size_t used = from ? std::size_t((std::int64_t{image->Width} * bits + 7) / 8) : 0;
        for (int y = 0; y < image->Height; ++y) {
            std::uint8_t* row = image->Row(y);
            if (used > 0) std::memcpy(row, from->Row(y), used);
            // Clears the padding: 10 pixels at 4 bits use (40 + 7) / 8 = 5 bytes and the rest of
            // the stride is zeroed. Without source rows used is 0 and the whole row is cleared.
            std::memset(row + used, 0, stride - used);
        }
        return image;
    }
    if (from == nullptr) {
        std::memset(image->Bits, 0, stride * std::size_t(image->Height));
        return image;
    }
    const int w = image->Width;
    const std::size_t used = std::size_t(w) * 3;
    const TChunktRNS* trns = png.Chunks.Find<TChunktRNS>();
    // In this case SourceRow gives 255 for every pixel, so the pass over white can be skipped.
    const bool opaque = !s.Alpha && !(trns != nullptr && d.ColorType == COLOR_PALETTE);
    std::vector<std::uint8_t> alpha(Opacity != nullptr ? 0 : std::size_t(w));
    for (int y = 0; y < image->Height; ++y) {
        std::uint8_t* row = image->Row(y);
        std::uint8_t* a = Opacity != nullptr ? Opacity->Row(y) : alpha.data();
        // With rows taken over, input and output are the same memory, which SourceRow allows for.
        SourceRow(png, trns, y, from->Row(y), row, a);
        std::memset(row + used, 0, stride - used);
        if (Opacity != nullptr || opaque) continue;
        for (int x = 0; x < w; ++x) {
            const int v = a[std::size_t(x)];
            if (v == 255) continue;
            std::uint8_t* p = row + std::size_t(x) * 3;
            // White is the backdrop, so opacity 0 leaves 255 in all three channels.
            p[0] = Blend(p[0], 255, v);
            p[1] = Blend(p[1], 255, v);
            p[2] = Blend(p[2], 255, v);
        }
    }
    return image;
}

void TPNGObject::AssignTo(TPersistent* Dest) const {
    if (auto* png = dynamic_cast<TPNGObject*>(Dest)) {
        png->AssignPNG(*this);
        return;
    }
    auto* bitmap = dynamic_cast<TBitmap*>(Dest);
    if (bitmap == nullptr || !HeaderPresent()) {
        TGraphic::AssignTo(Dest);
        return;
    }
    // Passing no Take makes the picture a copy, so this object keeps its rows.
    bitmap->SetImage(BuildPicture(*this, nullptr, nullptr));
    // The transparency is in the pixels now; no mark of an earlier image stays.
    bitmap->SetTransparent(false);
    bitmap->SetTransparentColor(clDefault);
}

}  // namespace skorvan

namespace skorvan {

// Checks nothing: the image must have rows, Y must lie from 0 to height - 1, and the buffers must
// hold three bytes and one byte per column.
void ReadPNGRow(const TPNGObject& PNG, int Y, std::uint8_t* BGR, std::uint8_t* Alpha) {
    SourceRow(PNG, PNG.Chunks.Find<TChunktRNS>(), Y, PNG.Store.Scanline(Y), BGR, Alpha);
}

}  // namespace skorvan
