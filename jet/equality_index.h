// An in-memory equality index over one column of one table.
//
// It maps each non-null value of the column, compared as statements compare
// (texts ignoring letter case, numbers by value: condition.h's equalityKey),
// to the rows that hold it, in page order. Built once from a scan of the
// table; the database removes each row it deletes, so the index stays exactly
// the set of live rows for as long as the table is open. A lookup costs one
// hash probe plus the rows found: the lines of one invoice are found without
// scanning the lines table again.
//
// Not thread-safe; owned by the Database that keeps it right.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "jet/row_id.h"
#include "jet/value.h"

namespace jet {

class EqualityIndex {
public:
    // Rows must be added in page order (as a table scan yields them).
    void add(const Value& value, RowId row);

    // Forgets `row`, which held `value`; nothing happens if it is not there.
    void remove(const Value& value, RowId row);

    // The rows whose value equals `value` (none for NULL), in page order.
    const std::vector<RowId>& find(const Value& value) const;

    size_t rowCount() const { return rowCount_; }

private:
    std::unordered_map<std::string, std::vector<RowId>> rows_;
    size_t rowCount_ = 0;
};

}  // namespace jet
