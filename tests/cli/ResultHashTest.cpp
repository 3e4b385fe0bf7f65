// Every result the program writes over the whole corpus, pinned by its
// SHA-256 for each save type (and for the transparent results): a change
// anywhere in a codec, the resampler or the job that moves one byte of one
// result shows here. A PNG result is pinned in its canonical form (its image
// data inflated and unfiltered, every other chunk as written): its pixels
// and chunks are fixed, the filters and deflate that carry them are free.
// The table changes only with a mended fault; SKORVAN_UPDATE_RESULT_HASHES=1
// rewrites it from this build.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/TestSupport.h"

using namespace skorvan::test;

namespace {

const std::string TablePath = std::string(SKORVAN_TESTDATA_DIR) + "/../cli/result-hashes.tsv";

struct TVariant {
    const char* Name;
    const char* Arguments;
};

const TVariant Variants[] = {
    {"source", "-t source"},
    {"bmp", "-t bmp"},
    {"jpg", "-t jpg"},
    {"gif", "-t gif"},
    {"png", "-t png"},
    {"tga", "-t tga"},
    {"source+alpha", "-t source --keep-alpha"},
    {"png+alpha", "-t png --keep-alpha"},
    {"tga+alpha", "-t tga --keep-alpha"},
    {"webp+alpha", "-t webp --keep-alpha"},
};

// "variant\tresult name" -> SHA-256, for every result of every variant.
std::map<std::string, std::string> WrittenHashes() {
    std::map<std::string, std::string> hashes;
    for (const TVariant& v : Variants) {
        TempDir dir;
        const std::string out = dir.File("out");
        RunCommand(ShellQuote(SKORVAN_BATCH_EXE) + " -s " + ShellQuote(FlatCorpusFolder()) + " -o " +
                   ShellQuote(out) + " --percent 50 " + v.Arguments + " >/dev/null 2>&1");
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            const std::string path = entry.path().string();
            const auto bytes = ReadFileBytes(path);
            const auto canonical = CanonicalPng(bytes);
            if (canonical != bytes) WriteFileBytes(path, canonical);
        }
        std::string listing;
        RunCommand("cd " + ShellQuote(out) + " && sha256sum -- * 2>/dev/null", &listing);
        std::istringstream lines(listing);
        std::string hash, name;
        while (lines >> hash && std::getline(lines >> std::ws, name)) {
            if (!name.empty() && name[0] == '*') name.erase(0, 1);
            hashes[std::string(v.Name) + "\t" + name] = hash;
        }
    }
    return hashes;
}

std::map<std::string, std::string> PinnedHashes() {
    std::map<std::string, std::string> hashes;
    std::ifstream in(TablePath);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.rfind('\t');
        if (tab != std::string::npos) hashes[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return hashes;
}

TEST(ResultHashes, EveryResultOverTheCorpusIsAsPinned) {
    const auto written = WrittenHashes();
    ASSERT_GT(written.size(), 4000u) << "the batch wrote too few results to compare";
    if (const char* update = std::getenv("SKORVAN_UPDATE_RESULT_HASHES"); update && std::string(update) == "1") {
        std::ofstream out(TablePath, std::ios::trunc);
        for (const auto& [key, hash] : written) out << key << '\t' << hash << '\n';
        GTEST_SKIP() << "rewrote " << TablePath;
    }
    const auto pinned = PinnedHashes();
    ASSERT_FALSE(pinned.empty()) << "no table at " << TablePath;
    int shown = 0;
    const auto show = [&](const std::string& what) {
        if (++shown <= 40) ADD_FAILURE() << what;
    };
    for (const auto& [key, hash] : pinned) {
        const auto found = written.find(key);
        if (found == written.end())
            show("no longer written: " + key);
        else if (found->second != hash)
            show("changed: " + key);
    }
    for (const auto& [key, hash] : written)
        if (!pinned.contains(key)) show("newly written: " + key);
    EXPECT_EQ(shown, 0) << shown << " results differ from the table";
}

}  // namespace
