/*
 * Splits a stored row into per-column byte ranges and turns them into typed values. frame reads
 * the column count, the null mask at the row's end and, when asked, the variable-column offsets
 * into the member offsets_. cell then locates one column using that frame, and value or
 * decodeFixed converts it, sending Memo and OLE fields through a LongValueReader. Because offsets_
 * and cells_ are reused between calls, cell must follow the frame call for the same row, and a
 * codec serves one row at a time.
 */
#include "jet/table/row_codec.h"

#include <algorithm>
#include <cstring>

#include "jet/format/bytes.h"

namespace jet {

// Types not listed, such as Text or Boolean, have no fixed size and give 0.
uint32_t fixedSize(ColumnType type)
{
    switch (type) {
    case ColumnType::Byte: return 1;
    case ColumnType::Integer: return 2;
    case ColumnType::Long:
    case ColumnType::Single: return 4;
    case ColumnType::Currency:
    case ColumnType::Double:
    case ColumnType::DateTime: return 8;
    case ColumnType::Guid: return 16;
    case ColumnType::Numeric: return 17;
    default: return 0;
    }
}

RowCodec::RowCodec(const Format& format, const TableDef& def, const TextCodec& text, std::string file)
    : format_(format), def_(def), text_(text), file_(std::move(file))
{
}

void RowCodec::fail(RowId where, const std::string& what) const
{
    throw CorruptError("row " + std::to_string(where.row) + ": " + what, file_, where.page, def_.name);
}

RowCodec::Frame RowCodec::frame(std::span<const uint8_t> row, RowId where, bool readOffsets) const
{
    const Format::Row& f = format_.row;
    const uint32_t size = static_cast<uint32_t>(row.size());
    if (size < f.countSize)
        fail(where, "empty row");
    Frame frame;
    // The column count is one or two bytes, depending on the format.
    frame.columnCount = f.countSize == 1 ? row[0] : loadU16(row.data());
    // One null-mask bit per column, rounded up: 10 columns need 2 bytes.
    const uint32_t maskSize = (frame.columnCount + 7) / 8;
    // The mask and two count fields (the column count at the start, the variable count before the
    // mask) must fit in the row.
    if (maskSize + f.countSize + f.countSize > size)
        fail(where, "null mask of " + std::to_string(frame.columnCount) + " columns does not fit " +
                        std::to_string(size) + " bytes");
    // The null mask occupies the row's last maskSize bytes.
    frame.maskStart = size - maskSize;
    // A read of fixed columns only skips the offset table and leaves varCount at its default.
    if (!readOffsets || def_.varColumnCount == 0)
        return frame;

    // The variable offsets: offsets_[k] for k in 0..varCount, the last = end of data.
    const uint32_t at = frame.maskStart - f.countSize;  // the variable count
    const uint32_t varCount = f.countSize == 1 ? row[at] : loadU16(row.data() + at);
    // A jump-table format stores one extra byte per 256 bytes of row: a 600-byte row gets (600 -
    // 1) / 256 = 2.
    const uint32_t jumps = f.jumpTable ? (size - 1) / 256 : 0;
    // tail is everything after the data: mask, variable count, jump bytes and varCount + 1
    // offsets, summed in 64 bits so a large varCount cannot wrap.
    const uint64_t tail =
        static_cast<uint64_t>(maskSize) + f.countSize + jumps + static_cast<uint64_t>(varCount + 1) * f.varOffsetSize;
    if (tail + f.countSize > size)
        fail(where, std::to_string(varCount) + " variable columns do not fit " + std::to_string(size) + " bytes");
    offsets_.resize(varCount + 1);
    // Offsets are stored backwards from just before the jump bytes: with 1-byte offsets and
    // firstOffset 50, offset 0 is at 49 and offset 1 at 48.
    const uint32_t firstOffset = at - jumps;  // offset[k] ends at firstOffset - k * width
    const uint32_t dataEnd = static_cast<uint32_t>(size - tail);
    for (uint32_t k = 0; k <= varCount; ++k) {
        const uint32_t pos = firstOffset - (k + 1) * f.varOffsetSize;
        uint32_t v = f.varOffsetSize == 1 ? row[pos] : loadU16(row.data() + pos);
        // Offset k gains 256 for each jump byte whose value is at most k; e.g. jump bytes 3 and 5
        // add 256 to offsets 3 and 4 and 512 to offset 5 onward.
        for (uint32_t j = 0; j < jumps; ++j)
            if (row[at - 1 - j] <= k)
                v += 256;
        // An offset past the data end, or before the column-count field, would point outside the
        // row's data.
        if (v > dataEnd || v < f.countSize)
            fail(where, "variable offset " + std::to_string(k) + " = " + std::to_string(v) +
                            " outside the row's data (" + std::to_string(dataEnd) + " bytes)");
        offsets_[k] = v;
    }
    // varCount is set only after all offsets pass the check, so a frame with varCount above 0
    // always has offsets_ filled for this row.
    frame.varCount = varCount;
    return frame;
}

RowCell RowCodec::cell(std::span<const uint8_t> row, RowId where, const Frame& frame, size_t column) const
{
    const ColumnDef& c = def_.columns[column];
    const uint32_t size = static_cast<uint32_t>(row.size());
    RowCell cell;
    // A set mask bit means the column has a value; a column numbered past the row's column count
    // reads as absent.
    const bool present =
        c.number < frame.columnCount && ((row[frame.maskStart + c.number / 8] >> (c.number % 8)) & 1);
    // For Boolean columns the mask bit is the value itself, so a Boolean cell is never null.
    if (c.type == ColumnType::Boolean) {
        cell.kind = RowCell::Kind::Boolean;
        cell.boolean = present;
        return cell;
    }
    if (!present)
        return cell;
    if (c.isFixed()) {
        // A fixed column sits at its fixed offset from where the format's fixed data begins.
        const uint32_t at = format_.row.fixedStart + c.fixedOffset;
        // Text, Binary and types the engine does not know (Jet 4's 0x11)
        // take the length the definition stores.
        const bool storedLength = c.type == ColumnType::Text || c.type == ColumnType::Binary || !columnTypeFacts(c.type);
        const uint32_t length = storedLength ? c.length : fixedSize(c.type);
        // A known type with no fixed size cannot be stored in the fixed area.
        if (length == 0 && !storedLength)
            fail(where, "column " + c.name + " of type " + columnTypeName(c.type) + " is marked fixed-length");
        // Written as two comparisons so that at + length cannot overflow.
        if (at > size || length > size - at)
            fail(where, "fixed column " + c.name + " at " + std::to_string(at) + " (+" + std::to_string(length) +
                            ") outside the row's " + std::to_string(size) + " bytes");
        cell.kind = RowCell::Kind::Bytes;
        cell.bytes = row.subspan(at, length);
        return cell;
    }
    if (c.varIndex >= frame.varCount)
        return cell;  // a column added after this row was written
    // offsets_ has varCount + 1 entries, so varIndex + 1 is within bounds after the check above.
    const uint32_t start = offsets_[c.varIndex];
    const uint32_t end = offsets_[c.varIndex + 1];
    if (end < start)
        fail(where, "variable column " + c.name + " runs backwards (" + std::to_string(start) + " > " +
                        std::to_string(end) + ")");
    cell.kind = RowCell::Kind::Bytes;
    cell.bytes = row.subspan(start, end - start);
    return cell;
}

void RowCodec::cells(std::span<const uint8_t> row, RowId where, std::vector<RowCell>& out) const
{
    const Frame f = frame(row, where, true);
    // Every column is located here, so the offset table is always read.
    out.resize(def_.columns.size());
    for (size_t i = 0; i < def_.columns.size(); ++i)
        out[i] = cell(row, where, f, i);
}

Value RowCodec::decodeFixed(const ColumnDef& c, std::span<const uint8_t> bytes, RowId where) const
{
    // Short fixed data is corruption; the cases below then read exactly fixedSize bytes.
    if (bytes.size() < fixedSize(c.type))
        fail(where, "column " + c.name + " holds " + std::to_string(bytes.size()) + " bytes for a " +
                        columnTypeName(c.type));
    const uint8_t* p = bytes.data();
    switch (c.type) {
    case ColumnType::Byte: return Value::byte(p[0]);
    case ColumnType::Integer: return Value::integer(static_cast<int16_t>(loadU16(p)));
    case ColumnType::Long: return Value::longInt(static_cast<int32_t>(loadU32(p)));
    case ColumnType::Currency: return Value::currency(static_cast<int64_t>(loadU64(p)));
    case ColumnType::Single: {
        const uint32_t bits = loadU32(p);
        float v;
        std::memcpy(&v, &bits, 4);
        return Value::single(v);
    }
    case ColumnType::Double:
    case ColumnType::DateTime: {
        const uint64_t bits = loadU64(p);
        double v;
        std::memcpy(&v, &bits, 8);
        return c.type == ColumnType::Double ? Value::dbl(v) : Value::dateTime(v);
    }
    case ColumnType::Guid: {
        // Stored: Data1 (4, LE), Data2 (2, LE), Data3 (2, LE), Data4 (8 bytes).
        Guid g;
        static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        for (int i = 0; i < 16; ++i)
            g.bytes[i] = p[kOrder[i]];
        return Value::guid(g);
    }
    case ColumnType::Numeric: {
        Decimal d;
        // The sign comes from the high bit of byte 0 and the 16 bytes after it form four 32-bit
        // words; precision and scale come from the column definition.
        d.negative = (p[0] & 0x80) != 0;
        d.precision = c.precision;
        d.scale = c.scale;
        for (int w = 0; w < 4; ++w)
            d.words[w] = loadU32(p + 1 + 4 * w);
        return Value::decimal(d);
    }
    default: fail(where, "column " + c.name + " has the unknown type code " + std::to_string(int(c.type)));
    }
}

Value RowCodec::value(size_t column, const RowCell& cell, RowId where, LongValueReader& longValues) const
{
    const ColumnDef& c = def_.columns[column];
    switch (cell.kind) {
    case RowCell::Kind::Boolean: return Value::boolean(cell.boolean);
    // A null cell keeps the column's type.
    case RowCell::Kind::Null: return Value::null(c.type);
    case RowCell::Kind::Bytes: break;
    }
    switch (c.type) {
    case ColumnType::Text: return Value::text(text_.decode(cell.bytes));
    case ColumnType::Binary: return Value::binary({cell.bytes.begin(), cell.bytes.end()});
    case ColumnType::Memo:
        // Memo bytes are gathered from their LVAL rows first and only then decoded as text.
        return Value::text(text_.decode(longValues.read(cell.bytes, def_.name, where)), ColumnType::Memo);
    case ColumnType::Ole: return Value::binary(longValues.read(cell.bytes, def_.name, where), ColumnType::Ole);
    default:
        if (!columnTypeFacts(c.type))  // a type the engine does not know: its bytes as they are
            return Value::binary({cell.bytes.begin(), cell.bytes.end()});
        return decodeFixed(c, cell.bytes, where);
    }
}

void RowCodec::decode(std::span<const uint8_t> row, RowId where, LongValueReader& longValues, std::vector<Value>& out,
                      const std::vector<bool>* wanted) const
{
    const size_t n = def_.columns.size();
    // Only the cells asked for are found: the variable offsets are read
    // only when a variable column is among them.
    bool variable = wanted == nullptr;
    // Stops at the first wanted variable column, since one is enough to need the offset table.
    for (size_t i = 0; i < n && !variable; ++i)
        variable = (*wanted)[i] && !def_.columns[i].isFixed() && def_.columns[i].type != ColumnType::Boolean;
    const Frame f = frame(row, where, variable);
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // Unwanted columns become typed nulls, and the assignment is skipped when out already
        // holds that, so out can be reused across rows.
        if (!wanted || (*wanted)[i])
            out[i] = value(i, cell(row, where, f, i), where, longValues);
        else if (!out[i].isNull() || out[i].type() != def_.columns[i].type)
            out[i] = Value::null(def_.columns[i].type);
    }
}

Value RowCodec::decodeColumn(std::span<const uint8_t> row, RowId where, size_t column,
                            LongValueReader& longValues) const
{
    // at throws for a column index outside the definition.
    const ColumnDef& c = def_.columns.at(column);
    // Only a variable column needs the offset table.
    const Frame f = frame(row, where, !c.isFixed() && c.type != ColumnType::Boolean);
    return value(column, cell(row, where, f, column), where, longValues);
}

std::vector<std::span<const uint8_t>> RowCodec::longValueFields(std::span<const uint8_t> row, RowId where) const
{
    cells(row, where, cells_);
    std::vector<std::span<const uint8_t>> fields;
    // Only variable-length long-value columns with bytes give a field to follow; the spans point
    // into row and are valid only while its bytes are.
    for (size_t i = 0; i < def_.columns.size(); ++i)
        if (def_.columns[i].isLongValue() && cells_[i].kind == RowCell::Kind::Bytes && !def_.columns[i].isFixed())
            fields.push_back(cells_[i].bytes);
    return fields;
}

}  // namespace jet
