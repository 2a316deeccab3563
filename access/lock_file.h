// Microsoft Access's conventions for a database in use: its lock file,
// over the file layer's own question of another writer. The rule is written
// here once, for the engine's writer (jet/storage/page_file), compaction and
// the purge's checks.
//
// Access (the Jet engine under it) keeps "<stem>.ldb" beside a database
// while it has the database open, and leaves it there after a crash: such a
// file means the database is in use, whoever else has the file open. Without
// one, the database is in use when another process holds it open for
// writing (os::probeInUse). Never throws.
#pragma once

#include <filesystem>
#include <optional>

namespace msaccess {

enum class InUse { No, ByAccess, ByAnotherWriter, Unreadable };

// Access's lock file for `database`: "<stem>.ldb" beside it in any letter
// case, when one exists.
std::optional<std::filesystem::path> lockFile(const std::filesystem::path& database);

// Access's lock file first (then `lockFile`, when given, receives it), then
// another writer's lock. A missing file is not in use; one that cannot be
// opened to read is Unreadable.
InUse probeInUse(const std::filesystem::path& database, std::filesystem::path* lockFile = nullptr);

}  // namespace msaccess
