#include "app/ProcessMemory.h"

#include <malloc.h>

namespace skorvan {

namespace {
constexpr int KeptBytes = 256 << 20;
}

void KeepFreedPictureMemory() {
    // Both settings are hints: a C library that refuses them keeps its own.
    mallopt(M_MMAP_THRESHOLD, KeptBytes);
    mallopt(M_TRIM_THRESHOLD, KeptBytes);
}

}  // namespace skorvan
