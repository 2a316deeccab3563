/*
 * Checks a database file for consistency and collects readable problem and warning lines in a
 * CheckReport. A census first reads every page's type and owner. Each table's definition, usage
 * maps, foreign keys, row long-value pointers and index trees are then checked. Every page any of
 * them uses is recorded in a PageUse. Index checking scans a table's rows once to compute the keys
 * each index should hold, then walks each tree and merges the two sorted sequences. The global
 * page map is compared with the recorded uses last, since it needs every table's marks. Reporter
 * caps the lines each structure may add.
 */
#include "jet/check.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "jet/database.h"
#include "jet/format/bytes.h"
#include "jet/format/error.h"
#include "jet/format/format.h"
#include "jet/index/index.h"
#include "jet/index/key_list.h"
#include "jet/storage/data_page.h"
#include "jet/storage/page_file.h"
#include "jet/storage/usage_map.h"
#include "jet/table/row_codec.h"
#include "jet/table/table_def.h"
#include "jet/table/table_scan.h"

namespace jet {

namespace {

// Gives "page:row", so RowId{12, 3} gives "12:3".
std::string rowText(RowId r) { return std::to_string(r.page) + ":" + std::to_string(r.row); }

// Writes two lowercase hex digits per byte, high nibble first, so {0x0A, 0xFF} gives "0aff".
std::string hexText(std::span<const uint8_t> bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Problem (or warning) lines of one index, table or map, capped.
class Reporter {
public:
    Reporter(std::vector<std::string>& out, std::string prefix, size_t limit, const char* noun = "problems")
        : out_(out), prefix_(std::move(prefix)), limit_(limit), noun_(noun)
    {
    }
    // The summary line is written when the Reporter dies, so it follows every line added through
    // it. With a limit of 20 and 23 problems added, 20 lines are kept and then "... and 3 more
    // problems" is added.
    ~Reporter()
    {
        if (count_ > limit_)
            out_.push_back(prefix_ + "... and " + std::to_string(count_ - limit_) + " more " + noun_);
    }

    // Every call is counted, including those beyond the limit, so the summary gives the true
    // surplus.
    void add(std::optional<uint32_t> page, const std::string& what)
    {
        if (++count_ > limit_)
            return;
        out_.push_back(prefix_ + (page ? "page " + std::to_string(*page) + ": " : std::string()) + what);
    }

private:
    std::vector<std::string>& out_;
    std::string prefix_;
    size_t limit_;
    const char* noun_;
    size_t count_ = 0;
};

// Records a tree page's place in its level, with its sibling links and the parent it was reached
// from. checkLinks compares these after the walk.
struct LevelPage {
    uint32_t page;
    uint32_t prev;
    uint32_t next;
    uint32_t parent;
};

// Walks one index's tree from the root, checking each page's form and each
// node entry against its child, and hands every leaf entry to `onEntry` in
// tree order.
class TreeWalk {
public:
    TreeWalk(const PageFile& file, const TableDef& table, Reporter& report,
             std::function<void(const IndexEntry&, uint32_t)> onEntry)
        : file_(file), table_(table), codec_(file.format(), file.path(), table.name), report_(report),
          onEntry_(std::move(onEntry)), bytes_(file.pageSize())
    {
    }

    // The links can only be checked after the whole tree is visited, because visit fills levels_
    // as it goes. The root is depth 0 and has parent 0.
    void run(uint32_t root)
    {
        visit(root, 0, 0);
        checkLinks();
    }

    // Every page the walk reached.
    const std::unordered_set<uint32_t>& pages() const { return seen_; }

private:
    // Returns the last entry of the subtree under `number`, which the parent's entry for this
    // child must equal. Returns nullopt when the subtree gives no entry or could not be read.
    std::optional<IndexEntry> visit(uint32_t number, int depth, uint32_t parent)
    {
        // The depth bound keeps the recursion finite however deep a damaged tree goes.
        if (depth > kMaxIndexDepth) {
            report_.add(number, "tree deeper than " + std::to_string(kMaxIndexDepth) + " levels");
            return std::nullopt;
        }
        // Page 0 is the file header, so it can never be a child. The fault is reported against the
        // parent that named the page.
        if (number == 0 || number >= file_.pageCount()) {
            report_.add(parent, "child page " + std::to_string(number) + " is outside the file");
            return std::nullopt;
        }
        // A page reached a second time is reported and not entered again, which also stops a walk
        // around a loop of pages.
        if (!seen_.insert(number).second) {
            report_.add(number, "page reached twice in the tree");
            return std::nullopt;
        }
        // A leaf's entries stay in flat_ and go to onEntry_ one at a time
        // through entry_, so that a pass over a large index allocates
        // nothing per entry; a node's are kept whole while its children
        // are visited.
        IndexPage page;
        try {
            file_.peek(number, bytes_);
            page = codec_.decode(bytes_, number, flat_);
        } catch (const CorruptError& e) {
            report_.add(number, e.message());
            return std::nullopt;
        }
        checkPage(number, page, depth, parent);
        // A node's entries are copied out of flat_ because visiting its children decodes other
        // pages into the same flat_ and bytes_.
        if (!page.isLeaf()) {
            page.entries.reserve(flat_.size());
            for (size_t i = 0; i < flat_.size(); ++i)
                page.entries.push_back(flat_.entry(i));
        }
        if (page.isLeaf()) {
            // The first leaf reached sets the depth, and every later leaf must match it.
            if (leafDepth_ < 0)
                leafDepth_ = depth;
            else if (depth != leafDepth_)
                report_.add(number, "leaf at depth " + std::to_string(depth) + ", others at " +
                                        std::to_string(leafDepth_));
            // An empty leaf is accepted only at depth 0, where it is the root of an empty index.
            if (flat_.empty() && depth > 0)
                report_.add(number, "empty leaf page in the tree");
            for (size_t i = 0; i < flat_.size(); ++i) {
                const std::span<const uint8_t> key = flat_.key(i);
                entry_.key.assign(key.begin(), key.end());
                entry_.row = flat_.row(i);
                onEntry_(entry_, number);
            }
            if (flat_.empty())
                return std::nullopt;
            // After the loop, entry_ still holds this leaf's last entry, which is what the parent
            // must match.
            return entry_;
        }

        // For example, 3 entries and a tail of 0 give 3 children and the report "node page with 3
        // children has no tail". A tail with no entries is reported too. One entry without a tail
        // passes.
        const size_t children = page.entries.size() + (page.tail != 0 ? 1 : 0);
        if (children == 0)
            report_.add(number, "node page without children");
        else if (page.tail == 0 && page.entries.size() >= 2)
            report_.add(number, "node page with " + std::to_string(children) + " children has no tail");
        else if (page.tail != 0 && page.entries.empty())
            report_.add(number, "node page holds its only child in the tail field");

        std::optional<IndexEntry> last;
        for (const IndexEntry& e : page.entries) {
            // Each entry must carry the same key and row as the last entry of the child it points
            // to. Only key and row are compared.
            const std::optional<IndexEntry> childLast = visit(e.child, depth + 1, number);
            if (childLast && (childLast->key != e.key || childLast->row != e.row))
                report_.add(number, "entry for child " + std::to_string(e.child) + " (" + hexText(e.key) + " " +
                                        rowText(e.row) + ") is not the child's last entry (" +
                                        hexText(childLast->key) + " " + rowText(childLast->row) + ")");
            last = e;
        }
        // When a tail exists, its subtree's last entry, or nothing, stands for the whole node,
        // even over an entry that came before.
        if (page.tail != 0)
            last = visit(page.tail, depth + 1, number);
        // The child pointer belongs to this node's own entry, not to the subtree's last entry, so
        // it is cleared before the entry is passed up.
        if (last)
            last->child = 0;
        return last;
    }

    // `page` with its entries in flat_.
    void checkPage(uint32_t number, const IndexPage& page, int depth, uint32_t parent)
    {
        if (page.owner != table_.tdefPage)
            report_.add(number, "owner is page " + std::to_string(page.owner) + ", not the table's TDEF page " +
                                    std::to_string(table_.tdefPage));
        // Each entry takes its key bytes plus 4 pointer bytes on a leaf or 8 on a node, less the
        // shared prefix for every entry after the first. For a leaf with three 5-byte keys and a
        // prefix of 2: 9 + 7 + 7 = 23, so a capacity of 100 should leave 77. min() clamps an
        // overfull page to 0 instead of wrapping.
        const size_t pointerBytes = page.isLeaf() ? 4 : 8;
        size_t used = 0;
        for (size_t i = 0; i < flat_.size(); ++i)
            used += flat_.key(i).size() + pointerBytes - (i == 0 ? 0 : page.storedPrefixLength);
        const size_t expected = codec_.capacity() - std::min(used, codec_.capacity());
        if (page.storedFreeSpace != expected)
            report_.add(number, "free space field is " + std::to_string(page.storedFreeSpace) + ", the entries leave " +
                                    std::to_string(expected));
        // Pages go into their level in visit order, left to right, which is the order checkLinks
        // expects between neighbours.
        if (levels_.size() <= size_t(depth))
            levels_.resize(depth + 1);
        levels_[depth].push_back(LevelPage{number, page.prev, page.next, parent});
    }

    // Leaves form one list across the index; node pages are checked only
    // among the children of one parent.
    void checkLinks()
    {
        // Depth 0 holds only the root and has no neighbours. Leaves must form one prev/next chain
        // across the whole level, ending in 0 at both ends. Node pages are chained only among
        // children of the same parent, so the ends of each group are not checked.
        for (size_t depth = 1; depth < levels_.size(); ++depth) {
            const std::vector<LevelPage>& level = levels_[depth];
            const bool leaves = int(depth) == leafDepth_;
            for (size_t i = 0; i < level.size(); ++i) {
                const bool firstOfGroup = i == 0 || (!leaves && level[i - 1].parent != level[i].parent);
                const bool lastOfGroup =
                    i + 1 == level.size() || (!leaves && level[i + 1].parent != level[i].parent);
                if (!firstOfGroup && level[i].prev != level[i - 1].page)
                    report_.add(level[i].page, "prev link is " + std::to_string(level[i].prev) + ", expected " +
                                                   std::to_string(level[i - 1].page));
                if (!lastOfGroup && level[i].next != level[i + 1].page)
                    report_.add(level[i].page, "next link is " + std::to_string(level[i].next) + ", expected " +
                                                   std::to_string(level[i + 1].page));
                if (leaves && i == 0 && level[i].prev != 0)
                    report_.add(level[i].page, "first leaf has prev link " + std::to_string(level[i].prev));
                if (leaves && i + 1 == level.size() && level[i].next != 0)
                    report_.add(level[i].page, "last leaf has next link " + std::to_string(level[i].next));
            }
        }
    }

    const PageFile& file_;
    const TableDef& table_;
    IndexPageCodec codec_;
    Reporter& report_;
    std::function<void(const IndexEntry&, uint32_t)> onEntry_;
    std::vector<uint8_t> bytes_;  // the page being decoded
    FlatEntries flat_;            // its entries
    IndexEntry entry_;            // the leaf entry handed to onEntry_
    std::unordered_set<uint32_t> seen_;
    std::vector<std::vector<LevelPage>> levels_;
    // Stays -1 until the first leaf is reached. While it is -1, no level is treated as leaves.
    int leafDepth_ = -1;
};

// What the rows say one index must hold.
struct Expectation {
    const RealIndexDef* index;
    IndexKeyLayout layout;
    KeyList keyed;               // live rows with their computed keys
    std::vector<RowId> unkeyed;  // live rows whose key cannot be computed
    std::vector<RowId> skipped;  // rows an ignore-nulls index leaves out
};

// Joins the names of every logical index backed by this real index with ", ". With no such name it
// falls back to "#" and the number, for example "#3".
std::string indexName(const TableDef& table, const RealIndexDef& index)
{
    std::string name;
    for (const LogicalIndexDef& l : table.logicalIndexes) {
        if (l.realIndex != index.number)
            continue;
        if (!name.empty())
            name += ", ";
        name += l.name;
    }
    return name.empty() ? "#" + std::to_string(index.number) : name;
}

// Merges the sorted expected keys with the tree entries, which arrive in tree order. Equal pairs
// cancel, a tree entry below no expected key is stray, and an expected key passed over is missing.
// For example, expected A, B, D against tree A, C, D leaves C stray and B missing. The leftovers
// are then classified by row.
void compareIndex(const PageFile& file, const TableDef& table, Expectation& exp,
                  const std::vector<RowId>& liveRows, std::vector<std::string>& problems,
                  const std::function<void(uint32_t)>& onPage)
{
    Reporter report(problems, "table " + table.name + ": index " + indexName(table, *exp.index) + ": ",
                    IndexChecker::kMaxProblemsPerIndex);
    exp.keyed.sort();
    const auto& items = exp.keyed.items();
    size_t next = 0;
    std::vector<std::pair<IndexEntry, uint32_t>> strayEntries;  // in the tree, not expected
    std::vector<size_t> missing;                                // expected, not in the tree
    std::optional<IndexEntry> previous;

    TreeWalk walk(file, table, report, [&](const IndexEntry& e, uint32_t page) {
        // The merge assumes ascending entries. An entry out of order is reported here and may also
        // show up as stray or missing below.
        if (previous && compareIndexEntries(*previous, e) >= 0)
            report.add(page, "entry " + hexText(e.key) + " " + rowText(e.row) + " is not after the entry before it");
        previous = e;
        while (next < items.size() && compareIndexKeys(exp.keyed.key(items[next]), items[next].row(), e.key, e.row) < 0)
            missing.push_back(next++);
        if (next < items.size() && compareIndexKeys(exp.keyed.key(items[next]), items[next].row(), e.key, e.row) == 0) {
            ++next;
            return;
        }
        strayEntries.emplace_back(e, page);
    });
    walk.run(exp.index->rootPage);
    // Index pages are handed out only after the walk, from every page it reached, so the caller
    // can mark them in use.
    if (onPage)
        for (uint32_t page : walk.pages())
            onPage(page);
    // Expected keys beyond the tree's last entry are all missing.
    while (next < items.size())
        missing.push_back(next++);

    // Classify what did not pair up.
    std::sort(exp.unkeyed.begin(), exp.unkeyed.end());
    std::sort(exp.skipped.begin(), exp.skipped.end());
    std::vector<RowId> missingRows;
    for (size_t i : missing)
        missingRows.push_back(items[i].row());
    std::sort(missingRows.begin(), missingRows.end());
    std::vector<bool> missingUsed(missingRows.size(), false);
    std::vector<bool> unkeyedUsed(exp.unkeyed.size(), false);

    // Finds the first unused copy of row r in a sorted list and marks it used, so each listed row
    // pairs with at most one stray entry.
    const auto take = [](const std::vector<RowId>& rows, std::vector<bool>& used, RowId r) -> std::optional<size_t> {
        auto it = std::lower_bound(rows.begin(), rows.end(), r);
        for (; it != rows.end() && *it == r; ++it) {
            const size_t i = size_t(it - rows.begin());
            if (!used[i]) {
                used[i] = true;
                return i;
            }
        }
        return std::nullopt;
    };

    for (const auto& stray : strayEntries) {
        const IndexEntry& e = stray.first;
        const uint32_t page = stray.second;
        if (take(exp.unkeyed, unkeyedUsed, e.row))
            continue;
        if (const auto i = take(missingRows, missingUsed, e.row)) {
            const RowId row = e.row;
            // The row is among missingRows, so some missing item carries it and the search finds
            // it.
            const auto item =
                std::find_if(missing.begin(), missing.end(), [&](size_t m) { return items[m].row() == row; });
            report.add(page, "entry for row " + rowText(e.row) + " carries key " + hexText(e.key) +
                                 ", the row's key is " + hexText(exp.keyed.key(items[*item])));
            continue;
        }
        if (std::binary_search(exp.skipped.begin(), exp.skipped.end(), e.row)) {
            report.add(page, "entry for row " + rowText(e.row) + ", whose key columns are all null, in an index that "
                                 "ignores nulls");
            continue;
        }
        if (!std::binary_search(liveRows.begin(), liveRows.end(), e.row))
            report.add(page, "entry points at row " + rowText(e.row) + ", which is not a live row of the table");
        else
            report.add(page, "second entry for row " + rowText(e.row));
    }
    // A missing key not explained by a stray entry is reported without a page, since it lies in no
    // tree page.
    for (size_t i = 0; i < missingRows.size(); ++i)
        if (!missingUsed[i])
            report.add(std::nullopt, "row " + rowText(missingRows[i]) + " has no entry");
    // An unkeyed row that no stray entry claimed still needed an entry, so it is reported too.
    for (size_t i = 0; i < exp.unkeyed.size(); ++i)
        if (!unkeyedUsed[i])
            report.add(std::nullopt, "row " + rowText(exp.unkeyed[i]) + " has no entry");
}

}  // namespace

// Scans the table once, computing every index's expected keys together, then compares each index.
// An index whose key layout cannot be built is reported and left out. Returns the number of live
// rows, or 0 when the rows cannot be read.
uint64_t IndexChecker::checkTable(const TableDef& table, std::vector<std::string>& problems,
                                  const TableVisit& visit) const
{
    std::vector<Expectation> expectations;
    for (const RealIndexDef& index : table.realIndexes) {
        try {
            expectations.push_back(Expectation{&index, IndexKeyLayout(file_, table, index), {}, {}, {}});
        } catch (const Error& e) {
            problems.push_back("table " + table.name + ": index " + indexName(table, index) + ": " + e.message());
        }
    }

    // Only the indexed columns are decoded: a memo the index does not need
    // is not read, so a bad long-value pointer is reported, not thrown.
    std::vector<bool> wanted(table.columns.size(), false);
    for (const RealIndexDef& index : table.realIndexes)
        for (const IndexColumn& c : index.columns)
            if (const auto i = table.columnIndexByNumber(c.columnNumber))
                wanted[*i] = true;

    // Room for the rows the definition counts, up to a bound a damaged
    // count cannot push past; a longer table grows its lists as it goes.
    const size_t expectedRows = std::min<size_t>(table.rowCount, size_t(1) << 20);
    std::vector<RowId> liveRows;
    liveRows.reserve(expectedRows);
    for (Expectation& exp : expectations)
        exp.keyed.reserve(expectedRows);
    std::vector<uint8_t> key;  // one buffer for every row's keys
    try {
        TableScan scan(file_, table, wanted);
        while (scan.next()) {
            const RowId id = scan.rowId();
            liveRows.push_back(id);
            if (visit.onRow)
                visit.onRow(scan);
            for (Expectation& exp : expectations) {
                // The ignore-nulls test comes before any key is computed, so a skipped row is
                // never keyed and never counted unkeyed.
                if (exp.layout.skipsRow(scan.values())) {
                    exp.skipped.push_back(id);
                    continue;
                }
                // Without computed keys, every row is unkeyed. An entry for it is then accepted
                // whatever its key, but a row without an entry is still reported.
                if (!visit.keysComputed || !exp.layout.canEncode()) {
                    exp.unkeyed.push_back(id);
                    continue;
                }
                try {
                    key.clear();
                    exp.layout.appendKeyOf(scan.values(), key);
                    exp.keyed.add(key, id);
                } catch (const UnsupportedError&) {
                    exp.unkeyed.push_back(id);
                }
            }
        }
    } catch (const Error& e) {
        problems.push_back("table " + table.name + ": rows cannot be read: " + e.what());
        return 0;
    }
    // A scan goes through the pages in order, so its rows mostly come sorted.
    if (!std::is_sorted(liveRows.begin(), liveRows.end()))
        std::sort(liveRows.begin(), liveRows.end());
    // Only tables whose entry marks them as user tables have their stored count held to the live
    // rows.
    if (visit.rowCountKept && liveRows.size() != table.rowCount)
        problems.push_back("table " + table.name + ": row count is " + std::to_string(table.rowCount) + ", " +
                           std::to_string(liveRows.size()) + " rows are live");

    for (Expectation& exp : expectations) {
        // Each index is compared on its own, so an Error in one still lets the others be checked.
        try {
            compareIndex(file_, table, exp, liveRows, problems, visit.onIndexPage);
        } catch (const Error& e) {
            problems.push_back("table " + table.name + ": index " + indexName(table, *exp.index) + ": " + e.what());
        }
    }
    return liveRows.size();
}

// This overload only collects the entries, into `entries` when it is not null, in tree order.
void IndexChecker::checkTree(const TableDef& table, const RealIndexDef& index, std::vector<std::string>& problems,
                             std::vector<IndexEntry>* entries) const
{
    checkTree(table, index, problems, [entries](const IndexEntry& e) {
        if (entries)
            entries->push_back(e);
    });
}

// Checks the tree's form and the ascending order of its entries, without any rows to compare
// against.
void IndexChecker::checkTree(const TableDef& table, const RealIndexDef& index, std::vector<std::string>& problems,
                             const std::function<void(const IndexEntry&)>& onEntry) const
{
    Reporter report(problems, "table " + table.name + ": index " + indexName(table, index) + ": ",
                    kMaxProblemsPerIndex);
    std::optional<IndexEntry> previous;
    TreeWalk walk(file_, table, report, [&](const IndexEntry& e, uint32_t page) {
        if (previous && compareIndexEntries(*previous, e) >= 0)
            report.add(page, "entry " + hexText(e.key) + " " + rowText(e.row) + " is not after the entry before it");
        previous = e;
        onEntry(e);
    });
    walk.run(index.rootPage);
}

namespace {

// The census stores this value as the type of a page whose read failed, so typeText says
// "unreadable" for it.
constexpr uint8_t kUnreadablePage = 0xFF;

std::string typeText(uint8_t type)
{
    return type == kUnreadablePage ? "unreadable" : "of type " + std::to_string(type);
}

// What every page says of itself, from one pass over the file: its type
// byte and, for data pages, the owner field. Page 0 is the header.
class PageCensus {
public:
    // Reads each page once, from 1 on. Page 0 is the header and stays type 0 with owner 0. Data
    // pages are grouped by owner, and since pages are read in order, each group comes out
    // ascending.
    explicit PageCensus(const PageFile& file) : types_(file.pageCount(), 0), owners_(file.pageCount(), 0)
    {
        std::vector<uint8_t> page(file.pageSize());
        for (uint32_t p = 1; p < file.pageCount(); ++p) {
            try {
                file.read(p, page);
            } catch (const Error&) {
                types_[p] = kUnreadablePage;
                continue;
            }
            types_[p] = page[0];
            if (page[0] == uint8_t(PageType::Data)) {
                owners_[p] = loadU32(page.data() + file.format().dataPage.ownerOffset);
                dataPagesOf_[owners_[p]].push_back(p);
            }
        }
    }

