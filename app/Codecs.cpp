/*
 * Finds image formats by extension, save type or first bytes, and runs a format's decoder on a
 * file opened here. The searches walk the table in order and return pointers into it, so the first
 * match wins and the table must outlive the answer. Decoding and header reading share one wrapper,
 * which looks at the file's signature only after a failure.
 */
#include "app/Codecs.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "gif/GIFFormat.h"
#include "heif/HeifFormat.h"
#include "image/BmpFormat.h"
#include "jxl/JXLFormat.h"
#include "jpeg/JPEGFormat.h"
#include "png/PNGFormat.h"
#include "tga/TargaFormat.h"
#include "webp/WebPFormat.h"

namespace skorvan {

const TFormatTable& DefaultFormats() {
    // Built on the first call, once even if several threads arrive together. Moving a writable row
    // changes the save-type numbers.
    static const TFormatTable Table = {BmpFormat(), JPEGFormat(), GIFFormat(), PNGFormat(), TargaFormat(),
                                       WebPFormat(), HEICFormat(), HEIFFormat(), AVIFFormat(),
                                       JXLFormat()};
    return Table;
}

const TImageFormat* FindFormatByExtension(const TFormatTable& Table, std::string_view Extension) {
    for (const TImageFormat& f : Table)
        if (f.Can(fcRead))
            for (const std::string& e : f.Extensions)
                if (e == Extension) return &f;
    return nullptr;
}

const TImageFormat* FindFormatBySaveType(const TFormatTable& Table, TSaveType Type) {
    // Counts writable rows only, from 1. If the second of three rows is read-only, type 2 finds
    // the third; type 0 finds none.
    int n = 0;
    for (const TImageFormat& f : Table)
        if (f.Can(fcWrite) && ++n == Type) return &f;
    return nullptr;
}

const TImageFormat* FindFormatBySniff(const TFormatTable& Table, std::span<const std::uint8_t> Head) {
    // A row without a Sniff function is passed over, as calling an empty one would raise.
    for (const TImageFormat& f : Table)
        if (f.Can(fcRead) && f.Sniff && f.Sniff(Head)) return &f;
    return nullptr;
}

std::vector<std::uint8_t> ReadHead(const std::string& FileName) {
    std::vector<std::uint8_t> head(SniffBytes);
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    ssize_t n = 0;
    // Repeated when a signal interrupts the read before any byte arrives.
    do n = ::pread(fd, head.data(), head.size(), 0);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    // Cut to the bytes really read, so a short file does not show the buffer's zeros to the
    // signature tests.
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return head;
}

namespace {

// Runs Do on the opened file; on an error, names the file's real format
// when its first bytes show another one.
template <typename TDo>
auto WithFile(const TFormatTable& Table, const TImageFormat& Format, const std::string& FileName, TDo&& Do) {
    // Only errors derived from Exception are examined; others pass through unchanged.
    try {
        TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
        return Do(stream);
    } catch (const Exception&) {
        // Read afresh from the start, as the stream is already closed when the handler runs.
        const std::vector<std::uint8_t> head = ReadHead(FileName);
        const TImageFormat* actual = FindFormatBySniff(Table, head);
        // The original error stands when no signature matches or when the file fits the requested
        // format too. The last test matters where two rows accept the same bytes and the other one
        // comes first.
        if (actual == nullptr || actual == &Format || (Format.Sniff && Format.Sniff(head))) throw;
        // Without a slash, rfind gives npos, and adding 1 wraps to 0, which keeps the whole name.
        const std::string name = FileName.substr(FileName.rfind('/') + 1);
        throw EInvalidGraphic(name + " is a" + (actual->Label.find_first_of("AEIOU") == 0 ? "n " : " ") +
                              actual->Label + " file");
    }
}

}  // namespace

void DecodeFile(const TFormatTable& Table, const TImageFormat& Format, const std::string& FileName,
                TDecodedImage& Image, TFormatMemory& Memory, const TDecodeOptions& Options) {
    WithFile(Table, Format, FileName, [&](TStream& s) { Format.Decode(s, Image, Memory, Options); });
}

TImageHeader ReadFileHeader(const TFormatTable& Table, const TImageFormat& Format, const std::string& FileName,
                            TFormatMemory& Memory, const TDecodeLimits& Limits) {
    // The header travels back through WithFile's deduced return type, which is void for
    // DecodeFile.
    return WithFile(Table, Format, FileName, [&](TStream& s) { return Format.ReadHeader(s, Memory, Limits); });
}

}  // namespace skorvan
