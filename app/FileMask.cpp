#include "app/FileMask.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace skorvan {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes of the UTF-8 sequence starting at Name[At] (1 for a stray byte).
std::size_t SequenceLength(std::string_view Name, std::size_t At) {
    std::size_t n = At + 1;
    while (n < Name.size() && (static_cast<unsigned char>(Name[n]) & 0xC0) == 0x80 &&
           (static_cast<unsigned char>(Name[At]) & 0xC0) == 0xC0 && n - At < 4)
        ++n;
    return n - At;
}

std::string ErrorText(int Error) { return std::strerror(Error); }

}  // namespace

bool MatchesPattern(std::string_view Name, std::string_view Pattern) {
    // Greedy match, backing up to the last "*" on a mismatch: linear in
    // practice and never worse than Name x Pattern.
    std::size_t n = 0, p = 0;
    std::size_t starP = std::string_view::npos, starN = 0;
    while (n < Name.size()) {
        if (p < Pattern.size() && Pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < Pattern.size() && Pattern[p] == '?') {
            n += SequenceLength(Name, n);
            ++p;
        } else if (p < Pattern.size() && Lower(Pattern[p]) == Lower(Name[n])) {
            ++n;
            ++p;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < Pattern.size() && Pattern[p] == '*') ++p;
    return p == Pattern.size();
}

bool MatchesMask(std::string_view Name, std::string_view Mask) {
    while (true) {
        const std::size_t end = Mask.find(';');
        const std::string_view pattern = Mask.substr(0, end);
        if (!pattern.empty() && MatchesPattern(Name, pattern)) return true;
        if (end == std::string_view::npos) return false;
        Mask.remove_prefix(end + 1);
    }
}

std::vector<std::string> ListFolder(const std::string& Folder, std::string_view Mask) {
    const std::string path = Folder.empty() ? "." : Folder;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
        throw EFolderError("Cannot open folder " + path + ": " + ErrorText(errno));
    // Counted first, so that a list a batch keeps for its whole run is
    // allocated once at its size, not grown to twice it.
    std::size_t count = 0;
    while (const dirent* e = ::readdir(dir)) count += e->d_name[0] != '.';
    ::rewinddir(dir);
    std::vector<std::string> names;
    names.reserve(count);
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name.empty() || name[0] == '.' || !MatchesMask(name, Mask)) continue;
        // Follows links, so a link to a file is listed like the file.
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string la = LowerCase(a), lb = LowerCase(b);
        return la != lb ? la < lb : a < b;
    });
    return names;
}

namespace {

void ListTree(const std::string& Folder, const std::string& Prefix, const std::string& Skip, std::string_view Mask,
              std::vector<std::string>& Names) {
    for (std::string& name : ListFolder(Folder, Mask)) Names.push_back(Prefix + name);
    std::vector<std::string> folders;
    DIR* dir = ::opendir(Folder.empty() ? "." : Folder.c_str());
    if (dir == nullptr) return;  // listed a moment ago; gone since
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        // lstat: a link to a folder is not followed, so no loop and no tree
        // outside the source is ever read.
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        folders.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        const std::string la = LowerCase(a), lb = LowerCase(b);
        return la != lb ? la < lb : a < b;
    });
    for (const std::string& name : folders) {
        const std::string path = JoinPath(Folder, name);
        std::error_code ec;
        if (!Skip.empty() && std::filesystem::equivalent(path, Skip, ec)) continue;
        ListTree(path, Prefix + name + "/", Skip, Mask, Names);
    }
}

}  // namespace

std::vector<std::string> ListFolderTree(const std::string& Folder, const std::string& Skip, std::string_view Mask) {
    std::vector<std::string> names;
    ListTree(Folder, "", Skip, Mask, names);
    return names;
}

std::string JoinPath(std::string_view Folder, std::string_view Name) {
    std::string path(Folder);
    if (!path.empty() && path.back() != '/') path += '/';
    path += Name;
    return path;
}

void ForceFolders(const std::string& Folder) {
    if (Folder.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(Folder, ec);
    if (!ec && !std::filesystem::is_directory(Folder, ec) && !ec)
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) throw EFolderError("Cannot create folder " + Folder + ": " + ec.message());
}

}  // namespace skorvan
