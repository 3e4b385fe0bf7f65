// TGA reading: TTarga::LoadFromStream.
//
// The header is checked before the object changes: an image type or depth
// that is not decoded, or a size above the limit, leaves it as it was. Past
// the header a file is decoded as far as its data goes; the bytes missing
// from a short file read as zero.

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "Targa.h"
#include "TargaLayout.h"
#include "image/Pixels.h"
#include "image/Limits.h"
#include "image/SysUtils.h"

namespace skorvan {

using namespace tga;

namespace {

// What one pixel of the image data holds.
enum class TPixelKind { None, Mapped, Grey, True16, True24, True32 };

// The kind of pixel for a type and depth the reader decodes; anything else
// is refused here, before the object changes, since decoding nothing would
// hand on whatever the bitmaps held before as if it were the file's picture.
TPixelKind CheckDecodable(int Type, int Depth) {
    const auto refuse = [&] {
        throw EInvalidGraphic(Format(STargaDepthNotSupported, {IntToStr(Type), IntToStr(Depth)}));
    };
    switch (Type) {
        case tcNoImage: return TPixelKind::None;
        case tcColorMapped:
        case tcRLEColorMapped:
            if (Depth != 8) refuse();
            return TPixelKind::Mapped;
        case tcTrueColor:
        case tcRLETrueColor:
            switch (Depth) {
                case 15:
                case 16: return TPixelKind::True16;
                case 24: return TPixelKind::True24;
                case 32: return TPixelKind::True32;
                default: refuse();
            }
            break;
        case tcBlackAndWhite:
        case tcRLEBlackAndWhite:
            // 16 bits are a grey byte followed by an alpha byte.
            if (Depth != 8 && Depth != 16) refuse();
            return TPixelKind::Grey;
        default: break;
    }
    throw EInvalidGraphic(Format(STargaTypeNotSupported, {IntToStr(Type)}));
}

TRGBA Color16(std::uint16_t Word) {
    return {Color16to24[(Word >> 10) & 31], Color16to24[(Word >> 5) & 31], Color16to24[Word & 31], 0};
}

// Pixels from run-length packets, read through a buffer of its own. A packet
// may run on past the end of a row into the next one, as files written
// before packets were kept to one row do; only what runs past the image's
// last pixel is dropped. Past the end of the data every byte reads as zero,
// which makes raw packets of one black pixel.
class TRleSource {
public:
    TRleSource(TStream& Stream, int BytesPerPixel)
        : FStream(Stream), FBytesPerPixel(BytesPerPixel), FBuffer(65536) {}

    void ReadRow(std::uint8_t* Dest, std::int64_t Pixels) {
        std::int64_t x = 0;
        while (x < Pixels) {
            if (FLeft == 0) {
                const std::uint8_t header = NextByte();
                FLeft = (header & 0x7F) + 1;
                FRun = (header & 0x80) != 0;
                if (FRun) ReadBytes(FPixel, FBytesPerPixel);
            }
            const std::int64_t n = std::min<std::int64_t>(FLeft, Pixels - x);
            std::uint8_t* out = Dest + x * FBytesPerPixel;
            if (FRun) {
                for (std::int64_t i = 0; i < n; ++i, out += FBytesPerPixel)
                    std::memcpy(out, FPixel, static_cast<std::size_t>(FBytesPerPixel));
            } else {
                ReadBytes(out, n * FBytesPerPixel);
            }
            x += n;
            FLeft -= static_cast<int>(n);
        }
    }

    // Takes the rest of the last packet and moves the stream back to the
    // first byte after it.
    void Finish() {
        if (!FRun)
            for (std::int64_t skip = std::int64_t{FLeft} * FBytesPerPixel; skip > 0 && !FEnded; --skip) NextByte();
        FLeft = 0;
        if (FLength > FPosition) FStream.Seek(-static_cast<std::int64_t>(FLength - FPosition), soCurrent);
        FPosition = FLength;
    }

private:
    bool Fill() {
        if (FEnded) return false;
        FLength = static_cast<std::size_t>(std::max<std::int64_t>(
            FStream.Read(FBuffer.data(), static_cast<std::int64_t>(FBuffer.size())), 0));
        FPosition = 0;
        FEnded = FLength == 0;
        return !FEnded;
    }
    std::uint8_t NextByte() {
        if (FPosition == FLength && !Fill()) return 0;
        return FBuffer[FPosition++];
    }
    void ReadBytes(std::uint8_t* Dest, std::int64_t Count) {
        while (Count > 0) {
            if (FPosition == FLength && !Fill()) {
                std::memset(Dest, 0, static_cast<std::size_t>(Count));
                return;
            }
            const std::size_t n = std::min<std::size_t>(FLength - FPosition, static_cast<std::size_t>(Count));
            std::memcpy(Dest, &FBuffer[FPosition], n);
            FPosition += n;
            Dest += n;
            Count -= static_cast<std::int64_t>(n);
        }
    }

