// The image store kept in the header chunk, decoding of the IDAT run
// (inflate, unfilter, Adam7, row conversion), drawing and the assignment
// into a bitmap.
#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "image/Limits.h"
#include "png/PNGInternal.h"
#include "png/PNGObject.h"

namespace skorvan {

// Gives the bytes of a row of Pixels pixels, without its filter byte, and the distance in bytes to
// the same sample of the pixel on the left, which the row filters need. DecodeImage calls it with
// the full width and again with the width of each interlace pass.
void PixelInfo(const TIHDRData& Header, std::int64_t Pixels, std::int64_t& RowLength, int& PixelStride) {
    const int d = Header.BitDepth;
    switch (Header.ColorType) {
        case COLOR_GRAYSCALE:
        case COLOR_PALETTE:
            // Rounded up, as the last byte may be partly used: 10 pixels of 1 bit give 17 / 8 = 2
            // bytes. Pixels smaller than a byte still filter against the byte before, so the
            // stride is never below 1.
            RowLength = (Pixels * d + 7) / 8;
            PixelStride = d == 16 ? 2 : 1;
            return;
        case COLOR_RGB:
            RowLength = Pixels * d * 3 / 8;
            PixelStride = d * 3 / 8;
            return;
        case COLOR_GRAYSCALEALPHA:
            RowLength = Pixels * d * 2 / 8;
            // Two samples a pixel: 2 bytes at depth 8, 4 at depth 16.
            PixelStride = d / 4;
            return;
        case COLOR_RGBALPHA:
            RowLength = Pixels * d * 4 / 8;
            // Four samples a pixel: 4 bytes at depth 8, 8 at depth 16.
            PixelStride = d / 2;
            return;
        default:
            RowLength = 0;
            PixelStride = 0;
    }
}

namespace {

// Asks for at least one byte, since calloc may answer null for zero and null is taken as out of
// memory here. The zeros matter: rows that a short file never delivers keep them.
TZeroedBuffer ZeroedBuffer(std::int64_t bytes) {
    auto* p = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(std::max<std::int64_t>(bytes, 1)), 1));
    if (p == nullptr) throw EPNGOutMemory(EPNGOutMemoryText);
    return TZeroedBuffer(p);
}

// Sample I of a packed row of 1, 2 or 4-bit samples, leftmost in the high bits.
inline int PackedSample(const std::uint8_t* row, int depth, std::int64_t i) {
    // With depth 2 and i = 5 the sample starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4,
    // masked with 3.
    const std::int64_t bit = i * depth;
    return (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
}

// Reads a pixel of the store, whose indexed rows have 1, 4 or 8 bits; PrepareImageData widens
// 2-bit samples to 4, so that width has no case here.
inline int IndexAt(const std::uint8_t* row, int bits, std::int64_t x) {
    switch (bits) {
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
        default: return row[x];
    }
}

// Changes one pixel and keeps the others in the same byte, so interlace passes can fill a row in
// any order. An index too large for the width loses its high bits.
inline void SetIndexAt(std::uint8_t* row, int bits, std::int64_t x, int index) {
    switch (bits) {
        case 1: {
            // Column 10 is in byte 1, at shift 7 - 2 = 5.
            const int shift = 7 - static_cast<int>(x & 7);
            row[x >> 3] = static_cast<std::uint8_t>((row[x >> 3] & ~(1 << shift)) | ((index & 1) << shift));
            return;
        }
        case 4:
            if (x & 1)
                row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & 0xF0) | (index & 0x0F));
            else
                row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & 0x0F) | ((index & 0x0F) << 4));
            return;
        default: row[x] = static_cast<std::uint8_t>(index);
    }
}

// Where a converted row goes: the store row, its alpha row, and the columns.
struct TRowPlace {
    std::uint8_t* Row;
    // Used by converters of types with their own alpha and by TColorKey::Mark; the plane must
    // exist before either runs.
    std::uint8_t* Alpha;
    // Source pixel k goes to column X0 + k * DX: with X0 = 4 and DX = 8, pixel 2 lands in column
    // 20. A row that is not interlaced has 0 and 1.
    int X0;
    int DX;
    // Pixels in the source row, which for an interlace pass is fewer than the columns of the
    // image.
    int Count;
};

using TConvertRow = void (*)(const TChunkIHDR& H, const std::uint8_t* G, const std::uint8_t* Src, const TRowPlace& P);

// For samples that have the same width in the file and in the store, so the indices need no
// change.
void CopyPalette148(const TChunkIHDR& H, const std::uint8_t*, const std::uint8_t* src, const TRowPlace& p) {
    const int d = H.IHDRData.BitDepth;
    // A full row has the same packing on both sides and is copied as bytes: 5 pixels of 4 bits
    // take (20 + 7) / 8 = 3.
    if (p.DX == 1 && p.X0 == 0) {
        std::memcpy(p.Row, src, static_cast<std::size_t>((std::int64_t{p.Count} * d + 7) / 8));
        return;
    }
    if (d == 8) {
        for (int k = 0; k < p.Count; ++k) p.Row[p.X0 + std::int64_t{k} * p.DX] = src[k];
        return;
    }
    // Pixels of other passes may share the byte, so each one is set by itself.
    for (int k = 0; k < p.Count; ++k) SetIndexAt(p.Row, d, p.X0 + std::int64_t{k} * p.DX, PackedSample(src, d, k));
}

