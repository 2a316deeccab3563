/*
 * Checks the index code against the real test files and against damaged copies of them. Keys
 * computed from each row must equal the keys Access stored, and each entry must be found again by
 * key, by row and by equality lookup. Every index page must survive a decode and re-encode, and
 * `jet-tool check` must report "ok" on each file. Finally, one leaf of a writable copy is damaged
 * in several ways, and both `checkDatabase` and the tool must name the damage. The damage test
 * writes inside an inner scope so that the writable database is closed before the copy is reopened
 * for checking.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "jet/check.h"
#include "jet/database.h"
#include "jet/index/index.h"
#include "jet/storage/page_file.h"
#include "jet/table/table_scan.h"
#include "tests/jet/index_test_support.h"

namespace {

using indextest::copyOf;
using indextest::realIndexNamed;

// Every index entry Access wrote in the test files carries exactly the key
// our codec computes from its row: every column type that is indexed there
// (Byte, Integer, Long, Currency, Single, Double, Date/Time, Boolean, GUID,
// Text in both General orders, ascending and descending, compound keys).
TEST(IndexKeys, EqualTheStoredKeyOfEveryEntryOfTheTestFiles)
{
    // Binds `data` to the test data directory, which later tests join with file names as `data /
    // file`.
    REQUIRE_JET_TESTDATA(data);
    // Counts the entries verified per column type, so the last loop can require that each listed
    // type was exercised at least once.
    std::map<jet::ColumnType, size_t> verified;
    for (const auto& path : testsupport::jetTestFiles()) {
        auto db = jet::Database::open(path);
        for (const std::string& name : db->tableNames()) {
            const auto table = db->tableDef(name);
            for (const jet::RealIndexDef& index : table->realIndexes) {
                SCOPED_TRACE(path.filename().string() + " " + name + " index " + std::to_string(index.number));
                const jet::IndexKeyLayout layout(db->pageFile(), *table, index);
                // Every real index in the test files must be encodable; if one is not, `reason()`
                // says why.
                ASSERT_TRUE(layout.canEncode()) << layout.reason();
                // Keyed by row pointer, so each row gets one key; rows the layout skips get none,
                // which is why the entry count must equal the map size.
                std::map<jet::RowId, std::vector<uint8_t>> keys;
                jet::TableScan scan(db->pageFile(), *table);
                while (scan.next())
                    if (!layout.skipsRow(scan.values()))
                        keys[scan.rowId()] = layout.keyOf(scan.values());
                const std::vector<jet::IndexEntry> entries = jet::IndexTree(db->pageFile(), *table, index).entries();
                // Equal sizes, together with every entry finding its row's key below, make stored
                // entries and computed keys match one to one.
                ASSERT_EQ(entries.size(), keys.size());
                for (const jet::IndexEntry& e : entries) {
                    ASSERT_TRUE(keys.count(e.row)) << e.row.page << ":" << int(e.row.row);
                    ASSERT_EQ(e.key, keys[e.row]) << "row " << e.row.page << ":" << int(e.row.row);
                }
                // In a compound key, each column's type is credited with all the entries of the
                // index.
                for (const jet::KeyColumn& c : layout.columns())
                    verified[c.type] += entries.size();
            }
        }
    }
    // Any type in this list that no test file indexes would leave its count at zero and fail here.
    for (jet::ColumnType t : {jet::ColumnType::Byte, jet::ColumnType::Integer, jet::ColumnType::Long,
                              jet::ColumnType::Currency, jet::ColumnType::Double, jet::ColumnType::DateTime,
                              jet::ColumnType::Text, jet::ColumnType::Boolean, jet::ColumnType::Guid})
        EXPECT_GT(verified[t], 0u) << "no entry of type " << jet::columnTypeName(t) << " was verified";
}

// Every entry is found again by descending with its key, by walking the
// leaves for its row pointer, and by an equality lookup of its key.
TEST(IndexTree, FindsEveryEntryByKeyByRowAndByLookup)
{
    REQUIRE_JET_TESTDATA(data);
    for (const char* file : {"nwind.mdb", "compIndexTestV2000.mdb", "testIndexCodesV1997.mdb"}) {
        auto db = jet::Database::open(data / file);
        for (const std::string& name : db->tableNames()) {
            const auto table = db->tableDef(name);
            for (const jet::RealIndexDef& index : table->realIndexes) {
                SCOPED_TRACE(std::string(file) + " " + name + " index " + std::to_string(index.number));
                const jet::IndexTree tree(db->pageFile(), *table, index);
                const std::vector<jet::IndexEntry> entries = tree.entries();
                for (size_t i = 0; i < entries.size(); ++i) {
                    const jet::IndexEntry& e = entries[i];
                    // Descends with the entry's key and row, which yields a leaf page and a
                    // position; reading that slot must give back the same row.
                    const auto byKey = tree.find(e.key, e.row);
                    ASSERT_TRUE(byKey.has_value());
                    EXPECT_EQ(tree.readPage(byKey->leafPage).entries[byKey->position].row, e.row);
                    // `findRow` walks the leaves, so only entries 0, 97, 194 and so on are
                    // checked; each must land on the same leaf and position as the descent.
                    if (i % 97 == 0) {  // the leaf walk is linear: sample it
                        const auto byRow = tree.findRow(e.row);
                        ASSERT_TRUE(byRow.has_value());
                        EXPECT_EQ(byRow->leafPage, byKey->leafPage);
                        EXPECT_EQ(byRow->position, byKey->position);
                    }
                    // Runs only at the first entry of a run of equal keys. This relies on
                    // `entries()` placing equal keys next to each other; for a run of three,
                    // `lookup` must return three rows.
                    if (i == 0 || entries[i - 1].key != e.key) {
                        size_t same = 0;
                        while (i + same < entries.size() && entries[i + same].key == e.key)
                            ++same;
                        EXPECT_EQ(tree.lookup(e.key).size(), same);
                    }
                }
                // A key and a row pointer that these indexes do not hold must not be found.
                EXPECT_FALSE(tree.find(std::vector<uint8_t>{0xFF, 0xFF}, jet::RowId{1, 0}).has_value());
                EXPECT_FALSE(tree.findRow(jet::RowId{0xFFFFFF, 0}).has_value());
            }
        }
    }
}

// Decoding and re-encoding every page of every index keeps its entries and
// links; where Access used the longest shared prefix the bytes come back
// identical.
TEST(IndexPageCodec, RoundTripsEveryIndexPageOfTheTestFiles)
{
    REQUIRE_JET_TESTDATA(data);
    size_t pages = 0, identical = 0;
    for (const auto& path : testsupport::jetTestFiles()) {
        auto db = jet::Database::open(path);
        for (const std::string& name : db->tableNames()) {
            const auto table = db->tableDef(name);
            for (const jet::RealIndexDef& index : table->realIndexes) {
                const jet::IndexTree tree(db->pageFile(), *table, index);
                // Visits every page of the tree; the callback returns true for each page.
                tree.forEachPage([&](uint32_t number, const jet::IndexPage& page, int) {
                    SCOPED_TRACE(path.filename().string() + " page " + std::to_string(number));
                    const std::vector<uint8_t> bytes = tree.codec().encode(page);
                    const jet::IndexPage back = tree.codec().decode(bytes, number);
                    EXPECT_EQ(back.entries, page.entries);
                    EXPECT_EQ(back.prev, page.prev);
                    EXPECT_EQ(back.next, page.next);
                    EXPECT_EQ(back.tail, page.tail);
                    EXPECT_EQ(back.owner, page.owner);
                    EXPECT_EQ(back.storedNodeMarker, page.storedNodeMarker);
                    ++pages;
                    // Bytes can match only when the re-encoding chose the same stored prefix
                    // length as Access. Only the header and used entry bytes are compared, up to
                    // `firstEntryOffset` plus `usedBytes`, not the free space after them.
                    if (back.storedPrefixLength == page.storedPrefixLength) {
                        const std::vector<uint8_t> original = db->pageFile().read(number);
                        const size_t used = db->format().indexPage.firstEntryOffset + tree.codec().usedBytes(page);
                        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + used, original.begin()));
                        ++identical;
                    }
                    return true;
                });
            }
        }
    }
    // At least 200 pages must be seen, and more than a third must come back byte-identical; with
    // 300 pages, over 100 must match.
    EXPECT_GT(pages, 200u);
    EXPECT_GT(identical, pages / 3);
}

TEST(JetToolCheck, SaysOkOnEveryTestFile)
{
    REQUIRE_JET_TESTDATA(data);
    for (const auto& path : testsupport::jetTestFiles()) {
        // Merges stderr into the captured output; the path is wrapped in single quotes for the
        // shell.
        const auto result = testsupport::runCommand((testsupport::toolPath("jet-tool")).string() + " check '" +
                                                    path.string() + "' 2>&1");
        EXPECT_EQ(result.status, 0) << path.filename() << "\n" << result.out;
        // Warning lines are dropped first, so a file that draws only warnings still counts as
        // "ok".
        EXPECT_EQ(indextest::withoutWarnings(result.out), "ok\n") << path.filename() << "\n" << result.out;
    }
}

// Damage one index page of a copy on purpose and see the checker name it.
struct Damage {
    // Shown by `SCOPED_TRACE` to tell the damages apart.
    const char* name;
    // Changes the first leaf of Orders' PrimaryKey: either its decoded form
    // (then re-encoded) or its raw bytes.
    void (*apply)(jet::IndexPage& leaf, std::vector<uint8_t>& raw, const jet::Format& f, uint32_t number);
    const char* expected;  // part of a problem line
    // False where the problem concerns a missing row entry or the parent page, so the leaf's page
    // number is not required in the output.
    bool onTheLeaf = true;  // the problem names the damaged page
};

// Each damage is applied to the first leaf of Orders' PrimaryKey; the decoded damages assume that
// leaf holds at least six entries, since index 5 is used.
const Damage kDamages[] = {
    {"a key byte changed", [](jet::IndexPage& leaf, std::vector<uint8_t>&, const jet::Format&, uint32_t) {
         // Flips the lowest bit of entry 3's last key byte, so the stored key no longer matches
         // its row.
         leaf.entries[3].key.back() ^= 0x01;
     },
     "carries key"},
    {"an entry dropped", [](jet::IndexPage& leaf, std::vector<uint8_t>&, const jet::Format&, uint32_t) {
         leaf.entries.erase(leaf.entries.begin() + 2);
     },
     "has no entry", false},
    {"two entries swapped", [](jet::IndexPage& leaf, std::vector<uint8_t>&, const jet::Format&, uint32_t) {
         // Out of order: entry 5 now comes before entry 4.
         std::swap(leaf.entries[4], leaf.entries[5]);
     },
     "is not after the entry before it"},
    {"an entry pointing at a deleted slot", [](jet::IndexPage& leaf, std::vector<uint8_t>&, const jet::Format&, uint32_t) {
         leaf.entries[1].row.row = 250;
     },
     "not a live row"},
    {"the last entry changed under its parent", [](jet::IndexPage& leaf, std::vector<uint8_t>&, const jet::Format&, uint32_t) {
         leaf.entries.pop_back();
     },
     "is not the child's last entry", false},
    {"the next link broken", [](jet::IndexPage& leaf, std::vector<uint8_t>&, const jet::Format&, uint32_t) {
         leaf.next = 3;
     },
     "next link is 3"},
    {"the free space field wrong", [](jet::IndexPage&, std::vector<uint8_t>& raw, const jet::Format&, uint32_t) {
         // Byte 2 is the low byte of the little-endian free space field; the XOR changes it by 16
         // either way.
         raw[2] ^= 0x10;
     },
     "free space field"},
    {"the entry mask garbled", [](jet::IndexPage&, std::vector<uint8_t>& raw, const jet::Format& f, uint32_t) {
         // Sets every bit of the last two mask bytes, which marks entry ends beyond the used area.
         std::memset(raw.data() + f.indexPage.bitmaskOffset + f.indexPage.bitmaskSize - 2, 0xFF, 2);
     },
     "entry mask"},
    {"a loop", [](jet::IndexPage& leaf, std::vector<uint8_t>&, const jet::Format&, uint32_t number) {
         // A node with no entries whose tail points back to its own page, so a descent meets the
         // page again.
         leaf.type = jet::IndexPageType::Node;  // a node whose only child is itself
         leaf.entries.clear();
         leaf.tail = number;
     },
     "page reached twice"},
};

TEST(IndexChecker, NamesTheDamageDoneToAnIndexPage)
{
    REQUIRE_JET_TESTDATA(data);
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.name);
        testsupport::TempDir dir;
        const auto path = copyOf(data, "nwind.mdb", dir);
        uint32_t leafPage = 0;
        {
            auto db = jet::Database::open(path, jet::OpenMode::ReadWrite);
            const auto table = db->tableDef("Orders");
            const jet::IndexTree tree(db->pageFile(), *table, realIndexNamed(*table, "PrimaryKey"));
            const jet::IndexPage root = tree.readPage(tree.rootPage());
            // The root must be a node, so that its first entry's child is the leftmost leaf.
            ASSERT_FALSE(root.isLeaf());
            leafPage = root.entries.front().child;
            jet::IndexPage leaf = tree.readPage(leafPage);
            // Starts as the encoding of the untouched leaf; raw damages change these bytes
            // directly.
            std::vector<uint8_t> raw = tree.codec().encode(leaf);
            d.apply(leaf, raw, db->format(), leafPage);
            // If `raw` still equals the encoding of the page as read, the damage went to the
            // decoded `leaf`, so that form is encoded instead.
            if (raw == tree.codec().encode(tree.readPage(leafPage)))
                raw = tree.codec().encode(leaf);
            db->pageFile().write(leafPage, raw);
        }
        auto db = jet::Database::open(path);
        // Collects every problem instead of stopping at the first, which lets the test look for
        // several substrings.
        const std::vector<std::string> problems = jet::checkDatabase(*db).problems;
        ASSERT_FALSE(problems.empty());
        std::string all;
        for (const std::string& p : problems)
            all += p + "\n";
        EXPECT_NE(all.find("table Orders: index"), std::string::npos) << all;
        EXPECT_NE(all.find(d.expected), std::string::npos) << all;
        if (d.onTheLeaf) {
            EXPECT_NE(all.find("page " + std::to_string(leafPage)), std::string::npos) << all;
        }
        // The other tables stay clean: one bad index does not hide the rest.
        EXPECT_EQ(all.find("table Customers"), std::string::npos) << all;

        const auto result = testsupport::runCommand((testsupport::toolPath("jet-tool")).string() + " check '" +
                                                    path.string() + "'");
        // On a damaged file the tool exits with status 1 and prints no "ok" line.
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out.find("ok\n"), std::string::npos);
    }
}

}  // namespace
