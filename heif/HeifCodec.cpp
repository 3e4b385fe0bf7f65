#include "HeifCodec.h"

#include <libheif/heif.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HeifLayout.h"
#include "image/Pixels.h"
#include "image/SysUtils.h"

namespace skorvan {

namespace {

// libheif's objects, each freed by its own function.
template <typename T, void (*Free)(T*)>
struct TFree {
    void operator()(T* p) const { Free(p); }
};
void FreeHandle(heif_image_handle* h) { heif_image_handle_release(h); }
void FreeImage(heif_image* i) { heif_image_release(i); }
using TContext = std::unique_ptr<heif_context, TFree<heif_context, heif_context_free>>;
using THandle = std::unique_ptr<heif_image_handle, TFree<heif_image_handle, FreeHandle>>;
using TImage = std::unique_ptr<heif_image, TFree<heif_image, FreeImage>>;
using TEncoder = std::unique_ptr<heif_encoder, TFree<heif_encoder, heif_encoder_release>>;
using TDecodingOptions = std::unique_ptr<heif_decoding_options, TFree<heif_decoding_options, heif_decoding_options_free>>;
using TEncodingOptions = std::unique_ptr<heif_encoding_options, TFree<heif_encoding_options, heif_encoding_options_free>>;

// libheif registers its codecs once per process and keeps them to its end;
// doing it before the first context keeps threads that open files at once
// from racing to it.
void InitLibrary() {
    static const bool done = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)done;
}

// libde265 leaves the parts of a damaged picture it never decodes as the
// heap left them: another picture's pixels, perhaps, and different from one
// decode to the next. Its planes come from posix_memalign and it offers no
// way to clear them, so while any decode runs glibc clears every block it
// hands out (M_PERTURB with 0xff fills a new block with ~0xff). Under the
// sanitizers, which bring their own malloc, the fuzz targets ask the same
// of it.
class TClearedHeap {
public:
    TClearedHeap() {
        const std::lock_guard<std::mutex> lock(Lock);
        if (Users++ == 0) SetPerturb(0xff);
    }
    ~TClearedHeap() {
        const std::lock_guard<std::mutex> lock(Lock);
        if (--Users == 0) SetPerturb(0);
    }
    TClearedHeap(const TClearedHeap&) = delete;
    TClearedHeap& operator=(const TClearedHeap&) = delete;

private:
    static void SetPerturb([[maybe_unused]] int Value) {
#if defined(__GLIBC__)
        mallopt(M_PERTURB, Value);
#endif
    }
    static inline std::mutex Lock;
    static inline int Users = 0;
};

// Raises EInvalidGraphic with libheif's words (its message lives in the
// context, so it is copied at once).
void Check(const heif_error& Error) {
    if (Error.code == heif_error_Ok) return;
    std::string message = Error.message != nullptr ? Error.message : "unknown";
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
    throw EInvalidGraphic("HEIF error: " + message);
}

std::vector<std::uint8_t> ReadWholeFile(TStream& Stream) {
    const std::int64_t count = Stream.Remaining();
    if (count > MaxHeifFileBytes)
        throw EImageTooLarge("HEIF file too large: " + IntToStr(count) + " bytes (the limit is " +
                             IntToStr(MaxHeifFileBytes) + " bytes)");
    std::vector<std::uint8_t> file(static_cast<std::size_t>(count));
    if (count != 0) Stream.ReadBlock(file.data(), count);
    return file;
}

// A file read by libheif, its primary image's size checked against Limits.
// The context reads File in place: File must outlive it.
struct TOpened {
    TContext Context;
    THandle Handle;
    int Width = 0, Height = 0;
};

TOpened Open(std::span<const std::uint8_t> File, const TDecodeLimits& Limits) {
    CheckHeifLayout(File, Limits);
    InitLibrary();
    TOpened o;
    o.Context.reset(heif_context_alloc());
    if (!o.Context) throw EOutOfMemory("Out of memory");
    const std::int64_t side = std::min<std::int64_t>(std::min(Limits.MaxPixels, MaxImagePixels), MaxHeifSide);
    heif_context_set_maximum_image_size_limit(o.Context.get(), static_cast<int>(side));
    // The job decodes several files at once already: tiles on this thread.
    heif_context_set_max_decoding_threads(o.Context.get(), 0);
    Check(heif_context_read_from_memory_without_copy(o.Context.get(), File.data(), File.size(), nullptr));
    heif_image_handle* handle = nullptr;
    Check(heif_context_get_primary_image_handle(o.Context.get(), &handle));
    o.Handle.reset(handle);
    o.Width = heif_image_handle_get_width(handle);
    o.Height = heif_image_handle_get_height(handle);
    // The size as stored (ispe) is what the codec allocates; the size as
    // shown follows from it by a turn or a crop.
    CheckImageSize(heif_image_handle_get_ispe_width(handle), heif_image_handle_get_ispe_height(handle), Limits);
    CheckImageSize(o.Width, o.Height, Limits);
    return o;
}

// The TIFF structure of the first Exif item, or empty. The item starts with
// the big-endian offset of the TIFF header after those four bytes.
std::vector<std::uint8_t> ReadExif(const heif_image_handle* Handle) {
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(Handle, "Exif", &id, 1) != 1) return {};
    const std::size_t size = heif_image_handle_get_metadata_size(Handle, id);
    // The block may hold a prefix before its TIFF header, never more than a
    // JPEG segment's worth of EXIF after it.
    if (size < 4 || size > MaxExifBytes + 65536) return {};
    std::vector<std::uint8_t> block(size);
    if (heif_image_handle_get_metadata(Handle, id, block.data()).code != heif_error_Ok) return {};
    const std::uint64_t skip = pixels::GetBE32(block.data());
    if (skip > size - 4) return {};
    std::size_t start = 4 + static_cast<std::size_t>(skip);
    // Some writers leave the JPEG segment's "Exif\0\0" in front.
    if (size - start >= 6 && std::memcmp(block.data() + start, "Exif\0\0", 6) == 0) start += 6;
    if (size - start > MaxExifBytes) return {};
    return {block.begin() + std::ptrdiff_t(start), block.end()};
}

