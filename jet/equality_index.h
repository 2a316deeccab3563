// An in-memory equality index over some columns of one table.
//
// It maps each combination of values of its columns, compared as statements
// compare them (texts ignoring letter case, numbers by value: condition.h's
// equalityKey), to the rows that hold it, in page order. A row with NULL in
// any of the columns equals nothing and is left out. Built once from a scan
// of the table; the database removes each row it deletes, so the index stays
// exactly the set of live rows for as long as the table is open. A lookup
// costs one hash probe plus the rows found: the lines of one invoice are
// found without scanning the lines table again.
//
// Not thread-safe; owned by the Database that keeps it right.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "jet/row_id.h"
#include "jet/value.h"

namespace jet {

class EqualityIndex {
public:
    // `columns`: positions of the indexed columns in a row's values.
    explicit EqualityIndex(std::vector<size_t> columns);

    const std::vector<size_t>& columns() const { return columns_; }

    // `row` holds every value of the row, in column order. Rows must be
    // added in page order (as a table scan yields them).
    void addRow(std::span<const Value> row, RowId id);

    // Forgets the row `id`, whose values were `row`; nothing happens if it
    // is not there.
    void removeRow(std::span<const Value> row, RowId id);

    // The rows whose indexed columns equal `key` (one value per indexed
    // column, in the order of columns()), in page order; none if a key value
    // is NULL.
    const std::vector<RowId>& find(std::span<const Value> key) const;

    size_t rowCount() const { return rowCount_; }

private:
    // The hash key of the values; false when one is NULL.
    bool keyOfRow(std::span<const Value> row, std::string& key) const;

    std::vector<size_t> columns_;
    std::unordered_map<std::string, std::vector<RowId>> rows_;
    size_t rowCount_ = 0;
};

}  // namespace jet
