/*
 * Reads a settings file into sections of lines, answers lookups and changes in memory, and writes
 * the whole text back on request. The constructor loads the file and Parse splits it into keys and
 * raw lines; the Read methods go through FindKey, and the other Write methods go through
 * WriteString. A line with an empty Key is a raw line, a rule that searching, deleting and writing
 * all depend on. Changes reach the disk only when UpdateFile is called, which takes its content
 * from Text. Quote and Unquote must stay a matching pair, or values would change between a write
 * and the next read.
 */
#include "app/IniFile.h"

#include "app/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "app/ValueText.h"

namespace skorvan {

namespace {

bool SameName(std::string_view A, std::string_view B) { return LowerCase(A) == LowerCase(B); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces and tabs only. The result is a view into Text, so it lives no longer than the
// characters it was given.
std::string_view Trim(std::string_view Text) {
    while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
    while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
    return Text;
}

// Parse trims values and Unquote removes an enclosing pair of quotes, so values those steps would
// alter need quoting. An empty value needs none, as "Key=" reads back empty, and backslashes alone
// need none, as escapes count only inside quotes.
bool NeedsQuotes(std::string_view Value) {
    if (Value.empty()) return false;
    if (IsBlank(Value.front()) || IsBlank(Value.back()) || Value.front() == '"') return true;
    for (char c : Value)
        if (c == '\n' || c == '\r') return true;
    return false;
}

// Inside quotes "\\", "\"", "\n" and "\r" are escaped; a backslash before
// any other character stands for itself, so hand-written paths read as typed.
std::string Quote(std::string_view Value) {
    std::string out = "\"";
    for (char c : Value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    out += '"';
    return out;
}

// The reverse of Quote. A value without a quote at both ends, or a single quote character, is
// returned unchanged.
std::string Unquote(std::string_view Value) {
    if (Value.size() < 2 || Value.front() != '"' || Value.back() != '"') return std::string(Value);
    Value = Value.substr(1, Value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < Value.size(); ++i) {
        // A backslash that ends the text has no partner and is kept as a character.
        if (Value[i] == '\\' && i + 1 < Value.size()) {
            const char next = Value[i + 1];
            if (next == '\\' || next == '"') {
                out += next;
                // Steps over the escaped character, so in an escaped backslash followed by "n" the
                // "n" stays a letter and does not become a line break.
                ++i;
                continue;
            }
            if (next == 'n' || next == 'r') {
                out += next == 'n' ? '\n' : '\r';
                ++i;
                continue;
            }
        }
        out += Value[i];
    }
    return out;
}

// Rejects names that Parse would cut differently: a key ends at the first "=", a section name at
// the first "]", and blanks around either are trimmed away, so a name with outer blanks would not
// be found again.
void CheckName(std::string_view Name, bool IsKey) {
    const bool bad = Name.empty() || Name.find_first_of("\r\n") != std::string_view::npos ||
                     (IsKey && Name.find('=') != std::string_view::npos) ||
                     (!IsKey && Name.find(']') != std::string_view::npos) || Trim(Name) != Name;
    if (bad) throw EIniFileException("Invalid settings " + std::string(IsKey ? "key" : "section") + " name");
}

std::string ErrorSuffix(int Error) { return std::string(": ") + std::strerror(Error); }

}  // namespace

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {
    const int fd = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file, or a path that runs through something that is not a folder, counts as an
        // empty profile. FSections then has no entry at all, not even the one for lines before the
        // first header.
        if (errno == ENOENT || errno == ENOTDIR) return;
        throw EIniFileException("Cannot read the settings file " + FFileName + ErrorSuffix(errno));
    }
    std::string text;
    struct stat st {};
    bool tooLarge = false;
    // A folder can be opened for reading without an error, so the type is checked before the first
    // read.
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EIniFileException("The settings file " + FFileName + " is not a file");
    }
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may set errno itself.
            const int error = errno;
            ::close(fd);
            throw EIniFileException("Cannot read the settings file " + FFileName + ErrorSuffix(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked after each block, so at most one buffer beyond the limit is held in memory. A
        // file of exactly 1048576 bytes is still accepted.
        if (static_cast<std::int64_t>(text.size()) > MaxIniFileSize) {
            tooLarge = true;
            break;
        }
    }
    ::close(fd);
    if (tooLarge) throw EIniFileException("The settings file " + FFileName + " is too large");
    Parse(text);
}

void TIniFile::Parse(std::string_view Text) {
    // Drops a UTF-8 byte order mark, which would otherwise become part of the first line. Text
    // does not write it back.
    if (Text.starts_with("\xEF\xBB\xBF")) Text.remove_prefix(3);
    // Holds the lines before the first header, so FSections.back() is valid from the first line
    // on.
    FSections.push_back(TSection{});
    while (!Text.empty()) {
        const std::size_t end = Text.find('\n');
        std::string_view line = Text.substr(0, end);
        Text.remove_prefix(end == std::string_view::npos ? Text.size() : end + 1);
        // Accepts files with CR LF line ends; Text writes plain LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        const std::string_view trimmed = Trim(line);
        if (trimmed.starts_with("[")) {
            // Without a closing bracket the line is no header and falls through to the key test
            // below.
            const std::size_t close = trimmed.find(']');
            if (close != std::string_view::npos) {
                FSections.push_back(TSection{std::string(Trim(trimmed.substr(1, close - 1))), true, {}});
                continue;
            }
        }
        const std::size_t eq = line.find('=');
        // The first "=" splits the line, so "a=b=c" is key "a" with value "b=c". Comments starting
        // with ";" and lines with nothing before the "=" stay raw.
        if (eq != std::string_view::npos && !trimmed.starts_with(";") && !Trim(line.substr(0, eq)).empty()) {
            FSections.back().Lines.push_back(
                TLine{"", std::string(Trim(line.substr(0, eq))), Unquote(Trim(line.substr(eq + 1)))});
            continue;
        }
        FSections.back().Lines.push_back(TLine{std::string(line), "", ""});
    }
}

// Sections that share a name are searched in file order and the first match wins. Lines before the
// first header are passed over, so keys there cannot be read. The pointer refers into FSections
// and must not be kept across a write.
const TIniFile::TLine* TIniFile::FindKey(std::string_view Section, std::string_view Key) const {
    for (const TSection& s : FSections) {
        if (!s.HasHeader || !SameName(s.Name, Section)) continue;
        for (const TLine& l : s.Lines)
            if (!l.Key.empty() && SameName(l.Key, Key)) return &l;
    }
    return nullptr;
}

bool TIniFile::ValueExists(std::string_view Section, std::string_view Key) const {
    return FindKey(Section, Key) != nullptr;
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const {
    const TLine* line = FindKey(Section, Key);
    return line != nullptr ? line->Value : std::string(Default);
}

std::int32_t TIniFile::ReadInteger(std::string_view Section, std::string_view Key, std::int32_t Default) const {
    const TLine* line = FindKey(Section, Key);
    if (line == nullptr) return Default;
    // A value that is present but does not parse gives Default too, just like a missing key.
    return TryStrToInt(line->Value).value_or(Default);
}

float TIniFile::ReadFloat(std::string_view Section, std::string_view Key, float Default) const {
    const TLine* line = FindKey(Section, Key);
    if (line == nullptr) return Default;
    return TryStrToFloat(line->Value).value_or(Default);
}

// Only the first section of that name is changed. FindKey searches it first as well, so a read
// returns the new value even when a later section of the same name also holds the key.
void TIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value) {
    CheckName(Section, false);
    CheckName(Key, true);
    for (TSection& s : FSections) {
        if (!s.HasHeader || !SameName(s.Name, Section)) continue;
        for (TLine& l : s.Lines)
            if (!l.Key.empty() && SameName(l.Key, Key)) {
                // The key keeps the spelling it has in the file; only the value changes.
                l.Value = Value;
                return;
            }
        // After the section's last key, before any blank lines that end it.
        auto at = s.Lines.end();
        while (at != s.Lines.begin() && std::prev(at)->Key.empty() && Trim(std::prev(at)->Raw).empty()) --at;
        // With "a=1" followed by two blank lines, the new key goes right below "a=1" and the blank
        // lines still separate the section from the next one. A closing comment is not blank, so
        // the key goes after it.
        s.Lines.insert(at, TLine{"", std::string(Key), std::string(Value)});
        return;
    }
    FSections.push_back(TSection{std::string(Section), true, {TLine{"", std::string(Key), std::string(Value)}}});
}

// Covers every section of that name, not just the first, since FindKey would otherwise find keys
// left in a later one.
void TIniFile::DeleteKeys(std::string_view Section) {
    for (TSection& s : FSections)
        if (s.HasHeader && SameName(s.Name, Section))
            std::erase_if(s.Lines, [](const TLine& l) { return !l.Key.empty(); });
}

// The views point into this object's strings, so they are valid only until a write changes the
// profile or the object is gone.
std::vector<TIniFile::TLineView> TIniFile::Lines() const {
    std::vector<TLineView> lines;
    int number = 0;
    for (const TSection& s : FSections) {
        if (s.HasHeader) lines.push_back(TLineView{++number, s.Name, true, {}, {}, {}});
        for (const TLine& l : s.Lines) lines.push_back(TLineView{++number, s.Name, false, l.Key, l.Value, l.Raw});
    }
    return lines;
}

void TIniFile::WriteInteger(std::string_view Section, std::string_view Key, std::int32_t Value) {
    WriteString(Section, Key, IntToStr(Value));
}

void TIniFile::WriteFloat(std::string_view Section, std::string_view Key, double Value) {
    WriteString(Section, Key, FloatToStr(Value));
}

// Keys are written without blanks around "=", so "a = 1" comes out as "a=1", and the last line
// gets a line end even if it had none.
std::string TIniFile::Text() const {
    std::string out;
    for (const TSection& s : FSections) {
        if (s.HasHeader) out += "[" + s.Name + "]\n";
        for (const TLine& l : s.Lines) {
            if (l.Key.empty())
                out += l.Raw;
            else
                out += l.Key + "=" + (NeedsQuotes(l.Value) ? Quote(l.Value) : l.Value);
            out += '\n';
        }
    }
    return out;
}

namespace {

// Writes from offset 0 whatever the file position is, which matters because RewriteInPlace has
// just read to the end. Short writes are continued; a write of 0 bytes counts as failure, so the
// loop cannot spin.
bool WriteAt(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Rewrites a file whose folder we may not create files in. The old text is
// read first and the space reserved before anything is overwritten, so a full
// disk fails before the file changes; a write that fails later puts the old
// text back. Only a crash halfway can still leave a cut file.
bool RewriteInPlace(const std::string& target, const std::string& text) {
    // Opened without O_CREAT or O_TRUNC: the file must exist, and its old text must survive until
    // it has been read.
    const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    std::string old;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        old.append(buffer, static_cast<std::size_t>(n));
    }
    // The larger of the two sizes, so that both the new text and a restored old one fit: for 900
    // old and 1200 new bytes, 1200 are reserved. A length of 0 is skipped because posix_fallocate
    // rejects it.
    const off_t reserve = static_cast<off_t>(std::max(old.size(), text.size()));
    bool ok = reserve == 0 || ::posix_fallocate(fd, 0, reserve) == 0;
    if (ok) {
        // The cut after the write removes the tail of a longer old text or reserve, and fsync
        // comes last so that it covers both.
        ok = WriteAt(fd, text) && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 && ::fsync(fd) == 0;
        if (!ok && WriteAt(fd, old)) (void)::ftruncate(fd, static_cast<off_t>(old.size()));
    }
    // close stands first so that the descriptor is released even when ok is already false; its own
    // failure counts as well.
    return ::close(fd) == 0 && ok;
}

}  // namespace

void TIniFile::UpdateFile() const {
    const std::string text = Text();
    // Always throws, so code after a call to it is not reached.
    const auto fail = [&] { throw EIniFileException(Format(SIniFileWriteError, {FFileName})); };
    std::error_code ec;
    // A link is followed, so the file it names is the one written.
    std::filesystem::path path(FFileName);
    if (std::filesystem::is_symlink(path, ec)) {
        path = std::filesystem::weakly_canonical(path, ec);
        if (ec) fail();
    }
    if (path.has_parent_path()) {
        // Existing folders are no error here, so only ec is tested, not the returned bool.
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) fail();
    }
    // A new file beside the old one, flushed and renamed over it: a failed
    // write or a power cut never leaves a cut-off settings file.
    const std::string target = path.string();
    // A bare file name has no parent path and lies in the current folder.
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    // A writable file in a folder we may not create files in is written in place.
    if (::access(folder.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        if (!RewriteInPlace(target, text)) fail();
        return;
    }
    try {
        TAtomicFile file(target);
        file.Stream().WriteBlock(text.data(), static_cast<std::int64_t>(text.size()));
        // Reached only once the whole text was written; an Exception before or in it is turned
        // into the settings file's own message.
        file.Commit();
    } catch (const Exception&) {
        fail();
    }
}

}  // namespace skorvan