    uint32_t pageCount() const { return uint32_t(types_.size()); }
    // Page 0 counts as outside the file, since no structure may point at the header.
    bool inFile(uint32_t page) const { return page != 0 && page < types_.size(); }
    uint8_t type(uint32_t page) const { return types_.at(page); }
    // The owner field of a data page (0 for other pages).
    uint32_t owner(uint32_t page) const { return owners_.at(page); }
    bool isDataPageOf(uint32_t page, uint32_t owner) const
    {
        return inFile(page) && types_[page] == uint8_t(PageType::Data) && owners_[page] == owner;
    }
    // The data pages whose owner field is `owner`, ascending.
    const std::vector<uint32_t>& dataPagesOf(uint32_t owner) const
    {
        // The static empty list lets an unknown owner get a reference back without an entry being
        // added.
        static const std::vector<uint32_t> none;
        const auto it = dataPagesOf_.find(owner);
        return it == dataPagesOf_.end() ? none : it->second;
    }

private:
    std::vector<uint8_t> types_;
    std::vector<uint32_t> owners_;
    std::unordered_map<uint32_t, std::vector<uint32_t>> dataPagesOf_;
};

// Which structure uses each page, as the tables' definitions, maps, rows and
// index trees show it; the first use recorded wins.
class PageUse {
public:
    enum class Kind : uint8_t { None, Header, Definition, Data, Index, UsageMap, LongValue };

