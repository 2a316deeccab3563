// The selection statements the engine runs, parsed into a small tree.
//
// Grammar (keywords and names in any letter case, blanks between tokens free):
//
//   statement := SELECT * FROM name [WHERE cond {AND cond}] [ORDER BY name [ASC|DESC]] [;]
//   cond      := name op literal
//   op        := = | <> | < | <= | > | >=
//   name      := word | [anything but a closing bracket] ; a column may be written table.column
//   literal   := number | 'text' | #date#
//
// Literals become jet::Values:
//   - a number (digits, optional sign, fraction and exponent): Long when it is
//     a whole number that fits 32 bits, else Double;
//   - a text between single quotes, '' inside standing for one quote: Text;
//   - a date between # marks, month-day-year with - or / between, optionally
//     followed by a time hh:mm[:ss]: DateTime. A year of one or two digits is
//     read as Jet reads it: 00-29 as 2000-2029, 30-99 as 1930-1999; a
//     four-digit year is taken as written.
//
// parseSelect throws jet::SqlError for anything else; the message says what is
// wrong and at which character of the statement (counted from 1). Names are
// kept as written: whether the table and columns exist is checked when the
// statement is bound to a database.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/value.h"

namespace jet {

enum class CompareOp { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

// "=", "<>", "<", "<=", ">", ">=".
const char* compareOpText(CompareOp op);

// COLUMN OP LITERAL.
struct Condition {
    std::string column;
    CompareOp op = CompareOp::Equal;
    Value literal;
    std::string literalText;  // the literal as written, for messages
    size_t position = 0;      // character (from 1) where the condition starts
};

struct OrderBy {
    std::string column;
    bool descending = false;
    size_t position = 0;
};

struct SelectStatement {
    std::string table;
    std::vector<Condition> conditions;  // all must hold
    std::optional<OrderBy> orderBy;
};

SelectStatement parseSelect(std::string_view statement);

// The Jet day number of a calendar date written month-day-year ("12-31-00",
// "1/5/2024"), with the two-digit year rule above, optionally followed by a
// time. nullopt when the text is not such a date. Used for date literals and
// for text literals compared with Date/Time columns.
std::optional<double> parseJetDateText(std::string_view text);

}  // namespace jet
