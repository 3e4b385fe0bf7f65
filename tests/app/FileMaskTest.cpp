/*
 * Checks matching of file names against wildcard masks, listing of a folder through such a mask,
 * and joining of folder and name. The matching and joining tests work on plain strings, while the
 * listing tests use a real temporary folder, because subfolders and links can be told apart only
 * on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/FileMask.h"
#include "support/TestSupport.h"

using namespace skorvan;
using namespace skorvan::test;

namespace {

TEST(FileMask, DefaultMaskShowsTheSixFormatsAndNamesEndingInJpgOrGif) {
    struct {
        const char* Name;
        bool Shown;
    } const cases[] = {
        {"a.bmp", true},    {"A.BMP", true},     {"photo.jpg", true}, {"Photo.JPEG", true},
        {"anim.gif", true}, {"x.png", true},     {"y.TGA", true},
        {"xjpg", true},     {"logogif", true},   // "*jpg" and "*gif" have no "."
        {"a.bmp.txt", false}, {"a.pngx", false}, {"bmp", false}, {"a.jpe", false},
        {"notes.txt", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.Name, DefaultFileMask()), c.Shown) << c.Name;
}

// A star may have to give up its first try: in "aab" against "*ab" an empty star matches the first
// "a" and then fails on the second, so it must take one "a" and start again.
TEST(FileMask, PatternsMatchStarsAndQuestionMarks) {
    struct {
        const char* Name;
        const char* Pattern;
        bool Matches;
    } const cases[] = {
        {"", "*", true},           {"abc", "*", true},        {"aab", "*ab", true},
        {"abab", "*ab*ab", true},  {"abc", "a?c", true},      {"ac", "a?c", false},
        {"\xC3\xA9.png", "?.png", true},  // one character, two bytes
        {"\xC3\xA9.png", "??.png", false},
        {"abc", "abcd", false},    {"abcd", "abc", false},    {"ABC", "a*C", true},
        {"mississippi", "*s*s*ppi", true}, {"mississippi", "*s*s*ppx", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesPattern(c.Name, c.Pattern), c.Matches) << c.Name << " ~ " << c.Pattern;
    // Empty patterns between separators match nothing.
    EXPECT_FALSE(MatchesMask("a.bmp", ";;"));
    EXPECT_TRUE(MatchesMask("a.bmp", ";*.png;;*.bmp"));
}

TEST(FileMask, ListsMatchingRegularFilesOnceInCaseBlindOrder) {
    TempDir dir;
    for (const char* name : {"b.png", "a.bmp", "A.bmp", "C.TGA", "xjpg", ".hidden.bmp", "notes.txt", "a.bmp.txt"})
        WriteFileBytes(dir.File(name), {1});
    // The name fits "*.bmp", so only the entry's type can keep it out of the list.
    std::filesystem::create_directory(dir.File("folder.bmp"));
    // Links count as what they point to: this one is listed, the dangling one below is not.
    std::filesystem::create_symlink(dir.File("b.png"), dir.File("link.png"));
    std::filesystem::create_symlink(dir.File("gone"), dir.File("dangling.png"));

    // Byte order would put "C.TGA" before "a.bmp"; case decides only between names otherwise
    // equal.
    const std::vector<std::string> expected = {"A.bmp", "a.bmp", "b.png", "C.TGA", "link.png", "xjpg"};
    EXPECT_EQ(ListFolder(dir.Path()), expected);
    // "a.bmp" matches both patterns and is still listed once.
    EXPECT_EQ(ListFolder(dir.Path(), "*.bmp;a*"), (std::vector<std::string>{"A.bmp", "a.bmp", "a.bmp.txt"}));
}

TEST(FileMask, ListingAMissingFolderSaysSo) {
    TempDir dir;
    try {
        ListFolder(dir.File("none"));
        ADD_FAILURE();
    } catch (const EFolderError& e) {
        // Searching backwards from position 0 can match only at the start, so the reason after the
        // colon stays open.
        EXPECT_EQ(e.Message.rfind("Cannot open folder " + dir.File("none") + ": ", 0), 0u) << e.Message;
    }
}

TEST(FileMask, JoinPathPutsOneSlash) {
    EXPECT_EQ(JoinPath("out", "a.bmp"), "out/a.bmp");
    EXPECT_EQ(JoinPath("out/", "a.bmp"), "out/a.bmp");
    EXPECT_EQ(JoinPath("/", "a.bmp"), "/a.bmp");
    // A slash added here would turn a relative name into one at the root.
    EXPECT_EQ(JoinPath("", "a.bmp"), "a.bmp");
}

}  // namespace
