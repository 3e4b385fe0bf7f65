/*
 * Ties writer and cleaner together through a file lock on one descriptor, held from the
 * temporary's creation until it is closed. The constructor creates and locks the temporary, the
 * stream writes through the same descriptor, and Commit flushes, renames and closes it. FHandle is
 * the shared state: at -1 the destructor and CopyTimesFrom do nothing, so times must be copied
 * before Commit. RemoveStaleTemporaries tries for the same lock without waiting, and a refusal
 * tells it that the file is in use.
 */
#include "app/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/FileMask.h"

namespace skorvan {

namespace {

// "a/b.png" gives "a", "b.png" gives "." and "/b.png" gives "/". The temporary has to share the
// target's folder because a rename cannot cross file systems.
std::string FolderOf(const std::string& Path) {
    const std::size_t slash = Path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : Path.substr(0, slash);
}

std::string SystemWords(int Error) { return std::strerror(Error); }

[[noreturn]] void WriteFailed(const std::string& Target, int Error) {
    throw EWriteError("Cannot write " + Target + ": " + SystemWords(Error));
}

// Writes all it is given or raises with the system's reason.
class TTemporaryStream : public THandleStream {
public:
    TTemporaryStream(int Handle, const std::string& Target) : THandleStream(Handle), FTarget(Target) {}
    std::int64_t Write(const void* Buffer, std::int64_t Count) override {
        const auto* p = static_cast<const char*>(Buffer);
        std::int64_t done = 0;
        // One write may take only part of the data, so the loop goes on from what is done. A write
        // of nothing would repeat forever, so it is reported as a full disk.
        while (done < Count) {
            const ssize_t n = ::write(FHandle, p + done, static_cast<std::size_t>(Count - done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) WriteFailed(FTarget, errno);
            if (n == 0) WriteFailed(FTarget, ENOSPC);
            done += n;
        }
        return done;
    }

private:
    // Refers to the owner's FTarget, which is declared before the stream and therefore destroyed
    // after it.
    const std::string& FTarget;
};

// Device and inode together identify a file. lstat makes a link put at the path count as itself,
// and a failed call answers false.
bool SameInode(int Handle, const std::string& Path) {
    struct stat a {}, b {};
    return ::fstat(Handle, &a) == 0 && ::lstat(Path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Something must stand between prefix and suffix: ".skorvan-.tmp", at 9 + 4 = 13 characters, does
// not qualify.
bool IsTemporaryName(std::string_view Name) {
    return Name.size() > TemporaryPrefix.size() + TemporarySuffix.size() && Name.starts_with(TemporaryPrefix) &&
           Name.ends_with(TemporarySuffix);
}

}  // namespace

TAtomicFile::TAtomicFile(std::string Target) : FTarget(std::move(Target)) {
    // One generator per thread: workers save side by side.
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string folder = FolderOf(FTarget);
    // A name already taken or a lost race for the lock uses up one attempt; any other error from
    // open ends the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        // The longest name has 9 + 20 + 1 + 16 + 4 = 50 characters and fits the buffer.
        std::snprintf(name, sizeof name, "%.*s%ld-%016llx%.*s", int(TemporaryPrefix.size()), TemporaryPrefix.data(),
                      static_cast<long>(::getpid()), static_cast<unsigned long long>(random()),
                      int(TemporarySuffix.size()), TemporarySuffix.data());
        const std::string path = JoinPath(folder, name);
        // 0666 like any file created for writing, so the result gets the usual mode.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw EFCreateError(Format(SFCreateError, {FTarget}) + ": " + SystemWords(errno));
        }
        // Held while it is written: a cleaner of stale temporaries leaves it
        // alone. One removed between its creation and the lock is made anew.
        if (::flock(fd, LOCK_EX) != 0 || !SameInode(fd, path)) {
            ::close(fd);
            continue;
        }
        FTemporary = path;
        FHandle = fd;
        FStream = std::make_unique<TTemporaryStream>(FHandle, FTarget);
        return;
    }
    throw EFCreateError(Format(SFCreateError, {FTarget}));
}

TAtomicFile::~TAtomicFile() {
    // Already committed or cleaned up. Otherwise the name goes before the close, so that it is
    // never seen unlocked.
    if (FHandle < 0) return;
    ::unlink(FTemporary.c_str());
    ::close(FHandle);
}

TStream& TAtomicFile::Stream() { return *FStream; }

void TAtomicFile::CopyTimesFrom(const std::string& File) {
    struct stat st {};
    // Best effort: when the other file cannot be examined, the times stay as they are. Called
    // after the last write, which would set the modification time again.
    if (FHandle < 0 || ::stat(File.c_str(), &st) != 0) return;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(FHandle, times);
}

void TAtomicFile::Commit() {
    // FHandle is reset before the raise, or the destructor would close a number that another
    // thread may have been given since.
    const auto fail = [&](int error) {
        ::unlink(FTemporary.c_str());
        if (FHandle >= 0) ::close(FHandle);
        FHandle = -1;
        WriteFailed(FTarget, error);
    };
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    if (::fsync(FHandle) != 0) fail(errno);
    // Renamed while still locked: no cleaner ever finds it unlocked under
    // its temporary name.
    if (::rename(FTemporary.c_str(), FTarget.c_str()) != 0) {
        // Kept now, since unlink and close may change errno.
        const int error = errno;
        ::unlink(FTemporary.c_str());
        ::close(FHandle);
        FHandle = -1;
        throw EFCreateError(Format(SFCreateError, {FTarget}) + ": " + SystemWords(error));
    }
    // From here on the target is already replaced, so an error no longer means that the old file
    // is intact.
    const int closed = ::close(FHandle);
    FHandle = -1;
    if (closed != 0 && errno != EINTR) WriteFailed(FTarget, errno);
    // The rename itself reaches the disk with the folder.
    const int folder = ::open(FolderOf(FTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        const int synced = ::fsync(folder);
        const int error = errno;
        ::close(folder);
        // EINVAL comes from file systems that cannot flush a folder and is not counted as a
        // failure.
        if (synced != 0 && error != EINVAL) WriteFailed(FTarget, error);
    }
}

int RemoveStaleTemporaries(const std::string& Folder) {
    DIR* dir = ::opendir(Folder.empty() ? "." : Folder.c_str());
    if (dir == nullptr) return 0;
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (!IsTemporaryName(e->d_name)) continue;
        const std::string path = JoinPath(Folder, e->d_name);
        // O_NOFOLLOW refuses a link bearing such a name, and O_NONBLOCK keeps a pipe from stalling
        // the open.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        // The order of the tests matters: the inode is compared once the lock is held, because the
        // name may have passed to another file since the open.
        struct stat st {};
        // Only a regular file that nobody holds locked.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            SameInode(fd, path) && ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

}  // namespace skorvan
