// Running a selection statement: which rows of its table it selects, and in
// which order.
//
// prepareStatement() binds a parsed statement to an open database: the table
// and every column it names must exist (NotFoundError naming the one that
// does not), and each condition's literal is converted for its column once
// (SqlError when it cannot be, condition.h). Memo, OLE and Binary columns
// cannot be ordered by (SqlError). Given the statement's text, it parses and
// binds each shape of statement once (the database's StatementCache).
//
// selectRows() yields the RowIds of the live rows that satisfy every
// condition, in data-page order, or sorted by the ORDER BY column (NULL
// first when ascending; rows with equal values keep data-page order, also
// when descending). When a condition is an equality on a column that can be
// looked up, the rows come from the database's in-memory equality index on
// that column (built by one scan the first time it is needed, then kept
// right through every deletion: lookup_tables.h), so running the same kind
// of statement once per invoice costs a hash probe, not a scan; the rows
// found are read only to check further conditions or to order them.
// Otherwise the table is scanned once, decoding only the columns the
// statement uses. Rows deleted through the database are never selected.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "jet/bulk_allocator.h"
#include "jet/condition.h"
#include "jet/row_id.h"
#include "jet/sql.h"
#include "jet/table_def.h"

namespace jet {

class Database;

struct PreparedStatement {
    std::shared_ptr<const TableDef> table;
    std::vector<BoundCondition> conditions;
    std::optional<size_t> orderColumn;  // position in table->columns
    bool descending = false;
};

PreparedStatement prepareStatement(Database& database, const SelectStatement& statement);
PreparedStatement prepareStatement(Database& database, std::string_view statement);

std::vector<RowId> selectRows(Database& database, const PreparedStatement& statement);

// The rows selected and, where the selection read them whole (an equality
// lookup with more conditions reads the few rows it finds), their values,
// one row per RowId, in the table's column order; `values` is empty when the
// rows were not read whole.
struct Selection {
    std::vector<RowId> rows;
    std::vector<std::vector<Value>> values;
};
Selection select(Database& database, const PreparedStatement& statement);

// The rows select() gives, for a deletion that takes the list on: a
// statement answered by a scan (no equality to look up, no ORDER BY)
// selects into huge-page memory sized for the table at once, since a bulk
// deletion may select millions of rows.
BulkVector<RowId> selectToDelete(Database& database, const PreparedStatement& statement);

// The position of a column in the table's values; NotFoundError naming the
// column and the table when there is none.
size_t columnPosition(const Database& database, const TableDef& table, std::string_view column);

}  // namespace jet
