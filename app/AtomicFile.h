// A file written whole or not at all. The data goes into a temporary of
// our own recognisable name in the target's folder, through the descriptor
// that created it; Commit flushes it to disk, renames it over the target
// and flushes the folder, so that after a crash or power cut the target is
// either the old file or the whole new one. Until then the temporary is
// locked, and it is removed on every path that does not commit.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "image/Classes.h"
#include "image/SysUtils.h"

namespace skorvan {

// Temporaries are named ".skorvan-<pid>-<16 hex digits>.tmp".
inline constexpr std::string_view TemporaryPrefix = ".skorvan-";
inline constexpr std::string_view TemporarySuffix = ".tmp";

class TAtomicFile {
public:
    // Creates the temporary beside Target; raises EFCreateError naming
    // Target and the system's reason.
    explicit TAtomicFile(std::string Target);
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    // Writes that fail raise EWriteError naming the target and the system's
    // words ("No space left on device").
    TStream& Stream();
    int Handle() const { return FHandle; }
    const std::string& Target() const { return FTarget; }
    const std::string& TemporaryPath() const { return FTemporary; }

    // Gives the file the access and modification times of another file.
    void CopyTimesFrom(const std::string& File);
    // Flushes, closes and renames the temporary into place, then flushes
    // the folder. Raises naming the target; the temporary is gone then.
    void Commit();

private:
    std::string FTarget, FTemporary;
    int FHandle = -1;
    std::unique_ptr<TStream> FStream;
};

// Removes the temporaries in Folder that no running process holds: those
// an interrupted run left. Other files are never touched. Answers how many.
int RemoveStaleTemporaries(const std::string& Folder);

}  // namespace skorvan
