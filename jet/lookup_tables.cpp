#include "jet/lookup_tables.h"

#include "jet/table_scan.h"

namespace jet {

LookupTables::LookupTables(const PageFile& file) : file_(file) {}

const EqualityIndex& LookupTables::index(const std::shared_ptr<const TableDef>& table,
                                         const std::vector<size_t>& columns)
{
    auto key = std::make_pair(table->tdefPage, columns);
    auto it = indexes_.find(key);
    if (it != indexes_.end())
        return *it->second;
    auto index = std::make_unique<EqualityIndex>(columns);
    std::vector<bool> wanted(table->columns.size(), false);
    for (size_t column : columns)
        wanted.at(column) = true;
    TableScan scan(file_, table, std::move(wanted));
    while (scan.next())
        index->addRow(scan.values(), scan.rowId());
    ++built_;
    return *indexes_.emplace(std::move(key), std::move(index)).first->second;
}

void LookupTables::rowDeleted(uint32_t tdefPage, std::span<const Value> row, RowId id)
{
    for (auto it = indexes_.lower_bound({tdefPage, {}}); it != indexes_.end() && it->first.first == tdefPage; ++it)
        it->second->removeRow(row, id);
}

}  // namespace jet
