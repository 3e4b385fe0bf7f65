// --preset and --save-preset end to end, with XDG_CONFIG_HOME in a fresh folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/FileMask.h"
#include "app/JobFixtures.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// Maps each file name to its bytes, so that comparing two maps compares names and contents but not
// file times. A folder that does not exist gives an empty map, because directory_iterator would
// throw on it. Two absent folders therefore compare equal, and a caller that expects results has
// to check the count as well.
std::map<std::string, Bytes> Files(const std::string& Folder) {
    std::map<std::string, Bytes> files;
    if (!fs::exists(Folder)) return files;
    for (const auto& e : fs::directory_iterator(Folder)) files[e.path().filename().string()] = ReadFileBytes(e.path());
    return files;
}

class Presets : public testing::Test {
protected:
    // Only the picture folder is created here. Config is left absent, so the first --save-preset
    // of a test also has to make the folders above presets.ini.
    Presets() : Source(Dir.File("pics")), Config(Dir.File("config")), PresetsPath(Config + "/skorvan/presets.ini") {
        fs::create_directory(Source);
        WritePatternBmp(JoinPath(Source, "a.bmp"), 40, 30, 1);
        WritePatternBmp(JoinPath(Source, "b.bmp"), 20, 50, 2);
        fs::copy_file(TestData("jpeg/image-rs/progressive/cat.jpg"), JoinPath(Source, "cat.jpg"));
    }

    // Runs skorvan-batch with the presets in Config, in Cwd when given.
    int Run(const std::string& Arguments, const std::string& Cwd = "") {
        const std::string err = Dir.File("stderr.txt");
        std::string command = Cwd.empty() ? "" : "cd " + ShellQuote(Cwd) + " && ";
        // The assignment before the program sets the variable for that one command, so the
        // environment of the test process stays as it was. The redirection truncates the error
        // file each time, which leaves Err with the last run alone.
        command += "XDG_CONFIG_HOME=" + ShellQuote(Config) + " " + ShellQuote(SKORVAN_BATCH_EXE) + " " + Arguments +
                   " 2>" + ShellQuote(err);
        const int status = RunCommand(command, &Out);
        Err = ReadFileText(err);
        return status;
    }
    std::string Into(const std::string& Folder) { return "-s " + ShellQuote(Source) + " -o " + ShellQuote(Dir.File(Folder)); }

    TempDir Dir;
    // These paths are built from Dir, and PresetsPath from Config. Members are initialised in the
    // order they are declared, so Dir has to stay first and Config before PresetsPath.
    std::string Source, Config, PresetsPath;
    std::string Out, Err;
};

// A preset gives the bytes its options give on the command line; saving
// alone resizes nothing.
TEST_F(Presets, SavedThenAppliedWritesWhatTheOptionsWrite) {
    const char* cases[] = {
        "--max-side 16 -t jpg -q 90.1 --strip --no-auto-orient --fast",
        "--width 25 -t png --png-compression best --keep-alpha --no-enlarge --on-collision rename",
        "--percent 150 --no-enlarge -t webp --lossless --keep-time",
    };
    for (const std::string options : cases) {
        SCOPED_TRACE(options);
        // Results of the case before would otherwise stay: the .jpg files of the first case would
        // lie beside the .png files of the second, and the count of 3 would fail.
        fs::remove_all(Dir.File("direct"));
        fs::remove_all(Dir.File("preset"));
        ASSERT_EQ(Run(Into("direct") + " " + options), 0) << Err;
        // The current folder is the picture folder, so a save that also resized would have
        // pictures to work on and would leave an out folder there, which is looked for below.
        ASSERT_EQ(Run("--save-preset p " + options, Source), 0) << Err;
        EXPECT_EQ(Out, "Saved the preset 'p' in " + PresetsPath + ".\n");
        EXPECT_FALSE(fs::exists(Source + "/out"));
        ASSERT_EQ(Run(Into("preset") + " --preset p"), 0) << Err;
        const auto direct = Files(Dir.File("direct"));
        // Without this count, two empty folders would pass as equal.
        EXPECT_EQ(direct.size(), 3u);
        EXPECT_TRUE(direct == Files(Dir.File("preset")));
    }
    // What the file keeps: the rows given, in table order, nothing else.
    ASSERT_EQ(Run("--save-preset web -q 90.1 --strip --max-side 16 -t jpg -j 2 -n", Source), 0) << Err;
    EXPECT_NE(ReadFileText(PresetsPath).find("[web]\nSize Mode=pixels\nImage Pixels=16\nImage Quality=90.0999984741211\n"
                                         "Save Type=jpg\nStrip Metadata=yes\n"),
              std::string::npos)
        << ReadFileText(PresetsPath);
}