// Indices 0 to 3 keep their value and only move into 4-bit places, so the palette still fits them.
void CopyPalette2(const TChunkIHDR&, const std::uint8_t*, const std::uint8_t* src, const TRowPlace& p) {
    for (int k = 0; k < p.Count; ++k) SetIndexAt(p.Row, 4, p.X0 + std::int64_t{k} * p.DX, PackedSample(src, 2, k));
}

void CopyGray2(const TChunkIHDR&, const std::uint8_t*, const std::uint8_t* src, const TRowPlace& p) {
    // Times 5 spreads 0 to 3 over the 16-level ramp as 0, 5, 10 and 15; index 5 stands for 5 * 255
    // / 15 = 85, the grey a 2-bit 1 means.
    for (int k = 0; k < p.Count; ++k) SetIndexAt(p.Row, 4, p.X0 + std::int64_t{k} * p.DX, PackedSample(src, 2, k) * 5);
}

void CopyGrayscale16(const TChunkIHDR&, const std::uint8_t*, const std::uint8_t* src, const TRowPlace& p) {
    std::uint8_t* out = p.Row + p.X0;
    // PNG stores 16-bit samples high byte first, so src[0] is the upper half and the lower half is
    // dropped. Gamma is not applied here: it is in the colour table.
    for (int k = 0; k < p.Count; ++k, out += p.DX, src += 2) *out = src[0];
}

// Turns red, green, blue into the store's blue, green, red, each byte passed through the gamma
// table g. With SampleBytes 2 the samples are at offsets 0, 2 and 4, and just their high bytes are
// used.
template <int SampleBytes, bool HasAlpha>
void CopyRGB(const TChunkIHDR&, const std::uint8_t* g, const std::uint8_t* src, const TRowPlace& p) {
    constexpr int stride = SampleBytes * (HasAlpha ? 4 : 3);
    std::uint8_t* out = p.Row + std::size_t(p.X0) * 3;
    const std::size_t step = std::size_t(p.DX) * 3;
    for (int k = 0; k < p.Count; ++k, out += step, src += stride) {
        out[0] = g[src[2 * SampleBytes]];
        out[1] = g[src[SampleBytes]];
        out[2] = g[src[0]];
    }
    if constexpr (HasAlpha) {
        // The colour loop left src at the end of the row; it goes back to the start for the alpha
        // samples. Alpha does not pass through the gamma table.
        src -= std::size_t(stride) * std::size_t(p.Count);
        std::uint8_t* a = p.Alpha + p.X0;
        for (int k = 0; k < p.Count; ++k, a += p.DX, src += stride) *a = src[3 * SampleBytes];
    }
}

// The grey byte is stored as an index into the 256-level ramp, which holds the gamma; alpha goes
// to its own plane unchanged.
template <int SampleBytes>
void CopyGrayscaleAlpha(const TChunkIHDR&, const std::uint8_t*, const std::uint8_t* src, const TRowPlace& p) {
    std::uint8_t* out = p.Row + p.X0;
    std::uint8_t* a = p.Alpha + p.X0;
    for (int k = 0; k < p.Count; ++k, out += p.DX, a += p.DX, src += 2 * SampleBytes) {
        *out = src[0];
        *a = src[SampleBytes];
    }
}

// Picks one converter for the whole image, so the rows do not test type and depth for each pixel.
// Null for an unknown colour type makes DecodeImage leave before it reads a row.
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
struct TColorKey {
    bool Active = false;
    // At the file's own depth, before any conversion; grey uses just the first.
    std::uint16_t Sample[3] = {};

    // Needs the unfiltered samples of the file, not the converted row, which may have lost low
    // bytes or gone through gamma. LoadFromStream has created the alpha plane by the time a key is
    // active.
    void Mark(const TIHDRData& d, const std::uint8_t* src, const TRowPlace& p) const {
        std::uint8_t* a = p.Alpha + p.X0;
        const int depth = d.BitDepth;
        for (int k = 0; k < p.Count; ++k, a += p.DX) {
            bool match;
            if (d.ColorType == COLOR_GRAYSCALE) {
                // All 16 bits count: with the key 0x1234 a sample 0x1235 stays opaque, though both
                // are stored as 0x12.
                const int v = depth == 16 ? (src[2 * k] << 8) | src[2 * k + 1]
                                          : depth == 8 ? src[k] : PackedSample(src, depth, k);
                match = v == Sample[0];
            } else if (depth == 16) {
                const std::uint8_t* s = src + std::size_t(k) * 6;
                match = ((s[0] << 8) | s[1]) == Sample[0] && ((s[2] << 8) | s[3]) == Sample[1] &&
                        ((s[4] << 8) | s[5]) == Sample[2];
            } else {
                const std::uint8_t* s = src + std::size_t(k) * 3;
                match = s[0] == Sample[0] && s[1] == Sample[1] && s[2] == Sample[2];
            }
            *a = match ? 0 : 255;
        }
    }
};