    explicit PageUse(uint32_t pageCount) : kinds_(pageCount, Kind::None), tables_(pageCount, 0) {}

    // Pages beyond the file are ignored, so a damaged pointer cannot index past the vectors. An
    // existing mark is never replaced.
    void mark(uint32_t page, Kind kind, uint32_t table = 0)
    {
        if (page < kinds_.size() && kinds_[page] == Kind::None) {
            kinds_[page] = kind;
            tables_[page] = table;
        }
    }
    // Marks the page holding the map's own row as well as any pages holding its bits.
    void markMap(const UsageMap& map, RowId where, uint32_t table)
    {
        mark(where.page, Kind::UsageMap, table);
        for (uint32_t page : map.bitmapPages())
            mark(page, Kind::UsageMap, table);
    }

    Kind kind(uint32_t page) const { return kinds_.at(page); }
    uint32_t table(uint32_t page) const { return tables_.at(page); }

    static const char* name(Kind kind)
    {
        switch (kind) {
        case Kind::Header: return "the header or the global page map";
        case Kind::Definition: return "a table definition page";
        case Kind::Data: return "a data page";
        case Kind::Index: return "an index page";
        case Kind::UsageMap: return "a usage map page";
        case Kind::LongValue: return "a long-value page";
        case Kind::None: break;
        }
        return "unused";
    }

private:
    std::vector<Kind> kinds_;
    std::vector<uint32_t> tables_;  // TDEF page of the table the use belongs to (0: none)
};

// The owned-pages usage map of a table against the data pages naming it.
void checkOwnedPages(const PageFile& file, const PageCensus& census, const UsageMap* global, const TableDef& table,
                     PageUse& use, Reporter& report)
{
    UsageMap map;
    try {
        map = UsageMap::read(file, table.ownedMap);
    } catch (const Error& e) {
        report.add(table.ownedMap.page, "owned-pages usage map cannot be read: " + std::string(e.what()));
        return;
    }
    use.markMap(map, table.ownedMap, table.tdefPage);
    map.forEach([&](uint32_t page) {
        if (!census.inFile(page))
            report.add(page, "in the table's usage map but outside the file");
        else if (census.isDataPageOf(page, table.tdefPage))
            use.mark(page, PageUse::Kind::Data, table.tdefPage);
        else
            report.add(page, "in the table's usage map but not a data page of the table (" +
                                 typeText(census.type(page)) + ", owner " + std::to_string(census.owner(page)) + ")");
        return true;
    });
    // A page left naming the table but marked free in the global map is not reported. It no longer
    // belongs to anything.
    for (uint32_t page : census.dataPagesOf(table.tdefPage))
        if (!map.contains(page) && !(global && global->contains(page)))
            report.add(page, "data page naming the table as owner is missing from the table's usage map");
    try {
        use.markMap(UsageMap::read(file, table.freeMap), table.freeMap, table.tdefPage);
    } catch (const Error& e) {
        report.add(table.freeMap.page, "free-space usage map cannot be read: " + std::string(e.what()));
    }
}

// Foreign-key indexes name the other table's definition page.
void checkForeignKeys(const PageCensus& census, const TableDef& table, Reporter& report)
{
    // Each foreign key's page is checked only for being in the file and having the
    // table-definition type. The other table itself is not read.
    for (const LogicalIndexDef& index : table.logicalIndexes) {
        if (!index.isForeignKey())
            continue;
        const uint32_t page = index.otherTablePage;
        if (!census.inFile(page))
            report.add(std::nullopt, "index " + index.name + ": foreign key names page " + std::to_string(page) +
                                         " as the other table's definition, outside the file");
        else if (census.type(page) != uint8_t(PageType::TableDefinition))
            report.add(page, "index " + index.name + ": foreign key names this page as the other table's "
                                                     "definition, but it is a page " +
                                 typeText(census.type(page)));
    }
}

// Memo/OLE pointers of the live rows: each lands on a long-value page of
// the file, listed in the column's own usage map when it has one.
class LongValuePointers {
public:
    // Reads the usage maps of each long-value column that keeps its own, marking the map pages and
    // the LVAL data pages in them. A column with no own map is still checked, with map left empty.
    // A map that cannot be read is reported, and its column is checked without it.
    LongValuePointers(const PageFile& file, const PageCensus& census, const TableDef& table, PageUse& use,
                      Reporter& report)
        : file_(file), census_(census), table_(table), use_(use), report_(report), page_(file.pageSize())
    {
        for (size_t i = 0; i < table.columns.size(); ++i) {
            if (!table.columns[i].isLongValue())
                continue;
            Column column{i, std::nullopt};
            for (const ColumnUsageMaps& maps : table.columnMaps) {
                if (maps.columnNumber != table.columns[i].number || maps.ownedMap.page == 0)
                    continue;  // page 0: the column keeps no map of its own
                try {
                    column.map = UsageMap::read(file, maps.ownedMap);
                    use.markMap(*column.map, maps.ownedMap, table.tdefPage);
                    column.map->forEach([&](uint32_t page) {
                        if (census.isDataPageOf(page, kLvalOwner))
                            use.mark(page, PageUse::Kind::LongValue, table.tdefPage);
                        return true;
                    });
                    if (maps.freeMap.page != 0)
                        use.markMap(UsageMap::read(file, maps.freeMap), maps.freeMap, table.tdefPage);
                } catch (const Error& e) {
                    report.add(std::nullopt, "column " + table.columns[i].name +
                                                 ": usage map cannot be read: " + std::string(e.what()));
                }
            }
            columns_.push_back(std::move(column));
        }
    }

