#include "JPEGImage.h"

#include <span>

#include "JPEGFormat.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace skorvan {

// libjpeg reports errors by calling error_exit, which must not return. It
// jumps back to the setjmp of the step that called libjpeg. Those steps (the
// functions named *Step below) hold nothing but plain data, so the jump skips
// no destructor; the C++ code around them owns the libjpeg objects, destroys
// them on every path and turns the recorded code into EJPEG.

namespace {

struct TJPEGFailure {
    std::jmp_buf Jump;
    int Code = 0;               // libjpeg's message code
    bool TooManyScans = false;  // refused by the scan counter, not by libjpeg
    bool PrefixEnded = false;   // the header reaches past the bytes given
    char Text[JMSG_LENGTH_MAX];  // libjpeg's own words for Code, or ""
};

extern "C" {

static void ExitOnError(j_common_ptr cinfo) {
    auto* failure = static_cast<TJPEGFailure*>(cinfo->client_data);
    failure->Code = cinfo->err->msg_code;
    cinfo->err->format_message(cinfo, failure->Text);
    std::longjmp(failure->Jump, 1);
}

// Warnings and trace messages are not shown, reported or counted.
static void IgnoreMessage(j_common_ptr, int) {}
static void IgnoreOutput(j_common_ptr) {}

static void CountScans(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= MaxJPEGScans) return;
    auto* failure = static_cast<TJPEGFailure*>(cinfo->client_data);
    failure->TooManyScans = true;
    std::longjmp(failure->Jump, 1);
}

// Ends a header read over the first part of a file where libjpeg asks for
// more: the rest of the file could still change the outcome.
static boolean EndOfPrefix(j_decompress_ptr cinfo) {
    auto* failure = static_cast<TJPEGFailure*>(cinfo->client_data);
    failure->PrefixEnded = true;
    std::longjmp(failure->Jump, 1);
}

}  // extern "C"

void InstallErrorHandler(j_common_ptr cinfo, jpeg_error_mgr* err, TJPEGFailure* failure) {
    cinfo->err = jpeg_std_error(err);
    err->error_exit = ExitOnError;
    err->emit_message = IgnoreMessage;
    err->output_message = IgnoreOutput;
    cinfo->client_data = failure;
}

