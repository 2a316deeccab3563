// RowEncoder: one row of a table in the Jet 4 stored layout, the inverse of
// RowCodec::decode.
//
// Row layout (offsets from the row's start):
//   FIELD             SIZE        NOTES
//   column count      2           the table's max column count
//   fixed area        fixed size  each fixed column at 2 + its fixed offset;
//                                 a NULL one keeps zero bytes
//   variable data     ...         variable columns in variable-index order
//   end of data       2           offset of the end of the variable data
//   variable offsets  2 each      last variable column first, offset[0] last
//   variable count    2
//   null mask         ceil(count / 8)  bit n = column number n present / true
// A table without variable columns stores neither offsets nor the count.
// Boolean columns live in the null mask only.
//
// Values come in column definition order. Fixed columns take their typed
// value (a Long column: Byte/Integer/Long values in range; Currency: a
// Currency or a whole number; Double/Single/Date-Time: any number). The
// bytes of variable columns (text already encoded, a long value's field
// already made) are given ready, since they depend on choices made above
// this layer. A value that does not suit its column is a ConstraintError
// naming the table and column. Jet 4 only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/format.h"
#include "jet/format/value.h"
#include "jet/table/table_def.h"

namespace jet {

class RowEncoder {
public:
    // The definition's column numbers, variable indexes and fixed offsets
    // must be filled in; UnsupportedError for a Jet 3 format.
    RowEncoder(const Format& format, const TableDef& def, std::string file = {});

    // Encodes one row into `out` (replacing its contents). `values` and
    // `variable` have one element per column; `variable[i]` is only read for
    // a variable column whose value is not NULL.
    void encode(std::span<const Value* const> values, std::span<const std::span<const uint8_t>> variable,
                std::vector<uint8_t>& out) const;
    // The same straight into `row`, which must be exactly the row's length
    // (rowLength() of the variable bytes given); its bytes are all written.
    void encode(std::span<const Value* const> values, std::span<const std::span<const uint8_t>> variable,
                std::span<uint8_t> row) const;

    // Bytes of a row whose variable columns take `variableBytes` in all.
    uint32_t rowLength(uint32_t variableBytes) const { return overhead_ + variableBytes; }

    // Writes the fixed-size bytes of a non-NULL value (fixedSize(type) bytes).
    void storeFixed(const ColumnDef& column, const Value& value, uint8_t* at) const;

    [[noreturn]] void reject(const ColumnDef& column, const std::string& what) const;

private:
    const Format& format_;
    const TableDef& def_;
    std::string file_;
    std::vector<size_t> fixed_;     // positions of fixed (non-Boolean) columns
    std::vector<size_t> booleans_;  // positions of Boolean columns
    std::vector<size_t> variable_;  // positions of variable columns, by variable index
    uint32_t columnCount_ = 0;
    uint32_t fixedSize_ = 0;
    uint32_t maskSize_ = 0;
    uint32_t overhead_ = 0;         // row length with empty variable data
};

// Appends Jet 4 text: compressed (FF FE, then one byte a character) when
// `compress` allows it, every character is U+0001..U+00FF and the text has
// 3 to 1024 characters, else UCS-2 little-endian. Returns the number of UTF-16 code units (the length Access
// limits). Malformed UTF-8 becomes U+FFFD.
size_t appendJet4Text(std::string_view utf8, bool compress, std::vector<uint8_t>& out);

}  // namespace jet
