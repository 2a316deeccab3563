/*
 * Parses a narrow SELECT dialect: `SELECT * FROM table`, an optional WHERE of conditions joined
 * only by AND (each a column compared with a number, 'text' or #date# literal), and an optional
 * ORDER BY on one column. A Lexer hands out one token per next() call. The Parser always holds one
 * unconsumed token in current_ and calls advance() after using it, building a SelectStatement as
 * it goes. Every syntax failure throws SqlError with a 1-based character position.
 * parseJetDateText reads the month-day-year text that #...# literals hold, with an optional time.
 */
#include "jet/query/sql.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "jet/format/datetime.h"
#include "jet/format/error.h"

namespace jet {

// Spells a comparison as written in SQL, for error messages; a value outside the enum gives "?".
const char* compareOpText(CompareOp op)
{
    switch (op) {
    case CompareOp::Equal: return "=";
    case CompareOp::NotEqual: return "<>";
    case CompareOp::Less: return "<";
    case CompareOp::LessEqual: return "<=";
    case CompareOp::Greater: return ">";
    case CompareOp::GreaterEqual: return ">=";
    }
    return "?";
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Letters, digits, underscore and every byte of a UTF-8 sequence (accented names).
bool isWordChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // Any byte from 0x80 up counts as part of a word, so a multi-byte UTF-8 sequence never splits
    // a word; the sequence itself is not checked.
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || isDigit(c) || c == '_' || u >= 0x80;
}

// Only `word` is folded to upper case, so `keyword` must be given in upper case: "Where" matches
// "WHERE", but not "where".
bool equalsKeyword(std::string_view word, std::string_view keyword)
{
    if (word.size() != keyword.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != keyword[i])
            return false;
    }
    return true;
}

// Reads "d", "dd" ... as a number; false when there is no digit or too many.
bool readNumber(std::string_view text, size_t& at, int maxDigits, int& value, int& digits)
{
    // Stops at the first non-digit and leaves `at` just past the digits. With text "123" and
    // maxDigits 2, two digits are read and the third makes it return false, with `at` left
    // partway.
    value = 0;
    digits = 0;
    while (at < text.size() && isDigit(text[at])) {
        if (++digits > maxDigits)
            return false;
        value = value * 10 + (text[at] - '0');
        ++at;
    }
    return digits > 0;
}

struct Token {
    enum class Kind { End, Word, Name, Star, Dot, Semicolon, Op, Number, Text, Date };
    Kind kind = Kind::End;
    std::string text;     // the word, the bracketed name, the text literal's content
    std::string_view source;  // the token as written (in the statement's text)
    CompareOp op = CompareOp::Equal;
    Value value;          // Number, Text, Date
    // Equals the offset plus one; an End token's position is the text's length plus one.
    size_t position = 0;  // from 1
};

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    Token next()
    {
        while (at_ < text_.size() && isBlank(text_[at_]))
            ++at_;
        Token token;
        token.position = at_ + 1;
        if (at_ >= text_.size())
            return token;
        const size_t start = at_;
        const char c = text_[at_];
        if (c == '*') {
            token.kind = Token::Kind::Star;
            ++at_;
        } else if (c == '.' && !(at_ + 1 < text_.size() && isDigit(text_[at_ + 1]))) {
            token.kind = Token::Kind::Dot;
            ++at_;
        } else if (c == ';') {
            token.kind = Token::Kind::Semicolon;
            ++at_;
        } else if (c == '=' || c == '<' || c == '>') {
            lexOperator(token);
        } else if (c == '[') {
            lexBracketed(token);
        } else if (c == '\'') {
            lexText(token);
        } else if (c == '#') {
            lexDate(token);
        } else if (isDigit(c) || c == '.' || ((c == '-' || c == '+') && startsNumber(at_ + 1))) {
            lexNumber(token);
        } else if (isWordChar(c)) {
            while (at_ < text_.size() && isWordChar(text_[at_]))
                ++at_;
            token.kind = Token::Kind::Word;
            token.text = std::string(text_.substr(start, at_ - start));
        } else {
            fail(start, "unexpected character '" + std::string(1, c) + "'");
        }
        // A view into the caller's statement text, valid only while that text lives.
        token.source = text_.substr(start, at_ - start);
        return token;
    }

    [[noreturn]] void fail(size_t offset, const std::string& what) const
    {
        throw SqlError("syntax error at character " + std::to_string(offset + 1) + ": " + what);
    }

