// Consistency check of a database: every table's pages, rows and indexes,
// and the global page map.
//
// For every table the catalog lists (system tables included):
//   - the TDEF row count equals the live rows (user tables only: Access
//     leaves the count of MSysACEs and MSysQueries stale);
//   - the owned-pages usage map lists exactly the in-use data pages (type
//     0x01) whose owner field names the table; a page the global map marks
//     free may keep a stale owner and is left out;
//   - each memo/OLE value of a live row that is not inline points at a data
//     page inside the file whose owner is "LVAL" (or the table), listed in
//     the column's own usage map when the column has one; so does every
//     next-row pointer of a chained value, up to its stored length;
//   - each foreign-key index names, as the other table, a page that is a
//     table definition (type 0x02);
//   - for every real index (the B-tree behind one or more logical indexes):
//     every page of the tree is an index page of this table, its free-space
//     field matches its entries, and every leaf lies at the same depth; a
//     node holds, for each child but a tail, a copy of the last entry of
//     that child's subtree; a node with two or more children keeps the last
//     one in its tail field, a node with one child keeps it as an entry;
//     leaves are linked prev/next in order across the whole index (node
//     pages among the children of one parent); the entries are in key order
//     (key bytes, then row pointer); each live row has exactly one entry
//     (none when the index ignores nulls and all its key columns are null),
//     each entry points at a live row and carries the key computed from that
//     row's values (user tables, where the key can be computed: General
//     sort order, characters in the collation table; system tables' entries
//     are matched to their rows by row pointer only: some keys Access wrote
//     there, as in nwind's MSysModules2, differ from the computed ones).
// Then the global page map (page 1): a page in use (header, definition,
// table data, index tree, usage map, long value) that it marks free is a
// problem, since Access would reuse it; a page it marks used that nothing
// uses is only a warning. Every page is read once for its type and owner.
//
// Problems are lines "table T: [index I: ]page P: what" ("page P: what" for
// the global map); warnings are lines "page P: what". No problems means
// the database is consistent. A damaged page is reported as a problem, never
// thrown, so one bad index does not hide the others. A column of a type the
// engine cannot decode does not stop the check. Reads only; the database is
// never changed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace jet {

class Database;
class PageFile;
struct IndexEntry;
struct RealIndexDef;
struct TableDef;
class TableScan;

// What IndexChecker::checkTable hands back while it reads the table.
struct TableVisit {
    std::function<void(TableScan&)> onRow;      // each live row, in scan order
    std::function<void(uint32_t)> onIndexPage;  // each page reached in an index tree
    bool rowCountKept = true;                   // false: the TDEF row count is not compared
    bool keysComputed = true;                   // false: entries are matched to rows by row pointer only
};

class IndexChecker {
public:
    // At most this many problem lines per index (then one "... more" line).
    static constexpr size_t kMaxProblemsPerIndex = 20;

    explicit IndexChecker(const PageFile& file) : file_(file) {}

    // Checks one table's row count and indexes; appends problem lines to
    // `problems`. Returns the live rows its scan found (0 when they cannot
    // be read, which is a problem line).
    uint64_t checkTable(const TableDef& table, std::vector<std::string>& problems, const TableVisit& visit = {}) const;

    // Checks the form of one index's tree alone (pages, node entries, tail
    // fields, links, order), not its agreement with the rows; appends
    // problem lines and, when `entries` is given, the leaf entries in order.
    void checkTree(const TableDef& table, const RealIndexDef& index, std::vector<std::string>& problems,
                   std::vector<IndexEntry>* entries = nullptr) const;
    // The same, handing each leaf entry to `onEntry` in order instead of
    // keeping them: a pass over a large index holds one entry at a time.
    void checkTree(const TableDef& table, const RealIndexDef& index, std::vector<std::string>& problems,
                   const std::function<void(const IndexEntry&)>& onEntry) const;

private:
    const PageFile& file_;
};

struct CheckReport {
    std::vector<std::string> problems;  // damage: the database is not consistent
    std::vector<std::string> warnings;  // harmless (a page marked used that nothing uses)
    std::map<std::string, uint64_t> liveRows;  // the live rows the check read, by table name
    bool consistent() const { return problems.empty(); }
};

// Checks every table of the database and the global page map.
CheckReport checkDatabase(Database& db);

}  // namespace jet
