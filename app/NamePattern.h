// A result's file name made from a pattern of text and fields
// ("{name}-{width}x{height}"). The pattern names the file only: the
// entry's subfolder stays in front of it and the result's extension follows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/TargetSize.h"

namespace skorvan {

// Today's names: the source's own, up to its last ".".
inline constexpr const char* DefaultNamePattern = "{name}";

// What the fields of a pattern stand for, for one entry.
struct TNameFields {
    std::string Name;           // {name}: the source's file name up to its last "."
    std::string Extension;      // {ext}: after that ".", as spelled
    int Width = 0, Height = 0;  // {width}, {height}: the result's size in pixels
    std::uint32_t Index = 0;    // {index}: the entry's place in the list, from 1
    std::string Date;           // {date}: the source's modification day, YYYY-MM-DD local time
};

class TNamePattern {
public:
    TNamePattern() : TNamePattern(DefaultNamePattern) {}
    // Raises EResizeError saying what is wrong with a text that could name
    // no file or one outside the result folder: empty, a "/" or NUL, an
    // unknown field, a brace without its pair (there is no escape for a
    // literal brace: file names rarely want one), or "." or "..".
    explicit TNamePattern(std::string_view Text);

    bool NeedsSize() const { return FNeedsSize; }
    bool NeedsDate() const { return FNeedsDate; }
    // The file name before its extension. Raises EResizeError where a
    // pattern other than the default gives an empty name, "." or ".." (only
    // {name} can be empty, for a source named ".bmp"); the default keeps
    // each source's own name as it always has.
    std::string Expand(const TNameFields& Fields) const;

private:
    enum TField : int { nfText, nfName, nfExt, nfWidth, nfHeight, nfIndex, nfDate };
    struct TPiece {
        TField Field;
        std::string Text;  // for nfText
    };
    std::string FText;
    std::vector<TPiece> FPieces;
    bool FDefault = false;
    bool FNeedsSize = false;
    bool FNeedsDate = false;
};

}  // namespace skorvan
