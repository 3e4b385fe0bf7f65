// Reading GIF streams: what the reader tolerates, what it warns about, the
// errors that end a load, the extension classes and the size limits.

#include <gtest/gtest.h>

#include <filesystem>

#include "GIFFixtures.h"
#include "image/SysUtils.h"

using namespace skorvan;
using namespace skorvan::giftest;

namespace {

// Loads hand-built GIF byte strings into TGIFImage and checks the frames, extensions, warnings and
// exceptions that come of them. Base is a complete file with one frame of these two pixels, while
// Start and Frame supply its parts so that a test can put odd bytes between them. Load collects
// warnings and LoadError returns the text of the error. Where a test ends by comparing frame
// pixels with BasePixels, it shows that the reader was still in step with the stream after the odd
// bytes. TwoFrames serves the last two tests, which look at what follows a frame whose codes end
// early.
const std::vector<int> BasePixels = {1, 2};
Bytes Base() { return SimpleGif(2, 1, BasePixels); }
// Relies on the trailer being the last byte of Base, so that blocks can be appended where it
// stood.
Bytes BaseWithoutTrailer() {
    Bytes b = Base();
    b.pop_back();
    return b;
}
// One row, as wide as the list is long. Minimum code size 2 allows pixel values 0 to 3, which
// matches the four colours of Start.
Bytes Frame(const std::vector<int>& pixels = BasePixels) {
    return Descriptor(0, 0, static_cast<int>(pixels.size()), 1) + ImageData(2, pixels);
}
// Takes 13 bytes of header and 4 * 3 of colours; offsets into files built on it count from there.
Bytes Start() { return Header(2, 1, 0x81) + ColorTable(4); }

struct TReadCase {
    const char* Name;
    Bytes File;
    int Frames;
    std::vector<std::string> Warnings;
};

TEST(GIFReader, ToleratesOddButReadableStreams) {
    const Bytes comment = {0x21, 0xFE, 3, 'a', 'b', 'c', 0};
    Bytes badIntroducer = Start() + GraphicControl() + Frame();
    // 13 bytes of header, 12 of colours and 8 of graphic control come before it. The reader warns
    // about the wrong byte but goes on to read the frame.
    badIntroducer[13 + 12 + 8] = 0x99;  // the frame's separator
    // The cases share a 2 x 1 screen and a first frame of BasePixels, so the checks after loading
    // are the same for all of them, including the frame whose descriptor says 0 x 7.
    const std::vector<TReadCase> cases = {
        {"plain", Base(), 1, {}},
        {"four-byte prefix", Bytes{1, 2, 3, 4} + Base(), 1, {}},
        {"lower-case signature", Header(2, 1, 0x81, 0, 0, "gif89a") + ColorTable(4) + Frame() + Bytes{0x3B}, 1, {}},
        {"unknown version", Header(2, 1, 0x81, 0, 0, "GIF12x") + ColorTable(4) + Frame() + Bytes{0x3B}, 1, {}},
        {"zero bytes between frames", Start() + Frame() + Bytes{0, 0, 0} + Frame({3, 0}) + Bytes{0x3B}, 2, {}},
        {"no trailer", BaseWithoutTrailer(), 1, {}},
        {"unknown block type", BaseWithoutTrailer() + Bytes{0x99, 0x3B}, 1,
         {"Unknown GIF block type", "Invalid Image trailer"}},
        {"byte other than an introducer after an extension", badIntroducer + Bytes{0x3B}, 1,
         {"Invalid extension introducer"}},
        {"frame of width 0 takes the screen size", Start() + Descriptor(0, 0, 0, 7) + ImageData(2, BasePixels) + Bytes{0x3B},
         1, {"Image exceeds Logical Screen size"}},
        {"extensions after the last frame", BaseWithoutTrailer() + comment + Bytes{0x3B}, 2, {}},
    };
    for (const TReadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TGIFImage gif;
        std::vector<std::string> warnings;
        Load(gif, c.File, &warnings);
        EXPECT_EQ(warnings, c.Warnings);
        // Must hold before the first frame is taken below.
        ASSERT_EQ(gif.FrameList.Count(), c.Frames);
        EXPECT_EQ(gif.Width(), 2);
        EXPECT_EQ(gif.Height(), 1);
        const TGIFSubImage& first = gif.FrameList[0];
        EXPECT_EQ(first.Width(), 2);
        EXPECT_EQ(first.Height(), 1);
        EXPECT_EQ(FramePixels(first), BasePixels);
    }
}

TEST(GIFReader, ExtensionsAfterTheLastFrameMakeAFrameWithoutPixels) {
    TGIFImage gif;
    Load(gif, BaseWithoutTrailer() + Bytes{0x21, 0xFE, 2, 'h', 'i', 0, 0x3B});
    ASSERT_EQ(gif.FrameList.Count(), 2);
    TGIFSubImage& last = gif.FrameList[1];
    // The comment has no image to belong to, so the reader gives it a frame of its own, which
    // counts in FrameList but has no pixels.
    EXPECT_TRUE(last.Empty());
    ASSERT_EQ(last.ExtensionBlocks.Count(), 1);
    auto* comment = dynamic_cast<TGIFCommentExtension*>(&last.ExtensionBlocks[0]);
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->TextLines, std::vector<std::string>{"hi"});
}

