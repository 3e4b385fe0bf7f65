/*
 * Splits a pattern's text into literal and field pieces once, in the constructor, and joins them
 * into a file name for each entry in Expand. Parsing raises at the first fault, so an object that
 * exists holds a checked pattern. What depends on an entry's values, such as a name that comes out
 * empty, is checked again on expansion. Parsing also notes whether size or date fields occur, so
 * that a caller can tell which values Expand will use.
 */
#include "app/NamePattern.h"

#include <algorithm>
#include <array>
#include <utility>

namespace skorvan {

namespace {

constexpr const char* SFieldList = "{name}, {ext}, {width}, {height}, {index} or {date}";

bool NoFileName(std::string_view Name) { return Name.empty() || Name == "." || Name == ".."; }

}  // namespace

TNamePattern::TNamePattern(std::string_view Text) : FText(Text), FDefault(Text == DefaultNamePattern) {
    if (Text.empty()) throw EResizeError("the pattern is empty");
    if (Text.find('\0') != std::string_view::npos) throw EResizeError("a file name cannot hold a NUL character");
    if (Text.find('/') != std::string_view::npos)
        throw EResizeError("the pattern names the file only, so it cannot hold a \"/\"");
    // Each turn adds one piece and moves at past it: "{name}-{width}" becomes the field name, the
    // text "-" and the field width.
    for (std::size_t at = 0; at < Text.size();) {
        const std::size_t open = Text.find_first_of("{}", at);
        if (open != at) {
            // With no brace left, open is npos and the rest of the text is one piece.
            const std::size_t end = std::min(open, Text.size());
            FPieces.push_back({nfText, std::string(Text.substr(at, end - at))});
            at = end;
            continue;
        }
        // The next brace of either kind must close this one, so "{a{b}" and "{a" are both refused.
        // Text[close] is read only after the test for npos.
        const std::size_t close = Text.find_first_of("{}", open + 1);
        if (Text[open] == '}' || close == std::string_view::npos || Text[close] == '{')
            throw EResizeError("a brace without its pair (fields are " + std::string(SFieldList) + ")");
        const std::string_view name = Text.substr(open + 1, close - open - 1);
        static constexpr std::array<std::pair<std::string_view, TField>, 6> Names = {{
            {"name", nfName}, {"ext", nfExt}, {"width", nfWidth}, {"height", nfHeight}, {"index", nfIndex},
            {"date", nfDate},
        }};
        // nfText doubles as the mark for no match, since no field name maps to it.
        TField field = nfText;
        for (const auto& [fieldName, id] : Names)
            if (name == fieldName) field = id;
        if (field == nfText)
            throw EResizeError("unknown field {" + std::string(name) + "} (fields are " + SFieldList + ")");
        FPieces.push_back({field, ""});
        FNeedsSize = FNeedsSize || field == nfWidth || field == nfHeight;
        FNeedsDate = FNeedsDate || field == nfDate;
        at = close + 1;
    }
    // A pattern with a field waits for its values: "{name}." is "." only where the name is empty.
    if (FPieces.size() == 1 && FPieces[0].Field == nfText && NoFileName(Text))
        throw EResizeError("\"" + std::string(Text) + "\" is no file name");
}

std::string TNamePattern::Expand(const TNameFields& Fields) const {
    std::string name;
    for (const TPiece& piece : FPieces) {
        switch (piece.Field) {
            case nfText: name += piece.Text; break;
            case nfName: name += Fields.Name; break;
            case nfExt: name += Fields.Extension; break;
            case nfWidth: name += IntToStr(Fields.Width); break;
            case nfHeight: name += IntToStr(Fields.Height); break;
            case nfIndex: name += IntToStr(Fields.Index); break;
            case nfDate: name += Fields.Date; break;
        }
    }
    if (!FDefault && NoFileName(name))
        throw EResizeError(name.empty() ? Format("The name pattern \"%s\" gives an empty name here", {FText})
                                        : Format("The name pattern \"%s\" gives \"%s\" here, which is no file name",
                                                 {FText, name}));
    return name;
}

}  // namespace skorvan
