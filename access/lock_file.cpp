/*
 * Decides whether an Access database is in use. A "<stem>.ldb" lock file beside it, in any letter
 * case, is checked first and wins over the file layer's check for another writer.
 */
#include "access/lock_file.h"

#include "os/file.h"

namespace fs = std::filesystem;

namespace msaccess {

std::optional<fs::path> lockFile(const fs::path& database)
{
    return os::findIgnoringCase(database.parent_path(), database.stem().string() + ".ldb");
}

InUse probeInUse(const fs::path& database, fs::path* found)
{
    if (std::optional<fs::path> lock = lockFile(database)) {
        if (found)
            *found = *lock;
        return InUse::ByAccess;
    }
    // This is reached only when no lock file exists, and the file layer's answer then maps
    // one-to-one onto this enum.
    switch (os::probeInUse(database)) {
    case os::InUse::ByAnotherWriter:
        return InUse::ByAnotherWriter;
    case os::InUse::Unreadable:
        return InUse::Unreadable;
    case os::InUse::No:
        break;
    }
    return InUse::No;
}

}  // namespace msaccess