TEST(GIFReader, ErrorsEndTheLoadWithTheirTexts) {
    // The header of a looping extension without its sub-blocks. In the case that uses it, the
    // sub-block has length 2, the id 1 and a single byte, while the loop count takes two.
    const Bytes netscape = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const struct {
        const char* Name;
        Bytes File;
        std::string Message;
    } cases[] = {
        {"empty stream", {}, "Premature end of data"},
        {"signature and version only", Bytes{'G', 'I', 'F', '8', '9', 'a'}, "Premature end of data"},
        {"no signature", Bytes{'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Invalid GIF signature"},
        {"global table cut short", Header(2, 1, 0x81) + ColorTable(3), "Premature end of data"},
        {"extension label 0x02", Start() + Bytes{0x21, 0x02, 1, 0, 0} + Frame() + Bytes{0x3B}, "Unknown extension type"},
        {"stream ends at the label", Start() + Bytes{0x21}, "Unknown extension type"},
        {"application block size 9", Start() + Bytes{0x21, 0xFF, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0} + Frame(),
         "Unsupported Application Extension block size"},
        {"looping sub-block too short", Start() + netscape + Bytes{2, 1, 5, 0} + Frame(), "Invalid GIF data"},
        {"image descriptor cut short", Start() + Bytes{0x2C, 0, 0}, "Premature end of data"},
        {"minimum code size 12", Start() + Descriptor(0, 0, 2, 1) + Bytes{12, 1, 0, 0}, "Invalid LZW minimum code size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(LoadError(c.File), c.Message);
    }
}

TEST(GIFReader, AFailedLoadRewindsTheStreamAndKeepsTheFramesReadBefore) {
    // The extra byte in front makes the load start at position 1, so going back to the start of
    // the load differs from going back to 0. The label 0x02 after the first frame is what fails.
    const Bytes file = Bytes{'x'} + Start() + Frame() + Bytes{0x21, 0x02, 0} + Frame();
    TMemoryStream s;
    s.WriteBlock(file.data(), static_cast<std::int64_t>(file.size()));
    s.SetPosition(1);
    TGIFImage gif;
    EXPECT_THROW(gif.LoadFromStream(s), GIFException);
    EXPECT_EQ(s.Position(), 1);
    // The frame finished before the error stays in the image; the one after the bad label was
    // never reached.
    ASSERT_EQ(gif.FrameList.Count(), 1);
    EXPECT_EQ(FramePixels(gif.FrameList[0]), BasePixels);
}

TEST(GIFReader, ApplicationExtensionsFindTheirClasses) {
    const Bytes netscape = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const Bytes animexts = {0x21, 0xFF, 11, 'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S', '1', '.', '0'};
    const Bytes xmp = {0x21, 0xFF, 11, 'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P'};

    TGIFImage gif;
    // Loop count 5, a buffering size, and an unknown sub-block id that is skipped.
    Load(gif, Start() + netscape + Bytes{3, 1, 5, 0, 5, 2, 0x10, 0x20, 0, 0, 2, 7, 9, 0} + animexts +
                  Bytes{3, 1, 9, 0, 0} + xmp + Bytes{2, 'a', 'b', 1, 'c', 0} + Frame() + Bytes{0x3B});
    ASSERT_EQ(gif.FrameList.Count(), 1);
    TGIFExtensionList& list = gif.FrameList[0].ExtensionBlocks;
    // One extension for each application block, in file order.
    ASSERT_EQ(list.Count(), 3);
    auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(&list[0]);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->LoopCount, 5);
    // The four size bytes 0x10, 0x20, 0, 0 are read lowest first.
    EXPECT_EQ(loop->BufferingSize, 0x2010u);
    auto* anim = dynamic_cast<TGIFAppExtNSLoop*>(&list[1]);
    // The second identifier is served by the same class as NETSCAPE2.0, and AppIdent keeps which
    // of the two it was.
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->LoopCount, 9);
    EXPECT_TRUE(anim->AppIdent == AppIdentOf("ANIMEXTS1.0"));
    auto* unknown = dynamic_cast<TGIFUnknownAppExtension*>(&list[2]);
    ASSERT_NE(unknown, nullptr);
    EXPECT_TRUE(unknown->AppIdent == AppIdentOf("XMP DataXMP"));
    // Sub-blocks of an unknown application are kept apart as they were in the file, without their
    // length bytes.
    ASSERT_EQ(unknown->RawBlocks.size(), 2u);
    EXPECT_EQ(unknown->RawBlocks[0].BlockBytes, (std::vector<std::uint8_t>{'a', 'b'}));
    EXPECT_EQ(unknown->RawBlocks[1].BlockBytes, (std::vector<std::uint8_t>{'c'}));
}

TEST(GIFReader, ApplicationBlockSizesTenAndAboveElevenAreReadAsUnknown) {
    // Size 10: the 11th identifier byte is the one after the block, read again as data.
    TGIFImage ten;
    Load(ten, Start() + Bytes{0x21, 0xFF, 10, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '1', '2', 1, 'z', 0} + Frame() +
                  Bytes{0x3B});
    ASSERT_EQ(ten.FrameList.Count(), 1);
    auto* a = dynamic_cast<TGIFUnknownAppExtension*>(&ten.FrameList[0].ExtensionBlocks[0]);
    ASSERT_NE(a, nullptr);
    // The 1 is the length byte of the sub-block holding 'z'. It fills the last place of the
    // identifier and must still work as a length, or the 'z' block below would be lost.
    EXPECT_EQ(a->AppIdent.Authentication[2], 1);
    ASSERT_EQ(a->RawBlocks.size(), 1u);
    EXPECT_EQ(a->RawBlocks[0].BlockBytes, std::vector<std::uint8_t>{'z'});
    EXPECT_EQ(FramePixels(ten.FrameList[0]), BasePixels);

    // Size 12: the identifier, one byte more, then data; the file stays readable.
    TGIFImage twelve;
    std::vector<std::string> warnings;
    Load(twelve,
         Start() + Bytes{0x21, 0xFF, 12, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', '!', 3, 1, 5, 0, 0} +
             Frame() + Bytes{0x3B},
         &warnings);
    EXPECT_TRUE(warnings.empty());
    ASSERT_EQ(twelve.FrameList.Count(), 1);
    // The identifier is the looping one, yet with block size 12 the extension must come out as
    // unknown and not as TGIFAppExtNSLoop.
    auto* b = dynamic_cast<TGIFUnknownAppExtension*>(&twelve.FrameList[0].ExtensionBlocks[0]);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->AppIdent == AppIdentOf("NETSCAPE2.0"));
    EXPECT_EQ(FramePixels(twelve.FrameList[0]), BasePixels);
}

TEST(GIFReader, GraphicControlAndTextExtensions) {
    // The 12 record bytes hold left 1, top 2, width 30 and height 8 as two-byte values, then cell
    // size 6 x 8 and colours 1 and 0. A sub-block of five bytes with a zero in the middle follows.
    const Bytes plainText = {0x21, 0x01, 12, 1, 0, 2, 0, 30, 0, 8, 0, 6, 8, 1, 0, 5, 'h', 'e', 0, 'x', 'y', 0};
    TGIFImage gif;
    std::vector<std::string> warnings;
    Load(gif, Start() + GraphicControl(3, 250) + GraphicControl() + plainText + Frame() + Bytes{0x3B}, &warnings);
    EXPECT_TRUE(warnings.empty());
    TGIFSubImage& frame = gif.FrameList[0];
    ASSERT_EQ(frame.ExtensionBlocks.Count(), 3);
    EXPECT_TRUE(frame.HasTransparency);
    // With two graphic controls before a frame the first one counts. ControlExtension points at
    // the object in the list, so it is compared by address.
    ASSERT_EQ(frame.ControlExtension, &frame.ExtensionBlocks[0]);
    EXPECT_EQ(frame.ControlExtension->ControlRecord.DelayTime, 250);
    EXPECT_EQ(frame.TransparentColorIndex(), 3);
    auto* text = dynamic_cast<TGIFTextExtension*>(&frame.ExtensionBlocks[2]);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->TextRecord.Width, 30);
    EXPECT_EQ(text->TextRecord.CellHeight, 8);
    // A line ends at its first zero byte.
    EXPECT_EQ(text->TextLines, std::vector<std::string>{"he"});

    // A graphic control record cut short warns and keeps what was read.
    TGIFImage cut;
    warnings.clear();
    // The block announces four bytes but the stream ends after the flags. Their lowest bit is the
    // transparency flag, which is why HasTransparency is set although no index was read.
    Load(cut, Start() + Bytes{0x21, 0xF9, 4, 1}, &warnings);
    EXPECT_EQ(warnings, std::vector<std::string>{"Premature end of data"});
    ASSERT_EQ(cut.FrameList.Count(), 1);
    EXPECT_TRUE(cut.FrameList[0].HasTransparency);
}

