// Reading one real index: its B-tree walked into ordered entries, an entry
// found by its row pointer or by its key, and the key layout that turns a
// row's values into the index's key bytes.
//
// The tree: node pages (0x03) hold one entry per child, a copy of the last
// entry of that child's subtree, except for the last child of a node with
// two or more children, which is held only in the node's tail field; leaf
// pages (0x04) hold the entries {key, row pointer}, and the pages of each
// level are linked prev/next. IndexTree descends from the root (children in
// entry order, then the tail); it never trusts the leaf links to find
// entries, so a damaged link cannot hide or repeat entries. Every page is
// read through the PageFile and decoded by IndexPageCodec; a page that is
// not an index page, a page reached twice (a cycle), a tree deeper than
// kMaxIndexDepth or a node without children is a CorruptError naming the
// file, the table and the page.
//
// Nothing is cached: each call reads the pages it needs again, so an
// IndexTree stays right after the index is changed through IndexEditor.
// The descent by key and the collection of a key's rows are also offered
// with a caller's page reader (IndexLookup keeps node pages decoded).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jet/format/row_id.h"
#include "jet/format/value.h"
#include "jet/index/collation.h"
#include "jet/index/index_page.h"
#include "jet/index/key_codec.h"
#include "jet/table/table_def.h"

namespace jet {

class PageFile;

inline constexpr int kMaxIndexDepth = 16;

// The leaf page an entry is on and its position there.
struct IndexEntryLocation {
    uint32_t leafPage = 0;
    size_t position = 0;
};

class IndexTree {
public:
    IndexTree(const PageFile& file, const TableDef& table, const RealIndexDef& index);

    uint32_t rootPage() const { return root_; }
    const IndexPageCodec& codec() const { return codec_; }

    // Reads and decodes one page of this index.
    IndexPage readPage(uint32_t page) const;

    // Calls visit(page number, page) for every page of the tree, parents
    // before children, children in order; stops early when visit returns false.
    void forEachPage(const std::function<bool(uint32_t, const IndexPage&, int depth)>& visit) const;

    // Calls visit for each leaf in key order; stops when visit returns false.
    void forEachLeaf(const std::function<bool(uint32_t, const IndexPage&)>& visit) const;

    // Every leaf entry, in index order.
    std::vector<IndexEntry> entries() const;

    // The entry that points at `row`, found by walking the leaves (no key
    // needed). nullopt when the index has no entry for it.
    std::optional<IndexEntryLocation> findRow(RowId row) const;

    // The entry {key, row}, found by descending from the root: a few page
    // reads. nullopt when it is not in the index.
    std::optional<IndexEntryLocation> find(std::span<const uint8_t> key, RowId row) const;

    // The rows whose entries carry exactly `key`, in index order.
    std::vector<RowId> lookup(std::span<const uint8_t> key) const;

