// FolderLock: one command at a time on an application folder.
//
// Every command that copies, changes or deletes files of the folder (making,
// deleting or restoring an archive, purging, finishing interrupted work)
// holds it from before its first check to its end, so two copies of the
// program -- on one machine, or on two machines sharing the folder over a
// network -- never work on the same databases at once. It is an exclusive
// lock on the file "historico.lck" in the folder (made when missing and left
// there: removing a lock file while another waits for it would let two in).
// The lock is the file layer's lock seen by every client of a network file
// system; the system drops it when the process ends, however it ends, so a
// killed command never leaves the folder locked.
#pragma once

#include <filesystem>
#include <optional>

#include "os/file.h"

namespace archive {

class FolderLock {
public:
    // The lock file of `appFolder`.
    static std::filesystem::path file(const std::filesystem::path& appFolder);

    // Takes the lock of `appFolder`: nullopt when another process (or
    // another FolderLock of this one) holds it. Never waits. Throws
    // ArchiveError (LockFolder) naming the lock file when it cannot be made
    // or locked for any other reason.
    static std::optional<FolderLock> tryTake(const std::filesystem::path& appFolder);

    FolderLock(FolderLock&&) noexcept = default;
    FolderLock& operator=(FolderLock&&) noexcept = default;

private:
    explicit FolderLock(os::File file) : file_(std::move(file)) {}

    os::File file_;  // the lock lives as long as this open file
};

}  // namespace archive