    bool empty() const { return columns_.empty(); }

    void check(TableScan& scan)
    {
        scan.codec().cells(scan.rowBytes(), scan.rowId(), cells_);
        for (const Column& column : columns_) {
            const RowCell& cell = cells_.at(column.index);
            // Only byte cells long enough for a long-value header can hold a pointer. Inline
            // values and zero lengths point nowhere and are skipped.
            if (cell.kind != RowCell::Kind::Bytes || cell.bytes.size() < kLongValueHeaderSize)
                continue;
            const uint32_t header = loadU32(cell.bytes.data());
            if ((header & kLongValueInline) != 0 || (header & kLongValueLengthMask) == 0)
                continue;
            const std::string what =
                "row " + rowText(scan.rowId()) + ": column " + table_.columns[column.index].name + ": long value ";
            // A one-row value is its first LVAL row; a chain's rows each
            // start with the pointer to the next, until the length is read.
            const bool chain = (header & kLongValueSingle) == 0;
            uint64_t remaining = header & kLongValueLengthMask;
            // A pointer packs the page in its upper 24 bits and the row in its low 8. For example,
            // 76803 is page 300, row 3.
            uint32_t pointer = loadU32(cell.bytes.data() + 4);
            std::unordered_set<uint32_t> seen;
            while (true) {
                const uint32_t page = pointer >> 8;
                if (!landsWell(page, what, column))
                    break;
                if (!chain)
                    break;
                // The pointers already followed are remembered, so a chain that loops back is
                // reported instead of followed forever.
                if (!seen.insert(pointer).second) {
                    report_.add(page, what + "chain comes back to row " + std::to_string(pointer & 0xFF));
                    break;
                }
                std::span<const uint8_t> row;
                try {
                    file_.read(page, page_);
                    row = DataPage(file_.format(), page_, file_.path(), page).row(uint16_t(pointer & 0xFF));
                } catch (const Error& e) {
                    report_.add(page, what + "chain row cannot be read: " + e.what());
                    break;
                }
                if (row.size() < 4) {
                    report_.add(page, what + "chain row " + std::to_string(pointer & 0xFF) + " holds no next pointer");
                    break;
                }
                // Each chain row is a 4-byte next pointer followed by data. For a value of 5000
                // bytes in rows of 2000 data bytes, 3000 and then 1000 remain, and the third row,
                // holding at least 1000, ends the chain.
                const uint64_t chunk = row.size() - 4;
                if (chunk >= remaining)
                    break;
                remaining -= chunk;
                pointer = loadU32(row.data());
            }
        }
    }

private:
    struct Column {
        size_t index;
        std::optional<UsageMap> map;
    };

