#include "jet/check.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "jet/database.h"
#include "jet/format/error.h"
#include "jet/index/index.h"
#include "jet/storage/page_file.h"
#include "jet/table/table_def.h"
#include "jet/table/table_scan.h"

namespace jet {

namespace {

std::string rowText(RowId r) { return std::to_string(r.page) + ":" + std::to_string(r.row); }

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

// Problem lines of one index (or table), capped.
class Reporter {
public:
    Reporter(std::vector<std::string>& out, std::string prefix, size_t limit)
        : out_(out), prefix_(std::move(prefix)), limit_(limit)
    {
    }
    ~Reporter()
    {
        if (count_ > limit_)
            out_.push_back(prefix_ + "... and " + std::to_string(count_ - limit_) + " more problems");
    }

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
    size_t count_ = 0;
};

// Keys packed in one buffer: a big table's keys without one allocation each.
class KeyList {
public:
    struct Item {
        uint32_t offset;
        uint32_t length;
        RowId row;
    };

    void add(std::span<const uint8_t> key, RowId row)
    {
        items_.push_back(Item{uint32_t(bytes_.size()), uint32_t(key.size()), row});
        bytes_.insert(bytes_.end(), key.begin(), key.end());
    }

    std::span<const uint8_t> key(const Item& item) const { return {bytes_.data() + item.offset, item.length}; }

    void sort()
    {
        std::sort(items_.begin(), items_.end(), [&](const Item& a, const Item& b) {
            return compareIndexKeys(key(a), a.row, key(b), b.row) < 0;
        });
    }

    const std::vector<Item>& items() const { return items_; }

private:
    std::vector<uint8_t> bytes_;
    std::vector<Item> items_;
};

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
          onEntry_(std::move(onEntry))
    {
    }

    void run(uint32_t root)
    {
        visit(root, 0, 0);
        checkLinks();
    }

private:
    std::optional<IndexEntry> visit(uint32_t number, int depth, uint32_t parent)
    {
        if (depth > kMaxIndexDepth) {
            report_.add(number, "tree deeper than " + std::to_string(kMaxIndexDepth) + " levels");
            return std::nullopt;
        }
        if (number == 0 || number >= file_.pageCount()) {
            report_.add(parent, "child page " + std::to_string(number) + " is outside the file");
            return std::nullopt;
        }
        if (!seen_.insert(number).second) {
            report_.add(number, "page reached twice in the tree");
            return std::nullopt;
        }
        IndexPage page;
        try {
            page = codec_.decode(file_.read(number), number);
        } catch (const CorruptError& e) {
            report_.add(number, e.message());
            return std::nullopt;
        }
        checkPage(number, page, depth, parent);
        if (page.isLeaf()) {
            if (leafDepth_ < 0)
                leafDepth_ = depth;
            else if (depth != leafDepth_)
                report_.add(number, "leaf at depth " + std::to_string(depth) + ", others at " +
                                        std::to_string(leafDepth_));
            if (page.entries.empty() && depth > 0)
                report_.add(number, "empty leaf page in the tree");
            for (const IndexEntry& e : page.entries)
                onEntry_(e, number);
            if (page.entries.empty())
                return std::nullopt;
            return page.entries.back();
        }

        const size_t children = page.entries.size() + (page.tail != 0 ? 1 : 0);
        if (children == 0)
            report_.add(number, "node page without children");
        else if (page.tail == 0 && page.entries.size() >= 2)
            report_.add(number, "node page with " + std::to_string(children) + " children has no tail");
        else if (page.tail != 0 && page.entries.empty())
            report_.add(number, "node page holds its only child in the tail field");

        std::optional<IndexEntry> last;
        for (const IndexEntry& e : page.entries) {
            const std::optional<IndexEntry> childLast = visit(e.child, depth + 1, number);
            if (childLast && (childLast->key != e.key || childLast->row != e.row))
                report_.add(number, "entry for child " + std::to_string(e.child) + " (" + hexText(e.key) + " " +
                                        rowText(e.row) + ") is not the child's last entry (" +
                                        hexText(childLast->key) + " " + rowText(childLast->row) + ")");
            last = e;
        }
        if (page.tail != 0)
            last = visit(page.tail, depth + 1, number);
        if (last)
            last->child = 0;
        return last;
    }

    void checkPage(uint32_t number, const IndexPage& page, int depth, uint32_t parent)
    {
        if (page.owner != table_.tdefPage)
            report_.add(number, "owner is page " + std::to_string(page.owner) + ", not the table's TDEF page " +
                                    std::to_string(table_.tdefPage));
        const size_t pointerBytes = page.isLeaf() ? 4 : 8;
        size_t used = 0;
        for (size_t i = 0; i < page.entries.size(); ++i)
            used += page.entries[i].key.size() + pointerBytes - (i == 0 ? 0 : page.storedPrefixLength);
        const size_t expected = codec_.capacity() - std::min(used, codec_.capacity());
        if (page.storedFreeSpace != expected)
            report_.add(number, "free space field is " + std::to_string(page.storedFreeSpace) + ", the entries leave " +
                                    std::to_string(expected));
        if (levels_.size() <= size_t(depth))
            levels_.resize(depth + 1);
        levels_[depth].push_back(LevelPage{number, page.prev, page.next, parent});
    }

