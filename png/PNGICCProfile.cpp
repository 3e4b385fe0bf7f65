// The embedded colour profile: read from an iCCP chunk of a loaded file,
// written as one iCCP chunk right after the header.
#include <algorithm>
#include <zlib.h>

#include "image/Metadata.h"
#include "png/PNGInternal.h"
#include "png/PNGObject.h"

namespace skorvan {

namespace {
constexpr TChunkName ICCPName = {'i', 'C', 'C', 'P'};
constexpr char ProfileName[] = "ICC Profile";
}  // namespace

std::vector<std::uint8_t> ReadPNGICCProfile(const TPNGObject& PNG) {
    for (std::uint32_t i = 0; i < PNG.Chunks.Count(); ++i) {
        const TChunk& chunk = *PNG.Chunks.GetItem(i);
        if (chunk.ChunkName != ICCPName) continue;
        // A name of 1 to 79 bytes, its NUL, compression method 0, a zlib stream.
        const std::uint8_t* d = chunk.ChunkData.data();
        const std::size_t size = chunk.ChunkDataSize;
        const std::size_t nul = static_cast<std::size_t>(std::find(d, d + std::min<std::size_t>(size, 80), 0) - d);
        if (nul == 0 || nul >= std::min<std::size_t>(size, 80) || nul + 2 > size || d[nul + 1] != 0) return {};
        std::vector<std::uint8_t> profile;
        z_stream z{};
        if (inflateInit(&z) != Z_OK) return {};
        z.next_in = const_cast<std::uint8_t*>(d + nul + 2);
        z.avail_in = static_cast<uInt>(size - nul - 2);
        std::uint8_t buffer[16384];
        int r = Z_OK;
        // Inflated no further than the largest profile kept, however
        // small the chunk: a bomb stops there.
        while (r == Z_OK && profile.size() <= MaxICCProfileBytes) {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            r = inflate(&z, Z_NO_FLUSH);
            profile.insert(profile.end(), buffer, buffer + (sizeof buffer - z.avail_out));
            if (r == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream ended early
        }
        inflateEnd(&z);
        if (r != Z_STREAM_END || profile.size() > MaxICCProfileBytes) return {};
        return profile;
    }
    return {};
}

void WritePNGICCProfile(TStream& Stream, const std::vector<std::uint8_t>& Profile, int Level) {
    if (Profile.empty() || Profile.size() > MaxICCProfileBytes) return;
    std::vector<std::uint8_t> data(ProfileName, ProfileName + sizeof ProfileName);  // with its NUL
    data.push_back(0);  // deflate
    uLongf packed = compressBound(static_cast<uLong>(Profile.size()));
    const std::size_t head = data.size();
    data.resize(head + packed);
    if (compress2(data.data() + head, &packed, Profile.data(), static_cast<uLong>(Profile.size()), Level) != Z_OK)
        return;
    data.resize(head + packed);
    WriteChunk(Stream, ICCPName, data.data(), static_cast<std::uint32_t>(data.size()));
}

}  // namespace skorvan
