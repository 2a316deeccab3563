#include "jet/delete/pending_deletions.h"

#include <algorithm>

#include "jet/delete/index_maintenance.h"
#include "jet/table/row_deleter.h"

namespace jet {

namespace {

// The most rows addOne() makes room for at once (a damaged row count must
// not ask for more address space than a real table can use).
constexpr size_t kMaxRowsReserved = size_t(1) << 24;

}  // namespace

PendingDeletions::Table& PendingDeletions::tableFor(const std::shared_ptr<const TableDef>& table)
{
    auto [it, added] = tables_.try_emplace(table->tdefPage);
    Table& waiting = it->second;
    if (added) {
        waiting.rows.table = table;
        waiting.rows.columns = indexColumns(*table);
        waiting.order = tables_.size();
    }
    return waiting;
}

void PendingDeletions::fitColumns(DeletedRows& kept, const DeletedRows& rows)
{
    // Index columns are kept only while the entries may be found by key, or
    // an index leaves NULL keys out; otherwise a pass over the leaves finds
    // them by row pointer and the values would only take memory.
    const TableDef& def = *rows.table;
    const size_t total = kept.ids.size() + rows.ids.size();
    if (!kept.columns.empty() &&
        (!rows.keeps(kept.columns) || (!findEntriesByKey(total, def) && !hasIgnoreNullsIndex(def)))) {
        kept.columns.clear();
        kept.values.clear();
    }
}

PendingDeletions::Recent& PendingDeletions::recentFor(const std::shared_ptr<const TableDef>& table)
{
    const uint32_t tdefPage = table->tdefPage;
    for (Recent& recent : recent_)
        if (recent.table && recent.tdefPage == tdefPage)
            return recent;
    Recent& recent = recent_[recentNext_];
    recentNext_ = (recentNext_ + 1) % recent_.size();
    // The map's elements never move while they stay in it.
    recent = Recent{tdefPage, &tableFor(table), &gone_[tdefPage]};
    return recent;
}

void PendingDeletions::add(const DeletedRows& rows)
{
    if (rows.ids.empty())
        return;
    Recent& recent = recentFor(rows.table);
    DeletedRows& kept = recent.table->rows;
    fitColumns(kept, rows);
    RowSet& gone = *recent.gone;
    reserveAtLeast(kept.ids, kept.ids.size() + rows.ids.size());
    if (!kept.columns.empty())
        reserveAtLeast(kept.values, kept.values.size() + rows.size() * kept.columns.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // A row is given once: the deletion refuses a row deleted already.
        if (!gone.insert(rows.ids[i]))
            continue;
        kept.ids.push_back(rows.ids[i]);
        for (size_t column : kept.columns)
            kept.values.push_back(rows.value(i, column));
    }
}

void PendingDeletions::addOne(const std::shared_ptr<const TableDef>& table, RowId id)
{
    // The loop gives rows of two tables in turn: their entries are looked
    // at here, without a call.
    const uint32_t tdefPage = table->tdefPage;
    Recent& recent = recent_[0].table && recent_[0].tdefPage == tdefPage   ? recent_[0]
                     : recent_[1].table && recent_[1].tdefPage == tdefPage ? recent_[1]
                                                                          : recentFor(table);
    DeletedRows& kept = recent.table->rows;
    if (!kept.columns.empty()) {
        // A row without values: entries are found by row pointer (fitColumns).
        kept.columns.clear();
        kept.values.clear();
    }
    if (recent.gone->insert(id)) {
        if (kept.ids.capacity() == 0) {
            // Rows given one at a time may go on to the whole table: room for
            // its rows at once, so the list never moves as it grows (untouched
            // room is only address space: bulk_allocator.h).
            kept.ids.reserve(std::clamp<size_t>(table->rowCount + 1, 64, kMaxRowsReserved));
        }
        reserveAtLeast(kept.ids, kept.ids.size() + 1);
        kept.ids.push_back(id);
    }
}

void PendingDeletions::add(DeletedRows&& rows)
{
    if (rows.ids.empty())
        return;
    DeletedRows& kept = recentFor(rows.table).table->rows;
    fitColumns(kept, rows);
    if (!kept.ids.empty() || (!kept.columns.empty() && kept.columns != rows.columns)) {
        add(static_cast<const DeletedRows&>(rows));
        return;
    }
    // The table's first rows, with the columns kept as they come: taken
    // whole instead of copied row by row.
    const uint32_t tdefPage = rows.table->tdefPage;
    RowSet& gone = gone_[tdefPage];
    size_t pages = 0;  // at least the pages the rows lie in (exactly, as they come in page order)
    for (size_t i = 0; i < rows.ids.size(); ++i)
        pages += i == 0 || rows.ids[i].page != rows.ids[i - 1].page;
    gone.reserve(pages);
    const size_t width = kept.columns.size();
    size_t taken = 0;
    for (size_t i = 0; i < rows.ids.size(); ++i) {
        // A row is given once: the deletion refuses a row deleted already.
        if (!gone.insert(rows.ids[i]))
            continue;
        if (taken != i) {
            rows.ids[taken] = rows.ids[i];
            for (size_t c = 0; c < width; ++c)
                rows.values[taken * width + c] = std::move(rows.values[i * width + c]);
        }
        ++taken;
    }
    rows.ids.resize(taken);
    kept.ids = std::move(rows.ids);
    if (width > 0) {
        rows.values.resize(taken * width);
        kept.values = std::move(rows.values);
    }
}

bool PendingDeletions::deleted(uint32_t tdefPage, RowId id) const
{
    const RowSet* gone = deletedRows(tdefPage);
    return gone && gone->contains(id);
}

const RowSet* PendingDeletions::deletedRows(uint32_t tdefPage) const
{
    // Lookups ask about one table many times in a row; gone_'s elements stay
    // put once made (they are never erased).
    if (tdefPage != lastAsked_) {
        const auto it = gone_.find(tdefPage);
        if (it == gone_.end())
            return nullptr;  // not kept: the set may be made later
        lastAsked_ = tdefPage;
        lastGone_ = &it->second;
    }
    return lastGone_;
}

void PendingDeletions::clear()
{
    // What earlier units wrote stays deleted; what was waiting is back.
    forgetRecent();
    for (const auto& [page, table] : tables_)
        for (RowId id : table.rows.ids)
            gone_[page].erase(id);
    tables_.clear();
}

void PendingDeletions::giveBack()
{
    auto giveBackRows = [this](const DeletedRows& rows) {
        RowSet& gone = gone_[rows.table->tdefPage];
        for (RowId id : rows.ids)
            gone.erase(id);
    };
    for (const auto& [page, table] : tables_)
        giveBackRows(table.rows);
    for (const Table& table : applied_)
        giveBackRows(table.rows);
    forgetRecent();
    applied_.clear();
    tables_.clear();
}

void PendingDeletions::apply(PageFile& file, bool undoable)
{
    // The rows count as applied from here on, also when writing them
    // throws: a unit given back then walks them.
    const size_t first = applied_.size();
    for (auto& [page, table] : tables_)
        applied_.push_back(std::move(table));
    tables_.clear();
    forgetRecent();
    std::vector<Table*> order;  // applied_ does not grow until this call ends
    for (size_t i = first; i < applied_.size(); ++i)
        order.push_back(&applied_[i]);
    std::sort(order.begin(), order.end(), [](const Table* a, const Table* b) { return a->order < b->order; });

    std::vector<IndexRemoval> removals;
    for (Table* table : order) {
        table->rows.sortByRow();
        removals.emplace_back(file, *table->rows.table);
        removals.back().stage(table->rows);
    }
    for (size_t i = 0; i < order.size(); ++i) {
        const DeletedRows& rows = order[i]->rows;
        // Data pages, long values, row count.
        if (undoable)
            deleteRowDataUndoable(file, *rows.table, rows.ids);
        else
            deleteRowData(file, *rows.table, rows.ids, false);
        removals[i].commit();
    }
    for (Table* table : order)
        table->rows.values = {};  // only the rows are needed to give them back
}

}  // namespace jet
