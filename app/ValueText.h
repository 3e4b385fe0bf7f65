// Number texts as the window's value edits and the settings file write and
// read them. Independent of the user's locale: "." is the decimal separator,
// so a settings file reads the same under every locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skorvan {

inline constexpr const char* SInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* SInvalidFloat = "'%s' is not a valid floating point value";

// Decimal with optional leading blanks and sign, or hexadecimal after "$"
// (or "0x", "0X"); nothing else may follow. Nullopt for anything else,
// including values outside 32 bits.
std::optional<std::int32_t> TryStrToInt(std::string_view Text);
// The same; raises EConvertError "'%s' is not a valid integer value".
std::int32_t StrToInt(std::string_view Text);

// A finite decimal number with optional blanks around it, optional sign and
// exponent, rounded to a 32-bit float; nullopt for anything else, including
// values beyond the float range.
std::optional<float> TryStrToFloat(std::string_view Text);
// The same; raises EConvertError "'%s' is not a valid floating point value".
float StrToFloat(std::string_view Text);

// The general number form: the shortest text with up to 15 significant
// digits ("84.5"; the float 90.1 widened to double gives "90.0999984741211").
std::string FloatToStr(double Value);

}  // namespace skorvan
