// skorvan-formats TEMPLATE OUTPUT: writes the template with its format
// lists filled in from the program's table of formats, so that the desktop
// entry and the AppStream metainfo name exactly the types the program opens.
// Used by the build only; not installed.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/FormatLists.h"

using namespace skorvan;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: skorvan-formats TEMPLATE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "skorvan-formats: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string out = FillFormatTemplate(text.str(), DefaultFormats());
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << out;
    if (!file.flush()) {
        std::fprintf(stderr, "skorvan-formats: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
