#include "jet/pending_deletions.h"

#include <algorithm>

#include "jet/index_maintenance.h"
#include "jet/row_deleter.h"

namespace jet {

PendingDeletions::Table& PendingDeletions::tableFor(const DeletedRows& rows)
{
    const TableDef& def = *rows.table;
    auto [it, added] = tables_.try_emplace(def.tdefPage);
    Table& table = it->second;
    DeletedRows& kept = table.rows;
    if (added) {
        kept.table = rows.table;
        kept.columns = indexColumns(def);
        table.order = tables_.size();
    }
    fitColumns(kept, rows);
    return table;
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

PendingDeletions::Recent& PendingDeletions::recentFor(const DeletedRows& rows)
{
    const uint32_t tdefPage = rows.table->tdefPage;
    for (Recent& recent : recent_)
        if (recent.table && recent.tdefPage == tdefPage) {
            fitColumns(recent.table->rows, rows);
            return recent;
        }
    Recent& recent = recent_[recentNext_];
    recentNext_ = (recentNext_ + 1) % recent_.size();
    // The map's elements never move while they stay in it.
    recent = Recent{tdefPage, &tableFor(rows), &gone_[tdefPage]};
    return recent;
}

void PendingDeletions::add(const DeletedRows& rows)
{
    if (rows.ids.empty())
        return;
    Recent& recent = recentFor(rows);
    DeletedRows& kept = recent.table->rows;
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

void PendingDeletions::add(DeletedRows&& rows)
{
    if (rows.ids.empty())
        return;
    DeletedRows& kept = recentFor(rows).table->rows;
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
    const auto it = gone_.find(tdefPage);
    return it != gone_.end() && it->second.contains(id);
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
