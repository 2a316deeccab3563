// Text forms of a table for people and tools: its rows as CSV and its
// definition as a readable listing (what `jet-tool export` and `schema` print).
//
// CSV (RFC 4180): a header line of the column names, then one line per live
// row in scan order, lines ended by CRLF. Text and Memo values and the
// column names are always quoted, with '"' doubled inside; NULL is an empty
// unquoted field; every other value is written as Value::toString gives it
// (dates "YYYY-MM-DD HH:MM:SS", Boolean 1/0, Binary and OLE as lowercase
// hex, numbers in the shortest form that reads back exactly).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "jet/format/value.h"
#include "jet/table/table.h"
#include "jet/table/table_def.h"

namespace jet {

class Database;

// Writes the table as CSV to `out`. IoError when writing fails.
void exportCsv(const Table& table, std::FILE* out);

// Appends one CSV field for `value` to `line`.
void appendCsvField(std::string& line, const Value& value);

// The columns and indexes of a table, one item a line.
std::string describeTable(Database& database, const TableDef& def);

}  // namespace jet
