/*
 * Turns the table of image formats into the texts and lists derived from it: file masks, the
 * filter box's text, save type names, label lists and MIME types. The functions walk the rows in
 * table order and keep those with the needed capabilities, so the table's order is the order
 * shown. FileMask feeds FileFilter and DefaultFileMask, SaveTypeTexts feeds SaveTypeChoices, and
 * LabelsOf stands behind the label functions. FillFormatTemplate puts labels and MIME types into a
 * template, while WrapText works on text alone.
 */
#include "app/FormatLists.h"

#include <algorithm>
#include <utility>

namespace skorvan {

namespace {

// Last stands only before the final word: three words with "or" give "a, b or c", two give "a or
// b". One word comes back alone, and no words give an empty string.
std::string JoinWords(const std::vector<std::string>& Words, const std::string& Last) {
    std::string text;
    for (std::size_t i = 0; i < Words.size(); ++i) {
        if (i > 0) text += i + 1 == Words.size() ? " " + Last + " " : ", ";
        text += Words[i];
    }
    return text;
}

std::string Join(const std::vector<std::string>& Parts, const std::string& Separator) {
    std::string text;
    for (std::size_t i = 0; i < Parts.size(); ++i) text += (i > 0 ? Separator : "") + Parts[i];
    return text;
}

// Built from Extensions, which carry their own dot, so ".jpg" becomes "*.jpg"; FileMask takes the
// row's ListPatterns instead.
std::vector<std::string> Patterns(const TImageFormat& Format) {
    std::vector<std::string> patterns;
    for (const std::string& e : Format.Extensions) patterns.push_back("*" + e);
    return patterns;
}

}  // namespace

std::string FileMask(const TFormatTable& Table) {
    std::vector<std::string> patterns;
    for (const TImageFormat& f : Table)
        if (f.Can(fcRead)) patterns.insert(patterns.end(), f.ListPatterns.begin(), f.ListPatterns.end());
    return Join(patterns, ";");
}

std::string FileFilter(const TFormatTable& Table) {
    std::string filter = "All Supported Images|" + FileMask(Table);
    for (const TImageFormat& f : Table)
        if (f.Can(fcRead))
            filter += "|" + f.Label + " files (" + Join(Patterns(f), ", ") + ")|" + Join(Patterns(f), ";");
    return filter;
}

std::vector<std::string> SaveTypeTexts(const TFormatTable& Table) {
    // Present even when no row can be written, so SaveTypeChoices then gives just this word.
    std::vector<std::string> texts = {"source"};
    for (const TImageFormat& f : Table)
        if (f.Can(fcWrite)) texts.push_back(f.Id);
    return texts;
}

std::string SaveTypeChoices(const TFormatTable& Table) { return JoinWords(SaveTypeTexts(Table), "or"); }

namespace {

// The labels of the rows that have every capability of Needed.
std::string LabelsOf(const TFormatTable& Table, unsigned Needed, const std::string& Last, bool AlphaLabel = false) {
    // With AlphaLabel set, a row that has no alpha text of its own still appears, under its
    // ordinary label.
    std::vector<std::string> labels;
    for (const TImageFormat& f : Table)
        if ((f.Capabilities & Needed) == Needed)
            labels.push_back(AlphaLabel && !f.AlphaLabel.empty() ? f.AlphaLabel : f.Label);
    return JoinWords(labels, Last);
}

}  // namespace

std::string ReadableLabels(const TFormatTable& Table, const std::string& Last) { return LabelsOf(Table, fcRead, Last); }

std::string QualityLabels(const TFormatTable& Table) { return LabelsOf(Table, fcWrite | fcQuality, "and"); }

std::string AlphaLabels(const TFormatTable& Table) { return LabelsOf(Table, fcWrite | fcWriteAlpha, "and", true); }

std::string LosslessLabels(const TFormatTable& Table) { return LabelsOf(Table, fcWrite | fcLossless, "and"); }

std::string ReducedDecodeLabels(const TFormatTable& Table) { return LabelsOf(Table, fcRead | fcReducedDecode, "and"); }

std::vector<std::string> MimeTypes(const TFormatTable& Table) {
    std::vector<std::string> types;
    for (const TImageFormat& f : Table)
        if (f.Can(fcRead)) types.push_back(f.MimeType);
    return types;
}

std::string FillFormatTemplate(std::string Text, const TFormatTable& Table) {
    std::string desktop, metainfo;
    for (const std::string& type : MimeTypes(Table)) {
        // Each type ends with ";", the last one too, while the mediatype elements are separated by
        // a line break and indent only between them.
        desktop += type + ";";
        metainfo += (metainfo.empty() ? "" : "\n    ") + std::string("<mediatype>") + type + "</mediatype>";
    }
    const std::pair<std::string, std::string> fields[] = {{"{FORMAT_LABELS}", ReadableLabels(Table, "and")},
                                                          {"{DESKTOP_MIME_TYPES}", desktop},
                                                          {"{METAINFO_MEDIATYPES}", metainfo}};
    // The search goes on behind the inserted value, so a value that held its own field name could
    // not be replaced forever.
    for (const auto& [field, value] : fields)
        for (std::size_t at = Text.find(field); at != std::string::npos; at = Text.find(field, at + value.size()))
            Text.replace(at, field.size(), value);
    return Text;
}

// With Width 10 and an Indent of two spaces, "aaa bbb ccc" starts at column 2, reaches 5 and then
// 9; "ccc" would need 13, so the result is "aaa bbb", a line break, the indent and "ccc".
std::string WrapText(const std::string& Text, std::size_t Width, const std::string& Indent) {
    std::string out;
    std::size_t column = Indent.size();  // the first line follows a prefix as wide as Indent
    bool empty = true;
    std::size_t start = 0;
    while (start < Text.size()) {
        // Without a further space the word runs to the end of Text, and start then passes the end
        // and stops the loop.
        const std::size_t end = std::min(Text.find(' ', start), Text.size());
        const std::string word = Text.substr(start, end - start);
        start = end + 1;
        // Runs of spaces yield empty words; skipping them leaves a single space between words.
        if (word.empty()) continue;
        if (!empty && column + 1 + word.size() > Width) {
            out += "\n" + Indent;
            column = Indent.size();
            empty = true;
        }
        if (!empty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        empty = false;
    }
    return out;
}

const std::string& DefaultFileMask() {
    // Built on the first call and kept, so the returned reference stays valid for later use.
    static const std::string Mask = FileMask(DefaultFormats());
    return Mask;
}

}  // namespace skorvan
