// Column types: the codes a table definition stores, and one table of what
// the engine knows of each type. Every module asks the table (through
// columnTypeFacts) rather than keeping its own list, so a type's rules are
// read and changed in one row.
#pragma once

#include <array>
#include <cstdint>

namespace jet {

// Column type codes as stored in a table definition.
enum class ColumnType : uint8_t {
    Boolean = 0x01,
    Byte = 0x02,
    Integer = 0x03,
    Long = 0x04,
    Currency = 0x05,
    Single = 0x06,
    Double = 0x07,
    DateTime = 0x08,
    Binary = 0x09,
    Text = 0x0A,
    Ole = 0x0B,
    Memo = 0x0C,
    Guid = 0x0F,
    Numeric = 0x10,
};

struct ColumnTypeFacts {
    ColumnType type;
    // The name Access shows ("Long Integer", "Text", ...).
    const char* name;
    // A Value of the type holds a number: an integer, a floating value, a
    // date's day number or a Decimal (Value::isNumeric).
    bool numberValue;
    // A condition compares the column as a number, a Yes/No as -1 or 0
    // (a Date/Time column compares as a date, apart).
    bool comparedAsNumber;
    // Index keys of the type are computed.
    bool keyEncodable;
    // An equality on the column may be found through an index: its literal
    // converts to an exact value of the type. Memo and OLE values would be
    // read whole; a Decimal compares by value only.
    bool lookedUpByIndex;
};

inline constexpr ColumnTypeFacts kColumnTypeFacts[] = {
    // type                   name               number  compared   key    looked up
    //                                           value   as number         by index
    {ColumnType::Boolean,     "Yes/No",          false,  true,      true,  true},
    {ColumnType::Byte,        "Byte",            true,   true,      true,  true},
    {ColumnType::Integer,     "Integer",         true,   true,      true,  true},
    {ColumnType::Long,        "Long Integer",    true,   true,      true,  true},
    {ColumnType::Currency,    "Currency",        true,   true,      true,  true},
    {ColumnType::Single,      "Single",          true,   true,      true,  true},
    {ColumnType::Double,      "Double",          true,   true,      true,  true},
    {ColumnType::DateTime,    "Date/Time",       true,   false,     true,  true},
    {ColumnType::Binary,      "Binary",          false,  false,     true,  false},
    {ColumnType::Text,        "Text",            false,  false,     true,  true},
    {ColumnType::Ole,         "OLE Object",      false,  false,     false, false},
    {ColumnType::Memo,        "Memo",            false,  false,     true,  false},
    {ColumnType::Guid,        "Replication ID",  false,  false,     true,  true},
    {ColumnType::Numeric,     "Decimal",         true,   true,      false, false},
};

namespace detail {

// For each code 0..255, its row in kColumnTypeFacts, or -1.
constexpr std::array<int8_t, 256> columnTypeRows()
{
    std::array<int8_t, 256> rows{};
    rows.fill(-1);
    for (size_t i = 0; i < std::size(kColumnTypeFacts); ++i)
        rows[static_cast<uint8_t>(kColumnTypeFacts[i].type)] = static_cast<int8_t>(i);
    return rows;
}

inline constexpr std::array<int8_t, 256> kColumnTypeRows = columnTypeRows();

}  // namespace detail

// The facts of `type`; nullptr for a code the engine does not know (a
// table definition read from a file may hold any byte).
constexpr const ColumnTypeFacts* columnTypeFacts(ColumnType type)
{
    const int8_t row = detail::kColumnTypeRows[static_cast<uint8_t>(type)];
    return row < 0 ? nullptr : &kColumnTypeFacts[row];
}

// Each row is found under its own code: no type is listed twice.
static_assert([] {
    for (const ColumnTypeFacts& facts : kColumnTypeFacts)
        if (columnTypeFacts(facts.type) != &facts)
            return false;
    return true;
}());

}  // namespace jet
