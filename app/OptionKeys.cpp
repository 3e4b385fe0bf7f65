/*
 * Builds the table that ties each kept setting to its key, its options and two functions, one
 * giving the field as text and one reading it back. The parsers answer nullopt for a bad text,
 * which Setter turns into false without touching the settings. The table is built on first use and
 * handed out by reference, so that callers can keep pointers to its rows and compare them to tell
 * keys apart.
 */
#include "app/OptionKeys.h"

#include <charconv>
#include <optional>

#include "app/NamePattern.h"
#include "app/SettingsFile.h"
#include "app/ValueText.h"
#include "image/Sharpen.h"
#include "image/SysUtils.h"

namespace skorvan {

namespace {

// The match is exact: "Yes" or "yes " has no value.
std::optional<bool> BoolFromText(std::string_view Text) {
    if (Text == "yes" || Text == "true" || Text == "1") return true;
    if (Text == "no" || Text == "false" || Text == "0") return false;
    return std::nullopt;
}

// Bytes, 0 for no limit.
std::optional<std::int64_t> FileSizeFromText(std::string_view Text) {
    // The number must use up the whole text: "12k" stops at the "k" and is refused, and so is a
    // leading blank or "+", which from_chars does not take. A number too large for 64 bits sets
    // ec.
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (Text.empty() || ec != std::errc() || end != Text.data() + Text.size() || value < 0) return std::nullopt;
    return value;
}

// The float's shortest text, so that an amount of 0.6 reads as typed and not
// as its double, "0.600000023841858", and reads back as the same float.
std::string SharpenText(float Amount) {
    // A float's shortest form takes well under 32 characters. to_chars writes no closing NUL, so
    // the string is cut at the end it returns.
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, Amount);
    return ec == std::errc() ? std::string(buffer, end) : "0";
}

std::optional<float> SharpenFromText(std::string_view Text) {
    const auto value = TryStrToFloat(Text);
    // The range is tested in the positive and then negated, so that a NaN, which fails both
    // comparisons, would be refused too. 0 and the maximum are both values.
    if (!value || !(*value >= 0 && *value <= MaxSharpenAmount)) return std::nullopt;
    return value;
}

// Only a pattern the command line would take.
std::optional<std::string> NamePatternFromText(std::string_view Text) {
    // The constructor does the checking and the object is dropped, since the settings keep the
    // pattern as text.
    try {
        (void)TNamePattern(Text);
    } catch (const Exception&) {
        return std::nullopt;
    }
    return std::string(Text);
}

std::optional<TSizeMode> SizeModeFromText(std::string_view Text) {
    // Comparing with the names that SizeModeName writes keeps reading and writing in step. A mode
    // left out of this list could be written but not read back.
    for (TSizeMode mode : {smPercent, smPixels, smWidth, smHeight})
        if (Text == SizeModeName(mode)) return mode;
    return std::nullopt;
}

// A row whose value goes through a parser that answers nullopt for a bad text.
template <typename T, typename Parse>
std::function<bool(TResizeSettings&, std::string_view)> Setter(T TResizeSettings::*Field, Parse Parser) {
    // The member pointer and the parser are captured by value, since the row outlives this call.
    // The field is assigned only after the parse has succeeded, which is what lets a caller rely
    // on unchanged settings after false.
    return [Field, Parser](TResizeSettings& s, std::string_view Text) {
        const auto value = Parser(Text);
        if (!value) return false;
        s.*Field = static_cast<T>(*value);
        return true;
    };
}

// Key and Option are held as a pointer and a view, not copied, so both must last as long as the
// table, as string literals do. Setter adds no range check to what the parser accepts.
TOptionKey SizeValueRow(const char* Key, std::int32_t TResizeSettings::*Field, std::string_view Option) {
    return {Key, okDesign, {Option}, [Field](const TResizeSettings& s) { return IntToStr(s.*Field); },
            Setter(Field, TryStrToInt)};
}

// The text gives the field's value, not whether the option was used: Auto Orient reads "yes" when
// the field is true, although its option is "--no-auto-orient".
TOptionKey BoolRow(const char* Key, bool TResizeSettings::*Field, std::string_view Option) {
    return {Key, okWindow, {Option}, [Field](const TResizeSettings& s) { return std::string(BoolText(s.*Field)); },
            Setter(Field, BoolFromText)};
}

// The order of rows is also the order in which KeysOfOption answers and a preset is saved. Keys
// must differ in more than letter case, since FindOptionKey stops at the first match. "--width"
// stands in two rows because it sets both the mode and the number.
std::vector<TOptionKey> MakeOptionKeys() {
    return {
        {"Size Mode", okPreset, {"--percent", "--max-side", "--width", "--height"},
         [](const TResizeSettings& s) { return std::string(SizeModeName(s.SizeMode)); },
         Setter(&TResizeSettings::SizeMode, SizeModeFromText)},
        SizeValueRow(SKeyImagePercent, &TResizeSettings::ImagePercent, "--percent"),
        SizeValueRow(SKeyImagePixels, &TResizeSettings::ImagePixels, "--max-side"),
        SizeValueRow(SKeyImageWidth, &TResizeSettings::ImageWidth, "--width"),
        SizeValueRow(SKeyImageHeight, &TResizeSettings::ImageHeight, "--height"),
        {SKeyImageQuality, okDesign, {"-q", "--quality"},
         [](const TResizeSettings& s) { return FloatToStr(static_cast<double>(s.ImageQuality)); },
         Setter(&TResizeSettings::ImageQuality, TryStrToFloat)},
        {"Save Type", okPreset, {"-t", "--save-as"},
         [](const TResizeSettings& s) { return std::string(SaveTypeText(s.SaveType)); },
         Setter(&TResizeSettings::SaveType, SaveTypeFromText)},
        {"On Collision", okWindow, {"--on-collision"},
         [](const TResizeSettings& s) { return std::string(CollisionPolicyText(s.OnCollision)); },
         Setter(&TResizeSettings::OnCollision, CollisionPolicyFromText)},
        BoolRow("Auto Orient", &TResizeSettings::AutoOrient, "--no-auto-orient"),
        BoolRow("Strip Metadata", &TResizeSettings::Strip, "--strip"),
        BoolRow("No Enlarge", &TResizeSettings::NoEnlarge, "--no-enlarge"),
        BoolRow("Keep Time", &TResizeSettings::KeepTime, "--keep-time"),
        BoolRow("Keep Alpha", &TResizeSettings::KeepAlpha, "--keep-alpha"),
        BoolRow("Lossless", &TResizeSettings::Lossless, "--lossless"),
        BoolRow("Fast Decode", &TResizeSettings::Fast, "--fast"),
        {SKeyPNGCompression, okWindow, {"--png-compression"},
         [](const TResizeSettings& s) { return std::string(PNGCompressionText(s.PNGCompression)); },
         Setter(&TResizeSettings::PNGCompression, PNGCompressionFromText)},
        {"Max File Size", okWindow, {"--max-size"},
         [](const TResizeSettings& s) { return std::to_string(s.MaxFileSize); },
         Setter(&TResizeSettings::MaxFileSize, FileSizeFromText)},
        {"Name Pattern", okWindow, {"--name"}, [](const TResizeSettings& s) { return s.NamePattern; },
         Setter(&TResizeSettings::NamePattern, NamePatternFromText)},
        {"Sharpen", okWindow, {"--sharpen"},
         [](const TResizeSettings& s) { return SharpenText(s.Sharpen); },
         Setter(&TResizeSettings::Sharpen, SharpenFromText)},
        BoolRow("Convert To SRGB", &TResizeSettings::ToSRGB, "--to-srgb"),
    };
}

}  // namespace

