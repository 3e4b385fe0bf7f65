/*
 * Turns number texts into values and back without looking at the locale. The two Try functions
 * hold the parsing rules and give nullopt for a bad text; StrToInt and StrToFloat call them and
 * raise EConvertError with that text instead, so a rule changed in one place holds for both forms.
 */
#include "app/ValueText.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "image/SysUtils.h"

namespace skorvan {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view Text) {
    while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
    return Text;
}

std::string_view Trim(std::string_view Text) {
    Text = TrimLeft(Text);
    while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
    return Text;
}

}  // namespace

// Blanks are dropped in front only: " 12" gives 12, "12 " gives nullopt. The sign comes before the
// base prefix, so "-$10" is -16.
std::optional<std::int32_t> TryStrToInt(std::string_view Text) {
    Text = TrimLeft(Text);
    bool negative = false;
    if (!Text.empty() && (Text.front() == '+' || Text.front() == '-')) {
        negative = Text.front() == '-';
        Text.remove_prefix(1);
    }
    int base = 10;
    if (Text.starts_with("$")) {
        base = 16;
        // from_chars does not take a base prefix itself, so it is removed here. A lone "$" leaves
        // an empty text, refused below.
        Text.remove_prefix(1);
    } else if (Text.starts_with("0x") || Text.starts_with("0X")) {
        base = 16;
        Text.remove_prefix(2);
    }
    // from_chars would take a second sign; only digits may follow here.
    if (Text.empty() || Text.front() == '+' || Text.front() == '-') return std::nullopt;
    // 64 bits, so that 2147483648 can be held before the sign is applied: "-2147483648" passes,
    // while "2147483648" and "$FFFFFFFF" fail the range check.
    std::int64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), magnitude, base);
    if (ec != std::errc() || end != Text.data() + Text.size()) return std::nullopt;
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::int32_t StrToInt(std::string_view Text) {
    if (const auto value = TryStrToInt(Text)) return *value;
    throw EConvertError(Format(SInvalidInteger, {Text}));
}

std::optional<float> TryStrToFloat(std::string_view Text) {
    Text = Trim(Text);
    bool negative = false;
    if (!Text.empty() && (Text.front() == '+' || Text.front() == '-')) {
        negative = Text.front() == '-';
        Text.remove_prefix(1);
    }
    // Digits or a "." must come first: from_chars also reads "inf" and "nan".
    if (Text.empty() || Text.front() == '+' || Text.front() == '-' ||
        !(Text.front() == '.' || (Text.front() >= '0' && Text.front() <= '9')))
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (ec != std::errc() || end != Text.data() + Text.size()) return std::nullopt;
    // Tested before the cast, since converting a double beyond the float range is undefined:
    // "1e39" is a valid double but ends here.
    if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
    const float result = static_cast<float>(negative ? -value : value);
    if (!std::isfinite(result)) return std::nullopt;
    return result;
}

float StrToFloat(std::string_view Text) {
    if (const auto value = TryStrToFloat(Text)) return *value;
    throw EConvertError(Format(SInvalidFloat, {Text}));
}

std::string FloatToStr(double Value) {
    char buffer[64];
    // to_chars writes no closing NUL, so the string is built up to end.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, Value, std::chars_format::general, 15);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

}  // namespace skorvan
