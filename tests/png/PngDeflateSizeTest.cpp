// The image data the writer compresses: any deflate may stand in for zlib's,
// but the stream must read back as the filtered rows and be no larger than
// zlib's at level 7 (the level the program writes) for the same rows. Every
// picture of the corpus that decodes is written as the job writes results.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/Codecs.h"
#include "png/PNGObject.h"
#include "tests/png/PngFixtures.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;

namespace {

// The zlib stream of a file's IDAT chunks, in order.
Bytes IdatStream(const Bytes& file) {
    Bytes z;
    for (std::size_t pos = 8; pos + 12 <= file.size();) {
        const std::uint32_t length = GetBE(file, pos);
        if (std::memcmp(&file[pos + 4], "IDAT", 4) == 0)
            z.insert(z.end(), file.begin() + std::ptrdiff_t(pos + 8), file.begin() + std::ptrdiff_t(pos + 8 + length));
        pos += 12 + std::size_t(length);
    }
    return z;
}

// The whole of a zlib stream, or nothing when zlib does not read it to its end.
Bytes InflateAll(const Bytes& z, std::size_t expected) {
    Bytes out(expected + 1);
    uLongf size = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &size, z.data(), static_cast<uLong>(z.size())) != Z_OK) return {};
    out.resize(size);
    return out;
}

}  // namespace

TEST(PngDeflate, NoLargerThanZlibAtLevelSevenOverTheCorpus) {
    std::uint64_t ours = 0, zlib7 = 0;
    int written = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TestData(""))) {
        if (!entry.is_regular_file()) continue;
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        const TImageFormat* codec = FindFormatByExtension(DefaultFormats(), ext);
        if (codec == nullptr) continue;
        TDecodedImage source;
        TFormatMemory memory;
        try {
            DecodeFile(DefaultFormats(), *codec, entry.path().string(), source, memory, TDecodeOptions{});
        } catch (const std::exception&) {
            continue;  // damaged files of the corpus
        }
        if (source.Picture.Width() == 0 || source.Picture.Height() == 0) continue;
        SCOPED_TRACE(entry.path().string());
        TBitmap result;
        result.Assign(&source.Picture);
        result.SetPixelFormat(px24bit);  // as the resampler delivers every result
        TPNGObject png;
        png.Assign(&result);
        const Bytes file = SavePng(png);
        const Bytes z = IdatStream(file);
        const std::size_t rows = std::size_t(result.Height()) * (1 + 3 * std::size_t(result.Width()));
        const Bytes raw = InflateAll(z, rows);
        ASSERT_EQ(raw.size(), rows);
        const Bytes reference = Zlib(raw, 7);
        EXPECT_LE(z.size(), reference.size());
        ours += z.size();
        zlib7 += reference.size();
        ++written;
    }
    EXPECT_GT(written, 0);
    std::cout << written << " pictures: image data " << ours << " bytes, zlib level 7 " << zlib7 << " bytes\n";
}