const char* BoolText(bool Value) { return Value ? "yes" : "no"; }

const std::vector<TOptionKey>& OptionKeys() {
    // Initialised once, even when several threads make the first call, and never changed
    // afterwards. Presets hold pointers into this vector, which adding or moving rows at run time
    // would leave dangling.
    static const std::vector<TOptionKey> keys = MakeOptionKeys();
    return keys;
}

// Null for an unknown key is an ordinary answer: CopyOptionKeys passes over it, while the presets
// reader reports it as an error.
const TOptionKey* FindOptionKey(std::string_view Key) {
    const std::string key = LowerCase(Key);
    for (const TOptionKey& row : OptionKeys())
        if (LowerCase(row.Key) == key) return &row;
    return nullptr;
}

std::vector<std::string> KeysOfOption(std::string_view Option) {
    std::vector<std::string> keys;
    for (const TOptionKey& row : OptionKeys())
        for (std::string_view o : row.Options)
            if (o == Option) keys.emplace_back(row.Key);
    return keys;
}

void CopyOptionKeys(const std::vector<std::string>& Keys, const TResizeSettings& From, TResizeSettings& To) {
    // The value travels as text, so To receives what saving and reading back would give. A text
    // that FromText refuses leaves To's field as it was.
    for (const std::string& key : Keys)
        if (const TOptionKey* row = FindOptionKey(key)) row->FromText(To, row->ToText(From));
}

}  // namespace skorvan
