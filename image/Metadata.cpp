#include "Metadata.h"

#include "image/Pixels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace skorvan {

namespace {

constexpr std::array<std::uint8_t, 12> ICCTag = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
constexpr std::array<std::uint8_t, 6> ExifTag = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint16_t OrientationTag = 0x0112;
constexpr std::uint16_t ExifIFDTag = 0x8769;
constexpr std::uint16_t PixelXDimensionTag = 0xA002;
constexpr std::uint16_t PixelYDimensionTag = 0xA003;
constexpr std::uint16_t TypeShort = 3;
constexpr std::uint16_t TypeLong = 4;

bool StartsWith(std::span<const std::uint8_t> Data, std::span<const std::uint8_t> Prefix) {
    return Data.size() >= Prefix.size() && std::equal(Prefix.begin(), Prefix.end(), Data.begin());
}

// Bounds-checked reads from a TIFF structure in its own byte order.
class TTiffReader {
public:
    explicit TTiffReader(std::span<const std::uint8_t> Data) : FData(Data) {
        if (Data.size() < 8) return;
        if (Data[0] == 'I' && Data[1] == 'I') FLittle = true;
        else if (Data[0] == 'M' && Data[1] == 'M') FLittle = false;
        else return;
        FValid = U16(2) == 42;
    }
    bool Valid() const { return FValid; }
    bool Fits(std::size_t Offset, std::size_t Count) const {
        return Offset <= FData.size() && Count <= FData.size() - Offset;
    }
    std::uint16_t U16(std::size_t At) const {
        if (!Fits(At, 2)) return 0;
        return FLittle ? pixels::GetLE16(&FData[At]) : pixels::GetBE16(&FData[At]);
    }
    std::uint32_t U32(std::size_t At) const {
        if (!Fits(At, 4)) return 0;
        return FLittle ? pixels::GetLE32(&FData[At]) : pixels::GetBE32(&FData[At]);
    }
    void Put16(std::vector<std::uint8_t>& Out, std::size_t At, std::uint16_t Value) const {
        FLittle ? pixels::PutLE16(&Out[At], Value) : pixels::PutBE16(&Out[At], Value);
    }
    void Put32(std::vector<std::uint8_t>& Out, std::size_t At, std::uint32_t Value) const {
        FLittle ? pixels::PutLE32(&Out[At], Value) : pixels::PutBE32(&Out[At], Value);
    }
    // The first IFD: where its entry count stands, or 0 when it does not
    // fit whole (entries and the next-IFD offset).
    std::size_t FirstIFD() const { return WholeIFD(U32(4)); }
    std::size_t WholeIFD(std::size_t At) const {
        if (At < 8 || !Fits(At, 2)) return 0;
        return Fits(At + 2, std::size_t{U16(At)} * 12 + 4) ? At : 0;
    }
    std::size_t EntryCount(std::size_t IFD) const { return U16(IFD); }
    std::size_t Entry(std::size_t IFD, std::size_t Index) const { return IFD + 2 + Index * 12; }
    std::size_t NextOffsetAt(std::size_t IFD) const { return IFD + 2 + EntryCount(IFD) * 12; }

private:
    std::span<const std::uint8_t> FData;
    bool FLittle = true;
    bool FValid = false;
};

// The first entry of Tag in the IFD whose type and value count Accept
// takes, or 0.
template <class TAccept>
std::size_t FindEntry(const TTiffReader& Tiff, std::size_t IFD, std::uint16_t Tag, TAccept Accept) {
    for (std::size_t i = 0; i < Tiff.EntryCount(IFD); ++i) {
        const std::size_t entry = Tiff.Entry(IFD, i);
        if (Tiff.U16(entry) == Tag && Accept(Tiff.U16(entry + 2), Tiff.U32(entry + 4))) return entry;
    }
    return 0;
}

// The IFD0 entry of the orientation tag, or 0.
std::size_t OrientationEntry(const TTiffReader& Tiff, std::size_t IFD) {
    return FindEntry(Tiff, IFD, OrientationTag,
                     [](std::uint16_t type, std::uint32_t count) { return type == TypeShort && count >= 1; });
}

// The entry of Tag in the IFD with one value of type SHORT or LONG, or 0.
std::size_t SingleNumberEntry(const TTiffReader& Tiff, std::size_t IFD, std::uint16_t Tag) {
    return FindEntry(Tiff, IFD, Tag, [](std::uint16_t type, std::uint32_t count) {
        return (type == TypeShort || type == TypeLong) && count == 1;
    });
}

}  // namespace

