// Rows of one table on their way out, with the values a deletion still needs.
//
// Only some columns of each row are kept (`columns`, positions in the
// table's definition): those of the table's indexes, of the relationships
// that refer to it and of its equality lookups. expand() gives a row back at
// full width, the other columns NULL, for code that takes a whole row
// (index key layouts). Rows are ordered by RowId (page order).
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "jet/row_id.h"
#include "jet/table_def.h"
#include "jet/value.h"

namespace jet {

struct DeletedRows {
    std::shared_ptr<const TableDef> table;
    std::vector<size_t> columns;               // ascending
    std::map<RowId, std::vector<Value>> rows;  // the values of `columns`, in that order

    // `compact` (values of `columns`) at full width into `out`.
    void expand(const std::vector<Value>& compact, std::vector<Value>& out) const
    {
        out.assign(table->columns.size(), Value());
        for (size_t i = 0; i < columns.size(); ++i)
            out[columns[i]] = compact[i];
    }

    // The value of table column `position` in `compact`; NULL when not kept.
    const Value& value(const std::vector<Value>& compact, size_t position) const;
};

// Every column of the table's real indexes, ascending.
std::vector<size_t> indexColumns(const TableDef& table);

}  // namespace jet
