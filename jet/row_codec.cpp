/*
 * Decodes a table's stored rows into Values, using the table definition for column types and the
 * file format for field widths. layout() reads a row's trailer first. It takes the column count at
 * the start and the null mask at the very end, then walks backward through the variable-column
 * count, any jump bytes and the variable offsets, checking each against the row size. decode()
 * takes each column either from the fixed area or from the span between two variable offsets, and
 * longValueFields() reuses the same layout to return in-row long-value references. Every bad bound
 * ends in fail(), which throws CorruptError.
 */
#include "jet/row_codec.h"

#include <algorithm>
#include <cstring>

#include "jet/bytes.h"

namespace jet {

// Where a row's parts lie, derived once per row by layout(); offsets holds varCount + 1 entries,
// so variable column k spans offsets[k] to offsets[k+1].
struct RowCodec::Layout {
    uint32_t columnCount = 0;
    uint32_t maskStart = 0;  // first byte of the null mask
    uint32_t varCount = 0;
    // offsets[k] for k in 0..varCount (the last = end of variable data)
    std::vector<uint32_t> offsets;
    // A column numbered past the row's own column count has no mask bit and reads as absent;
    // otherwise bit number % 8 of mask byte number / 8 is tested, e.g. column 10 is bit 2 of the
    // second mask byte.
    bool present(uint16_t number, std::span<const uint8_t> row) const
    {
        if (number >= columnCount)
            return false;
        return (row[maskStart + number / 8] >> (number % 8)) & 1;
    }
};

// Width of a type in the fixed area; 0 for Text and Binary, whose width comes from the column, and
// for types with no fixed form, which decodeFixed rejects.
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

// Every decoding error goes through here, carrying the file, page and table name along with the
// slot.
void RowCodec::fail(RowId where, const std::string& what) const
{
    throw CorruptError("row " + std::to_string(where.row) + ": " + what, file_, where.page, def_.name);
}

RowCodec::Layout RowCodec::layout(std::span<const uint8_t> row, RowId where) const
{
    const Format::Row& f = format_.row;
    const uint32_t size = static_cast<uint32_t>(row.size());
    Layout l;
    // Too short to hold even the column count.
    if (size < f.countSize)
        fail(where, "empty row");
    l.columnCount = f.countSize == 1 ? row[0] : loadU16(row.data());
    // Rounds up: 9 columns need 2 mask bytes.
    const uint32_t maskSize = (l.columnCount + 7) / 8;
    // The row must hold the leading count, the mask and a count field before the mask, which keeps
    // maskStart and at below from wrapping.
    if (maskSize + f.countSize + f.countSize > size)
        fail(where, "null mask of " + std::to_string(l.columnCount) + " columns does not fit " +
                        std::to_string(size) + " bytes");
    l.maskStart = size - maskSize;
    if (def_.varColumnCount == 0) {
        // A table without variable columns stores no variable count or offsets.
        l.offsets.assign(1, l.maskStart);
        return l;
    }
    uint32_t at = l.maskStart - f.countSize;  // the variable count
    l.varCount = f.countSize == 1 ? row[at] : loadU16(row.data() + at);

    uint32_t jumps = 0;
    // One jump byte for each whole 256 bytes past the first byte: a 600-byte row has (600 - 1) /
    // 256 = 2, a 256-byte row none.
    if (f.jumpTable)
        jumps = (size - 1) / 256;
    // Bytes from the first offset to the row's end, summed in 64 bits because varCount is read
    // from the row and may be huge.
    const uint64_t tail = static_cast<uint64_t>(maskSize) + f.countSize + jumps +
                          static_cast<uint64_t>(l.varCount + 1) * f.varOffsetSize;
    if (tail + f.countSize > size)
        fail(where, std::to_string(l.varCount) + " variable columns do not fit " + std::to_string(size) + " bytes");

    l.offsets.resize(l.varCount + 1);
    const uint32_t firstOffset = at - jumps;  // offset[k] ends at firstOffset - k * width
    // Each jump byte adds 256 to every offset whose index is at least the byte's value: with jump
    // bytes 1 and 3, offset 0 keeps its stored value, offsets 1 and 2 gain 256 and offsets 3
    // onward gain 512.
    for (uint32_t k = 0; k <= l.varCount; ++k) {
        const uint32_t pos = firstOffset - (k + 1) * f.varOffsetSize;
        uint32_t v = f.varOffsetSize == 1 ? row[pos] : loadU16(row.data() + pos);
        for (uint32_t j = 0; j < jumps; ++j)
            if (row[at - 1 - j] <= k)
                v += 256;
        l.offsets[k] = v;
    }
    // Offsets must fall between the leading count and the start of the trailer, so every span
    // decode() takes lies inside the row.
    const uint32_t dataEnd = static_cast<uint32_t>(size - tail);
    for (uint32_t k = 0; k <= l.varCount; ++k) {
        if (l.offsets[k] > dataEnd || l.offsets[k] < f.countSize)
            fail(where, "variable offset " + std::to_string(k) + " = " + std::to_string(l.offsets[k]) +
                            " outside the row's data (" + std::to_string(dataEnd) + " bytes)");
    }
    return l;
}

// Reads one fixed-width value starting at byte at, which is the column's fixed-area slot or, for a
// fixed type kept in the variable area, the start of its span; Text and Binary take their width
// from the column length.
Value RowCodec::decodeFixed(const ColumnDef& c, std::span<const uint8_t> row, size_t at, RowId where) const
{
    const uint32_t size = c.type == ColumnType::Text || c.type == ColumnType::Binary ? c.length : fixedSize(c.type);
    if (size == 0 && c.type != ColumnType::Text && c.type != ColumnType::Binary)
        fail(where, "column " + c.name + " of type " + columnTypeName(c.type) + " is marked fixed-length");
    // Testing at first keeps row.size() - at from wrapping when at lies past the row.
    if (at > row.size() || size > row.size() - at)
        fail(where, "fixed column " + c.name + " at " + std::to_string(at) + " (+" + std::to_string(size) +
                        ") outside the row's " + std::to_string(row.size()) + " bytes");
    const uint8_t* p = row.data() + at;
    switch (c.type) {
    case ColumnType::Byte: return Value::byte(p[0]);
    case ColumnType::Integer: return Value::integer(static_cast<int16_t>(loadU16(p)));
    case ColumnType::Long: return Value::longInt(static_cast<int32_t>(loadU32(p)));
    case ColumnType::Currency: return Value::currency(static_cast<int64_t>(loadU64(p)));
    // Reinterprets the little-endian bits as a float through memcpy, not a pointer cast.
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
        // Reverses the bytes of each of the first three fields and keeps the last eight in order,
        // so g.bytes holds each field most significant byte first.
        static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        for (int i = 0; i < 16; ++i)
            g.bytes[i] = p[kOrder[i]];
        return Value::guid(g);
    }
    // 17 bytes: the sign in the top bit of byte 0, then four 32-bit words at bytes 1 to 16;
    // precision and scale come from the column, not the row.
    case ColumnType::Numeric: {
        Decimal d;
        d.negative = (p[0] & 0x80) != 0;
        d.precision = c.precision;
        d.scale = c.scale;
        for (int w = 0; w < 4; ++w)
            d.words[w] = loadU32(p + 1 + 4 * w);
        return Value::decimal(d);
    }
    case ColumnType::Text: return Value::text(text_.decode({p, size}));
    case ColumnType::Binary: return Value::binary({p, p + size});
    default: fail(where, "column " + c.name + " has type " + columnTypeName(c.type) + " stored fixed-length");
    }
}

