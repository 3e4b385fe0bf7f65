// How large an accepted image a fuzz run decodes. A few bytes can declare up
// to 2^28 pixels, which cost seconds per input under the sanitizers, so the
// short runs in CI skip declared sizes above 2^22 pixels (16 MiB at 32 bits)
// and stay fast and free of timeouts. Sizes above the project's limit always
// run, since they must be refused before anything is allocated. A hunting
// run sets SKORVAN_FUZZ_MAX_PIXELS (up to 268435456, the limit itself) and
// relies on the fuzz script's memory limits instead.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "image/Limits.h"

namespace skorvan::fuzz {

inline std::int64_t MaxDecodedPixels() {
    static const std::int64_t value = [] {
        const char* text = std::getenv("SKORVAN_FUZZ_MAX_PIXELS");
        return text != nullptr ? std::strtoll(text, nullptr, 0) : std::int64_t{1} << 22;
    }();
    return value;
}

// True for a declared size that this run leaves out.
inline bool SkipDeclared(std::int64_t Pixels) { return Pixels > MaxDecodedPixels() && Pixels <= MaxImagePixels; }

}  // namespace skorvan::fuzz