    TStream& FStream;
    const int FBytesPerPixel;
    std::vector<std::uint8_t> FBuffer;
    std::size_t FPosition = 0;
    std::size_t FLength = 0;
    bool FEnded = false;
    int FLeft = 0;  // pixels of the current packet not yet delivered
    bool FRun = false;
    std::uint8_t FPixel[4] = {};
};

// Reads the header and checks it; the object changes only past this.
TPixelKind ReadHeader(TStream& Stream, std::uint8_t (&h)[TargaHeaderSize], const TDecodeLimits& Limits) {
    if (Stream.Read(h, TargaHeaderSize) < TargaHeaderSize) throw EInvalidGraphic(STargaHeaderTooShort);
    const int width = pixels::GetLE16(&h[12]);
    const int height = pixels::GetLE16(&h[14]);
    const TPixelKind kind = CheckDecodable(h[2], h[16]);
    if (kind != TPixelKind::None && width > 0 && height > 0) CheckImageSize(width, height, Limits);
    return kind;
}

// The form a file of the type and kind leaves; one without a picture
// changes the type only.
void NoteForm(int Type, TPixelKind Kind, TTargaForm& Form) {
    switch (Type) {
        case tcNoImage: Form.Type = ttNoImageData; return;
        case tcColorMapped: Form.Type = ttColorMapedImage; break;
        case tcTrueColor: Form.Type = ttTrueColorImage; break;
        case tcBlackAndWhite: Form.Type = ttBlackAndWhiteImage; break;
        case tcRLEColorMapped: Form.Type = ttRLEColorMapedImage; break;
        case tcRLETrueColor: Form.Type = ttRLETrueColorImage; break;
        default: Form.Type = ttRLEBlackAndWhiteImage; break;
    }
    switch (Kind) {
        case TPixelKind::True16: Form.Depth = cd16bit; break;
        case TPixelKind::True24: Form.Depth = cd24bit; break;
        case TPixelKind::True32: Form.Depth = cd32bit; break;
        default: Form.Depth = cd8bit; break;
    }
}

// Reads what lies between the header and the image data: the identification
// field, read past, and the colour map. Pixel values the file gives no entry
// for are black, never a colour of an earlier file.
void ReadColorMap(TStream& Stream, const std::uint8_t (&h)[TargaHeaderSize], TColorMap& Map) {
    if (h[0] > 0) {
        std::uint8_t id[255];
        Stream.Read(id, h[0]);
    }
    Map = {};
    if (h[1] != 1) return;
    const int first = pixels::GetLE16(&h[3]);
    const int length = pixels::GetLE16(&h[5]);
    const int entrySize = h[7];
    const bool known = entrySize == 15 || entrySize == 16 || entrySize == 24 || entrySize == 32;
    // Entries of an unknown size are skipped whole, so that the image data
    // is read from where it starts.
    const int entryBytes = entrySize == 15 ? 2 : (entrySize + 7) / 8;
    std::vector<std::uint8_t> map(std::size_t(length) * std::size_t(entryBytes), 0);
    if (!map.empty()) Stream.Read(map.data(), static_cast<std::int64_t>(map.size()));
    // Entry k is the colour of pixel value first + k.
    for (int k = 0; known && k < length; ++k) {
        const int index = first + k;
        if (index >= TargaColorMapSize) break;
        const std::uint8_t* e = &map[std::size_t(k) * std::size_t(entryBytes)];
        const std::uint8_t alpha = entryBytes == 4 ? e[3] : 0;
        Map[std::size_t(index)] = entryBytes == 2 ? Color16(pixels::GetLE16(e)) : TRGBA{e[2], e[1], e[0], alpha};
    }
}

// Where decoded pixels go. Row y (0 = top) of the colours starts at
// ColorRow(y), a pixel's blue, green and red ColorBytes apart from the
// next; a 32-bit pixel's alpha byte goes AlphaCopies times to AlphaRow(y)
// at AlphaBytes a pixel, unless AlphaRow is null.
struct TPixelSink {
    std::function<std::uint8_t*(int)> ColorRow;
    int ColorBytes = 4;
    std::function<std::uint8_t*(int)> AlphaRow;
    int AlphaBytes = 1;
    int AlphaCopies = 1;
};

// Decodes the image data of a Width x Height picture of the header into
// the sink, as far as the data goes (the rest reads as zero); a run-length
// stream is left just after its last packet.
void DecodePixels(TStream& Stream, const std::uint8_t (&h)[TargaHeaderSize], TPixelKind Kind, const TColorMap& Map,
                  const TPixelSink& Sink) {
    const int width = pixels::GetLE16(&h[12]);
    const int height = pixels::GetLE16(&h[14]);
    if (width <= 0 || height <= 0) return;
    const bool rle = h[2] >= tcRLEColorMapped;
    const int bytesPerPixel = (h[16] + 7) / 8;
    const std::size_t rowBytes = std::size_t(width) * std::size_t(bytesPerPixel);
    std::vector<std::uint8_t> row(rowBytes);
    TRleSource packets(Stream, bytesPerPixel);
    const bool topDown = (h[17] & DescriptorTopToBottom) != 0;
    const bool mirrored = (h[17] & DescriptorRightToLeft) != 0;
    for (int r = 0; r < height; ++r) {
        if (rle) {
            packets.ReadRow(row.data(), width);
        } else {
            const std::int64_t n = std::max<std::int64_t>(Stream.Read(row.data(), static_cast<std::int64_t>(rowBytes)), 0);
            if (std::size_t(n) < rowBytes) std::memset(row.data() + n, 0, rowBytes - std::size_t(n));
        }
        const int y = topDown ? r : height - 1 - r;
        std::uint8_t* out = Sink.ColorRow(y);
        std::uint8_t* outAlpha = Kind == TPixelKind::True32 && Sink.AlphaRow ? Sink.AlphaRow(y) : nullptr;
        const std::uint8_t* in = row.data();
        for (int i = 0; i < width; ++i, in += bytesPerPixel) {
            const std::size_t x = std::size_t(mirrored ? width - 1 - i : i);
            std::uint8_t* q = out + x * std::size_t(Sink.ColorBytes);
            switch (Kind) {
                case TPixelKind::Mapped: {
                    const TRGBA& c = Map[in[0]];
                    q[0] = c.Blue;
                    q[1] = c.Green;
                    q[2] = c.Red;
                    break;
                }
                case TPixelKind::Grey: q[0] = q[1] = q[2] = in[0]; break;
                case TPixelKind::True16: {
                    const TRGBA c = Color16(pixels::GetLE16(in));
                    q[0] = c.Blue;
                    q[1] = c.Green;
                    q[2] = c.Red;
                    break;
                }
                case TPixelKind::True24:
                case TPixelKind::True32:
                    q[0] = in[0];
                    q[1] = in[1];
                    q[2] = in[2];
                    if (outAlpha) {
                        std::uint8_t* a = outAlpha + x * std::size_t(Sink.AlphaBytes);
                        for (int k = 0; k < Sink.AlphaCopies; ++k) a[k] = in[3];
                    }
                    break;
                case TPixelKind::None: break;
            }
        }
    }
    if (rle) packets.Finish();
}

}  // namespace

void TTarga::ReadForm(TStream& Stream, TTargaForm& Form) { ReadTargaHeader(Stream, Form, TDecodeLimits{}); }

TImageHeader ReadTargaHeader(TStream& Stream, TTargaForm& Form, const TDecodeLimits& Limits) {
    std::uint8_t h[TargaHeaderSize];
    const TPixelKind kind = ReadHeader(Stream, h, Limits);
    NoteForm(h[2], kind, Form);
    TImageHeader header;
    if (kind != TPixelKind::None) {
        header.Width = pixels::GetLE16(&h[12]);
        header.Height = pixels::GetLE16(&h[14]);
        header.HasAlpha = kind == TPixelKind::True32;
    }
    return header;
}

void TTarga::LoadFromStream(TStream& Stream) {
    std::uint8_t h[TargaHeaderSize];
    const TPixelKind kind = ReadHeader(Stream, h, Limits);
    const int type = h[2];
    const int width = pixels::GetLE16(&h[12]);
    const int height = pixels::GetLE16(&h[14]);

    ID.IDLength = h[0];
    ColorMapType = h[1];
    ImageType = h[2];
    ColorMapSpec.FirstEntryIndex = pixels::GetLE16(&h[3]);
    ColorMapSpec.ColorMapLength = pixels::GetLE16(&h[5]);
    ColorMapSpec.ColorMapEntrySize = h[7];
    ImageSpec.XOrigin = pixels::GetLE16(&h[8]);
    ImageSpec.YOrigin = pixels::GetLE16(&h[10]);
    ImageSpec.Width = static_cast<std::uint16_t>(width);
    ImageSpec.Height = static_cast<std::uint16_t>(height);
    ImageSpec.PixelDepth = h[16];
    ImageDescriptor.AlphaBits = h[17] & 0x0F;
    ImageDescriptor.RightToLeft = (h[17] & DescriptorRightToLeft) != 0;
    ImageDescriptor.TopToBottom = (h[17] & DescriptorTopToBottom) != 0;

    ReadColorMap(Stream, h, ColorMap);

    ChangeBitmap();
    if (kind == TPixelKind::None) {
        // No picture: empty bitmaps rather than the last file's pixels.
        SetBitmapSize(FBitmap, 0, 0);
        SetBitmapSize(FAlphaChannel, 0, 0);
        TargaType = ttNoImageData;
        ImageChanged();
        return;
    }

    SetBitmapSize(FBitmap, width, height);
    // Only images with alpha pay for a full-size alpha bitmap. Others keep
    // the old one when the size is unchanged (it costs nothing) and empty
    // it otherwise; the writer sizes it again before a 32-bit save.
    const bool sameSize = FAlphaChannel.Width() == width && FAlphaChannel.Height() == height;
    if (kind == TPixelKind::True32 || sameSize || width == 0 || height == 0)
        SetBitmapSize(FAlphaChannel, width, height);
    else
        SetBitmapSize(FAlphaChannel, 0, 0);
    if (width > 0 && height > 0) {
        TDIBImage& color = FBitmap.MutableImage();
        TDIBImage* alpha = kind == TPixelKind::True32 ? &FAlphaChannel.MutableImage() : nullptr;
        TPixelSink sink;
        sink.ColorRow = [&](int y) { return color.Row(y); };
        sink.ColorBytes = 4;
        // The alpha bitmap holds each value in blue, green and red alike.
        if (alpha) sink.AlphaRow = [&](int y) { return alpha->Row(y); };
        sink.AlphaBytes = 4;
        sink.AlphaCopies = 3;
        DecodePixels(Stream, h, kind, ColorMap, sink);
    }

    TTargaForm form = Form();
    NoteForm(type, kind, form);
    SetForm(form);
    IncludeAlphaChannel = kind == TPixelKind::True32;
    ImageChanged();
}

}  // namespace skorvan

