// Keeping a table's real indexes right when rows leave it.
//
// IndexRemoval removes, from every real index of a table, the one entry of
// each row being deleted (none where an ignore-nulls index keeps no entry for
// the row: every key column NULL). stage() finds and stages the removals of
// every index (IndexEditor) without writing; commit() writes them. A caller
// that stages the removals of every table it deletes from before committing
// any leaves the file untouched when an index refuses (a node page that
// would overflow) or lacks an entry.
//
// Each entry is found the cheap way: for a few rows, by descending from the
// root with the row's key (a few pages per row); for many rows, or where the
// key cannot be computed (sort order, characters outside the collation
// table), by one pass over the leaves matching row pointers.
//
// CorruptError naming the table and the index when an index holds no entry
// for a row it should hold (the file was already inconsistent).
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "jet/row_id.h"
#include "jet/table_def.h"
#include "jet/value.h"

namespace jet {

class IndexEditor;
class PageFile;

class IndexRemoval {
public:
    // The definition and the file must outlive the removal.
    IndexRemoval(PageFile& file, const TableDef& table);
    ~IndexRemoval();
    IndexRemoval(IndexRemoval&&) noexcept;

    // `rows`: the rows being deleted with their values (for their keys).
    void stage(const std::map<RowId, std::vector<Value>>& rows);
    void commit();

private:
    PageFile* file_;
    const TableDef* table_;
    std::vector<std::unique_ptr<IndexEditor>> editors_;
};

}  // namespace jet
