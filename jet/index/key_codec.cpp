#include "jet/index/key_codec.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "jet/format/error.h"

namespace jet {

namespace {

constexpr uint8_t kAscendingValue = 0x7F;
constexpr uint8_t kAscendingNull = 0x00;
constexpr uint8_t kDescendingValue = 0x80;
constexpr uint8_t kDescendingNull = 0xFF;

void invert(std::vector<uint8_t>& out, size_t from)
{
    for (size_t i = from; i < out.size(); ++i)
        out[i] = uint8_t(~out[i]);
}

// Two's complement, big-endian, sign bit flipped so that unsigned byte order
// is numeric order.
void appendSigned(int64_t v, int bytes, bool ascending, std::vector<uint8_t>& out)
{
    const size_t start = out.size();
    const uint64_t u = uint64_t(v);
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(u >> (8 * i)));
    out[start] ^= 0x80;
    if (!ascending)
        invert(out, start);
}

// IEEE bits, big-endian: non-negative values get the sign bit flipped,
// negative ones are inverted whole, so byte order is numeric order.
void appendFloating(uint64_t bits, int bytes, bool ascending, std::vector<uint8_t>& out)
{
    const size_t start = out.size();
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(bits >> (8 * i)));
    const bool negative = out[start] & 0x80;
    if (!negative)
        out[start] ^= 0x80;
    if (negative == ascending)
        invert(out, start);
}

// Segments of 8 bytes; a full segment followed by more data ends in 0x09,
// the last one is zero-padded and ends in its length. Descending inverts
// the data and the last length byte but not the 0x09 marks.
void appendSegmented(std::span<const uint8_t> data, bool ascending, std::vector<uint8_t>& out)
{
    size_t pos = 0;
    while (data.size() - pos > 8) {
        const size_t start = out.size();
        out.insert(out.end(), data.begin() + pos, data.begin() + pos + 8);
        if (!ascending)
            invert(out, start);
        out.push_back(0x09);
        pos += 8;
    }
    const size_t rest = data.size() - pos;
    if (rest > 0) {
        const size_t start = out.size();
        out.insert(out.end(), data.begin() + pos, data.end());
        out.insert(out.end(), 8 - rest, uint8_t(0));
        out.push_back(uint8_t(rest));
        if (!ascending)
            invert(out, start);
    }
}

bool isWholeNumber(const Value& v)
{
    return v.type() == ColumnType::Byte || v.type() == ColumnType::Integer || v.type() == ColumnType::Long;
}

// The value as a whole number, for Integer and Long columns.
int64_t wholeNumber(const Value& v)
{
    return isWholeNumber(v) ? v.asInt() : std::llround(v.asDouble());
}

// The value in ten-thousandths, for Currency columns.
int64_t currencyUnits(const Value& v)
{
    if (v.type() == ColumnType::Currency)
        return v.asCurrency();
    if (isWholeNumber(v))
        return v.asInt() * 10000;
    return std::llround(v.asDouble() * 10000.0);
}

}  // namespace

bool isKeyEncodable(ColumnType type)
{
    const ColumnTypeFacts* facts = columnTypeFacts(type);
    return facts && facts->keyEncodable;
}

void appendKeyColumn(const KeyColumn& column, const Value& value, TextCollation collation, std::vector<uint8_t>& out)
{
    const bool asc = column.ascending;
    if (!isKeyEncodable(column.type))
        throw UnsupportedError("index keys of " + columnTypeName(column.type) + " columns are not computed");

    // A Boolean is never null: the row stores it in the null mask.
    if (column.type == ColumnType::Boolean) {
        const bool v = !value.isNull() && value.asBool();
        out.push_back(asc ? kAscendingValue : kDescendingValue);
        out.push_back(v == asc ? 0x00 : 0xFF);
        return;
    }
    if (value.isNull()) {
        out.push_back(asc ? kAscendingNull : kDescendingNull);
        return;
    }
    out.push_back(asc ? kAscendingValue : kDescendingValue);

    switch (column.type) {
    case ColumnType::Byte: {
        const uint8_t b = uint8_t(value.asInt());
        out.push_back(asc ? b : uint8_t(~b));
        break;
    }
    case ColumnType::Integer:
        appendSigned(wholeNumber(value), 2, asc, out);
        break;
    case ColumnType::Long:
        appendSigned(wholeNumber(value), 4, asc, out);
        break;
    case ColumnType::Currency:
        appendSigned(currencyUnits(value), 8, asc, out);
        break;
    case ColumnType::Single: {
        const float f = float(value.asDouble());
        appendFloating(std::bit_cast<uint32_t>(f), 4, asc, out);
        break;
    }
    case ColumnType::Double:
    case ColumnType::DateTime:
        appendFloating(std::bit_cast<uint64_t>(value.asDouble()), 8, asc, out);
        break;
    case ColumnType::Guid:
        appendSegmented(value.asGuid().bytes, asc, out);
        break;
    case ColumnType::Binary:
        appendSegmented(value.asBytes(), asc, out);
        break;
    case ColumnType::Text:
    case ColumnType::Memo:
        appendTextKey(value.asText(), collation, asc, out);
        break;
    default:
        break;
    }
}

std::vector<uint8_t> encodeIndexKey(std::span<const KeyColumn> columns, std::span<const Value> values,
                                    TextCollation collation)
{
    if (columns.size() != values.size())
        throw std::logic_error("encodeIndexKey: column and value counts differ");
    std::vector<uint8_t> key;
    for (size_t i = 0; i < columns.size(); ++i)
        appendKeyColumn(columns[i], values[i], collation, key);
    return key;
}

}  // namespace jet