// Undoes the filter in place, left to right, with sums modulo 256. The prior row must be
// unfiltered already, or all zeros for the first row of an image or pass.
void FilterRow(std::uint8_t* row, const std::uint8_t* prior, std::int64_t length, int stride) {
    // row[0] and prior[0] are the filter bytes; the samples follow.
    std::uint8_t* x = row + 1;
    const std::uint8_t* b = prior + 1;
    // The first pixel has no left neighbour, which the format counts as zero, so its bytes are
    // handled apart.
    const std::int64_t s = std::min<std::int64_t>(stride, length);
    switch (row[0]) {
        case 1:
            // Each step reads a byte restored before it: 10, 5, 250 with stride 1 become 10, 15
            // and 265 - 256 = 9.
            for (std::int64_t i = s; i < length; ++i) x[i] = static_cast<std::uint8_t>(x[i] + x[i - stride]);
            return;
        case 2:
            for (std::int64_t i = 0; i < length; ++i) x[i] = static_cast<std::uint8_t>(x[i] + b[i]);
            return;
        case 3:
            // With zero on the left the average is half the byte above.
            for (std::int64_t i = 0; i < s; ++i) x[i] = static_cast<std::uint8_t>(x[i] + (b[i] >> 1));
            // The sum is an int and does not wrap before it is halved: 200 and 100 give 150.
            for (std::int64_t i = s; i < length; ++i)
                x[i] = static_cast<std::uint8_t>(x[i] + ((x[i - stride] + b[i]) >> 1));
            return;
        case 4:
            for (std::int64_t i = 0; i < s; ++i) x[i] = static_cast<std::uint8_t>(x[i] + PaethPredictor(0, b[i], 0));
            for (std::int64_t i = s; i < length; ++i)
                x[i] = static_cast<std::uint8_t>(x[i] + PaethPredictor(x[i - stride], b[i], b[i - stride]));
            return;
        default: return;  // 0, and 5 and above: the row as it is
    }
}

// Delivers the inflated bytes of a run of consecutive IDAT chunks, checking
// each chunk's CRC on the way.
class TIDATReader {
public:
    // Expects the stream right after the type of the first IDAT, at its data.
    TIDATReader(TStream& Stream, const TChunkName& Type, std::uint32_t Size) : S(Stream), In(65535) {
        // A PNG chunk's CRC covers the type and the data but not the length, so the type goes in
        // first.
        Crc = update_crc(0xFFFFFFFFu, reinterpret_cast<const std::uint8_t*>(Type.data()), 4);
        // A stream position rather than a count left, so nothing has to be updated as bytes are
        // read.
        ChunkEnd = S.Position() + Size;
        const int r = inflateInit(&Z);
        if (r != Z_OK) throw EPNGZLIBError(std::string(EPNGZLIBErrorText) + ZLibErrorText(r));
    }
    ~TIDATReader() { inflateEnd(&Z); }
    // A copy would share zlib's state, and both destructors would end it.
    TIDATReader(const TIDATReader&) = delete;
    TIDATReader& operator=(const TIDATReader&) = delete;

    // Fills Count bytes; fewer only when the file ends.
    std::size_t Read(std::uint8_t* Out, std::size_t Count) {
        // Each turn makes sure there is input, moving to the next chunk or refilling the buffer,
        // then inflates into what is left of Out. The zlib stream runs on across chunk borders, so
        // a row may start in one IDAT and end in another.
        Z.next_out = Out;
        Z.avail_out = static_cast<uInt>(Count);
        while (Z.avail_out > 0) {
            // The compressed data ended (or wants a dictionary) before the rows did.
            if (Ended) throw EPNGMissingMultipleIDAT(EPNGMissingMultipleIDATText);
            if (Z.avail_in == 0) {
                if (S.Position() >= ChunkEnd) {
                    if (!NextChunk()) throw EPNGMissingMultipleIDAT(EPNGMissingMultipleIDATText);
                    // An IDAT may be empty, so the position is tested again before anything is
                    // read.
                    continue;
                }
                if (!Fill()) {
                    // The call returns short: DecodeImage zero-fills the rest of that row and
                    // stops, and Finish then raises the error.
                    Truncated = true;
                    break;
                }
            }
            // Kept to tell a Z_BUF_ERROR that still moved input or output, which is let pass, from
            // one without progress, which is raised.
            const uInt inBefore = Z.avail_in, outBefore = Z.avail_out;
            const int r = inflate(&Z, Z_NO_FLUSH);
            if (r == Z_STREAM_END || r == Z_NEED_DICT) {
                // No error yet: if the output is full at this point the loop ends normally, and
                // only a demand for more bytes raises.
                Ended = true;
            } else if (r < 0 && !(r == Z_BUF_ERROR && (Z.avail_in != inBefore || Z.avail_out != outBefore))) {
                throw EPNGZLIBError(std::string(EPNGZLIBErrorText) + ZLibErrorText(r));
            }
        }
        return Count - Z.avail_out;
    }

