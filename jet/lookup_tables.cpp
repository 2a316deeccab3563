/*
 * Caches lookup structures for one database, keyed by TDEF page: row readers, equality indexes
 * keyed by TDEF page and column positions, and relationship lists. An index is built lazily by one
 * scan that skips the rows the hidden filter reports, and rowDeleted() keeps it in step
 * afterwards. The index map is ordered by the pair, so all of one table's indexes sit together;
 * forget(), columnsOf() and rowDeleted() walk them from lower_bound({tdefPage, {}}).
 */
#include "jet/lookup_tables.h"

#include <algorithm>

#include "jet/table_scan.h"

namespace jet {

LookupTables::LookupTables(const PageFile& file, RowFilter hidden) : file_(file), hidden_(std::move(hidden)) {}
LookupTables::~LookupTables() = default;

RowReader& LookupTables::reader(const std::shared_ptr<const TableDef>& table)
{
    // operator[] inserts an empty pointer on first use. The reader is created then and reused for
    // that table afterwards.
    std::unique_ptr<RowReader>& r = readers_[table->tdefPage];
    if (!r)
        r = std::make_unique<RowReader>(file_, *table);
    return *r;
}

const EqualityIndex& LookupTables::index(const std::shared_ptr<const TableDef>& table,
                                         const std::vector<size_t>& columns)
{
    // Column order is part of the key, so {2,1} and {1,2} build and keep two separate indexes.
    auto key = std::make_pair(table->tdefPage, columns);
    auto it = indexes_.find(key);
    if (it != indexes_.end())
        return *it->second;
    auto index = std::make_unique<EqualityIndex>(columns);
    // Only the indexed columns are marked, so the scan decodes just those. at() throws when a
    // position is past the table's column count.
    std::vector<bool> wanted(table->columns.size(), false);
    for (size_t column : columns)
        wanted.at(column) = true;
    TableScan scan(file_, table, std::move(wanted));
    while (scan.next())
        if (!hidden_(table->tdefPage, scan.rowId()))
            index->addRow(scan.values(), scan.rowId());
    // Counts only real builds; a cache hit returns above without touching it.
    ++built_;
    return *indexes_.emplace(std::move(key), std::move(index)).first->second;
}

void LookupTables::forget(uint32_t tdefPage)
{
    // An empty vector sorts before every other vector, so this lands on the table's first index,
    // if it has one.
    auto it = indexes_.lower_bound({tdefPage, {}});
    while (it != indexes_.end() && it->first.first == tdefPage)
        it = indexes_.erase(it);
}

std::vector<size_t> LookupTables::columnsOf(uint32_t tdefPage) const
{
    std::vector<size_t> columns;
    for (auto it = indexes_.lower_bound({tdefPage, {}}); it != indexes_.end() && it->first.first == tdefPage; ++it)
        columns.insert(columns.end(), it->first.second.begin(), it->first.second.end());
    std::sort(columns.begin(), columns.end());
    // For example, indexes over {1,3} and {3,0} give {0,1,3}.
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    return columns;
}

const std::vector<Relationship>& LookupTables::relationshipsTo(const TableDef& table, const std::string& file,
                                                                const TableLookup& tableAt)
{
    auto it = relationships_.find(table.tdefPage);
    if (it == relationships_.end())
        it = relationships_.emplace(table.tdefPage, referencesTo(table, file, tableAt)).first;
    return it->second;
}

void LookupTables::rowDeleted(uint32_t tdefPage, std::span<const Value> row, RowId id)
{
    for (auto it = indexes_.lower_bound({tdefPage, {}}); it != indexes_.end() && it->first.first == tdefPage; ++it)
        it->second->removeRow(row, id);
}

}  // namespace jet