// The SOS markers of a JPEG stream, counted by walking its segments and the
// entropy-coded data between them the way a decoder finds markers; stops
// counting once past Limit. Decoding a progressive file allocates the whole
// image's coefficients and passes over them once per scan, so the count is
// taken before any of that.
int CountScanMarkers(const unsigned char* d, std::size_t n, int limit) {
    if (n < 2 || d[0] != 0xFF || d[1] != 0xD8) return 0;
    int scans = 0;
    std::size_t i = 2;
    while (i + 1 < n) {
        if (d[i] != 0xFF) {  // entropy-coded data, or garbage a decoder skips too
            ++i;
            continue;
        }
        const unsigned char m = d[i + 1];
        if (m == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (m == 0xD9) break;  // end of image
        if (m == 0x00 || m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) {  // no length follows
            i += 2;
            continue;
        }
        if (i + 3 >= n) break;
        if (m == 0xDA && ++scans > limit) break;
        i += 2 + ((std::size_t{d[i + 2]} << 8) | d[i + 3]);
    }
    return scans;
}

[[noreturn]] void RaiseJPEGError(const TJPEGFailure& failure) {
    if (failure.TooManyScans) throw EJPEG(Format(SJPEGTooManyScans, {IntToStr(MaxJPEGScans)}));
    // The code alone tells a user nothing; libjpeg's text says what is wrong.
    const std::string text(failure.Text, strnlen(failure.Text, sizeof failure.Text));
    throw EJPEG(Format(SJPEGError, {IntToStr(failure.Code)}) + (text.empty() ? "" : ": " + text));
}

// ---- Decompression ------------------------------------------------------------

enum TOutputKind : int { okBGR, okGray, okIndexed, okCMYK };

struct TDecompressor {
    jpeg_decompress_struct Info;
    jpeg_error_mgr Err;
    jpeg_progress_mgr Progress;
    TJPEGFailure Failure;
    const unsigned char* Data;
    unsigned long Size;
    bool Prefix;  // Data is only the start of the file
    bool MultipleScans;
    // For the row step.
    JSAMPROW* Rows;        // output_height rows of the bitmap
    TOutputKind Kind;
    unsigned char* Scratch;  // one CMYK row for okCMYK
};

// Owns a decompressor and destroys it on every path.
class TDecompressorOwner {
public:
    TDecompressorOwner() = default;
    ~TDecompressorOwner() { jpeg_destroy_decompress(&D.Info); }
    TDecompressorOwner(const TDecompressorOwner&) = delete;
    TDecompressorOwner& operator=(const TDecompressorOwner&) = delete;
    TDecompressor D{};  // zeroed: destroying a never-created object is harmless
};

bool ReadHeaderStep(TDecompressor* d) {
    if (setjmp(d->Failure.Jump)) return false;
    InstallErrorHandler(reinterpret_cast<j_common_ptr>(&d->Info), &d->Err, &d->Failure);
    jpeg_create_decompress(&d->Info);
    d->Progress.progress_monitor = CountScans;
    d->Info.progress = &d->Progress;
    jpeg_mem_src(&d->Info, d->Data, d->Size);
    if (d->Prefix) d->Info.src->fill_input_buffer = EndOfPrefix;
    jpeg_read_header(&d->Info, TRUE);
    d->MultipleScans = jpeg_has_multiple_scans(&d->Info);
    return true;
}

bool StartStep(TDecompressor* d) {
    if (setjmp(d->Failure.Jump)) return false;
    jpeg_start_decompress(&d->Info);
    return true;
}

// Adobe's CMYK files hold inverted inks (255 is no ink), which YCCK files
// give back too; red is then (255 - C)(255 - K) / 255 in ink terms.
void CMYKRowToBGR(const unsigned char* cmyk, unsigned char* bgr, JDIMENSION width) {
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const unsigned k = cmyk[3];
        bgr[0] = static_cast<unsigned char>((cmyk[2] * k + 127) / 255);
        bgr[1] = static_cast<unsigned char>((cmyk[1] * k + 127) / 255);
        bgr[2] = static_cast<unsigned char>((cmyk[0] * k + 127) / 255);
    }
}

bool ReadRowsStep(TDecompressor* d) {
    if (setjmp(d->Failure.Jump)) return false;
    jpeg_decompress_struct* info = &d->Info;
    while (info->output_scanline < info->output_height) {
        const JDIMENSION y = info->output_scanline;
        JDIMENSION n;
        if (d->Kind == okCMYK) {
            JSAMPROW scratch = d->Scratch;
            n = jpeg_read_scanlines(info, &scratch, 1);
            if (n == 1) CMYKRowToBGR(d->Scratch, d->Rows[y], info->output_width);
        } else {
            n = jpeg_read_scanlines(info, d->Rows + y, info->output_height - y);
        }
        // Only a suspending data source returns no row; ours never suspends.
        if (n == 0) {
            d->Failure.Code = JERR_CANT_SUSPEND;
            return false;
        }
    }
    jpeg_finish_decompress(info);
    return true;
}

std::vector<TRGBQuad> GrayTable(int count, const JSAMPLE* levels) {
    std::vector<TRGBQuad> table(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::uint8_t v = levels ? levels[i] : static_cast<std::uint8_t>(i);
        table[static_cast<std::size_t>(i)] = {v, v, v, 0};
    }
    return table;
}