    // The same walks over pages that `read` gives: read(number, header)
    // returns the entries of page `number` decoded and sets `header` (its
    // type, tail and links); it checks the number against the file.
    // descend(): the leaf whose range holds {key, row}; 0 when the tree has
    // no such leaf (the key sorts after every entry).
    template <class Read>
    uint32_t descend(std::span<const uint8_t> key, RowId row, Read&& read) const;
    // lookup(): appends the rows whose entries carry exactly `key`, in index
    // order, following the leaf links while the key goes on; returns where
    // the entries after them start ({0, 0} past the last leaf). `start`,
    // when its leaf is not 0, is the leaf descend() would reach (a caller
    // holding a leaf whose first key sorts before `key` and whose last key
    // does not), and, unless kSearch, the position there of the first entry
    // whose key is not below `key`.
    static constexpr size_t kSearch = static_cast<size_t>(-1);
    template <class Read>
    IndexEntryLocation lookup(std::span<const uint8_t> key, Read&& read, std::vector<RowId>& rows,
                              IndexEntryLocation start = {0, kSearch}) const;

private:
    // Whether two keys are the same bytes: inline, as keys are a few bytes
    // and a lookup compares each entry it yields.
    static bool sameKey(std::span<const uint8_t> a, std::span<const uint8_t> b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }
    // Position of the first entry not below (key, row) in index order
    // (entries.size() when all are below).
    static size_t firstNotBelow(const FlatEntries& entries, std::span<const uint8_t> key, RowId row)
    {
        size_t lo = 0, hi = entries.size();
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (compareIndexKeys(entries.key(mid), entries.row(mid), key, row) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    IndexPage readFlat(uint32_t page, FlatEntries& entries) const;
    [[noreturn]] void fail(const std::string& what, uint32_t page) const;
    uint32_t pageCount() const;

    const PageFile& file_;
    std::string table_;
    uint32_t root_;
    IndexPageCodec codec_;
};

template <class Read>
uint32_t IndexTree::descend(std::span<const uint8_t> key, RowId row, Read&& read) const
{
    uint32_t number = root_;
    IndexPage header;
    for (int depth = 0; depth <= kMaxIndexDepth; ++depth) {
        const FlatEntries& entries = read(number, header);
        if (header.isLeaf())
            return number;
        // The first child whose last entry is not below the target holds it.
        const size_t lo = firstNotBelow(entries, key, row);
        number = lo < entries.size() ? entries.child(lo) : header.tail;
        if (number == 0)
            return 0;
    }
    fail("index tree deeper than " + std::to_string(kMaxIndexDepth) + " levels", root_);
}

template <class Read>
IndexEntryLocation IndexTree::lookup(std::span<const uint8_t> key, Read&& read, std::vector<RowId>& rows,
                                     IndexEntryLocation start) const
{
    uint32_t number = start.leafPage != 0 ? start.leafPage : descend(key, RowId{}, read);
    size_t from = start.leafPage != 0 ? start.position : kSearch;
    // A chain of more leaves than the file has pages is a cycle.
    for (uint32_t steps = 0; number != 0; ++steps) {
        if (steps > pageCount())
            fail("leaf links form a cycle", number);
        IndexPage header;
        const FlatEntries& entries = read(number, header);
        if (!header.isLeaf())
            fail("index tree: a node page where a leaf belongs", number);
        size_t i = std::min(from, entries.size());
        if (from == kSearch)
            i = firstNotBelow(entries, key, RowId{});
        for (; i < entries.size() && sameKey(entries.key(i), key); ++i)
            rows.push_back(entries.row(i));
        if (i < entries.size())
            return IndexEntryLocation{number, i};
        number = header.next;
        from = kSearch;
    }
    return IndexEntryLocation{0, 0};
}

// How a row's values become this index's key.
class IndexKeyLayout {
public:
    // The index's columns looked up in the table; a column number the table
    // lacks is a CorruptError. Keys of text columns whose sort order is not
    // Access's "General" (LCID 1033), and of column types without a key
    // rule, cannot be computed: canEncode() is then false and reason() says why.
    IndexKeyLayout(const PageFile& file, const TableDef& table, const RealIndexDef& index);

    bool canEncode() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }

    // The key of a row. `rowValues` are the row's values in the table's
    // column order (TableDef::columns). UnsupportedError when !canEncode() or
    // a text holds a character outside the collation table.
    std::vector<uint8_t> keyOf(std::span<const Value> rowValues) const;
    // The same key, appended to `key` (a caller keying many rows reuses one buffer).
    void appendKeyOf(std::span<const Value> rowValues, std::vector<uint8_t>& key) const;

    // The key of the index's column values, given in index column order.
    std::vector<uint8_t> keyOfColumns(std::span<const Value> indexValues) const;
    // The same key, appended to `key`.
    void appendKeyOfColumns(std::span<const Value> indexValues, std::vector<uint8_t>& key) const;

    // True when the index keeps no entry for this row: it ignores nulls and
    // every key column of the row is null.
    bool skipsRow(std::span<const Value> rowValues) const;

    const std::vector<KeyColumn>& columns() const { return columns_; }
    // For each index column, its position in TableDef::columns.
    const std::vector<size_t>& columnPositions() const { return positions_; }
    TextCollation collation() const { return collation_; }

private:
    std::vector<KeyColumn> columns_;
    std::vector<size_t> positions_;
    TextCollation collation_;
    bool ignoresNulls_ = false;
    std::string reason_;
};

}  // namespace jet