TEST_F(Presets, OptionsBesideThePresetWinWhereverTheyStand) {
    ASSERT_EQ(Run("--save-preset p --width 10 -t bmp --strip"), 0) << Err;
    // The left side runs with the preset and the right side spells out the expected mix. For the
    // first pair, --height 5 displaces the preset's --width 10, while bmp and --strip still come
    // from the preset.
    const std::pair<const char*, const char*> cases[] = {
        {"--height 5 --preset p", "--height 5 -t bmp --strip"},
        {"--preset p --height 5", "--height 5 -t bmp --strip"},
        // A default given explicitly still wins.
        {"--percent 100 --preset p -t png", "--percent 100 -t png --strip"},
    };
    for (const auto& [withPreset, direct] : cases) {
        fs::remove_all(Dir.File("a"));
        fs::remove_all(Dir.File("b"));
        ASSERT_EQ(Run(Into("a") + " " + withPreset), 0) << Err;
        ASSERT_EQ(Run(Into("b") + " " + direct), 0) << Err;
        EXPECT_TRUE(Files(Dir.File("a")) == Files(Dir.File("b"))) << withPreset;
    }
    // A preset saved from one with more beside it holds both.
    ASSERT_EQ(Run("--preset p --height 5 --save-preset q"), 0) << Err;
    // Size Mode turns to height, but the Image Width=10 taken from p is kept beside the new Image
    // Height=5.
    EXPECT_NE(ReadFileText(PresetsPath).find("[q]\nSize Mode=height\nImage Width=10\nImage Height=5\nSave Type=bmp\n"
                                         "Strip Metadata=yes\n"),
              std::string::npos)
        << ReadFileText(PresetsPath);
}

TEST_F(Presets, SavingWithAJobAskedAlsoResizes) {
    ASSERT_EQ(Run("-s " + ShellQuote(Source) + " --save-preset p --width 10"), 0) << Err;
    EXPECT_EQ(Out, "Saved the preset 'p' in " + PresetsPath + ".\nResized 3 of 3 images into " + Source + "/out.\n");
    // The options are applied to this run too, not just stored: a.bmp goes from 40 pixels wide to
    // 10.
    EXPECT_EQ(ReadBmp(Source + "/out/a.bmp")->Width(), 10);
}

TEST_F(Presets, UnknownPresetAndRefusedNamesAreUsageErrors) {
    // Has to run before the first save, since the message for a missing presets file differs from
    // the one that lists the saved names.
    EXPECT_EQ(Run(Into("out") + " --preset web"), 2);
    EXPECT_EQ(Err, "skorvan-batch: unknown preset 'web' (no presets are saved in " + PresetsPath +
                       ")\nTry 'skorvan-batch --help' for more information.\n");
    ASSERT_EQ(Run("--save-preset small --max-side 100"), 0) << Err;
    ASSERT_EQ(Run("--save-preset Print -t tga"), 0) << Err;
    EXPECT_EQ(Run(Into("out") + " --preset web"), 2);
    // The names are listed in the order they were saved and in their own spelling; sorting would
    // put Print first. Comparing rfind at position 0 with 0 tests for a prefix, leaving the hint
    // that follows open.
    EXPECT_EQ(Err.rfind("skorvan-batch: unknown preset 'web' (saved presets: small, Print)\n", 0), 0u) << Err;
    const std::string saved = ReadFileText(PresetsPath);
    // In turn: an empty name, a leading space, a bracket that would end the section header early,
    // a line break made by the shell's printf, a save with no setting to store, two presets at
    // once, and a missing name.
    for (const char* arguments : {"--save-preset '' --strip", "--save-preset ' web' --strip", "--save-preset 'a]' --strip",
                                  "--save-preset \"$(printf 'a\\nb')\" --strip", "--save-preset web",
                                  "--preset small --preset Print", "--save-preset"}) {
        EXPECT_EQ(Run(Into("out") + " " + arguments), 2) << arguments;
        EXPECT_NE(Err.find("Try 'skorvan-batch --help'"), std::string::npos) << arguments << ": " << Err;
    }
    EXPECT_EQ(ReadFileText(PresetsPath), saved);
    EXPECT_FALSE(fs::exists(Dir.File("out")));
}

