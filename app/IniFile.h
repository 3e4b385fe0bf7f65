// Profile files: "[Section]" lines, then "Key=Value" lines. The whole file
// is read when the object is made and written back by UpdateFile; lines the
// program does not know (other sections, keys, comments) are kept as they
// were.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/SysUtils.h"

namespace skorvan {

SKORVAN_EXCEPTION(EIniFileException, Exception);

inline constexpr const char* SIniFileWriteError = "Unable to write to %s";

// A settings file is a few hundred bytes; anything far larger is not ours.
inline constexpr std::int64_t MaxIniFileSize = 1 << 20;

class TIniFile {
public:
    // Reads the file; a missing file gives an empty profile. An unreadable
    // or oversized file raises EIniFileException naming it.
    explicit TIniFile(std::string FileName);

    const std::string& FileName() const { return FFileName; }

    // Section and key names match with ASCII letter case ignored.
    bool ValueExists(std::string_view Section, std::string_view Key) const;
    std::string ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const;
    // Decimal, or hexadecimal after "0x"; anything else gives Default.
    std::int32_t ReadInteger(std::string_view Section, std::string_view Key, std::int32_t Default) const;
    // A missing, empty or malformed value gives Default.
    float ReadFloat(std::string_view Section, std::string_view Key, float Default) const;

    // Values are kept exactly, spaces and any UTF-8 included: one with blanks
    // at either end, a leading quote or a line break is written quoted.
    // Section and key names must not contain line breaks, and a key no "=".
    void WriteString(std::string_view Section, std::string_view Key, std::string_view Value);
    void WriteInteger(std::string_view Section, std::string_view Key, std::int32_t Value);
    void WriteFloat(std::string_view Section, std::string_view Key, double Value);

    // Writes the profile into the file, creating its folder when missing.
    // The file is replaced whole or not at all (a new file renamed over it);
    // on failure raises EIniFileException "Unable to write to %s". A
    // writable file in a folder where no new file can be made is rewritten
    // in place: a failed write puts the old text back, but a crash halfway
    // through that rewrite can still cut it.
    void UpdateFile() const;

    // Takes every key out of the section; its header, comments and blank
    // lines stay where they are.
    void DeleteKeys(std::string_view Section);

    // The file's text as UpdateFile writes it.
    std::string Text() const;

    // The lines as the object holds them, numbered from 1 (as read, until a
    // write changes them): section headers, keys with their values, and
    // every other line (blank, comment, not understood) as it was.
    struct TLineView {
        int Number;
        std::string_view Section;  // empty before the first header
        bool Header;
        std::string_view Key;  // empty for headers and other lines
        std::string_view Value;
        std::string_view Raw;  // other lines only
    };
    std::vector<TLineView> Lines() const;

private:
    struct TLine {
        std::string Raw;    // the line as read, for lines that are not keys
        std::string Key;    // empty for other lines
        std::string Value;  // unquoted
    };
    struct TSection {
        std::string Name;  // empty for the lines before the first section
        bool HasHeader = false;
        std::vector<TLine> Lines;
    };

    void Parse(std::string_view Text);
    const TLine* FindKey(std::string_view Section, std::string_view Key) const;

    std::string FFileName;
    std::vector<TSection> FSections;
};

}  // namespace skorvan
