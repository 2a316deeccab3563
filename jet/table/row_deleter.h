// The data-page part of deleting rows (indexes and relationships are the
// callers' part; see the statement layer).
//
// deleteRowData(file, table, rows), for rows that are all live rows of the
// table, makes these changes, each page read and written once through the
// PageFile's write path, in this order:
//   1. the header slot of each row (the RowId the indexes use) gets both
//      flag bits, 0xC000, as Access marks a deleted row; an overflow row's
//      target slot gets them too;
//   2. the LVAL rows of the rows' Memo and OLE values are marked 0xC000 the
//      same way (releasing them; readers never reach them again);
//   3. the table's row count on its first TDEF page goes down by the number
//      of rows (stopping at 0 where the stored count was already stale).
// Row bytes stay in place and free space is unchanged, which Access and
// every reader accept. It returns each row's values as they were before the
// deletion (what index keys and relationships need), in the order given.
// Nothing is written when a row is not a live row of the table (NotFoundError
// "record is deleted" / not of this table), is given twice, or cannot be
// read (CorruptError): every check comes before the first write.
#pragma once

#include <span>
#include <vector>

#include "jet/format/row_id.h"
#include "jet/format/value.h"
#include "jet/table/table_def.h"

namespace jet {

class PageFile;

// With `keepValues` false the rows are not decoded and nothing is returned
// (a caller that read the columns it needs before saves the work).
std::vector<std::vector<Value>> deleteRowData(PageFile& file, const TableDef& table, std::span<const RowId> rows,
                                              bool keepValues = true);

// The same, returning nothing, for a caller whose writes a rollback undoes
// (a unit of work under the rollback journal): each page's rows are checked
// just before that page is marked, so every data page is read once. A
// refusal then leaves the pages marked before it for the rollback to undo.
void deleteRowDataUndoable(PageFile& file, const TableDef& table, std::span<const RowId> rows);

}  // namespace jet