TEST_F(Presets, ADamagedFileStopsTheRunAndIsNotWritten) {
    const std::string damaged = "[web]\nStrip Metadata=yes\nColour Depth=8\n";
    WriteFileText(PresetsPath, damaged);
    // The file is checked as a whole before any preset is looked up or saved. Even a preset that
    // is not in it reports the bad third line and not an unknown name.
    for (const char* arguments : {"--preset web", "--save-preset other --strip", "--preset nothing"}) {
        EXPECT_EQ(Run(Into("out") + " " + arguments), 2) << arguments;
        EXPECT_EQ(Err, "skorvan-batch: " + PresetsPath + ":3: unknown key 'Colour Depth'\n") << arguments;
        EXPECT_EQ(Out, "");
    }
    EXPECT_EQ(ReadFileText(PresetsPath), damaged);
    EXPECT_FALSE(fs::exists(Dir.File("out")));
    EXPECT_EQ(Files(Config + "/skorvan").size(), 1u);
}

// The file is replaced by a new one renamed over it: a link to the old file
// still sees the old text, and no temporary is left.
TEST_F(Presets, SavingReplacesTheFileWholeAndKeepsTheOtherPresets) {
    const std::string before = "; kept\n[small]\nSize Mode=pixels\nImage Pixels=100\n\n[web]\nStrip Metadata=yes\n\n"
                               "[print]\nSave Type=tga\n";
    WriteFileText(PresetsPath, before);
    const std::string link = Dir.File("old-presets.ini");
    fs::create_hard_link(PresetsPath, link);
    // WEB finds [web] whatever the case, and the header keeps its old spelling. The section is
    // replaced, not merged, so Strip Metadata goes, while the comment line and the neighbouring
    // presets stay as they were.
    ASSERT_EQ(Run("--save-preset WEB -t png --keep-alpha"), 0) << Err;
    EXPECT_EQ(ReadFileText(PresetsPath), "; kept\n[small]\nSize Mode=pixels\nImage Pixels=100\n\n[web]\nSave Type=png\n"
                                     "Keep Alpha=yes\n\n[print]\nSave Type=tga\n");
    EXPECT_EQ(ReadFileText(link), before);
    EXPECT_EQ(Files(Config + "/skorvan").size(), 1u);
}

TEST_F(Presets, ARelativeConfigFolderMeansTheHomeFolders) {
    const std::string home = Dir.File("home");
    fs::create_directory(home);
    // Written out by hand because Run passes an absolute Config. From this current folder, a
    // relative "config" taken literally would lead to PresetsPath, which must stay absent. HOME
    // points into the temporary folder to keep the user's own presets out of the test.
    const std::string command = "cd " + ShellQuote(Dir.Path()) + " && HOME=" + ShellQuote(home) +
                                " XDG_CONFIG_HOME=config " + ShellQuote(SKORVAN_BATCH_EXE) + " --save-preset p --strip";
    ASSERT_EQ(RunCommand(command, &Out), 0);
    EXPECT_TRUE(fs::exists(home + "/.config/skorvan/presets.ini"));
    EXPECT_FALSE(fs::exists(PresetsPath));
}

}  // namespace