    // Leaves form one list across the index; node pages are checked only
    // among the children of one parent.
    void checkLinks()
    {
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
    std::unordered_set<uint32_t> seen_;
    std::vector<std::vector<LevelPage>> levels_;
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

void compareIndex(const PageFile& file, const TableDef& table, Expectation& exp,
                  const std::vector<RowId>& liveRows, std::vector<std::string>& problems)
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
        if (previous && compareIndexEntries(*previous, e) >= 0)
            report.add(page, "entry " + hexText(e.key) + " " + rowText(e.row) + " is not after the entry before it");
        previous = e;
        while (next < items.size() && compareIndexKeys(exp.keyed.key(items[next]), items[next].row, e.key, e.row) < 0)
            missing.push_back(next++);
        if (next < items.size() && compareIndexKeys(exp.keyed.key(items[next]), items[next].row, e.key, e.row) == 0) {
            ++next;
            return;
        }
        strayEntries.emplace_back(e, page);
    });
    walk.run(exp.index->rootPage);
    while (next < items.size())
        missing.push_back(next++);

    // Classify what did not pair up.
    std::sort(exp.unkeyed.begin(), exp.unkeyed.end());
    std::sort(exp.skipped.begin(), exp.skipped.end());
    std::vector<RowId> missingRows;
    for (size_t i : missing)
        missingRows.push_back(items[i].row);
    std::sort(missingRows.begin(), missingRows.end());
    std::vector<bool> missingUsed(missingRows.size(), false);
    std::vector<bool> unkeyedUsed(exp.unkeyed.size(), false);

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
            const auto item =
                std::find_if(missing.begin(), missing.end(), [&](size_t m) { return items[m].row == row; });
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
    for (size_t i = 0; i < missingRows.size(); ++i)
        if (!missingUsed[i])
            report.add(std::nullopt, "row " + rowText(missingRows[i]) + " has no entry");
    for (size_t i = 0; i < exp.unkeyed.size(); ++i)
        if (!unkeyedUsed[i])
            report.add(std::nullopt, "row " + rowText(exp.unkeyed[i]) + " has no entry");
}

}  // namespace

void IndexChecker::checkTable(const TableDef& table, std::vector<std::string>& problems) const
{
    std::vector<Expectation> expectations;
    for (const RealIndexDef& index : table.realIndexes) {
        try {
            expectations.push_back(Expectation{&index, IndexKeyLayout(file_, table, index), {}, {}, {}});
        } catch (const Error& e) {
            problems.push_back("table " + table.name + ": index " + indexName(table, index) + ": " + e.message());
        }
    }

    std::vector<RowId> liveRows;
    try {
        TableScan scan(file_, table);
        while (scan.next()) {
            const RowId id = scan.rowId();
            liveRows.push_back(id);
            for (Expectation& exp : expectations) {
                if (exp.layout.skipsRow(scan.values())) {
                    exp.skipped.push_back(id);
                    continue;
                }
                if (!exp.layout.canEncode()) {
                    exp.unkeyed.push_back(id);
                    continue;
                }
                try {
                    exp.keyed.add(exp.layout.keyOf(scan.values()), id);
                } catch (const UnsupportedError&) {
                    exp.unkeyed.push_back(id);
                }
            }
        }
    } catch (const Error& e) {
        problems.push_back("table " + table.name + ": rows cannot be read: " + e.what());
        return;
    }
    std::sort(liveRows.begin(), liveRows.end());
    if (liveRows.size() != table.rowCount)
        problems.push_back("table " + table.name + ": row count is " + std::to_string(table.rowCount) + ", " +
                           std::to_string(liveRows.size()) + " rows are live");

    for (Expectation& exp : expectations) {
        try {
            compareIndex(file_, table, exp, liveRows, problems);
        } catch (const Error& e) {
            problems.push_back("table " + table.name + ": index " + indexName(table, *exp.index) + ": " + e.what());
        }
    }
}

void IndexChecker::checkTree(const TableDef& table, const RealIndexDef& index, std::vector<std::string>& problems,
                             std::vector<IndexEntry>* entries) const
{
    Reporter report(problems, "table " + table.name + ": index " + indexName(table, index) + ": ",
                    kMaxProblemsPerIndex);
    std::optional<IndexEntry> previous;
    TreeWalk walk(file_, table, report, [&](const IndexEntry& e, uint32_t page) {
        if (previous && compareIndexEntries(*previous, e) >= 0)
            report.add(page, "entry " + hexText(e.key) + " " + rowText(e.row) + " is not after the entry before it");
        previous = e;
        if (entries)
            entries->push_back(e);
    });
    walk.run(index.rootPage);
}

std::vector<std::string> checkDatabase(Database& db)
{
    std::vector<std::string> problems;
    IndexChecker checker(db.pageFile());
    for (const std::string& name : db.tableNames()) {
        try {
            checker.checkTable(*db.tableDef(name), problems);
        } catch (const Error& e) {
            problems.push_back("table " + name + ": " + e.what());
        }
    }
    return problems;
}

}  // namespace jet
