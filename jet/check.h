// Consistency check of a database's indexes against its rows.
//
// For every user table: the TDEF row count equals the live rows; and for
// every real index (the B-tree behind one or more logical indexes):
//   - every page of the tree is an index page of this table, its free-space
//     field matches its entries, and every leaf lies at the same depth;
//   - a node holds, for each child but a tail, a copy of the last entry of
//     that child's subtree; a node with two or more children keeps the last
//     one in its tail field, a node with one child keeps it as an entry;
//   - leaves are linked prev/next in order across the whole index (node
//     pages among the children of one parent);
//   - the entries are in key order (key bytes, then row pointer);
//   - each live row has exactly one entry (none when the index ignores nulls
//     and all its key columns are null), each entry points at a live row and
//     carries the key computed from that row's values (where the key can be
//     computed: General sort order, characters in the collation table).
// Problems are returned as lines "table T: index I: page P: what"; an empty
// list means the database is consistent. A damaged page is reported as a
// problem, never thrown, so one bad index does not hide the others.
// Reads only; the database is never changed.
#pragma once

#include <string>
#include <vector>

namespace jet {

class Database;
class PageFile;
struct IndexEntry;
struct RealIndexDef;
struct TableDef;

class IndexChecker {
public:
    // At most this many problem lines per index (then one "... more" line).
    static constexpr size_t kMaxProblemsPerIndex = 20;

    explicit IndexChecker(const PageFile& file) : file_(file) {}

    // Checks one table; appends problem lines to `problems`.
    void checkTable(const TableDef& table, std::vector<std::string>& problems) const;

    // Checks the form of one index's tree alone (pages, node entries, tail
    // fields, links, order), not its agreement with the rows; appends
    // problem lines and, when `entries` is given, the leaf entries in order.
    void checkTree(const TableDef& table, const RealIndexDef& index, std::vector<std::string>& problems,
                   std::vector<IndexEntry>* entries = nullptr) const;

private:
    const PageFile& file_;
};

// Checks every user table of the database.
std::vector<std::string> checkDatabase(Database& db);

}  // namespace jet
