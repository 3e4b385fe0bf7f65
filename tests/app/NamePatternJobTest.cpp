// Name patterns the job is given by a front end that checked nothing.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/FileMask.h"
#include "app/JobFixtures.h"
#include "app/NamePattern.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

// A pattern that names no file fails every entry, with its reason, and
// writes nothing; the command line refuses the same texts at the start.
TEST(NamePatternJob, AnInvalidPatternFailsEachEntry) {
    TempDir dir;
    WritePatternBmp(dir.File("a.bmp"), 6, 4);
    WritePatternBmp(dir.File("b.bmp"), 4, 6);
    for (const auto& [pattern, reason] : std::vector<std::pair<std::string, std::string>>{
             {std::string("a\0b", 3), "a file name cannot hold a NUL character"},
             {"../{name}", "the pattern names the file only, so it cannot hold a \"/\""},
             {"{Name}", "unknown field {Name}"},
         }) {
        TRecordingView view;
        view.Current.SourceFolder = dir.Path();
        view.Current.ResultFolder = dir.File("out");
        view.Current.NamePattern = pattern;
        view.Entries = {"a.bmp", "b.bmp"};
        TResizeJob job(view);
        RunToEnd(job);
        ASSERT_EQ(view.Failures.size(), 2u) << reason;
        for (const std::string& failure : view.Failures) {
            EXPECT_EQ(failure.find(": Invalid name pattern \"" + pattern + "\": " + reason), 5u) << failure;
        }
        EXPECT_FALSE(fs::exists(dir.File("out"))) << reason;
    }
}

}  // namespace
