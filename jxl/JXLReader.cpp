// Reading JPEG XL through libjxl: the whole file in memory (libjxl takes one
// buffer), the header's size checked before any pixel buffer exists, and
// only the first shown frame decoded.
#include <algorithm>
#include <cstring>
#include <vector>

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include "JXLFormat.h"
#include "JXLQuiet.h"
#include "image/Metadata.h"
#include "image/Pixels.h"

namespace skorvan {

namespace {

std::vector<std::uint8_t> ReadBytes(TStream& Stream, std::int64_t Count) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Count));
    if (Count > 0) Stream.ReadBlock(bytes.data(), Count);
    return bytes;
}

std::int64_t CheckedFileSize(TStream& Stream) {
    const std::int64_t count = Stream.Remaining();
    if (count > MaxJXLFileBytes)
        throw EImageTooLarge(Format(SJXLFileTooLarge, {IntToStr(count), IntToStr(MaxJXLFileBytes)}));
    return count;
}

JxlDecoderPtr NewDecoder(int Events) {
    JxlDecoderPtr dec = JxlDecoderMake(nullptr);
    if (!dec || JxlDecoderSubscribeEvents(dec.get(), Events) != JXL_DEC_SUCCESS) throw EOutOfMemory("Out of memory");
    return dec;
}

// The end of the input is always the end of the file: a decoder still
// wanting bytes there has a truncated file.
[[noreturn]] void Refuse(JxlDecoderStatus Status) {
    throw EJXL(Status == JXL_DEC_NEED_MORE_INPUT ? SJXLTruncated : SJXLInvalid);
}

// Basic info of Data, or false when the bytes end before it (and more may come).
bool BasicInfo(const std::vector<std::uint8_t>& Data, bool Whole, JxlBasicInfo& Info) {
    JxlDecoderPtr dec = NewDecoder(JXL_DEC_BASIC_INFO);
    JxlDecoderSetInput(dec.get(), Data.data(), Data.size());
    if (Whole) JxlDecoderCloseInput(dec.get());
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
    if (status == JXL_DEC_BASIC_INFO) {
        if (JxlDecoderGetBasicInfo(dec.get(), &Info) != JXL_DEC_SUCCESS) Refuse(JXL_DEC_ERROR);
        return true;
    }
    if (status == JXL_DEC_NEED_MORE_INPUT && !Whole) return false;
    Refuse(status);
}

