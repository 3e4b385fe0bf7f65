// How the process's allocator treats the large, short-lived buffers of a
// batch: each picture's planes and rows.
#pragma once

namespace skorvan {

// Keeps buffers up to a few hundred megabytes in the heap once freed, for
// the next picture, instead of mapping them anew: a fresh mapping costs a
// page fault and the kernel's clearing for every page, and libraries that
// clear their planes themselves then touch each page twice (a quarter of a
// HEIC batch's time). Larger pictures are still mapped and given back whole.
// Call once, before the first picture.
void KeepFreedPictureMemory();

}  // namespace skorvan
