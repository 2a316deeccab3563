// The data-page part of deleting rows: what the table's own pages must show
// once rows are gone (stand-in until the reader's row deletion lands).
//
//   - the header slot of each row gets both flag bits, 0xC000, as Access
//     marks a deleted row; so does the overflow target of an overflow row;
//   - the table's row count (first TDEF page) goes down by one per row.
// The row bytes are left in place (free space unchanged), which readers and
// Access accept. Long-value rows are left orphaned, which is harmless.
// Pages are read and written whole through the PageFile, each page once per
// call. CorruptError when a row is not a live row of the table.
#pragma once

#include <span>

#include "jet/row_id.h"
#include "jet/table_def.h"

namespace jet {

class PageFile;

void eraseRowData(PageFile& file, const TableDef& table, std::span<const RowId> rows);

}  // namespace jet
