/*
 * Turns typed cell values into text and numbers: type names come from the column-type facts table,
 * GUIDs print as braced hex, and Decimals print by repeated long division of their 128-bit
 * magnitude. Each Value factory pairs a ColumnType with one variant alternative. The accessors
 * read through a shared `get` helper that throws std::logic_error on a mismatch, so reading a NULL
 * throws too. toString switches on the stored type and reads through those accessors, so each case
 * expects the alternative its factory stored.
 */
#include "jet/format/value.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "jet/format/datetime.h"

namespace jet {

std::string columnTypeName(ColumnType type)
{
    if (const ColumnTypeFacts* facts = columnTypeFacts(type))
        return facts->name;
    // A code without facts prints as at least two upper-case hex digits inside "Unknown (0x..)".
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "Unknown (0x%02X)", static_cast<unsigned>(type));
    return buffer;
}

std::string Guid::toString() const
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "{";
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits; bytes are
        // printed in stored order.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xF];
    }
    return out + "}";
}

std::string Decimal::toString() const
{
    // Long division of the 128-bit magnitude by 10, word by word.
    std::array<uint32_t, 4> n = words;
    std::string digits;
    auto isZero = [&] { return n[0] == 0 && n[1] == 0 && n[2] == 0 && n[3] == 0; };
    // Each pass divides the whole magnitude by 10, from the most significant word down, carrying
    // the remainder into the next word as its high 32 bits. The last remainder is the lowest
    // digit, so digits are prepended. A zero magnitude yields no digits here.
    while (!isZero()) {
        uint64_t remainder = 0;
        for (auto& word : n) {
            const uint64_t cur = (remainder << 32) | word;
            word = static_cast<uint32_t>(cur / 10);
            remainder = cur % 10;
        }
        digits.insert(digits.begin(), static_cast<char>('0' + remainder));
    }
    // Pads so that a digit stands before the point: magnitude 5 with scale 3 becomes "0005", then
    // "0.005"; zero with scale 2 becomes "000", then "0.00".
    while (digits.size() <= scale)
        digits.insert(digits.begin(), '0');
    if (scale > 0)
        digits.insert(digits.end() - scale, '.');
    // A negative flag on a zero magnitude is ignored, so "-0.00" is never produced.
    const bool nonZero = digits.find_first_not_of("0.") != std::string::npos;
    return (negative && nonZero ? "-" : "") + digits;
}

double Decimal::toDouble() const
{
    double magnitude = 0;
    // Horner's rule in base 2^32, most significant word first; beyond 53 significant bits the
    // double rounds.
    for (uint32_t word : words)
        magnitude = magnitude * 4294967296.0 + word;
    for (int i = 0; i < scale; ++i)
        magnitude /= 10;
    return negative ? -magnitude : magnitude;
}

Value Value::null(ColumnType type) { return Value(type, std::monostate{}); }
Value Value::boolean(bool v) { return Value(ColumnType::Boolean, v); }
// Byte, Integer and Long all widen to int64_t, and Single to double, so only type_ still tells
// them apart.
Value Value::byte(uint8_t v) { return Value(ColumnType::Byte, static_cast<int64_t>(v)); }
Value Value::integer(int16_t v) { return Value(ColumnType::Integer, static_cast<int64_t>(v)); }
Value Value::longInt(int32_t v) { return Value(ColumnType::Long, static_cast<int64_t>(v)); }
Value Value::currency(int64_t v) { return Value(ColumnType::Currency, v); }
Value Value::single(float v) { return Value(ColumnType::Single, static_cast<double>(v)); }
Value Value::dbl(double v) { return Value(ColumnType::Double, v); }
Value Value::dateTime(double v) { return Value(ColumnType::DateTime, v); }
Value Value::text(std::string v, ColumnType type) { return Value(type, std::move(v)); }
Value Value::binary(std::vector<uint8_t> v, ColumnType type) { return Value(type, std::move(v)); }
Value Value::guid(const Guid& v) { return Value(ColumnType::Guid, v); }
Value Value::decimal(const Decimal& v) { return Value(ColumnType::Numeric, v); }

