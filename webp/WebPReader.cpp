#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "WebPCodec.h"
#include "image/Pixels.h"

namespace skorvan {

namespace {

[[noreturn]] void RaiseStatus(VP8StatusCode Status) {
    const char* text = "invalid data";
    switch (Status) {
        case VP8_STATUS_OUT_OF_MEMORY: text = "out of memory"; break;
        case VP8_STATUS_UNSUPPORTED_FEATURE: text = "unsupported feature"; break;
        case VP8_STATUS_NOT_ENOUGH_DATA: text = "the file is truncated"; break;
        default: break;
    }
    throw EWebP(Format(SWebPError, {text}));
}

void CheckFileSize(std::int64_t Count) {
    if (Count > MaxWebPFileBytes)
        throw EImageTooLarge(Format(SWebPFileTooLarge, {IntToStr(Count), IntToStr(MaxWebPFileBytes)}));
}

TWebPRead MemoryRead(const std::vector<std::uint8_t>& File) {
    return [&File](std::int64_t Offset, void* Buffer, std::int64_t Count) {
        if (Offset < 0 || Count < 0 || Count > static_cast<std::int64_t>(File.size()) - Offset) return false;
        std::memcpy(Buffer, File.data() + Offset, static_cast<std::size_t>(Count));
        return true;
    };
}

// The EXIF payload as the program keeps it: the TIFF structure, without the
// "Exif\0\0" some writers put first; anything else is left out.
std::vector<std::uint8_t> ExifBlock(const std::uint8_t* Data, std::size_t Size) {
    static constexpr std::uint8_t Header[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (Size >= 6 && std::memcmp(Data, Header, 6) == 0) {
        Data += 6;
        Size -= 6;
    }
    if (Size < 8 || Size > MaxExifBytes) return {};
    const bool tiff = (Data[0] == 'I' && Data[1] == 'I' && Data[2] == 42 && Data[3] == 0) ||
                      (Data[0] == 'M' && Data[1] == 'M' && Data[2] == 0 && Data[3] == 42);
    if (!tiff) return {};
    return {Data, Data + Size};
}

// The EXIF payload could be longer only with the header to drop.
constexpr std::int64_t MaxExifPayload = MaxExifBytes + 6;

TImageMetadata ReadMetadata(const std::vector<std::uint8_t>& File, const TWebPChunks& Chunks,
                            const TDecodeLimits& Limits) {
    TImageMetadata metadata;
    TKeptBudget budget(Limits.MaxKeptBytes);
    const std::uint8_t* data = File.data();
    if (Chunks.ICCSize > 0 && Chunks.ICCSize <= std::int64_t{MaxICCProfileBytes} && budget.Take(Chunks.ICCSize))
        metadata.ICCProfile.assign(data + Chunks.ICCOffset, data + Chunks.ICCOffset + Chunks.ICCSize);
    if (Chunks.ExifSize > 0 && Chunks.ExifSize <= MaxExifPayload && budget.Take(Chunks.ExifSize))
        metadata.Exif = ExifBlock(data + Chunks.ExifOffset, static_cast<std::size_t>(Chunks.ExifSize));
    return metadata;
}

// Decodes a VP8 or VP8L bitstream (or a RIFF file of one) into rows of
// Stride bytes at Rows, in the colour order Mode gives; Flip writes the
// picture's top row last, as bottom-up bitmaps store it.
void DecodeInto(const std::uint8_t* Data, std::size_t Size, WEBP_CSP_MODE Mode, std::uint8_t* Rows,
                std::size_t Bytes, int Stride, bool Flip) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) RaiseStatus(VP8_STATUS_INVALID_PARAM);
    config.output.colorspace = Mode;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = Rows;
    config.output.u.RGBA.stride = Stride;
    config.output.u.RGBA.size = Bytes;
    config.options.flip = Flip ? 1 : 0;
    const VP8StatusCode status = WebPDecode(Data, Size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) RaiseStatus(status);
}

std::unique_ptr<TDIBImage> NewPicture(int Width, int Height) {
    auto image = std::make_unique<TDIBImage>();
    image->DeviceDependent = false;
    image->BitCount = 24;
    image->Width = Width;
    image->Height = Height;
    image->AllocatePixels();
    // The decoder writes everything but the padding.
    const std::size_t used = std::size_t(Width) * 3;
    for (int y = 0; y < Height; ++y) std::memset(image->Row(y) + used, 0, std::size_t(image->Stride) - used);
    return image;
}

// Blue, green, red, opacity rows (Width * 4 bytes each, top first) as the
// picture and, with Keep, its opacity; without, composited over white.
std::unique_ptr<TDIBImage> SplitAlpha(const std::vector<std::uint8_t>& BGRA, int Width, int Height, bool Keep,
                                      TAlphaPlane& Alpha) {
    auto image = NewPicture(Width, Height);
    if (Keep) Alpha = TAlphaPlane(Width, Height);
    const std::size_t rowBytes = std::size_t(Width) * 4;
    for (int y = 0; y < Height; ++y) {
        const std::uint8_t* in = BGRA.data() + std::size_t(y) * rowBytes;
        std::uint8_t* out = image->Row(y);
        std::uint8_t* alpha = Keep ? Alpha.Row(y) : nullptr;
        for (int x = 0; x < Width; ++x, in += 4, out += 3) {
            const int a = in[3];
            if (Keep || a == 255) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
            } else {
                out[0] = pixels::Blend(in[0], 255, a);
                out[1] = pixels::Blend(in[1], 255, a);
                out[2] = pixels::Blend(in[2], 255, a);
            }
            if (alpha) alpha[x] = static_cast<std::uint8_t>(a);
        }
    }
    return image;
}