private:
    bool startsNumber(size_t i) const
    {
        return i < text_.size() && (isDigit(text_[i]) || (text_[i] == '.' && i + 1 < text_.size() && isDigit(text_[i + 1])));
    }

    // By this point c is '=', '<' or '>', so the branch that tests n == '=' is only reached for
    // '>'. A lone '=' never takes a second character.
    void lexOperator(Token& token)
    {
        token.kind = Token::Kind::Op;
        const char c = text_[at_++];
        const char n = at_ < text_.size() ? text_[at_] : '\0';
        if (c == '=') {
            token.op = CompareOp::Equal;
        } else if (c == '<' && n == '>') {
            token.op = CompareOp::NotEqual;
            ++at_;
        } else if (c == '<' && n == '=') {
            token.op = CompareOp::LessEqual;
            ++at_;
        } else if (c == '<') {
            token.op = CompareOp::Less;
        } else if (n == '=') {
            token.op = CompareOp::GreaterEqual;
            ++at_;
        } else {
            token.op = CompareOp::Greater;
        }
    }

    // Nothing is escaped: the first ']' closes the name, and the content is kept as written,
    // blanks included.
    void lexBracketed(Token& token)
    {
        const size_t start = at_;
        const size_t close = text_.find(']', start + 1);
        if (close == std::string_view::npos)
            fail(start, "name in brackets without a closing ']'");
        if (close == start + 1)
            fail(start, "empty name in brackets");
        token.kind = Token::Kind::Name;
        token.text = std::string(text_.substr(start + 1, close - start - 1));
        at_ = close + 1;
    }

    void lexText(Token& token)
    {
        const size_t start = at_++;
        std::string content;
        for (;;) {
            if (at_ >= text_.size())
                fail(start, "text literal without a closing quote");
            const char c = text_[at_++];
            if (c != '\'') {
                content += c;
            } else if (at_ < text_.size() && text_[at_] == '\'') {
                // A doubled quote stands for one quote: 'it''s' gives the text it's.
                content += '\'';
                ++at_;
            } else {
                break;
            }
        }
        token.kind = Token::Kind::Text;
        token.value = Value::text(content);
        token.text = std::move(content);
    }

    void lexDate(Token& token)
    {
        const size_t start = at_;
        // The literal runs to the next '#'; its content must satisfy parseJetDateText.
        const size_t close = text_.find('#', start + 1);
        if (close == std::string_view::npos)
            fail(start, "date literal without a closing '#'");
        const std::string_view inside = text_.substr(start + 1, close - start - 1);
        const std::optional<double> day = parseJetDateText(inside);
        if (!day)
            fail(start, "invalid date literal #" + std::string(inside) +
                            "# (expected month-day-year, such as #12-31-99# or #12/31/1999#)");
        token.kind = Token::Kind::Date;
        token.value = Value::dateTime(*day);
        at_ = close + 1;
    }

    // Accepts an optional sign, digits with at most one '.', and an exponent only when digits
    // follow the 'e'. A second '.' ends the number.
    void lexNumber(Token& token)
    {
        const size_t start = at_;
        if (text_[at_] == '-' || text_[at_] == '+')
            ++at_;
        bool fraction = false;
        while (at_ < text_.size() && (isDigit(text_[at_]) || (text_[at_] == '.' && !fraction))) {
            fraction = fraction || text_[at_] == '.';
            ++at_;
        }
        bool exponent = false;
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            size_t e = at_ + 1;
            if (e < text_.size() && (text_[e] == '-' || text_[e] == '+'))
                ++e;
            if (e < text_.size() && isDigit(text_[e])) {
                exponent = true;
                at_ = e;
                while (at_ < text_.size() && isDigit(text_[at_]))
                    ++at_;
            }
        }
        // A word character right after the number is an error. For "1e" with no exponent digits,
        // the 'e' is left over, so the number is malformed; the message shows one character past
        // the number.
        if (at_ < text_.size() && isWordChar(text_[at_]))
            fail(start, "malformed number '" + std::string(text_.substr(start, at_ - start + 1)) + "'");
        std::string_view digits = text_.substr(start, at_ - start);
        // from_chars does not accept a leading '+', so it is dropped; a leading '-' is parsed.
        if (digits.front() == '+')
            digits.remove_prefix(1);
        token.kind = Token::Kind::Number;
        // A whole number that fits in 32 bits becomes a longInt: -5 does, but 2147483648 falls
        // through and becomes a double.
        if (!fraction && !exponent) {
            int64_t whole = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
            if (ec == std::errc() && end == digits.data() + digits.size() &&
                whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max()) {
                token.value = Value::longInt(static_cast<int32_t>(whole));
                return;
            }
        }
        double number = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // A double that from_chars cannot represent, such as 1e999, fails as out of range.
        if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(number))
            fail(start, "number out of range '" + std::string(digits) + "'");
        token.value = Value::dbl(number);
    }

    std::string_view text_;
    size_t at_ = 0;
};

