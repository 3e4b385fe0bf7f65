// Rows into the store: row conversion for every colour type and depth,
// colour keys, Adam7, and the decoding step of the IDAT chunk.
#include <algorithm>
#include <cstring>

#include "png/PNGDecode.h"

namespace skorvan {

namespace {

// Where a converted row goes: the store row, its alpha row, and the columns.
struct TRowPlace {
    std::uint8_t* Row;
    std::uint8_t* Alpha;
    // Source pixel k lands in column X0 + k * DX: with X0 4 and DX 8, at 4, 12, 20. A row without
    // interlacing has X0 0 and DX 1.
    int X0;
    int DX;
    int Count;
};

using TConvertRow = void (*)(const TIHDRData& H, const std::uint8_t* G, const std::uint8_t* Src, const TRowPlace& P);

// Serves grey as well as palette images at 1, 4 and 8 bits, where the store keeps the file's own
// packing and no value changes.
void CopyPalette148(const TIHDRData& H, const std::uint8_t*, const std::uint8_t* src, const TRowPlace& p) {
    const int d = H.BitDepth;
    if (p.DX == 1 && p.X0 == 0) {
        // Rounds up to whole bytes: 9 pixels of 1 bit take 2 bytes. The last interlace pass also
        // fills whole rows and comes this way.
        std::memcpy(p.Row, src, static_cast<std::size_t>((std::int64_t{p.Count} * d + 7) / 8));
        return;
    }
    if (d == 8) {
        for (int k = 0; k < p.Count; ++k) p.Row[p.X0 + std::int64_t{k} * p.DX] = src[k];
        return;
    }
    for (int k = 0; k < p.Count; ++k) SetPackedIndex(p.Row, d, p.X0 + std::int64_t{k} * p.DX, PackedIndex(src, d, k));
}

// The store holds 2-bit images at 4 bits per pixel, so each index is repacked with its value
// unchanged.
void CopyPalette2(const TIHDRData&, const std::uint8_t*, const std::uint8_t* src, const TRowPlace& p) {
    for (int k = 0; k < p.Count; ++k) SetPackedIndex(p.Row, 4, p.X0 + std::int64_t{k} * p.DX, PackedIndex(src, 2, k));
}

void CopyGray2(const TIHDRData&, const std::uint8_t*, const std::uint8_t* src, const TRowPlace& p) {
    // Spreads 0..3 over the 16-level ramp as 0, 5, 10, 15; value 2 becomes index 10, which the
    // ramp shows as 170.
    for (int k = 0; k < p.Count; ++k) SetPackedIndex(p.Row, 4, p.X0 + std::int64_t{k} * p.DX, PackedIndex(src, 2, k) * 5);
}

void CopyGrayscale16(const TIHDRData&, const std::uint8_t*, const std::uint8_t* src, const TRowPlace& p) {
    std::uint8_t* out = p.Row + p.X0;
    // Samples are big-endian, so src[0] is the high byte and the low one is dropped: 0x12FF is
    // stored as 0x12.
    for (int k = 0; k < p.Count; ++k, out += p.DX, src += 2) *out = src[0];
}

// Turns the file's red, green, blue into the store's blue, green, red. For 16-bit samples the
// offsets pick the high bytes. Gamma applies to the colours only; alpha is copied as it is.
template <int SampleBytes, bool HasAlpha>
void CopyRGB(const TIHDRData&, const std::uint8_t* g, const std::uint8_t* src, const TRowPlace& p) {
    constexpr int stride = SampleBytes * (HasAlpha ? 4 : 3);
    std::uint8_t* out = p.Row + std::size_t(p.X0) * 3;
    const std::size_t step = std::size_t(p.DX) * 3;
    for (int k = 0; k < p.Count; ++k, out += step, src += stride) {
        out[0] = g[src[2 * SampleBytes]];
        out[1] = g[src[SampleBytes]];
        out[2] = g[src[0]];
    }
    if constexpr (HasAlpha) {
        // The colour loop left src past the row, so it is wound back for a second walk that fills
        // the separate alpha row.
        src -= std::size_t(stride) * std::size_t(p.Count);
        std::uint8_t* a = p.Alpha + p.X0;
        for (int k = 0; k < p.Count; ++k, a += p.DX, src += stride) *a = src[3 * SampleBytes];
    }
}

// 8-bit RGB with no gamma to apply (the usual file): red and blue swap places.
void CopyRGBPlain(const TIHDRData& H, const std::uint8_t* g, const std::uint8_t* src, const TRowPlace& p) {
    // The swap writes adjacent pixels only, so interlace passes with gaps between columns take the
    // general loop.
    if (p.DX != 1) return CopyRGB<1, false>(H, g, src, p);
    pixels::SwapRedBlue(p.Row + std::size_t(p.X0) * 3, src, std::size_t(p.Count));
}

template <int SampleBytes>
void CopyGrayscaleAlpha(const TIHDRData&, const std::uint8_t*, const std::uint8_t* src, const TRowPlace& p) {
    std::uint8_t* out = p.Row + p.X0;
    std::uint8_t* a = p.Alpha + p.X0;
    for (int k = 0; k < p.Count; ++k, out += p.DX, a += p.DX, src += 2 * SampleBytes) {
        *out = src[0];
        *a = src[SampleBytes];
    }
}

// The choice depends only on the header, so it is made once per image. An unknown colour type
// gives null, and DecodeImage then leaves the store alone.
TConvertRow ChooseConverter(const TIHDRData& d) {
    switch (d.ColorType) {
        case COLOR_GRAYSCALE:
            if (d.BitDepth == 2) return &CopyGray2;
            if (d.BitDepth == 16) return &CopyGrayscale16;
            return &CopyPalette148;
        case COLOR_PALETTE: return d.BitDepth == 2 ? &CopyPalette2 : &CopyPalette148;
        case COLOR_RGB: return d.BitDepth == 16 ? &CopyRGB<2, false> : &CopyRGB<1, false>;
        case COLOR_RGBALPHA: return d.BitDepth == 16 ? &CopyRGB<2, true> : &CopyRGB<1, true>;
        case COLOR_GRAYSCALEALPHA: return d.BitDepth == 16 ? &CopyGrayscaleAlpha<2> : &CopyGrayscaleAlpha<1>;
        default: return nullptr;
    }
}

// Alpha 0 where the raw samples equal the tRNS colour, 255 elsewhere.
void MarkKey(const TColorKey& key, const TIHDRData& d, const std::uint8_t* src, const TRowPlace& p) {
    std::uint8_t* a = p.Alpha + p.X0;
    const int depth = d.BitDepth;
    const std::uint16_t* sample = key.Sample;
    for (int k = 0; k < p.Count; ++k, a += p.DX) {
        bool match;
        if (d.ColorType == COLOR_GRAYSCALE) {
            // The comparison uses the full sample before conversion: 0x1234 and 0x1235 are stored
            // as the same grey, yet only the one equal to the key becomes transparent.
            const int v = depth == 16 ? (src[2 * k] << 8) | src[2 * k + 1] : depth == 8 ? src[k] : PackedIndex(src, depth, k);
            match = v == sample[0];
        } else if (depth == 16) {
            const std::uint8_t* s = src + std::size_t(k) * 6;
            match = ((s[0] << 8) | s[1]) == sample[0] && ((s[2] << 8) | s[3]) == sample[1] &&
                    ((s[4] << 8) | s[5]) == sample[2];
        } else {
            const std::uint8_t* s = src + std::size_t(k) * 3;
            match = s[0] == sample[0] && s[1] == sample[1] && s[2] == sample[2];
        }
        *a = match ? 0 : 255;
    }
}

}  // namespace

void DecodeImage(const TIHDRData& d, TPNGStore& s, const std::uint8_t* g, const TColorKey& key, TIDATReader& reader) {
    TConvertRow convert = ChooseConverter(d);
    if (convert == nullptr || !s.Rows) return;
    if (convert == &CopyRGB<1, false>) {
        if (IsIdentity(g)) convert = &CopyRGBPlain;
    }
    std::int64_t fullLength = 0;
    int stride = 0;
    PixelInfo(d, d.Width, fullLength, stride);
    // The extra byte holds the filter type in front of each row. Both buffers start as zeros,
    // which is what the filters expect above the first row.
    std::vector<std::uint8_t> current(std::size_t(fullLength) + 1), prior(std::size_t(fullLength) + 1);
    const int height = static_cast<int>(d.Height);

    reader.Expect(FilteredImageBytes(d, d.InterlaceMethod != 0));

    // The row above, for rows taken in place from a run read whole; zeros
    // above the first row of each pass.
    const std::uint8_t* above = prior.data();
    // Decodes one row and returns false once the data has run out, which ends the image. Filters
    // are undone on the raw bytes before conversion, because the next row is predicted from those
    // bytes and not from the stored pixels.
    auto row = [&](int y, int x0, int dx, int count, std::int64_t length) -> bool {
        const std::size_t want = std::size_t(length) + 1;
        // A null result means the row cannot be taken in place and is read into current instead. A
        // taken row is unfiltered where it lies and then serves as the row above.
        std::uint8_t* in = reader.Take(want);
        std::size_t got = want;
        if (in != nullptr) {
            FilterRow(in, above, length, stride);
            above = in;
        } else {
            got = reader.Read(current.data(), want);
            if (got == 0) return false;
            // A row cut short is still shown. Zeros stand for the missing differences, so under
            // the Up filter the tail repeats the row above.
            if (got < want) std::memset(current.data() + got, 0, want - got);
            FilterRow(current.data(), prior.data(), length, stride);
            in = current.data();
        }
        const TRowPlace place{s.Scanline(y), s.AlphaScanline(y), x0, dx, count};
        convert(d, g, in + 1, place);
        if (key.Active) MarkKey(key, d, in + 1, place);
        // The finished row becomes prior for the next one, without a copy.
        if (in == current.data()) std::swap(current, prior);
        return got == want;
    };

    if (d.InterlaceMethod == 0) {
        for (int y = 0; y < height; ++y)
            if (!row(y, 0, 1, static_cast<int>(d.Width), fullLength)) break;
        return;
    }
    for (int pass = 0; pass < 7; ++pass) {
        const int width = PassWidth(d.Width, pass);
        std::int64_t length = 0;
        PixelInfo(d, width, length, stride);
        // Each pass is filtered as an image of its own, so the last row of the previous pass must
        // not leak into its first.
        std::fill(prior.begin(), prior.end(), 0);
        above = prior.data();
        // An empty pass has no bytes in the data, not even filter types. In an image 4 pixels wide
        // the second pass, starting at column 4, is such a case; reading a row for it would shift
        // all later passes.
        if (length == 0) continue;
        for (int y = RowStart[pass]; y < height; y += RowIncrement[pass])
            if (!row(y, ColumnStart[pass], ColumnIncrement[pass], width, length)) return;
    }
}

// ---- Decoding -----------------------------------------------------------------

bool TChunkIDAT::LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) {
    ChunkName = ChunkType;
    TChunkIHDR* header = GetHeader();
    if (header == nullptr) throw EPNGHeaderNotPresent(EPNGHeaderNotPresentText);
    const TIHDRData& d = header->IHDRData;
    TPNGStore& s = Owner.Store;
    // The rows decode from the description as it stands at the image data:
    // the chunks that describe the image come before it.
    Owner.CheckImageInfo();
    // Must precede the ramp and the decoding below, since both use the gamma table it fills.
    Owner.ApplyImageInfo();
    // Grey stores get their full ramp now (2-bit grey: 16 levels, index 5v).
    if (s.Indexed && d.ColorType != COLOR_PALETTE) {
        const int levels = 1 << s.Bits;
        for (int i = 0; i < levels; ++i) {
            // Spreads the levels evenly over 0..255: 1 bit gives 0 and 255, 4 bits give steps of
            // 17, 8 bits give i itself. Gamma goes into the table here, so the grey converters
            // store plain indices.
            const std::uint8_t v = Owner.GammaLookup[std::size_t(i * 255 / (levels - 1))];
            s.ColorTable[std::size_t(i)] = {v, v, v, 0};
        }
    }
    Owner.PrepareRowsForData();
    TColorKey key;
    if (const TPNGInfo& info = Owner.Info; info.HasTransparency) {
        // A key has two bytes per sample: one sample for grey, three for RGB. Other colour types
        // have no key, and a chunk too short for its type leaves the key inactive.
        const std::size_t need = d.ColorType == COLOR_GRAYSCALE ? 2 : d.ColorType == COLOR_RGB ? 6 : 0;
        if (need != 0 && info.Transparency.size() >= need) {
            key.Active = true;
            for (std::size_t i = 0; i < need / 2; ++i)
                key.Sample[i] = static_cast<std::uint16_t>((info.Transparency[2 * i] << 8) | info.Transparency[2 * i + 1]);
            // MarkKey writes into the alpha rows, so this has to come before decoding.
            Owner.PrepareKeyAlpha();
        }
    }
    TIDATReader reader(Stream, ChunkType, Size, Owner.Limits.PNGWholeRunMinimum);
    DecodeImage(d, s, Owner.GammaLookup.data(), key, reader);
    reader.Finish();
    // True keeps the loader's loop going, so that chunks after the image data are read too.
    return true;
}

}  // namespace skorvan
