// Taking an image from a bitmap, and writing the image data: row
// conversion, filtering, deflate and the split into IDAT chunks.
#include <algorithm>
#include <array>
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

// The filtered image is compressed in one call when it is at most this
// size; above, zlib streams it, so the memory a huge image costs beside its
// store stays a few rows.
constexpr std::int64_t WholeImageMaxBytes = std::int64_t{128} << 20;

// What each compression setting does with an image compressed whole: the
// deflate level, whether rows take the filter their residuals favour (the
// smallest sum of magnitudes) or Sub, and whether the file must stay within
// 0.5 % of the reference stream (Sub, zlib at level 7). Level 5 is the
// lowest that holds that over the test pictures with the filter choice and
// the reference where it is kept (see the batch benchmark's README); the
// streaming path of huge images uses zlib at ZlibLevel with Sub.
struct TCompressionRule {
    int WholeLevel;
    bool ChooseFilter;
    bool NearReference;
    int ZlibLevel;
};
TCompressionRule RuleFor(TPNGCompression Compression) {
    switch (Compression) {
        case pcFast: return {2, false, false, 3};
        case pcBest: return {9, true, false, 9};
        default: return {5, true, true, 7};
    }
}

// Below this many bytes of rows the reference stream itself is written
// where the rule asks for it: zlib takes well under a millisecond there,
// and the few bytes a small file saves or loses are a large part of it.
constexpr std::int64_t ReferenceBelowBytes = std::int64_t{64} << 10;
// A stream under this part of its rows is of a flat or synthetic picture,
// where zlib's longer match search can beat the whole-buffer compressor's:
// zlib writes the reference too and the smaller stream is kept.
constexpr std::int64_t ReferenceAlsoBelowRatio = 3;
// The band of rows compressed both ways to see whether the filter choice
// pays: on dithered and few-colour pictures the cost favours filters that
// break the runs deflate would find, and Sub is better.
constexpr int TrialRows = 48;

// Kept by each thread from one image to the next: a batch's images then
// reuse the same pages instead of faulting in and clearing fresh ones.
class TWholeImageBuffers {
public:
    ~TWholeImageBuffers() {
        for (libdeflate_compressor* c : FCompressors)
            if (c != nullptr) libdeflate_free_compressor(c);
    }
    // Null when the memory cannot be had.
    std::uint8_t* Rows(std::size_t Bytes) { return Room(FRows, FRowsCapacity, Bytes); }
    std::uint8_t* Packed(std::size_t Bytes) { return Room(FPacked, FPackedCapacity, Bytes); }
    libdeflate_compressor* Compressor(int Level) {
        libdeflate_compressor*& c = FCompressors[std::size_t(Level)];
        if (c == nullptr) c = libdeflate_alloc_compressor(Level);
        return c;
    }
    // A huge image's buffers are not kept for the next.
    void Release() {
        if (FRowsCapacity > KeptBytes) Room(FRows, FRowsCapacity, 0);
        if (FPackedCapacity > KeptBytes) Room(FPacked, FPackedCapacity, 0);
    }

private:
    static constexpr std::size_t KeptBytes = std::size_t{48} << 20;
    static std::uint8_t* Room(std::unique_ptr<std::uint8_t[]>& Buffer, std::size_t& Capacity, std::size_t Bytes) {
        if (Bytes == 0 || Bytes > Capacity) {
            Buffer.reset();
            Capacity = 0;
            if (Bytes == 0) return nullptr;
            // Left unfilled: every byte used is written first.
            Buffer.reset(new (std::nothrow) std::uint8_t[Bytes]);
            if (Buffer) Capacity = Bytes;
        }
        return Buffer.get();
    }

    std::unique_ptr<std::uint8_t[]> FRows, FPacked;
    std::size_t FRowsCapacity = 0, FPackedCapacity = 0;
    std::array<libdeflate_compressor*, 13> FCompressors{};
};

thread_local TWholeImageBuffers WholeImageBuffers;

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

