// Keeping a table's real indexes right when rows leave it.
//
// IndexRemoval removes, from every real index of a table, the one entry of
// each deleted row (none where an ignore-nulls index keeps no entry for the
// row: every key column NULL). stage() finds and stages the removals of
// every index (IndexEditor) without writing; commit() writes them. Each entry
// is found the cheap way: for a few rows, by descending from the root with
// the row's key (a few pages per row); for many rows, or where the key cannot
// be computed (sort order, characters outside the collation table), by one
// pass over the leaves matching row pointers. CorruptError naming the table
// and the index when an index holds no entry for a row it should hold (the
// file was already inconsistent); UnsupportedError when a node page would
// overflow (IndexEditor); nothing is written then.

#pragma once

#include <memory>
#include <vector>

#include "jet/delete/deleted_rows.h"

namespace jet {

class IndexEditor;
class PageFile;

// True when the index entries of `rows` rows of the table are best found by
// their keys (a descent each) rather than by one pass over the leaves; the
// rows' index columns must then be kept.
bool findEntriesByKey(size_t rows, const TableDef& table);

// True when some index of the table leaves all-NULL keys out: the rows'
// index columns are needed to know which rows it holds.
bool hasIgnoreNullsIndex(const TableDef& table);

class IndexRemoval {
public:
    // The definition and the file must outlive the removal.
    IndexRemoval(PageFile& file, const TableDef& table);
    ~IndexRemoval();
    IndexRemoval(IndexRemoval&&) noexcept;

    // `rows` sorted by RowId. Entries are found by key only where the rows
    // keep every index column (indexColumns()).
    void stage(const DeletedRows& rows);
    void commit();

private:
    PageFile* file_;
    const TableDef* table_;
    std::vector<std::unique_ptr<IndexEditor>> editors_;
};

}  // namespace jet
