// Every list of formats comes from the table: the design's table gives the
// design's texts, and one more row shows up in every list at once.

#include <gtest/gtest.h>

#include "app/FormatLists.h"
#include "app/UsageText.h"

using namespace skorvan;

namespace {

// A made-up format, readable and writable with transparency.
TFormatTable WithExtraRow() {
    // The row goes into a local copy, so the table that other tests take from DefaultFormats()
    // keeps its own rows.
    TFormatTable table = DefaultFormats();
    TImageFormat extra;
    extra.Id = "xyz";
    extra.Label = "XYZ";
    extra.MimeType = "image/x-xyz";
    extra.Extensions = {".xyz", ".xyzi"};
    extra.ListPatterns = {"*.xyz", "*.xyzi"};
    // These flags decide which lists take the row: the tests below expect XYZ among the save
    // types, the quality formats and the results with transparency.
    extra.Capabilities = fcRead | fcWrite | fcWriteAlpha | fcQuality;
    table.push_back(extra);
    return table;
}

TEST(FormatLists, TheDesignsTableGivesTheDesignsTexts) {
    const TFormatTable& t = DefaultFormats();
    // The mask spells "*jpg" and "*gif" without a dot, while the filter's own entries have "*.jpg"
    // and "*.gif". The comparison is exact, so adding the dots to the mask fails here.
    EXPECT_EQ(FileMask(t), "*.bmp;*jpg;*.jpeg;*gif;*.png;*.tga;*.webp;*.heic;*.heif;*.hif;*.avif;*.jxl");
    EXPECT_EQ(FileFilter(t),
              "All Supported Images|*.bmp;*jpg;*.jpeg;*gif;*.png;*.tga;*.webp;*.heic;*.heif;*.hif;*.avif;*.jxl|"
              "BMP files (*.bmp)|*.bmp|"
              "JPEG files (*.jpg, *.jpeg)|*.jpg;*.jpeg|GIF files (*.gif)|*.gif|PNG files (*.png)|*.png|"
              "TGA files (*.tga)|*.tga|WebP files (*.webp)|*.webp|HEIC files (*.heic)|*.heic|"
              "HEIF files (*.heif, *.hif)|*.heif;*.hif|AVIF files (*.avif)|*.avif|JPEG XL files (*.jxl)|*.jxl");
    // HEIC and HEIF can be read but have no save type. "source" holds index 0, so the first
    // writable row, bmp, is number 1.
    EXPECT_EQ(SaveTypeTexts(t),
              (std::vector<std::string>{"source", "bmp", "jpg", "gif", "png", "tga", "webp", "avif", "jxl"}));
    EXPECT_EQ(SaveTypeChoices(t), "source, bmp, jpg, gif, png, tga, webp, avif or jxl");
    // The caller picks the word before the last label; the usage text asks for the same list with
    // "and".
    EXPECT_EQ(ReadableLabels(t, "or"), "BMP, JPEG, GIF, PNG, TGA, WebP, HEIC, HEIF, AVIF or JPEG XL");
    // TGA appears here as "32-bit TGA", not under the plain label it has in the list above.
    EXPECT_EQ(AlphaLabels(t), "PNG, 32-bit TGA, WebP, AVIF and JPEG XL");
    EXPECT_EQ(LosslessLabels(t), "WebP and JPEG XL");
    EXPECT_EQ(MimeTypes(t), (std::vector<std::string>{"image/bmp", "image/jpeg", "image/gif", "image/png",
                                                      "image/x-tga", "image/webp", "image/heic", "image/heif",
                                                      "image/avif", "image/jxl"}));
    // The save types keep their numbers and texts.
    for (TSaveType type : {stBmp, stJpg, stGif, stPng, stTga})
        EXPECT_EQ(FindFormatBySaveType(t, type)->Id, SaveTypeTexts(t)[type]);
    // "source" is a choice without a row of its own, so callers must expect null for it.
    EXPECT_EQ(FindFormatBySaveType(t, stSource), nullptr);
    // Rows added since take the numbers after them.
    EXPECT_EQ(FindFormatBySaveType(t, static_cast<TSaveType>(6))->Id, "webp");
    // Rows that cannot be written take no number: avif is the ninth row, but heic and heif before
    // it are skipped, which makes it 7.
    EXPECT_EQ(FindFormatBySaveType(t, static_cast<TSaveType>(7))->Id, "avif");
    EXPECT_EQ(FindFormatBySaveType(t, static_cast<TSaveType>(8))->Id, "jxl");
    // The nine texts cover 0 to 8, so 9 is the first number without a row and gives null.
    EXPECT_EQ(FindFormatBySaveType(t, static_cast<TSaveType>(9)), nullptr);
}

TEST(FormatLists, ANewRowAppearsInEveryList) {
    const TFormatTable t = WithExtraRow();
    EXPECT_EQ(FileMask(t), "*.bmp;*jpg;*.jpeg;*gif;*.png;*.tga;*.webp;*.heic;*.heif;*.hif;*.avif;*.jxl;*.xyz;*.xyzi");
    // A caption joins its patterns with a comma and a space, the pattern part with a semicolon
    // alone.
    EXPECT_TRUE(FileFilter(t).ends_with("|JPEG XL files (*.jxl)|*.jxl|XYZ files (*.xyz, *.xyzi)|*.xyz;*.xyzi"));
    EXPECT_NE(FileFilter(t).find("All Supported Images|" + FileMask(t) + "|"), std::string::npos);
    // Appended after the design's items: their numbers stay.
    EXPECT_EQ(SaveTypeTexts(t),
              (std::vector<std::string>{"source", "bmp", "jpg", "gif", "png", "tga", "webp", "avif", "jxl", "xyz"}));
    // The number that gave null in the test above now belongs to the appended row.
    EXPECT_EQ(FindFormatBySaveType(t, static_cast<TSaveType>(9))->Id, "xyz");
    // The second extension finds the row as well as the first.
    EXPECT_EQ(FindFormatByExtension(t, ".xyzi")->Id, "xyz");
    EXPECT_EQ(MimeTypes(t).back(), "image/x-xyz");

    // The usage texts wrap their lines; the lists are read across the breaks.
    auto flat = [](const std::string& text) {
        std::string out;
        // A blank or break is kept, as one space, only after a non-blank character: "jxl\n    or
        // xyz" becomes "jxl or xyz", and leading blanks vanish.
        for (char c : text)
            if (!(c == ' ' || c == '\n') || (!out.empty() && out.back() != ' ')) out += c == '\n' ? ' ' : c;
        return out;
    };
    const std::string batch = flat(BatchUsage(t));
    EXPECT_NE(batch.find("source, bmp, jpg, gif, png, tga, webp, avif, jxl or xyz"), std::string::npos) << batch;
    EXPECT_NE(batch.find("JPEG, WebP, AVIF, JPEG XL and XYZ quality"), std::string::npos) << batch;
    EXPECT_NE(batch.find("PNG, 32-bit TGA, WebP, AVIF, JPEG XL and XYZ results"), std::string::npos) << batch;
    EXPECT_NE(flat(WindowUsage(t)).find("BMP, JPEG, GIF, PNG, TGA, WebP, HEIC, HEIF, AVIF, JPEG XL and XYZ image"), std::string::npos)
        << WindowUsage(t);

    // The MIME list closes with a semicolon after its last type too, as desktop entry files write
    // their lists.
    const std::string desktop = FillFormatTemplate("Comment=Resize {FORMAT_LABELS} images\nMimeType={DESKTOP_MIME_TYPES}\n", t);
    EXPECT_EQ(desktop, "Comment=Resize BMP, JPEG, GIF, PNG, TGA, WebP, HEIC, HEIF, AVIF, JPEG XL and XYZ images\n"
                       "MimeType=image/bmp;image/jpeg;image/gif;image/png;image/x-tga;image/webp;image/heic;image/heif;"
                       "image/avif;image/jxl;image/x-xyz;\n");
    // The indent before the placeholder is repeated for each element, while the last one gets no
    // line break beyond the template's own.
    const std::string metainfo = FillFormatTemplate("    {METAINFO_MEDIATYPES}\n", t);
    EXPECT_TRUE(metainfo.starts_with("    <mediatype>image/bmp</mediatype>\n    <mediatype>image/jpeg</mediatype>"));
    EXPECT_TRUE(metainfo.ends_with("    <mediatype>image/x-xyz</mediatype>\n"));
}

TEST(FormatLists, AReadOnlyRowIsListedButOffersNoSaveType) {
    TFormatTable t = WithExtraRow();
    // Only the flags change; patterns and MIME type stay, so whatever drops the row does so
    // because of its capabilities.
    t.back().Capabilities = fcRead;
    EXPECT_TRUE(FileMask(t).ends_with(";*.xyz;*.xyzi"));
    // Nine is "source" plus the eight writable formats of the design.
    EXPECT_EQ(SaveTypeTexts(t).size(), 9u);
    EXPECT_EQ(AlphaLabels(t), "PNG, 32-bit TGA, WebP, AVIF and JPEG XL");
    EXPECT_EQ(MimeTypes(t).back(), "image/x-xyz");
}

// Within a terminal of 80 columns.
TEST(FormatLists, UsageLinesStayWithinTheirWidth) {
    // The first line follows a prefix as wide as the indent.
    EXPECT_EQ(WrapText("one two three four five six seven", 20, "    "), "one two three\n    four five six\n    seven");
    // A word wider than the limit is not split: its 28 characters stay on one line despite the
    // width of 10, and the next word starts a new line.
    EXPECT_EQ(WrapText("a-word-longer-than-the-width b", 10, ""), "a-word-longer-than-the-width\nb");
    // The extra row makes the lists longer than the design's, so the wrapping is measured on the
    // fuller text.
    for (const std::string& text : {BatchUsage(WithExtraRow()), WindowUsage(WithExtraRow())}) {
        std::size_t start = 0;
        // The width counted is end - start, without the line break itself.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
    }
}

}  // namespace