namespace {

// Rows Y0 to Y1 - 1 of the image (all its passes' rows when interlaced),
// filtered by cost (Choose) or with Sub, each after its filter type byte,
// into Out; returns the bytes written.
std::size_t FilterRows(const TPNGObject& Png, const TIHDRData& d, bool Choose, int Y0, int Y1, std::uint8_t* Out) {
    std::uint8_t* const start = Out;
    std::int64_t fullLength = 0;
    int stride = 0;
    PixelInfo(d, d.Width, fullLength, stride);
    const std::size_t room = std::size_t(fullLength);
    // Zeros (the row above the first), the prior row, the row and the residuals.
    std::vector<std::uint8_t> scratch(room * 7);
    std::uint8_t* zeros = scratch.data();
    std::uint8_t* prior = zeros + room;
    std::uint8_t* current = prior + room;
    std::uint8_t* const residuals[5] = {nullptr, current + room, current + 2 * room, current + 3 * room,
                                        current + 4 * room};
    // Indices and samples below a byte gain nothing from a choice of filter.
    const bool choose = Choose && d.BitDepth >= 8 && d.ColorType != COLOR_PALETTE;
    auto emit = [&](const std::uint8_t* row, const std::uint8_t* above, std::int64_t length, int pixelStride,
                    bool swapRedBlue) {
        const int f = choose ? FilterRowByCost(row, above, std::size_t(length), std::size_t(pixelStride), residuals)
                             : (FilterRowSub(row, std::size_t(length), std::size_t(pixelStride), residuals[pfSub]), pfSub);
        const std::uint8_t* from = f == pfNone ? row : residuals[f];
        *Out++ = static_cast<std::uint8_t>(f);
        // Filters work within each sample's own column, so filtering the
        // store's blue-green-red order and then swapping gives the same bytes.
        if (swapRedBlue)
            pixels::SwapRedBlue(Out, from, std::size_t(length / 3));
        else
            std::memcpy(Out, from, std::size_t(length));
        Out += length;
    };
    const bool plain = IsIdentity(Png.InverseGammaLookup.data());
    if (Png.InterlaceMethod == imNone && d.ColorType == COLOR_RGB && d.BitDepth == 8 && plain) {
        // The store's rows as they stand: the conversion rides on the copy.
        for (int y = Y0; y < Y1; ++y)
            emit(Png.Store.Scanline(y), y == 0 ? zeros : Png.Store.Scanline(y - 1), fullLength, stride, true);
        return std::size_t(Out - start);
    }
    if (Png.InterlaceMethod == imNone) {
        std::memset(prior, 0, room);
        if (Y0 > 0) EncodeRow(Png, d, plain, Y0 - 1, 0, 1, static_cast<int>(d.Width), prior);
        for (int y = Y0; y < Y1; ++y) {
            EncodeRow(Png, d, plain, y, 0, 1, static_cast<int>(d.Width), current);
            emit(current, prior, fullLength, stride, false);
            std::swap(prior, current);
        }
        return std::size_t(Out - start);
    }
    for (int pass = 0; pass < 7; ++pass) {
        const int width = PassWidth(d.Width, pass);
        std::int64_t length = 0;
        PixelInfo(d, width, length, stride);
        if (length == 0) continue;
        std::memset(prior, 0, room);
        for (int y = RowStart[pass]; y < static_cast<int>(d.Height); y += RowIncrement[pass]) {
            EncodeRow(Png, d, plain, y, ColumnStart[pass], ColumnIncrement[pass], width, current);
            emit(current, prior, length, stride, false);
            std::swap(prior, current);
        }
    }
    return std::size_t(Out - start);
}

void WriteIDATChunks(TStream& Stream, const std::uint8_t* Data, std::size_t Size, std::int32_t ChunkSize) {
    static constexpr TChunkName name = {'I', 'D', 'A', 'T'};
    for (std::size_t at = 0; at < Size; at += std::size_t(ChunkSize))
        WriteChunk(Stream, name, Data + at, static_cast<std::uint32_t>(std::min(Size - at, std::size_t(ChunkSize))));
}

// Whether choosing filters by cost compresses a band from the middle of the
// image better than Sub does; interlaced images are not tried.
bool ChoiceWins(const TPNGObject& Png, const TIHDRData& d, libdeflate_compressor* Compressor) {
    const int height = static_cast<int>(d.Height);
    if (Png.InterlaceMethod != imNone || height < 2 * TrialRows) return true;
    const std::int64_t band = (FilteredImageBytes(d, false) / height) * TrialRows;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(band));
    const std::size_t bound = libdeflate_zlib_compress_bound(Compressor, std::size_t(band));
    std::vector<std::uint8_t> packed(bound);
    std::size_t size[2];
    for (const bool choose : {false, true}) {
        const std::size_t n = FilterRows(Png, d, choose, height / 2, height / 2 + TrialRows, rows.data());
        size[choose] = libdeflate_zlib_compress(Compressor, rows.data(), n, packed.data(), bound);
    }
    return size[1] <= size[0];
}

// zlib's stream of Data at Level, or nothing.
std::vector<std::uint8_t> ZlibStream(const std::uint8_t* Data, std::size_t Size, int Level) {
    std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(Size)));
    uLongf n = static_cast<uLongf>(out.size());
    if (compress2(out.data(), &n, Data, static_cast<uLong>(Size), Level) != Z_OK) return {};
    out.resize(n);
    return out;
}