TImageMetadata ReadJPEGMetadata(std::span<const std::uint8_t> File) {
    TImageMetadata result;
    if (File.size() < 4 || File[0] != 0xFF || File[1] != 0xD8) return result;
    // ICC segments by sequence number (1-based); all must agree on the count.
    std::vector<std::span<const std::uint8_t>> chunks;
    bool iccBroken = false;
    std::size_t iccBytes = 0;
    std::size_t i = 2;
    while (i + 4 <= File.size()) {
        if (File[i] != 0xFF) break;  // not a marker: the segments are over
        const std::uint8_t marker = File[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // first scan, or end of image
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        const std::size_t length = pixels::GetBE16(&File[i + 2]);
        if (length < 2 || length - 2 > File.size() - (i + 4)) break;  // runs past the file
        const std::span<const std::uint8_t> body = File.subspan(i + 4, length - 2);
        if (marker == 0xE1 && result.Exif.empty() && StartsWith(body, ExifTag) &&
            TTiffReader(body.subspan(ExifTag.size())).Valid()) {
            result.Exif.assign(body.begin() + ExifTag.size(), body.end());
        } else if (marker == 0xE2 && StartsWith(body, ICCTag) && body.size() >= ICCTag.size() + 2) {
            const std::size_t sequence = body[ICCTag.size()], count = body[ICCTag.size() + 1];
            const auto data = body.subspan(ICCTag.size() + 2);
            if (chunks.empty() && count > 0) chunks.resize(count);
            if (sequence == 0 || count != chunks.size() || sequence > count || !chunks[sequence - 1].empty() ||
                data.empty()) {
                iccBroken = true;
            } else {
                chunks[sequence - 1] = data;
                iccBytes += data.size();
            }
        }
        i += 2 + length;
    }
    const bool whole = std::all_of(chunks.begin(), chunks.end(), [](const auto& c) { return !c.empty(); });
    if (!chunks.empty() && !iccBroken && whole && iccBytes <= MaxICCProfileBytes) {
        result.ICCProfile.reserve(iccBytes);
        for (const auto& c : chunks) result.ICCProfile.insert(result.ICCProfile.end(), c.begin(), c.end());
    }
    return result;
}

int ExifOrientation(std::span<const std::uint8_t> Exif) {
    const TTiffReader tiff(Exif);
    if (!tiff.Valid()) return 1;
    const std::size_t ifd = tiff.FirstIFD();
    if (ifd == 0) return 1;
    const std::size_t entry = OrientationEntry(tiff, ifd);
    if (entry == 0) return 1;
    const int value = tiff.U16(entry + 8);
    return value >= 1 && value <= 8 ? value : 1;
}

std::vector<std::uint8_t> ExifForResult(std::span<const std::uint8_t> Exif, int Orientation, int Width, int Height) {
    const TTiffReader tiff(Exif);
    if (!tiff.Valid() || Exif.size() > MaxExifBytes) return {};
    std::vector<std::uint8_t> out(Exif.begin(), Exif.end());
    const std::size_t ifd = tiff.FirstIFD();
    if (ifd == 0) return out;
    if (const std::size_t entry = OrientationEntry(tiff, ifd)) tiff.Put16(out, entry + 8, static_cast<std::uint16_t>(Orientation));
    // The EXIF IFD's pixel dimensions name the picture they travel with;
    // a SHORT field too small for the new size is left as it was.
    if (const std::size_t pointer = SingleNumberEntry(tiff, ifd, ExifIFDTag); pointer != 0 && Width > 0 && Height > 0) {
        if (const std::size_t exifIFD = tiff.WholeIFD(tiff.U32(pointer + 8)); exifIFD != 0 && exifIFD != ifd) {
            for (const auto& [tag, value] : {std::pair{PixelXDimensionTag, Width}, std::pair{PixelYDimensionTag, Height}}) {
                const std::size_t entry = SingleNumberEntry(tiff, exifIFD, tag);
                if (entry == 0) continue;
                if (tiff.U16(entry + 2) == TypeLong) tiff.Put32(out, entry + 8, static_cast<std::uint32_t>(value));
                else if (value <= 0xFFFF) tiff.Put16(out, entry + 8, static_cast<std::uint16_t>(value));
            }
        }
    }
    // The second IFD describes the thumbnail; unlinked, and its picture
    // bytes cleared, so no stale sideways preview travels on.
    const std::size_t next = tiff.NextOffsetAt(ifd);
    const std::size_t ifd1 = tiff.WholeIFD(tiff.U32(next));
    tiff.Put32(out, next, 0);
    if (ifd1 != 0) {
        std::size_t thumbStart = 0, thumbLength = 0;
        for (std::size_t k = 0; k < tiff.EntryCount(ifd1); ++k) {
            const std::size_t entry = tiff.Entry(ifd1, k);
            if (tiff.U16(entry) == 0x0201) thumbStart = tiff.U32(entry + 8);
            if (tiff.U16(entry) == 0x0202) thumbLength = tiff.U32(entry + 8);
        }
        if (thumbStart >= 8 && tiff.Fits(thumbStart, thumbLength)) {
            std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(thumbStart), thumbLength, 0);
            // A thumbnail at the end (where cameras put it) is cut off.
            if (thumbStart + thumbLength == out.size() && thumbStart > ifd1) out.resize(thumbStart);
        }
    }
    return out;
}