// Fills out with one Value per defined column, in definition order; columns whose wanted entry is
// false become null without being read, and Memo and Ole data is fetched through longValues.
void RowCodec::decode(std::span<const uint8_t> row, RowId where, LongValueReader& longValues,
                      std::vector<Value>& out, const std::vector<bool>* wanted) const
{
    const Layout l = layout(row, where);
    out.resize(def_.columns.size());
    for (size_t i = 0; i < def_.columns.size(); ++i) {
        const ColumnDef& c = def_.columns[i];
        if (wanted && !(*wanted)[i]) {
            out[i] = Value::null(c.type);
            continue;
        }
        const bool present = l.present(c.number, row);
        // A Boolean's value is its mask bit itself, so it is never null.
        if (c.type == ColumnType::Boolean) {
            out[i] = Value::boolean(present);
            continue;
        }
        if (!present) {
            out[i] = Value::null(c.type);
            continue;
        }
        if (c.isFixed()) {
            out[i] = decodeFixed(c, row, format_.row.fixedStart + c.fixedOffset, where);
            continue;
        }
        // A row storing fewer variable columns than the definition, e.g. varCount 2 for a column
        // with varIndex 3, holds nothing for it, so the column reads as null.
        if (c.varIndex >= l.varCount) {
            out[i] = Value::null(c.type);
            continue;
        }
        const uint32_t start = l.offsets[c.varIndex];
        const uint32_t end = l.offsets[c.varIndex + 1];
        if (end < start)
            fail(where, "variable column " + c.name + " runs backwards (" + std::to_string(start) + " > " +
                            std::to_string(end) + ")");
        const auto bytes = row.subspan(start, end - start);
        switch (c.type) {
        case ColumnType::Text: out[i] = Value::text(text_.decode(bytes)); break;
        case ColumnType::Binary: out[i] = Value::binary({bytes.begin(), bytes.end()}); break;
        // The in-row bytes are only a reference; longValues.read returns the full data, which is
        // decoded as text for Memo.
        case ColumnType::Memo:
            out[i] = Value::text(text_.decode(longValues.read(bytes, def_.name, where)), ColumnType::Memo);
            break;
        case ColumnType::Ole: out[i] = Value::binary(longValues.read(bytes, def_.name, where), ColumnType::Ole); break;
        default:
            // A fixed type kept in the variable area (older definitions do this):
            // decode it from there when its size fits.
            if (bytes.size() < fixedSize(c.type))
                fail(where, "column " + c.name + " holds " + std::to_string(bytes.size()) + " bytes for a " +
                                columnTypeName(c.type));
            out[i] = decodeFixed(c, row, start, where);
        }
    }
}

// Returns the in-row reference bytes of each present, variable long-value column, in definition
// order, so callers can find the long-value rows a row owns.
std::vector<std::span<const uint8_t>> RowCodec::longValueFields(std::span<const uint8_t> row, RowId where) const
{
    const Layout l = layout(row, where);
    std::vector<std::span<const uint8_t>> fields;
    for (const ColumnDef& c : def_.columns) {
        if (!c.isLongValue() || c.isFixed() || !l.present(c.number, row) || c.varIndex >= l.varCount)
            continue;
        const uint32_t start = l.offsets[c.varIndex];
        const uint32_t end = l.offsets[c.varIndex + 1];
        if (end < start)
            fail(where, "variable column " + c.name + " runs backwards");
        fields.push_back(row.subspan(start, end - start));
    }
    return fields;
}

}  // namespace jet
