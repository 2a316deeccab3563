// Database's statement entry points, units of work and whole-row deletion.
#include <algorithm>

#include "jet/database.h"
#include "jet/deleted_rows.h"
#include "jet/error.h"
#include "jet/index_maintenance.h"
#include "jet/journal.h"
#include "jet/pending_deletions.h"
#include "jet/lookup_tables.h"
#include "jet/query.h"
#include "jet/recordset.h"
#include "jet/row_deletion.h"
#include "jet/statement_cache.h"

namespace jet {

namespace {

// Room of the lists spareRowList() hands out: an invoice's lines.
constexpr size_t kSpareRows = 8;

}  // namespace

void Database::beginWork()
{
    if (workDepth_ == 0 && journal_)
        journal_->begin();
    ++workDepth_;
}

void Database::commitWork()
{
    if (workDepth_ == 0)
        throw std::logic_error("jet::Database::commitWork without beginWork");
    if (--workDepth_ > 0)
        return;
    if (doomed_) {
        undoUnit();
        throw Error("the unit of work was rolled back after an error: none of its changes were kept", path());
    }
    try {
        applyPendingDeletions();  // every change of the unit is written
        if (journal_)
            journal_->commit();
        else
            flush();
    } catch (const Error&) {
        undoUnit();
        throw;
    }
    if (pendingDeletions_)
        pendingDeletions_->settle();
}

void Database::rollbackWork()
{
    if (workDepth_ == 0)
        throw std::logic_error("jet::Database::rollbackWork without beginWork");
    --workDepth_;
    if (workDepth_ > 0 && doomed_)
        return;  // already undone; the enclosing units go on doomed
    undoUnit();
    if (workDepth_ > 0) {
        doomed_ = true;
        if (journal_)
            journal_->begin();  // what the enclosing units still change is undone at their end
    }
}

void Database::undoUnit()
{
    doomed_ = false;
    if (!journal_) {
        flush();  // no journal: what was written stays written, indexes included
        if (pendingDeletions_)
            pendingDeletions_->settle();
        return;
    }
    if (pendingDeletions_)
        pendingDeletions_->giveBack();  // their rows are in the file again
    journal_->rollback();
    reloadAfterRollback();
}

Database::RowShortcut& Database::rowShortcut(const std::shared_ptr<const TableDef>& table)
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
    if (const auto it = defs_.find(table->tdefPage); it != defs_.end())
        shortcut.cached = it->second.get();
    return rowShortcuts_.emplace_back(std::move(shortcut));
}

void Database::reloadAfterRollback()
{
    rowShortcuts_.clear();
    for (auto& [page, def] : defs_)
        *def = TableDef::read(*file_, page, def->name);
    lookups_.reset();
    statements_.reset();
}

void Database::setJournalEnabled(bool enabled)
{
    if (inWork())
        throw std::logic_error("jet::Database::setJournalEnabled inside a unit of work");
    if (!enabled)
        journal_.reset();
    else if (!journal_ && writable())
        journal_ = makeJournal(*file_);
}

UnitOfWork::~UnitOfWork()
{
    if (!open_)
        return;
    try {
        database_.rollbackWork();
    } catch (const Error&) {
        // The database now refuses to be used (journal kept for the next open).
    }
}

void UnitOfWork::commit()
{
    open_ = false;
    database_.commitWork();
}

void Database::deferDeletion(const DeletedRows& rows)
{
    deletionCount_ += rows.size();
    if (!pendingDeletions_)
        pendingDeletions_ = std::make_unique<PendingDeletions>();
    pendingDeletions_->add(rows);
}

void Database::deferDeletion(DeletedRows&& rows)
{
    deletionCount_ += rows.size();
    if (!pendingDeletions_)
        pendingDeletions_ = std::make_unique<PendingDeletions>();
    pendingDeletions_->add(std::move(rows));
}

bool Database::wasDeleted(uint32_t tdefPage, RowId row) const
{
    return pendingDeletions_ && pendingDeletions_->deleted(tdefPage, row);
}

void Database::applyPendingDeletions()
{
    if (pendingDeletions_ && !pendingDeletions_->empty())
        pendingDeletions_->apply(*file_, journal_ && journal_->active());
}

