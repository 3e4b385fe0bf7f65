// One entry's way on a worker: decode once, orient, size, resample,
// encode into an atomic file; or, for a dry run, its line from the header.
#pragma once

#include <string>

#include "app/Codecs.h"
#include "app/JobPlan.h"

namespace skorvan {

// What the entry would do, in one line, from its header alone: source and
// its size (upright), result and its size, and what its result path meets.
// Raises what reading the header raised.
std::string DescribeEntry(const TEntryPlan& Plan);

// Resizes one entry and writes its result; raises on any failure, leaving
// no file behind for it. Everything it uses is its own.
void ResizeEntry(const TFormatTable& Formats, const TEntryPlan& Plan);

}  // namespace skorvan
