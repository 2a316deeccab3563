// jet::compact: a database rewritten on its lowest pages, in place.
//
// The protocol, in this order:
//   1. Refuses, naming the file, a database Access has open (its .ldb lies
//      beside it), one another writer holds, and one with a rollback journal
//      (<name>-journal) beside it: that journal's unit must be put back by an
//      open for writing first.
//   2. Removes the hidden copy an earlier, interrupted compaction may have
//      left (".<name>.compactando" beside the database).
//   3. Writes the structural copy (jet/compact/structural_copy.h) under that
//      hidden name and flushes it: first with every table definition where
//      it is; when definitions then sit past the pages the copy uses, once
//      more with those definitions moved down and their Ids rewritten
//      everywhere (TableIds), unless an index holds Ids where they cannot be
//      rewritten: then the first copy stays, with free pages below its
//      highest definition, and the result says why.
//   4. Reopens the copy and checks it: checkDatabase (jet/check.h) must find
//      no problem, and every table must hold as many live rows as the
//      source. Any difference removes the copy and throws.
//   5. Gives the copy the database's permissions, puts it in place of the
//      database in one rename and flushes the folder.
// The live file is never written: until the rename it is the old database
// whole, after it the new one whole, so no journal is needed; a failure at
// any step (the disk, the check) leaves it byte for byte as it was and the
// hidden copy removed.
//
// Errors: InUseError (in use, or a journal beside it), IoError (the disk),
// CorruptError (damage in the source, or a copy that fails its check),
// FormatError (not a Jet 3 / Jet 4 file).
//
// estimateReclaimable() says beforehand, cheaply, about how much a
// compaction would gain.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace jet {

struct CompactResult {
    uint64_t bytesBefore = 0;
    uint64_t bytesAfter = 0;
    size_t definitionsMoved = 0;  // tables whose definition, and so whose Id, moved
    std::string notMoved;         // why definitions that should move did not (empty: none such)
};

CompactResult compact(const std::filesystem::path& database);

// The hidden name the copy is written under: ".<name>.compactando" beside it.
std::filesystem::path compactionCopyPath(const std::filesystem::path& database);

// What compacting a database would roughly take off its size, worked out
// without writing anything: one read of every page, in order, and no copy.
// A page the global map (page 1) marks free counts whole. The data pages in
// use are taken per owner (a table, the long values): their free space and
// their deleted rows (with their slots) summed, less the part of a page the
// packed rows leave on the last one, count in whole pages. An index leaf
// counts only when it holds no entry (a rebuilt leaf is not packed to the
// last byte: whole entries only), index nodes not at all (rebuilt at the
// node fill). So the estimate falls short rather than over (within a few
// pages of a compacted file's nothing), and never passes the file less its
// header and global map.
// Errors: IoError (the disk), FormatError (not a Jet 3 / Jet 4 file),
// CorruptError (the global map unreadable).
struct SpaceEstimate {
    uint64_t fileBytes = 0;
    uint64_t reclaimableBytes = 0;
};
SpaceEstimate estimateReclaimable(const std::filesystem::path& database);

}  // namespace jet
