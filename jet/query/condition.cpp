/*
 * Binds a condition's literal once to its column's kind of comparison: number, text or GUID. Text
 * is parsed into a number, a date or a GUID, and a copy of the literal in the column's own type is
 * kept for lookups. matches() then tests each row value against the stored literal.
 * compareColumnValues orders values for ORDER BY. equalityKey turns a value into bytes that are
 * equal exactly when the values compare equal.
 */
#include "jet/query/condition.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "jet/format/error.h"
#include "jet/format/text_order.h"

namespace jet {

namespace {

bool isNumberColumn(ColumnType type)
{
    // A type with no facts entry counts as not a number column.
    const ColumnTypeFacts* facts = columnTypeFacts(type);
    return facts && facts->comparedAsNumber;
}

// A value of a number, date or Yes/No column as the number Jet compares.
double numberOf(const Value& value)
{
    // True is -1 and False is 0, so True sorts before False.
    if (value.type() == ColumnType::Boolean)
        return value.asBool() ? -1.0 : 0.0;
    return value.asDouble();
}

std::optional<double> parseNumberText(std::string_view text)
{
    // Spaces and tabs at both ends and one leading '+' are dropped, so ' +42 ' reads as 42. A '-'
    // is left for from_chars.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    // Plain digits, the usual number in a statement ('123'): read exactly
    // (fewer than 16 digits fit a double's mantissa) without from_chars.
    if (text.size() < 16 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // At most 15 digits (999999999999999) stays below 2^53, so the digits convert to a double
        // exactly.
        uint64_t whole = 0;
        for (const char c : text)
            whole = whole * 10 + uint64_t(c - '0');
        return static_cast<double>(whole);
    }
    double number = 0;
    // The whole text must be consumed: '1.5x' is rejected. Infinities and NaN that from_chars
    // accepts are rejected by the isfinite check.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<Guid> parseGuidText(std::string_view text)
{
    // The braces are optional: 38 characters with braces leave the 36-character body.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() != 36)
        return std::nullopt;
    Guid guid;
    size_t byte = 0;
    for (size_t i = 0; i < text.size();) {
        // Dashes must sit in the 8-4-4-4-12 layout. Every other position is a pair of hex digits
        // stored as one byte, in text order, 16 in all.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        if (ec != std::errc() || end != text.data() + i + 2)
            return std::nullopt;
        guid.bytes[byte++] = static_cast<uint8_t>(value);
        i += 2;
    }
    return guid;
}

// The number as a value of a number column's own type; NULL when no value of
// that type equals it.
Value numberAsColumnValue(double x, ColumnType type)
{
    // A fraction or an out-of-range number gives NULL: 1.5 on Integer, or 300 on Byte.
    const bool whole = std::floor(x) == x;
    switch (type) {
    case ColumnType::Byte:
        return whole && x >= 0 && x <= 255 ? Value::byte(static_cast<uint8_t>(x)) : Value::null(type);
    case ColumnType::Integer:
        return whole && x >= -32768 && x <= 32767 ? Value::integer(static_cast<int16_t>(x)) : Value::null(type);
    case ColumnType::Long:
        return whole && x >= std::numeric_limits<int32_t>::min() && x <= std::numeric_limits<int32_t>::max()
                   ? Value::longInt(static_cast<int32_t>(x))
                   : Value::null(type);
    case ColumnType::Currency: {
        // Currency holds ten-thousandths, so 1.2345 scales to 12345. 1.23456 scales to a fraction
        // and gives NULL. The 9.2e18 bound keeps the cast inside int64, and dividing back must
        // give x exactly.
        const double scaled = x * 10000.0;
        if (std::floor(scaled) != scaled || std::fabs(scaled) > 9.2e18)
            return Value::null(type);
        const auto c = static_cast<int64_t>(scaled);
        return static_cast<double>(c) / 10000.0 == x ? Value::currency(c) : Value::null(type);
    }
    case ColumnType::Single:
        // Only numbers that survive a round trip through float qualify: 0.5 does, 0.1 does not.
        return static_cast<double>(static_cast<float>(x)) == x ? Value::single(static_cast<float>(x))
                                                                : Value::null(type);
    case ColumnType::Double: return Value::dbl(x);
    case ColumnType::DateTime: return Value::dateTime(x);
    case ColumnType::Boolean:
        // Only -1 and 0 name a Yes/No value; any other number gives NULL.
        return x == -1 ? Value::boolean(true) : x == 0 ? Value::boolean(false) : Value::null(type);
    default: return Value::null(type);
    }
}

std::string numberText(const Value& literal)
{
    // A Long literal is written as plain integer digits, so 123 becomes '123'.
    if (literal.type() == ColumnType::Long)
        return std::to_string(literal.asInt());
    return literal.toString();
}

template <typename T>
int threeWay(const T& a, const T& b)
{
    // Only < is used, so arrays and byte vectors compare lexicographically too.
    return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

BoundCondition::BoundCondition(const Condition& condition, size_t columnIndex, const std::string& columnName,
                               ColumnType columnType)
    : columnIndex_(columnIndex), op_(condition.op)
{
    const Value& literal = condition.literal;
    // The error names the literal's character position, the column with its type, the literal's
    // text and the reason.
    auto mismatch = [&](const std::string& why) -> SqlError {
        return SqlError("type mismatch at character " + std::to_string(condition.position) + ": column " +
                        columnName + " (" + columnTypeName(columnType) + ") compared with " + condition.literalText +
                        ": " + why);
    };
    const bool literalIsText = literal.type() == ColumnType::Text;
    const bool literalIsDate = literal.type() == ColumnType::DateTime;

    // Date/Time columns share the number path: dates compare by day number.
    if (isNumberColumn(columnType) || columnType == ColumnType::DateTime) {
        kind_ = Kind::Number;
        if (literalIsText) {
            std::optional<double> parsed;
            // For Date/Time, text is tried as a date first and only then as a plain number.
            if (columnType == ColumnType::DateTime)
                parsed = parseJetDateText(literal.asText());
            if (!parsed)
                parsed = parseNumberText(literal.asText());
            if (!parsed)
                throw mismatch(columnType == ColumnType::DateTime ? "the text is neither a date nor a number"
                                                                  : "the text is not a number");
            number_ = *parsed;
        } else {
            number_ = literal.asDouble();  // a number, or a date's day number
        }
        // For Numeric columns literalAsColumnValue() stays NULL, while matches() still compares by
        // number_.
        if (columnType == ColumnType::Numeric) {
            columnLiteral_ = Value::null(columnType);  // compared by value; no exact Decimal built
        } else {
            // The result is NULL when no value of the column type equals the number, e.g. 1.5 on a
            // Long column. matches() still compares by number_.
            columnLiteral_ = numberAsColumnValue(number_, columnType);
        }
        return;
    }
    if (columnType == ColumnType::Text || columnType == ColumnType::Memo) {
        kind_ = Kind::Text;
        if (literalIsDate)
            throw mismatch("a date cannot be compared with a text");
        // A date literal is rejected for text columns. A number literal becomes its text, e.g.
        // Long 123 becomes '123'.
        text_ = literalIsText ? literal.asText() : numberText(literal);
        columnLiteral_ = Value::text(text_, columnType);
        return;
    }
    if (columnType == ColumnType::Guid) {
        kind_ = Kind::Guid;
        // Only a text literal can name a GUID; a number literal fails with the example format.
        std::optional<Guid> guid = literalIsText ? parseGuidText(literal.asText()) : std::nullopt;
        if (!guid)
            throw mismatch("expected a text such as '{00000000-0000-0000-0000-000000000000}'");
        guid_ = *guid;
        columnLiteral_ = Value::guid(guid_);
        return;
    }
    // Every other column type falls through to here.
    throw mismatch("columns of this type cannot be compared");
}

bool BoundCondition::rebindNumberText(std::string_view text, ColumnType columnType)
{
    // Nothing is assigned until the text has parsed, so a false result leaves the old binding
    // intact.
    if (kind_ != Kind::Number || !isNumberColumn(columnType))
        return false;
    const std::optional<double> parsed = parseNumberText(text);
    if (!parsed)
        return false;
    number_ = *parsed;
    // Uses the same conversion as the constructor, so the index lookup value follows the new
    // number.
    columnLiteral_ =
        columnType == ColumnType::Numeric ? Value::null(columnType) : numberAsColumnValue(number_, columnType);
    return true;
}

int BoundCondition::compareTo(const Value& value) const
{
    switch (kind_) {
    // The result is the row value relative to the literal: -1 means the value is below it.
    case Kind::Number: return threeWay(numberOf(value), number_);
    case Kind::Text: return compareText(value.asText(), text_);
    // GUIDs compare by their 16 bytes in stored order.
    case Kind::Guid: return threeWay(value.asGuid().bytes, guid_.bytes);
    }
    return 0;
}

bool BoundCondition::matches(const Value& value) const
{
    // NULL fails every operator, NotEqual included.
    if (value.isNull())
        return false;
    // Without this check a NaN would compare as 0 against anything, since neither < holds, and so
    // it would satisfy Equal.
    if (kind_ == Kind::Number && std::isnan(numberOf(value)))
        return false;
    const int c = compareTo(value);
    switch (op_) {
    case CompareOp::Equal: return c == 0;
    case CompareOp::NotEqual: return c != 0;
    case CompareOp::Less: return c < 0;
    case CompareOp::LessEqual: return c <= 0;
    case CompareOp::Greater: return c > 0;
    case CompareOp::GreaterEqual: return c >= 0;
    }
    return false;
}

int compareColumnValues(const Value& a, const Value& b)
{
    // NULL sorts first: NULL against 5 gives threeWay(false, true) = -1, and two NULLs compare
    // equal.
    if (a.isNull() || b.isNull())
        return threeWay(!a.isNull(), !b.isNull());
    // Both values come from one column, so the type of a decides for both.
    switch (a.type()) {
    case ColumnType::Text:
    case ColumnType::Memo: return compareText(a.asText(), b.asText());
    case ColumnType::Guid: return threeWay(a.asGuid().bytes, b.asGuid().bytes);
    case ColumnType::Binary:
    case ColumnType::Ole: return threeWay(a.asBytes(), b.asBytes());
    // Numbers, dates and Yes/No compare by the value numberOf gives.
    default: return threeWay(numberOf(a), numberOf(b));
    }
}

std::string equalityKey(const Value& value)
{
    // Every non-NULL key starts with a type letter, so the empty key only ever stands for NULL.
    if (value.isNull())
        return {};
    switch (value.type()) {
    case ColumnType::Text:
    case ColumnType::Memo: return "t" + textEqualityKey(value.asText());
    case ColumnType::Guid: return "g" + std::string(value.asGuid().bytes.begin(), value.asGuid().bytes.end());
    case ColumnType::Binary:
    case ColumnType::Ole: return "b" + std::string(value.asBytes().begin(), value.asBytes().end());
    default: {
        double number = numberOf(value);
        // -0 == 0 holds, so this assignment replaces -0 with +0 and both get the same bytes.
        if (number == 0)
            number = 0;  // -0 and +0 compare equal
        char bytes[sizeof number];
        std::memcpy(bytes, &number, sizeof number);
        return "n" + std::string(bytes, sizeof bytes);
    }
    }
}

}  // namespace jet