bool IsSRGB(const JxlColorEncoding& c) {
    const bool grey = c.color_space == JXL_COLOR_SPACE_GRAY;
    return (grey || c.color_space == JXL_COLOR_SPACE_RGB) && c.white_point == JXL_WHITE_POINT_D65 &&
           (grey || c.primaries == JXL_PRIMARIES_SRGB) && c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// The profile of the pixels the decoder gives, or none when they are plain
// sRGB: a file that names its colours by an encoding other than sRGB, or
// embeds a profile, keeps them through the result.
std::vector<std::uint8_t> DataProfile(JxlDecoder* Dec) {
    JxlColorEncoding encoding;
    if (JxlDecoderGetColorAsEncodedProfile(Dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) ==
            JXL_DEC_SUCCESS &&
        IsSRGB(encoding))
        return {};
    std::size_t size = 0;
    if (JxlDecoderGetICCProfileSize(Dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS ||
        size == 0 || size > MaxICCProfileBytes)
        return {};
    std::vector<std::uint8_t> profile(size);
    if (JxlDecoderGetColorAsICCProfile(Dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, profile.data(), size) !=
        JXL_DEC_SUCCESS)
        return {};
    return profile;
}

// The TIFF structure of an Exif box's content, which starts with the offset
// of its TIFF header; empty when the offset points outside it.
std::vector<std::uint8_t> ExifFromBox(const std::uint8_t* Content, std::size_t Size) {
    if (Size < 4) return {};
    const std::uint32_t offset = pixels::GetBE32(Content);
    if (offset > Size - 4) return {};
    // libjxl turned the picture: the block must not have it turned again.
    return ExifForResult(std::span<const std::uint8_t>(Content + 4 + offset, Size - 4 - offset), 1);
}

bool IsExifBox(JxlDecoder* Dec) {
    JxlBoxType type;
    return JxlDecoderGetBoxType(Dec, type, JXL_TRUE) == JXL_DEC_SUCCESS && std::memcmp(type, "Exif", 4) == 0;
}

// Refuses a file whose first shown frame is made of more layers, or more
// layer area, than MaxJXLLayers and MaxJXLLayerAreas allow, from the frame
// headers alone (libjxl skips the frames' data when no pixels are asked
// for). Anything else wrong is left to the decode.
void CheckLayers(const std::vector<std::uint8_t>& File, const TDecodeLimits& Limits) {
    JxlDecoderPtr owner = NewDecoder(JXL_DEC_BASIC_INFO | JXL_DEC_FRAME);
    JxlDecoder* dec = owner.get();
    if (JxlDecoderSetCoalescing(dec, JXL_FALSE) != JXL_DEC_SUCCESS) Refuse(JXL_DEC_ERROR);
    JxlDecoderSetInput(dec, File.data(), File.size());
    JxlDecoderCloseInput(dec);
    JxlBasicInfo info{};
    std::int64_t area = 0;
    for (int layers = 0;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
        if (status == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) return;
            CheckImageSize(info.xsize, info.ysize, Limits);
        } else if (status == JXL_DEC_FRAME) {
            JxlFrameHeader frame;
            if (JxlDecoderGetFrameHeader(dec, &frame) != JXL_DEC_SUCCESS) return;
            area += std::int64_t{frame.layer_info.xsize} * frame.layer_info.ysize;
            if (++layers > MaxJXLLayers || area > MaxJXLLayerAreas * info.xsize * info.ysize)
                throw EJXL(SJXLTooManyLayers);
            if (frame.is_last || (info.have_animation && frame.duration > 0)) return;
        } else {
            return;
        }
    }
}

}  // namespace

TImageHeader ReadJXLHeader(TStream& Stream, const TDecodeLimits& Limits) {
    const TQuietLibjxl quiet;
    const std::int64_t size = CheckedFileSize(Stream);
    // The basic info is near the start, after whatever boxes come first: read
    // a little, then twice as much, until it is there or the file ends.
    std::vector<std::uint8_t> head;
    JxlBasicInfo info;
    for (std::int64_t want = 4096;; want *= 2) {
        const std::int64_t more = std::min(want, size) - static_cast<std::int64_t>(head.size());
        const std::vector<std::uint8_t> next = ReadBytes(Stream, more);
        head.insert(head.end(), next.begin(), next.end());
        const bool whole = static_cast<std::int64_t>(head.size()) == size;
        if (BasicInfo(head, whole, info)) break;
    }
    CheckImageSize(info.xsize, info.ysize, Limits);
    TImageHeader header;
    header.Width = static_cast<int>(info.xsize);
    header.Height = static_cast<int>(info.ysize);
    header.HasAlpha = info.alpha_bits > 0;
    return header;
}

