/*
 * Checks the support layer under the image code: text formatting, the memory and file streams, and
 * the size arithmetic applied to image dimensions. The stream tests drive one object through a run
 * of writes, seeks and reads, so an expectation depends on the position and size left by the lines
 * before it. Where the error text matters, the call goes through MessageOf, which hands back the
 * caught exception's message. The limit tests work on plain numbers and try values on both sides
 * of the boundaries.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "image/Classes.h"
#include "image/Limits.h"
#include "image/SysUtils.h"
#include "support/TestSupport.h"

using namespace skorvan;

namespace {

// An exception outside E's family leaves this helper and fails the calling test. If f returns
// normally, the failure is recorded here and the empty result makes the caller's comparison fail
// too.
template <class E, class F>
std::string MessageOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.Message;
    }
    ADD_FAILURE() << "no exception of the expected class";
    return {};
}

}  // namespace

TEST(Format, ReplacesPlaceholdersInOrder) {
    EXPECT_EQ(Format(SAssignError, {"TGIFImage", "TBitmap"}), "Cannot assign a TGIFImage to a TBitmap");
    // A doubled percent sign yields one literal percent and uses up no argument, so "x" still
    // reaches %s.
    EXPECT_EQ(Format("%d%% of %s", {"50", "x"}), "50% of x");
    // A placeholder with no argument left turns into empty text, not an error.
    EXPECT_EQ(Format("%s and %s", {"one"}), "one and ");
}

TEST(MemoryStream, ReadsWritesAndSeeks) {
    TMemoryStream s;
    const char text[] = "abcdef";
    EXPECT_EQ(s.Write(text, 6), 6);
    EXPECT_EQ(s.Size(), 6);
    EXPECT_EQ(s.Capacity(), 8192);  // grows in whole steps
    s.SetPosition(4);
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, 8), 2);  // fewer at the end, no error
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(s.Read(buf, 8), 0);
    s.SetPosition(100);  // past the end: reads nothing
    EXPECT_EQ(s.Read(buf, 1), 0);
    s.SetPosition(10);  // writing past the end fills the gap with zeros
    // With 6 bytes stored and the position at 10, bytes 6 to 9 form the gap. The write ends at 11,
    // and byte 7 samples the gap.
    s.Write("z", 1);
    EXPECT_EQ(s.Size(), 11);
    EXPECT_EQ(s.Memory()[7], 0);
    s.SetSize(3);
    // Shrinking below the position pulls it back to the new end, so the next write appends after
    // "abc".
    EXPECT_EQ(s.Position(), 3);
    const std::vector<char> big(8200, 'x');
    s.Write(big.data(), 8200);  // crossing a step boundary keeps the data
    // 3 + 8200 = 8203 bytes exceed one step of 8192, so two steps are needed.
    EXPECT_EQ(s.Capacity(), 16384);
    EXPECT_EQ(std::memcmp(s.Memory(), "abc", 3), 0);
}

TEST(MemoryStream, BlocksRaiseOnShortData) {
    TMemoryStream s;
    s.Write("abc", 3);
    s.SetPosition(0);
    char buf[4];
    EXPECT_EQ(MessageOf<EReadError>([&] { s.ReadBlock(buf, 4); }), "Stream read error");
    s.SetPosition(0);
    s.ReadBlock(buf, 0);  // a count of 0 reads nothing
    EXPECT_EQ(s.Position(), 0);
    s.ReadBlock(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
}

TEST(MemoryStream, CopyBytesCopiesCountOrEverything) {
    TMemoryStream source;
    std::vector<char> data(200000);
    // 7 is odd, so the bytes run through all 256 values before repeating, and a copy shifted by a
    // few bytes compares unequal.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    source.Write(data.data(), static_cast<std::int64_t>(data.size()));
    source.SetPosition(5);

    TMemoryStream part;
    EXPECT_EQ(part.CopyBytes(source, 100000), 100000);  // crosses 61440-byte pieces
    EXPECT_EQ(std::memcmp(part.Memory(), data.data() + 5, 100000), 0);

    TMemoryStream all;
    // The source stands at 100005 here. Without a rewind only the last 99995 bytes would arrive.
    EXPECT_EQ(all.CopyBytes(source, 0), 200000);  // 0: all of it from the start
    EXPECT_EQ(std::memcmp(all.Memory(), data.data(), data.size()), 0);

    source.SetPosition(199990);
    TMemoryStream tooMuch;
    EXPECT_THROW(tooMuch.CopyBytes(source, 20), EReadError);
}

TEST(FileStream, OpenAndCreateErrorsNameTheFile) {
    test::TempDir dir;
    const std::string missing = dir.File("missing.bmp");
    EXPECT_EQ(MessageOf<EFOpenError>([&] { TFileStream f(missing, fmOpenRead | fmShareDenyWrite); }),
              "Cannot open file " + missing);
    const std::string noFolder = dir.File("no/such/folder.bmp");
    EXPECT_EQ(MessageOf<EFCreateError>([&] { TFileStream f(noFolder, fmCreate); }),
              "Cannot create file " + noFolder);
}

TEST(FileStream, CreateReplacesAndReadsBack) {
    test::TempDir dir;
    const std::string name = dir.File("a.bin");
    test::WriteFileBytes(name, std::vector<unsigned char>(100, 1));
    {
        // The inner scope ends this stream before the file is opened again. A size of 3 afterwards
        // shows that the 100 old bytes were dropped, not partly overwritten.
        TFileStream f(name, fmCreate);
        f.WriteBlock("xyz", 3);
    }
    TFileStream f(name, fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(f.Size(), 3);
    char buf[4];
    EXPECT_EQ(f.Read(buf, 4), 3);
    EXPECT_EQ(f.Read(buf, 4), 0);
}

TEST(FileStream, RefusesFoldersAndPipes) {
    test::TempDir dir;
    // A named pipe would block a reader forever; a folder is no image.
    const std::string fifo = dir.File("pipe.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(TFileStream(fifo, fmOpenRead | fmShareDenyWrite), EFOpenError);
    EXPECT_THROW(TFileStream(dir.Path(), fmOpenRead | fmShareDenyWrite), EFOpenError);
}

TEST(Limits, ImageSizeBoundaries) {
    struct Case {
        std::int64_t w, h;
        bool ok;
    };
    const Case cases[] = {
        {1, 1, true},
        {std::int64_t{1} << 28, 1, true},
        {1, std::int64_t{1} << 28, true},
        {16384, 16384, true},
        {(std::int64_t{1} << 28) + 1, 1, false},
        {16385, 16384, false},
        {std::int64_t{1} << 29, 1, false},
        {0x7FFFFFFF, 0x7FFFFFFF, false},
    };
    // The limit is 2^28 pixels in any shape: 16384 x 16384 is exactly that, and 16385 x 16384 is
    // above it.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        if (c.ok)
            EXPECT_NO_THROW(CheckImageSize(c.w, c.h));
        else
            EXPECT_THROW(CheckImageSize(c.w, c.h), EImageTooLarge);
    }
    EXPECT_THROW(CheckImageSize(0, 5), EInvalidGraphic);
    EXPECT_THROW(CheckImageSize(5, -1), EInvalidGraphic);
}

TEST(Limits, RowAndImageBytes) {
    // Rows are padded to 4 bytes by default: 3 pixels of 24 bits take 9 bytes, rounded up to 12.
    // The third argument of 1 below removes the padding, so 5 stays 5.
    EXPECT_EQ(CheckedRowBytes(3, 24), 12);
    EXPECT_EQ(CheckedRowBytes(127, 1), 16);
    EXPECT_EQ(CheckedRowBytes(127, 4), 64);
    EXPECT_EQ(CheckedRowBytes(5, 8, 1), 5);
    EXPECT_EQ(CheckedImageBytes(3, 2, 24), 24);
    // The largest accepted 32-bit image still fits the byte limit.
    EXPECT_EQ(CheckedImageBytes(std::int64_t{1} << 14, std::int64_t{1} << 14, 32), std::int64_t{1} << 30);
    EXPECT_THROW(CheckedRowBytes(0x7FFFFFFF, 32), EImageTooLarge);
    EXPECT_THROW(CheckedImageBytes(0x7FFFFFFF, 0x7FFFFFFF, 32), EImageTooLarge);
    // A negative width is reported as too large here, whereas CheckImageSize raises
    // EInvalidGraphic for one.
    EXPECT_THROW(CheckedRowBytes(-1, 24), EImageTooLarge);
}
