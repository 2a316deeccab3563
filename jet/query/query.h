// Running a selection statement: which rows of its table it selects, and in
// which order.
//
// prepareStatement() binds a parsed statement to a session's database: the table
// and every column it names must exist (NotFoundError naming the one that
// does not), and each condition's literal is converted for its column once
// (SqlError when it cannot be, condition.h). Memo, OLE and Binary columns
// cannot be ordered by (SqlError). Given the statement's text, it parses and
// binds each shape of statement once (the session's StatementCache).
//
// selectRows() yields the RowIds of the live rows that satisfy every
// condition, in data-page order, or sorted by the ORDER BY column (NULL
// first when ascending; rows with equal values keep data-page order, also
// when descending). When a condition is an equality on a column that can be
// looked up, the rows come from the session's in-memory equality index on
// that column (built by one scan the first time it is needed, then kept
// right through every deletion: lookup_tables.h), so running the same kind
// of statement once per row of another table costs a hash probe, not a
// scan; the rows found are read only to check further conditions or to
// order them.
// Otherwise the table is scanned once, decoding only the columns the
// statement uses. Rows deleted through the session are never selected.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "jet/delete/deleted_rows.h"
#include "jet/format/row_id.h"
#include "jet/query/condition.h"
#include "jet/query/sql.h"
#include "jet/table/table_def.h"

namespace jet {

class Session;

struct PreparedStatement {
    std::shared_ptr<const TableDef> table;
    std::vector<BoundCondition> conditions;
    std::optional<size_t> orderColumn;  // position in table->columns
    bool descending = false;
};

PreparedStatement prepareStatement(Session& session, const SelectStatement& statement);
PreparedStatement prepareStatement(Session& session, std::string_view statement);

std::vector<RowId> selectRows(Session& session, const PreparedStatement& statement);

// The rows selected and, where the selection read them whole (an equality
// lookup with more conditions reads the few rows it finds), their values,
// one row per RowId, in the table's column order; `values` is empty when the
// rows were not read whole.
struct Selection {
    std::vector<RowId> rows;
    std::vector<std::vector<Value>> values;
};
Selection select(Session& session, const PreparedStatement& statement);

// The rows select() gives, as the list of a deletion (RowDeletion::add)
// that takes it on: table and ids, no values. A statement answered by a scan
// (no equality to look up, no ORDER BY) selects into room made for the whole
// table at once, since a bulk deletion may select millions of rows.
DeletedRows selectToDelete(Session& session, const PreparedStatement& statement);

// The position of a column in the table's values; NotFoundError naming the
// column and the table when there is none.
size_t columnPosition(const Session& session, const TableDef& table, std::string_view column);

}  // namespace jet