    // Checks one page a value's pointer names; false when it is not a
    // long-value page (reported).
    bool landsWell(uint32_t page, const std::string& what, const Column& column)
    {
        if (!census_.inFile(page)) {
            report_.add(std::nullopt, what + "points at page " + std::to_string(page) + ", outside the file");
            return false;
        }
        // A long value may sit on a page owned by the long-value owner or on one of the table's
        // own data pages.
        if (!census_.isDataPageOf(page, kLvalOwner) && !census_.isDataPageOf(page, table_.tdefPage)) {
            report_.add(page, what + "points at a page that is not a long-value page (" + typeText(census_.type(page)) +
                                  ", owner " + std::to_string(census_.owner(page)) + ")");
            return false;
        }
        use_.mark(page, PageUse::Kind::LongValue, table_.tdefPage);
        // This is checked only for columns that keep their own usage map.
        if (column.map && !column.map->contains(page))
            report_.add(page, what + "points at a page missing from the column's usage map");
        return true;
    }

    const PageFile& file_;
    const PageCensus& census_;
    const TableDef& table_;
    PageUse& use_;
    Reporter& report_;
    std::vector<Column> columns_;
    std::vector<RowCell> cells_;
    std::vector<uint8_t> page_;  // the page of a chain row
};

// The global page map against what the tables use.
void checkGlobalMap(const PageCensus& census, const UsageMap& global, const PageUse& use,
                    const std::unordered_map<uint32_t, std::string>& names, CheckReport& report)
{
    Reporter problems(report.problems, "", IndexChecker::kMaxProblemsPerIndex);
    Reporter warnings(report.warnings, "", IndexChecker::kMaxProblemsPerIndex, "pages marked used that nothing uses");
    for (uint32_t page = 0; page < census.pageCount(); ++page) {
        const bool free = global.contains(page);
        const PageUse::Kind kind = use.kind(page);
        if (kind != PageUse::Kind::None && free) {
            const auto name = names.find(use.table(page));
            problems.add(page, std::string(PageUse::name(kind)) +
                                   (name != names.end() ? " of table " + name->second : std::string()) +
                                   " is marked free in the global page map");
        } else if (kind == PageUse::Kind::None && !free) {
            warnings.add(page, "marked used in the global page map, but nothing uses it (" +
                                   typeText(census.type(page)) + ")");
        }
    }
}

}  // namespace

// The order is fixed: census, header marks, global map, each table's pages and rows, and finally
// the global comparison, which needs every mark. Since the first mark wins, a page claimed twice
// keeps the kind recorded first.
CheckReport checkDatabase(Database& db)
{
    CheckReport report;
    const PageFile& file = db.pageFile();
    const PageCensus census(file);
    PageUse use(census.pageCount());
    // Page 0 is the header and page 1 holds the global map's row, so both are in use before any
    // table is looked at.
    use.mark(0, PageUse::Kind::Header);
    use.mark(1, PageUse::Kind::Header);

    std::optional<UsageMap> global;
    try {
        global = UsageMap::global(file);
        // A large file's global map keeps its bits on pages of their own;
        // those pages are in use, like any table's map pages.
        use.markMap(*global, RowId{1, 0}, 0);
    } catch (const Error& e) {
        report.problems.push_back("global page map: " + std::string(e.what()));
    }

    IndexChecker checker(file);
    std::unordered_map<uint32_t, std::string> names;  // by TDEF page
    for (const CatalogEntry& entry : db.catalog().entries()) {
        // The names map skips catalog entries that repeat a TDEF page, so a table is checked once.
        // It also gives the global check its table names.
        if (!entry.isTable() || !names.emplace(entry.tdefPage(), entry.name).second)
            continue;
        const std::string prefix = "table " + entry.name + ": ";
        std::shared_ptr<const TableDef> def;
        try {
            def = db.tableDefAt(entry.tdefPage());
        } catch (const Error& e) {
            report.problems.push_back(prefix + "definition cannot be read: " + e.what());
            continue;
        }
        const TableDef& table = *def;
        for (uint32_t page : table.tdefPages)
            use.mark(page, PageUse::Kind::Definition, table.tdefPage);
        // This reporter's cap and summary cover one table's page and map problems. Its summary
        // line is written at the end of each iteration.
        Reporter pages(report.problems, prefix, IndexChecker::kMaxProblemsPerIndex);
        checkOwnedPages(file, census, global ? &*global : nullptr, table, use, pages);
        checkForeignKeys(census, table, pages);
        for (const RealIndexDef& index : table.realIndexes) {
            try {
                use.markMap(UsageMap::read(file, index.usageMap), index.usageMap, table.tdefPage);
            } catch (const Error& e) {
                pages.add(index.usageMap.page, "index " + indexName(table, index) +
                                                   ": usage map cannot be read: " + std::string(e.what()));
            }
        }
        try {
            LongValuePointers longValues(file, census, table, use, pages);
            TableVisit visit;
            // Row-count and key checks apply to user tables only. For other tables, every index
            // entry is accepted against its row's key.
            visit.rowCountKept = entry.isUserTable();
            visit.keysComputed = entry.isUserTable();
            visit.onIndexPage = [&](uint32_t page) { use.mark(page, PageUse::Kind::Index, table.tdefPage); };
            // The row callback is set only when the table has long-value columns, so other tables
            // skip the cell decoding.
            if (!longValues.empty())
                visit.onRow = [&](TableScan& scan) { longValues.check(scan); };
            report.liveRows[entry.name] = checker.checkTable(table, report.problems, visit);
        } catch (const Error& e) {
            report.problems.push_back(prefix + e.what());
        }
    }
    // Without a readable global map, page use is recorded but not compared.
    if (global)
        checkGlobalMap(census, *global, use, names, report);
    return report;
}

}  // namespace jet
