// Prepared statements kept by shape, so that a statement run once per row
// of another table ("Select * from lines where number = '123'", then '124',
// ...) is parsed and bound once.
//
// The shape of a statement is its text with the contents of its 'text'
// literals left out: two statements of one shape read as the same tokens but
// for those literals. prepare() returns exactly what
// prepareStatement(session, parseSelect(text)) returns, errors included: the
// first statement of a shape is parsed and bound in full and kept; a later
// one of that shape only has its text literals converted for their columns
// again (BoundCondition). A statement whose rebinding fails is prepared in
// full again, so its error is the one a fresh parse reports.
//
// Numbers and dates are part of the shape. At most kMaxShapes shapes are
// kept (all are forgotten when one more comes). Entries hold the tables'
// definitions (shared with the Database), which stay valid while it is open;
// clear() forgets them. Owned by the Session; not thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "jet/query/query.h"
#include "jet/query/sql.h"

namespace jet {

class Session;

class StatementCache {
public:
    static constexpr size_t kMaxShapes = 64;

    // The statement bound to the session's database; valid until the next call.
    const PreparedStatement& prepare(Session& session, std::string_view text);
    void clear()
    {
        entries_.clear();
        last_ = entries_.end();
    }

private:
    struct Entry {
        PreparedStatement prepared;
        std::vector<Condition> conditions;  // as parsed, literals of the last statement
        std::vector<size_t> textConditions; // the condition of each text literal, in order
        // The shape cut at its literals (views of the map's key, which stays
        // put): a statement of this shape is these pieces with a literal
        // between each two.
        std::vector<std::string_view> pieces;
    };
    struct Literal {
        std::string_view written;  // with its quotes, as in the statement
        bool escaped = false;      // holds '' for a quote
    };

    // Fills shape_ and literals_; false when the text cannot be keyed (it
    // holds the marker byte, or a literal, name or date is not closed).
    bool scan(std::string_view text);
    // True when the text has the shape of last_, whose literals_ it fills.
    bool matchesLast(std::string_view text);
    // Adds the text literal opening at `at` to literals_; returns where it
    // ends, npos when it is not closed.
    size_t readLiteral(std::string_view text, size_t at);
    // Parses and binds in full; keeps the result under shape_ when `keep`.
    const PreparedStatement& prepareFully(Session& session, std::string_view text, bool keep);

    std::unordered_map<std::string, Entry> entries_;  // by shape
    std::unordered_map<std::string, Entry>::iterator last_ = entries_.end();  // the entry used last
    std::string shape_;
    std::vector<Literal> literals_;
    PreparedStatement uncached_;  // what prepare() returns for a text not kept
};

}  // namespace jet
