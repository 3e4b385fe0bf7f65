/*
 * Follows a setting between text and field: number parsing and printing, the profile file that
 * stores the texts, the settings record read from and written to it, the place where that file
 * lives, and the table that ties each option key to its field. A bad value in the file gives the
 * default, while a file that is too large or cannot be written throws. Changes made with
 * WriteString are followed by UpdateFile before another reader opens the file. The location tests
 * change the environment of the whole process and put it back afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "app/FormatLists.h"
#include "app/IniFile.h"
#include "app/OptionKeys.h"
#include "app/SettingsFile.h"
#include "app/UsageText.h"
#include "app/ValueText.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

// ---- Number texts ---------------------------------------------------------------

TEST(ValueText, IntegersAsTheEditsAndTheFileTakeThem) {
    // Leading spaces are skipped but trailing ones refused. A dollar sign or 0x starts a
    // hexadecimal number and may follow a sign, so -$10 is -16. Values past 32 bits are refused
    // and not wrapped: 0x80000000 does not become negative. The lowest value is written as a
    // subtraction because 2147483648 does not fit an int before the minus applies.
    struct {
        const char* Text;
        std::optional<std::int32_t> Value;
    } cases[] = {
        {"150", 150},        {"  42", 42},          {"-7", -7},          {"+7", 7},
        {"$20", 32},         {"0x20", 32},          {"0X1f", 31},        {"-$10", -16},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt}, {"0x80000000", std::nullopt},
        {"", std::nullopt},  {"12a", std::nullopt}, {"abc", std::nullopt}, {"1 ", std::nullopt},
        {"--1", std::nullopt}, {"+-1", std::nullopt}, {"$", std::nullopt}, {"1.5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(TryStrToInt(c.Text), c.Value) << '"' << c.Text << '"';
}

// The message quotes the whole text, including the part that did parse, such as the 12 of 12a. A
// comma is no decimal separator here.
TEST(ValueText, ConversionErrorsQuoteTheText) {
    try {
        StrToInt("12a");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message, "'12a' is not a valid integer value");
    }
    try {
        StrToFloat("8,5x");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message, "'8,5x' is not a valid floating point value");
    }
}

TEST(ValueText, FloatsRoundToThirtyTwoBits) {
    EXPECT_EQ(TryStrToFloat("84.5"), 84.5f);
    EXPECT_EQ(TryStrToFloat(" 90.1 "), 90.1f);
    EXPECT_EQ(TryStrToFloat("-3"), -3.0f);
    EXPECT_EQ(TryStrToFloat(".5"), 0.5f);
    EXPECT_EQ(TryStrToFloat("1e2"), 100.0f);
    // inf and nan are refused although the C library's parsers take them. 1e39 fits a double but
    // lies beyond the largest float, about 3.4e38, and 1e-400 is too small even for a double.
    for (const char* bad : {"", "abc", "inf", "nan", "-inf", "1e39", "1e-400", "84.5%", "--1"})
        EXPECT_EQ(TryStrToFloat(bad), std::nullopt) << bad;
}

TEST(ValueText, GeneralFormHasAtMostFifteenDigits) {
    EXPECT_EQ(FloatToStr(84.5), "84.5");
    // The float nearest to 90.1 is 90.09999847..., and as a double it shows that difference within
    // 15 digits. Nine digits are enough to identify a float, so the text still reads back as the
    // same value.
    EXPECT_EQ(FloatToStr(static_cast<double>(90.1f)), "90.0999984741211");
    EXPECT_EQ(FloatToStr(100), "100");
    EXPECT_EQ(FloatToStr(0), "0");
    EXPECT_EQ(FloatToStr(-0.25), "-0.25");
    // Whatever the form, it reads back as the same float.
    for (float f : {1e-7f, 3.4e38f, 1234567.0f, 0.1f})
        EXPECT_EQ(TryStrToFloat(FloatToStr(static_cast<double>(f))), f) << f;
}

// ---- The profile file ------------------------------------------------------------

TEST(IniFile, KeepsTextsExactlyAndUnknownLines) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    // Mixes both line endings, a comment, a foreign section and spaces around an equals sign, so
    // the rewrite has something to preserve and something to tidy.
    WriteFileText(path, "; kept comment\r\n[Other]\nKeep=this one\n\n[configuration]\nSource Folder = /old\nExtra=1\n");
    // Texts that a plain key=value line would lose or change: outer spaces, quotes, real line
    // breaks. The fourth holds a backslash followed by the letter n, which must not come back as a
    // line break.
    const std::vector<std::string> texts = {
        "/home/ana/Bilder für Oma/", "  leading and trailing  ", "\"quoted\"", "a \\ b\\n", "line\nbreak\r",
        "", "x=y;z", "\xE5\x86\x99\xE7\x9C\x9F",
    };
    for (const std::string& text : texts) {
        TIniFile ini(path);
        // Names match with letter case ignored.
        EXPECT_TRUE(ini.ValueExists("CONFIGURATION", "source folder"));
        ini.WriteString("Configuration", "Source Folder", text);
        ini.UpdateFile();
        // A second object reads from disk, so the value cannot come from the memory of the first.
        const TIniFile again(path);
        EXPECT_EQ(again.ReadString("Configuration", "Source Folder", "?"), text);
        EXPECT_EQ(again.ReadString("Other", "Keep", "?"), "this one");
        EXPECT_EQ(again.ReadString("Configuration", "Extra", "?"), "1");
    }
    const std::string text = ReadFileText(path);
    // The section keeps the spelling the file had, although the write used another letter case.
    // The carriage return after the comment and the spaces around the equals sign of the rewritten
    // key are gone.
    EXPECT_EQ(text.rfind("; kept comment\n[Other]\nKeep=this one\n\n[configuration]\nSource Folder=", 0), 0u) << text;
    // Exactly one line per key, whatever the value held.
    EXPECT_EQ(text.find("break"), text.rfind("break"));
}

TEST(IniFile, ReadsNumbersWithDefaults) {
    TempDir dir;
    const std::string path = dir.File("n.ini");
    // Text that does not parse, an empty value, a missing key and a missing section are treated
    // alike: the caller's default comes back.
    WriteFileText(path, "[S]\nhex=0x20\nbad=abc\nempty=\nneg=-5\nq=90.0999984741211\nqbad=8,5\n");
    const TIniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("S", "hex", 1), 32);
    EXPECT_EQ(ini.ReadInteger("S", "bad", 100), 100);
    EXPECT_EQ(ini.ReadInteger("S", "empty", 7), 7);
    EXPECT_EQ(ini.ReadInteger("S", "neg", 7), -5);
    EXPECT_EQ(ini.ReadInteger("S", "missing", 9), 9);
    EXPECT_EQ(ini.ReadFloat("S", "q", 0), 90.1f);
    EXPECT_EQ(ini.ReadFloat("S", "qbad", 84.5f), 84.5f);
    EXPECT_EQ(ini.ReadFloat("S", "empty", 84.5f), 84.5f);
    EXPECT_EQ(ini.ReadFloat("Other", "q", 84.5f), 84.5f);
}

TEST(IniFile, RefusesNamesThatWouldBreakTheFile) {
    TIniFile ini("");
    // An equals sign or line break in a key, or a bracket in a section name, could read back as
    // something else, so WriteString refuses it at once and does not wait for UpdateFile. Values
    // may contain these characters.
    EXPECT_THROW(ini.WriteString("S", "a=b", "v"), EIniFileException);
    EXPECT_THROW(ini.WriteString("S", "a\nb", "v"), EIniFileException);
    EXPECT_THROW(ini.WriteString("S]", "a", "v"), EIniFileException);
    EXPECT_THROW(ini.WriteString("S", "", "v"), EIniFileException);
}

TEST(IniFile, WriteFailureNamesTheFileAndKeepsTheOldOne) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    TempDir dir;
    const std::string folder = dir.File("ro");
    fs::create_directory(folder);
    const std::string path = folder + "/s.ini";
    // Both the file and its folder lose their write permission: a read-only file alone could still
    // be replaced by renaming a new one over it. The folder gets the permission back before the
    // end so that its content can be deleted.
    WriteFileText(path, "[S]\nk=old\n");
    ::chmod(path.c_str(), 0444);
    ::chmod(folder.c_str(), 0555);
    TIniFile ini(path);
    ini.WriteString("S", "k", "new");
    try {
        ini.UpdateFile();
        ADD_FAILURE();
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message, "Unable to write to " + path);
    }
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(ReadFileText(path), "[S]\nk=old\n");
}

TEST(IniFile, WriteFailureOnAMissingParentThatCannotBeMade) {
    TempDir dir;
    // A regular file stands where a folder is needed, which stops root as well, so this test needs
    // no skip. The constructor accepts the path; the error comes from UpdateFile.
    WriteFileText(dir.File("file"), "x");
    TIniFile ini(dir.File("file") + "/sub/s.ini");
    ini.WriteString("S", "k", "v");
    try {
        ini.UpdateFile();
        ADD_FAILURE();
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message, "Unable to write to " + dir.File("file") + "/sub/s.ini");
    }
}

TEST(IniFile, RefusesAnOversizedFile) {
    TempDir dir;
    // The value alone fills the limit, and the section line, the key and the last line break take
    // the file seven bytes over it.
    WriteFileText(dir.File("big.ini"), "[S]\nk=" + std::string(MaxIniFileSize, 'a') + "\n");
    EXPECT_THROW(TIniFile(dir.File("big.ini")), EIniFileException);
    fs::create_directory(dir.File("folder.ini"));
    EXPECT_THROW(TIniFile(dir.File("folder.ini")), EIniFileException);
}

// ---- The settings file -------------------------------------------------------------

TEST(SettingsFile, MissingFileGivesDefaultsAndWritingGivesSevenKeys) {
    TempDir dir;
    const std::string path = dir.File("sub/skorvan.ini");
    const TAppSettings s = ReadSettingsFile(path);
    EXPECT_EQ(s.SourceFolder, "");
    EXPECT_EQ(s.ResultFolder, "");
    EXPECT_EQ(s.ImagePercent, 100);
    EXPECT_EQ(s.ImagePixels, 1024);
    EXPECT_EQ(s.ImageWidth, 1024);
    EXPECT_EQ(s.ImageHeight, 768);
    EXPECT_EQ(s.ImageQuality, 84.5f);
    WriteSettingsFile(path, s);
    // These seven keys are written even at their defaults. Option keys such as PNG Compression are
    // absent because they stand at the default and the file did not have them. Writing also
    // creates the missing folder.
    EXPECT_EQ(ReadFileText(path),
              "[Configuration]\nSource Folder=\nResult Folder=\nImage Percent=100\nImage Pixels=1024\n"
              "Image Width=1024\nImage Height=768\nImage Quality=84.5\n");
}

TEST(SettingsFile, ValuesFromAHandEditedFile) {
    TempDir dir;
    const std::string path = dir.File("s.ini");
    WriteFileText(path, "[Configuration]\nImage Percent=0x20\nImage Pixels=abc\nImage Width= 640\nImage Quality=\n");
    const TAppSettings s = ReadSettingsFile(path);
    EXPECT_EQ(s.ImagePercent, 32);
    EXPECT_EQ(s.ImagePixels, 1024);
    EXPECT_EQ(s.ImageWidth, 640);
    EXPECT_EQ(s.ImageHeight, 768);
    EXPECT_EQ(s.ImageQuality, 84.5f);
}

TEST(SettingsFile, RoundTrip) {
    TempDir dir;
    const std::string path = dir.File("s.ini");
    TAppSettings s;
    s.SourceFolder = "/tmp/My Photos/Été 2024/";
    s.ResultFolder = " /tmp/out ";
    // Negative and zero sizes pass through the file unchanged. The file does not judge them; the
    // rule that a size value must be 1 or more is applied when a target size is worked out.
    s.ImagePercent = -5;
    s.ImagePixels = 0;
    s.ImageWidth = 9999;
    s.ImageHeight = 1;
    s.ImageQuality = 90.1f;
    WriteSettingsFile(path, s);
    EXPECT_NE(ReadFileText(path).find("Image Quality=90.0999984741211\n"), std::string::npos);
    const TAppSettings r = ReadSettingsFile(path);
    EXPECT_EQ(r.SourceFolder, s.SourceFolder);
    EXPECT_EQ(r.ResultFolder, s.ResultFolder);
    EXPECT_EQ(r.ImagePercent, -5);
    EXPECT_EQ(r.ImagePixels, 0);
    EXPECT_EQ(r.ImageWidth, 9999);
    EXPECT_EQ(r.ImageHeight, 1);
    EXPECT_EQ(r.ImageQuality, 90.1f);
}

TEST(SettingsFile, PNGCompressionKey) {
    TempDir dir;
    const std::string path = dir.File("s.ini");
    // Key names ignore letter case but this value does not: Best is no known word and gives the
    // default, as a number does.
    const std::pair<const char*, TPNGCompressionSetting> cases[] = {
        {"fast", pngFast}, {"default", pngDefault}, {"best", pngBest}, {"Best", pngDefault}, {"9", pngDefault}, {"", pngDefault}};
    for (const auto& [text, setting] : cases) {
        WriteFileText(path, std::string("[Configuration]\nPNG Compression=") + text + "\n");
        EXPECT_EQ(ReadSettingsFile(path).PNGCompression, setting) << text;
    }
    // Written when set; a key the file has is kept, even at the default.
    const std::string fresh = dir.File("fresh.ini");
    TAppSettings s;
    s.PNGCompression = pngFast;
    WriteSettingsFile(fresh, s);
    EXPECT_NE(ReadFileText(fresh).find("PNG Compression=fast\n"), std::string::npos) << ReadFileText(fresh);
    EXPECT_EQ(ReadSettingsFile(fresh).PNGCompression, pngFast);
    // The default has to be written over the old word; if the key were skipped for being at its
    // default, fast would stay in the file and come back at the next read.
    s.PNGCompression = pngDefault;
    WriteSettingsFile(fresh, s);
    EXPECT_NE(ReadFileText(fresh).find("PNG Compression=default\n"), std::string::npos) << ReadFileText(fresh);
}

// ---- Where the file lives ------------------------------------------------------------

class SettingsLocation : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
            const char* v = std::getenv(name);
            // The text is copied because the pointer from getenv may stop being valid after
            // setenv. An empty optional marks a variable that was not set, which TearDown removes
            // instead of setting it to an empty text.
            Saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : Saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
    TempDir Dir;
};

TEST_F(SettingsLocation, BesideTheExecutableWhenItsFolderIsWritable) {
    // The extension of the program, if it has one, is replaced and not added to. The program
    // itself need not exist.
    EXPECT_EQ(SettingsFilePath(Dir.File("skorvan")), Dir.File("skorvan.ini"));
    EXPECT_EQ(SettingsFilePath(Dir.File("skorvan.bin")), Dir.File("skorvan.ini"));
}

TEST_F(SettingsLocation, ConfigFolderWhenTheExecutablesFolderIsNotWritable) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write into every folder";
    const std::string bin = Dir.File("bin");
    fs::create_directory(bin);
    ::chmod(bin.c_str(), 0555);
    ::setenv("XDG_CONFIG_HOME", Dir.File("config").c_str(), 1);
    EXPECT_EQ(SettingsFilePath(bin + "/skorvan"), Dir.File("config/skorvan/skorvan.ini"));
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", Dir.Path().c_str(), 1);
    EXPECT_EQ(SettingsFilePath(bin + "/skorvan"), Dir.File(".config/skorvan/skorvan.ini"));
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    // A relative XDG_CONFIG_HOME is ignored, so the result is the same as with the variable unset:
    // .config under HOME.
    EXPECT_EQ(SettingsFilePath(bin + "/skorvan"), Dir.File(".config/skorvan/skorvan.ini"));
    // A file that is already there is used even in a read-only folder.
    ::chmod(bin.c_str(), 0755);
    WriteFileText(bin + "/skorvan.ini", "");
    ::chmod(bin.c_str(), 0555);
    EXPECT_EQ(SettingsFilePath(bin + "/skorvan"), bin + "/skorvan.ini");
    ::chmod(bin.c_str(), 0755);
}

TEST_F(SettingsLocation, AnInstalledProgramNeverKeepsItBesideItself) {
    // A writable prefix, as root has for /usr or a user for a DESTDIR tree,
    // with an old file beside the program: both are passed over.
    ::setenv("XDG_CONFIG_HOME", Dir.File("config").c_str(), 1);
    const std::string prefix = Dir.File("usr");
    fs::create_directories(prefix + "/bin");
    fs::create_directories(prefix + "/share/applications");
    WriteFileText(prefix + "/bin/skorvan.ini", "");
    EXPECT_FALSE(IsInstalledProgram(prefix + "/bin/skorvan"));
    EXPECT_EQ(SettingsFilePath(prefix + "/bin/skorvan"), prefix + "/bin/skorvan.ini");

    // What marks an installation is the desktop entry under share/applications next to the
    // program's bin folder. From here on the file beside the program is ignored, though it was
    // used a moment ago and still exists.
    WriteFileText(prefix + "/share/applications/" + SAppId + ".desktop", "");
    EXPECT_TRUE(IsInstalledProgram(prefix + "/bin/skorvan"));
    EXPECT_EQ(SettingsFilePath(prefix + "/bin/skorvan"), Dir.File("config/skorvan/skorvan.ini"));

    // The same tree's program outside bin/ (a build folder, say) is not installed.
    fs::create_directories(prefix + "/build");
    EXPECT_FALSE(IsInstalledProgram(prefix + "/build/skorvan"));
    EXPECT_EQ(SettingsFilePath(prefix + "/build/skorvan"), prefix + "/build/skorvan.ini");
}

TEST_F(SettingsLocation, ConfigFolderForAFolderThatIsNotThere) {
    // Also what root gets for an executable in a folder it cannot use.
    ::setenv("XDG_CONFIG_HOME", Dir.File("config").c_str(), 1);
    EXPECT_EQ(SettingsFilePath(Dir.File("gone/skorvan")), Dir.File("config/skorvan/skorvan.ini"));
}

// ---- The table of option keys ----------------------------------------------------------

// Every field a row keeps, away from its default.
TResizeSettings ChangedSettings() {
    // Each value must differ from its default, or the row test stops with a message. A new option
    // needs a line here, and its name pattern or number must be one that its row accepts.
    TResizeSettings s;
    s.SizeMode = smHeight;
    s.ImagePercent = 37;
    s.ImagePixels = 2000;
    s.ImageWidth = -1;
    s.ImageHeight = 5;
    s.ImageQuality = 90.1f;
    s.SaveType = stPng;
    s.OnCollision = cpOverwrite;
    s.AutoOrient = false;
    s.Strip = true;
    s.NoEnlarge = true;
    s.KeepTime = true;
    s.KeepAlpha = true;
    s.Lossless = true;
    s.Fast = true;
    s.PNGCompression = pngBest;
    s.MaxFileSize = 500 * 1024;
    s.NamePattern = "{name}-{width}";
    s.Sharpen = 1.25f;
    s.ToSRGB = true;
    return s;
}

// A row reads back what it writes and touches no other row's field: a row
// wired to the wrong field shows here.
TEST(OptionKeys, EachRowCarriesItsOwnFieldThroughText) {
    const TResizeSettings defaults, changed = ChangedSettings();
    for (const TOptionKey& row : OptionKeys()) {
        SCOPED_TRACE(row.Key);
        ASSERT_NE(row.ToText(changed), row.ToText(defaults)) << "ChangedSettings() leaves this row at its default";
        TResizeSettings s;
        ASSERT_TRUE(row.FromText(s, row.ToText(changed)));
        EXPECT_EQ(row.ToText(s), row.ToText(changed));
        // The other rows must still give their default texts. Comparing addresses to leave out the
        // row itself works as long as OptionKeys() hands out the same table on each call.
        for (const TOptionKey& other : OptionKeys())
            if (&other != &row) {
                EXPECT_EQ(other.ToText(s), other.ToText(defaults)) << other.Key;
            }
        // A text that is no value leaves the settings as they were.
        // A name pattern is free text: only what the command line refuses is bad.
        const bool pattern = std::string(row.Key) == "Name Pattern";
        const std::vector<std::string> bads =
            pattern ? std::vector<std::string>{"", "a/b", "{size}"} : std::vector<std::string>{"", "maybe", "12x"};
        // The settings still hold the changed value here, so a row that fell back to its default
        // on bad text would be noticed, not just one that took the text.
        for (const std::string& bad : bads) {
            EXPECT_FALSE(row.FromText(s, bad)) << bad;
            EXPECT_EQ(row.ToText(s), row.ToText(changed));
        }
    }
}

// An amount that no float holds exactly is written as it was given, not as
// the double of its float, and reads back as the same float.
TEST(OptionKeys, ASharpenAmountIsWrittenAsGiven) {
    const TOptionKey* row = FindOptionKey("Sharpen");
    ASSERT_NE(row, nullptr);
    // The float for 0.6 printed as a double would read 0.600000023841858. Image Quality is written
    // in that long form, so this row must turn its number into text differently.
    for (const char* text : {"0", "0.6", "0.333", "1.25", "10"}) {
        TResizeSettings s;
        ASSERT_TRUE(row->FromText(s, text)) << text;
        EXPECT_EQ(row->ToText(s), text);
    }
}

TEST(OptionKeys, KeysAreTitleCaseAndOptionsAreThoseOfTheHelp) {
    const std::string help = BatchUsage(DefaultFormats());
    std::vector<std::string> seen;
    for (const TOptionKey& row : OptionKeys()) {
        const std::string key = row.Key;
        EXPECT_EQ(FindOptionKey(LowerCase(key)), &row) << key;
        // Keys are compared in lower case because the lookup ignores letter case: two keys that
        // differ in case alone would hide one another.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), LowerCase(key)), 0) << key;
        seen.push_back(LowerCase(key));
        for (std::size_t i = 0; i < key.size(); ++i)
            if (i == 0 || key[i - 1] == ' ') {
                EXPECT_TRUE(key[i] >= 'A' && key[i] <= 'Z') << key;
            }
        // The character after the option is part of the search, so a shorter option is not taken
        // as found merely because a longer one begins with it.
        for (std::string_view option : row.Options)
            EXPECT_TRUE(help.find(std::string(option) + " ") != std::string::npos ||
                        help.find(std::string(option) + ",") != std::string::npos ||
                        help.find(std::string(option) + "[=") != std::string::npos)
                << key << ": " << option;
    }
    // One option can set two keys, here the mode and the number that goes with it.
    EXPECT_EQ(KeysOfOption("--max-side"), (std::vector<std::string>{"Size Mode", "Image Pixels"}));
    EXPECT_EQ(KeysOfOption("-q"), std::vector<std::string>{"Image Quality"});
    EXPECT_TRUE(KeysOfOption("--jobs").empty());
    EXPECT_TRUE(KeysOfOption("--dry-run").empty());
}

TEST(SettingsFile, OptionKeysAreWrittenWhenSetOrAlreadyThere) {
    TempDir dir;
    const std::string path = dir.File("s.ini");
    TAppSettings s = ChangedSettings();
    WriteSettingsFile(path, s);
    const std::string text = ReadFileText(path);
    // The seven fixed keys come first, then the option rows. Size mode and save type were changed
    // too but do not appear, because this file does not store them; 500 * 1024 is written as
    // 512000.
    EXPECT_EQ(text,
              "[Configuration]\nSource Folder=\nResult Folder=\nImage Percent=37\nImage Pixels=2000\n"
              "Image Width=-1\nImage Height=5\nImage Quality=90.0999984741211\nOn Collision=overwrite\n"
              "Auto Orient=no\nStrip Metadata=yes\nNo Enlarge=yes\nKeep Time=yes\nKeep Alpha=yes\nLossless=yes\n"
              "Fast Decode=yes\nPNG Compression=best\nMax File Size=512000\nName Pattern={name}-{width}\n"
              "Sharpen=1.25\nConvert To SRGB=yes\n");
    // Size mode and save type start as the design's controls do.
    const TAppSettings r = ReadSettingsFile(path);
    EXPECT_EQ(r.SizeMode, smPercent);
    EXPECT_EQ(r.SaveType, stSource);
    for (const TOptionKey& row : OptionKeys()) {
        // Rows marked okPreset are left out of the comparison, since their fields come back at the
        // defaults.
        if (row.Keep != okPreset) {
            EXPECT_EQ(row.ToText(r), row.ToText(s)) << row.Key;
        }
    }

    // Back at their defaults, keys the file has stay; a hand-written value
    // that does not read gives the default.
    WriteFileText(path, "[Configuration]\nKeep Alpha=yes\nStrip Metadata=maybe\nauto orient=0\n");
    EXPECT_TRUE(ReadSettingsFile(path).KeepAlpha);
    EXPECT_FALSE(ReadSettingsFile(path).Strip);
    EXPECT_FALSE(ReadSettingsFile(path).AutoOrient);
    WriteSettingsFile(path, TAppSettings{});
    const std::string kept = ReadFileText(path);
    EXPECT_NE(kept.find("Keep Alpha=no\n"), std::string::npos) << kept;
    EXPECT_NE(kept.find("Strip Metadata=no\n"), std::string::npos) << kept;
    EXPECT_NE(kept.find("auto orient=yes\n"), std::string::npos) << kept;
    // Keep Time was not in the file and is at its default, so the write does not add it.
    EXPECT_EQ(kept.find("Keep Time"), std::string::npos) << kept;
}

}  // namespace