namespace {

template <typename T>
const T& get(const std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<uint8_t>, Guid,
                                Decimal>& data,
             const char* what)
{
    // std::get_if gives null both for NULL (monostate) and for any other alternative, so both
    // throw the same message.
    if (const T* p = std::get_if<T>(&data))
        return *p;
    throw std::logic_error(std::string("jet::Value is not ") + what);
}

std::string shortest(double v, bool asFloat)
{
    char buffer[64];
    // std::to_chars without a precision gives the shortest form that reads back exactly. Narrowing
    // to float for Single makes 0.1f print as "0.1" rather than its longer double expansion.
    auto result = asFloat ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(v))
                          : std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

}  // namespace

bool Value::asBool() const { return get<bool>(data_, "a Boolean"); }
int64_t Value::asInt() const
{
    // Currency shares int64_t with the integer types, so this type check is all that stops a
    // scaled amount being read as a count.
    if (type_ == ColumnType::Currency)
        throw std::logic_error("jet::Value: Currency read as an integer");
    return get<int64_t>(data_, "an integer");
}
int64_t Value::asCurrency() const
{
    if (type_ != ColumnType::Currency)
        throw std::logic_error("jet::Value is not Currency");
    return get<int64_t>(data_, "Currency");
}
const std::string& Value::asText() const { return get<std::string>(data_, "text"); }
const std::vector<uint8_t>& Value::asBytes() const { return get<std::vector<uint8_t>>(data_, "binary"); }
const Guid& Value::asGuid() const { return get<Guid>(data_, "a GUID"); }
const Decimal& Value::asDecimal() const { return get<Decimal>(data_, "a Decimal"); }

double Value::asDouble() const
{
    if (const double* d = std::get_if<double>(&data_))
        return *d;
    if (const int64_t* i = std::get_if<int64_t>(&data_))
        return type_ == ColumnType::Currency ? static_cast<double>(*i) / 10000.0 : static_cast<double>(*i);
    if (const Decimal* d = std::get_if<Decimal>(&data_))
        return d->toDouble();
    throw std::logic_error("jet::Value is not numeric");
}

bool Value::isNumeric() const
{
    const ColumnTypeFacts* facts = columnTypeFacts(type_);
    return facts && facts->numberValue;
}

std::string Value::toString() const
{
    if (isNull())
        return {};
    switch (type_) {
    case ColumnType::Boolean:
        return asBool() ? "1" : "0";
    case ColumnType::Currency: {
        const int64_t v = asCurrency();
        // Negating in unsigned arithmetic keeps the most negative int64 from overflowing.
        const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        std::string out = (v < 0 ? "-" : "") + std::to_string(magnitude / 10000);
        // Adding 10000 keeps the fraction's leading zeros. For example, -1234500 gives 123 and
        // "4500", trimmed to "-123.45"; 50 gives "0050", trimmed to "0.005".
        std::string fraction = std::to_string(10000 + magnitude % 10000).substr(1);
        while (!fraction.empty() && fraction.back() == '0')
            fraction.pop_back();
        return fraction.empty() ? out : out + "." + fraction;
    }
    case ColumnType::Single:
        return shortest(asDouble(), true);
    case ColumnType::Double:
        return shortest(asDouble(), false);
    case ColumnType::DateTime:
        return formatJetDate(asDouble());
    case ColumnType::Text:
    case ColumnType::Memo:
        return asText();
    case ColumnType::Binary:
    case ColumnType::Ole: {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out;
        out.reserve(asBytes().size() * 2);
        for (uint8_t b : asBytes()) {
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
        return out;
    }
    case ColumnType::Guid:
        return asGuid().toString();
    case ColumnType::Numeric:
        return asDecimal().toString();
    default:
        // Types not listed that hold an int64 (Byte, Integer, Long) print as plain integers;
        // anything else prints as the empty string.
        if (const int64_t* i = std::get_if<int64_t>(&data_))
            return std::to_string(*i);
        return {};
    }
}

}  // namespace jet