class Parser {
public:
    // Reads the first token now, so current_ is filled before parse() looks at it.
    explicit Parser(std::string_view text) : lexer_(text) { advance(); }

    SelectStatement parse()
    {
        SelectStatement statement;
        expectKeyword("SELECT");
        if (current_.kind != Token::Kind::Star)
            failHere("expected '*' after SELECT");
        advance();
        expectKeyword("FROM");
        statement.table = name("a table name after FROM");
        if (isKeyword("WHERE")) {
            advance();
            // The table name is passed on so that a qualified column can be checked against it.
            statement.conditions.push_back(condition(statement.table));
            while (isKeyword("AND")) {
                advance();
                statement.conditions.push_back(condition(statement.table));
            }
        }
        if (isKeyword("ORDER")) {
            advance();
            expectKeyword("BY");
            OrderBy order;
            order.position = current_.position;
            order.column = columnName(statement.table, "a column name after ORDER BY");
            if (isKeyword("ASC")) {
                advance();
            } else if (isKeyword("DESC")) {
                order.descending = true;
                advance();
            }
            statement.orderBy = std::move(order);
        }
        // At most one trailing semicolon is allowed, and nothing may follow it.
        if (current_.kind == Token::Kind::Semicolon)
            advance();
        if (current_.kind != Token::Kind::End)
            failHere(isKeyword("OR") ? "OR is not supported, only AND between conditions"
                                     : "unexpected " + describe(current_) + " after the end of the statement");
        return statement;
    }

private:
    static const char* const kKeywords[];

    void advance() { current_ = lexer_.next(); }

    bool isKeyword(std::string_view keyword) const
    {
        return current_.kind == Token::Kind::Word && equalsKeyword(current_.text, keyword);
    }

    static bool isReserved(std::string_view word)
    {
        for (const char* const* k = kKeywords; *k; ++k)
            if (equalsKeyword(word, *k))
                return true;
        return false;
    }

    void expectKeyword(std::string_view keyword)
    {
        if (!isKeyword(keyword))
            failHere("expected " + std::string(keyword) + ", found " + describe(current_));
        advance();
    }

    std::string name(std::string_view what)
    {
        // A bracketed name may be anything, a reserved word included ([Order]). A bare word is
        // taken as a name only when it is not a keyword.
        if (current_.kind == Token::Kind::Name || (current_.kind == Token::Kind::Word && !isReserved(current_.text) &&
                                                   !isDigit(current_.text.front()))) {
            std::string result = std::move(current_.text);
            advance();
            return result;
        }
        // failHere never returns, so no value is needed after it.
        failHere("expected " + std::string(what) + ", found " + describe(current_));
    }

    // A column name, optionally qualified by the statement's own table.
    std::string columnName(const std::string& table, std::string_view what)
    {
        const size_t position = current_.position;
        std::string first = name(what);
        if (current_.kind != Token::Kind::Dot)
            return first;
        advance();
        std::string column = name("a column name after '.'");
        // The qualifier must name the statement's own table, compared without regard to ASCII
        // case. The error reports the position where the qualifier starts.
        if (!namesMatch(first, table))
            throw SqlError("syntax error at character " + std::to_string(position) + ": column " + first + "." +
                           column + " names table " + first + ", not " + table);
        return column;
    }