    // After the rows: the rest of the run (the Adler-32 and any padding) is
    // read and CRC-checked, leaving the stream at the next chunk.
    void Finish() {
        if (Truncated) throw EPngInvalidCRC(EPngInvalidCRCText);
        // First the rest of the current chunk, then each IDAT after it. The bytes go into the CRC
        // but are not inflated, so data beyond the last row is ignored.
        do {
            while (S.Position() < ChunkEnd)
                if (!Fill()) throw EPngInvalidCRC(EPngInvalidCRCText);
        } while (NextChunk());
    }

private:
    // Overwrites the input buffer, so it is called when zlib has used it up, or from Finish, when
    // zlib is done. False means no byte could be had.
    bool Fill() {
        // Never reads past the chunk's data, as the CRC follows it directly.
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
    bool NextChunk() {
        std::uint8_t crc[4] = {};
        // Holds only when the chunk's data has been read to its end. Crc starts at all ones and is
        // inverted at the end, as the PNG CRC requires, hence the complement.
        if (S.Read(crc, 4) != 4 || GetBE32(crc) != ~Crc) throw EPngInvalidCRC(EPngInvalidCRCText);
        std::uint8_t head[8];
        const std::int64_t got = S.Read(head, 8);
        if (got == 8 && std::memcmp(head + 4, "IDAT", 4) == 0) {
            // The new chunk starts its own CRC, with its type, as the constructor does.
            Crc = update_crc(0xFFFFFFFFu, head + 4, 4);
            ChunkEnd = S.Position() + GetBE32(head);
            return true;
        }
        // Gives back just what was read, which near the end of the file may be under eight bytes.
        if (got > 0) S.Seek(-got, soCurrent);
        return false;
    }

    TStream& S;
    // Compressed bytes; Z.next_in points into it, so it keeps its size while the reader lives.
    std::vector<std::uint8_t> In;
    z_stream Z{};
    std::uint32_t Crc = 0;
    // Position just past the current chunk's data, where its CRC begins.
    std::int64_t ChunkEnd = 0;
    bool Ended = false;
    bool Truncated = false;
};

// Takes each row through the same steps: inflate, unfilter, convert into the store, mark the key
// colour. A file that ends early leaves the remaining rows as PrepareImageData zeroed them;
// reporting that is left to the reader's Finish.
void DecodeImage(TChunkIHDR& h, const std::uint8_t* g, const TColorKey& key, TIDATReader& reader) {
    const TIHDRData& d = h.IHDRData;
    const TConvertRow convert = ChooseConverter(d);
    // An image without a store, such as one of zero width, is skipped here; Finish still walks
    // over its chunks.
    if (convert == nullptr || !h.RowData) return;
    std::int64_t fullLength = 0;
    int stride = 0;
    PixelInfo(d, d.Width, fullLength, stride);
    // One byte more than the samples, for the filter type. Both start as zeros, which the filters
    // expect above the first row, and the full width is enough for every pass.
    std::vector<std::uint8_t> current(std::size_t(fullLength) + 1), prior(std::size_t(fullLength) + 1);
    const int height = static_cast<int>(d.Height);

    // Handles one row and answers false when no further row can follow. Length leaves out the
    // filter byte; x0 and dx place the pixels of an interlace pass.
    auto row = [&](int y, int x0, int dx, int count, std::int64_t length) -> bool {
        const std::size_t want = std::size_t(length) + 1;
        const std::size_t got = reader.Read(current.data(), want);
        if (got == 0) return false;
        // A row cut short is still shown, with zeros for the missing bytes, which are unfiltered
        // like the rest.
        if (got < want) std::memset(current.data() + got, 0, want - got);
        FilterRow(current.data(), prior.data(), length, stride);
        const TRowPlace place{h.GetScanline(y), h.GetAlphaScanline(y), x0, dx, count};
        convert(h, g, current.data() + 1, place);
        if (key.Active) key.Mark(d, current.data() + 1, place);
        // The row just unfiltered is the next one's prior; the swap exchanges the buffers without
        // copying. It comes last, because the conversion and the key still read current.
        std::swap(current, prior);
        return got == want;
    };

    if (d.InterlaceMethod == 0) {
        for (int y = 0; y < height; ++y)
            if (!row(y, 0, 1, static_cast<int>(d.Width), fullLength)) break;
        return;
    }
    // Adam7 stores seven reduced images one after the other, each with its own row length and
    // filter history.
    for (int pass = 0; pass < 7; ++pass) {
        const int width = PassWidth(d.Width, pass);
        std::int64_t length = 0;
        PixelInfo(d, width, length, stride);
        // The last row of the previous pass must not serve as the row above the first one here.
        std::fill(prior.begin(), prior.end(), 0);
        // A pass without columns has no bytes in the file, not even filter types; reading rows for
        // it would eat into the next pass. An image one pixel wide has such passes.
        if (length == 0) continue;
        for (int y = RowStart[pass]; y < height; y += RowIncrement[pass])
            if (!row(y, ColumnStart[pass], ColumnIncrement[pass], width, length)) return;
    }
}

// One image row as blue, green, red and alpha (255 where the image has none).
void SourceRow(const TPNGObject& png, const TChunkIHDR& h, int y, std::uint8_t* bgr, std::uint8_t* alpha) {
    const int w = static_cast<int>(h.IHDRData.Width);
    const std::uint8_t* in = h.GetScanline(y);
    const TChunktRNS* trns = png.Chunks.Find<TChunktRNS>();
    // A palette image has its alpha per colour in tRNS and not per pixel, so it is looked up by
    // index below.
    const bool paletteAlpha = h.IHDRData.ColorType == COLOR_PALETTE && trns != nullptr;
    if (h.Indexed) {
        const std::size_t entries = h.ColorTable.size();
        for (int x = 0; x < w; ++x, bgr += 3) {
            const auto index = static_cast<std::size_t>(IndexAt(in, h.StoreBits, x));
            // An index beyond the table gives black instead of reading past its end.
            const TRGBQuad q = index < entries ? h.ColorTable[index] : TRGBQuad{};
            bgr[0] = q.rgbBlue;
            bgr[1] = q.rgbGreen;
            bgr[2] = q.rgbRed;
            if (paletteAlpha) alpha[x] = trns->AlphaValues[index & 0xFF];
        }
    } else {
        // A 24-bit store row is in this byte order already.
        std::memcpy(bgr, in, std::size_t(w) * 3);
    }
    // A stored plane wins; without one, the palette lookup has filled alpha, or else the row is
    // opaque.
    if (const std::uint8_t* a = h.GetAlphaScanline(y))
        std::memcpy(alpha, a, std::size_t(w));
    else if (!paletteAlpha)
        std::memset(alpha, 255, std::size_t(w));
}

// Adding 255 before the shift makes both ends exact: a = 255 gives s and a = 0 gives d. Between
// them, s = 100, d = 200, a = 128 give 38455 >> 8 = 150.
inline std::uint8_t Blend(int s, int d, int a) { return static_cast<std::uint8_t>((s * a + d * (255 - a) + 255) >> 8); }

}  // namespace

