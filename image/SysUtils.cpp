/*
 * Builds message text from a pattern and ready-made strings, with number-to-text and lower-casing
 * helpers that ignore the locale.
 */
#include "SysUtils.h"

namespace skorvan {

std::string Format(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size() + 32);
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size()) {
            const char kind = pattern[i + 1];
            if (kind == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (kind == 's' || kind == 'd') {
                // Both kinds insert text verbatim, so numbers arrive already converted; once
                // arguments run out, the placeholder vanishes.
                if (next != args.end()) out += *next++;
                ++i;
                continue;
            }
        }
        // A final % or an unknown kind lands here and stays literal: "5%x" remains "5%x".
        out += c;
    }
    return out;
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

std::string LowerCase(std::string_view text) {
    std::string out(text);
    // Only ASCII letters change, leaving UTF-8 multibyte sequences intact.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace skorvan
