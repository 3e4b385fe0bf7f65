// The window program's command line: what a file manager's "Open with" and
// the desktop entry's "skorvan %F" pass.
#pragma once

#include <string>
#include <vector>

namespace skorvan {


struct TWindowArguments {
    bool Help = false;
    // Files and folders in the order given; file:// addresses as local paths.
    std::vector<std::string> Paths;
    // The first misuse ("unknown option '-x'"), empty when none.
    std::string Error;
};

// Arguments without the program's name and, once the application has taken
// them, without the toolkit's own options. -h or --help anywhere before "--"
// asks for help whatever else is wrong.
TWindowArguments ParseWindowArguments(const std::vector<std::string>& Arguments);

}  // namespace skorvan
