/*
 * Feeds ParseWindowArguments a table of argument lists and compares the help flag, the paths and
 * the error it returns for each. The three come back side by side: a wrong option stops neither
 * the help request nor the paths after it.
 */
#include <gtest/gtest.h>

#include "app/ui/CommandLine.h"

using namespace skorvan;

namespace {

TEST(WindowArguments, PathsOptionsAndAddresses) {
    // In the address row %C3%BC are the two UTF-8 bytes of "ü", while %FF is no valid UTF-8 and
    // must still arrive as that one byte.
    struct {
        const char* Name;
        std::vector<std::string> Arguments;
        bool Help;
        std::vector<std::string> Paths;
        std::string Error;
    } const cases[] = {
        {"none", {}, false, {}, ""},
        {"files and folders in order", {"b.png", "/pics", "a.bmp"}, false, {"b.png", "/pics", "a.bmp"}, ""},
        {"help anywhere", {"a.bmp", "--help"}, true, {"a.bmp"}, ""},
        {"help despite a wrong option", {"-x", "-h"}, true, {}, "unknown option '-x'"},
        {"the first wrong option", {"-x", "--y", "a.bmp"}, false, {"a.bmp"}, "unknown option '-x'"},
        // "--" ends the options, so a file named -h or --help still opens.
        {"names after --", {"--", "-h", "--help", "-"}, false, {"-h", "--help", "-"}, ""},
        {"a lone dash is a name", {"-"}, false, {"-"}, ""},
        // What some file managers pass: addresses, percent-encoded, bytes kept.
        {"file addresses", {"file:///home/ana/Fotos%20f%C3%BCr%20Ana/a.jpg", "file:///x/%FF.png"}, false,
         {"/home/ana/Fotos für Ana/a.jpg", "/x/\xFF.png"}, ""},
        {"other addresses stay as given", {"https://example.org/a.png"}, false, {"https://example.org/a.png"}, ""},
    };
    // EXPECT with the row's name, so one wrong row does not hide the others.
    for (const auto& c : cases) {
        const TWindowArguments a = ParseWindowArguments(c.Arguments);
        EXPECT_EQ(a.Help, c.Help) << c.Name;
        EXPECT_EQ(a.Paths, c.Paths) << c.Name;
        EXPECT_EQ(a.Error, c.Error) << c.Name;
    }
}

}  // namespace
