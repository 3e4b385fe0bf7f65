// A whole-buffer inflate of a zlib stream into an exact number of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace skorvan {

// Inflates the zlib stream In into exactly Out.size() bytes. True only when
// a streaming zlib inflate, fed In in the pieces that end at PieceEnds
// (ascending, the last one In.size()) and asked for Out.size() bytes, gives
// these bytes without an error - including what it judges after the last
// byte with the rest of the piece it holds (the next code, block headers, the
// Adler-32 when the stream ends there). False means "not sure": damaged,
// short, or a case this decoder leaves to zlib (a preset dictionary, an
// incomplete code); the caller then asks zlib. Out may be clobbered then.
bool InflateExact(std::span<const std::uint8_t> In, std::span<const std::size_t> PieceEnds, std::span<std::uint8_t> Out);

}  // namespace skorvan
