// Decoding one stored row into typed values.
//
// Row layout (offsets from the row's start; the tail is read from its end):
//   FIELD                  JET3         JET4
//   column count           1 byte @0    2 bytes @0   columns stored in this row
//   fixed area             @1           @2           column at start + fixed offset
//   variable data          ...          ...
//   variable offsets       1 byte each  2 bytes each offset[0] nearest the count,
//                                                    then offset[1].., end of data last
//   jump table             see below    -
//   variable count         1 byte       2 bytes
//   null mask              ceil(count / 8) bytes, the last of the row;
//                          bit n (LSB first) = column number n present (1) / NULL (0)
// Jet 3 rows of 256 bytes or more carry (length - 1) / 256 jump bytes
// between the offsets and the variable count: jump j is the index of the
// first variable column whose offset is >= 256 * (j + 1), so a column's true
// offset is its byte plus 256 for each jump at or below its index.
//
// A table with no variable columns stores no variable count or offsets.
// Boolean columns live in the null mask only (1 = true) and are never NULL.
// A column absent from an older, shorter row (number >= the row's count,
// variable index >= its variable count) is NULL. Memo and OLE values are
// read through the LongValueReader; text through the TextCodec. A column of
// a type the engine does not know (Jet 4's 0x11, fixed-length) yields its
// stored bytes as a Binary value.
// Every offset read is checked (a decode of some columns reads the variable
// offsets only when it needs one); a bad row is a CorruptError naming the
// file, the page, the table and the row.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/format/format.h"
#include "jet/format/row_id.h"
#include "jet/format/text_codec.h"
#include "jet/format/value.h"
#include "jet/table/long_value.h"
#include "jet/table/table_def.h"

namespace jet {

// Where one column's value lies in a row, before it is turned into a Value.
struct RowCell {
    enum class Kind : uint8_t { Null, Boolean, Bytes };
    Kind kind = Kind::Null;
    bool boolean = false;              // Kind::Boolean: the value
    std::span<const uint8_t> bytes;    // Kind::Bytes: fixed-size data, variable data, or a long-value field
};

// Not thread-safe (it keeps a scratch buffer); one per reader.
class RowCodec {
public:
    RowCodec(const Format& format, const TableDef& def, const TextCodec& text, std::string file);

    // Decodes the bytes of one row (found at `where`) into `out`, one value
    // per column in definition order. When `wanted` is given, columns whose
    // flag is false are left NULL and their long values are not read.
    void decode(std::span<const uint8_t> row, RowId where, LongValueReader& longValues, std::vector<Value>& out,
                const std::vector<bool>* wanted = nullptr) const;

    // The value of one column (an index into the definition), finding only
    // that column's cell: what a scan that tests one column needs of a row.
    Value decodeColumn(std::span<const uint8_t> row, RowId where, size_t column, LongValueReader& longValues) const;

    // Finds every column's cell without converting it: one per column in
    // definition order, spans into `row`. Checks every bound.
    void cells(std::span<const uint8_t> row, RowId where, std::vector<RowCell>& out) const;

    // The value of one cell of column `column` (an index into the definition).
    Value value(size_t column, const RowCell& cell, RowId where, LongValueReader& longValues) const;

    const TextCodec& text() const { return text_; }

    // The raw 12-byte (or longer) in-row field of every non-NULL Memo/OLE
    // column of a row, for releasing its LVAL rows.
    std::vector<std::span<const uint8_t>> longValueFields(std::span<const uint8_t> row, RowId where) const;

private:
    // A row's column count and null mask (and, when read, its variable
    // offsets, kept in offsets_), checked against the row's size.
    struct Frame {
        uint32_t columnCount = 0;
        uint32_t maskStart = 0;
        uint32_t varCount = 0;  // 0 when the offsets were not read
    };
    Frame frame(std::span<const uint8_t> row, RowId where, bool readOffsets) const;
    // The cell of one column; a variable column's needs the offsets read.
    RowCell cell(std::span<const uint8_t> row, RowId where, const Frame& frame, size_t column) const;
    Value decodeFixed(const ColumnDef& column, std::span<const uint8_t> bytes, RowId where) const;
    [[noreturn]] void fail(RowId where, const std::string& what) const;

    const Format& format_;
    const TableDef& def_;
    TextCodec text_;
    std::string file_;
    mutable std::vector<uint32_t> offsets_;  // scratch: the current row's variable offsets
    mutable std::vector<RowCell> cells_;     // scratch for longValueFields()
};

// The number of bytes a fixed-length column of this type occupies
// (0 for Boolean, which lives in the null mask; 0 for variable types).
uint32_t fixedSize(ColumnType type);

}  // namespace jet
