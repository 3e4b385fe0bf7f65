/*
 * Encodes a bitmap with libwebp, lossy or lossless, with an optional opacity plane and ICC and
 * EXIF metadata. The compressed file is first gathered in memory. It then goes to the stream as it
 * is or, when there is metadata, passes through a mux that rebuilds the container around it.
 * Failures of libwebp surface as EWebP, and nothing has reached the stream by then.
 */
#include <algorithm>
#include <cmath>
#include <memory>

#include <webp/encode.h>
#include <webp/mux.h>

#include "WebPCodec.h"

namespace skorvan {

namespace {

// Codes without a case of their own, such as an invalid configuration, get the general text.
[[noreturn]] void RaiseEncoding(WebPEncodingError Error) {
    const char* text = "the encoder failed";
    switch (Error) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: text = "out of memory"; break;
        case VP8_ENC_ERROR_BAD_DIMENSION: text = "the picture is too large for WebP"; break;
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        case VP8_ENC_ERROR_PARTITION_OVERFLOW: text = "the picture's data is too large for WebP"; break;
        default: break;
    }
    throw EWebP(Format(SWebPError, {text}));
}

// Owns what one encode allocates and frees it on every path.
struct TEncoder {
    WebPPicture Picture;
    WebPMemoryWriter Writer;
    // Both structures are initialised before any step that can fail, so the destructor can free
    // them even when nothing was allocated.
    TEncoder() {
        WebPPictureInit(&Picture);
        WebPMemoryWriterInit(&Writer);
    }
    ~TEncoder() {
        WebPPictureFree(&Picture);
        WebPMemoryWriterClear(&Writer);
    }
    TEncoder(const TEncoder&) = delete;
    TEncoder& operator=(const TEncoder&) = delete;
};

struct TMuxDelete {
    void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

// Holds the file that WebPMuxAssemble allocates, so it is released even when writing to the stream
// throws.
struct TAssembled {
    WebPData Data;
    TAssembled() { WebPDataInit(&Data); }
    ~TAssembled() { WebPDataClear(&Data); }
    TAssembled(const TAssembled&) = delete;
    TAssembled& operator=(const TAssembled&) = delete;
};

void WriteWithMetadata(TStream& Stream, const WebPData& Image, const TImageMetadata& Metadata) {
    // The 0 asks the mux to refer to the image bytes and not copy them, so they must outlive it.
    // The caller's TEncoder holds them until the encode returns. The chunks set below are borrowed
    // from Metadata in the same way.
    std::unique_ptr<WebPMux, TMuxDelete> mux(WebPMuxCreate(&Image, 0));
    if (!mux) RaiseEncoding(VP8_ENC_ERROR_OUT_OF_MEMORY);
    // The mux sets the VP8X flags that announce each chunk.
    if (!Metadata.ICCProfile.empty()) {
        const WebPData icc{Metadata.ICCProfile.data(), Metadata.ICCProfile.size()};
        if (WebPMuxSetChunk(mux.get(), "ICCP", &icc, 0) != WEBP_MUX_OK) RaiseEncoding(VP8_ENC_ERROR_OUT_OF_MEMORY);
    }
    if (!Metadata.Exif.empty()) {
        const WebPData exif{Metadata.Exif.data(), Metadata.Exif.size()};
        if (WebPMuxSetChunk(mux.get(), "EXIF", &exif, 0) != WEBP_MUX_OK) RaiseEncoding(VP8_ENC_ERROR_OUT_OF_MEMORY);
    }
    TAssembled out;
    if (WebPMuxAssemble(mux.get(), &out.Data) != WEBP_MUX_OK) RaiseEncoding(VP8_ENC_ERROR_OUT_OF_MEMORY);
    Stream.WriteBlock(out.Data.bytes, static_cast<std::int64_t>(out.Data.size));
}

}  // namespace

float WebPQuality(float Value) {
    // A NaN would pass through std::clamp unchanged because its comparisons are all false, so it
    // is turned into 0 first. Other values are limited: 150 becomes 100 and -5 becomes 0.
    if (std::isnan(Value)) return 0;
    return std::clamp(Value, 0.0f, 100.0f);
}

void EncodeWebPImage(TStream& Stream, TBitmap& Picture, const TAlphaPlane& Alpha, const TEncodeOptions& Options) {
    // The change to 24 bits is made on a local bitmap, because the import below expects three
    // bytes per pixel in blue, green, red order.
    TBitmap source;
    source.Assign(&Picture);
    source.SetPixelFormat(px24bit);
    const int width = source.Width(), height = source.Height();
    // A plane whose size differs from the picture's is ignored, and the picture is then encoded as
    // opaque.
    const bool alpha = !Alpha.Empty() && Alpha.Width() == width && Alpha.Height() == height;

    WebPConfig config;
    if (!WebPConfigInit(&config)) RaiseEncoding(VP8_ENC_ERROR_INVALID_CONFIGURATION);
    if (Options.Lossless) {
        // libwebp's middle lossless level, which its command-line encoder uses too.
        if (!WebPConfigLosslessPreset(&config, 6)) RaiseEncoding(VP8_ENC_ERROR_INVALID_CONFIGURATION);
        // Colours under clear pixels are kept too: the result is the picture as given.
        config.exact = 1;
    } else {
        // Quality and method from the program apply to lossy results only; the lossless preset
        // sets its own.
        config.quality = WebPQuality(Options.Quality);
        config.method = WebPLossyMethod;
    }

    TEncoder e;
    e.Picture.width = width;
    e.Picture.height = height;
    // Lossless and transparent pictures are imported as ARGB, whose alpha
    // byte the plane then fills; opaque lossy ones go to YUV at once.
    e.Picture.use_argb = Options.Lossless || alpha ? 1 : 0;
    // Output collects in e.Writer, whose buffer grows as needed and is freed with e.
    e.Picture.writer = WebPMemoryWrite;
    e.Picture.custom_ptr = &e.Writer;
    const TDIBImage& image = source.Image();
    // An empty picture has no first row to point at, so the import is skipped and WebPEncode
    // refuses the dimensions. If the import fails without setting an error code, the dimension
    // error stands in for it.
    if (width > 0 && height > 0 &&
        !WebPPictureImportBGR(&e.Picture, image.Row(0), static_cast<int>(image.RowDelta())))
        RaiseEncoding(e.Picture.error_code != VP8_ENC_OK ? e.Picture.error_code : VP8_ENC_ERROR_BAD_DIMENSION);
    // This must come between import and encode: the import makes each pixel opaque, and the
    // encoder reads opacity from argb.
    if (alpha)
        for (int y = 0; y < height; ++y) {
            // argb_stride counts pixels, not bytes, so it is added to the 32-bit pointer as it is.
            std::uint32_t* argb = e.Picture.argb + std::size_t(y) * std::size_t(e.Picture.argb_stride);
            const std::uint8_t* a = Alpha.Row(y);
            // Only the top byte is replaced: 0xFF102030 with opacity 0x80 becomes 0x80102030.
            for (int x = 0; x < width; ++x) argb[x] = (argb[x] & 0x00FFFFFFu) | (std::uint32_t{a[x]} << 24);
        }
    if (!WebPEncode(&config, &e.Picture)) RaiseEncoding(e.Picture.error_code);

    // A view of the writer's buffer, not a copy; it is valid only while e lives.
    const WebPData encoded{e.Writer.mem, e.Writer.size};
    if (Options.Metadata.ICCProfile.empty() && Options.Metadata.Exif.empty())
        Stream.WriteBlock(encoded.bytes, static_cast<std::int64_t>(encoded.size));
    else
        WriteWithMetadata(Stream, encoded, Options.Metadata);
}

}  // namespace skorvan
