// Helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/Classes.h"
#include "image/Graphics.h"

namespace skorvan::test {

// Path of a file of the shared test corpora, e.g. TestData("bmp/bmpsuite/g/pal8.bmp").
std::string TestData(const std::string& relative);

// The files of a corpus folder (e.g. "png"), relative to it and sorted;
// only those with the lower-case Extension (".png") when one is given.
std::vector<std::string> CorpusFiles(const std::string& folder, const std::string& extension = "");

// Every corpus file the program reads by its extension, copied once into
// one folder with its path flattened into the name ("png_suite_basn0g01.png").
const std::string& FlatCorpusFolder();

// A bitmap's pixels as red, green, blue bytes, top row first: the form the
// reference decoders' output is compared in.
std::vector<unsigned char> RowsRGB(const TBitmap& bitmap);

// A fresh folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

// A stream that holds a few real bytes but claims `claimed` bytes in all,
// as a huge file on disk would: for limits checked before copying.
class TClaimingStream : public TMemoryStream {
public:
    explicit TClaimingStream(std::int64_t claimed) : FClaimed(claimed) {}
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
        if (Origin == soEnd) return TMemoryStream::Seek(FClaimed + Offset, soBeginning);
        return TMemoryStream::Seek(Offset, Origin);
    }

private:
    std::int64_t FClaimed;
};

std::vector<unsigned char> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);
// A text file's whole content, and a text written as a file's whole content
// (its folder made when missing).
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);

// Runs a command through /bin/sh, returns its exit status and puts its
// standard output into `out`.
int RunCommand(const std::string& command, std::string* out = nullptr);

// The text as one single-quoted word for /bin/sh.
std::string ShellQuote(const std::string& text);

// A PNG file's image data inflated and unfiltered: each row's bytes as the
// header lays them out, the seven passes' rows one after another when
// interlaced, no filter type bytes. Empty when the file does not read so.
std::vector<unsigned char> UnfilteredPngRows(const std::vector<unsigned char>& file);

// A PNG file with its IDAT chunks replaced by one pseudo-chunk of
// UnfilteredPngRows: every other chunk and the pixels as written, whatever
// filters and deflate made the stream. Other files come back unchanged.
std::vector<unsigned char> CanonicalPng(const std::vector<unsigned char>& file);

}  // namespace skorvan::test
