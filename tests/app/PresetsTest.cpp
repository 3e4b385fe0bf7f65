/*
 * Runs TPresetsFile against real files in a temporary folder: reading, applying a preset to
 * settings, saving one back and refusing bad names. The constructor reads and checks the whole
 * file, so a damaged one throws before a preset can be asked for, while a missing one counts as
 * having no presets. Apply changes only the settings its preset names, and Save writes the file at
 * once. Errors arrive as EPresetError, and most tests compare the whole message, so its wording
 * and line number are part of what is fixed here.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/Presets.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

// Building the object is enough to get the error. An empty result means that the file was
// accepted; an exception of another type passes through and fails the test.
std::string ErrorOf(const std::string& Path) {
    try {
        TPresetsFile file(Path);
    } catch (const EPresetError& e) {
        return e.Message;
    }
    return "";
}

TEST(PresetsFile, ReadsCommentsBlanksAndKeysInAnyLetterCase) {
    TempDir dir;
    const std::string path = dir.File("presets.ini");
    // Mixes a UTF-8 byte order mark, CRLF and plain LF line ends, an indented comment, and blanks
    // around a key, a value and a preset name, all of which must be dropped.
    WriteFileText(path, "\xEF\xBB\xBF; mine\r\n\r\n[Web]\r\n  image pixels = 800 \r\nSize Mode=pixels\r\n  ; a note\r\n"
                    "[ print big ]\nSave Type=tga\n");
    const TPresetsFile file(path);
    EXPECT_EQ(file.Names(), (std::vector<std::string>{"Web", "print big"}));
    TResizeSettings s;
    s.KeepAlpha = true;
    // The keys come back in their standard spelling, not the file's: "image pixels" is returned as
    // "Image Pixels".
    EXPECT_EQ(file.Apply("WEB", s), (std::vector<std::string>{"Image Pixels", "Size Mode"}));
    EXPECT_EQ(s.SizeMode, smPixels);
    EXPECT_EQ(s.ImagePixels, 800);
    EXPECT_TRUE(s.KeepAlpha);  // not the preset's: as it was
    // The Save Type line belongs to the other preset and must not leak into this one.
    EXPECT_EQ(s.SaveType, stSource);
}

TEST(PresetsFile, ADamagedFileNamesItselfAndTheLine) {
    struct {
        const char* Text;
        int Line;
        const char* What;
    } cases[] = {
        {"[a]\nStrip Metadata=yes\njunk\n", 3, "not a [NAME], KEY=VALUE, ';' comment or blank line"},
        {"; fine\n\n[a\n", 3, "not a [NAME], KEY=VALUE, ';' comment or blank line"},
        {"# not our comment\n", 1, "not a [NAME], KEY=VALUE, ';' comment or blank line"},
        {"[a]\n=yes\n", 2, "not a [NAME], KEY=VALUE, ';' comment or blank line"},
        {"Strip Metadata=yes\n[a]\n", 1, "a setting before the first preset's [NAME]"},
        {"[a]\nSharpness=3\n", 2, "unknown key 'Sharpness'"},
        {"[a]\r\nImage Quality=high\r\n", 2, "'high' is not a value of 'Image Quality'"},
        {"\xEF\xBB\xBF[a]\nSave Type=jpeg\n", 2, "'jpeg' is not a value of 'Save Type'"},
        {"[a]\nStrip Metadata=yes\nstrip metadata=no\n", 3, "'Strip Metadata' again in the preset"},
        {"[a]\n[b]\n[A]\n", 3, "the preset 'A' again"},
        {"[ ]\n", 1, "a preset needs a name"},
    };
    TempDir dir;
    const std::string path = dir.File("presets.ini");
    for (const auto& c : cases) {
        WriteFileText(path, c.Text);
        EXPECT_EQ(ErrorOf(path), path + ":" + std::to_string(c.Line) + ": " + c.What) << c.Text;
    }
    EXPECT_EQ(ErrorOf(dir.File("missing.ini")), "");
}

TEST(PresetsFile, AnUnknownNameListsThePresetsThereAre) {
    TempDir dir;
    const std::string path = dir.File("presets.ini");
    TResizeSettings s;
    try {
        TPresetsFile(path).Apply("web", s);
        // Reached only if Apply returns without throwing.
        ADD_FAILURE();
    } catch (const EPresetError& e) {
        EXPECT_EQ(e.Message, "unknown preset 'web' (no presets are saved in " + path + ")");
    }
    WriteFileText(path, "[small]\n[Print]\n");
    try {
        // A new object is needed to see the text just written. The names are listed in file order
        // and in the file's spelling, not sorted.
        TPresetsFile(path).Apply("web", s);
        ADD_FAILURE();
    } catch (const EPresetError& e) {
        EXPECT_EQ(e.Message, "unknown preset 'web' (saved presets: small, Print)");
    }
}

TEST(PresetsFile, SaveReplacesAPresetInItsPlaceAndKeepsEveryOtherLine) {
    TempDir dir;
    const std::string path = dir.File("sub/presets.ini");
    fs::create_directory(dir.File("sub"));
    WriteFileText(path, "; my presets\n[web]\nStrip Metadata=yes\n; keep me\nKeep Alpha=yes\n\n[print]\nSave Type=tga\n");
    TResizeSettings s;
    s.ImageQuality = 70;
    s.SaveType = stJpg;
    // Strip is set but not among the keys saved below, so it must not be written. The old Strip
    // Metadata line goes too, and r.Strip reads back false.
    s.Strip = true;
    TPresetsFile file(path);
    // Table order, whatever the order asked.
    file.Save("WEB", s, {"Save Type", "Image Quality"});
    // The header keeps its spelling "web" although "WEB" was saved. The old settings go, the
    // comment stays, and the new lines come before the blank line that parts the presets.
    EXPECT_EQ(ReadFileText(path),
              "; my presets\n[web]\n; keep me\nImage Quality=70\nSave Type=jpg\n\n[print]\nSave Type=tga\n");
    file.Save("new one", s, {"Strip Metadata"});
    EXPECT_EQ(ReadFileText(path), "; my presets\n[web]\n; keep me\nImage Quality=70\nSave Type=jpg\n\n[print]\n"
                              "Save Type=tga\n[new one]\nStrip Metadata=yes\n");
    EXPECT_EQ(file.Names(), (std::vector<std::string>{"web", "print", "new one"}));
    // What was saved reads back as saved.
    TResizeSettings r;
    // Read through a new object, so the values come from the disk and not from what file still
    // holds.
    TPresetsFile(path).Apply("web", r);
    EXPECT_EQ(r.ImageQuality, 70.0f);
    EXPECT_EQ(r.SaveType, stJpg);
    EXPECT_FALSE(r.Strip);
}

TEST(PresetsFile, NamesThatCannotStandInAHeaderAreRefused) {
    TempDir dir;
    const std::string path = dir.File("presets.ini");
    // Blanks at either end are trimmed from a header when it is read, so " web" would come back as
    // another name.
    for (const char* name : {"", " web", "web ", "\tweb", "a]b", "[a", "a\nb", "a\rb", "a\x01"}) {
        EXPECT_NE(PresetNameProblem(name), "") << name;
        TPresetsFile file(path);
        EXPECT_THROW(file.Save(name, TResizeSettings{}, {"Strip Metadata"}), EPresetError) << name;
    }
    // None of the refused saves may leave a file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(path));
    // "x=y" and ";semi" would mean something else on a line of their own, but inside the brackets
    // they are plain names.
    for (const char* name : {"web", "a b", "x=y", ";semi", "Größe", "1"}) EXPECT_EQ(PresetNameProblem(name), "") << name;
}

}  // namespace
