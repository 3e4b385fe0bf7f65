// Taking an image from a bitmap, and writing the image data: row
// conversion, filtering, deflate and the split into IDAT chunks.
#include <algorithm>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <libdeflate.h>
#include <zlib.h>

#include "png/PNGInternal.h"
#include "png/PNGObject.h"

namespace skorvan {

namespace {

[[noreturn]] void ZLibFailed(int result) {
    throw EPNGZLIBError(std::string(EPNGZLIBErrorText) + ZLibErrorText(result));
}

// One zlib stream cut into IDAT chunks of MaxIdatSize data bytes.
class TIDATWriter {
public:
    TIDATWriter(TStream& Stream, int Level, std::int32_t ChunkSize) : S(Stream), Out(std::size_t(ChunkSize)) {
        const int r = deflateInit(&Z, Level);
        if (r != Z_OK) ZLibFailed(r);
        Reset();
    }
    ~TIDATWriter() { deflateEnd(&Z); }
    TIDATWriter(const TIDATWriter&) = delete;
    TIDATWriter& operator=(const TIDATWriter&) = delete;

    void Write(const std::uint8_t* Data, std::size_t Count) {
        Z.next_in = const_cast<std::uint8_t*>(Data);
        Z.avail_in = static_cast<uInt>(Count);
        while (Z.avail_in > 0) {
            const uInt inBefore = Z.avail_in, outBefore = Z.avail_out;
            const int r = deflate(&Z, Z_NO_FLUSH);
            if (r != Z_OK && !(r == Z_BUF_ERROR && (Z.avail_in != inBefore || Z.avail_out != outBefore)))
                ZLibFailed(r);
            if (Z.avail_out == 0) {
                WriteIDAT(Out.size());
                Reset();
            }
        }
    }

    void Finish() {
        for (;;) {
            const int r = deflate(&Z, Z_FINISH);
            if (r == Z_STREAM_END) break;
            if (r != Z_OK) ZLibFailed(r);
            if (Used() > 0) WriteIDAT(Used());
            Reset();
        }
        if (Used() > 0) WriteIDAT(Used());
        Reset();
    }

private:
    std::size_t Used() const { return Out.size() - Z.avail_out; }
    void Reset() {
        Z.next_out = Out.data();
        Z.avail_out = static_cast<uInt>(Out.size());
    }
    void WriteIDAT(std::size_t Count) {
        static constexpr TChunkName name = {'I', 'D', 'A', 'T'};
        WriteChunk(S, name, Out.data(), static_cast<std::uint32_t>(Count));
    }

    TStream& S;
    std::vector<std::uint8_t> Out;
    z_stream Z{};
};

// The filtered image is compressed in one call when it is between these
// sizes: several times faster than streaming through zlib, and smaller.
// Below, zlib's own stream (the time is negligible, and small files keep the
// bytes they always had); above, zlib streams too, so the memory a huge image
// costs beside its store stays a few rows.
constexpr std::int64_t WholeImageMinBytes = std::int64_t{64} << 10;
constexpr std::int64_t WholeImageMaxBytes = std::int64_t{128} << 20;

// The whole-buffer compressor's level for ours: one higher. On photographs it
// writes about 1 % less than zlib at ours, three times as fast; on flat and
// synthetic pictures it sometimes writes a little more, so where its stream
// is under a quarter of the rows (where zlib is fast too) zlib compresses as
// well and the smaller stream is written.
int WholeBufferLevel(TCompressionLevel Level) { return Level == 0 ? 0 : std::min(Level + 1, 12); }
constexpr std::size_t ZlibAlsoBelowRatio = 4;

struct TCompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One zlib stream of Data cut into IDAT chunks of ChunkSize data bytes;
// false (nothing written) when the compressor cannot be had.
bool WriteWholeIDAT(TStream& Stream, const std::vector<std::uint8_t>& Data, int Level, std::int32_t ChunkSize) {
    const std::unique_ptr<libdeflate_compressor, TCompressorDeleter> compressor(
        libdeflate_alloc_compressor(WholeBufferLevel(Level)));
    if (!compressor) return false;
    // Left unfilled: the compressors write what is read back.
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), Data.size());
    std::unique_ptr<std::uint8_t[]> packed(new (std::nothrow) std::uint8_t[bound]);
    if (!packed) return false;
    std::size_t size = libdeflate_zlib_compress(compressor.get(), Data.data(), Data.size(), packed.get(), bound);
    if (size == 0) return false;
    if (size * ZlibAlsoBelowRatio < Data.size()) {
        std::unique_ptr<std::uint8_t[]> other(new (std::nothrow) std::uint8_t[size]);
        uLongf otherSize = static_cast<uLongf>(size);
        // Z_BUF_ERROR: zlib's stream would not be smaller.
        if (other &&
            compress2(other.get(), &otherSize, Data.data(), static_cast<uLong>(Data.size()), Level) == Z_OK &&
            otherSize < size) {
            packed.swap(other);
            size = otherSize;
        }
    }
    static constexpr TChunkName name = {'I', 'D', 'A', 'T'};
    for (std::size_t at = 0; at < size; at += std::size_t(ChunkSize))
        WriteChunk(Stream, name, packed.get() + at, static_cast<std::uint32_t>(std::min(size - at, std::size_t(ChunkSize))));
    return true;
}