TEST(GIFReader, LoadingAgainReplacesFramesButClearKeepsBackgroundAndAspect) {
    TGIFImage gif;
    Load(gif, Header(2, 1, 0x81, 5, 49) + ColorTable(4) + Frame() + Frame() + Bytes{0x3B});
    EXPECT_EQ(gif.FrameList.Count(), 2);
    // The second file differs in width, background and aspect ratio, so values left over from the
    // first would show.
    Load(gif, Header(3, 1, 0x81, 7, 17) + ColorTable(4) + Frame({0, 1, 2}) + Bytes{0x3B});
    ASSERT_EQ(gif.FrameList.Count(), 1);
    EXPECT_EQ(FramePixels(gif.FrameList[0]), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(gif.ScreenHeader.ScreenDescriptor.BackgroundColorIndex, 7);
    EXPECT_EQ(gif.ScreenHeader.ScreenDescriptor.AspectRatio, 17);

    gif.Clear();
    EXPECT_TRUE(gif.Empty());
    EXPECT_EQ(gif.Width(), 0);
    EXPECT_EQ(gif.ScreenHeader.GlobalColorMap.EntryCount, 0);
    // These are the values of the second load; Clear empties the frames, the size and the colour
    // table but leaves the two fields alone.
    EXPECT_EQ(gif.ScreenHeader.ScreenDescriptor.BackgroundColorIndex, 7);
    EXPECT_EQ(gif.ScreenHeader.ScreenDescriptor.AspectRatio, 17);
}

TEST(GIFReader, SizesAboveThePixelLimitAreRefusedBeforeDecoding) {
    // The first case is too large by its screen, the second by a frame of 400 million pixels on a
    // screen of 100. The file holds hardly any image data, so the size fields alone must cause the
    // refusal.
    const struct {
        const char* Name;
        Bytes File;
    } cases[] = {
        {"logical screen", Header(65535, 65535) + Bytes{0x3B}},
        {"frame on a small screen", Header(10, 10) + Descriptor(0, 0, 20000, 20000) + ImageData(2, {0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TGIFImage gif;
        try {
            Load(gif, c.File);
            ADD_FAILURE() << "loaded";
        } catch (const EImageTooLarge& e) {
            // rfind with position 0 matches at the very start or not at all, so this tests the
            // beginning of the message and leaves the rest open.
            EXPECT_EQ(e.Message.rfind("Image too large", 0), 0u) << e.Message;
        }
    }
}

TEST(GIFReader, FramesTogetherMayNotExceedThePixelLimit) {
    // Each frame alone is allowed; the second would keep more than the limit.
    const Bytes file = Header(16384, 16384) + ColorTable(0) + Descriptor(0, 0, 16384, 16384) + Bytes{2, 0} +
                       Descriptor(0, 0, 1, 1) + ImageData(2, {0}) + Bytes{0x3B};
    TGIFImage gif;
    EXPECT_THROW(Load(gif, file), EImageTooLarge);
    // The refused frame must not have been added.
    EXPECT_EQ(gif.FrameList.Count(), 1);
}

// A 4 x 4 screen whose table gives index i the grey (i, i, i), and two
// frames covering it, a graphic control extension before the second. The
// first frame's codes reach the end code after two pixels (or, with
// FullFirst, after all sixteen).
struct TTwoFrames {
    Bytes File;
    std::size_t FirstFrameEnd;  // the offset just past the first frame's terminator
};
TTwoFrames TwoFrames(bool FullFirst) {
    Bytes greys;
    // Three equal bytes for each of 256 entries. The header flags 0xF7 announce a global table of
    // that size through their low three bits.
    for (int i = 0; i < 256; ++i) greys.insert(greys.end(), 3, static_cast<std::uint8_t>(i));
    const std::vector<int> first = FullFirst ? std::vector<int>(16, 1) : std::vector<int>{1, 2};
    // Ends exactly at the first frame's terminator, so its size is the offset returned as
    // FirstFrameEnd.
    const Bytes head = Header(4, 4, 0xF7) + greys + Descriptor(0, 0, 4, 4) + ImageData(8, first);
    return {head + GraphicControl(-1, 10) + Descriptor(0, 0, 4, 4) + ImageData(8, std::vector<int>(16, 7)) +
                Bytes{0x3B},
            head.size()};
}

// Pillow is the judge: a frame that ends early is decoded as far as its codes
// go, and the next block is read from after the frame's terminator.
TEST(GIFReader, AFrameWhoseCodesEndEarlyKeepsTheFramesAfterItAsPillowReadsThem) {
    const Bytes file = TwoFrames(false).File;
    TGIFImage gif;
    std::vector<std::string> warnings;
    Load(gif, file, &warnings);
    // An end code before the frame is full is no reason for a warning.
    EXPECT_EQ(warnings, std::vector<std::string>{});

    test::TempDir dir;
    const std::string path = dir.File("early.gif");
    test::WriteFileBytes(path, file);
    ASSERT_TRUE(RunPillow("frames", dir.Path(), {path}));
    // An error file in place of the frames means that Pillow could not read the image.
    ASSERT_FALSE(std::filesystem::exists(dir.File("0.err")));
    const Bytes theirs = test::ReadFileBytes(dir.File("0.frames"));
    ASSERT_GE(theirs.size(), 12u);
    // The output starts with three 32-bit numbers, lowest byte first: frame count, width and
    // height. The size check above makes these 12 bytes readable.
    const auto u32 = [&](std::size_t at) {
        return theirs[at] | (theirs[at + 1] << 8) | (theirs[at + 2] << 16) | (std::uint32_t{theirs[at + 3]} << 24);
    };
    ASSERT_EQ(u32(4), 4u);
    ASSERT_EQ(u32(8), 4u);
    ASSERT_EQ(u32(0), 2u) << "Pillow reads two frames";
    // Each frame has 16 pixels of 3 bytes, so two of them end at 12 + 96 = 108.
    ASSERT_EQ(theirs.size(), 12u + 2 * 16 * 3);
    ASSERT_EQ(gif.FrameList.Count(), 2);
    for (int k = 0; k < 2; ++k) {
        const TGIFSubImage& frame = gif.FrameList[k];
        ASSERT_EQ(frame.Pixels.size(), 16u);
        Bytes ours;
        // Pillow gives colours and not indexes, so ours go through the global table; neither frame
        // has a local one. With 256 entries any index byte is in range.
        for (const std::uint8_t index : frame.Pixels) {
            const TGIFColor c = gif.ScreenHeader.GlobalColorMap.Entries[index];
            ours.insert(ours.end(), {c.Red, c.Green, c.Blue});
        }
        // Frame 0 starts at byte 12, frame 1 at 12 + 48 = 60.
        const auto at = theirs.begin() + 12 + k * 16 * 3;
        EXPECT_EQ(ours, Bytes(at, at + 16 * 3)) << "frame " << k;
    }
}

TEST(GIFReader, AFirstFrameLoadLeavesTheStreamRightAfterTheFrame) {
    // The first frame ends by its end code in one case and by running full in the other; both must
    // leave the stream at the same kind of place.
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full first frame" : "first frame ending early");
        const TTwoFrames two = TwoFrames(full);
        TMemoryStream s;
        s.WriteBlock(two.File.data(), static_cast<std::int64_t>(two.File.size()));
        s.SetPosition(0);
        TGIFImage gif;
        // Has to be set before the load, which then stops without reading the graphic control of
        // the second frame.
        gif.FirstFrameOnly = true;
        gif.LoadFromStream(s);
        ASSERT_EQ(gif.FrameList.Count(), 1);
        EXPECT_EQ(s.Position(), static_cast<std::int64_t>(two.FirstFrameEnd));
    }
}

}  // namespace
