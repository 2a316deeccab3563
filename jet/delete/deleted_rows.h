// Rows of one table on their way out, with the values a deletion still needs.
//
// `ids` lists the rows; for each row the values of `columns` (positions in
// the table's definition) are kept in `values`, row after row: those of the
// table's equality lookups and, where entries will be found by key or an
// index ignores nulls, those of its indexes. A big deletion keeps no values
// at all: its index entries are found by row pointer. expand() gives a row
// back at full width, the other columns NULL, for code that takes a whole
// row (index key layouts).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "jet/format/row_id.h"
#include "jet/format/row_set.h"
#include "jet/format/value.h"
#include "jet/storage/bulk_allocator.h"
#include "jet/table/table_def.h"

namespace jet {

// Makes room for `wanted` elements in one step, at least doubling: a long
// list grown element by element is copied, and its fresh memory faulted in,
// at each growth, while calls that each add a few keep amortised growth.
template <class T, class A>
void reserveAtLeast(std::vector<T, A>& v, size_t wanted)
{
    if (wanted > v.capacity())
        v.reserve(std::max(wanted, 2 * v.capacity()));
}

struct DeletedRows {
    std::shared_ptr<const TableDef> table;
    std::vector<size_t> columns;  // ascending; may be empty
    BulkVector<RowId> ids;        // huge-page memory once big (a deletion may hold millions)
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