LookupTables& Database::lookupTables()
{
    if (!lookups_)
        lookups_ = std::make_unique<LookupTables>(
            *file_, [this](uint32_t tdefPage) -> const RowSet* {
                return pendingDeletions_ ? pendingDeletions_->deletedRows(tdefPage) : nullptr;
            });
    return *lookups_;
}

std::vector<RowId> Database::spareRowList()
{
    std::vector<RowId> rows = std::move(spareRows_);
    spareRows_ = {};
    rows.clear();
    if (rows.capacity() < kSpareRows)
        rows.reserve(kSpareRows);
    return rows;
}

void Database::giveBackRowList(std::vector<RowId>&& rows)
{
    // Only a small list is kept: a big one's memory goes back at once.
    if (rows.capacity() <= 8 * kSpareRows && rows.capacity() > spareRows_.capacity())
        spareRows_ = std::move(rows);
}

StatementCache& Database::statementCache()
{
    if (!statements_)
        statements_ = std::make_unique<StatementCache>();
    return *statements_;
}

std::unique_ptr<Recordset> Database::openRecordset(std::string_view statement)
{
    return std::make_unique<Recordset>(*this, statementCache().prepare(*this, statement));
}

size_t Database::countRows(std::string_view statement)
{
    return selectRows(*this, prepareStatement(*this, statement)).size();
}

size_t Database::deleteRows(std::string_view statement)
{
    const PreparedStatement prepared = prepareStatement(*this, statement);
    if (!writable())
        throw UnsupportedError("the database is open read-only", path(), std::nullopt, prepared.table->name);
    // The selected rows' list is handed on, not copied: a statement may
    // select millions.
    BulkVector<RowId> rows = selectToDelete(*this, prepared);
    const size_t selected = rows.size();
    RowDeletion deletion(*this);
    deletion.add(prepared.table, std::move(rows));  // refusals throw here, before anything is written
    UnitOfWork work(*this);
    deletion.apply();
    work.commit();
    return selected;
}

size_t Database::deleteRows(const std::shared_ptr<const TableDef>& table, std::span<const RowId> rows)
{
    if (!writable())
        throw UnsupportedError("the database is open read-only", path(), std::nullopt, table->name);
    RowDeletion deletion(*this);
    deletion.add(table, rows);  // refusals throw here, before anything is written
    UnitOfWork work(*this);
    const size_t deleted = deletion.apply();
    work.commit();
    return deleted;
}

size_t Database::deleteRow(const std::shared_ptr<const TableDef>& table, RowId row, const std::vector<Value>* values,
                          bool knownLive)
{
    if (!writable())
        throw UnsupportedError("the database is open read-only", path(), std::nullopt, table->name);
    // Inside a unit, a row that no relationship refers to and whose indexes
    // keep every row needs nothing read or followed: it joins the unit's
    // pending deletions at once (what RowDeletion would do for it, without
    // planning). The purge's loop deletes its lines this way, one by one.
    if (inWork()) {
        RowShortcut& shortcut = rowShortcut(table);
        if (shortcut.alone) {
            if (!knownLive && wasDeleted(table->tdefPage, row))
                throw Error("record is deleted: row " + std::to_string(row.row) + " was deleted already", path(),
                            row.page, table->name);
            if (TableDef* def = shortcut.cached)
                def->rowCount = def->rowCount > 1 ? def->rowCount - 1 : 0;  // rowsDeleted, without the map
            if (!values || values->size() != table->columns.size()) {
                ++deletionCount_;
                if (!pendingDeletions_)
                    pendingDeletions_ = std::make_unique<PendingDeletions>();
                pendingDeletions_->addOne(table, row);
                return 1;
            }
            DeletedRows& one = *shortcut.row;
            one.ids.assign(1, row);
            one.values.clear();
            one.columns = shortcut.indexColumns;
            for (size_t column : one.columns)
                one.values.push_back((*values)[column]);
            deferDeletion(one);
            return 1;
        }
    }
    RowDeletion deletion(*this);
    deletion.add(table, std::span<const RowId>(&row, 1),
                 values ? std::span<const std::vector<Value>>(values, 1) : std::span<const std::vector<Value>>());
    UnitOfWork work(*this);
    const size_t deleted = deletion.apply();
    work.commit();
    return deleted;
}

}  // namespace jet
