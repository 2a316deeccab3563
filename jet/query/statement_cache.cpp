#include "jet/query/statement_cache.h"

#include "jet/format/error.h"
#include "jet/query/session.h"

namespace jet {

namespace {

// Stands in the shape for a text literal's contents. A statement holding
// this byte itself is not keyed, so no two statements of different tokens
// share a shape.
constexpr char kLiteralMarker = '\x01';
// What ends a stretch copied into the shape as it is.
bool isSpecial(char c)
{
    return c == '[' || c == '#' || c == '\'' || c == kLiteralMarker;
}

}  // namespace

size_t StatementCache::readLiteral(std::string_view text, size_t at)
{
    Literal literal;
    size_t end = at + 1;
    for (;; ++end) {
        if (end >= text.size())
            return std::string_view::npos;
        if (text[end] != '\'')
            continue;
        if (end + 1 < text.size() && text[end + 1] == '\'') {
            literal.escaped = true;
            ++end;
            continue;
        }
        break;
    }
    literal.written = text.substr(at, end + 1 - at);
    literals_.push_back(literal);
    return end + 1;
}

bool StatementCache::matchesLast(std::string_view text)
{
    // The text read against the last shape, piece by piece: a text that
    // matches it reads as the same tokens (the shape's brackets, dates and
    // quotes are where the text has them), so scan() would give it that
    // shape.
    literals_.clear();
    const std::vector<std::string_view>& pieces = last_->second.pieces;
    size_t at = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0) {
            if (at >= text.size() || text[at] != '\'')
                return false;
            at = readLiteral(text, at);
            if (at == std::string_view::npos)
                return false;
        }
        const std::string_view piece = pieces[k];
        if (text.size() - at < piece.size() || text.compare(at, piece.size(), piece) != 0)
            return false;
        at += piece.size();
    }
    return at == text.size();
}

bool StatementCache::scan(std::string_view text)
{
    shape_.clear();
    literals_.clear();
    // Quotes, brackets and # marks are read as the lexer reads them (sql.cpp):
    // outside a literal, a name in brackets or a date, '[' opens a name up to
    // the next ']', '#' a date up to the next '#', and a quote a text up to a
    // quote that is not doubled. Everything else is copied into the shape.
    size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == kLiteralMarker)
            return false;
        if (c == '[' || c == '#') {
            const size_t close = text.find(c == '[' ? ']' : '#', at + 1);
            if (close == std::string_view::npos)
                return false;
            shape_.append(text.substr(at, close + 1 - at));
            at = close + 1;
        } else if (c == '\'') {
            const size_t end = readLiteral(text, at);
            if (end == std::string_view::npos)
                return false;
            shape_.push_back(kLiteralMarker);
            at = end;
        } else {
            size_t end = at + 1;
            while (end < text.size() && !isSpecial(text[end]))
                ++end;
            shape_.append(text.substr(at, end - at));
            at = end;
        }
    }
    return true;
}

const PreparedStatement& StatementCache::prepareFully(Session& session, std::string_view text, bool keep)
{
    SelectStatement statement = parseSelect(text);
    PreparedStatement prepared = prepareStatement(session, statement);
    std::vector<size_t> textConditions;
    for (size_t i = 0; i < statement.conditions.size(); ++i)
        if (statement.conditions[i].literal.type() == ColumnType::Text)
            textConditions.push_back(i);
    // Every text literal of a statement that parses is a condition's literal;
    // anything else is not kept rather than rebound wrongly.
    if (!keep || textConditions.size() != literals_.size()) {
        uncached_ = std::move(prepared);
        return uncached_;
    }
    if (entries_.size() >= kMaxShapes)
        entries_.clear();
    last_ = entries_.try_emplace(shape_).first;
    Entry& entry = last_->second;
    entry.prepared = std::move(prepared);
    entry.conditions = std::move(statement.conditions);
    entry.textConditions = std::move(textConditions);
    entry.pieces.clear();
    const std::string_view shape = last_->first;
    for (size_t from = 0;;) {
        const size_t marker = shape.find(kLiteralMarker, from);
        entry.pieces.push_back(shape.substr(from, marker == std::string_view::npos ? shape.npos : marker - from));
        if (marker == std::string_view::npos)
            break;
        from = marker + 1;
    }
    return entry.prepared;
}

const PreparedStatement& StatementCache::prepare(Session& session, std::string_view text)
{
    // The statement run once per invoice has the shape of the one before.
    if (last_ == entries_.end() || !matchesLast(text)) {
        if (!scan(text))
            return prepareFully(session, text, false);
        last_ = entries_.find(shape_);
        if (last_ == entries_.end())
            return prepareFully(session, text, true);
    }
    const auto it = last_;
    Entry& entry = it->second;
    const TableDef& table = *entry.prepared.table;
    try {
        for (size_t k = 0; k < literals_.size(); ++k) {
            const size_t at = entry.textConditions[k];
            Condition& condition = entry.conditions[at];
            const std::string_view written = literals_[k].written;
            if (written == condition.literalText)
                continue;  // the same literal as last time: bound already
            BoundCondition& bound = entry.prepared.conditions[at];
            const ColumnDef& column = table.columns[bound.columnIndex()];
            if (!literals_[k].escaped &&
                bound.rebindNumberText(written.substr(1, written.size() - 2), column.type)) {
                // A number in quotes for a number column (the purge's
                // nfactu = '123'): bound again without a text value made
                // for it. condition.literal is set whenever the condition
                // is bound in full.
                condition.literalText.assign(written);
                continue;
            }
            std::string content(written.substr(1, written.size() - 2));
            if (literals_[k].escaped) {
                std::string unescaped;
                for (size_t i = 0; i < content.size(); ++i) {
                    unescaped.push_back(content[i]);
                    if (content[i] == '\'')
                        ++i;  // '' stands for one quote
                }
                content = std::move(unescaped);
            }
            condition.literal = Value::text(std::move(content));
            condition.literalText.assign(written);
            bound = BoundCondition(condition, bound.columnIndex(), column.name, column.type);
        }
    } catch (const Error&) {
        // The literal does not fit its column: the full path reports it, at
        // the right character of this statement.
        entries_.erase(it);
        last_ = entries_.end();
        return prepareFully(session, text, false);
    }
    return entry.prepared;
}

}  // namespace jet