TPalette ToPalette(const std::vector<TRGBQuad>& table) {
    TPalette palette;
    palette.reserve(table.size());
    for (const TRGBQuad& q : table) palette.push_back({q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
    return palette;
}

// An 8-bit copy over the 6 x 6 x 6 colour cube, for an 8-bit screen: libjpeg
// cannot quantise the RGB that CMYK files become here, and the cube's 216
// colours stay within the 236 such a screen leaves to a picture.
std::unique_ptr<TDIBImage> ToColourCube(const TDIBImage& bgr) {
    auto image = std::make_unique<TDIBImage>();
    image->DeviceDependent = false;
    image->BitCount = 8;
    image->Width = bgr.Width;
    image->Height = bgr.Height;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                image->ColorTable.push_back({static_cast<std::uint8_t>(b * 51), static_cast<std::uint8_t>(g * 51),
                                             static_cast<std::uint8_t>(r * 51), 0});
    image->Palette = ToPalette(image->ColorTable);
    image->AllocatePixels();
    for (int y = 0; y < bgr.Height; ++y) {
        const std::uint8_t* in = bgr.Row(y);
        std::uint8_t* out = image->Row(y);
        std::memset(out, 0, static_cast<std::size_t>(image->Stride));
        for (int x = 0; x < bgr.Width; ++x, in += 3) {
            const auto level = [](std::uint8_t v) { return (v + 25) / 51; };
            out[x] = static_cast<std::uint8_t>(level(in[2]) * 36 + level(in[1]) * 6 + level(in[0]));
        }
    }
    return image;
}

// ---- Compression --------------------------------------------------------------

// A growing malloc'ed buffer: it is filled inside libjpeg, where an
// allocation failure must end in error_exit rather than a C++ exception.
struct TMemoryDestination {
    jpeg_destination_mgr Pub;
    unsigned char* Buffer;
    std::size_t Capacity;
    std::size_t Size;
};

extern "C" {

static void InitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<TMemoryDestination*>(cinfo->dest);
    dest->Capacity = 65536;
    dest->Buffer = static_cast<unsigned char*>(std::malloc(dest->Capacity));
    if (dest->Buffer == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    dest->Pub.next_output_byte = dest->Buffer;
    dest->Pub.free_in_buffer = dest->Capacity;
}

static boolean GrowDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<TMemoryDestination*>(cinfo->dest);
    // libjpeg calls this with the whole buffer full.
    const std::size_t grown = dest->Capacity * 2;
    auto* buffer = static_cast<unsigned char*>(std::realloc(dest->Buffer, grown));
    if (buffer == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    dest->Buffer = buffer;
    dest->Pub.next_output_byte = buffer + dest->Capacity;
    dest->Pub.free_in_buffer = grown - dest->Capacity;
    dest->Capacity = grown;
    return TRUE;
}

static void TermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<TMemoryDestination*>(cinfo->dest);
    dest->Size = dest->Capacity - dest->Pub.free_in_buffer;
}

}  // extern "C"

// A marker segment written after the frame's own (APP1 EXIF, APP2 profile).
struct TMarkerSegment {
    int Code;
    const JOCTET* Data;
    unsigned Length;
};

struct TCompressor {
    const TMarkerSegment* Markers;
    std::size_t MarkerCount;
    jpeg_compress_struct Info;
    jpeg_error_mgr Err;
    TJPEGFailure Failure;
    TMemoryDestination Dest;
    JSAMPROW* Rows;  // Height rows of blue, green, red pixels
    JDIMENSION Width, Height;
    int Quality;
    bool Progressive;
};

class TCompressorOwner {
public:
    TCompressorOwner() = default;
    ~TCompressorOwner() {
        jpeg_destroy_compress(&C.Info);
        std::free(C.Dest.Buffer);
    }
    TCompressorOwner(const TCompressorOwner&) = delete;
    TCompressorOwner& operator=(const TCompressorOwner&) = delete;
    TCompressor C{};
};

bool CompressStep(TCompressor* c) {
    if (setjmp(c->Failure.Jump)) return false;
    jpeg_compress_struct* info = &c->Info;
    InstallErrorHandler(reinterpret_cast<j_common_ptr>(info), &c->Err, &c->Failure);
    jpeg_create_compress(info);
    c->Dest.Pub.init_destination = InitDestination;
    c->Dest.Pub.empty_output_buffer = GrowDestination;
    c->Dest.Pub.term_destination = TermDestination;
    info->dest = &c->Dest.Pub;
    info->image_width = c->Width;
    info->image_height = c->Height;
    info->input_components = 3;
    info->in_color_space = JCS_EXT_BGR;  // bitmap rows as they are, no swapping
    jpeg_set_defaults(info);
    jpeg_set_quality(info, c->Quality, TRUE);
    if (c->Progressive) jpeg_simple_progression(info);
    jpeg_start_compress(info, TRUE);
    for (std::size_t i = 0; i < c->MarkerCount; ++i)
        jpeg_write_marker(info, c->Markers[i].Code, c->Markers[i].Data, c->Markers[i].Length);
    while (info->next_scanline < info->image_height) {
        const JDIMENSION done = info->next_scanline;
        if (jpeg_write_scanlines(info, c->Rows + done, info->image_height - done) == 0) {
            c->Failure.Code = JERR_CANT_SUSPEND;
            return false;
        }
    }
    jpeg_finish_compress(info);
    return true;
}

// The marker segments that carry Metadata, each as its marker code byte
// followed by its body: the EXIF block in one APP1, the profile over as
// many APP2 segments as it needs, numbered from 1.
std::vector<std::vector<JOCTET>> MetadataSegments(const TImageMetadata& Metadata) {
    std::vector<std::vector<JOCTET>> segments;
    static constexpr char ExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (!Metadata.Exif.empty() && Metadata.Exif.size() <= MaxExifBytes) {
        std::vector<JOCTET> s(1 + sizeof ExifHeader + Metadata.Exif.size());
        s[0] = JPEG_APP0 + 1;
        std::memcpy(s.data() + 1, ExifHeader, sizeof ExifHeader);
        std::memcpy(s.data() + 1 + sizeof ExifHeader, Metadata.Exif.data(), Metadata.Exif.size());
        segments.push_back(std::move(s));
    }
    // 65533 bytes of body less the 14 of "ICC_PROFILE\0", sequence and count.
    constexpr std::size_t PerSegment = 65519;
    const std::size_t size = Metadata.ICCProfile.size();
    const std::size_t count = (size + PerSegment - 1) / PerSegment;
    if (size > 0 && size <= MaxICCProfileBytes && count <= 255) {
        static constexpr char ICCHeader[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t n = std::min(PerSegment, size - k * PerSegment);
            std::vector<JOCTET> s(1 + sizeof ICCHeader + 2 + n);
            s[0] = JPEG_APP0 + 2;
            std::memcpy(s.data() + 1, ICCHeader, sizeof ICCHeader);
            s[1 + sizeof ICCHeader] = static_cast<JOCTET>(k + 1);
            s[2 + sizeof ICCHeader] = static_cast<JOCTET>(count);
            std::memcpy(s.data() + 3 + sizeof ICCHeader, Metadata.ICCProfile.data() + k * PerSegment, n);
            segments.push_back(std::move(s));
        }
    }
    return segments;
}

}  // namespace

