// Entries whose results would share one path: decided in entry order before
// any work is handed out, so no result is lost and the outcome is the same
// for any number of workers.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/FileMask.h"
#include "app/JobFixtures.h"
#include "app/ResizeJob.h"
#include "png/PNGObject.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;
namespace fs = std::filesystem;

namespace {

struct TCollisionCase {
    const char* Name;
    TCollisionPolicy Policy;
    std::vector<std::string> Failures;
    // Result files with the width of each ("old": a-1.png of an earlier run).
    std::vector<std::string> Results;
};

class Collisions : public testing::TestWithParam<TCollisionCase> {};

TEST_P(Collisions, EachPolicyForAnyNumberOfWorkers) {
    const TCollisionCase& c = GetParam();
    for (int workers : {0, 2, 4}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        TempDir dir;
        const std::string source = dir.File("src"), result = dir.File("out");
        fs::create_directory(source);
        fs::create_directory(result);
        // The first is large, so a worker would finish the ones after it first.
        WritePatternBmp(JoinPath(source, "a.bmp"), 600, 400, 1);
        WritePatternBmp(JoinPath(source, "a.BMP"), 60, 40, 2);
        WritePatternBmp(JoinPath(source, "a-1.bmp"), 80, 80, 3);
        WritePatternBmp(JoinPath(source, "b.bmp"), 20, 20, 4);
        // An earlier run's result: replaced as ever when an entry's own name
        // lands on it, skipped by a rename.
        WriteFileBytes(JoinPath(result, "a-1.png"), {'o', 'l', 'd'});
        TRecordingView view;
        view.Current.SourceFolder = source;
        view.Current.ResultFolder = result;
        view.Current.ImagePercent = 50;
        view.Current.SaveType = stPng;
        view.Current.OnCollision = c.Policy;
        view.Entries = {"a.bmp", "a.BMP", "a-1.bmp", "b.bmp"};
        TResizeJob job(view, workers);
        job.Start();
        for (int i = 0; job.Running() && i < 20000; ++i) {
            job.WaitForEntry(20);
            job.Tick();
        }
        ASSERT_FALSE(job.Running());
        EXPECT_EQ(view.Failures, c.Failures);
        ASSERT_EQ(view.Summaries.size(), 1u);
        EXPECT_EQ(view.Summaries[0].Failed, static_cast<int>(c.Failures.size()));

        std::vector<std::string> results;
        for (const std::string& name : ListFolder(result, "*")) {
            TPNGObject png;
            try {
                png.LoadFromFile(JoinPath(result, name));
                results.push_back(name + " " + std::to_string(png.Width()));
            } catch (const Exception&) {
                results.push_back(name + " old");
            }
        }
        EXPECT_EQ(results, c.Results);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Policies, Collisions,
    testing::Values(
        TCollisionCase{"Fail", cpFail,
                       {"a.BMP: a.png was already written for a.bmp in this batch"},
                       {"a-1.png 40", "a.png 300", "b.png 10"}},
        // a.BMP skips a-1.png, which is on disk; a-1.bmp then writes its own
        // name over the earlier run's file, as any entry does.
        TCollisionCase{"Rename", cpRename, {}, {"a-1.png 40", "a-2.png 30", "a.png 300", "b.png 10"}},
        TCollisionCase{"Overwrite", cpOverwrite, {}, {"a-1.png 40", "a.png 30", "b.png 10"}}),
    [](const testing::TestParamInfo<TCollisionCase>& i) { return std::string(i.param.Name); });

}  // namespace
