/*
 * Stores, converts and draws bitmaps whose rows hold indexed or direct colour pixels. Conversions
 * meet in a common form, a row of blue, green, red bytes: ReadRowBGR produces it and WriteSpanBGR
 * stores it, matching colours to table entries when the target is indexed. Bitmaps share one image
 * after Assign, so drawing code first asks MutableImage for a private one, while changes of size,
 * format or palette build a new image and install it with SetImage. Large row buffers return to a
 * per-thread cache when freed and are handed out again to images of similar size.
 */
#include "Graphics.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <new>
#include <unordered_map>

#include "Limits.h"
#include "Pixels.h"
#include "SysUtils.h"

namespace skorvan {

namespace {

// One bit-field channel: where it sits and how wide it is.
struct TChannel {
    std::uint32_t Mask = 0;
    int Shift = 0;
    int Bits = 0;

    explicit TChannel(std::uint32_t mask) : Mask(mask) {
        if (mask == 0) return;
        // For the mask 0x07E0, Shift is 5, and the remaining 0x3F has 26 leading zeros, so Bits is
        // 6. A zero mask has left above with Bits 0, and such a channel reads and writes as 0.
        Shift = std::countr_zero(mask);
        Bits = 32 - std::countl_zero(mask >> Shift);
    }
    // The channel widened (by bit replication) or narrowed to 8 bits.
    std::uint8_t Extract(std::uint32_t pixel) const {
        if (Bits == 0) return 0;
        const std::uint32_t v = (pixel & Mask) >> Shift;
        // A wide channel keeps its top 8 bits: a 10-bit 0x3FF shifted right by 2 gives 255.
        if (Bits >= 8) return static_cast<std::uint8_t>(v >> (Bits - 8));
        std::uint32_t out = 0;
        // Repeats the channel's bits until 8 are filled, so full scale stays full scale. The 5-bit
        // value 10101 gives 10101000 and then 00000101, together 0xAD; 31 becomes 255, where a
        // plain shift would stop at 248.
        for (int filled = 0; filled < 8; filled += Bits) out |= (v << (8 - Bits)) >> filled;
        return static_cast<std::uint8_t>(out);
    }
    std::uint32_t Insert(std::uint8_t value) const {
        if (Bits == 0) return 0;
        // Narrowing drops low bits without rounding, so a value widened by Extract comes back
        // unchanged: 0xAD into 5 bits gives 0x15 again.
        const std::uint32_t v = Bits >= 8 ? std::uint32_t{value} << (Bits - 8) : value >> (8 - Bits);
        return (v << Shift) & Mask;
    }
};

struct TMasks {
    TChannel Red, Green, Blue;
};

TMasks ImageMasks(const TDIBImage& image) {
    if (image.HasMasks) return {TChannel(image.RedMask), TChannel(image.GreenMask), TChannel(image.BlueMask)};
    // Without explicit masks, 16 bits means five bits for each channel with the top bit unused.
    // The fallback below puts blue in the lowest byte, matching the byte order of the unmasked
    // 32-bit rows.
    if (image.BitCount == 16) return {TChannel(0x7C00), TChannel(0x03E0), TChannel(0x001F)};
    return {TChannel(0xFF0000), TChannel(0x00FF00), TChannel(0x0000FF)};
}

// Nearest colour of a table (squared distance, lowest index on ties), cached
// per colour because photographs repeat colours a lot.
class TNearestIndex {
public:
    // Holds a reference, not a copy, so the table must outlive this object. It must also stay
    // unchanged, because cached answers are not searched again.
    explicit TNearestIndex(const std::vector<TRGBQuad>& table) : FTable(table) {}
    std::uint8_t operator()(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
        const std::uint32_t key = b | (g << 8) | (std::uint32_t{r} << 16);
        auto found = FCache.find(key);
        if (found != FCache.end()) return found->second;
        const int best = pixels::NearestColor(FTable.data(), FTable.size(), r, g, b, pixels::TColorDistance::Squared);
        const auto index = static_cast<std::uint8_t>(best);
        FCache.emplace(key, index);
        return index;
    }

private:
    const std::vector<TRGBQuad>& FTable;
    std::unordered_map<std::uint32_t, std::uint8_t> FCache;
};

bool IsIndexed(int bitCount) { return bitCount == 1 || bitCount == 4 || bitCount == 8; }

int IndexAt(const std::uint8_t* row, int bitCount, int x) { return pixels::PackedIndex(row, bitCount, x); }

void SetIndexAt(std::uint8_t* row, int bitCount, int x, int index) { pixels::SetPackedIndex(row, bitCount, x, index); }

std::uint32_t LoadPixel(const std::uint8_t* p, int bitCount) {
    // Callers deal with 24-bit pixels before coming here; a 32-bit load of one would take in a
    // byte of its neighbour.
    return bitCount == 16 ? pixels::GetLE16(p) : pixels::GetLE32(p);
}

// Writes Count pixels, given as blue, green, red triples, into a row of the
// image starting at column X.
void WriteSpanBGR(TDIBImage& image, int row, int x, int count, const std::uint8_t* bgr,
                  TNearestIndex* nearest) {
    // bgr must hold count triples. For an indexed target nearest must be non-null and built on
    // this image's own table, since the index it returns is stored as it is.
    std::uint8_t* out = image.Row(row);
    switch (image.BitCount) {
        case 1:
        case 4:
        case 8:
            for (int i = 0; i < count; ++i, bgr += 3)
                SetIndexAt(out, image.BitCount, x + i, (*nearest)(bgr[0], bgr[1], bgr[2]));
            return;
        case 24:
            std::memcpy(out + std::size_t(x) * 3, bgr, std::size_t(count) * 3);
            return;
        case 32:
            // Without masks the first three bytes of a pixel are blue, green and red, so they can
            // be copied straight across. A masked image may order them differently and goes to the
            // general path after the switch.
            if (!image.HasMasks) {
                out += std::size_t(x) * 4;
                for (int i = 0; i < count; ++i, out += 4, bgr += 3) {
                    out[0] = bgr[0];
                    out[1] = bgr[1];
                    out[2] = bgr[2];
                    out[3] = 0;
                }
                return;
            }
            break;
        default: break;
    }
    const TMasks m = ImageMasks(image);
    const int bytes = image.BitCount / 8;
    out += std::size_t(x) * bytes;
    for (int i = 0; i < count; ++i, out += bytes, bgr += 3) {
        // Each channel is placed by its mask and the sum is stored low byte first, whatever the
        // host's byte order. White in 5-6-5 becomes 0xF800 | 0x07E0 | 0x001F = 0xFFFF.
        const std::uint32_t v = m.Blue.Insert(bgr[0]) | m.Green.Insert(bgr[1]) | m.Red.Insert(bgr[2]);
        for (int k = 0; k < bytes; ++k) out[k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
}

std::unique_ptr<TDIBImage> SameFormat(const TDIBImage& image, int width, int height) {
    // Copies the format and header fields but neither rows, TopDown nor KeptFileData. A caller
    // that wants another depth must set it before AllocatePixels, which works out Stride from the
    // width and the bit count.
    auto result = std::make_unique<TDIBImage>();
    result->Width = width;
    result->Height = height;
    result->DeviceDependent = image.DeviceDependent;
    result->BitCount = image.BitCount;
    result->HasMasks = image.HasMasks;
    result->RedMask = image.RedMask;
    result->GreenMask = image.GreenMask;
    result->BlueMask = image.BlueMask;
    result->ColorTable = image.ColorTable;
    result->Palette = image.Palette;
    result->CoreHeader = image.CoreHeader;
    result->XPelsPerMeter = image.XPelsPerMeter;
    result->YPelsPerMeter = image.YPelsPerMeter;
    result->ClrUsed = image.ClrUsed;
    result->ClrImportant = image.ClrImportant;
    return result;
}

// Count pixels of one colour as blue, green, red triples.
std::vector<std::uint8_t> SolidSpan(TColor color, int count) {
    // A system colour is a negative value holding an index, so it must be resolved before its
    // channels are taken apart.
    color = ColorToRGB(color);
    std::vector<std::uint8_t> bgr(std::size_t(count) * 3);
    for (std::size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = GetBValue(color);
        bgr[i + 1] = GetGValue(color);
        bgr[i + 2] = GetRValue(color);
    }
    return bgr;
}

// Fills every row of a fresh image with one colour.
void FillImage(TDIBImage& image, TColor color) {
    if (image.Empty()) return;
    const std::vector<std::uint8_t> bgr = SolidSpan(color, image.Width);
    TNearestIndex nearest(image.ColorTable);
    // Only this row is converted and the others are copies of it, so clearing it first also gives
    // defined padding bytes to the whole image.
    std::memset(image.Row(0), 0, std::size_t(image.Stride));
    WriteSpanBGR(image, 0, 0, image.Width, bgr.data(), &nearest);
    for (int y = 1; y < image.Height; ++y) std::memcpy(image.Row(y), image.Row(0), std::size_t(image.Stride));
}

TColor QuadToColor(const TRGBQuad& q) { return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue); }

// Carries every pixel of one image into another of the same size and any
// format: exactly where the target holds the colour, else its nearest entry.
void ConvertPixels(const TDIBImage& from, TDIBImage& to) {
    if (from.Empty()) return;
    // The search runs over the target's table, so the table must be complete, and the rows
    // allocated, before this function is called. The cache lives for the whole image, so a colour
    // is searched for once however many rows repeat it.
    TNearestIndex nearest(to.ColorTable);
    std::vector<std::uint8_t> bgr(std::size_t(from.Width) * 3);
    for (int y = 0; y < from.Height; ++y) {
        ReadRowBGR(from, y, bgr.data());
        WriteSpanBGR(to, y, 0, from.Width, bgr.data(), &nearest);
    }
}

}  // namespace

// ---- TDIBImage --------------------------------------------------------------

TPixelFormat TDIBImage::PixelFormat() const {
    // Tested before the depth: a device-dependent image has 32 bits here too, yet reports pxDevice
    // and not px32bit.
    if (DeviceDependent) return pxDevice;
    switch (BitCount) {
        case 1: return px1bit;
        case 4: return px4bit;
        case 8: return px8bit;
        case 16:
            if (!HasMasks) return px15bit;
            return GreenMask == 0x07E0 ? px16bit : pxCustom;
        case 24: return px24bit;
        case 32: return HasMasks ? pxCustom : px32bit;
        default: return pxCustom;
    }
}

std::uint8_t* TDIBImage::Row(int row) const {
    if (Bits == nullptr) return nullptr;
    // Row 0 is the top of the picture in either storage order. With 3 rows of Stride 8 stored
    // bottom-up, row 0 lies at offset 16 and row 2 at offset 0.
    const std::ptrdiff_t offset = TopDown ? std::ptrdiff_t(row) * Stride
                                          : (std::ptrdiff_t(Height) - 1 - row) * Stride;
    return Bits + offset;
}

namespace {

// Photographs' rows are touched once per image, so a batch spends much of
// its time faulting fresh pages in. Large buffers are aligned to and marked
// for 2 MiB pages, which takes one fault where 512 small pages took one each.
constexpr std::size_t HugePage = std::size_t{2} << 20;

// Even 2 MiB pages are zeroed by the kernel on first touch, once per image.
// So each thread keeps the last few large buffers it freed and hands one out
// again for an image that fits it without wasting more than a quarter: a
// worker going through same-sized photographs reuses its source, work and
// result buffers, and its pages stay mapped. A request nothing fits empties
// the cache first, so what is kept never adds to the peak beyond the buffers
// of the previous image.
class TRowCache {
public:
    TRowCache() = default;
    TRowCache(const TRowCache&) = delete;
    TRowCache& operator=(const TRowCache&) = delete;
    ~TRowCache();

