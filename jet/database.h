// jet::Database: an open Jet 3 / Jet 4 database file, the engine's entry point.
//
// open() reads the header (version, page size, encoding) and the catalog.
// It owns the one PageFile of the file and caches each table definition
// once read. Tables and columns are found by name ignoring letter case
// (ASCII and Latin-1). Opening ReadWrite takes the file's exclusive write
// lock (InUseError "in use" when another writer has it); flush() makes
// every write durable and the destructor flushes.
//
// Crash safety: every change is made inside a unit of work (beginWork ..
// commitWork), and a unit is all or nothing: through the rollback journal
// (jet/journal.h), a crash, a killed process or a failing disk at any moment
// leaves the file either as before the unit or as after it. open(), in
// either mode, first restores a file that an interrupted unit left behind.
// One statement's deletions (deleteRows, with what they cascade to) are one
// unit. A recordset's deletions join the unit open at its first deletion
// (or open one), so deletions made before it, such as an invoice's lines
// deleted through another recordset before the invoice, are not in it: a
// caller that wants several statements or loops to stand or fall together
// (one step of the purge) wraps them in one UnitOfWork.
//
// Errors: FormatError (not a Jet 3/4 file, ACE, truncated), IoError,
// CorruptError (file, page, table), NotFoundError for an unknown table.
// Not thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/catalog.h"
#include "jet/page_file.h"
#include "jet/table.h"
#include "jet/table_def.h"

namespace jet {

class LookupTables;
class PendingDeletions;
class Recordset;
class RollbackJournal;
class StatementCache;
struct DeletedRows;

class Database {
public:
    static std::unique_ptr<Database> open(const std::filesystem::path& path, OpenMode mode = OpenMode::ReadOnly);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& path() const { return file_->path(); }
    const Format& format() const { return file_->format(); }
    const Header& header() const { return file_->header(); }
    bool writable() const { return file_->writable(); }
    PageFile& pageFile() { return *file_; }
    const PageFile& pageFile() const { return *file_; }
    const Catalog& catalog() const { return catalog_; }

    // Names of the user tables, in catalog order.
    std::vector<std::string> tableNames() const;
    bool hasTable(std::string_view name) const { return catalog_.findTable(name) != nullptr; }

    // Any table (system tables included) by name ignoring case; NotFoundError if none.
    Table table(std::string_view name);
    std::shared_ptr<const TableDef> tableDef(std::string_view name);
    // The table whose definition starts at `tdefPage` (relationships name tables so).
    std::shared_ptr<const TableDef> tableDefAt(uint32_t tdefPage);

    // Makes every write durable (fsync). No-op when read-only.
    void flush();

    // --- Statements and whole-row deletion (jet/query.h, jet/recordset.h,
    // jet/row_deletion.h; defined in database_statements.cpp) ---

    // Units of work. beginWork() opens a unit, or joins the one already open
    // (only the outermost one counts). Rows deleted inside a unit leave the
    // view of statements, recordsets and lookups at once; when the outermost
    // commitWork() returns, every change their deletion needs is written
    // (pending_deletions.h) and on disk (fsync); if it throws, nothing of
    // the unit is kept.
    // rollbackWork() undoes every change of the outermost unit at once, so
    // that the open database is consistent again; when it is called inside
    // enclosing units, the unit stays open but doomed: changes made in it
    // afterwards are undone too, and the outermost commitWork() undoes them
    // and throws Error ("rolled back"). commitWork() with no unit open is a
    // logic_error. UnitOfWork is the scope guard for these calls.
    // When the undo itself fails (the disk refuses), the database refuses
    // every further read and write with IoError; reopening it restores it.
    void beginWork();
    void commitWork();
    void rollbackWork();
    bool inWork() const { return workDepth_ > 0; }

    // For the benchmark that measures what the journal costs, and nothing
    // else: with it off, units are neither atomic nor undone on an error.
    // Only outside a unit; read-write databases only.
    void setJournalEnabled(bool enabled);
    // The journal of a read-write database (nullptr read-only or when off).
    RollbackJournal* journal() { return journal_.get(); }

    // Runs a selection statement (sql.h). SqlError for a syntax error or a
    // literal that does not fit its column; NotFoundError naming an unknown
    // table or column.
    std::unique_ptr<Recordset> openRecordset(std::string_view statement);
    size_t countRows(std::string_view statement);

