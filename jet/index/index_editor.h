// Removing entries from one real index's B-tree.
//
// Removals are staged in memory and written by commit(), so a caller that
// deletes rows can stage the removals of every index first and touch the
// file only when all of them are known to succeed. Staging keeps the rules
// Access's own trees follow:
//   - a leaf that loses its last entry has the entry for it in its parent
//     replaced by a copy of its new last entry (nothing changes in the
//     parent when the leaf is the parent's tail child), and so on upwards
//     while the changed entry is the last of its page;
//   - a page left empty is unlinked from its neighbours (prev/next), its
//     entry (or the tail field) is removed from its parent, and it is given
//     back to the database's free space; the parent is then treated the same
//     way; an empty root stays, as an empty leaf;
//   - a node with two or more children keeps the last one in its tail
//     field, a node with one child keeps it as an entry;
//   - every page written is rebuilt whole: shared prefix, entry mask, free
//     space, node marker.
// The size trap: replacing a node entry by a longer copy (text keys) can
// overflow the node page. Staging detects that and throws UnsupportedError
// before anything is written (pages are not split here).
//
// On any error while staging (UnsupportedError, CorruptError) everything
// staged so far is dropped and nothing has been written. commit() writes
// through the PageFile write path: changed index pages first, then the
// pages given back (global usage map). The index's own usage map is left as
// it is, as Access's tools leave it.
//
// One IndexEditor per index and per unit of work; the TableDef and the
// PageFile must outlive it. Not thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jet/format/row_id.h"
#include "jet/format/row_set.h"
#include "jet/index/index_page.h"
#include "jet/table/table_def.h"

namespace jet {

class PageFile;

class IndexEditor {
public:
    IndexEditor(PageFile& file, const TableDef& table, const RealIndexDef& index);

    // Stages the removal of the entries of every row in `rows` that the
    // index holds, in one pass over the leaves (no key needed). Returns how
    // many entries it staged.
    size_t stageRows(std::span<const RowId> rows);
    size_t stageRows(const RowSet& rows);

    // Stages the removal of the entry of `row`, found by walking the leaves.
    // false when the index has no entry for it.
    bool stageRow(RowId row);

    // Stages the removal of the entry {key, row}, found by descending from
    // the root (a few pages). false when the index has no such entry.
    bool stageEntry(std::span<const uint8_t> key, RowId row);

    // Writes every staged change. Nothing to write is fine.
    void commit();

    // Drops every staged change.
    void discard();

    bool hasStagedChanges() const { return !leaves_.empty() || !freed_.empty() || anyNodeDirty(); }

    // Stage and commit in one step.
    size_t removeRows(std::span<const RowId> rows);
    bool removeRow(RowId row);
    bool removeEntry(std::span<const uint8_t> key, RowId row);

private:
    struct Node {
        IndexPage page;  // entries + tail, as staged (tail form restored when written)
        uint32_t parent = 0;
        bool dirty = false;
    };
    struct Leaf {
        // Staged removals: bit i set = the leaf's entry i (in the order the
        // leaf holds them) goes. Positions stay valid until commit(): only
        // commit() writes this index's leaves.
        std::vector<uint64_t> removed;
        size_t entryCount = 0;  // entries on the leaf when its first removal was staged
        uint32_t prev = 0;
        uint32_t next = 0;
        bool linksChanged = false;
        bool emptied = false;
    };

    void load();
    IndexPage readPage(uint32_t number) const;
    IndexPage readHeader(uint32_t number) const;  // links and type only
    // Reads leaf `number` into `bytes`: its header, and where its entries
    // lie into `entries` (as stored: staged removals are still among them;
    // see isRemoved). `entries` views `bytes`. `toRewrite`: the leaf is
    // read to be written again (PageFile::read rather than peek).
    IndexPage readLeaf(uint32_t number, std::vector<uint8_t>& bytes, EntryLayout& entries,
                       bool toRewrite = false) const;
    bool isRemoved(uint32_t leaf, size_t position) const;
    Leaf& leafState(uint32_t leaf, const IndexPage* page = nullptr);

    // Stages the removal of the present entries of leaf `number` whose rows
    // `drop` selects and fixes the tree above; returns how many.
    template <class Drop>
    size_t removeFromLeaf(uint32_t number, const IndexPage& header, const EntryLayout& entries, Drop&& drop);
    void removeChild(uint32_t parent, uint32_t child);
    void pageEmptied(uint32_t number, bool leaf);
    void lastEntryChanged(uint32_t number, const IndexEntry& last);
    uint32_t parentOf(uint32_t number) const;
    // The entry of node page `page` (page number `parent`) that points to
    // `child`; a page without one is corrupt.
    std::vector<IndexEntry>::iterator entryFor(IndexPage& page, uint32_t parent, uint32_t child) const;
    IndexEntry subtreeLast(uint32_t number) const;
    IndexPage normalized(uint32_t number) const;
    void checkNodesFit() const;
    bool anyNodeDirty() const;

    template <class F>
    auto staged(F&& f) -> decltype(f());
    class RunWriter;

    PageFile& file_;
    const TableDef& table_;
    uint32_t root_;
    IndexPageCodec codec_;

    bool loaded_ = false;
    std::map<uint32_t, Node> nodes_;           // every node page of the tree
    std::map<uint32_t, uint32_t> leafParent_;  // leaf -> its parent node (0: the root is a leaf)
    std::vector<uint32_t> leafOrder_;          // leaves in key order
    std::map<uint32_t, Leaf> leaves_;          // leaves with staged changes
    std::vector<uint32_t> freed_;              // pages to give back
    mutable std::vector<uint8_t> leafBytes_;   // the leaf a pass is on
    mutable std::vector<uint8_t> headerBytes_; // a page read for its header only
    std::vector<uint64_t> gone_;               // removeFromLeaf's scratch: entries dropped this time
};

}  // namespace jet
