// Typed column values.
//
// A Value is one cell of a row: its column type and either NULL or a payload
// of that type. NULL is kept apart from the empty text and from zero. Text is
// held as UTF-8 whatever the file's encoding; Binary and OLE as raw bytes.
// Byte, Integer and Long hold an int64; Currency holds its value times 10,000;
// Single, Double and Date/Time a double (a date is the raw Jet day number).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "jet/format/column_type.h"

namespace jet {

// The type's name as Access shows it ("Long Integer", "Text", ...);
// "Unknown (0xNN)" for a code the engine does not know.
std::string columnTypeName(ColumnType type);

// Replication ID: the 16 bytes in display order ({00112233-4455-...}).
struct Guid {
    std::array<uint8_t, 16> bytes{};
    bool operator==(const Guid&) const = default;
    std::string toString() const;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
};

// Decimal (Numeric): sign, a 96..128-bit magnitude and a scale.
struct Decimal {
    bool negative = false;
    uint8_t precision = 0;
    uint8_t scale = 0;
    std::array<uint32_t, 4> words{};  // magnitude, most significant word first
    bool operator==(const Decimal&) const = default;
    std::string toString() const;     // "-123.4500" style, scale digits after the point
    double toDouble() const;
};

class Value {
public:
    Value() = default;  // NULL of an unspecified type (Text)

    static Value null(ColumnType type);
    static Value boolean(bool v);
    static Value byte(uint8_t v);
    static Value integer(int16_t v);
    static Value longInt(int32_t v);
    static Value currency(int64_t tenThousandths);
    static Value single(float v);
    static Value dbl(double v);
    static Value dateTime(double jetDays);
    static Value text(std::string utf8, ColumnType type = ColumnType::Text);  // Text or Memo
    static Value binary(std::vector<uint8_t> bytes, ColumnType type = ColumnType::Binary);  // Binary or Ole
    static Value guid(const Guid& v);
    static Value decimal(const Decimal& v);

    ColumnType type() const { return type_; }
    bool isNull() const { return std::holds_alternative<std::monostate>(data_); }

    // Accessors for the payload. Each throws std::logic_error when the value
    // is NULL or of another kind.
    bool asBool() const;
    int64_t asInt() const;            // Byte, Integer, Long
    int64_t asCurrency() const;       // Currency, in ten-thousandths
    double asDouble() const;          // Single, Double, DateTime (also Byte..Currency, Numeric, converted)
    const std::string& asText() const;  // Text, Memo
    const std::vector<uint8_t>& asBytes() const;  // Binary, Ole
    const Guid& asGuid() const;
    const Decimal& asDecimal() const;

    // True when the type holds a number (ColumnTypeFacts::numberValue).
    bool isNumeric() const;

    // The value as text in a neutral form, the one `jet-tool export` writes:
    // numbers in the shortest form that reads back exactly, Currency with its
    // four decimals trimmed, dates "YYYY-MM-DD HH:MM:SS", Boolean 1/0, bytes
    // as lowercase hex; the empty string for NULL.
    std::string toString() const;

    bool operator==(const Value& other) const = default;

private:
    using Data = std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<uint8_t>, Guid, Decimal>;
    Value(ColumnType type, Data data) : type_(type), data_(std::move(data)) {}

    ColumnType type_ = ColumnType::Text;
    Data data_;
};

}  // namespace jet
