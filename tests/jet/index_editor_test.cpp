/*
 * Checks that deleting rows keeps a table's indexes in agreement with its rows, each test working
 * on a copy of a test file. deleteRows stages each real index's entries through its own
 * IndexEditor, marks the data rows, then commits every editor. Each test reopens the file and
 * requires checkDatabase to report no problems. Leaf pages emptied by a deletion must show up in
 * the global usage map, while an emptied index keeps its root page as an empty leaf that is still
 * in use. Entries can be staged by key or by row pointer, and staged removals reach the file only
 * through commit().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "jet/check.h"
#include "jet/database.h"
#include "jet/index/index.h"
#include "jet/index/index_editor.h"
#include "jet/storage/usage_map.h"
#include "jet/table/row_deleter.h"
#include "jet/table/table_scan.h"
#include "tests/jet/index_test_support.h"

namespace {

using indextest::copyOf;
using indextest::realIndexNamed;

// Puts each problem on its own line, so a failing comparison against "" lists them one by one.
std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

// Row ids of the live rows, in scan order.
std::vector<jet::RowId> liveRows(jet::Database& db, const jet::TableDef& table)
{
    std::vector<jet::RowId> rows;
    jet::TableScan scan(db.pageFile(), table);
    while (scan.next())
        rows.push_back(scan.rowId());
    return rows;
}

// Deletes `rows` of `table` the way the engine does: every index's entries
// staged first (one leaf pass each), then the data pages, then the indexes.
void deleteRows(jet::Database& db, const jet::TableDef& table, const std::vector<jet::RowId>& rows)
{
    // The editors are kept in unique_ptr so each one survives the data-page deletion and is
    // committed only afterwards.
    std::vector<std::unique_ptr<jet::IndexEditor>> editors;
    for (const jet::RealIndexDef& index : table.realIndexes) {
        editors.push_back(std::make_unique<jet::IndexEditor>(db.pageFile(), table, index));
        editors.back()->stageRows(rows);
    }
    jet::deleteRowData(db.pageFile(), table, rows);
    for (auto& e : editors)
        e->commit();
}

struct Subset {
    const char* name;
    // take(i, n) decides whether the row at scan position i of n rows is deleted.
    std::function<bool(size_t i, size_t n)> take;
};

// "every other row" takes odd positions: for n = 5 that is 1 and 3. In a table with a single row,
// "the first and the last row" both pick that same one row.
const Subset kSubsets[] = {
    {"every row", [](size_t, size_t) { return true; }},
    {"every other row", [](size_t i, size_t) { return i % 2 == 1; }},
    {"the first and the last row", [](size_t i, size_t n) { return i == 0 || i + 1 == n; }},
};

// Deleting rows of every indexed table of every test file leaves indexes that
// agree with the rows; emptied pages are given back.
TEST(IndexEditor, KeepsEveryIndexOfEveryTestFileRightWhenRowsGo)
{
    REQUIRE_JET_TESTDATA(data);
    for (const Subset& subset : kSubsets) {
        for (const auto& source : testsupport::jetTestFiles()) {
            SCOPED_TRACE(source.filename().string() + ": " + subset.name);
            testsupport::TempDir dir;
            const auto path = copyOf(data, source.filename().string(), dir);
            std::vector<std::string> tables;
            {
                auto db = jet::Database::open(path, jet::OpenMode::ReadWrite);
                for (const std::string& name : db->tableNames()) {
                    const auto table = db->tableDef(name);
                    // Tables without real indexes are skipped and left out of tables, so the root
                    // checks below never look at them.
                    if (table->realIndexes.empty())
                        continue;
                    const std::vector<jet::RowId> all = liveRows(*db, *table);
                    std::vector<jet::RowId> doomed;
                    for (size_t i = 0; i < all.size(); ++i)
                        if (subset.take(i, all.size()))
                            doomed.push_back(all[i]);
                    deleteRows(*db, *table, doomed);
                    tables.push_back(name);
                }
            }
            auto db = jet::Database::open(path);
            EXPECT_EQ(joined(jet::checkDatabase(*db).problems), "");
            // Only when every row is gone must each index collapse to a root that is an empty
            // leaf. That root page must still count as in use, not free.
            if (std::string(subset.name) == "every row") {
                const jet::UsageMap freePages = jet::UsageMap::global(db->pageFile());
                for (const std::string& name : tables) {
                    const auto table = db->tableDef(name);
                    for (const jet::RealIndexDef& index : table->realIndexes) {
                        const jet::IndexTree tree(db->pageFile(), *table, index);
                        const jet::IndexPage root = tree.readPage(tree.rootPage());
                        EXPECT_TRUE(root.isLeaf()) << name;
                        EXPECT_TRUE(root.entries.empty()) << name;
                        EXPECT_FALSE(freePages.contains(tree.rootPage())) << name;
                    }
                }
            }
        }
    }
}

// The leaves of a two-level index, and the rows of each.
std::vector<std::pair<uint32_t, std::vector<jet::RowId>>> leavesOf(jet::Database& db, const jet::TableDef& table,
                                                                 const jet::RealIndexDef& index)
{
    // Pairs each leaf's page number with its entries' rows, in the order forEachLeaf visits the
    // leaves.
    std::vector<std::pair<uint32_t, std::vector<jet::RowId>>> leaves;
    jet::IndexTree(db.pageFile(), table, index).forEachLeaf([&](uint32_t number, const jet::IndexPage& page) {
        std::vector<jet::RowId> rows;
        for (const auto& e : page.entries)
            rows.push_back(e.row);
        leaves.emplace_back(number, rows);
        return true;
    });
    return leaves;
}

struct LeafCase {
    const char* name;
    // Picks the rows to delete from the index's leaves.
    std::vector<jet::RowId> (*pick)(const std::vector<std::pair<uint32_t, std::vector<jet::RowId>>>& leaves);
    // Whether the case is expected to empty at least one leaf page, so that the page is given
    // back.
    bool freesALeaf;
};

// The middle leaf is the one at index size / 2: with 3 leaves that is index 1, and with exactly 2
// leaves it is also the last leaf. Single-entry cases expect no leaf to be freed. "all but one
// leaf" keeps only the last leaf.
const LeafCase kLeafCases[] = {
    {"first entry of a middle leaf", [](const auto& l) { return std::vector{l[l.size() / 2].second.front()}; }, false},
    {"last entry of a middle leaf", [](const auto& l) { return std::vector{l[l.size() / 2].second.back()}; }, false},
    {"last entry of the last leaf (the tail child)", [](const auto& l) { return std::vector{l.back().second.back()}; },
     false},
    {"last entry of the first leaf", [](const auto& l) { return std::vector{l.front().second.back()}; }, false},
    {"a whole middle leaf", [](const auto& l) { return l[l.size() / 2].second; }, true},
    {"the whole first leaf", [](const auto& l) { return l.front().second; }, true},
    {"the whole last leaf (the tail child)", [](const auto& l) { return l.back().second; }, true},
    {"all but one leaf", [](const auto& l) {
         std::vector<jet::RowId> rows;
         for (size_t i = 0; i + 1 < l.size(); ++i)
             rows.insert(rows.end(), l[i].second.begin(), l[i].second.end());
         return rows;
     },
     true},
};

struct TreeFile {
    const char* file;
    const char* table;
    const char* index;
};

// Two-level trees: Jet 3 Long and text keys, Jet 4 descending Long keys.
const TreeFile kTrees[] = {
    {"nwind.mdb", "Orders", "PrimaryKey"},
    {"nwind.mdb", "Customers", "CompanyName"},
    {"compIndexTestV2000.mdb", "Table1", "CD_AGENTE"},
    {"testIndexCodesV1997.mdb", "Table1", "PrimaryKey"},
};

TEST(IndexEditor, FixesParentsLinksAndTailsAroundLeafEdges)
{
    REQUIRE_JET_TESTDATA(data);
    for (const TreeFile& t : kTrees) {
        for (const LeafCase& c : kLeafCases) {
            SCOPED_TRACE(std::string(t.file) + " " + t.table + "." + t.index + ": " + c.name);
            testsupport::TempDir dir;
            const auto path = copyOf(data, t.file, dir);
            std::vector<uint32_t> leafPagesBefore;
            std::vector<jet::RowId> doomed;
            {
                auto db = jet::Database::open(path, jet::OpenMode::ReadWrite);
                const auto table = db->tableDef(t.table);
                const auto leaves = leavesOf(*db, *table, realIndexNamed(*table, t.index));
                // At least two leaves are needed, so that the first-leaf and last-leaf cases touch
                // different pages.
                ASSERT_GE(leaves.size(), 2u);
                for (const auto& l : leaves)
                    leafPagesBefore.push_back(l.first);
                doomed = c.pick(leaves);
                deleteRows(*db, *table, doomed);
            }
            auto db = jet::Database::open(path);
            EXPECT_EQ(joined(jet::checkDatabase(*db).problems), "");
            const auto table = db->tableDef(t.table);
            const auto leaves = leavesOf(*db, *table, realIndexNamed(*table, t.index));
            // Freed pages are the leaves from before that no longer appear among the leaves. There
            // must be some exactly when the case says so, and each must be marked free in the
            // global usage map.
            std::vector<uint32_t> freed;
            for (uint32_t page : leafPagesBefore)
                if (std::none_of(leaves.begin(), leaves.end(), [&](const auto& l) { return l.first == page; }))
                    freed.push_back(page);
            EXPECT_EQ(!freed.empty(), c.freesALeaf);
            const jet::UsageMap freePages = jet::UsageMap::global(db->pageFile());
            for (uint32_t page : freed)
                EXPECT_TRUE(freePages.contains(page)) << "page " << page << " not given back";
        }
    }
}

// One row at a time, found by key (a descent) or by row pointer (a leaf
// walk), until the table is empty.
TEST(IndexEditor, RemovesSingleEntriesByKeyAndByRow)
{
    REQUIRE_JET_TESTDATA(data);
    testsupport::TempDir dir;
    const auto path = copyOf(data, "nwind.mdb", dir);
    {
        auto db = jet::Database::open(path, jet::OpenMode::ReadWrite);
        const auto table = db->tableDef("Customers");
        std::vector<std::pair<jet::RowId, std::vector<jet::Value>>> rows;
        jet::TableScan scan(db->pageFile(), *table);
        while (scan.next())
            rows.emplace_back(scan.rowId(), scan.values());
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& [row, values] = rows[i];
            for (const jet::RealIndexDef& index : table->realIndexes) {
                jet::IndexEditor editor(db->pageFile(), *table, index);
                const jet::IndexKeyLayout layout(db->pageFile(), *table, index);
                // Odd positions are staged by row pointer and even positions by the key built from
                // the row's values. Staging the same row a second time must find nothing, so an
                // entry is never taken out twice.
                const bool found = i % 2 ? editor.stageRow(row) : editor.stageEntry(layout.keyOf(values), row);
                EXPECT_TRUE(found);
                EXPECT_FALSE(editor.stageRow(row));
                editor.commit();
            }
            // Here each index is committed before its row's data is deleted, the opposite order to
            // deleteRows.
            jet::deleteRowData(db->pageFile(), *table, std::vector{row});
            // The full index check runs at i = 0, 23, 46 and so on, not after every row.
            if (i % 23 == 0) {
                std::vector<std::string> problems;
                // The Database caches the definition; the row count is read afresh.
                const jet::TableDef fresh = jet::TableDef::read(db->pageFile(), table->tdefPage, "Customers");
                jet::IndexChecker(db->pageFile()).checkTable(fresh, problems);
                ASSERT_EQ(joined(problems), "") << "after " << i + 1 << " rows";
            }
        }
    }
    auto db = jet::Database::open(path);
    EXPECT_EQ(joined(jet::checkDatabase(*db).problems), "");
    EXPECT_EQ(db->tableDef("Customers")->rowCount, 0u);
}

// Nothing staged reaches the file until commit(); discard() drops it.
TEST(IndexEditor, WritesNothingBeforeCommit)
{
    REQUIRE_JET_TESTDATA(data);
    testsupport::TempDir dir;
    const auto path = copyOf(data, "nwind.mdb", dir);
    auto db = jet::Database::open(path, jet::OpenMode::ReadWrite);
    const auto table = db->tableDef("Orders");
    const jet::RealIndexDef& index = realIndexNamed(*table, "OrderDate");
    const auto before = jet::IndexTree(db->pageFile(), *table, index).entries();
    jet::IndexEditor editor(db->pageFile(), *table, index);
    // stageRows returns how many entries it staged, which must be one for each live row. Straight
    // afterwards, the tree on file must be unchanged.
    EXPECT_EQ(editor.stageRows(liveRows(*db, *table)), before.size());
    EXPECT_EQ(jet::IndexTree(db->pageFile(), *table, index).entries(), before);
    editor.discard();
    // Calling commit() after discard() finds nothing left to write, so the entries must still be
    // exactly the ones from before.
    editor.commit();
    EXPECT_EQ(jet::IndexTree(db->pageFile(), *table, index).entries(), before);
}

}  // namespace