std::vector<std::uint8_t> ReadICCProfile(const heif_image_handle* Handle) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(Handle);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return {};
    const std::size_t size = heif_image_handle_get_raw_color_profile_size(Handle);
    if (size == 0 || size > MaxICCProfileBytes) return {};
    std::vector<std::uint8_t> profile(size);
    if (heif_image_handle_get_raw_color_profile(Handle, profile.data()).code != heif_error_Ok) return {};
    return profile;
}

// Row Y of an interleaved image as blue, green, red and its opacity (Alpha
// null: none asked). Deep samples (16-bit little-endian words of Bits bits)
// are rounded to 8 bits; libheif would cut them.
void ReadRow(const std::uint8_t* In, int Width, bool HasAlpha, int Bits, std::uint8_t* BGR, std::uint8_t* Alpha) {
    const int channels = HasAlpha ? 4 : 3;
    auto sample = [&](int i) -> int {
        if (Bits == 8) return In[i];
        const int max = (1 << Bits) - 1;
        const int v = std::min(In[2 * i] | (In[2 * i + 1] << 8), max);
        return (v * 255 + max / 2) / max;
    };
    for (int x = 0; x < Width; ++x) {
        const int i = x * channels;
        BGR[3 * x] = static_cast<std::uint8_t>(sample(i + 2));
        BGR[3 * x + 1] = static_cast<std::uint8_t>(sample(i + 1));
        BGR[3 * x + 2] = static_cast<std::uint8_t>(sample(i));
        if (Alpha != nullptr) Alpha[x] = HasAlpha ? static_cast<std::uint8_t>(sample(i + 3)) : 255;
    }
}

}  // namespace

char HeifBrandKind(std::span<const std::uint8_t> Head) {
    if (Head.size() < 12 || std::memcmp(Head.data() + 4, "ftyp", 4) != 0) return 0;
    const std::string_view brand(reinterpret_cast<const char*>(Head.data() + 8), 4);
    for (std::string_view b : {"heic", "heix", "heim", "heis", "hevc", "hevx"})
        if (brand == b) return 'c';
    if (brand == "mif1" || brand == "msf1") return 'f';
    if (brand == "avif" || brand == "avis") return 'a';
    return 0;
}

TImageHeader ReadHeifHeader(TStream& Stream, const TDecodeLimits& Limits) {
    const std::vector<std::uint8_t> file = ReadWholeFile(Stream);
    const TOpened o = Open(file, Limits);
    TImageHeader header;
    header.Width = o.Width;
    header.Height = o.Height;
    header.HasAlpha = heif_image_handle_has_alpha_channel(o.Handle.get()) != 0;
    return header;
}