// ---- TJPEGImage ---------------------------------------------------------------

TJPEGImage::TJPEGImage()
    : EightBitOutput(ScreenBitsPerPixel() <= 8), FImage(std::make_shared<TJPEGData>()) {}

TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::Assign(const TPersistent* Source) {
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(Source)) {
        auto copy = std::make_unique<TBitmap>();
        copy->Assign(bitmap);
        FImage = std::make_shared<TJPEGData>();
        FBitmap = std::move(copy);
        Changed();
        return;
    }
    if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(Source)) {
        if (jpeg != this) {
            std::unique_ptr<TBitmap> copy;
            if (jpeg->FBitmap) {
                copy = std::make_unique<TBitmap>();
                copy->Assign(jpeg->FBitmap.get());
            }
            FImage = jpeg->FImage;
            FBitmap = std::move(copy);
        }
        Changed();
        return;
    }
    TGraphic::Assign(Source);
}

void TJPEGImage::AssignTo(TPersistent* Dest) const {
    if (auto* bitmap = dynamic_cast<TBitmap*>(Dest)) {
        if (!FBitmap) Decode();
        bitmap->Assign(FBitmap.get());
        return;
    }
    TGraphic::AssignTo(Dest);
}

void TJPEGImage::Draw(TCanvas& ACanvas, const TRect& Rect) {
    if (Empty()) return;
    if (!FBitmap) Decode();
    ACanvas.StretchDraw(Rect, FBitmap.get());
}