// ---- The store ----------------------------------------------------------------

void TChunkIHDR::FreeImageData() {
    // Leaves IHDRData alone, since PrepareImageData calls this and then builds the new store from
    // it.
    RowData.reset();
    AlphaData.reset();
    ColorTable.clear();
    StoreBits = 0;
    Indexed = false;
    RowStride = 0;
}

// Builds an empty store for the type, depth and size in IHDRData, which must be set first. On an
// unknown type or an unusable depth it returns with no RowData, and the code that reads pixels
// tests for that.
void TChunkIHDR::PrepareImageData() {
    FreeImageData();
    const TIHDRData& d = IHDRData;
    switch (d.ColorType) {
        case COLOR_GRAYSCALE:
            // The store knows 1, 4, 8 and 24 bits a pixel: 2-bit grey grows to 4 and 16-bit grey
            // shrinks to 8.
            StoreBits = d.BitDepth == 2 ? 4 : d.BitDepth == 16 ? 8 : d.BitDepth;
            Indexed = true;
            break;
        case COLOR_PALETTE:
            StoreBits = d.BitDepth == 2 ? 4 : d.BitDepth;
            Indexed = true;
            break;
        case COLOR_GRAYSCALEALPHA:
            StoreBits = 8;
            // Grey with alpha is kept as 8-bit indices into a grey ramp, with the alpha in a plane
            // of its own.
            Indexed = true;
            break;
        case COLOR_RGB:
        case COLOR_RGBALPHA: StoreBits = 24; break;
        default: return;
    }
    // Catches depths such as 3 that came through the cases above unchanged.
    if (StoreBits != 1 && StoreBits != 4 && StoreBits != 8 && StoreBits != 24) {
        StoreBits = 0;
        Indexed = false;
        return;
    }
    RowStride = CheckedRowBytes(d.Width, StoreBits);
    if (d.Width > 0 && d.Height > 0) {
        // The header allows 65535 x 65535; the store only the project's limit.
        CheckImageSize(d.Width, d.Height);
        RowData = ZeroedBuffer(CheckedImageBytes(d.Width, d.Height, StoreBits));
        if (d.ColorType == COLOR_GRAYSCALEALPHA || d.ColorType == COLOR_RGBALPHA)
            AlphaData = ZeroedBuffer(std::int64_t{d.Width} * d.Height);
    }
    if (!Indexed) return;
    const int levels = 1 << StoreBits;
    if (d.ColorType == COLOR_PALETTE) {
        // Stands in until SetPalette brings the file's colours; if it has fewer entries than the
        // store has levels, the resize fills up with black.
        const auto& halftone = HalftoneColorTable();
        ColorTable.assign(halftone.begin(), halftone.begin() + std::min<std::ptrdiff_t>(levels, halftone.size()));
        ColorTable.resize(std::size_t(levels));
    } else {
        // 2-bit grey: a ramp of 4 levels, then black, until the data comes.
        const int ramp = d.BitDepth == 2 ? 4 : levels;
        ColorTable.assign(std::size_t(levels), TRGBQuad{});
        for (int i = 0; i < ramp; ++i) {
            // Even steps from 0 to 255 before gamma: a ramp of 4 gives 0, 85, 170 and 255.
            const std::uint8_t v = Owner.GammaLookup[std::size_t(i * 255 / (ramp - 1))];
            ColorTable[std::size_t(i)] = {v, v, v, 0};
        }
    }
}

void TChunkIHDR::SetPalette(const std::vector<TRGBQuad>& Table) {
    if (!Indexed) return;
    // Always full: an index past the file's entries reads black.
    ColorTable.assign(std::size_t(1) << StoreBits, TRGBQuad{});
    // Entries beyond what the store's bits can address are dropped.
    std::copy_n(Table.begin(), std::min(Table.size(), ColorTable.size()), ColorTable.begin());
}

// Keeps a plane that exists. A new one is all zero, that is fully transparent, so each caller has
// to fill it: by the key while decoding, with 255, or from another image.
void TChunkIHDR::PrepareKeyAlpha() {
    if (!AlphaData && IHDRData.Width > 0 && IHDRData.Height > 0)
        AlphaData = ZeroedBuffer(std::int64_t{IHDRData.Width} * IHDRData.Height);
}

// Exchanges the header data together with everything sized by it, so the two never disagree. It
// cannot throw, which lets Resize use it as its last step.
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
    // The same header gives the same stride and sizes, so the source's rows can be copied as one
    // block.
    PrepareImageData();
    if (RowData && h->RowData)
        std::memcpy(RowData.get(), h->RowData.get(), std::size_t(RowStride) * IHDRData.Height);
    // A key colour may have given the source a plane that its colour type alone does not bring, so
    // it is created here when needed.
    if (h->AlphaData) {
        PrepareKeyAlpha();
        std::memcpy(AlphaData.get(), h->AlphaData.get(), std::size_t(IHDRData.Width) * IHDRData.Height);
    }
    // Comes after PrepareImageData, which has put a default table in its place.
    ColorTable = h->ColorTable;
}

