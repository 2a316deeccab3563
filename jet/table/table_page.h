// The check that a page holds rows of one table, made before any row of it
// is read.
//
// A page that a table's usage map lists, or that a row pointer of the table
// names, must be a data page (type 0x01) whose owner field is the table's
// TDEF page and whose offset table is whole (DataPage::checkRowTable). Any
// other page there is damage -- Access never leaves such a page in a table's
// maps (checked on every real file of the test data) -- so it is a
// CorruptError naming the file, the table and the page, never skipped: a
// skipped page would silently hide its rows from a scan or a purge.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "jet/storage/data_page.h"
#include "jet/table/table_def.h"

namespace jet {

// The view of `bytes`, page `pageNumber` of `file`, once it is known to be
// a data page of `table`.
DataPage tableDataPage(const Format& format, std::span<const uint8_t> bytes, const std::string& file,
                       const TableDef& table, uint32_t pageNumber);

}  // namespace jet
