// Rows of one table on their way out, with the values a deletion still needs.
//
// `ids` lists the rows; for each row the values of `columns` (positions in
// the table's definition) are kept in `values`, row after row: those of the
// table's equality lookups and, where entries will be found by key or an
// index ignores nulls, those of its indexes. A big deletion keeps no values
// at all: its index entries are found by row pointer. expand() gives a row
// back at full width, the other columns NULL, for code that takes a whole
// row (index key layouts). RowSet answers "is this row already planned" in
// a few bytes per page.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "jet/row_id.h"
#include "jet/table_def.h"
#include "jet/value.h"

namespace jet {

class RowSet {
public:
    // False when the row was there already.
    bool insert(RowId id);
    bool contains(RowId id) const;

private:
    std::unordered_map<uint32_t, std::array<uint64_t, 4>> pages_;  // one bit per row slot
};

struct DeletedRows {
    std::shared_ptr<const TableDef> table;
    std::vector<size_t> columns;  // ascending; may be empty
    std::vector<RowId> ids;
    std::vector<Value> values;    // ids.size() x columns.size(), row after row

    size_t size() const { return ids.size(); }
    std::span<const Value> valuesOf(size_t row) const
    {
        return std::span<const Value>(values).subspan(row * columns.size(), columns.size());
    }

    // True when every column in `wanted` (ascending) is kept.
    bool keeps(const std::vector<size_t>& wanted) const;

    // The value of table column `position` for row `row`; NULL when not kept.
    const Value& value(size_t row, size_t position) const;

    // Row `row` at full width into `out`.
    void expand(size_t row, std::vector<Value>& out) const;

    // Orders the rows by RowId (page order), values along.
    void sortByRow();
};

// Every column of the table's real indexes, ascending.
std::vector<size_t> indexColumns(const TableDef& table);

}  // namespace jet