std::vector<std::uint8_t> BGRABuffer(int Width, int Height) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(CheckedImageBytes(Width, Height, 32, 1)));
}

struct TDemuxDelete {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// The first frame of an animation as it shows on the canvas: a key frame
// drawn over a transparent canvas, as libwebp's animation decoder gives it.
// Only the file up to the end of that frame goes to the demuxer, so a file
// of millions of frames costs no more than one.
std::vector<std::uint8_t> FirstFrame(const std::vector<std::uint8_t>& File, const TWebPChunks& Chunks, int Width,
                                     int Height) {
    if (Chunks.FirstFrameEnd == 0) throw EWebP(Format(SWebPError, {"the animation has no frame"}));
    const WebPData data{File.data(), static_cast<std::size_t>(Chunks.FirstFrameEnd)};
    WebPDemuxState state;
    std::unique_ptr<WebPDemuxer, TDemuxDelete> demux(WebPDemuxPartial(&data, &state));
    if (!demux) RaiseStatus(VP8_STATUS_BITSTREAM_ERROR);
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) RaiseStatus(VP8_STATUS_BITSTREAM_ERROR);
    const WebPIterator f = frame;
    WebPDemuxReleaseIterator(&frame);
    WebPBitstreamFeatures features;
    if (!f.complete || f.x_offset < 0 || f.y_offset < 0 || f.width > Width - f.x_offset ||
        f.height > Height - f.y_offset || WebPGetFeatures(f.fragment.bytes, f.fragment.size, &features) != VP8_STATUS_OK ||
        features.width != f.width || features.height != f.height)
        RaiseStatus(VP8_STATUS_BITSTREAM_ERROR);
    std::vector<std::uint8_t> canvas = BGRABuffer(Width, Height);
    const std::size_t stride = std::size_t(Width) * 4;
    const std::size_t at = std::size_t(f.y_offset) * stride + std::size_t(f.x_offset) * 4;
    DecodeInto(f.fragment.bytes, f.fragment.size, MODE_BGRA, canvas.data() + at, canvas.size() - at,
               static_cast<int>(stride), false);
    return canvas;
}

}  // namespace

