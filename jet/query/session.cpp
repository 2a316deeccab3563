#include "jet/query/session.h"

#include <stdexcept>

#include "jet/database.h"
#include "jet/delete/deleted_rows.h"
#include "jet/delete/index_maintenance.h"
#include "jet/delete/pending_deletions.h"
#include "jet/format/error.h"
#include "jet/query/lookup_tables.h"
#include "jet/query/query.h"
#include "jet/query/recordset.h"
#include "jet/query/statement_cache.h"

namespace jet {

namespace {

// Room of the lists spareRowList() hands out: the few rows a lookup finds.
constexpr size_t kSpareRows = 8;

}  // namespace

Session::Session(Database& database)
    : database_(database), file_(database.pageFile()), path_(database.path()), writable_(database.writable())
{
    database_.attach(this);
}

Session::~Session()
{
    if (closed_)
        return;
    // Deletions still waiting belong to a unit left open: they are written
    // now, so that the unit's end (commit or undo) covers them.
    try {
        applyPendingDeletions();
    } catch (const Error&) {
        // A destructor cannot report; the unit's end reports the file's state.
    }
    database_.attach(nullptr);
}

std::shared_ptr<const TableDef> Session::tableDef(std::string_view name) { return database_.tableDef(name); }

std::shared_ptr<const TableDef> Session::tableDefAt(uint32_t tdefPage) { return database_.tableDefAt(tdefPage); }

void Session::beginWork() { database_.beginWork(); }

void Session::commitWork() { database_.commitWork(); }

bool Session::inWork() const { return database_.inWork(); }

void Session::unitKept()
{
    if (pendingDeletions_)
        pendingDeletions_->settle();
}

void Session::unitUndone()
{
    if (pendingDeletions_)
        pendingDeletions_->giveBack();  // their rows are in the file again
    rowShortcuts_.clear();
    lookups_.reset();
    statements_.reset();
}

PendingDeletions& Session::pending()
{
    if (!pendingDeletions_)
        pendingDeletions_ = std::make_unique<PendingDeletions>();
    return *pendingDeletions_;
}

void Session::hide(const DeletedRows& rows)
{
    deletionCount_ += rows.size();
    pending().add(rows);
}

void Session::deferDeletion(DeletedRows&& rows)
{
    database_.rowsDeleted(rows.table->tdefPage, static_cast<uint32_t>(rows.size()));
    deletionCount_ += rows.size();
    pending().add(std::move(rows));
}

bool Session::wasDeleted(uint32_t tdefPage, RowId row) const
{
    return pendingDeletions_ && pendingDeletions_->deleted(tdefPage, row);
}

void Session::applyPendingDeletions()
{
    if (pendingDeletions_ && !pendingDeletions_->empty())
        pendingDeletions_->apply(file_, database_.unitUndoable());
}

LookupTables& Session::lookupTables()
{
    if (!lookups_)
        lookups_ = std::make_unique<LookupTables>(file_, [this](uint32_t tdefPage) -> const RowSet* {
            return pendingDeletions_ ? pendingDeletions_->deletedRows(tdefPage) : nullptr;
        });
    return *lookups_;
}

StatementCache& Session::statementCache()
{
    if (!statements_)
        statements_ = std::make_unique<StatementCache>();
    return *statements_;
}

std::vector<RowId> Session::spareRowList()
{
    std::vector<RowId> rows = std::move(spareRows_);
    spareRows_ = {};
    rows.clear();
    if (rows.capacity() < kSpareRows)
        rows.reserve(kSpareRows);
    return rows;
}

void Session::giveBackRowList(std::vector<RowId>&& rows)
{
    // Only a small list is kept: a big one's memory goes back at once.
    if (rows.capacity() <= 8 * kSpareRows && rows.capacity() > spareRows_.capacity())
        spareRows_ = std::move(rows);
}

std::unique_ptr<Recordset> Session::openRecordset(std::string_view statement)
{
    return std::make_unique<Recordset>(*this, statementCache().prepare(*this, statement));
}

size_t Session::countRows(std::string_view statement)
{
    return selectRows(*this, prepareStatement(*this, statement)).size();
}

size_t Session::deleteRows(std::string_view statement)
{
    const PreparedStatement prepared = prepareStatement(*this, statement);
    if (!writable())
        throw UnsupportedError("the database is open read-only", path(), std::nullopt, prepared.table->name);
    // The selected rows' list is handed on, not copied: a statement may
    // select millions.
    DeletedRows rows = selectToDelete(*this, prepared);
    const size_t selected = rows.size();
    RowDeletion deletion(*this);
    deletion.add(std::move(rows));  // refusals throw here, before anything is written
    UnitOfWork work(database_);
    deletion.apply();
    work.commit();
    return selected;
}

size_t Session::deleteRows(const std::shared_ptr<const TableDef>& table, std::span<const RowId> rows)
{
    if (!writable())
        throw UnsupportedError("the database is open read-only", path(), std::nullopt, table->name);
    RowDeletion deletion(*this);
    deletion.add(table, rows);  // refusals throw here, before anything is written
    UnitOfWork work(database_);
    const size_t deleted = deletion.apply();
    work.commit();
    return deleted;
}

Session::RowShortcut& Session::rowShortcut(const std::shared_ptr<const TableDef>& table)
{
    for (RowShortcut& shortcut : rowShortcuts_)
        if (shortcut.table == table)
            return shortcut;
    auto tableAt = [this](uint32_t page) -> const TableDef& { return *tableDefAt(page); };
    RowShortcut shortcut;
    shortcut.table = table;
    shortcut.alone = !hasIgnoreNullsIndex(*table) && lookupTables().relationshipsTo(*table, path(), tableAt).empty();
    shortcut.indexColumns = indexColumns(*table);
    shortcut.row = std::make_unique<DeletedRows>();
    shortcut.row->table = table;
    return rowShortcuts_.emplace_back(std::move(shortcut));
}

size_t Session::deleteRow(const std::shared_ptr<const TableDef>& table, RowId row, const std::vector<Value>* values,
                          bool knownLive)
{
    if (!writable())
        throw UnsupportedError("the database is open read-only", path(), std::nullopt, table->name);
    // Inside a unit, a row that no relationship refers to and whose indexes
    // keep every row needs nothing read or followed: it joins the unit's
    // pending deletions at once (what RowDeletion would do for it, without
    // planning). A loop deleting through a recordset gives its rows so, one
    // by one.
    if (inWork()) {
        RowShortcut& shortcut = rowShortcut(table);
        if (shortcut.alone) {
            if (!knownLive && wasDeleted(table->tdefPage, row))
                throw Error("record is deleted: row " + std::to_string(row.row) + " was deleted already", path(),
                            row.page, table->name);
            database_.rowsDeleted(table->tdefPage, 1);
            if (!values || values->size() != table->columns.size()) {
                ++deletionCount_;
                pending().addOne(table, row);
                return 1;
            }
            DeletedRows& one = *shortcut.row;
            one.ids.assign(1, row);
            one.values.clear();
            one.columns = shortcut.indexColumns;
            for (size_t column : one.columns)
                one.values.push_back((*values)[column]);
            hide(one);
            return 1;
        }
    }
    RowDeletion deletion(*this);
    deletion.add(table, std::span<const RowId>(&row, 1),
                 values ? std::span<const std::vector<Value>>(values, 1) : std::span<const std::vector<Value>>());
    UnitOfWork work(database_);
    const size_t deleted = deletion.apply();
    work.commit();
    return deleted;
}

}  // namespace jet