// ---- Decoding -----------------------------------------------------------------

bool TChunkIDAT::LoadFromStream(TStream& Stream, const TChunkName& ChunkType, std::uint32_t Size) {
    // One call consumes the whole run of IDAT chunks, though Size is only that of the first, and
    // the pixels go straight into the header chunk's store.
    ChunkName = ChunkType;
    TChunkIHDR* header = GetHeader();
    if (header == nullptr) throw EPNGHeaderNotPresent(EPNGHeaderNotPresentText);
    TChunkIHDR& h = *header;
    const TIHDRData& d = h.IHDRData;
    // The palette has to come before the image data, as the PNG format demands.
    if (d.ColorType == COLOR_PALETTE && Owner.Chunks.Find<TChunkPLTE>() == nullptr)
        throw EPNGMissingPalette(EPNGMissingPaletteText);
    // Grey stores get their full ramp now (2-bit grey: 16 levels, index 5v).
    if (h.Indexed && d.ColorType != COLOR_PALETTE) {
        const int levels = 1 << h.StoreBits;
        for (int i = 0; i < levels; ++i) {
            // With 16 levels index 10 becomes 10 * 255 / 15 = 170, then goes through the gamma
            // table.
            const std::uint8_t v = Owner.GammaLookup[std::size_t(i * 255 / (levels - 1))];
            h.ColorTable[std::size_t(i)] = {v, v, v, 0};
        }
    }
    TColorKey key;
    if (const TChunktRNS* trns = Owner.Chunks.Find<TChunktRNS>()) {
        // Two bytes for each sample: one sample for grey, three for RGB. Zero marks the types
        // without a key colour, and a tRNS chunk that is too short sets no key.
        const std::uint32_t need = d.ColorType == COLOR_GRAYSCALE ? 2 : d.ColorType == COLOR_RGB ? 6 : 0;
        if (need != 0 && trns->ChunkDataSize >= need) {
            key.Active = true;
            for (std::uint32_t i = 0; i < need / 2; ++i) key.Sample[i] = trns->KeySample(static_cast<int>(i));
            // Before decoding, because Mark writes into the plane as the rows arrive.
            h.PrepareKeyAlpha();
        }
    }
    TIDATReader reader(Stream, ChunkType, Size);
    DecodeImage(h, Owner.GammaLookup.data(), key, reader);
    // Runs even when decoding stopped early, so a file that ended in the middle of a row raises
    // here, after its rows reached the store.
    reader.Finish();
    return true;
}

// ---- Transparency ---------------------------------------------------------------

TPNGTransparencyMode TPNGObject::GetTransparencyMode() const {
    if (!HeaderPresent()) return ptmNone;
    const TChunktRNS* trns = Chunks.Find<TChunktRNS>();
    switch (GetHeader().IHDRData.ColorType) {
        case COLOR_GRAYSCALE:
        // A key colour makes a pixel either fully clear or fully opaque.
        case COLOR_RGB: return trns ? ptmBit : ptmNone;
        case COLOR_PALETTE: return trns == nullptr ? ptmNone : trns->SingleColour ? ptmBit : ptmPartial;
        case COLOR_GRAYSCALEALPHA:
        case COLOR_RGBALPHA: return ptmPartial;
        default: return ptmNone;
    }
}

TColor TPNGObject::GetTransparentColor() const {
    const TChunktRNS* trns = Chunks.Find<TChunktRNS>();
    // Black is also the answer when there is no transparency, so GetTransparencyMode has to tell
    // the two apart.
    return trns ? trns->GetTransparentColor() : clBlack;
}

void TPNGObject::SetTransparentColor(TColor Value) {
    if (!HeaderPresent()) return;
    TChunkIHDR& h = GetHeader();
    const int ct = h.IHDRData.ColorType;
    // These types have an alpha for each pixel, which marking a key would overwrite.
    if (ct == COLOR_GRAYSCALEALPHA || ct == COLOR_RGBALPHA)
        throw EPNGCannotChangeTransparent(EPNGCannotChangeTransparentText);
    TChunktRNS* trns = Chunks.Find<TChunktRNS>();
    if (trns == nullptr) trns = Chunks.Add<TChunktRNS>();
    trns->SetTransparentColor(Value);
    // SourceRow takes a palette image's alpha from the tRNS chunk, so no plane is needed.
    if (ct == COLOR_PALETTE) return;
    // The key compares stored colours now: the file's samples are gone.
    h.PrepareKeyAlpha();
    const int w = static_cast<int>(h.IHDRData.Width);
    const TColor key = ColorToRGB(Value);
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * 3), alpha(static_cast<std::size_t>(w));
    for (int y = 0; y < static_cast<int>(h.IHDRData.Height); ++y) {
        std::uint8_t* a = h.GetAlphaScanline(y);
        // Every row starts opaque again, which also clears the marks of an earlier key.
        std::memset(a, 255, std::size_t(w));
        // Only the colours are wanted; its alpha goes to a scratch row.
        SourceRow(*this, h, y, bgr.data(), alpha.data());
        for (int x = 0; x < w; ++x)
            if (RGB(bgr[std::size_t(x) * 3 + 2], bgr[std::size_t(x) * 3 + 1], bgr[std::size_t(x) * 3]) == key) a[x] = 0;
    }
    Changed();
}

