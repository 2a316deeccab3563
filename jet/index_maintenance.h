// Keeping a table's real indexes right when rows leave it: one entry removed
// per real index and row (none where an ignore-nulls index keeps no entry for
// the row), every B-tree rule kept by the index editor.
#pragma once

#include <map>
#include <vector>

#include "jet/row_id.h"
#include "jet/table_def.h"
#include "jet/value.h"

namespace jet {

class PageFile;

// `rows`: the rows being deleted with their values (for their keys).
void removeIndexEntries(PageFile& file, const TableDef& table, const std::map<RowId, std::vector<Value>>& rows);

}  // namespace jet