// Bits of the store's pixels at columns X0, X0 + DX, ... gathered into a PNG
// row of Count pixels of Depth bits, most significant first.
void PackIndices(const std::uint8_t* row, int storeBits, int x0, int dx, int count, int depth, std::uint8_t* out) {
    std::memset(out, 0, static_cast<std::size_t>((std::int64_t{count} * depth + 7) / 8));
    for (int k = 0; k < count; ++k) {
        const std::int64_t x = x0 + std::int64_t{k} * dx;
        const int v = pixels::PackedIndex(row, storeBits, x);
        const std::int64_t bit = std::int64_t{k} * depth;
        out[bit >> 3] = static_cast<std::uint8_t>(out[bit >> 3] | (v << (8 - depth - (bit & 7))));
    }
}

// One PNG row of the pixels at X0, X0 + DX, ... of image row Y; Plain when
// the inverse gamma leaves every sample as it is.
void EncodeRow(const TPNGObject& png, const TIHDRData& d, bool plain, int y, int x0, int dx, int count,
               std::uint8_t* out) {
    const TPNGStore& h = png.Store;
    const std::uint8_t* row = h.Scanline(y);
    const std::uint8_t* alpha = h.AlphaScanline(y);
    const auto& ig = png.InverseGammaLookup;
    const bool wide = d.BitDepth == 16;
    switch (d.ColorType) {
        case COLOR_GRAYSCALE:
        case COLOR_PALETTE:
            if (!wide) {
                if (x0 == 0 && dx == 1 && h.Bits == d.BitDepth)
                    std::memcpy(out, row, static_cast<std::size_t>((std::int64_t{count} * d.BitDepth + 7) / 8));
                else
                    PackIndices(row, h.Bits, x0, dx, count, d.BitDepth, out);
                return;
            }
            for (int k = 0; k < count; ++k, out += 2) {
                out[0] = row[x0 + std::int64_t{k} * dx];
                out[1] = 0;
            }
            return;
        case COLOR_RGB:
        case COLOR_RGBALPHA: {
            const bool hasAlpha = d.ColorType == COLOR_RGBALPHA;
            if (!hasAlpha && !wide && dx == 1 && plain) {
                pixels::SwapRedBlue(out, row + std::int64_t{x0} * 3, std::size_t(count));
                return;
            }
            const int step = wide ? 2 : 1;
            for (int k = 0; k < count; ++k) {
                const std::int64_t x = x0 + std::int64_t{k} * dx;
                const std::uint8_t* p = row + x * 3;
                out[0] = ig[p[2]];
                out[step] = ig[p[1]];
                out[2 * step] = ig[p[0]];
                if (hasAlpha) out[3 * step] = alpha ? alpha[x] : 255;
                if (wide) {
                    out[1] = out[3] = out[5] = 0;
                    if (hasAlpha) out[7] = 0;
                }
                out += (hasAlpha ? 4 : 3) * step;
            }
            return;
        }
        case COLOR_GRAYSCALEALPHA:
            for (int k = 0; k < count; ++k) {
                const std::int64_t x = x0 + std::int64_t{k} * dx;
                if (wide) {
                    out[0] = row[x];
                    out[1] = 0;
                    out[2] = alpha ? alpha[x] : 255;
                    out[3] = 0;
                    out += 4;
                } else {
                    out[0] = row[x];
                    out[1] = alpha ? alpha[x] : 255;
                    out += 2;
                }
            }
            return;
        default: return;
    }
}

