// Evaluating a condition of a statement against a column's values.
//
// A condition is bound once to its column: the literal is converted to the
// column's kind of comparison there, as Jet converts it, and a literal that
// cannot be converted is an SqlError naming the column and the literal.
//
//   column type                  literal    compares as
//   Byte..Double, Numeric        number     numbers
//                                'text'     the text read as a number ('123' matches 123)
//                                #date#     the date's day number
//   Yes/No                       number     True is -1, False is 0
//   Date/Time                    #date#     day numbers (date and time)
//                                number     the number as a day number
//                                'text'     the text read as a month-day-year date
//   Text, Memo                   'text'     texts, ignoring letter case (jet/format/text_order.h)
//                                number     the number written as text ('123', '1.5')
//   Replication ID               'text'     the GUID written {xxxxxxxx-...}
//   anything else                           SqlError: the column cannot be compared
//
// NULL satisfies no comparison, <> included.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "jet/format/value.h"
#include "jet/query/sql.h"

namespace jet {

class BoundCondition {
public:
    // Converts the condition's literal for a column of this type; columnIndex
    // is where the caller finds the column's value in a row.
    BoundCondition(const Condition& condition, size_t columnIndex, const std::string& columnName,
                   ColumnType columnType);

    size_t columnIndex() const { return columnIndex_; }
    CompareOp op() const { return op_; }

    // True when the column's value satisfies the condition.
    bool matches(const Value& value) const;

    // The literal as a value of the column's own type (Long 123 for
    // number = '123' on a Long column), for looking it up in an index.
    const Value& literalAsColumnValue() const { return columnLiteral_; }

    // Binds another text literal, `text` being its contents, exactly as the
    // constructor would for a column of `columnType` (the one this condition
    // was bound to), where the column compares as numbers and is not
    // Date/Time: a statement run once per row of another table, bound again
    // for the next number. False, with nothing changed, for any other column or a
    // text that is not a number: the caller then binds in full (and so
    // reports the error).
    bool rebindNumberText(std::string_view text, ColumnType columnType);

private:
    enum class Kind { Number, Text, Guid };

    int compareTo(const Value& value) const;  // value against the literal

    size_t columnIndex_;
    CompareOp op_;
    Kind kind_ = Kind::Number;
    double number_ = 0;
    std::string text_;
    Guid guid_;
    Value columnLiteral_;
};

// Order of two values of one column for ORDER BY: NULL first, numbers by
// value (True, -1, before False), texts as compareText, bytes as bytes.
int compareColumnValues(const Value& a, const Value& b);

// Bytes equal exactly when two values of one column compare equal under
// BoundCondition (case-insensitive texts, numbers by value); empty for NULL.
// The key of a value in an in-memory equality lookup table.
std::string equalityKey(const Value& value);

}  // namespace jet