// ---- Palette ----------------------------------------------------------------------

TPalette TPNGObject::GetPalette() const {
    TPalette palette;
    if (!HeaderPresent() || !GetHeader().Indexed) return palette;
    // Palette entries hold red first, the store's table blue first, so the fields are put in order
    // by hand, here and in SetPalette.
    for (const TRGBQuad& q : GetHeader().ColorTable) palette.push_back({q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
    return palette;
}

void TPNGObject::SetPalette(const TPalette& Value) {
    if (!HeaderPresent()) return;
    std::vector<TRGBQuad> table;
    for (const TPaletteEntry& e : Value) table.push_back({e.peBlue, e.peGreen, e.peRed, 0});
    GetHeader().SetPalette(table);
    // The entry count follows the new palette but stays within the table: 300 colours for an 8-bit
    // store count as 256.
    if (TChunkPLTE* plte = Chunks.Find<TChunkPLTE>())
        plte->EntryCount = static_cast<int>(std::min<std::size_t>(Value.size(), GetHeader().ColorTable.size()));
    Changed();
}

// ---- Drawing and assignment ------------------------------------------------------

void TPNGObject::Draw(TCanvas& ACanvas, const TRect& Rect) {
    if (!HeaderPresent() || GetEmpty()) return;
    const TChunkIHDR& h = GetHeader();
    if (!h.RowData) return;
    const int w = static_cast<int>(h.IHDRData.Width), ht = static_cast<int>(h.IHDRData.Height);
    // Without transparency the canvas gets the store's own rows; rows only points into them, so
    // the store must stay unchanged during the call.
    if (GetTransparencyMode() == ptmNone) {
        TDIBRows rows;
        rows.Width = w;
        rows.Height = ht;
        rows.BitCount = h.StoreBits;
        rows.Bits = h.RowData.get();
        rows.ColorTable = h.Indexed ? h.ColorTable.data() : nullptr;
        rows.ColorCount = h.Indexed ? static_cast<int>(h.ColorTable.size()) : 0;
        ACanvas.CopyRows(Rect, rows);
        return;
    }
    // Single-colour and partial transparency alike: every pixel blended over
    // what the canvas holds by its alpha (0 or 255 for a tRNS colour).
    TRect r = Rect;
    // The loops below need a positive width and height; a reversed rectangle is drawn unmirrored
    // here.
    if (r.Left > r.Right) std::swap(r.Left, r.Right);
    if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
    // Both are divisors below.
    if (r.Width() == 0 || r.Height() == 0) return;
    std::vector<std::uint32_t> pixels = ACanvas.ReadRect(r);
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * 3), alpha(static_cast<std::size_t>(w));
    // No row has this number, so the first turn loads one; when stretched, repeated rows are then
    // not read again.
    int lastRow = -1;
    for (int y = 0; y < r.Height(); ++y) {
        // Nearest row by scaling down: a height of 3 drawn over 6 lines uses rows 0, 0, 1, 1, 2,
        // 2. The product is taken in 64 bits, as two large sizes could overflow an int.
        const int sy = static_cast<int>(std::int64_t{y} * ht / r.Height());
        if (sy != lastRow) {
            SourceRow(*this, h, sy, bgr.data(), alpha.data());
            lastRow = sy;
        }
        std::uint32_t* out = pixels.data() + std::size_t(y) * std::size_t(r.Width());
        for (int x = 0; x < r.Width(); ++x) {
            const auto sx = static_cast<std::size_t>(std::int64_t{x} * w / r.Width());
            const int a = alpha[sx];
            const std::uint32_t d = out[x];
            const std::uint8_t* s = &bgr[sx * 3];
            // Canvas pixels hold blue in the low byte, then green, then red; the top byte becomes
            // zero.
            out[x] = Blend(s[0], d & 0xFF, a) | (Blend(s[1], (d >> 8) & 0xFF, a) << 8) |
                     (std::uint32_t{Blend(s[2], (d >> 16) & 0xFF, a)} << 16);
        }
    }
    ACanvas.WriteRect(r, pixels.data());
}

void TPNGObject::AssignTo(TPersistent* Dest) const {
    // Another PNG object takes the image with its alpha; a bitmap gets pixels only, and other
    // targets are left to TGraphic.
    if (auto* png = dynamic_cast<TPNGObject*>(Dest)) {
        png->AssignPNG(*this);
        return;
    }
    auto* bitmap = dynamic_cast<TBitmap*>(Dest);
    if (bitmap == nullptr || !HeaderPresent()) {
        TGraphic::AssignTo(Dest);
        return;
    }
    const TChunkIHDR& h = GetHeader();
    const TIHDRData& d = h.IHDRData;
    auto image = std::make_unique<TDIBImage>();
    image->Width = static_cast<int>(d.Width);
    image->Height = static_cast<int>(d.Height);
    image->DeviceDependent = false;
    // Indexed images keep their own colour table, so every colour stays exact;
    // transparent ones become 24-bit, composited over white.
    const bool indexed = GetTransparencyMode() == ptmNone && h.Indexed &&
                         (d.ColorType == COLOR_PALETTE || (d.ColorType == COLOR_GRAYSCALE && d.BitDepth < 8));
    // The bitmap uses the store's bit depth, so the rows go over as one block; this relies on both
    // having the same stride.
    if (indexed) {
        image->BitCount = h.StoreBits;
        image->ColorTable = h.ColorTable;
        image->AllocatePixels();
        if (!image->Empty() && h.RowData)
            std::memcpy(image->Bits, h.RowData.get(), std::size_t(h.RowStride) * d.Height);
    } else {
        image->BitCount = 24;
        image->AllocatePixels();
        if (!image->Empty()) {
            // Gives defined bytes to the padding at the row ends, and a black picture if there is
            // no store.
            std::memset(image->Bits, 0, std::size_t(image->Stride) * d.Height);
            if (h.RowData) {
                const int w = image->Width;
                std::vector<std::uint8_t> alpha(static_cast<std::size_t>(w));
                for (int y = 0; y < image->Height; ++y) {
                    std::uint8_t* row = image->Row(y);
                    // Writes the colours directly into the bitmap's row, which is then blended in
                    // place.
                    SourceRow(*this, h, y, row, alpha.data());
                    for (int x = 0; x < w; ++x) {
                        const int a = alpha[std::size_t(x)];
                        if (a == 255) continue;
                        std::uint8_t* p = row + std::size_t(x) * 3;
                        // Over white: alpha 0 gives 255, and black at alpha 128 gives 32640 >> 8 =
                        // 127.
                        p[0] = Blend(p[0], 255, a);
                        p[1] = Blend(p[1], 255, a);
                        p[2] = Blend(p[2], 255, a);
                    }
                }
            }
        }
    }
    // The bitmap takes ownership; image is empty after this.
    bitmap->SetImage(std::move(image));
    // The transparency is in the pixels now; no mark of an earlier image stays.
    bitmap->SetTransparent(false);
    bitmap->SetTransparentColor(clDefault);
}

// ---- Pixels and size ----------------------------------------------------------------

TColor TPNGObject::GetPixels(int X, int Y) const {
    if (!HeaderPresent()) return clBlack;
    const TChunkIHDR& h = GetHeader();
    // Outside the image the answer is black, not an error. The colour is returned without regard
    // to its alpha.
    if (!h.RowData || X < 0 || Y < 0 || X >= GetWidth() || Y >= GetHeight()) return clBlack;
    const std::uint8_t* row = h.GetScanline(Y);
    if (h.Indexed) {
        const auto index = static_cast<std::size_t>(IndexAt(row, h.StoreBits, X));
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
    // Resolves symbolic colours first, so that the three components can be taken from the value.
    Value = ColorToRGB(Value);
    std::uint8_t* row = h.GetScanline(Y);
    if (h.Indexed) {
        // The nearest entry of the table.
        int best = 0, bestDistance = 1 << 30;
        for (std::size_t i = 0; i < h.ColorTable.size(); ++i) {
            const TRGBQuad& q = h.ColorTable[i];
            const int dr = q.rgbRed - GetRValue(Value), dg = q.rgbGreen - GetGValue(Value), db = q.rgbBlue - GetBValue(Value);
            const int dist = dr * dr + dg * dg + db * db;
            // Strictly less, so among equal distances the lowest index wins. The largest distance,
            // 3 * 255 * 255 = 195075, is well below the starting value.
            if (dist < bestDistance) {
                bestDistance = dist;
                best = static_cast<int>(i);
            }
        }
        SetIndexAt(row, h.StoreBits, X, best);
    } else {
        // Alpha is left as it was, so a pixel that was transparent stays so.
        std::uint8_t* p = row + std::size_t(X) * 3;
        p[0] = GetBValue(Value);
        p[1] = GetGValue(Value);
        p[2] = GetRValue(Value);
    }
    Changed();
}

// Crops or extends at the right and bottom without scaling; the upper left part keeps its pixels.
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
    // Replaces the default colours set by PrepareImageData, as the copied indices refer to the old
    // table.
    fresh.ColorTable = h.ColorTable;
    if (h.AlphaData) {
        fresh.PrepareKeyAlpha();
        // The added area is opaque; its pixels are zero, meaning black or the table's first entry.
        std::memset(fresh.AlphaData.get(), 255, std::size_t(CX) * std::size_t(CY));
    }
    if (h.RowData && fresh.RowData) {
        const int w = std::min(oldW, CX), ht = std::min(oldH, CY);
        for (int y = 0; y < ht; ++y) {
            const std::uint8_t* from = h.GetScanline(y);
            std::uint8_t* to = fresh.GetScanline(y);
            // Whole bytes are copied at once: w for 8 bits, 3 * w for 24. Packed rows go pixel by
            // pixel, so the bits after the last kept column stay zero.
            if (h.StoreBits >= 8)
                std::memcpy(to, from, std::size_t(w) * std::size_t(h.StoreBits / 8));
            else
                for (int x = 0; x < w; ++x) SetIndexAt(to, h.StoreBits, x, IndexAt(from, h.StoreBits, x));
            if (h.AlphaData) std::memcpy(fresh.GetAlphaScanline(y), h.GetAlphaScanline(y), std::size_t(w));
        }
    }
    // Everything that may throw is done by now; fresh leaves with the old store and frees it.
    h.SwapStore(fresh);
    Changed();
}

}  // namespace skorvan

namespace skorvan {

// Makes the file-local SourceRow available to other code. The PNG needs a header and a store, Y
// has to be a row of the image, as it is not checked, and the buffers hold three bytes and one
// byte for each column.
void ReadPNGRow(const TPNGObject& PNG, int Y, std::uint8_t* BGR, std::uint8_t* Alpha) {
    SourceRow(PNG, PNG.GetHeader(), Y, BGR, Alpha);
}

}  // namespace skorvan
