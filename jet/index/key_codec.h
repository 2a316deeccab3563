// Index key bytes for a row's values.
//
// A key is the concatenation, in index column order, of each column's part:
// a flag byte (ascending: 0x7F value, 0x00 null; descending: 0x80 value,
// 0xFF null) and, for a non-null value, bytes that compare (unsigned,
// byte by byte) in the column's order:
//
// | Type                      | Value bytes (ascending)                                   |
// |---------------------------|-----------------------------------------------------------|
// | Byte                      | the byte                                                  |
// | Integer, Long, Currency   | two's complement big-endian, top bit flipped              |
// | Single, Double, Date/Time | IEEE big-endian; >= 0: top bit flipped; < 0: all inverted |
// | Boolean (never null)      | true 0x00, false 0xFF                                     |
// | GUID, Binary              | 8-byte segments, each followed by 0x09, the last one      |
// |                           | zero-padded and followed by its length                    |
// | Text, Memo                | collation codes (collation.h)                             |
//
// A descending column inverts its value bytes (for GUID and Binary all but
// the 0x09 segment marks). Entries of equal keys order by row pointer.
// Numeric (Decimal), OLE and types the engine does not know throw
// UnsupportedError, as does a text character outside the collation table;
// such keys are never needed to find an entry, only to seek by value.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "jet/format/value.h"
#include "jet/index/collation.h"

namespace jet {

struct KeyColumn {
    ColumnType type = ColumnType::Long;
    bool ascending = true;
};

// Appends one column's part of a key. The value's payload must suit the
// column type (a Long column takes Byte/Integer/Long values, a Double column
// any number, a Text column text); otherwise std::logic_error from Value.
void appendKeyColumn(const KeyColumn& column, const Value& value, TextCollation collation, std::vector<uint8_t>& out);

// The whole key: columns and values pair up in order (same count).
std::vector<uint8_t> encodeIndexKey(std::span<const KeyColumn> columns, std::span<const Value> values,
                                    TextCollation collation);

// True when encodeIndexKey can compute keys for this column type at all
// (text values may still hold characters outside the table).
bool isKeyEncodable(ColumnType type);

}  // namespace jet
