#include <gtest/gtest.h>

#include <filesystem>

#include "app/FileMask.h"
#include "app/JobFixtures.h"
#include "app/ResizeJob.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& s) { return ShellQuote(s); }

class BatchCli : public testing::Test {
protected:
    BatchCli() : Source(Dir.File("pics")) {
        fs::create_directory(Source);
        WritePatternBmp(JoinPath(Source, "a.bmp"), 40, 30, 1);
        WritePatternBmp(JoinPath(Source, "B.BMP"), 20, 50, 2);
        WritePatternBmp(JoinPath(Source, "x.y.bmp"), 33, 33, 3);
        WriteFileBytes(JoinPath(Source, "notes.txt"), {'h', 'i'});
    }

    // Runs skorvan-batch in Cwd with the arguments (already quoted where
    // needed); keeps its standard output and error.
    int Run(const std::string& Arguments, const std::string& Cwd = "") {
        const std::string err = Dir.File("stderr.txt");
        std::string command = Cwd.empty() ? "" : "cd " + Quote(Cwd) + " && ";
        command += Quote(SKORVAN_BATCH_EXE) + " " + Arguments + " 2>" + Quote(err);
        const int status = RunCommand(command, &Out);
        const auto bytes = ReadFileBytes(err);
        Err.assign(bytes.begin(), bytes.end());
        return status;
    }
    std::pair<int, int> SizeOf(const std::string& Path) {
        const auto b = ReadBmp(Path);
        return {b->Width(), b->Height()};
    }

    TempDir Dir;
    std::string Source;
    std::string Out, Err;
};

TEST_F(BatchCli, ResizesEveryImageOfTheCurrentFolderIntoOut) {
    EXPECT_EQ(Run("", Source), 0) << Err;
    EXPECT_EQ(Out, "Resized 3 of 3 images into out.\n");
    EXPECT_EQ(Err, "");  // no progress line when stderr is not a terminal
    EXPECT_EQ(SizeOf(JoinPath(Source, "out/a.bmp")), std::make_pair(40, 30));
    EXPECT_EQ(SizeOf(JoinPath(Source, "out/B.BMP")), std::make_pair(20, 50));
    EXPECT_FALSE(fs::exists(JoinPath(Source, "out/notes.txt")));
}

TEST_F(BatchCli, SourceResultSizeAndSaveTypeOptions) {
    const std::string result = Dir.File("res/ult");
    EXPECT_EQ(Run("-s " + Quote(Source) + " --result=" + Quote(result) + " --max-side 16 -t bmp -q 90"), 0) << Err;
    EXPECT_EQ(Out, "Resized 3 of 3 images into " + result + ".\n");
    EXPECT_EQ(SizeOf(JoinPath(result, "a.bmp")), std::make_pair(16, 11));  // 16 / 1.3333334 = 11.99999
    EXPECT_EQ(SizeOf(JoinPath(result, "B.bmp")), std::make_pair(6, 16));
    EXPECT_EQ(SizeOf(JoinPath(result, "x.y.bmp")), std::make_pair(16, 16));

    // Without -o the results go into "out" inside the source folder.
    EXPECT_EQ(Run("--source " + Quote(Source) + " --width 10 a.bmp"), 0) << Err;
    EXPECT_EQ(Out, "Resized 1 of 1 image into " + Source + "/out.\n");
    EXPECT_EQ(SizeOf(JoinPath(Source, "out/a.bmp")), std::make_pair(10, 7));
    EXPECT_FALSE(fs::exists(JoinPath(Source, "out/B.BMP")));
}

TEST_F(BatchCli, ReportsEachFailureAndExitsOne) {
    EXPECT_EQ(Run("-s " + Quote(Source) + " --height 5 missing.bmp a.bmp notes.txt"), 1);
    const std::string missing = JoinPath(Source, "missing.bmp");
    EXPECT_EQ(Err, "skorvan-batch: missing.bmp: Cannot open file " + missing + "\n"
                   "skorvan-batch: notes.txt: No image format for the extension .txt\n");
    EXPECT_EQ(Out, "Resized 1 of 3 images into " + Source + "/out; 2 failed.\n");
    EXPECT_EQ(SizeOf(JoinPath(Source, "out/a.bmp")), std::make_pair(6, 5));

    // A value of 0 is the job's error, for each entry.
    EXPECT_EQ(Run("-s " + Quote(Source) + " --percent 0 a.bmp"), 1);
    EXPECT_NE(Err.find("a.bmp: Invalid size value 0"), std::string::npos) << Err;
}

TEST_F(BatchCli, UsageErrorsExitTwoAndWriteNothing) {
    for (const char* arguments : {"--bogus", "-x", "--width", "--width abc", "--width 12x", "--max-side ''",
                                  "--percent 99999999999", "-t jpeg", "--save-as=BMP", "-q fast", "-q nan",
                                  "--help=yes"}) {
        EXPECT_EQ(Run(std::string("-s ") + Quote(Source) + " " + arguments), 2) << arguments;
        EXPECT_NE(Err.find("Try 'skorvan-batch --help'"), std::string::npos) << arguments << ": " << Err;
        EXPECT_EQ(Out, "") << arguments;
    }
    EXPECT_FALSE(fs::exists(JoinPath(Source, "out")));
}

TEST_F(BatchCli, HelpShowsEveryOption) {
    EXPECT_EQ(Run("--help"), 0);
    for (const char* option : {"Usage: skorvan-batch [OPTION]... [NAME]...", "--source", "--result", "--percent",
                               "--max-side", "--width", "--height", "--save-as", "--quality", "--help"})
        EXPECT_NE(Out.find(option), std::string::npos) << option;
    EXPECT_EQ(Run("-h"), 0);
}

TEST_F(BatchCli, MissingSourceFolderExitsOne) {
    EXPECT_EQ(Run("-s " + Quote(Dir.File("none"))), 1);
    EXPECT_EQ(Err.rfind("skorvan-batch: Cannot open folder " + Dir.File("none"), 0), 0u) << Err;
}

TEST_F(BatchCli, WritesTheSameBytesAsTheJobInProcess) {
    const std::string cliOut = Dir.File("cli"), jobOut = Dir.File("job");
    ASSERT_EQ(Run("-s " + Quote(Source) + " -o " + Quote(cliOut) + " --width 27 -t bmp"), 0) << Err;

    TRecordingView view;
    view.Current.SourceFolder = Source;
    view.Current.ResultFolder = jobOut;
    view.Current.SizeMode = smWidth;
    view.Current.ImageWidth = 27;
    view.Current.SaveType = stBmp;
    view.Entries = ListFolder(Source);
    TResizeJob job(view);
    RunToEnd(job);
    ASSERT_TRUE(view.Failures.empty());

    for (const char* name : {"a.bmp", "B.bmp", "x.y.bmp"})
        EXPECT_EQ(ReadFileBytes(JoinPath(cliOut, name)), ReadFileBytes(JoinPath(jobOut, name))) << name;
}

}  // namespace
