/*
 * Moves bytes between memory, files and open descriptors through one interface with a position,
 * and supplies the refusing half of the assignment protocol. Size and the block operations rest
 * only on the virtual Read, Write and Seek, so a new stream class inherits them once it provides
 * those. Read and Write report trouble as a short count, and ReadBlock and WriteBlock turn that
 * into an exception. Loading a file sizes the memory block first and then fills it in one read;
 * saving writes the block in one piece to a newly created file.
 */
#include "Classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "SysUtils.h"

namespace skorvan {

// ---- TPersistent ----------------------------------------------------------

void TPersistent::Assign(const TPersistent* Source) {
    // AssignError does not return, so the dispatch below is reached only with a real Source.
    if (Source == nullptr) AssignError(nullptr);
    Source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest) const {
    if (Dest == nullptr) throw EConvertError(Format(SAssignError, {ClassName(), "nil"}));
    throw EConvertError(Format(SAssignError, {ClassName(), Dest->ClassName()}));
}

void TPersistent::AssignError(const TPersistent* Source) const {
    throw EConvertError(
        Format(SAssignError, {Source ? Source->ClassName() : "nil", ClassName()}));
}

// ---- TStream --------------------------------------------------------------

std::int64_t TStream::Size() {
    // Finding the size moves the position to the end, so it is saved first and put back: at 10 in
    // a 100-byte stream the calls visit 10, 100 and 10 again.
    const std::int64_t pos = Seek(0, soCurrent);
    const std::int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

std::int64_t TStream::Remaining() {
    const std::int64_t pos = Position();
    return std::max<std::int64_t>(0, Size() - pos);
}

void TStream::ReadBlock(void* Buffer, std::int64_t Count) {
    // A zero count skips Read altogether, so Buffer may be null then, as it can be for an empty
    // stream.
    if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError(SReadError);
}

void TStream::WriteBlock(const void* Buffer, std::int64_t Count) {
    if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError(SWriteError);
}

std::int64_t TStream::CopyBytes(TStream& Source, std::int64_t Count) {
    constexpr std::int64_t MaxBufSize = 61440;
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    const std::int64_t result = Count;
    // One buffer the size of the largest piece serves the whole copy: 100000 bytes go as 61440 and
    // then 38560, while a 500-byte copy allocates only 500.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(Count, MaxBufSize)));
    while (Count > 0) {
        const std::int64_t n = std::min(Count, MaxBufSize);
        Source.ReadBlock(buffer.data(), n);
        WriteBlock(buffer.data(), n);
        Count -= n;
    }
    return result;
}

// ---- THandleStream --------------------------------------------------------

std::int64_t THandleStream::Read(void* Buffer, std::int64_t Count) {
    auto* out = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        const ssize_t n = ::read(FHandle, out + done, static_cast<std::size_t>(Count - done));
        // A signal that arrives before any byte moves is not a failure, so the same request is
        // made again. End of file or another error ends the loop with the bytes counted so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t THandleStream::Write(const void* Buffer, std::int64_t Count) {
    const auto* in = static_cast<const std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        const ssize_t n = ::write(FHandle, in + done, static_cast<std::size_t>(Count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t THandleStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    const int whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t pos = ::lseek(FHandle, static_cast<off_t>(Offset), whence);
    return pos < 0 ? -1 : static_cast<std::int64_t>(pos);
}

void THandleStream::SetSize(std::int64_t NewSize) {
    // ftruncate does not move the position, so this seek is what leaves it at the new end.
    Seek(NewSize, soBeginning);
    if (::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0) throw EWriteError(SWriteError);
}

// ---- TFileStream ----------------------------------------------------------

namespace {
int OpenFile(const std::string& name, unsigned mode) {
    // The whole value is tested before the access bits, because 0xFFFF & 3 is 3 and would
    // otherwise open for reading and writing without creating the file.
    if (mode == fmCreate) {
        int fd;
        do fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) throw EFCreateError(Format(SFCreateError, {name}));
        return fd;
    }
    const int access = (mode & 3) == 0 ? O_RDONLY : (mode & 3) == 1 ? O_WRONLY : O_RDWR;
    // Non-blocking so that opening a named pipe cannot hang; cleared below.
    int fd;
    do fd = ::open(name.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) throw EFOpenError(Format(SFOpenError, {name}));
    struct stat st {};
    // The test is made on the open descriptor, not on the name, so the file examined is the file
    // later read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EFOpenError(Format(SFOpenError, {name}));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}
}  // namespace

TFileStream::TFileStream(const std::string& FileName, unsigned Mode)
    : THandleStream(OpenFile(FileName, Mode)), FFileName(FileName) {}

TFileStream::~TFileStream() {
    // A destructor must not throw, so a close error is dropped here; code that writes calls Close
    // first to hear of it.
    if (FHandle >= 0) ::close(FHandle);
}

void TFileStream::Close() {
    if (FHandle < 0) return;
    const int result = ::close(FHandle);
    // Marked closed before the result is examined, so the destructor does not close the descriptor
    // again when the throw below happens.
    FHandle = -1;
    if (result != 0 && errno != EINTR) throw EWriteError(SWriteError);
}

// ---- TMemoryStream --------------------------------------------------------

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count) {
    if (FPosition < 0 || Count <= 0) return 0;
    // Past the end the difference is negative: position 12 in 10 bytes gives -2, and the next line
    // returns 0.
    const std::int64_t n = std::min(Count, FSize - FPosition);
    if (n <= 0) return 0;
    std::memcpy(Buffer, FMemory.get() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count) {
    if (FPosition < 0 || Count <= 0) return 0;
    const std::int64_t end = FPosition + Count;
    if (end > FCapacity) SetCapacity(end);
    // Fresh memory is uninitialised, so the gap left by seeking past the end is cleared: size 10,
    // position 14 and 3 bytes written clear bytes 10 to 13 and give size 17.
    if (FPosition > FSize) std::memset(FMemory.get() + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
    std::memcpy(FMemory.get() + FPosition, Buffer, static_cast<std::size_t>(Count));
    if (end > FSize) FSize = end;
    FPosition = end;
    return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    switch (Origin) {
        case soBeginning: FPosition = Offset; break;
        case soCurrent: FPosition += Offset; break;
        case soEnd: FPosition = FSize + Offset; break;
    }
    return FPosition;
}

void TMemoryStream::SetCapacity(std::int64_t NewCapacity) {
    // Rounds up to whole steps: 1 gives 8192, 8193 gives 16384, and 0 stays 0, which frees the
    // block below.
    NewCapacity = (NewCapacity + GrowStep - 1) / GrowStep * GrowStep;
    if (NewCapacity == FCapacity) return;
    if (NewCapacity == 0) {
        FMemory.reset();
        FCapacity = FAllocated = 0;
        return;
    }
    // Growing the block by half again each time keeps a long run of small
    // writes linear; the capacity seen from outside still moves in steps.
    if (NewCapacity > FAllocated) {
        // With 81920 bytes allocated, a request for 90112 allocates 122880, and later steps up to
        // that size change only FCapacity.
        const std::int64_t target = std::max(NewCapacity, FAllocated + FAllocated / 2);
        std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(target)]);
        if (!grown) throw EStreamError(SMemoryStreamError);
        if (FSize > 0) std::memcpy(grown.get(), FMemory.get(), static_cast<std::size_t>(FSize));
        FMemory = std::move(grown);
        FAllocated = target;
    }
    FCapacity = NewCapacity;
}

void TMemoryStream::SetSize(std::int64_t NewSize) {
    if (NewSize < 0) NewSize = 0;
    const std::int64_t old = FSize;
    SetCapacity(NewSize);
    // The block may still hold bytes from before an earlier shrink, so the newly exposed part is
    // cleared.
    if (NewSize > old) std::memset(FMemory.get() + old, 0, static_cast<std::size_t>(NewSize - old));
    FSize = NewSize;
    if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear() {
    FMemory.reset();
    FSize = FPosition = FCapacity = FAllocated = 0;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
    Stream.SetPosition(0);
    const std::int64_t count = Stream.Size();
    SetSize(count);
    if (count != 0) Stream.ReadBlock(FMemory.get(), count);
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
    TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& Stream) const {
    if (FSize != 0) Stream.WriteBlock(FMemory.get(), FSize);
}

void TMemoryStream::SaveToFile(const std::string& FileName) const {
    TFileStream file(FileName, fmCreate);
    SaveToStream(file);
    file.Close();
}

}  // namespace skorvan
