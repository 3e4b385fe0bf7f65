/*
 * Steps through the chunks of a RIFF container with a caller-supplied read function and notes
 * where the metadata and the first animation frame lie, without decoding any pixels. A wrong
 * signature or a wrong first chunk raises EWebP, while a later chunk that is cut short just ends
 * the walk and keeps what was found before it. Offsets in the result count from the start of the
 * file, so callers can read the payloads directly.
 */
#include "WebPCodec.h"

#include <algorithm>

#include "image/Pixels.h"

namespace skorvan {

namespace {

// The first character goes into the lowest byte, so that the value equals what GetLE32 reads from
// the file: "RIFF" gives 0x46464952.
constexpr std::uint32_t FourCC(const char (&c)[5]) {
    return std::uint32_t(std::uint8_t(c[0])) | (std::uint32_t(std::uint8_t(c[1])) << 8) |
           (std::uint32_t(std::uint8_t(c[2])) << 16) | (std::uint32_t(std::uint8_t(c[3])) << 24);
}

constexpr std::uint32_t kRIFF = FourCC("RIFF"), kWEBP = FourCC("WEBP"), kVP8 = FourCC("VP8 "),
                        kVP8L = FourCC("VP8L"), kVP8X = FourCC("VP8X"), kALPH = FourCC("ALPH"),
                        kANMF = FourCC("ANMF"), kEXIF = FourCC("EXIF"), kICCP = FourCC("ICCP");

[[noreturn]] void NotWebP() { throw EWebP(Format(SWebPError, {"not a WebP file"})); }

std::uint32_t GetLE24(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16); }

}  // namespace

TWebPChunks WalkWebPChunks(const TWebPRead& Read, std::int64_t Size) {
    std::uint8_t head[12];
    if (Size < 12 || !Read(0, head, 12)) NotWebP();
    if (pixels::GetLE32(head) != kRIFF || pixels::GetLE32(head + 8) != kWEBP) NotWebP();
    // Bytes after the RIFF chunk do not belong to the image.
    const std::int64_t end = std::min<std::int64_t>(Size, 8 + std::int64_t{pixels::GetLE32(head + 4)});
    TWebPChunks chunks;
    bool imageSeen = false;
    std::int64_t at = 12;
    for (int n = 0; n < MaxWebPChunks && at + 8 <= end; ++n) {
        std::uint8_t header[8];
        if (!Read(at, header, 8)) break;
        const std::uint32_t id = pixels::GetLE32(header);
        const std::int64_t size = pixels::GetLE32(header + 4);
        const std::int64_t payload = at + 8;
        // The first chunk says what the file is even when the file ends inside it.
        if (n == 0) {
            chunks.FirstChunk = id;
            if (id != kVP8 && id != kVP8L && id != kVP8X) NotWebP();
            if (id == kVP8X) {
                std::uint8_t x[10];
                // The flags and canvas size are needed at once, so a VP8X payload cut short is
                // refused here instead of ending the walk quietly.
                if (size < 10 || end - payload < 10 || !Read(payload, x, 10)) NotWebP();
                chunks.Extended = true;
                chunks.AlphaFlag = (x[0] & 0x10) != 0;
                chunks.AnimationFlag = (x[0] & 0x02) != 0;
                // The canvas sides are stored less one in 24 bits: bytes 7F 07 00 read as 1919 and
                // give a width of 1920.
                chunks.CanvasWidth = static_cast<int>(GetLE24(x + 4)) + 1;
                chunks.CanvasHeight = static_cast<int>(GetLE24(x + 7)) + 1;
            }
        }
        // Past this check the payload lies wholly before end, so the offsets recorded below can
        // index a buffer of the whole file.
        if (size > end - payload) break;
        if (id == kVP8 || id == kVP8L) imageSeen = true;
        // ALPH chunks nested in an ANMF frame are not seen here, since the walk steps over that
        // payload whole.
        if (id == kALPH && !imageSeen) chunks.AlphaChunk = true;
        if (id == kANMF && chunks.FirstFrameEnd == 0) chunks.FirstFrameEnd = payload + size;
        // An empty EXIF chunk leaves the size at 0, so a later one with content is still taken.
        if (id == kEXIF && chunks.ExifSize == 0) {
            chunks.ExifOffset = payload;
            chunks.ExifSize = size;
        }
        if (id == kICCP && chunks.ICCSize == 0) {
            chunks.ICCOffset = payload;
            chunks.ICCSize = size;
        }
        // Chunks are padded to an even length.
        at = payload + size + (size & 1);
    }
    return chunks;
}

}  // namespace skorvan
