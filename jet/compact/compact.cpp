/*
 * Compacts a database by writing a structural copy beside it, checking that copy, and renaming it
 * over the original. compact first refuses a database that Access or another writer holds, or one
 * with a rollback journal beside it, and clears any leftover copy. It writes the copy once with
 * every definition where it is, then again with definitions moved down when planDefinitionMoves
 * finds moves and every Id-holding index allows them. The copy is reopened, checked, compared
 * table by table with the row counts the writer reported, given the original's permission bits and
 * swapped in. Any failure before the swap removes the copy and rethrows.
 */
#include "jet/compact/compact.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "access/lock_file.h"
#include "jet/check.h"
#include "jet/compact/structural_copy.h"
#include "jet/compact/table_ids.h"
#include "jet/database.h"
#include "jet/format/error.h"
#include "os/file.h"

namespace jet {

namespace fs = std::filesystem;

namespace {

std::string reasonOf(int err) { return std::strerror(err); }

// Opens the file read-only just to ask its size; an open or size failure throws IoError carrying
// the errno text.
uint64_t fileSize(const fs::path& path)
{
    os::File file;
    if (const int err = os::File::open(path.string(), os::OpenMode::Read, file))
        throw IoError("cannot open: " + reasonOf(err), path.string(), std::nullopt, err);
    uint64_t size = 0;
    if (const int err = file.size(size))
        throw IoError("cannot read the size: " + reasonOf(err), path.string(), std::nullopt, err);
    return size;
}

void refuseWhenInUse(const fs::path& database)
{
    fs::path lockFile;
    switch (msaccess::probeInUse(database, &lockFile)) {
    case msaccess::InUse::ByAccess:
        throw InUseError("in use by Access (" + lockFile.filename().string() + " beside it)", database.string());
    case msaccess::InUse::ByAnotherWriter:
        throw InUseError("in use by another program", database.string());
    // An unreadable probe is let through like No: only a positive finding of Access or another
    // writer stops the compaction.
    case msaccess::InUse::Unreadable:
    case msaccess::InUse::No:
        break;
    }
    // A "-journal" file beside the database marks an interrupted change, so the copy is refused
    // until that change has been put back.
    const std::string journal = database.string() + "-journal";
    bool present = false;
    if (const int err = os::exists(journal, present))
        throw IoError("cannot look for the journal: " + reasonOf(err), journal, std::nullopt, err);
    if (present)
        throw InUseError("a rollback journal lies beside it (" + fs::path(journal).filename().string() +
                             "): open it for writing first so that the interrupted change is put back",
                         database.string());
}

void removeIfPresent(const fs::path& path)
{
    const int err = os::remove(path.string());
    // ENOENT counts as success, so a missing leftover copy is no error.
    if (err != 0 && err != ENOENT)
        throw IoError("cannot remove a copy left by an earlier compaction: " + reasonOf(err), path.string(),
                      std::nullopt, err);
}

// Gives the copy the database's permission bits, so that the rename changes
// the contents only.
void keepPermissions(const fs::path& database, const fs::path& copy)
{
    os::File live;
    os::File made;
    unsigned bits = 0;
    // One error code carries the first failure of the open or the permission query, so both report
    // through a single throw.
    int err = os::File::open(database.string(), os::OpenMode::Read, live);
    if (err == 0)
        err = live.permissions(bits);
    if (err != 0)
        throw IoError("cannot read the permissions: " + reasonOf(err), database.string(), std::nullopt, err);
    err = os::File::open(copy.string(), os::OpenMode::ReadWrite, made);
    if (err == 0)
        err = made.setPermissions(bits);
    if (err != 0)
        throw IoError("cannot set the permissions: " + reasonOf(err), copy.string(), std::nullopt, err);
}

// Whether every index holding table Ids holds them where a moved Id can be
// rewritten (TableIds); false, with the reason in `why`, when one does not.
bool idsRewritable(Database& db, std::string& why)
{
    // A table whose definition yields no Id columns is skipped. Only an UnsupportedError from
    // reading a definition or probing an index decides the answer; the first one stops the loop
    // and its message becomes the reason.
    try {
        for (const CatalogEntry& entry : db.catalog().entries()) {
            if (!entry.isTable())
                continue;
            const TableDef def = TableDef::read(db.pageFile(), entry.tdefPage(), entry.name);
            const std::vector<size_t> columns = TableIds::idColumns(def);
            if (columns.empty())
                continue;
            for (const RealIndexDef& index : def.realIndexes)
                TableIds::keyStartsWithId(def, index, columns, db.path());
        }
    } catch (const UnsupportedError& e) {
        why = e.what();
        return false;
    }
    return true;
}

// Opens the written copy and checks it: its structures, every index
// against its rows (keys computed again from the copied rows), and the live
// rows the check read against those the copy was written with.
void verifyCopy(const fs::path& copy, const std::map<std::string, uint64_t>& expected)
{
    // The source is already closed when this runs, and only the first problem line goes into the
    // thrown error.
    auto db = Database::open(copy, OpenMode::ReadOnly);
    const CheckReport report = checkDatabase(*db);
    if (!report.consistent())
        throw CorruptError("the compacted copy fails its check: " + report.problems.front(), copy.string());
    const std::map<std::string, uint64_t>& counts = report.liveRows;
    for (const auto& [table, rows] : expected) {
        const auto found = counts.find(table);
        const uint64_t got = found == counts.end() ? 0 : found->second;
        if (got != rows)
            throw CorruptError("the compacted copy holds " + std::to_string(got) + " rows where the database holds " +
                                   std::to_string(rows),
                               copy.string(), std::nullopt, table);
    }
    // The loop treats a table missing from the copy as 0 rows, so this size test catches what it
    // lets pass: expected {A:5, B:0} against a copy reporting {A:5} passes the loop, then 1
    // against 2 throws here. It also catches a table the copy has that the source lacks.
    if (counts.size() != expected.size())
        throw CorruptError("the compacted copy lists " + std::to_string(counts.size()) + " tables where the database lists " +
                               std::to_string(expected.size()),
                           copy.string());
}

}  // namespace

fs::path compactionCopyPath(const fs::path& database)
{
    // For /data/nw.mdb this gives /data/.nw.mdb.compactando: a hidden name in the same folder, so
    // os::replace swaps within one directory.
    return database.parent_path() / ("." + database.filename().string() + ".compactando");
}

CompactResult compact(const fs::path& database)
{
    CompactResult result;
    // The size is taken before the in-use check, so a missing database fails at this open.
    result.bytesBefore = fileSize(database);
    refuseWhenInUse(database);
    const fs::path copy = compactionCopyPath(database);
    removeIfPresent(copy);

    try {
        std::map<std::string, uint64_t> expected;
        {
            auto source = Database::open(database, OpenMode::ReadOnly);
            // First every definition where it is; when that leaves free
            // pages below a definition, again with those definitions moved
            // down (the copy's size is known only once it is written).
            CopiedDatabase copied = writeStructuralCopy(*source, copy);
            const TableIds moves = planDefinitionMoves(copied);
            std::string why;
            if (!moves.empty() && idsRewritable(*source, why)) {
                // The first copy is cleared before the second is written at the same path.
                removeIfPresent(copy);
                copied = writeStructuralCopy(*source, copy, moves);
            }
            // why is set only when idsRewritable fails, so the count is the moves actually
            // applied; when they were not applied, notMoved holds the reason and the count is 0.
            result.definitionsMoved = why.empty() ? moves.moves().size() : 0;
            result.notMoved = why;
            expected = copied.rows;
        }
        verifyCopy(copy, expected);
        keepPermissions(database, copy);
        if (const int err = os::replace(copy.string(), database.string()))
            throw IoError("cannot put the compacted copy in place: " + reasonOf(err), database.string(), std::nullopt,
                          err);
    } catch (...) {
        // The copy is removed and the original exception rethrown unchanged.
        os::removeUnasked(copy.string());
        throw;
    }
    // From here on the copy already holds the database's name, so a failure no longer removes
    // anything. `failed` is set to the step of the folder flush that went wrong.
    const char* failed = "";
    const fs::path folder = database.has_parent_path() ? database.parent_path() : fs::path(".");
    if (const int err = os::syncFolder(folder.string(), failed))
        throw IoError(std::string("cannot flush the folder (") + failed + "): " + reasonOf(err), folder.string(),
                      std::nullopt, err);
    // bytesAfter is read from the file now in place at the database's path.
    result.bytesAfter = fileSize(database);
    return result;
}

}  // namespace jet
