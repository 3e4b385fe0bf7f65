// File-list masks ("*.bmp;*.png": ";"-separated patterns with * and ?,
// letter case ignored), folder listing and the path helpers of the job.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/FormatLists.h"
#include "image/SysUtils.h"

namespace skorvan {

SKORVAN_EXCEPTION(EFolderError, Exception);

// One pattern: "*" matches any run of characters, "?" one character
// (a whole UTF-8 sequence), anything else itself with ASCII case ignored.
bool MatchesPattern(std::string_view Name, std::string_view Pattern);
// True when any pattern of the ";"-separated mask matches.
bool MatchesMask(std::string_view Name, std::string_view Mask);

// The names of the regular files of the folder ("" is the current folder)
// that match the mask, hidden ones (leading ".") left out, each once, sorted
// with letter case ignored and ties in byte order. Raises EFolderError when
// the folder cannot be read.
std::vector<std::string> ListFolder(const std::string& Folder, std::string_view Mask = DefaultFileMask());

// ListFolder of the folder, then of each subfolder in the same order, as
// paths relative to Folder ("sub/a.jpg"). Links to folders are not
// followed, hidden folders are left out, and so is the folder Skip (the
// result folder, when it lies inside) with everything below it.
std::vector<std::string> ListFolderTree(const std::string& Folder, const std::string& Skip = "",
                                        std::string_view Mask = DefaultFileMask());

// Folder + "/" + Name, without a doubled "/" when the folder ends in one;
// just Name for an empty folder text.
std::string JoinPath(std::string_view Folder, std::string_view Name);

// Creates the folder with any missing parents (mode 0777 less the umask).
// Raises EFolderError naming the folder when it cannot be created or is
// not a folder.
void ForceFolders(const std::string& Folder);

}  // namespace skorvan
