/*
 * Takes the folder's lock without waiting: it opens or creates the lock file, tries an exclusive
 * lock on it, and gives the open file to the FolderLock that results.
 */
#include "archive/folder_lock.h"

#include <cerrno>

#include "archive/archive_error.h"

namespace fs = std::filesystem;

namespace archive {

fs::path FolderLock::file(const fs::path& appFolder) { return appFolder / "historico.lck"; }

std::optional<FolderLock> FolderLock::tryTake(const fs::path& appFolder)
{
    const fs::path path = file(appFolder);
    os::File lockFile;
    if (const int err = os::File::open(path.string(), os::OpenMode::OpenOrCreate, lockFile, 0666))
        throw ArchiveError(ArchiveOperation::LockFolder, path, errorCode(err), {},
                           "open");
    const int err = lockFile.tryLockExclusiveEverywhere();
    // EWOULDBLOCK means someone else holds the lock, which is not an error; any other failure
    // throws.
    if (err == EWOULDBLOCK)
        return std::nullopt;
    if (err != 0)
        throw ArchiveError(ArchiveOperation::LockFolder, path, errorCode(err), {},
                           "lock");
    // The lock lasts only while this moved file stays open.
    return FolderLock(std::move(lockFile));
}

}  // namespace archive