    // Folds only ASCII letters; bytes of accented names must match exactly.
    static bool namesMatch(std::string_view a, std::string_view b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            char x = a[i], y = b[i];
            if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
            if (x != y)
                return false;
        }
        return true;
    }

    Condition condition(const std::string& table)
    {
        Condition c;
        c.position = current_.position;
        c.column = columnName(table, "a column name in a condition");
        if (current_.kind != Token::Kind::Op)
            failHere("expected a comparison (=, <>, <, <=, >, >=) after " + c.column + ", found " + describe(current_));
        c.op = current_.op;
        advance();
        // Only literals can be compared: there is no column-to-column comparison and no NULL.
        if (current_.kind != Token::Kind::Number && current_.kind != Token::Kind::Text &&
            current_.kind != Token::Kind::Date)
            failHere("expected a number, 'text' or #date# after " + c.column + " " + compareOpText(c.op) +
                     ", found " + describe(current_));
        c.literal = current_.value;
        // The literal is kept as written, such as #12/31/1999#, next to its parsed value.
        c.literalText = std::string(current_.source);
        advance();
        return c;
    }

    static std::string describe(const Token& token)
    {
        switch (token.kind) {
        case Token::Kind::End: return "the end of the statement";
        case Token::Kind::Name: return "[" + token.text + "]";
        default: return "'" + std::string(token.source) + "'";
        }
    }

    [[noreturn]] void failHere(const std::string& what) const
    {
        throw SqlError("syntax error at character " + std::to_string(current_.position) + ": " + what);
    }

    Lexer lexer_;
    Token current_;
};

// The null end marks where isReserved stops.
const char* const Parser::kKeywords[] = {"SELECT", "FROM", "WHERE", "AND", "OR", "ORDER", "BY", "ASC", "DESC", nullptr};

}  // namespace

// Reads "month-day-year" or "month/day/year" with optional blanks around it and an optional "h:mm"
// or "h:mm:ss" time. Anything else gives nullopt.
std::optional<double> parseJetDateText(std::string_view text)
{
    size_t at = 0;
    auto skipBlanks = [&] {
        while (at < text.size() && isBlank(text[at]))
            ++at;
    };
    skipBlanks();
    int month = 0, day = 0, year = 0, digits = 0;
    // The month has one or two digits and must be followed by a separator.
    if (!readNumber(text, at, 2, month, digits) || at >= text.size())
        return std::nullopt;
    const char separator = text[at];
    if (separator != '-' && separator != '/')
        return std::nullopt;
    ++at;
    // The second separator must match the first, so "12-31/99" is rejected.
    if (!readNumber(text, at, 2, day, digits) || at >= text.size() || text[at] != separator)
        return std::nullopt;
    ++at;
    // The year takes 1, 2 or 4 digits; three digits are refused.
    if (!readNumber(text, at, 4, year, digits) || digits == 3)
        return std::nullopt;
    // Years with one or two digits are windowed: 0–29 become 2000–2029 and 30–99 become 1930–1999.
    // So 99 gives 1999, and 5 gives 2005.
    if (digits <= 2)
        year += year < 30 ? 2000 : 1900;
    if (!isValidDate(year, month, day))
        return std::nullopt;
    CivilDateTime when{year, month, day, 0, 0, 0};
    skipBlanks();
    // If a time is present, the hour takes one or two digits, while minutes and seconds take
    // exactly two: "9:05" is accepted and "9:5" is not.
    if (at < text.size()) {
        if (!readNumber(text, at, 2, when.hour, digits) || at >= text.size() || text[at] != ':')
            return std::nullopt;
        ++at;
        if (!readNumber(text, at, 2, when.minute, digits) || digits != 2)
            return std::nullopt;
        if (at < text.size() && text[at] == ':') {
            ++at;
            if (!readNumber(text, at, 2, when.second, digits) || digits != 2)
                return std::nullopt;
        }
        if (when.hour > 23 || when.minute > 59 || when.second > 59)
            return std::nullopt;
        skipBlanks();
        // Only blanks may follow the time.
        if (at < text.size())
            return std::nullopt;
    }
    // The checked civil date and time are converted by toJetDate.
    return toJetDate(when);
}

SelectStatement parseSelect(std::string_view statement)
{
    // A fresh Parser per call; it holds no state between statements.
    return Parser(statement).parse();
}

}  // namespace jet