    // A kept buffer of Capacity bytes with Bytes <= Capacity <= Bytes * 5/4,
    // the smallest such; null (and the cache emptied) when none fits.
    std::uint8_t* Take(std::size_t Bytes, std::size_t& Capacity) {
        // best equal to Count means that nothing fits yet, since valid entries lie below it.
        std::size_t best = Count;
        for (std::size_t i = 0; i < Count; ++i) {
            const std::size_t c = Kept[i].Capacity;
            // A request for 24 MiB accepts a kept buffer of 24 to 30 MiB; one of 32 MiB is refused
            // because the 8 MiB to spare exceed a quarter of the request.
            if (c >= Bytes && c - Bytes <= Bytes / 4 && (best == Count || c < Kept[best].Capacity)) best = i;
        }
        if (best == Count) {
            Clear();
            return nullptr;
        }
        std::uint8_t* p = Kept[best].Buffer;
        // Reports the buffer's real size, not the size asked for. It must travel with the pointer,
        // or the buffer would be recorded as smaller than it is when it returns to Keep.
        Capacity = Kept[best].Capacity;
        Kept[best] = Kept[--Count];
        return p;
    }

    // Keeps the buffer, or frees the one kept longest to make room.
    void Keep(std::uint8_t* Buffer, std::size_t Capacity) {
        if (Count == Kept.size()) {
            std::free(Kept[0].Buffer);
            for (std::size_t i = 1; i < Count; ++i) Kept[i - 1] = Kept[i];
            --Count;
        }
        Kept[Count++] = {Buffer, Capacity};
    }

private:
    void Clear() {
        for (std::size_t i = 0; i < Count; ++i) std::free(Kept[i].Buffer);
        Count = 0;
    }