namespace skorvan {

void DecodeTarga(TStream& Stream, TBitmap& Picture, TAlphaPlane& Alpha, TTargaForm& Form,
                 const TDecodeLimits& Limits) {
    std::uint8_t h[TargaHeaderSize];
    const TPixelKind kind = ReadHeader(Stream, h, Limits);
    TColorMap map;
    ReadColorMap(Stream, h, map);
    Picture.Assign(nullptr);
    Alpha = TAlphaPlane();
    const int width = pixels::GetLE16(&h[12]);
    const int height = pixels::GetLE16(&h[14]);
    if (kind != TPixelKind::None && width > 0 && height > 0) {
        // Packed rows as the job resamples them, and opacity only where the
        // file has it: nothing is held that the result does not read.
        Picture.SetSize24Unfilled(width, height, true);
        if (kind == TPixelKind::True32) Alpha = TAlphaPlane(width, height, 0);
        TDIBImage& color = Picture.MutableImage();
        TPixelSink sink;
        sink.ColorRow = [&](int y) { return color.Row(y); };
        sink.ColorBytes = 3;
        if (!Alpha.Empty()) sink.AlphaRow = [&](int y) { return Alpha.Row(y); };
        DecodePixels(Stream, h, kind, map, sink);
    }
    NoteForm(h[2], kind, Form);
}

}  // namespace skorvan
