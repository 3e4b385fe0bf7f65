// A read-only view of a stream that reads it in large blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "image/Classes.h"

namespace skorvan {

// A PNG is read in pieces of a few bytes (chunk heads, CRCs, small chunks);
// on a file stream each would be a system call, and asking the size one more
// per chunk. This reads the source in blocks and knows its size, so a file of
// many small chunks costs no more than its bytes. On destruction the source is
// left at the position reached here.
class TPNGReadStream : public TStream {
public:
    explicit TPNGReadStream(TStream& Source);
    ~TPNGReadStream() override;
    TPNGReadStream(const TPNGReadStream&) = delete;
    TPNGReadStream& operator=(const TPNGReadStream&) = delete;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(std::int64_t) override;

private:
    static constexpr std::int64_t BlockSize = 64 * 1024;

    TStream& FSource;
    std::int64_t FSize;
    std::int64_t FPosition;
    std::vector<std::uint8_t> FBlock;
    std::int64_t FBlockStart = 0;  // source offset of FBlock[0]
    std::int64_t FBlockLength = 0;
};

}  // namespace skorvan