    struct TKept {
        std::uint8_t* Buffer;
        std::size_t Capacity;
    };
    // A worker's entry holds three large buffers (source, work, result),
    // and a codec may hold one more.
    std::array<TKept, 4> Kept{};
    // Entries below Count own their buffers. Those at or above it can be stale copies of pointers
    // handed out or freed, so loops must stop at Count.
    std::size_t Count = 0;
};

thread_local TRowCache RowCache;
// Set once the thread's cache is gone: a bitmap that outlives it (a static
// one at exit) frees its buffer directly.
thread_local bool RowCacheClosed = false;

TRowCache::~TRowCache() {
    Clear();
    // The flag is a separate variable without a destructor, so it can still be read when an image
    // is freed later in the thread's exit, after the cache object is gone.
    RowCacheClosed = true;
}

}  // namespace

// Buffers below two huge pages come from malloc and carry Capacity 0.
std::unique_ptr<std::uint8_t[], TDIBImage::TFreeBuffer> AllocateRows(std::size_t bytes) {
    using TBuffer = std::unique_ptr<std::uint8_t[], TDIBImage::TFreeBuffer>;
    if (bytes < 2 * HugePage) return TBuffer(static_cast<std::uint8_t*>(std::malloc(bytes)));
    // Whole pages suit both the alignment and the cache: 5000000 bytes become 6291456, three pages
    // of 2 MiB, so images of slightly different sizes can ask for the same amount.
    const std::size_t rounded = (bytes + HugePage - 1) / HugePage * HugePage;
    std::size_t capacity = 0;
    if (!RowCacheClosed)
        if (std::uint8_t* kept = RowCache.Take(rounded, capacity)) return TBuffer(kept, TDIBImage::TFreeBuffer(capacity));
    void* p = std::aligned_alloc(HugePage, rounded);
#ifdef MADV_HUGEPAGE
    // The advice is only a hint, so its result is ignored; the buffer works on small pages as
    // well.
    if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return TBuffer(static_cast<std::uint8_t*>(p), TDIBImage::TFreeBuffer(rounded));
}

void TDIBImage::AllocatePixels(int AlignBytes) {
    // The old rows go first, so a large buffer can return to the cache and be taken again a few
    // lines below. If a check or the allocation then throws, the image is left without rows and
    // with Bits null.
    Buffer.reset();
    Bits = nullptr;
    Stride = CheckedRowBytes(Width, BitCount, AlignBytes);
    if (Empty()) return;
    CheckImageSize(Width, Height);
    // Exactly the image's rows: a spare row would refuse a one-row image
    // at the limit.
    const std::int64_t bytes = CheckedImageBytes(Width, Height, BitCount, AlignBytes);
    // The memory is not cleared and may hold pixels of an earlier image, so callers must write
    // every byte they later read, padding included.
    Buffer = AllocateRows(static_cast<std::size_t>(bytes));
    if (!Buffer) throw EOutOfMemory(SOutOfMemory);
    Bits = Buffer.get();
}

void TDIBImage::TFreeBuffer::operator()(std::uint8_t* p) const {
    // Capacity 0 marks a small malloc buffer, which is freed at once. Memory from aligned_alloc is
    // also released with free, so this one deleter serves both kinds.
    if (p != nullptr && Capacity > 0 && !RowCacheClosed)
        RowCache.Keep(p, Capacity);
    else
        std::free(p);
}

bool TDIBImage::PackedRows() const {
    // A 24-bit row 5 pixels wide takes 15 bytes packed and 16 aligned, so the two can be told
    // apart. At 4 pixels both take 12; the answer is then false, which is harmless because either
    // alignment gives the same Stride.
    return Stride != 0 && Stride != CheckedRowBytes(Width, BitCount);
}

std::unique_ptr<TDIBImage> TDIBImage::Clone() const {
    auto copy = SameFormat(*this, Width, Height);
    copy->TopDown = TopDown;
    copy->KeptFileData = KeptFileData;
    // The copy must have the same Stride and row order as this image, because the pixels and
    // padding are moved below as one block.
    copy->AllocatePixels(PackedRows() ? 1 : 4);
    if (Bits) std::memcpy(copy->Bits, Bits, std::size_t(Stride) * std::size_t(Height));
    return copy;
}

void ReadRowBGR(const TDIBImage& image, int row, std::uint8_t* out) {
    const std::uint8_t* in = image.Row(row);
    const int w = image.Width;
    switch (image.BitCount) {
        case 1:
        case 4:
        case 8: {
            const auto& table = image.ColorTable;
            for (int x = 0; x < w; ++x, out += 3) {
                const auto index = static_cast<std::size_t>(IndexAt(in, image.BitCount, x));
                // An index beyond the table yields a default TRGBQuad, not whatever lies behind
                // the table in memory.
                const TRGBQuad q = index < table.size() ? table[index] : TRGBQuad{};
                out[0] = q.rgbBlue;
                out[1] = q.rgbGreen;
                out[2] = q.rgbRed;
            }
            return;
        }
        case 24: std::memcpy(out, in, std::size_t(w) * 3); return;
        case 32:
            if (!image.HasMasks) {
                for (int x = 0; x < w; ++x, in += 4, out += 3) {
                    out[0] = in[0];
                    out[1] = in[1];
                    out[2] = in[2];
                }
                return;
            }
            break;
        default: break;
    }
    // 16-bit pixels and masked 32-bit ones arrive here and are split by mask: 0x7C00 without
    // explicit masks has 31 in red, widened to 255, and 0 in green and blue.
    const TMasks m = ImageMasks(image);
    const int bytes = image.BitCount / 8;
    for (int x = 0; x < w; ++x, in += bytes, out += 3) {
        const std::uint32_t v = LoadPixel(in, image.BitCount);
        out[0] = m.Blue.Extract(v);
        out[1] = m.Green.Extract(v);
        out[2] = m.Red.Extract(v);
    }
}

TRGBQuad ReadPixel(const TDIBImage& image, int x, int y) {
    // Coordinates outside the image give a default quad, so callers need not clip first. The masks
    // are worked out anew for each call, which suits single pixels; whole rows go through
    // ReadRowBGR.
    if (image.Empty() || x < 0 || y < 0 || x >= image.Width || y >= image.Height) return {};
    const std::uint8_t* in = image.Row(y);
    switch (image.BitCount) {
        case 1:
        case 4:
        case 8: {
            const auto index = static_cast<std::size_t>(IndexAt(in, image.BitCount, x));
            return index < image.ColorTable.size() ? image.ColorTable[index] : TRGBQuad{};
        }
        case 24: return {in[x * 3], in[x * 3 + 1], in[x * 3 + 2], 0};
        default: {
            const TMasks m = ImageMasks(image);
            const std::uint32_t v = LoadPixel(in + std::size_t(x) * (image.BitCount / 8), image.BitCount);
            return {m.Blue.Extract(v), m.Green.Extract(v), m.Red.Extract(v), 0};
        }
    }
}

// ---- TGraphic ---------------------------------------------------------------

void TGraphic::Changed() {
    if (OnChange) OnChange(this);
}

bool TGraphic::Equals(TGraphic& Graphic) {
    if (std::strcmp(ClassName(), Graphic.ClassName()) != 0) return false;
    // Empty graphics are settled before anything is saved: one equals another empty graphic of its
    // class and no other. The rest are compared by their saved bytes, so the same picture held in
    // two pixel formats can count as different, and both encodings are in memory at once.
    if (Empty() || Graphic.Empty()) return Empty() && Graphic.Empty();
    TMemoryStream a, b;
    SaveToStream(a);
    Graphic.SaveToStream(b);
    return a.Size() == b.Size() && std::memcmp(a.Memory(), b.Memory(), std::size_t(a.Size())) == 0;
}

void TGraphic::SetTransparent(bool Value) {
    if (Value == FTransparent) return;
    FTransparent = Value;
    Changed();
}

void TGraphic::LoadFromFile(const std::string& FileName) {
    TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& FileName) {
    TFileStream stream(FileName, fmCreate);
    SaveToStream(stream);
    stream.Close();
}

// ---- TBitmap ----------------------------------------------------------------

TBitmap::TBitmap() : FImage(std::make_shared<TDIBImage>()) {}
TBitmap::~TBitmap() = default;

void TBitmap::Assign(const TPersistent* Source) {
    if (Source == nullptr) {
        // A null Source empties the bitmap but leaves its transparency settings as they were.
        FImage = std::make_shared<TDIBImage>();
        Changed();
        return;
    }
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(Source)) {
        if (bitmap != this) {
            // Only the pointer is shared, so no pixels are copied; the first of the two bitmaps to
            // ask for MutableImage receives its own clone. The canvas is not carried over, since
            // it belongs to the bitmap it draws on.
            FImage = bitmap->FImage;
            FTransparent = bitmap->FTransparent;
            FTransparentColor = bitmap->FTransparentColor;
            FTransparentColorFixed = bitmap->FTransparentColorFixed;
        }
        Changed();
        return;
    }
    TGraphic::Assign(Source);
}

void TBitmap::Draw(TCanvas& ACanvas, const TRect& Rect) {
    if (Empty()) return;
    ACanvas.DrawBitmap(Rect, *this);
}

bool TBitmap::GetEmpty() const { return FImage->Empty(); }
int TBitmap::GetHeight() const { return FImage->Height; }
int TBitmap::GetWidth() const { return FImage->Width; }

TPalette TBitmap::GetPalette() const {
    // An explicit palette wins over the colour table. An image with neither gives an empty
    // palette.
    if (!FImage->Palette.empty()) return FImage->Palette;
    TPalette palette;
    for (const TRGBQuad& q : FImage->ColorTable) palette.push_back({q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
    return palette;
}

void TBitmap::SetPalette(const TPalette& Value) {
    const TDIBImage& old = *FImage;
    // Works on a clone, because the current image may be shared and its old table is still needed
    // to read the pixels during the conversion below.
    auto image = old.Clone();
    image->KeptFileData.reset();
    image->Palette = Value;
    if (!old.DeviceDependent && old.BitCount <= 8 && !Value.empty()) {
        // A 4-bit image takes at most 16 entries into its table; Palette keeps any beyond that.
        const std::size_t limit = std::size_t{1} << old.BitCount;
        image->ColorTable.clear();
        for (std::size_t i = 0; i < Value.size() && i < limit; ++i)
            image->ColorTable.push_back({Value[i].peBlue, Value[i].peGreen, Value[i].peRed, 0});
        image->ClrUsed = 0;
        // The pixels keep their colour, not their index: a pixel whose old entry was red moves to
        // whichever new entry is nearest to red.
        ConvertPixels(old, *image);
    }
    SetImage(std::move(image));
}

void TBitmap::SetWidth(int Value) {
    if (Value != FImage->Width) Resize(Value, FImage->Height);
}

void TBitmap::SetHeight(int Value) {
    if (Value < 0) Value = -Value;  // the height reads back as its absolute value
    if (Value != FImage->Height) Resize(FImage->Width, Value);
}

// Looks at the brush only when a canvas already exists, so resizing does not create one.
TColor TBitmap::FillColor() const { return FCanvas ? FCanvas->Brush.Color : clWhite; }

void TBitmap::Resize(int NewWidth, int NewHeight) {
    if (NewWidth < 0) throw EInvalidGraphicOperation(SInvalidBitmap);
    const TDIBImage& old = *FImage;
    auto image = SameFormat(old, NewWidth, NewHeight);
    image->AllocatePixels();
    if (!image->Empty()) {
        // The whole image is filled first and the old pixels are laid over its top left: growing
        // from 2 x 2 to 3 x 3 leaves the brush colour in the last row and column.
        FillImage(*image, FillColor());
        const int w = std::min(old.Width, NewWidth);
        const int h = std::min(old.Height, NewHeight);
        if (w > 0 && h > 0) {
            // From 8 bits up a pixel fills whole bytes, so the start of a row can be copied at
            // once. A 1-bit or 4-bit overlap can end inside a byte, where a byte copy would
            // overwrite filled pixels. Indices stay valid because the table was copied too.
            if (old.BitCount >= 8) {
                const std::size_t bytes = std::size_t(w) * (old.BitCount / 8);
                for (int y = 0; y < h; ++y) std::memcpy(image->Row(y), old.Row(y), bytes);
            } else {
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        SetIndexAt(image->Row(y), old.BitCount, x, IndexAt(old.Row(y), old.BitCount, x));
            }
        }
    }
    SetImage(std::move(image));
}

TPixelFormat TBitmap::PixelFormat() const { return FImage->PixelFormat(); }

void TBitmap::SetPixelFormat(TPixelFormat Value) {
    const TDIBImage& old = *FImage;
    if (Value == old.PixelFormat()) return;
    if (Value == pxCustom) throw EInvalidGraphic(SInvalidPixelFormat);

    auto image = SameFormat(old, old.Width, old.Height);
    image->DeviceDependent = Value == pxDevice;
    // px16bit is 5-6-5 and needs masks, because 16 bits without them is read as px15bit.
    // PixelFormat tells the two apart by the same sign.
    image->HasMasks = Value == px16bit;
    image->RedMask = image->HasMasks ? 0xF800 : 0;
    image->GreenMask = image->HasMasks ? 0x07E0 : 0;
    image->BlueMask = image->HasMasks ? 0x001F : 0;
    image->ClrUsed = 0;
    image->ColorTable.clear();
    switch (Value) {
        case pxDevice: image->BitCount = 32; break;
        case px1bit: {
            image->BitCount = 1;
            // The two colours come from the first source that applies: black and white for an
            // empty or device image, then the palette, then the colour table, and black and white
            // again when there is neither. An 8-bit image without a palette whose table begins
            // with red and blue therefore becomes red and blue.
            if (old.Empty() || old.DeviceDependent) {
                image->ColorTable = MonochromeColorTable();
            } else if (!old.Palette.empty()) {
                for (std::size_t i = 0; i < 2; ++i) {
                    const TPaletteEntry e = i < old.Palette.size() ? old.Palette[i] : TPaletteEntry{};
                    image->ColorTable.push_back({e.peBlue, e.peGreen, e.peRed, 0});
                }
            } else if (!old.ColorTable.empty()) {
                for (std::size_t i = 0; i < 2; ++i)
                    image->ColorTable.push_back(i < old.ColorTable.size() ? old.ColorTable[i] : TRGBQuad{});
            } else {
                image->ColorTable = MonochromeColorTable();
            }
            break;
        }
        case px4bit: image->BitCount = 4; image->ColorTable = SixteenColorTable(); break;
        case px8bit: image->BitCount = 8; image->ColorTable = HalftoneColorTable(); break;
        case px15bit:
        case px16bit: image->BitCount = 16; break;
        case px24bit: image->BitCount = 24; break;
        case px32bit: image->BitCount = 32; break;
        case pxCustom: break;
    }
    image->AllocatePixels();
    if (!image->Empty()) {
        // Zeroed first so the row padding is defined; the pixels follow.
        std::memset(image->Bits, 0, std::size_t(image->Stride) * std::size_t(image->Height));
        ConvertPixels(old, *image);
    }
    // This may free the image that old refers to, so nothing may read old afterwards.
    SetImage(std::move(image));
}

TBitmapHandleType TBitmap::HandleType() const { return FImage->DeviceDependent ? bmDDB : bmDIB; }

bool TBitmap::Monochrome() const {
    const TDIBImage& image = *FImage;
    // The size is tested before the entries are read. Their order matters too: a table of white
    // and then black does not count as monochrome.
    return !image.DeviceDependent && image.BitCount == 1 && image.ColorTable.size() >= 2 &&
           image.ColorTable[0] == MonochromeColorTable()[0] && image.ColorTable[1] == MonochromeColorTable()[1];
}

std::uint8_t* TBitmap::Scanline(int Row) {
    if (Row < 0 || Row > FImage->Height) throw EInvalidGraphicOperation(SScanLine);
    // The caller may write through the pointer, so a shared image is cloned first. The pointer
    // lasts only while this image does, and writes made after the bitmap has been assigned
    // elsewhere would show in both bitmaps.
    TDIBImage& image = MutableImage();
    // Row access needs a device-independent image: the screen's 32 bits.
    image.DeviceDependent = false;
    return image.Row(Row);
}

const std::uint8_t* TBitmap::ScanlineRead(int Row) const {
    if (Row < 0 || Row > FImage->Height) throw EInvalidGraphicOperation(SScanLine);
    // Reading needs no private copy, so the image stays shared and keeps its device-dependent
    // state, unlike in Scanline.
    return FImage->Row(Row);
}

TColor TBitmap::TransparentColor() const {
    if (FTransparentColorFixed) return ColorToRGB(FTransparentColor);
    if (Empty() || Monochrome()) return clWhite;
    // Without a fixed colour the bottom left pixel decides; rows count from the top, so that is
    // row Height - 1.
    return QuadToColor(ReadPixel(*FImage, 0, FImage->Height - 1));
}

void TBitmap::SetTransparentColor(TColor Value) {
    if (Value == FTransparentColor) return;
    FTransparentColor = Value;
    // Setting clDefault returns to taking the colour from the picture.
    FTransparentColorFixed = Value != clDefault;
    Changed();
}

const std::vector<TRGBQuad>& TBitmap::ColorTable() const {
    // The function returns a reference, so the empty answer needs an object that outlives the
    // call.
    static const std::vector<TRGBQuad> none;
    return (!FImage->DeviceDependent && FImage->BitCount <= 8) ? FImage->ColorTable : none;
}

void TBitmap::ReadOut(int BitCount, std::uint8_t* Rows, std::size_t Size, std::vector<TRGBQuad>& Table) const {
    const TDIBImage& image = *FImage;
    if (BitCount == 24 && !image.DeviceDependent && image.BitCount == 24) {
        // Rows as they stand: only their order and the padding change.
        Table.clear();
        const std::size_t stride = std::size_t(CheckedRowBytes(image.Width, 24));
        const std::size_t used = std::size_t(image.Width) * 3;
        for (int k = 0; k < image.Height && std::size_t(k) * stride < Size; ++k) {
            std::uint8_t* to = Rows + std::size_t(k) * stride;
            // Limits the last row to what Size allows. At width 5, used is 15 and stride 16; with
            // Size 40 the third row starts at 32 and only 8 of its bytes are written.
            const std::size_t room = std::min(stride, Size - std::size_t(k) * stride);
            std::memcpy(to, image.Row(image.Height - 1 - k), std::min(used, room));
            if (room > used) std::memset(to + used, 0, room - used);
        }
        return;
    }
    std::vector<std::uint8_t> rows;
    ReadOut(BitCount, rows, Table);
    // The other conversions are made in full in a temporary vector and then cut to Size, so Rows
    // is not written beyond its end.
    std::memcpy(Rows, rows.data(), std::min(rows.size(), Size));
}

void TBitmap::ReadOut(int BitCount, std::vector<std::uint8_t>& Rows, std::vector<TRGBQuad>& Table) const {
    const TDIBImage& image = *FImage;
    TDIBImage out;
    out.Width = image.Width;
    out.Height = image.Height;
    out.DeviceDependent = false;
    out.BitCount = BitCount;
    Table.clear();
    switch (BitCount) {
        case 1: out.ColorTable = MonochromeColorTable(); break;
        case 4: out.ColorTable = SixteenColorTable(); break;
        case 8: out.ColorTable = HalftoneColorTable(); break;
        case 24: break;
        default: throw EInvalidGraphic(SInvalidPixelFormat);
    }
    const bool sameIndexed = BitCount <= 8 && !image.DeviceDependent && image.BitCount == BitCount;
    // With the depth already right, the image's own table replaces the standard one and the
    // indices are copied untouched, so even entries with equal colours stay distinct.
    if (sameIndexed) out.ColorTable = image.ColorTable;
    out.AllocatePixels();
    Rows.assign(std::size_t(out.Stride) * std::size_t(out.Height), 0);
    if (!out.Empty()) {
        std::memset(out.Bits, 0, std::size_t(out.Stride) * std::size_t(out.Height));
        if (sameIndexed) {
            // The image's rows may have another alignment than those of out, so the shorter stride
            // bounds each copy; the rest was cleared above.
            for (int y = 0; y < image.Height; ++y)
                std::memcpy(out.Row(y), image.Row(y), std::size_t(std::min(out.Stride, image.Stride)));
        } else {
            ConvertPixels(image, out);
        }
        // out is bottom-up, so its buffer is the rows in file order.
        std::memcpy(Rows.data(), out.Bits, Rows.size());
    }
    if (BitCount <= 8) Table = out.ColorTable;
}

TCanvas& TBitmap::Canvas() {
    // Created on first use and kept. It refers back to this bitmap, so it must not be used once
    // the bitmap is gone.
    if (!FCanvas) FCanvas = std::make_unique<TCanvas>(*this);
    return *FCanvas;
}

void TBitmap::SetImage(std::unique_ptr<TDIBImage> Image) {
    // Bitmaps that share the old image keep it; only this one moves to the new image.
    FImage = std::shared_ptr<TDIBImage>(std::move(Image));
    Changed();
}

TDIBImage& TBitmap::MutableImage() {
    // More than one holder means another bitmap would see the change, so this one takes a private
    // clone. References taken from the image earlier may then point at the old one. Nothing is
    // reported here: whoever changes the pixels must call Changed afterwards.
    if (FImage.use_count() > 1) FImage = std::shared_ptr<TDIBImage>(FImage->Clone());
    FImage->KeptFileData.reset();
    return *FImage;
}

void TBitmap::SetSize24Unfilled(int Width, int Height, bool Packed) {
    if (Width < 0 || Height < 0) throw EInvalidGraphicOperation(SInvalidBitmap);
    auto image = std::make_unique<TDIBImage>();
    image->Width = Width;
    image->Height = Height;
    image->DeviceDependent = false;
    image->BitCount = 24;
    image->AllocatePixels(Packed ? 1 : 4);
    if (!image->Empty()) {
        const std::size_t used = std::size_t(Width) * 3;
        // Only the padding is cleared, and the pixels stay undefined until the caller writes them.
        // At width 5 an aligned row has 1 padding byte and a packed row none.
        const std::size_t padding = std::size_t(image->Stride) - used;
        if (padding > 0)
            for (int y = 0; y < Height; ++y) std::memset(image->Row(y) + used, 0, padding);
    }
    SetImage(std::move(image));
}

// ---- TCanvas ----------------------------------------------------------------

namespace {

// The part of Dest that lies on a surface of the given size.
TRect Clip(const TRect& dest, int width, int height) {
    // A rectangle off the surface comes out with a negative size, not an empty one: columns 10 to
    // 20 on a width of 5 give Left 10 and Right 5. Callers therefore test for a size of 0 or less,
    // or loop from Left up to Right, which then does nothing.
    return {std::max(dest.Left, 0), std::max(dest.Top, 0), std::min(dest.Right, width),
            std::min(dest.Bottom, height)};
}

// Writes the pixels of a row buffer whose `keep` flag is false, in runs.
void WriteRuns(TDIBImage& image, int row, int x0, const std::vector<std::uint8_t>& bgr,
               const std::vector<char>& keep, TNearestIndex& nearest) {
    const int count = static_cast<int>(keep.size());
    int i = 0;
    while (i < count) {
        if (keep[std::size_t(i)]) {
            ++i;
            continue;
        }
        // Finds the end of a run to write: the flags 1, 0, 0, 1, 0 lead to two writes, offsets 1
        // to 2 and offset 4, and the kept pixels in between are not touched.
        int j = i;
        while (j < count && !keep[std::size_t(j)]) ++j;
        WriteSpanBGR(image, row, x0 + i, j - i, bgr.data() + std::size_t(i) * 3, &nearest);
        i = j;
    }
}

}  // namespace

TRect TCanvas::ClipRect() const { return {0, 0, FSurface.Width(), FSurface.Height()}; }

void TCanvas::FillRect(const TRect& Rect) {
    const TRect r = Clip(Rect, FSurface.Width(), FSurface.Height());
    // Leaving before MutableImage means that a fill outside the surface neither clones a shared
    // image nor reports a change.
    if (r.Width() <= 0 || r.Height() <= 0) return;
    TDIBImage& image = FSurface.MutableImage();
    const std::vector<std::uint8_t> bgr = SolidSpan(Brush.Color, r.Width());
    TNearestIndex nearest(image.ColorTable);
    for (int y = r.Top; y < r.Bottom; ++y) WriteSpanBGR(image, y, r.Left, r.Width(), bgr.data(), &nearest);
    FSurface.Changed();
}

void TCanvas::Draw(int X, int Y, TGraphic* Graphic) {
    if (Graphic == nullptr || Graphic->Empty()) return;
    Graphic->Draw(*this, Rect(X, Y, X + Graphic->Width(), Y + Graphic->Height()));
}

void TCanvas::StretchDraw(const TRect& Rect, TGraphic* Graphic) {
    if (Graphic == nullptr) return;
    Graphic->Draw(*this, Rect);
}

void TCanvas::DrawBitmap(const TRect& Dest, const TBitmap& Source) {
    const TDIBImage& src = Source.Image();
    const TRect r = Clip(Dest, FSurface.Width(), FSurface.Height());
    if (src.Empty() || Dest.Width() <= 0 || Dest.Height() <= 0 || r.Width() <= 0 || r.Height() <= 0) return;
    // Keep the source alive even when it is the surface itself.
    const std::unique_ptr<TDIBImage> copy = &Source == &FSurface ? src.Clone() : nullptr;
    const TDIBImage& from = copy ? *copy : src;
    const bool masked = Source.Transparent();
    const TColor transparent = masked ? Source.TransparentColor() : clNone;

    // When Source is another bitmap that shares its image with the surface, this gives the surface
    // a clone while Source still holds the original, so from stays valid.
    TDIBImage& image = FSurface.MutableImage();
    TNearestIndex nearest(image.ColorTable);
    const int toBits = image.BitCount;
    if (IsIndexed(from.BitCount) && (IsIndexed(toBits) || toBits == 24 || (toBits == 32 && !image.HasMasks))) {
        // An indexed source: each index stands for one colour, so what it
        // writes (or that it is kept) is found once per index rather than
        // once per pixel, and is what the general path below writes.
        TRGBQuad colour[256] = {};
        bool kept[256] = {};
        for (std::size_t i = 0; i < std::min<std::size_t>(from.ColorTable.size(), 256); ++i) colour[i] = from.ColorTable[i];
        for (std::size_t i = 0; i < 256; ++i)
            kept[i] = masked && RGB(colour[i].rgbRed, colour[i].rgbGreen, colour[i].rgbBlue) == transparent;
        int target[256];
        // -1 marks an index not yet matched. The search is made when a drawn pixel first uses the
        // index, so unused entries cost nothing.
        std::fill(std::begin(target), std::end(target), -1);
        // The source column of each target column, the same on every row.
        std::vector<int> columns(std::size_t(r.Width()));
        // Offsets are measured from Dest, not from the clipped edge, so clipping does not shift
        // the picture. Stretching 4 columns to 10 takes source columns 0, 0, 0, 1, 1, 2, 2, 2, 3,
        // 3. The product is formed in 64 bits so that large sizes cannot overflow it.
        for (int x = r.Left; x < r.Right; ++x)
            columns[std::size_t(x - r.Left)] = static_cast<int>(std::int64_t(x - Dest.Left) * from.Width / Dest.Width());
        const int* column = columns.data();
        // One loop per target format, so that no pixel asks which it is.
        const auto draw = [&](auto write) {
            for (int y = r.Top; y < r.Bottom; ++y) {
                const int sy = static_cast<int>(std::int64_t(y - Dest.Top) * from.Height / Dest.Height());
                const std::uint8_t* in = from.Row(sy);
                std::uint8_t* out = image.Row(y);
                for (int i = 0, x = r.Left; x < r.Right; ++i, ++x) {
                    const int index = from.BitCount == 8 ? in[column[i]] : IndexAt(in, from.BitCount, column[i]);
                    if (!kept[index]) write(out, x, index);
                }
            }
        };
        if (toBits == 32) {
            draw([&](std::uint8_t* out, int x, int index) {
                std::uint8_t* p = out + std::size_t(x) * 4;
                p[0] = colour[index].rgbBlue, p[1] = colour[index].rgbGreen, p[2] = colour[index].rgbRed, p[3] = 0;
            });
        } else if (toBits == 24) {
            draw([&](std::uint8_t* out, int x, int index) {
                std::uint8_t* p = out + std::size_t(x) * 3;
                p[0] = colour[index].rgbBlue, p[1] = colour[index].rgbGreen, p[2] = colour[index].rgbRed;
            });
        } else {
            draw([&](std::uint8_t* out, int x, int index) {
                if (target[index] < 0) target[index] = nearest(colour[index].rgbBlue, colour[index].rgbGreen, colour[index].rgbRed);
                SetIndexAt(out, toBits, x, target[index]);
            });
        }
        FSurface.Changed();
        return;
    }
    std::vector<std::uint8_t> srcRow(std::size_t(from.Width) * 3);
    std::vector<std::uint8_t> bgr(std::size_t(r.Width()) * 3);
    std::vector<char> keep(std::size_t(r.Width()), 0);
    int lastSourceRow = -1;
    for (int y = r.Top; y < r.Bottom; ++y) {
        const int sy = static_cast<int>(std::int64_t(y - Dest.Top) * from.Height / Dest.Height());
        // Enlarging repeats source rows, so a decoded row is kept: at double height each serves
        // two target rows. The starting value -1 matches no row and forces the first decode.
        if (sy != lastSourceRow) {
            ReadRowBGR(from, sy, srcRow.data());
            lastSourceRow = sy;
        }
        for (int x = r.Left; x < r.Right; ++x) {
            const auto sx = static_cast<std::size_t>(std::int64_t(x - Dest.Left) * from.Width / Dest.Width());
            const std::uint8_t* p = &srcRow[sx * 3];
            const auto i = std::size_t(x - r.Left);
            std::memcpy(&bgr[i * 3], p, 3);
            // Only an exact match is transparent. The comparison uses the source's colour before
            // any matching to the target's table, so the depth of the surface does not alter which
            // pixels are kept.
            keep[i] = masked && RGB(p[2], p[1], p[0]) == transparent;
        }
        WriteRuns(image, y, r.Left, bgr, keep, nearest);
    }
    FSurface.Changed();
}

namespace {
void CopyRowsImpl(TBitmap& surface, const TRect& Dest, const TDIBRows& Source, bool masked, TColor transparent) {
    const TRect r = Clip(Dest, surface.Width(), surface.Height());
    if (Source.Width <= 0 || Source.Height <= 0 || Source.Bits == nullptr || Dest.Width() <= 0 ||
        Dest.Height() <= 0 || r.Width() <= 0 || r.Height() <= 0)
        return;
    const std::int64_t stride = CheckedRowBytes(Source.Width, Source.BitCount);
    TDIBImage& image = surface.MutableImage();
    TNearestIndex nearest(image.ColorTable);
    // Pixel colours are plain RGB values, so a system colour must be resolved first or it would
    // match none of them.
    transparent = ColorToRGB(transparent);
    std::vector<std::uint8_t> bgr(std::size_t(r.Width()) * 3);
    std::vector<char> keep(std::size_t(r.Width()), 0);
    for (int y = r.Top; y < r.Bottom; ++y) {
        const int sy = static_cast<int>(std::int64_t(y - Dest.Top) * Source.Height / Dest.Height());
        // Source rows are stored bottom-up: with a height of 3, the top row (sy 0) is the third
        // one in memory.
        const std::uint8_t* row = Source.Bits + std::size_t(Source.Height - 1 - sy) * std::size_t(stride);
        for (int x = r.Left; x < r.Right; ++x) {
            const int sx = static_cast<int>(std::int64_t(x - Dest.Left) * Source.Width / Dest.Width());
            TRGBQuad q;
            if (Source.BitCount <= 8) {
                const int index = IndexAt(row, Source.BitCount, sx);
                if (index < Source.ColorCount && Source.ColorTable != nullptr) q = Source.ColorTable[index];
            } else {
                q = {row[sx * 3], row[sx * 3 + 1], row[sx * 3 + 2], 0};
            }
            const auto i = std::size_t(x - r.Left);
            bgr[i * 3] = q.rgbBlue;
            bgr[i * 3 + 1] = q.rgbGreen;
            bgr[i * 3 + 2] = q.rgbRed;
            keep[i] = masked && QuadToColor(q) == transparent;
        }
        WriteRuns(image, y, r.Left, bgr, keep, nearest);
    }
    surface.Changed();
}
}  // namespace

void TCanvas::CopyRows(const TRect& Dest, const TDIBRows& Source) {
    CopyRowsImpl(FSurface, Dest, Source, false, clNone);
}

void TCanvas::CopyRowsMasked(const TRect& Dest, const TDIBRows& Source, TColor TransparentColor) {
    CopyRowsImpl(FSurface, Dest, Source, true, TransparentColor);
}

std::vector<std::uint32_t> TCanvas::ReadRect(const TRect& Rect) const {
    const int w = std::max(Rect.Width(), 0), h = std::max(Rect.Height(), 0);
    // The result covers all of Rect, and places off the surface stay 0. With Rect.Left at -1, the
    // first value of each row is 0 and surface column 0 lands at offset 1.
    std::vector<std::uint32_t> pixels(std::size_t(w) * std::size_t(h), 0);
    const TDIBImage& image = FSurface.Image();
    const TRect r = Clip(Rect, image.Width, image.Height);
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x) {
            const TRGBQuad q = ReadPixel(image, x, y);
            pixels[std::size_t(y - Rect.Top) * std::size_t(w) + std::size_t(x - Rect.Left)] =
                q.rgbBlue | (q.rgbGreen << 8) | (std::uint32_t{q.rgbRed} << 16);
        }
    return pixels;
}

void TCanvas::WriteRect(const TRect& Rect, const std::uint32_t* Pixels) {
    const int w = Rect.Width();
    const TRect r = Clip(Rect, FSurface.Width(), FSurface.Height());
    if (w <= 0 || r.Width() <= 0 || r.Height() <= 0) return;
    TDIBImage& image = FSurface.MutableImage();
    TNearestIndex nearest(image.ColorTable);
    std::vector<std::uint8_t> bgr(std::size_t(r.Width()) * 3);
    for (int y = r.Top; y < r.Bottom; ++y) {
        // Rows in Pixels are spaced by the full width of Rect even when part of it is clipped.
        // With Rect.Left at -2 the first two values of each row are skipped.
        const std::uint32_t* in = Pixels + std::size_t(y - Rect.Top) * std::size_t(w) + (r.Left - Rect.Left);
        for (int i = 0; i < r.Width(); ++i) {
            // Takes blue from the low byte, then green, then red, the layout ReadRect returns; the
            // top byte is ignored.
            bgr[std::size_t(i) * 3] = static_cast<std::uint8_t>(in[i]);
            bgr[std::size_t(i) * 3 + 1] = static_cast<std::uint8_t>(in[i] >> 8);
            bgr[std::size_t(i) * 3 + 2] = static_cast<std::uint8_t>(in[i] >> 16);
        }
        WriteSpanBGR(image, y, r.Left, r.Width(), bgr.data(), &nearest);
    }
    FSurface.Changed();
}

}  // namespace skorvan