bool TJPEGImage::GetEmpty() const { return !HasData() && (!FBitmap || FBitmap->Empty()); }

int TJPEGImage::GetHeight() const { return FBitmap ? FBitmap->Height() : FImage->Height; }

int TJPEGImage::GetWidth() const { return FBitmap ? FBitmap->Width() : FImage->Width; }

void TJPEGImage::SetHeight(int) { throw EInvalidGraphicOperation(SChangeJPGSize); }

void TJPEGImage::SetWidth(int) { throw EInvalidGraphicOperation(SChangeJPGSize); }

namespace {
void CheckJPEGFileSize(std::int64_t Count) {
    if (Count > MaxJPEGFileBytes)
        throw EImageTooLarge(Format(SJPEGFileTooLarge, {IntToStr(Count), IntToStr(MaxJPEGFileBytes)}));
}
}  // namespace

void TJPEGImage::LoadFromStream(TStream& Stream) {
    const std::int64_t count = Stream.Remaining();
    CheckJPEGFileSize(count);
    auto record = std::make_shared<TJPEGData>();
    record->Data = std::make_unique<TMemoryStream>();
    record->Data->SetSize(count);
    if (count != 0) Stream.ReadBlock(record->Data->Memory(), count);
    FImage = record;
    FBitmap.reset();

    if (count != 0) {
        TDecompressorOwner owner;
        TDecompressor& d = owner.D;
        d.Data = record->Data->Memory();
        d.Size = static_cast<unsigned long>(count);
        if (!ReadHeaderStep(&d)) RaiseJPEGError(d.Failure);
        record->Width = static_cast<std::int32_t>(d.Info.image_width);
        record->Height = static_cast<std::int32_t>(d.Info.image_height);
        ProgressiveOutput = d.MultipleScans;
    }
    Changed();
}

namespace {

// Decodes Size bytes of a JPEG file at Data (null for none) into a new image,
// parsing its header once. Progressive is set as soon as the header is read,
// so that it holds what a load leaves also when the pixels then fail.
std::unique_ptr<TDIBImage> DecodeFile(const unsigned char* Data, unsigned long Size, bool EightBitOutput,
                                      const TDecodeLimits& Limits, bool& Progressive, int MinWidth = 0,
                                      int MinHeight = 0, int* Reduction = nullptr) {
    TDecompressorOwner owner;
    TDecompressor& d = owner.D;
    d.Data = Data;
    d.Size = Size;
    // No data reaches libjpeg's source as empty input, as a 0-byte file does.
    if (!ReadHeaderStep(&d)) RaiseJPEGError(d.Failure);
    Progressive = d.MultipleScans;
    jpeg_decompress_struct& info = d.Info;
    // Before libjpeg allocates anything for the whole image.
    CheckImageSize(info.image_width, info.image_height, Limits);
    if (CountScanMarkers(d.Data, d.Size, MaxJPEGScans) > MaxJPEGScans)
        throw EJPEG(Format(SJPEGTooManyScans, {IntToStr(MaxJPEGScans)}));

    info.scale_num = 1;
    info.scale_denom = 1;
    // libjpeg's reduced inverse DCTs: each output pixel the mean of a block,
    // the partial last block included, so a side of n gives ceil(n / d).
    if (MinWidth > 0 && MinHeight > 0)
        for (const unsigned d : {8u, 4u, 2u}) {
            const auto reduced = [d](JDIMENSION n) { return (std::uint64_t{n} + d - 1) / d; };
            if (reduced(info.image_width) >= unsigned(MinWidth) && reduced(info.image_height) >= unsigned(MinHeight)) {
                info.scale_denom = d;
                break;
            }
        }
    if (Reduction != nullptr) *Reduction = static_cast<int>(info.scale_denom);
    info.do_block_smoothing = TRUE;
    const bool gray = info.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    if (cmyk) {
        // Converted here; an 8-bit screen gets the result reduced below.
        d.Kind = okCMYK;
        info.out_color_space = JCS_CMYK;
    } else if (EightBitOutput) {
        d.Kind = okIndexed;
        info.quantize_colors = TRUE;
        info.desired_number_of_colors = 236;
    } else if (gray) {
        // Exact grey levels: quantising them to 236 would only add noise.
        d.Kind = okGray;
        info.out_color_space = JCS_GRAYSCALE;
    } else {
        d.Kind = okBGR;
        info.out_color_space = JCS_EXT_BGR;
    }
    if (!StartStep(&d)) RaiseJPEGError(d.Failure);

    auto image = std::make_unique<TDIBImage>();
    image->DeviceDependent = false;
    image->BitCount = (d.Kind == okBGR || d.Kind == okCMYK) ? 24 : 8;
    image->Width = static_cast<int>(info.output_width);
    image->Height = static_cast<int>(info.output_height);
    if (d.Kind == okGray) {
        image->ColorTable = GrayTable(256, nullptr);
    } else if (d.Kind == okIndexed) {
        const int count = std::clamp(info.actual_number_of_colors, 0, 256);
        if (info.out_color_components == 1) {
            image->ColorTable = GrayTable(count, info.colormap[0]);
        } else {
            image->ColorTable.resize(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i)
                image->ColorTable[static_cast<std::size_t>(i)] = {info.colormap[2][i], info.colormap[1][i],
                                                                   info.colormap[0][i], 0};
        }
    }
    if (d.Kind == okGray || d.Kind == okIndexed) image->Palette = ToPalette(image->ColorTable);
    image->AllocatePixels();

    const std::size_t rowBytes = std::size_t(image->Width) * std::size_t(image->BitCount / 8);
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(image->Height));
    for (int y = 0; y < image->Height; ++y) {
        rows[static_cast<std::size_t>(y)] = image->Row(y);
        // The padding is the only part the decoder does not write.
        std::memset(image->Row(y) + rowBytes, 0, static_cast<std::size_t>(image->Stride) - rowBytes);
    }
    std::vector<unsigned char> scratch(d.Kind == okCMYK ? std::size_t(info.output_width) * 4 : 0);
    d.Rows = rows.data();
    d.Scratch = scratch.data();
    if (!ReadRowsStep(&d)) RaiseJPEGError(d.Failure);

