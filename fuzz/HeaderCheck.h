// The header read of a format's row over the same bytes as the decode: it
// must stay inside the input, and where the decode gave a picture, the
// header must have read and must give that picture's size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "image/ImageFormat.h"
#include "image/SysUtils.h"

namespace skorvan::fuzz {

inline void CheckHeader(const char* Target, const TImageFormat& Format, const std::uint8_t* Data, std::size_t Size,
                        const TBitmap* Decoded) {
    TMemoryStream in;
    if (Size > 0) in.WriteBlock(Data, static_cast<std::int64_t>(Size));
    in.SetPosition(0);
    TFormatMemory memory;
    const bool picture = Decoded != nullptr && !Decoded->Empty();
    try {
        const TImageHeader header = Format.ReadHeader(in, memory, TDecodeLimits{});
        if (picture && (header.Width != Decoded->Width() || header.Height != Decoded->Height())) {
            std::fprintf(stderr, "%s: the header gives %d x %d, the decode %d x %d\n", Target, header.Width,
                         header.Height, Decoded->Width(), Decoded->Height());
            std::abort();
        }
    } catch (const Exception& e) {
        if (picture) {
            std::fprintf(stderr, "%s: the header read refused a file that decodes: %s\n", Target, e.what());
            std::abort();
        }
    }
}

}  // namespace skorvan::fuzz