void DecodeJXLImage(TStream& Stream, TDecodedImage& Image, const TDecodeOptions& Options) {
    const TQuietLibjxl quiet;
    const std::vector<std::uint8_t> file = ReadBytes(Stream, CheckedFileSize(Stream));
    CheckLayers(file, Options.Limits);
    JxlDecoderPtr owner = NewDecoder(JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE | JXL_DEC_BOX);
    JxlDecoder* dec = owner.get();
    // Brotli-compressed boxes come out decompressed, never past the buffer
    // given, so a small box cannot inflate into a large one.
    if (JxlDecoderSetDecompressBoxes(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE) != JXL_DEC_SUCCESS)
        Refuse(JXL_DEC_ERROR);
    JxlDecoderSetInput(dec, file.data(), file.size());
    JxlDecoderCloseInput(dec);

    JxlBasicInfo info{};
    JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::vector<std::uint8_t> pixels, exifBox;
    bool inExif = false, haveExif = false, haveInfo = false;
    TImageMetadata metadata;
    // Whatever Exif box content the decoder wrote, once it moves past the box.
    auto endExif = [&] {
        if (!inExif) return;
        const std::size_t left = JxlDecoderReleaseBoxBuffer(dec);
        inExif = false;
        haveExif = true;
        if (left == 0) return;  // too large: never a whole block
        metadata.Exif = ExifFromBox(exifBox.data(), exifBox.size() - left);
    };
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
        if (status == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) Refuse(JXL_DEC_ERROR);
            CheckImageSize(info.xsize, info.ysize, Options.Limits);
            haveInfo = true;
            format.num_channels = info.alpha_bits > 0 ? 4 : 3;
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            metadata.ICCProfile = DataProfile(dec);
        } else if (status == JXL_DEC_BOX) {
            endExif();
            if (!haveExif && IsExifBox(dec)) {
                // One byte more than the largest block kept, so that a larger
                // one shows itself by filling the buffer.
                exifBox.assign(4 + MaxExifBytes + 1, 0);
                if (JxlDecoderSetBoxBuffer(dec, exifBox.data(), exifBox.size()) != JXL_DEC_SUCCESS)
                    Refuse(JXL_DEC_ERROR);
                inExif = true;
            }
        } else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
            // The buffer is full: the block is too large and is left out; the
            // decoder skips the rest of the box.
            JxlDecoderReleaseBoxBuffer(dec);
            inExif = false;
            haveExif = true;
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            if (!haveInfo) Refuse(JXL_DEC_ERROR);
            std::size_t bytes = 0;
            const std::size_t expected = std::size_t{info.xsize} * info.ysize * format.num_channels;
            if (JxlDecoderImageOutBufferSize(dec, &format, &bytes) != JXL_DEC_SUCCESS || bytes != expected)
                Refuse(JXL_DEC_ERROR);
            pixels.resize(bytes);
            if (JxlDecoderSetImageOutBuffer(dec, &format, pixels.data(), pixels.size()) != JXL_DEC_SUCCESS)
                Refuse(JXL_DEC_ERROR);
        } else if (status == JXL_DEC_FULL_IMAGE) {
            // The first frame as shown; later frames (and boxes after the
            // codestream) are not read.
            break;
        } else if (status == JXL_DEC_SUCCESS) {
            throw EJXL(SJXLNoImage);
        } else {
            Refuse(status);
        }
    }
    endExif();
    if (pixels.empty()) throw EJXL(SJXLNoImage);

    const int w = static_cast<int>(info.xsize), h = static_cast<int>(info.ysize);
    const std::size_t channels = format.num_channels;
    const bool alpha = channels == 4;
    const bool keep = alpha && Options.KeepAlpha;
    TBitmap& picture = Image.Picture;
    picture.SetSize24Unfilled(w, h);
    TAlphaPlane plane = keep ? TAlphaPlane(w, h) : TAlphaPlane();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = pixels.data() + std::size_t(y) * std::size_t(w) * channels;
        std::uint8_t* out = picture.Scanline(y);
        std::uint8_t* a = keep ? plane.Row(y) : nullptr;
        for (int x = 0; x < w; ++x, in += channels, out += 3) {
            if (!alpha || keep || in[3] == 255) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            } else {
                // Over white, as a transparent PNG is.
                out[0] = pixels::Blend(in[2], 255, in[3]);
                out[1] = pixels::Blend(in[1], 255, in[3]);
                out[2] = pixels::Blend(in[0], 255, in[3]);
            }
            if (a != nullptr) a[x] = in[3];
        }
    }
    Image.Alpha = std::move(plane);
    Image.Metadata = std::move(metadata);
}

}  // namespace skorvan
