/*
 * Serves reads from a 64 KiB block of the source and goes back to the source only when the
 * position leaves that block or a large read bypasses it. Seek changes only the position kept
 * here; Read repositions the source before each fetch, and the destructor hands the final position
 * back. The size is taken once, at construction, and bounds every read.
 */
#include "png/PNGReadStream.h"

#include <algorithm>
#include <cstring>

#include "image/SysUtils.h"

namespace skorvan {

TPNGReadStream::TPNGReadStream(TStream& Source)
    : FSource(Source), FSize(Source.Size()), FPosition(Source.Position()), FBlock(BlockSize) {}

TPNGReadStream::~TPNGReadStream() {
    try {
        FSource.Seek(FPosition, soBeginning);
    } catch (...) {
        // Positioning a stream we only read cannot lose data.
    }
}

std::int64_t TPNGReadStream::Read(void* Buffer, std::int64_t Count) {
    auto* out = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    while (done < Count && FPosition < FSize) {
        // Seeking keeps the block, so a short jump either way inside it needs no source read. The
        // initial length of 0 makes the first read miss.
        if (FPosition < FBlockStart || FPosition >= FBlockStart + FBlockLength) {
            const std::int64_t want = Count - done;
            // Large reads go straight to the caller's buffer.
            if (want >= BlockSize) {
                FSource.Seek(FPosition, soBeginning);
                const std::int64_t got = FSource.Read(out + done, want);
                if (got <= 0) break;
                FPosition += got;
                done += got;
                continue;
            }
            FSource.Seek(FPosition, soBeginning);
            const std::int64_t got = FSource.Read(FBlock.data(), BlockSize);
            FBlockStart = FPosition;
            FBlockLength = std::max<std::int64_t>(got, 0);
            if (FBlockLength == 0) break;
        }
        // With a block at 0 of 65536 bytes and the position at 65530, a request for 10 bytes
        // copies 6 here and the next turn fetches the rest.
        const std::int64_t n = std::min(Count - done, FBlockStart + FBlockLength - FPosition);
        std::memcpy(out + done, FBlock.data() + (FPosition - FBlockStart), static_cast<std::size_t>(n));
        FPosition += n;
        done += n;
    }
    return done;
}

std::int64_t TPNGReadStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    const std::int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : FSize;
    // As a file does: a position before the start is refused, one past the end kept.
    if (base + Offset < 0) return -1;
    FPosition = base + Offset;
    return FPosition;
}

void TPNGReadStream::SetSize(std::int64_t) { throw EStreamError(SWriteError); }

}  // namespace skorvan