    // Deletes every row the statement selects, with what their relationships
    // cascade to, in one unit of work; returns how many rows of the
    // statement's table were deleted. ConstraintError (nothing deleted) when
    // a relationship refuses.
    size_t deleteRows(std::string_view statement);

    // Deletes rows of a table with everything a deletion must change
    // (row_deletion.h), in one unit of work (joining one already open).
    // Returns the rows deleted, cascaded ones included.
    size_t deleteRows(const std::shared_ptr<const TableDef>& table, std::span<const RowId> rows);
    // `values`, when given, is the row as this database read it (not read
    // again); a unit of few rows then finds their index entries by key at
    // its commit, instead of passing over every leaf. `knownLive` says the
    // caller found the row live at the present deletionCount(): it is not
    // looked up again (otherwise a row deleted already is an Error).
    size_t deleteRow(const std::shared_ptr<const TableDef>& table, RowId row,
                     const std::vector<Value>* values = nullptr, bool knownLive = false);

    // The in-memory equality indexes kept for this database's tables.
    LookupTables& lookupTables();
    // The statements prepared on this database, by shape (statement_cache.h).
    StatementCache& statementCache();

    // An empty list of rows with room for a few, and its return when its
    // holder is done with it: the statement run once per invoice selects
    // into the room the invoice before gave back.
    std::vector<RowId> spareRowList();
    void giveBackRowList(std::vector<RowId>&& rows);

    // Told by the row deletion: these rows are deleted; their pages and
    // index entries change when the outermost unit of work commits (or at
    // the next flush()).
    void deferDeletion(const DeletedRows& rows);
    void deferDeletion(DeletedRows&& rows);  // the same, taking the rows' lists
    // True when the row was deleted through this database (its pages may
    // still hold it, until the unit of work commits).
    bool wasDeleted(uint32_t tdefPage, RowId row) const;
    // Moves on with every row that leaves the view of statements and
    // recordsets (deferDeletion): while it stands still, a row found live
    // is still live, without asking wasDeleted again.
    uint64_t deletionCount() const { return deletionCount_; }
    // Writes the deletions waiting for the unit's commit now.
    void applyPendingDeletions();

    // Keeps the cached definition's row count in step after `count` rows of
    // the table at `tdefPage` were deleted (deleteRowData writes the disk).
    void rowsDeleted(uint32_t tdefPage, uint32_t count);

private:
    Database(std::unique_ptr<PageFile> file, Catalog catalog);

    std::unique_ptr<PageFile> file_;
    Catalog catalog_;
    std::map<uint32_t, std::shared_ptr<TableDef>> defs_;  // by TDEF page
    std::map<std::string, uint32_t, std::less<>> tdefByName_;  // TDEF page by name as asked for
    std::unique_ptr<LookupTables> lookups_;
    std::unique_ptr<StatementCache> statements_;
    std::unique_ptr<PendingDeletions> pendingDeletions_;
    std::unique_ptr<RollbackJournal> journal_;  // after file_: goes first
    int workDepth_ = 0;
    uint64_t deletionCount_ = 0;
    std::vector<RowId> spareRows_;  // spareRowList()'s room, kept while small
    bool doomed_ = false;  // rolled back while enclosing units were still open

    // What deleteRow() keeps per table it deleted from: whether the table
    // deletes its rows alone (no relationship refers to them and every
    // index keeps every row), and the one-row list it hands over.
    struct RowShortcut {
        std::shared_ptr<const TableDef> table;  // held: its address names no other table
        bool alone = false;
        std::vector<size_t> indexColumns;  // kept with a row whose values are given
        std::unique_ptr<DeletedRows> row;
        TableDef* cached = nullptr;  // the cached definition whose row count follows (rowsDeleted)
    };
    std::vector<RowShortcut> rowShortcuts_;
    RowShortcut& rowShortcut(const std::shared_ptr<const TableDef>& table);

    static std::unique_ptr<RollbackJournal> makeJournal(PageFile& file);
    void undoUnit();             // rolls the journal back; cached state follows the file
    void reloadAfterRollback();
};

// Scope guard of a unit of work: begins one (or joins the open one);
// commit() commits it; leaving the scope without commit() (an error)
// rolls it back (Database::rollbackWork).
class UnitOfWork {
public:
    explicit UnitOfWork(Database& database) : database_(database) { database_.beginWork(); }
    ~UnitOfWork();
    UnitOfWork(const UnitOfWork&) = delete;
    UnitOfWork& operator=(const UnitOfWork&) = delete;

    void commit();

private:
    Database& database_;
    bool open_ = true;
};

}  // namespace jet