TImageHeader ReadWebPHeader(TStream& Stream) {
    const std::int64_t start = Stream.Position();
    const std::int64_t count = Stream.Remaining();
    CheckFileSize(count);
    const TWebPRead read = [&](std::int64_t Offset, void* Buffer, std::int64_t Count) {
        if (Offset < 0 || Count < 0 || Count > count - Offset) return false;
        Stream.SetPosition(start + Offset);
        return Stream.Read(Buffer, Count) == Count;
    };
    const TWebPChunks chunks = WalkWebPChunks(read, count);
    TImageHeader header;
    if (chunks.Extended) {
        header.Width = chunks.CanvasWidth;
        header.Height = chunks.CanvasHeight;
        header.HasAlpha = chunks.AlphaFlag || (!chunks.AnimationFlag && chunks.AlphaChunk);
    } else {
        // The bitstream's own header lies within its first few bytes.
        std::uint8_t head[64];
        const std::int64_t n = std::min<std::int64_t>(count, sizeof head);
        if (!read(0, head, n)) RaiseStatus(VP8_STATUS_NOT_ENOUGH_DATA);
        WebPBitstreamFeatures features;
        const VP8StatusCode status = WebPGetFeatures(head, static_cast<std::size_t>(n), &features);
        if (status != VP8_STATUS_OK) RaiseStatus(status);
        header.Width = features.width;
        header.Height = features.height;
        header.HasAlpha = features.has_alpha != 0;
    }
    if (chunks.ExifSize > 0 && chunks.ExifSize <= MaxExifPayload) {
        std::vector<std::uint8_t> payload(static_cast<std::size_t>(chunks.ExifSize));
        if (read(chunks.ExifOffset, payload.data(), chunks.ExifSize))
            header.Orientation = ExifOrientation(ExifBlock(payload.data(), payload.size()));
    }
    return header;
}

void DecodeWebPImage(TStream& Stream, TDecodedImage& Image, const TDecodeOptions& Options) {
    const std::int64_t count = Stream.Remaining();
    CheckFileSize(count);
    std::vector<std::uint8_t> file(static_cast<std::size_t>(count));
    if (count != 0) Stream.ReadBlock(file.data(), count);
    const TWebPChunks chunks = WalkWebPChunks(MemoryRead(file), count);
    // The canvas a VP8X chunk declares is refused as the header read gives
    // it, before libwebp looks at the frames under it.
    if (chunks.Extended) CheckImageSize(chunks.CanvasWidth, chunks.CanvasHeight, Options.Limits);
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
    if (status != VP8_STATUS_OK) RaiseStatus(status);
    const int width = features.width, height = features.height;
    // Before libwebp allocates anything for the picture.
    CheckImageSize(width, height, Options.Limits);

    std::unique_ptr<TDIBImage> picture;
    TAlphaPlane alpha;
    const bool keep = Options.KeepAlpha && features.has_alpha;
    if (features.has_animation) {
        // Canvas the first frame leaves uncovered is clear, whatever the flags say.
        const std::vector<std::uint8_t> canvas = FirstFrame(file, chunks, width, height);
        bool clear = false;
        for (std::size_t i = 3; i < canvas.size() && !clear; i += 4) clear = canvas[i] != 255;
        picture = SplitAlpha(canvas, width, height, Options.KeepAlpha && clear, alpha);
    } else if (features.has_alpha) {
        std::vector<std::uint8_t> bgra = BGRABuffer(width, height);
        DecodeInto(file.data(), file.size(), MODE_BGRA, bgra.data(), bgra.size(), width * 4, false);
        picture = SplitAlpha(bgra, width, height, keep, alpha);
    } else {
        picture = NewPicture(width, height);
        const std::size_t bytes = std::size_t(picture->Stride) * std::size_t(height);
        DecodeInto(file.data(), file.size(), MODE_BGR, picture->Bits, bytes, static_cast<int>(picture->Stride),
                   !picture->TopDown);
    }
    Image.Metadata = ReadMetadata(file, chunks, Options.Limits);
    Image.Picture.SetImage(std::move(picture));
    Image.Alpha = std::move(alpha);
}

}  // namespace skorvan
