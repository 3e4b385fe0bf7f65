// Byte streams and the assignment protocol shared by every image class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace skorvan {

// Base of every class that takes part in Assign; the class name appears in
// the message of a refused assignment.
class TPersistent {
public:
    virtual ~TPersistent() = default;
    virtual const char* ClassName() const = 0;

    // Copies Source into this object. The base hands the work to
    // Source->AssignTo(this); a null Source is refused at once.
    virtual void Assign(const TPersistent* Source);

    // Produces this object's content in Dest. The base refuses with
    // EConvertError "Cannot assign a <this> to a <Dest>".
    virtual void AssignTo(TPersistent* Dest) const;

protected:
    // Raises EConvertError for an assignment of Source (null: "nil") into this.
    [[noreturn]] void AssignError(const TPersistent* Source) const;
};

enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// Abstract byte stream with a position and a size.
class TStream {
public:
    virtual ~TStream() = default;

    // Copies up to Count bytes from the position and advances it; returns the
    // number copied (fewer at the end of the data, 0 past it), never fails.
    virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
    // Writes Count bytes at the position; returns the number written.
    virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
    // Truncates or extends the stream.
    virtual void SetSize(std::int64_t NewSize) = 0;

    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t Value) { Seek(Value, soBeginning); }
    std::int64_t Size();
    // Bytes from the position to the end (0 when the position is past it).
    std::int64_t Remaining();

    // Read, raising EReadError "Stream read error" when fewer than Count came.
    void ReadBlock(void* Buffer, std::int64_t Count);
    // Write, raising EWriteError "Stream write error" when fewer than Count went.
    void WriteBlock(const void* Buffer, std::int64_t Count);
    // Copies Count bytes from Source's position (Count 0: all of Source from
    // its beginning) in pieces of at most 61440 bytes; returns the count copied.
    std::int64_t CopyBytes(TStream& Source, std::int64_t Count);
};

// A stream over an open POSIX file descriptor; failed reads and writes count
// as 0 bytes. Does not own the descriptor.
class THandleStream : public TStream {
public:
    explicit THandleStream(int Handle) : FHandle(Handle) {}
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;
    int Handle() const { return FHandle; }

protected:
    int FHandle;
};

// Open modes of TFileStream.
inline constexpr unsigned fmCreate = 0xFFFF;          // create or replace, read and write
inline constexpr unsigned fmOpenRead = 0x0000;        // read access
inline constexpr unsigned fmShareDenyWrite = 0x0020;  // (other writers refused)

// A stream over a file opened or created by name. Opening accepts only
// regular files, so a named pipe or device never blocks or feeds a decoder.
class TFileStream : public THandleStream {
public:
    // Raises EFOpenError "Cannot open file %s" or EFCreateError
    // "Cannot create file %s" with the file name.
    TFileStream(const std::string& FileName, unsigned Mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;
    const std::string& FileName() const { return FFileName; }
    // Closes the file now, raising EWriteError "Stream write error" when the
    // system reports that written data was lost (a full disk or quota).
    void Close();

private:
    std::string FFileName;
};

// A stream held in one growing block of memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    // Raises EStreamError "Out of memory while expanding memory stream" when
    // the block cannot grow.
    void SetSize(std::int64_t NewSize) override;

    std::uint8_t* Memory() { return FMemory.get(); }
    const std::uint8_t* Memory() const { return FMemory.get(); }
    std::int64_t Capacity() const { return FCapacity; }
    void Clear();
    void LoadFromStream(TStream& Stream);
    void LoadFromFile(const std::string& FileName);
    void SaveToStream(TStream& Stream) const;
    void SaveToFile(const std::string& FileName) const;

private:
    static constexpr std::int64_t GrowStep = 8192;
    void SetCapacity(std::int64_t NewCapacity);

    std::unique_ptr<std::uint8_t[]> FMemory;
    std::int64_t FSize = 0;
    std::int64_t FPosition = 0;
    std::int64_t FCapacity = 0;   // in whole steps
    std::int64_t FAllocated = 0;  // the block itself grows geometrically
};

}  // namespace skorvan