    if (d.Kind == okCMYK && EightBitOutput) image = ToColourCube(*image);
    return image;
}

// Reads the start of the stream, as many bytes as libjpeg needs for the
// header and never the whole of a long file: the first 64 KiB, then a four
// times longer start, at worst the whole file. Header gets the decompressor
// once its header is read; Data the bytes read.
template <typename THeaderUse>
void ReadHeaderPrefix(TStream& Stream, THeaderUse&& Use) {
    const std::int64_t count = Stream.Remaining();
    CheckJPEGFileSize(count);
    if (count == 0) return;
    std::vector<unsigned char> data;
    for (std::int64_t size = std::min<std::int64_t>(count, 65536);; size = std::min(count, size * 4)) {
        const std::int64_t had = static_cast<std::int64_t>(data.size());
        data.resize(static_cast<std::size_t>(size));
        Stream.ReadBlock(data.data() + had, size - had);
        TDecompressorOwner owner;
        TDecompressor& d = owner.D;
        d.Data = data.data();
        d.Size = static_cast<unsigned long>(size);
        d.Prefix = size < count;
        if (ReadHeaderStep(&d)) {
            Use(d, std::span<const std::uint8_t>(data.data(), data.size()));
            return;
        }
        if (!d.Failure.PrefixEnded) RaiseJPEGError(d.Failure);
    }
}

}  // namespace

void TJPEGImage::Decode() const {
    TMemoryStream* data = FImage->Data.get();
    bool progressive = false;
    auto image = DecodeFile(data ? static_cast<const unsigned char*>(data->Memory()) : nullptr,
                            data ? static_cast<unsigned long>(data->Size()) : 0, EightBitOutput, Limits, progressive);
    // Cached only once whole, so a failed decoding is retried, never
    // mistaken for an empty picture.
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetImage(std::move(image));
    FBitmap = std::move(bitmap);
}

