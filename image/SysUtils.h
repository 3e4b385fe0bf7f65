// Error classes and small text helpers shared by every layer.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace skorvan {

// Base of every error the program raises; carries the message shown to the user.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    std::string Message;
};

#define SKORVAN_EXCEPTION(Name, Base) \
    class Name : public Base {        \
    public:                           \
        using Base::Base;             \
    }

SKORVAN_EXCEPTION(EStreamError, Exception);
SKORVAN_EXCEPTION(EFileStreamError, EStreamError);
SKORVAN_EXCEPTION(EFOpenError, EFileStreamError);
SKORVAN_EXCEPTION(EFCreateError, EFileStreamError);
SKORVAN_EXCEPTION(EFilerError, EStreamError);
SKORVAN_EXCEPTION(EReadError, EFilerError);
SKORVAN_EXCEPTION(EWriteError, EFilerError);
SKORVAN_EXCEPTION(EConvertError, Exception);
SKORVAN_EXCEPTION(EInvalidGraphic, Exception);
SKORVAN_EXCEPTION(EInvalidGraphicOperation, Exception);
SKORVAN_EXCEPTION(EOutOfMemory, Exception);
SKORVAN_EXCEPTION(EOutOfResources, Exception);
// An image whose declared size is above the limits of Limits.h.
SKORVAN_EXCEPTION(EImageTooLarge, EInvalidGraphic);

// Message texts, kept in one place so tests and callers agree on them.
inline constexpr const char* SInvalidBitmap = "Bitmap image is not valid";
inline constexpr const char* SInvalidPixelFormat = "Invalid pixel format";
inline constexpr const char* SScanLine = "Scan line index out of range";
inline constexpr const char* SAssignError = "Cannot assign a %s to a %s";
inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";
inline constexpr const char* SFOpenError = "Cannot open file %s";
inline constexpr const char* SFCreateError = "Cannot create file %s";
inline constexpr const char* SMemoryStreamError = "Out of memory while expanding memory stream";
inline constexpr const char* SOutOfMemory = "Out of memory";
inline constexpr const char* SOutOfResources = "Out of system resources";

// Replaces each "%s" or "%d" of the pattern, left to right, by the next
// argument; "%%" gives "%". Arguments beyond the placeholders are ignored.
std::string Format(std::string_view pattern, std::initializer_list<std::string_view> args);
std::string IntToStr(std::int64_t value);

// Lower-cases ASCII letters only; the rest (UTF-8 bytes) passes unchanged.
std::string LowerCase(std::string_view text);

}  // namespace skorvan