void DecodeHeif(TStream& Stream, TDecodedImage& Image, const TDecodeOptions& Options) {
    const std::vector<std::uint8_t> file = ReadWholeFile(Stream);
    const TOpened o = Open(file, Options.Limits);
    heif_image_handle* handle = o.Handle.get();
    const bool hasAlpha = heif_image_handle_has_alpha_channel(handle) != 0;
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
    const heif_chroma chroma = deep ? (hasAlpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    TDecodingOptions options(heif_decoding_options_alloc());
    if (!options) throw EOutOfMemory("Out of memory");
    heif_image* decoded = nullptr;
    {
        const TClearedHeap cleared;
        Check(heif_decode_image(handle, &decoded, heif_colorspace_RGB, chroma, options.get()));
    }
    const TImage image(decoded);
    // A coded picture larger than its item says would have been allocated
    // by now; still, nothing of another size goes on.
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    if (width != o.Width || height != o.Height)
        throw EInvalidGraphic("HEIF error: the picture is " + IntToStr(width) + " x " + IntToStr(height) +
                              ", its header says " + IntToStr(o.Width) + " x " + IntToStr(o.Height));
    const int bits = deep ? heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved) : 8;
    if (bits < 8 || bits > 16) throw EInvalidGraphic("HEIF error: " + IntToStr(bits) + "-bit samples");
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    if (plane == nullptr) throw EInvalidGraphic("HEIF error: no picture");

    // Nothing can fail from here on but an allocation.
    TDecodedImage& result = Image;
    result.Alpha = TAlphaPlane();
    result.Metadata = TImageMetadata();
    result.Picture.SetSize24Unfilled(width, height);
    const bool keep = hasAlpha && Options.KeepAlpha;
    if (keep) result.Alpha = TAlphaPlane(width, height);
    std::vector<std::uint8_t> opacity(hasAlpha && !keep ? std::size_t(width) : 0);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = result.Picture.Scanline(y);
        std::uint8_t* alpha = keep ? result.Alpha.Row(y) : (hasAlpha ? opacity.data() : nullptr);
        ReadRow(plane + std::ptrdiff_t(y) * stride, width, hasAlpha, bits, row, alpha);
        if (keep || !hasAlpha) continue;
        for (int x = 0; x < width; ++x) {
            const int a = opacity[std::size_t(x)];
            if (a == 255) continue;
            for (int c = 0; c < 3; ++c) row[3 * x + c] = pixels::Blend(row[3 * x + c], 255, a);
        }
    }
    result.Metadata.ICCProfile = ReadICCProfile(handle);
    // libheif has turned the picture by its irot and imir boxes; the EXIF
    // orientation (phones write the same turn there) must not turn it again.
    const std::vector<std::uint8_t> exif = ReadExif(handle);
    if (!exif.empty()) result.Metadata.Exif = ExifForResult(exif, 1);
}

int AVIFQuality(float Value) {
    if (std::isnan(Value)) return 0;
    return static_cast<int>(std::clamp(std::trunc(Value), 0.0f, 100.0f));
}

void EncodeAVIF(TStream& Stream, const TBitmap& Picture, const TAlphaPlane& Alpha, const TEncodeOptions& Options) {
    const int width = Picture.Width(), height = Picture.Height();
    CheckImageSize(width, height);
    const bool hasAlpha = !Alpha.Empty();
    if (hasAlpha && (Alpha.Width() != width || Alpha.Height() != height))
        throw EInvalidGraphic("The alpha plane is not the picture's size");

    InitLibrary();
    TContext context(heif_context_alloc());
    if (!context) throw EOutOfMemory("Out of memory");
    heif_encoder* encoder = nullptr;
    Check(heif_context_get_encoder_for_format(context.get(), heif_compression_AV1, &encoder));
    const TEncoder owner(encoder);
    Check(heif_encoder_set_lossy_quality(encoder, AVIFQuality(Options.Quality)));
    Check(heif_encoder_set_parameter_integer(encoder, "speed", AVIFEncoderSpeed));
    // One thread: the job runs one encode per core already.
    Check(heif_encoder_set_parameter_integer(encoder, "threads", 1));
    Check(heif_encoder_set_parameter_string(encoder, "chroma", "420"));

    heif_image* created = nullptr;
    Check(heif_image_create(width, height, heif_colorspace_RGB,
                            hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &created));
    const TImage image(created);
    Check(heif_image_add_plane(created, heif_channel_interleaved, width, height, 8));
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(created, heif_channel_interleaved, &stride);
    std::vector<std::uint8_t> bgr(std::size_t(width) * 3);
    const int channels = hasAlpha ? 4 : 3;
    for (int y = 0; y < height; ++y) {
        ReadRowBGR(Picture.Image(), y, bgr.data());
        std::uint8_t* out = plane + std::ptrdiff_t(y) * stride;
        const std::uint8_t* alpha = hasAlpha ? Alpha.Row(y) : nullptr;
        for (int x = 0; x < width; ++x) {
            out[channels * x] = bgr[3 * x + 2];
            out[channels * x + 1] = bgr[3 * x + 1];
            out[channels * x + 2] = bgr[3 * x];
            if (alpha != nullptr) out[channels * x + 3] = alpha[x];
        }
    }
    const std::vector<std::uint8_t>& profile = Options.Metadata.ICCProfile;
    if (!profile.empty()) Check(heif_image_set_raw_color_profile(created, "prof", profile.data(), profile.size()));

    TEncodingOptions options(heif_encoding_options_alloc());
    if (!options) throw EOutOfMemory("Out of memory");
    options->save_alpha_channel = hasAlpha ? 1 : 0;
    heif_image_handle* encoded = nullptr;
    Check(heif_context_encode_image(context.get(), created, encoder, options.get(), &encoded));
    const THandle handle(encoded);
    const std::vector<std::uint8_t>& exif = Options.Metadata.Exif;
    // libheif writes the offset word in front of the TIFF header itself.
    if (!exif.empty())
        Check(heif_context_add_exif_metadata(context.get(), encoded, exif.data(), static_cast<int>(exif.size())));

    std::vector<std::uint8_t> out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = [](heif_context*, const void* data, size_t size, void* target) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(target);
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes->insert(bytes->end(), p, p + size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
    };
    Check(heif_context_write(context.get(), &writer, &out));
    Stream.WriteBlock(out.data(), static_cast<std::int64_t>(out.size()));
}

}  // namespace skorvan