// Fills the buffers of the enabled filters from buffer 5 (the row) and
// buffer 0 (the prior row, which then becomes this row); returns the type.
int FilterToEncode(TFilters filters, std::vector<std::uint8_t>* buf, std::int64_t length, int stride) {
    const std::uint8_t* x = buf[5].data();
    const std::uint8_t* b = buf[0].data();
    const std::int64_t s = std::min<std::int64_t>(stride, length);
    auto on = [filters](TFilter f) { return (filters & FilterBit(f)) != 0; };
    // One tight loop per filter; the first PixelStride bytes have no left neighbour.
    if (on(pfSub)) {
        std::uint8_t* out = buf[pfSub].data();
        std::memcpy(out, x, std::size_t(s));
        std::int64_t i = s;
#if defined(__SSE2__)
        for (; i + 16 <= length; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i - stride))));
#endif
        for (; i < length; ++i) out[i] = static_cast<std::uint8_t>(x[i] - x[i - stride]);
    }
    if (on(pfUp)) {
        std::uint8_t* out = buf[pfUp].data();
        for (std::int64_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(x[i] - b[i]);
    }
    if (on(pfAverage)) {
        std::uint8_t* out = buf[pfAverage].data();
        for (std::int64_t i = 0; i < s; ++i) out[i] = static_cast<std::uint8_t>(x[i] - b[i] / 2);
        for (std::int64_t i = s; i < length; ++i)
            out[i] = static_cast<std::uint8_t>(x[i] - (x[i - stride] + b[i]) / 2);
    }
    if (on(pfPaeth)) {
        std::uint8_t* out = buf[pfPaeth].data();
        for (std::int64_t i = 0; i < s; ++i) out[i] = static_cast<std::uint8_t>(x[i] - PaethPredictor(0, b[i], 0));
        for (std::int64_t i = s; i < length; ++i)
            out[i] = static_cast<std::uint8_t>(x[i] - PaethPredictor(x[i - stride], b[i], b[i - stride]));
    }
    // Only Up, Average and Paeth look at the prior row.
    if (filters & (FilterBit(pfUp) | FilterBit(pfAverage) | FilterBit(pfPaeth)))
        std::memcpy(buf[0].data(), buf[5].data(), std::size_t(length));
    if (filters == 0 || filters == FilterBit(pfNone)) return pfNone;
    int best = pfNone, bestScore = 0;
    for (int f = pfNone; f <= pfPaeth; ++f) {
        if (!(filters & FilterBit(static_cast<TFilter>(f)))) continue;
        if (filters == FilterBit(static_cast<TFilter>(f))) return f;
        const std::uint8_t* r = buf[f].data();
        int score = 0;
        for (std::int64_t k = 2; k < length; ++k)
            if (r[k] == r[k - 1] || r[k] == r[k - 2]) ++score;
        if (score > bestScore) {
            best = f;
            bestScore = score;
        }
    }
    return best;
}

}  // namespace

