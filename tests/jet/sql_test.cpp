/*
 * Checks the SQL subset the purge accepts, SELECT * FROM a table with optional AND-joined
 * conditions and an optional ORDER BY, by parsing statements and comparing the resulting table,
 * conditions and order. Literals are checked as the typed Values they become, and refused
 * statements by their messages, which cite a 1-based character position. Each parsed condition is
 * then bound to a column of a given type through BoundCondition and matched against one value,
 * covering Jet-style conversions, NULL, letter case and accents in text, booleans and GUIDs. The
 * last tests check equalityKey and compareColumnValues against each other, plus the order they
 * give.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "jet/format/datetime.h"
#include "jet/format/error.h"
#include "jet/format/text_order.h"
#include "jet/query/condition.h"
#include "jet/query/sql.h"

namespace {

using jet::ColumnType;
using jet::CompareOp;
using jet::Value;

double day(int y, int m, int d) { return jet::toJetDate({y, m, d, 0, 0, 0}); }

// Statements that parse, and the tree they give.
TEST(SqlParse, StatementsOfEveryShape)
{
    struct Case {
        const char* sql;
        const char* table;
        size_t conditions;
        const char* firstColumn;  // nullptr when no condition
        CompareOp firstOp;
        std::optional<bool> orderDescending;  // nullopt: no ORDER BY
        const char* orderColumn;
    };
    // Covers mixed keyword case, tabs, newlines and a trailing semicolon, bracketed names with
    // spaces, non-ASCII names, five AND-joined conditions and a t.x qualifier dropped even when
    // written T.x; firstOp is not checked when there is no condition.
    const Case cases[] = {
        {"Select * from factu where fecha <= #12-31-00#", "factu", 1, "fecha", CompareOp::LessEqual, {}, nullptr},
        {"select * FROM CITAS wHeRe TRAFEC <= #03-05-02#", "CITAS", 1, "TRAFEC", CompareOp::LessEqual, {}, nullptr},
        {"Select * from almacen where fecha <= #12-31-00# and clicod <> 0", "almacen", 2, "fecha",
         CompareOp::LessEqual, {}, nullptr},
        {"Select * from [Order Details]", "Order Details", 0, nullptr, CompareOp::Equal, {}, nullptr},
        {"  SELECT\t*\nFROM linfactu WHERE nfactu='123';  ", "linfactu", 1, "nfactu", CompareOp::Equal, {}, nullptr},
        {"Select * from t where a<>1 and b<2 and c>3 and d>=4 and e=5 order by [Unit Price] desc", "t", 5, "a",
         CompareOp::NotEqual, true, "Unit Price"},
        {"Select * from t order by x", "t", 0, nullptr, CompareOp::Equal, false, "x"},
        {"Select * from t order by x ASC", "t", 0, nullptr, CompareOp::Equal, false, "x"},
        {"Select * from t where t.x > 1 order by T.x", "t", 1, "x", CompareOp::Greater, false, "x"},
        {"Select * from almacén where código = 1", "almacén", 1, "código", CompareOp::Equal, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // parseSelect throws SqlError on input it refuses (see ErrorsSayWhatAndWhere).
        const jet::SelectStatement s = jet::parseSelect(c.sql);
        EXPECT_EQ(s.table, c.table);
        // ASSERT because conditions[0] is read just below.
        ASSERT_EQ(s.conditions.size(), c.conditions);
        if (c.firstColumn) {
            EXPECT_EQ(s.conditions[0].column, c.firstColumn);
            EXPECT_EQ(s.conditions[0].op, c.firstOp);
        }
        // No direction and ASC both give descending == false; DESC gives true.
        EXPECT_EQ(s.orderBy.has_value(), c.orderDescending.has_value());
        if (s.orderBy && c.orderDescending) {
            EXPECT_EQ(s.orderBy->descending, *c.orderDescending);
            EXPECT_EQ(s.orderBy->column, c.orderColumn);
        }
    }
}

// Each literal form, as the value it becomes.
TEST(SqlParse, LiteralsBecomeTypedValues)
{
    struct Case {
        const char* literal;
        Value expected;
    };
    // Two-digit years 00-29 fall in the 2000s and 30-99 in the 1900s; dates are month first;
    // 2147483647 stays a Long while one more becomes a double; a leading + is dropped.
    const Case cases[] = {
        {"#12-31-00#", Value::dateTime(day(2000, 12, 31))},
        {"#12/31/1999#", Value::dateTime(day(1999, 12, 31))},
        {"#1-5-29#", Value::dateTime(day(2029, 1, 5))},    // 00-29: this century
        {"#1-5-30#", Value::dateTime(day(1930, 1, 5))},    // 30-99: the last one
        {"#02-29-2000#", Value::dateTime(day(2000, 2, 29))},
        {"#01-01-1850#", Value::dateTime(day(1850, 1, 1))},  // before Jet's day 0
        {"# 3/5/02 #", Value::dateTime(day(2002, 3, 5))},
        {"#3/5/02 13:45#", Value::dateTime(jet::toJetDate({2002, 3, 5, 13, 45, 0}))},
        {"#3/5/02 13:45:30#", Value::dateTime(jet::toJetDate({2002, 3, 5, 13, 45, 30}))},
        {"'O''Brien'", Value::text("O'Brien")},
        {"''", Value::text("")},
        {"'a -- b; [c] #d#'", Value::text("a -- b; [c] #d#")},
        {"'Ñandú'", Value::text("Ñandú")},
        {"123", Value::longInt(123)},
        {"-7", Value::longInt(-7)},
        {"+7", Value::longInt(7)},
        {"2147483647", Value::longInt(2147483647)},
        {"2147483648", Value::dbl(2147483648.0)},
        {"1.5", Value::dbl(1.5)},
        {".25", Value::dbl(0.25)},
        {"-1e3", Value::dbl(-1000.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.literal);
        // Each literal sits on the right of "x = ", and literalText must keep the literal exactly
        // as written, spaces inside #...# included.
        const auto s = jet::parseSelect(std::string("select * from t where x = ") + c.literal);
        ASSERT_EQ(s.conditions.size(), 1u);
        EXPECT_EQ(s.conditions[0].literal, c.expected) << s.conditions[0].literal.toString();
        EXPECT_EQ(s.conditions[0].literalText, c.literal);
    }
}

// Statements that must be refused, and what the message must point at.
TEST(SqlParse, ErrorsSayWhatAndWhere)
{
    struct Case {
        const char* sql;
        const char* messagePart;
    };
    // Positions count from 1: in "Select x from t" the x is character 8, and "Select * from" is 13
    // long, so its end is reported as character 14.
    const Case cases[] = {
        {"", "character 1: expected SELECT, found the end"},
        {"Delete from t", "character 1: expected SELECT, found 'Delete'"},
        {"Select x from t", "character 8: expected '*'"},
        {"Select * form t", "character 10: expected FROM, found 'form'"},
        {"Select * from", "character 14: expected a table name"},
        {"Select * from where", "expected a table name after FROM, found 'where'"},
        {"Select * from t where", "expected a column name in a condition, found the end"},
        {"Select * from t where a", "character 24: expected a comparison"},
        {"Select * from t where a = ", "expected a number, 'text' or #date# after a ="},
        {"Select * from t where a = b", "found 'b'"},
        {"Select * from t where a == 1", "found '='"},
        {"Select * from t where a = 'open", "character 27: text literal without a closing quote"},
        {"Select * from t where a = #12-31-00", "date literal without a closing '#'"},
        {"Select * from t where a = #13-01-00#", "character 27: invalid date literal #13-01-00#"},
        {"Select * from t where a = #02-30-2000#", "invalid date literal"},
        {"Select * from t where a = #12-31-100#", "invalid date literal"},
        {"Select * from t where a = #2000-12-31#", "invalid date literal"},
        {"Select * from t where a = #12-31#", "invalid date literal"},
        {"Select * from t where a = #12-31/00#", "invalid date literal"},
        {"Select * from t where a = #1/1/00 25:00#", "invalid date literal"},
        {"Select * from t where a = 12abc", "malformed number '12a'"},
        {"Select * from t where a = 1 or b = 2", "OR is not supported"},
        {"Select * from t where a = 1 b = 2", "unexpected 'b' after the end"},
        {"Select * from [Order Details", "without a closing ']'"},
        {"Select * from []", "empty name in brackets"},
        {"Select * from t order x", "expected BY, found 'x'"},
        {"Select * from t order by", "expected a column name after ORDER BY"},
        {"Select * from t order by x sideways", "unexpected 'sideways'"},
        {"Select * from t where u.x = 1", "column u.x names table u, not t"},
        {"Select * from t where a = 1 & 2", "unexpected character '&'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        try {
            jet::parseSelect(c.sql);
            // Reached only if nothing was thrown, which the test reports as a failure.
            ADD_FAILURE() << "parsed";
        } catch (const jet::SqlError& e) {
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
    }
}

// One condition "x OP literal" against one value of a column of some type.
struct EvalCase {
    ColumnType column;
    const char* condition;  // written after "select * from t where "
    Value value;
    bool expected;
};

// Parses the condition, binds its first condition to column position 0, named x, of the case's
// type, and matches one value; binding or matching may throw SqlError when the literal cannot be
// converted.
bool evaluate(const EvalCase& c)
{
    const auto s = jet::parseSelect(std::string("select * from t where ") + c.condition);
    const jet::BoundCondition bound(s.conditions.at(0), 0, "x", c.column);
    return bound.matches(c.value);
}

TEST(SqlEvaluate, ComparisonsWithJetConversions)
{
    const Value null = Value::null(ColumnType::Long);
    // Currency is held as the amount times 10000 (18.5 is 185000); text against a number column
    // converts to a number, a number against a text column to text, so 123 does not equal '0123';
    // noon on 31 Dec 2000 is after #12-31-00#.
    const EvalCase cases[] = {
        // numbers and every operator
        {ColumnType::Long, "x = 123", Value::longInt(123), true},
        {ColumnType::Long, "x <> 123", Value::longInt(123), false},
        {ColumnType::Long, "x < 123", Value::longInt(122), true},
        {ColumnType::Long, "x <= 123", Value::longInt(123), true},
        {ColumnType::Long, "x > 123", Value::longInt(123), false},
        {ColumnType::Long, "x >= 123", Value::longInt(124), true},
        {ColumnType::Long, "x < 1.5", Value::longInt(1), true},
        {ColumnType::Long, "x = 1.5", Value::longInt(1), false},
        {ColumnType::Integer, "x = -7", Value::integer(-7), true},
        {ColumnType::Byte, "x > 254", Value::byte(255), true},
        {ColumnType::Currency, "x = 18.5", Value::currency(185000), true},
        {ColumnType::Currency, "x < 18.5001", Value::currency(185000), true},
        {ColumnType::Double, "x = 0.1", Value::dbl(0.1), true},
        {ColumnType::Double, "x >= 2147483648", Value::dbl(3e9), true},
        // a text literal against a number column converts to the number
        {ColumnType::Long, "x = '123'", Value::longInt(123), true},
        {ColumnType::Long, "x = ' 123 '", Value::longInt(123), true},
        {ColumnType::Long, "x < '1e3'", Value::longInt(999), true},
        // a number against a text column converts to text
        {ColumnType::Text, "x = 123", Value::text("123"), true},
        {ColumnType::Text, "x = 1.5", Value::text("1.5"), true},
        {ColumnType::Text, "x = 123", Value::text("0123"), false},
        // NULL satisfies nothing, <> included
        {ColumnType::Long, "x = 0", null, false},
        {ColumnType::Long, "x <> 0", null, false},
        {ColumnType::Long, "x < 0", null, false},
        {ColumnType::Text, "x <> ''", Value::null(ColumnType::Text), false},
        {ColumnType::DateTime, "x <= #12-31-00#", Value::null(ColumnType::DateTime), false},
        // empty text is not NULL
        {ColumnType::Text, "x = ''", Value::text(""), true},
        // dates, including the time of day and the two-digit year rule
        {ColumnType::DateTime, "x <= #12-31-00#", Value::dateTime(day(2000, 12, 31)), true},
        {ColumnType::DateTime, "x <= #12-31-00#", Value::dateTime(day(2000, 12, 31) + 0.5), false},
        {ColumnType::DateTime, "x <= #12-31-00#", Value::dateTime(day(1900, 12, 31)), true},
        {ColumnType::DateTime, "x <= #12-31-29#", Value::dateTime(day(2029, 12, 31)), true},
        {ColumnType::DateTime, "x <= #12-31-30#", Value::dateTime(day(2029, 12, 31)), false},
        {ColumnType::DateTime, "x < #01-01-1800#", Value::dateTime(day(1799, 12, 31) + 0.75), true},
        {ColumnType::DateTime, "x = '12/31/2000'", Value::dateTime(day(2000, 12, 31)), true},
        {ColumnType::DateTime, "x = 36891", Value::dateTime(day(2000, 12, 31)), true},
        {ColumnType::Long, "x = #12-31-00#", Value::longInt(36891), true},
        // texts: letter case never counts, accents do
        {ColumnType::Text, "x = 'garcía'", Value::text("GARCÍA"), true},
        {ColumnType::Text, "x = 'ÑANDÚ'", Value::text("ñandú"), true},
        {ColumnType::Text, "x = 'Jose'", Value::text("José"), false},
        {ColumnType::Text, "x < 'José'", Value::text("Jose"), true},
        {ColumnType::Text, "x < 'Josf'", Value::text("José"), true},
        {ColumnType::Text, "x > 'B'", Value::text("a"), false},
        {ColumnType::Text, "x < 'abc'", Value::text("AB"), true},
        {ColumnType::Text, "x < 'A'", Value::text("9"), true},
        {ColumnType::Text, "x < '0'", Value::text("-"), true},
        {ColumnType::Text, "x = 'straße'", Value::text("STRASSE"), false},
        {ColumnType::Text, "x = 'Łódź'", Value::text("łÓDŹ"), true},
        {ColumnType::Memo, "x = 'long text'", Value::text("LONG TEXT", ColumnType::Memo), true},
        // Yes/No: True is -1
        {ColumnType::Boolean, "x = -1", Value::boolean(true), true},
        {ColumnType::Boolean, "x = 0", Value::boolean(false), true},
        {ColumnType::Boolean, "x <> 0", Value::boolean(true), true},
        {ColumnType::Boolean, "x = 1", Value::boolean(true), false},
        // Replication IDs by their text form, any letter case
        {ColumnType::Guid, "x = '{00112233-4455-6677-8899-aabbccddeeff}'",
         Value::guid({{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}}),
         true},
    };
    // On failure the condition and the value's text form are printed.
    for (const EvalCase& c : cases)
        EXPECT_EQ(evaluate(c), c.expected) << c.condition << " on " << c.value.toString();
}

TEST(SqlEvaluate, ConversionsThatCannotBeMadeAreErrors)
{
    struct Case {
        ColumnType column;
        const char* condition;
        const char* messagePart;
    };
    const Case cases[] = {
        {ColumnType::Long, "x = 'abc'", "column x (Long Integer) compared with 'abc': the text is not a number"},
        {ColumnType::Long, "x = ''", "the text is not a number"},
        {ColumnType::DateTime, "x <= 'soon'", "neither a date nor a number"},
        {ColumnType::Text, "x = #1-1-00#", "a date cannot be compared with a text"},
        {ColumnType::Guid, "x = 5", "expected a text such as"},
        {ColumnType::Ole, "x = 'a'", "columns of this type cannot be compared"},
        {ColumnType::Binary, "x = 1", "columns of this type cannot be compared"},
    };
    for (const Case& c : cases) {
        try {
            // Every case must throw, so the value passed to matches never decides the result.
            evaluate({c.column, c.condition, Value(), false});
            ADD_FAILURE() << c.condition << " was accepted";
        } catch (const jet::SqlError& e) {
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
            // Character 23 is where x begins: "select * from t where " is 22 characters long.
            EXPECT_NE(std::string(e.what()).find("character 23"), std::string::npos) << e.what();
        }
    }
}

// A literal seen as a value of the column's own type: what an index lookup uses.
TEST(SqlEvaluate, LiteralAsColumnValueForLookups)
{
    struct Case {
        ColumnType column;
        const char* condition;
        Value expected;
    };
    // When no value of the column's type can equal the literal, the result is a NULL of that type,
    // as with 1.5 for a Long or 70000 for an Integer.
    const Case cases[] = {
        {ColumnType::Long, "x = '123'", Value::longInt(123)},
        {ColumnType::Long, "x = 1.5", Value::null(ColumnType::Long)},  // no Long equals it
        {ColumnType::Integer, "x = 70000", Value::null(ColumnType::Integer)},
        {ColumnType::Byte, "x = 7", Value::byte(7)},
        {ColumnType::Currency, "x = 18.25", Value::currency(182500)},
        {ColumnType::Text, "x = 42", Value::text("42")},
        {ColumnType::DateTime, "x = #1-2-03#", Value::dateTime(day(2003, 1, 2))},
        {ColumnType::Boolean, "x = -1", Value::boolean(true)},
    };
    for (const Case& c : cases) {
        const auto s = jet::parseSelect(std::string("select * from t where ") + c.condition);
        const jet::BoundCondition bound(s.conditions.at(0), 0, "x", c.column);
        EXPECT_EQ(bound.literalAsColumnValue(), c.expected) << c.condition;
    }
}

// Equality keys agree with the comparison: equal values share a key, others do not.
TEST(SqlEvaluate, EqualityKeysAgreeWithComparison)
{
    // Values in a row must compare equal and share one equality key: text keys fold letter case
    // but keep accents, -0.0 equals 0, and a currency of 20000 equals 2.
    const Value groups[][3] = {
        {Value::text("García"), Value::text("GARCÍA"), Value::text("garcía")},
        {Value::text("Garcia"), Value::text("GARCIA"), Value::text("garcia")},
        {Value::longInt(0), Value::dbl(-0.0), Value::integer(0)},
        {Value::longInt(2), Value::currency(20000), Value::dbl(2.0)},
    };
    for (const auto& group : groups) {
        for (const Value& v : group) {
            EXPECT_EQ(jet::equalityKey(v), jet::equalityKey(group[0])) << v.toString();
            EXPECT_EQ(jet::compareColumnValues(v, group[0]), 0) << v.toString();
        }
    }
    // Rows differing only by an accent, or holding different numbers, must get different keys.
    EXPECT_NE(jet::equalityKey(groups[0][0]), jet::equalityKey(groups[1][0]));
    EXPECT_NE(jet::equalityKey(groups[2][0]), jet::equalityKey(groups[3][0]));
    EXPECT_EQ(jet::equalityKey(Value::null(ColumnType::Text)), "");
}

TEST(SqlEvaluate, OrderPutsNullFirstAndFollowsTextOrder)
{
    // Ascending order: NULL first, then the empty text, space and punctuation, digits compared as
    // text so "10" precedes "9", then letters where case is ignored, accented letters sort next to
    // their base letter, and ñ falls between n and o.
    const Value ordered[] = {
        Value::null(ColumnType::Text), Value::text(""),      Value::text(" "),     Value::text("-"),
        Value::text("1"),              Value::text("10"),    Value::text("9"),     Value::text("a"),
        Value::text("ab"),             Value::text("Ab"),    Value::text("ábc"),   Value::text("abd"),
        Value::text("Jose"),           Value::text("José"),  Value::text("josf"),  Value::text("n"),
        Value::text("ñ"),              Value::text("o"),     Value::text("z"),     Value::text("Ω"),
    };
    // Only neighbours are checked, in both directions, and with <= so equal neighbours such as
    // "ab" and "Ab" pass.
    for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
        EXPECT_LE(jet::compareColumnValues(ordered[i], ordered[i + 1]), 0)
            << ordered[i].toString() << " / " << ordered[i + 1].toString();
        EXPECT_GE(jet::compareColumnValues(ordered[i + 1], ordered[i]), 0);
    }
    // True sorts before False, in line with True being -1.
    EXPECT_LT(jet::compareColumnValues(Value::boolean(true), Value::boolean(false)), 0);
    EXPECT_LT(jet::compareColumnValues(Value::null(ColumnType::Long), Value::longInt(-5)), 0);
}

}  // namespace