void DecodeJPEGImage(TStream& Stream, TDecodedImage& Image, TFormatMemory& Memory, const TDecodeOptions& Options) {
    const std::int64_t count = Stream.Remaining();
    CheckJPEGFileSize(count);
    std::vector<unsigned char> file(static_cast<std::size_t>(count));
    if (count != 0) Stream.ReadBlock(file.data(), count);
    auto image = DecodeFile(count != 0 ? file.data() : nullptr, static_cast<unsigned long>(count),
                            ScreenBitsPerPixel() <= 8, Options.Limits, Memory.JPEGProgressive, Options.MinWidth,
                            Options.MinHeight, &Image.Reduction);
    Image.Picture.SetImage(std::move(image));
    Image.Metadata = ReadJPEGMetadata(file);
}

void ReadJPEGProgressive(TStream& Stream, bool& Progressive) {
    ReadHeaderPrefix(Stream, [&](const TDecompressor& d, std::span<const std::uint8_t>) { Progressive = d.MultipleScans; });
}

TImageHeader ReadJPEGHeader(TStream& Stream, TFormatMemory& Memory) {
    TImageHeader header;
    ReadHeaderPrefix(Stream, [&](const TDecompressor& d, std::span<const std::uint8_t> data) {
        Memory.JPEGProgressive = d.MultipleScans;
        header.Width = static_cast<int>(d.Info.image_width);
        header.Height = static_cast<int>(d.Info.image_height);
        // Every segment before the first scan lies within what was read.
        header.Orientation = ExifOrientation(ReadJPEGMetadata(data).Exif);
    });
    return header;
}

void TJPEGImage::Compress() {
    auto record = std::make_shared<TJPEGData>();
    record->Data = std::make_unique<TMemoryStream>();
    if (!FBitmap || FBitmap->Width() == 0 || FBitmap->Height() == 0) {
        FImage = record;
        return;
    }
    record->Width = FBitmap->Width();
    record->Height = FBitmap->Height();

    TBitmap temporary;
    temporary.Assign(FBitmap.get());
    temporary.SetPixelFormat(px24bit);
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(temporary.Height()));
    for (int y = 0; y < temporary.Height(); ++y)
        // libjpeg only reads the rows it is given.
        rows[static_cast<std::size_t>(y)] = const_cast<JSAMPROW>(temporary.ScanlineRead(y));

    TCompressorOwner owner;
    TCompressor& c = owner.C;
    c.Rows = rows.data();
    c.Width = static_cast<JDIMENSION>(temporary.Width());
    c.Height = static_cast<JDIMENSION>(temporary.Height());
    c.Quality = Quality;
    c.Progressive = ProgressiveOutput;
    const std::vector<std::vector<JOCTET>> segments = MetadataSegments(Metadata);
    std::vector<TMarkerSegment> markers;
    for (const auto& segment : segments)
        markers.push_back({segment.front(), segment.data() + 1, static_cast<unsigned>(segment.size() - 1)});
    c.Markers = markers.data();
    c.MarkerCount = markers.size();
    if (!CompressStep(&c)) RaiseJPEGError(c.Failure);

    record->Data->WriteBlock(c.Dest.Buffer, static_cast<std::int64_t>(c.Dest.Size));
    record->Data->SetPosition(0);
    FImage = record;
}

TImageMetadata TJPEGImage::ReadMetadata() const {
    TMemoryStream* data = FImage->Data.get();
    if (data == nullptr || data->Size() == 0) return {};
    return ReadJPEGMetadata({data->Memory(), static_cast<std::size_t>(data->Size())});
}

void TJPEGImage::SaveToStream(TStream& Stream) {
    if (!HasData()) Compress();
    TMemoryStream& data = *FImage->Data;
    // WriteBlock: a short write (a full disk) must not pass for a saved file.
    Stream.WriteBlock(data.Memory(), data.Size());
}

std::uint8_t JPEGQualityByte(float Value) {
    if (std::isnan(Value)) return 0;
    return static_cast<std::uint8_t>(std::clamp(std::trunc(Value), 0.0f, 255.0f));
}

}  // namespace skorvan
