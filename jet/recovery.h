// Finishing, before a database is opened, a unit of work that a crash, a
// killed process or a failing disk left half done in its rollback journal
// (what the journal holds and when: jet/storage/journal.h). Database::open()
// does the same itself; a program calls these first to say what it found,
// or to refuse to go on with a database left half changed.
#pragma once

#include <filesystem>

#include "jet/storage/journal_recovery.h"

namespace jet::recovery {

// What recover() found and did.
using Result = JournalRecovery;

// "<database>-journal": where the journal of `database` lies.
std::filesystem::path pathFor(const std::filesystem::path& database);

// Whether the file `journal` exists and starts with a valid header: a unit
// that may have reached its database and is not done.
bool holdsAUnit(const std::filesystem::path& journal);

// When a journal holding a unit lies beside `database`, takes the file's
// write lock, puts back the bytes the journal holds, cuts the file back to
// its original length, flushes it and removes the journal; a journal that
// holds no unit is removed when no writer holds the file. InUseError when
// another process holds the lock (its unit is still running); IoError when
// the file cannot be written; CorruptError / FormatError for a journal of
// another file or layout (both files left as they are).
Result recover(const std::filesystem::path& database);

}  // namespace jet::recovery