namespace {

// Calls Copy(x, y, sx, sy) for every pixel (x, y) of the upright result of
// a w x h picture: sx, sy is the pixel of the stored picture it shows.
template <class TCopy>
void ForEachUprightPixel(int Orientation, int w, int h, TCopy Copy) {
    const bool swap = Orientation >= 5;
    const int ow = swap ? h : w, oh = swap ? w : h;
    for (int y = 0; y < oh; ++y) {
        for (int x = 0; x < ow; ++x) {
            int sx = x, sy = y;
            switch (Orientation) {
                case 2: sx = w - 1 - x; break;                    // mirrored left to right
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;    // upside down
                case 4: sy = h - 1 - y; break;                    // mirrored top to bottom
                case 5: sx = y; sy = x; break;                    // transposed
                case 6: sx = y; sy = h - 1 - x; break;            // turned a quarter left: turn right
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;    // transverse
                case 8: sx = w - 1 - y; sy = x; break;            // turned a quarter right: turn left
            }
            Copy(x, y, sx, sy);
        }
    }
}

}  // namespace

void ApplyOrientation(TBitmap& Picture, int Orientation) {
    if (Orientation < 2 || Orientation > 8 || Picture.Empty()) return;
    Picture.SetPixelFormat(px24bit);
    const int w = Picture.Width(), h = Picture.Height();
    const bool swap = Orientation >= 5;
    TBitmap upright;
    upright.SetPixelFormat(px24bit);
    upright.SetWidth(swap ? h : w);
    upright.SetHeight(swap ? w : h);
    upright.Scanline(0);  // makes the image writable once, not per pixel
    const TDIBImage& in = Picture.Image();
    const TDIBImage& out = upright.Image();
    ForEachUprightPixel(Orientation, w, h, [&](int x, int y, int sx, int sy) {
        std::memcpy(out.Row(y) + 3 * x, in.Row(sy) + 3 * sx, 3);
    });
    Picture.Assign(&upright);
}

void ApplyOrientation(TAlphaPlane& Plane, int Orientation) {
    if (Orientation < 2 || Orientation > 8 || Plane.Empty()) return;
    const int w = Plane.Width(), h = Plane.Height();
    const bool swap = Orientation >= 5;
    TAlphaPlane upright(swap ? h : w, swap ? w : h);
    ForEachUprightPixel(Orientation, w, h,
                        [&](int x, int y, int sx, int sy) { upright.Row(y)[x] = Plane.Row(sy)[sx]; });
    Plane = std::move(upright);
}

}  // namespace skorvan
