/*
 * Forwards each recovery call to the journal function that does its work.
 */
#include "jet/recovery.h"

namespace jet::recovery {

std::filesystem::path pathFor(const std::filesystem::path& database) { return journalPathFor(database); }

bool holdsAUnit(const std::filesystem::path& journal) { return journalHoldsAUnit(journal); }

Result recover(const std::filesystem::path& database) { return recoverJournal(database); }

}  // namespace jet::recovery
