// Entry removal on trees built here, deeper and fuller than the test files'
// two-level trees: several node levels, tails at every level, and a node page
// packed so full that a longer parent entry cannot fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "jet/check.h"
#include "jet/format/error.h"
#include "jet/index/index.h"
#include "jet/index/index_editor.h"
#include "jet/storage/page_file.h"
#include "tests/jet/index_test_support.h"

namespace {

using jet::IndexEntry;
using jet::IndexPage;
using jet::IndexPageType;

constexpr uint32_t kOwner = 2;

// Writes a B-tree of `entries` (sorted) on pages appended to the file, as
// Access shapes one: leaves of `perLeaf` entries linked across the index,
// nodes of `perNode` children whose last child sits in the tail field.
// Returns the root page.
uint32_t buildTree(jet::PageFile& file, const std::vector<IndexEntry>& entries, size_t perLeaf, size_t perNode)
{
    const jet::IndexPageCodec codec(file.format(), file.path());
    std::map<uint32_t, IndexPage> pages;
    uint32_t next = file.pageCount();

    struct Child {
        uint32_t page;
        IndexEntry last;
    };
    std::vector<Child> level;
    for (size_t i = 0; i < entries.size(); i += perLeaf) {
        IndexPage leaf;
        leaf.owner = kOwner;
        leaf.entries.assign(entries.begin() + i, entries.begin() + std::min(entries.size(), i + perLeaf));
        level.push_back(Child{next, leaf.entries.back()});
        pages[next++] = std::move(leaf);
    }
    const auto link = [&](const std::vector<Child>& lv) {
        for (size_t i = 0; i < lv.size(); ++i) {
            pages[lv[i].page].prev = i ? lv[i - 1].page : 0;
            pages[lv[i].page].next = i + 1 < lv.size() ? lv[i + 1].page : 0;
        }
    };
    link(level);
    while (level.size() > 1) {
        std::vector<Child> up;
        for (size_t i = 0; i < level.size(); i += perNode) {
            IndexPage node;
            node.type = IndexPageType::Node;
            node.owner = kOwner;
            const size_t end = std::min(level.size(), i + perNode);
            for (size_t c = i; c < end; ++c) {
                IndexEntry e = level[c].last;
                e.child = level[c].page;
                node.entries.push_back(e);
            }
            if (node.entries.size() >= 2) {
                node.tail = node.entries.back().child;
                node.entries.pop_back();
            }
            up.push_back(Child{next, level[end - 1].last});
            pages[next++] = std::move(node);
        }
        link(up);
        level = std::move(up);
    }
    for (const auto& [number, page] : pages)
        file.write(number, codec.encode(page));
    return level.front().page;
}

std::vector<IndexEntry> makeEntries(size_t n, size_t keyLength)
{
    std::vector<IndexEntry> entries;
    for (size_t i = 0; i < n; ++i) {
        std::vector<uint8_t> key = {0x7f, uint8_t(i >> 8), uint8_t(i)};
        key.resize(keyLength, uint8_t(0x40 + i % 7));
        entries.push_back(IndexEntry{key, jet::RowId{uint32_t(1000 + i / 10), uint8_t(i % 10)}, 0});
    }
    return entries;
}

jet::TableDef syntheticTable(uint32_t root)
{
    jet::TableDef table;
    table.name = "Synthetic";
    table.tdefPage = kOwner;
    jet::RealIndexDef index;
    index.rootPage = root;
    table.realIndexes.push_back(index);
    return table;
}

std::vector<IndexEntry> checkedEntries(const jet::PageFile& file, const jet::TableDef& table)
{
    std::vector<std::string> problems;
    std::vector<IndexEntry> entries;
    jet::IndexChecker(file).checkTree(table, table.realIndexes.front(), problems, &entries);
    std::string all;
    for (const auto& p : problems)
        all += p + "\n";
    EXPECT_EQ(all, "");
    return entries;
}

// Random rounds of bulk, by-key and by-row removals on a five-level tree, in
// a Jet 4 file and in an encoded Jet 3 file, until nothing is left: after
// each round the tree is well formed and holds exactly the remaining entries.
TEST(IndexTreeEdit, StaysWellFormedThroughRandomRemovalsOnADeepTree)
{
    REQUIRE_JET_TESTDATA(data);
    for (const char* base : {"adox_jet4.mdb", "db97-enc.mdb"}) {
        SCOPED_TRACE(base);
        testsupport::TempDir dir;
        auto file = jet::PageFile::open(indextest::copyOf(data, base, dir), jet::OpenMode::ReadWrite);
        std::vector<IndexEntry> remaining = makeEntries(1500, 9);
        const jet::TableDef table = syntheticTable(buildTree(*file, remaining, 6, 4));
        const jet::RealIndexDef& index = table.realIndexes.front();
        ASSERT_EQ(checkedEntries(*file, table), remaining);

        std::mt19937 random(7);
        for (int round = 0; !remaining.empty(); ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            jet::IndexEditor editor(*file, table, index);
            std::shuffle(remaining.begin(), remaining.end(), random);
            const size_t take = std::min(remaining.size(), size_t(1 + random() % 300));
            std::vector<jet::RowId> rows;
            for (size_t i = 0; i < take; ++i)
                rows.push_back(remaining[i].row);
            switch (round % 3) {
            case 0:
                EXPECT_EQ(editor.stageRows(rows), take);
                break;
            case 1:
                for (size_t i = 0; i < std::min<size_t>(take, 12); ++i)
                    EXPECT_TRUE(editor.stageEntry(remaining[i].key, remaining[i].row));
                EXPECT_EQ(editor.stageRows(rows), take - std::min<size_t>(take, 12));
                break;
            default:
                for (size_t i = 0; i < std::min<size_t>(take, 5); ++i)
                    EXPECT_TRUE(editor.stageRow(remaining[i].row));
                rows.resize(std::min<size_t>(take, 5));
                break;
            }
            editor.commit();
            remaining.erase(remaining.begin(), remaining.begin() + rows.size());
            std::sort(remaining.begin(), remaining.end(),
                      [](const IndexEntry& a, const IndexEntry& b) { return jet::compareIndexEntries(a, b) < 0; });
            ASSERT_EQ(checkedEntries(*file, table), remaining);
        }
        const IndexPage root = jet::IndexTree(*file, table, index).readPage(index.rootPage);
        EXPECT_TRUE(root.isLeaf());
        EXPECT_TRUE(root.entries.empty());
    }
}

// A node page packed full of short entries: removing the short last entry
// of a leaf would replace its parent entry by the long one before it, which
// no longer fits. The removal is refused and the file stays as it was.
TEST(IndexTreeEdit, RefusesARemovalThatWouldOverflowANodePage)
{
    REQUIRE_JET_TESTDATA(data);
    testsupport::TempDir dir;
    auto file = jet::PageFile::open(indextest::copyOf(data, "adox_jet4.mdb", dir), jet::OpenMode::ReadWrite);
    std::vector<IndexEntry> entries;
    for (uint32_t i = 0; i < 322; ++i) {
        std::vector<uint8_t> stem = {0x7f, uint8_t(i >> 8), uint8_t(i)};
        std::vector<uint8_t> longKey = stem;
        longKey.resize(200, 0x41);
        std::vector<uint8_t> shortKey = stem;
        shortKey.push_back(0x42);
        entries.push_back(IndexEntry{longKey, jet::RowId{2000 + i, 0}, 0});
        entries.push_back(IndexEntry{shortKey, jet::RowId{2000 + i, 1}, 0});
    }
    const jet::TableDef table = syntheticTable(buildTree(*file, entries, 2, 400));
    const std::vector<IndexEntry> before = checkedEntries(*file, table);
    const uint32_t pages = file->pageCount();
    std::vector<std::vector<uint8_t>> images;
    for (uint32_t p = 0; p < pages; ++p)
        images.push_back(file->read(p));

    jet::IndexEditor editor(*file, table, table.realIndexes.front());
    EXPECT_THROW(editor.stageRows(std::vector{entries[1].row}), jet::UnsupportedError);
    EXPECT_FALSE(editor.hasStagedChanges());
    editor.commit();
    for (uint32_t p = 0; p < pages; ++p)
        ASSERT_EQ(file->read(p), images[p]) << "page " << p;

    // The tail child's entry is not on the node: removing its last entry is fine.
    EXPECT_EQ(editor.removeRows(std::vector{entries.back().row}), 1u);
    EXPECT_EQ(checkedEntries(*file, table).size(), before.size() - 1);
}

}  // namespace