// The image compressed in one call; false (nothing written) when the
// memory cannot be had.
bool WriteWholeImage(TStream& Stream, const TPNGObject& Png, const TIHDRData& d, std::int64_t Total) {
    const TCompressionRule rule = RuleFor(Png.Compression);
    TWholeImageBuffers& buffers = WholeImageBuffers;
    libdeflate_compressor* compressor = buffers.Compressor(rule.WholeLevel);
    std::uint8_t* rows = buffers.Rows(std::size_t(Total));
    if (compressor == nullptr || rows == nullptr) return false;
    const int height = static_cast<int>(d.Height);
    const bool small = Total < ReferenceBelowBytes;
    bool choose = rule.ChooseFilter && !(rule.NearReference && small) && ChoiceWins(Png, d, compressor);
    // Where the choice loses, the rule's file is the reference itself.
    const bool referenceOnly = rule.NearReference && (small || (rule.ChooseFilter && !choose));
    FilterRows(Png, d, choose, 0, height, rows);
    if (referenceOnly) {
        const std::vector<std::uint8_t> z = ZlibStream(rows, std::size_t(Total), 7);
        if (z.empty()) return false;
        WriteIDATChunks(Stream, z.data(), z.size(), Png.MaxIdatSize);
        return true;
    }
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor, std::size_t(Total));
    std::uint8_t* packed = buffers.Packed(bound);
    if (packed == nullptr) return false;
    const std::size_t size = libdeflate_zlib_compress(compressor, rows, std::size_t(Total), packed, bound);
    if (size == 0) return false;
    if (rule.NearReference && std::int64_t(size) * ReferenceAlsoBelowRatio < Total) {
        FilterRows(Png, d, false, 0, height, rows);
        const std::vector<std::uint8_t> z = ZlibStream(rows, std::size_t(Total), 7);
        if (!z.empty() && z.size() < size) {
            WriteIDATChunks(Stream, z.data(), z.size(), Png.MaxIdatSize);
            buffers.Release();
            return true;
        }
    }
    WriteIDATChunks(Stream, packed, size, Png.MaxIdatSize);
    buffers.Release();
    return true;
}

}  // namespace

bool TChunkIDAT::SaveToStream(TStream& Stream) {
    TChunkIHDR* header = GetHeader();
    if (header == nullptr) return true;
    const TIHDRData& d = header->IHDRData;
    std::int64_t fullLength = 0;
    int stride = 0;
    PixelInfo(d, d.Width, fullLength, stride);
    const bool rows = Owner.Store.Rows && d.Width > 0 && d.Height > 0 && fullLength > 0;
    const std::int64_t total = rows ? FilteredImageBytes(d, Owner.InterlaceMethod != imNone) : 0;
    if (Owner.Compression != pcZlib && rows && total <= WholeImageMaxBytes && WriteWholeImage(Stream, Owner, d, total))
        return true;

    // zlib's own stream, fed row by row, each row filtered with the filter of
    // the set that scores best.
    TFilters filters = Owner.Filters;
    int level = Owner.CompressionLevel;
    if (Owner.Compression != pcZlib) {
        filters = FilterBit(pfSub);
        level = RuleFor(Owner.Compression).ZlibLevel;
    }
    std::vector<std::uint8_t> buf[6];
    buf[0].assign(std::size_t(fullLength) + 1, 0);
    buf[5].assign(std::size_t(fullLength) + 1, 0);
    for (int f = pfSub; f <= pfPaeth; ++f)
        if (filters & FilterBit(static_cast<TFilter>(f))) buf[f].assign(std::size_t(fullLength) + 1, 0);
    TIDATWriter writer(Stream, level, Owner.MaxIdatSize);
    const bool plain = IsIdentity(Owner.InverseGammaLookup.data());
    auto writeRow = [&](int y, int x0, int dx, int count, std::int64_t length) {
        EncodeRow(Owner, d, plain, y, x0, dx, count, buf[5].data());
        const int f = FilterToEncode(filters, buf, length, stride);
        const std::uint8_t type = static_cast<std::uint8_t>(f);
        writer.Write(&type, 1);
        writer.Write(buf[f].data(), std::size_t(length));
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
    writer.Finish();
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
    // 24-bit rows are written whole by the read-out below: no need to clear them first.
    PrepareStore(Store, d, indexed);
    if (!indexed && d.Width > 0 && d.Height > 0) Store.Rows = UnfilledStoreRows(d, Store.Bits);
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