bool TChunkIDAT::SaveToStream(TStream& Stream) {
    TChunkIHDR* header = GetHeader();
    if (header == nullptr) return true;
    const TIHDRData& d = header->IHDRData;
    std::int64_t fullLength = 0;
    int stride = 0;
    PixelInfo(d, d.Width, fullLength, stride);
    std::vector<std::uint8_t> buf[6];
    buf[0].assign(std::size_t(fullLength) + 1, 0);
    buf[5].assign(std::size_t(fullLength) + 1, 0);
    for (int f = pfSub; f <= pfPaeth; ++f)
        if (Owner.Filters & FilterBit(static_cast<TFilter>(f))) buf[f].assign(std::size_t(fullLength) + 1, 0);

    // The filtered rows, each after its filter type byte, as they go into the
    // stream: gathered whole when small enough, else streamed.
    const bool rows = Owner.Store.Rows && d.Width > 0 && d.Height > 0 && fullLength > 0;
    const std::int64_t total = rows ? FilteredImageBytes(d, Owner.InterlaceMethod != imNone) : 0;
    // A level outside zlib's range goes to zlib, which reports it.
    const bool validLevel = Owner.CompressionLevel >= 0 && Owner.CompressionLevel <= 9;
    const bool whole = validLevel && total >= WholeImageMinBytes && total <= WholeImageMaxBytes;
    std::vector<std::uint8_t> gathered;
    std::unique_ptr<TIDATWriter> writer;
    if (whole)
        gathered.reserve(std::size_t(total));
    else
        writer = std::make_unique<TIDATWriter>(Stream, Owner.CompressionLevel, Owner.MaxIdatSize);
    const bool plain = IsIdentity(Owner.InverseGammaLookup.data());
    auto writeRow = [&](int y, int x0, int dx, int count, std::int64_t length) {
        EncodeRow(Owner, d, plain, y, x0, dx, count, buf[5].data());
        const int f = FilterToEncode(Owner.Filters, buf, length, stride);
        const std::uint8_t type = static_cast<std::uint8_t>(f);
        if (whole) {
            gathered.push_back(type);
            gathered.insert(gathered.end(), buf[f].begin(), buf[f].begin() + length);
        } else {
            writer->Write(&type, 1);
            writer->Write(buf[f].data(), std::size_t(length));
        }
    };
    // An empty image has no rows: the stream holds nothing.
    if (rows) {
        const int height = static_cast<int>(d.Height);
        if (Owner.InterlaceMethod == imNone) {
            for (int y = 0; y < height; ++y) writeRow(y, 0, 1, static_cast<int>(d.Width), fullLength);
        } else {
            for (int pass = 0; pass < 7; ++pass) {
                const int width = PassWidth(d.Width, pass);
                std::int64_t length = 0;
                PixelInfo(d, width, length, stride);
                std::fill(buf[0].begin(), buf[0].end(), 0);
                if (length == 0) continue;
                for (int y = RowStart[pass]; y < height; y += RowIncrement[pass])
                    writeRow(y, ColumnStart[pass], ColumnIncrement[pass], width, length);
            }
        }
    }
    if (whole && WriteWholeIDAT(Stream, gathered, Owner.CompressionLevel, Owner.MaxIdatSize)) return true;
    if (!writer) {
        writer = std::make_unique<TIDATWriter>(Stream, Owner.CompressionLevel, Owner.MaxIdatSize);
        writer->Write(gathered.data(), gathered.size());
    }
    writer->Finish();
    return true;
}

void TPNGObject::Assign(const TPersistent* Source) {
    if (Source == nullptr) {
        ClearChunks();
        Changed();
        return;
    }
    if (const auto* png = dynamic_cast<const TPNGObject*>(Source)) {
        AssignPNG(*png);
        return;
    }
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(Source)) {
        const TColor color = ColorToRGB(bitmap->TransparentColor());
        const bool transparent = bitmap->Transparent();
        AssignHandle(*bitmap, transparent, color);
        return;
    }
    TGraphic::Assign(Source);
}

void TPNGObject::AssignHandle(const TBitmap& Bitmap, bool Transparent, TColor TransparentColor) {
    const TDIBImage& image = Bitmap.Image();
    const int bits = image.DeviceDependent ? 32 : image.BitCount;
    ClearChunks();

    auto header = std::make_unique<TChunkIHDR>(*this);
    TIHDRData& d = header->IHDRData;
    d.Width = static_cast<std::uint32_t>(image.Width);
    d.Height = static_cast<std::uint32_t>(image.Height);
    const bool indexed = bits < 16;
    d.BitDepth = static_cast<std::uint8_t>(indexed ? bits : 8);
    d.ColorType = static_cast<std::uint8_t>(indexed ? COLOR_PALETTE : COLOR_RGB);
    PrepareStore(Store, d, true);
    if (const TDIBImage* rows = Store.Rows.get()) {
        std::vector<TRGBQuad> table;
        Bitmap.ReadOut(Store.Bits, rows->Bits, std::size_t(rows->Stride) * d.Height, table);
        if (indexed) Store.SetPalette(table);
    } else if (indexed) {
        std::vector<std::uint8_t> rows;
        std::vector<TRGBQuad> table;
        Bitmap.ReadOut(Store.Bits, rows, table);
        Store.SetPalette(table);
    }
    Chunks.Append(std::move(header));
    if (indexed) {
        auto* plte = static_cast<TChunkPLTE*>(Chunks.Append(TChunkPLTE::Class.Create(*this)));
        plte->EntryCount = 1 << bits;
    }
    if (Transparent) {
        auto* trns = static_cast<TChunktRNS*>(Chunks.Append(TChunktRNS::Class.Create(*this)));
        trns->SetTransparentColor(TransparentColor);
        // A colour the table lacks makes nothing transparent: no tRNS at all.
        if (trns->ChunkDataSize == 0) Chunks.RemoveChunk(trns);
    }
    Chunks.Append(TChunkIDAT::Class.Create(*this));
    Chunks.Append(TChunkIEND::Class.Create(*this));
    Changed();
}

