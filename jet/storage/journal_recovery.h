// Undoing, from its journal, a unit of work that reached the database and
// never finished; and the journal file's name and removal. What the journal
// holds and when it is written: journal.h; its bytes: journal_format.h.
//
// restoreFromJournal() checks that the database is the one the unit left
// (its length, page 0 and every page the unit changed, with the unit's runs
// put back, against their checksums from before the unit), then puts the
// runs back latest first, cuts the file back to its length before the unit,
// flushes it and removes the journal, flushing its folder. A journal whose
// header is cleared, incomplete or failing its checksum holds nothing to
// restore and is removed. Records are applied up to the first incomplete
// or failing one. Errors: IoError naming the file and the system's reason;
// CorruptError / FormatError for a journal of another file or layout, both
// files then left as they are.
#pragma once

#include <cstdint>
#include <filesystem>

namespace jet {

class JournalFile;

// What a recovery found and did.
struct JournalRecovery {
    bool journalFound = false;       // a journal lay beside the database
    uint32_t recordsApplied = 0;     // complete records applied
    uint32_t originalPageCount = 0;  // the length the file was cut back to (pages)
};

// "<database>-journal".
std::filesystem::path journalPathFor(const std::filesystem::path& database);

// RollbackJournal::recover (see journal.h).
JournalRecovery recoverJournal(const std::filesystem::path& database);

// Whether the file `journal` exists and starts with a valid header.
bool journalHoldsAUnit(const std::filesystem::path& journal);

// Applies the journal at `journal` to `database` (locked by the caller),
// cuts it back, flushes it and removes the journal.
JournalRecovery restoreFromJournal(JournalFile& database, const std::filesystem::path& journal);

enum class FolderFlush { Yes, No };

// Removes the journal (gone already is fine). After a unit was undone, the
// folder is then flushed so that the removal survives a power cut (a
// journal that came back could undo units committed after it); if that
// flush fails the database is whole either way, so the failure is not
// reported. A journal whose header is cleared needs no flush: if it came
// back it would hold nothing.
void removeJournal(const std::filesystem::path& journal, FolderFlush flush = FolderFlush::Yes);

}  // namespace jet
