// jet::Table: a light handle on one table of an open file (its PageFile
// plus the table's definition).
//
// scan() yields the live rows in data-page order (owned-map pages
// ascending, slots ascending), each with its RowId (the header slot that
// index entries point at) and its values in column definition order; see
// TableScan for what a scan sees of deletions made under it. readRow()
// reads one row by RowId. The handle stays valid while its file is open.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jet/format/row_id.h"
#include "jet/format/value.h"
#include "jet/table/table_def.h"
#include "jet/table/table_scan.h"

namespace jet {

class PageFile;

class Table {
public:
    // `def` is the definition whose row count follows deleteRowData().
    Table(PageFile& file, std::shared_ptr<TableDef> def);

    const TableDef& def() const { return *def_; }
    std::shared_ptr<const TableDef> defPtr() const { return def_; }
    const std::string& name() const { return def_->name; }
    PageFile& pageFile() const { return *file_; }

    // All live rows. `wanted` (one flag per column) leaves the other
    // columns NULL without reading their long values.
    TableScan scan(std::vector<bool> wanted = {}) const;

    // The row at `id`; nullopt when that slot is deleted or past the page's
    // slots. CorruptError (file, page, table) when the row is damaged or its
    // page is not a data page of this table.
    std::optional<std::vector<Value>> readRow(RowId id) const;

    // The data-page part of deleting rows (see row_deleter.h): header slots
    // (and overflow targets) flagged deleted, their long values released,
    // the row count lowered -- on disk and in this definition. Returns the
    // rows' values from before. Index entries and relationships are the
    // caller's part. UnsupportedError on a read-only database.
    std::vector<Value> deleteRowData(RowId id) const;
    std::vector<std::vector<Value>> deleteRowData(std::span<const RowId> ids) const;

private:
    PageFile* file_;
    std::shared_ptr<TableDef> def_;
};

}  // namespace jet