// ---- Alpha ----------------------------------------------------------------------

void TPNGObject::CreateAlpha() {
    if (!HeaderPresent()) return;
    TChunkIHDR& h = GetHeader();
    TIHDRData& d = h.IHDRData;
    const int w = static_cast<int>(d.Width), ht = static_cast<int>(d.Height);
    if (d.ColorType == COLOR_PALETTE) {
        if (Chunks.Find<TChunktRNS>() == nullptr) {
            auto* trns = Chunks.Add<TChunktRNS>();
            const auto* plte = Chunks.Find<TChunkPLTE>();
            trns->ResizeData(static_cast<std::uint32_t>(plte ? plte->EntryCount : 0));
            std::memset(trns->ChunkData.data(), 255, trns->ChunkDataSize);
        }
        return;
    }
    if (d.ColorType != COLOR_GRAYSCALE && d.ColorType != COLOR_RGB) return;
    // A tRNS colour becomes the alpha it already gave.
    PrepareKeyAlpha();
    TPNGStore& s = Store;
    if (TChunktRNS* trns = Chunks.Find<TChunktRNS>())
        Chunks.RemoveChunk(trns);
    else if (s.Alpha)
        std::memset(s.Alpha.get(), 255, std::size_t(w) * std::size_t(ht));
    if (d.ColorType == COLOR_RGB) {
        d.ColorType = COLOR_RGBALPHA;
    } else {
        // Grey with alpha is 8 or 16 bits: low depths become 8-bit grey levels.
        if (s.Bits < 8) {
            const int bits = s.Bits;
            const int max = (1 << bits) - 1;
            // The 8-bit store is built aside, so a failure leaves the image whole.
            TIHDRData grey = d;
            grey.BitDepth = 8;
            grey.ColorType = COLOR_GRAYSCALEALPHA;
            TPNGStore fresh;
            PrepareStore(fresh, grey, true);
            for (int y = 0; y < ht && s.Rows && fresh.Rows; ++y) {
                const std::uint8_t* from = s.Scanline(y);
                std::uint8_t* to = fresh.Scanline(y);
                for (int x = 0; x < w; ++x) {
                    const int v = bits == 1 ? (from[x >> 3] >> (7 - (x & 7))) & 1 : (x & 1) ? from[x >> 1] & 0x0F : from[x >> 1] >> 4;
                    to[x] = static_cast<std::uint8_t>(v * 255 / max);
                }
            }
            fresh.Alpha = std::move(s.Alpha);
            std::swap(s, fresh);
            d = grey;
        } else {
            d.ColorType = COLOR_GRAYSCALEALPHA;
        }
        for (int i = 0; i < 256; ++i) s.ColorTable[std::size_t(i)] = {GammaLookup[std::size_t(i)], GammaLookup[std::size_t(i)], GammaLookup[std::size_t(i)], 0};
    }
    Changed();
}

void TPNGObject::RemoveTransparency() {
    if (!HeaderPresent()) return;
    TChunkIHDR& h = GetHeader();
    TIHDRData& d = h.IHDRData;
    if (TChunktRNS* trns = Chunks.Find<TChunktRNS>()) Chunks.RemoveChunk(trns);
    if (d.ColorType == COLOR_RGBALPHA) d.ColorType = COLOR_RGB;
    if (d.ColorType == COLOR_GRAYSCALEALPHA) d.ColorType = COLOR_GRAYSCALE;
    Store.Alpha.reset();
    Changed();
}

}  // namespace skorvan
