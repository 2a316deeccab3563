// jet::Session: runs statements, recordsets and whole-row deletions over one
// open Database, and keeps what makes running them again cheap.
//
// It owns the prepared statements by shape (statement_cache.h), the
// equality lookups and row readers of the tables (lookup_tables.h), and the
// rows deleted in the open unit of work, waiting for its commit
// (pending_deletions.h). A row deleted through the session leaves the view
// of its statements, recordsets and lookups at once; its pages and index
// entries change when the outermost unit commits, or at the database's
// flush(). The session attaches itself to the database's units of work
// (Database::attach), so a database has at most one session at a time. The
// Database must outlive its use: a session whose database has closed may
// only be destroyed. When a unit is undone, its deletions are given
// back and every cache is dropped (the file is as before the unit).
//
// One statement's deletions (deleteRows, with what they cascade to) are one
// unit. A recordset's deletions join the unit open at its first deletion (or
// open one), so deletions made before it are not in it: a caller that wants
// several statements or loops to stand or fall together wraps them in one
// UnitOfWork on the database.
//
// Errors: SqlError for a statement that does not parse or a literal that does
// not fit its column; NotFoundError naming an unknown table or column;
// ConstraintError when a relationship refuses a deletion; UnsupportedError
// for a deletion on a read-only database; the database's errors.
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/row_id.h"
#include "jet/format/value.h"
#include "jet/query/row_deletion.h"
#include "jet/table/table_def.h"
#include "jet/unit_listener.h"

namespace jet {

class Database;
class LookupTables;
class PageFile;
class PendingDeletions;
class Recordset;
class StatementCache;
struct DeletedRows;

class Session final : public DeletionContext, private UnitListener {
public:
    explicit Session(Database& database);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& path() const override { return path_; }
    PageFile& pageFile() { return file_; }
    bool writable() const { return writable_; }
    std::shared_ptr<const TableDef> tableDef(std::string_view name);
    std::shared_ptr<const TableDef> tableDefAt(uint32_t tdefPage) override;

    // Runs a selection statement (sql.h, query.h) and stands on its first row.
    std::unique_ptr<Recordset> openRecordset(std::string_view statement);
    size_t countRows(std::string_view statement);

    // Deletes every row the statement selects, with what their relationships
    // cascade to, in one unit of work; returns how many rows of the
    // statement's table were deleted. Nothing is deleted when it throws.
    size_t deleteRows(std::string_view statement);

    // Deletes rows of a table with everything a deletion must change
    // (row_deletion.h), in one unit of work (joining one already open).
    // Returns the rows deleted, cascaded ones included.
    size_t deleteRows(const std::shared_ptr<const TableDef>& table, std::span<const RowId> rows);
    // `values`, when given, is the row as this session read it (not read
    // again); a unit of few rows then finds their index entries by key at
    // its commit, instead of passing over every leaf. `knownLive` says the
    // caller found the row live at the present deletionCount(): it is not
    // looked up again (otherwise a row deleted already is an Error).
    size_t deleteRow(const std::shared_ptr<const TableDef>& table, RowId row,
                     const std::vector<Value>* values = nullptr, bool knownLive = false);

    // The database's units of work (Database::beginWork and commitWork).
    void beginWork();
    void commitWork();
    bool inWork() const override;

    LookupTables& lookupTables() override;
    StatementCache& statementCache();

    // An empty list of rows with room for a few, and its return when its
    // holder is done with it: a statement run once per row of another
    // table selects into the room the one before gave back.
    std::vector<RowId> spareRowList();
    void giveBackRowList(std::vector<RowId>&& rows);

    void deferDeletion(DeletedRows&& rows) override;
    // True when the row was deleted through this session (its pages may
    // still hold it, until the unit of work commits).
    bool wasDeleted(uint32_t tdefPage, RowId row) const override;
    // Moves on with every row that leaves the view of statements and
    // recordsets: while it stands still, a row found live is still live,
    // without asking wasDeleted again.
    uint64_t deletionCount() const { return deletionCount_; }
    // Writes the deletions waiting for the unit's commit now.
    void applyPendingDeletions();

private:
    // What deleteRow() keeps per table it deleted from: whether the table
    // deletes its rows alone (no relationship refers to them and every
    // index keeps every row), and the one-row list it hands over.
    struct RowShortcut {
        std::shared_ptr<const TableDef> table;  // held: its address names no other table
        bool alone = false;
        std::vector<size_t> indexColumns;  // kept with a row whose values are given
        std::unique_ptr<DeletedRows> row;
    };
    RowShortcut& rowShortcut(const std::shared_ptr<const TableDef>& table);
    PendingDeletions& pending();
    void hide(const DeletedRows& rows);

    void writeHeld() override { applyPendingDeletions(); }
    void unitKept() override;
    void unitUndone() override;
    void databaseClosed() override { closed_ = true; }

    Database& database_;
    PageFile& file_;
    const std::string& path_;
    const bool writable_;
    std::unique_ptr<LookupTables> lookups_;
    std::unique_ptr<StatementCache> statements_;
    std::unique_ptr<PendingDeletions> pendingDeletions_;
    uint64_t deletionCount_ = 0;
    std::vector<RowId> spareRows_;  // spareRowList()'s room, kept while small
    std::vector<RowShortcut> rowShortcuts_;
    bool closed_ = false;  // the database closed first: nothing of it is reached again
};

}  // namespace jet
