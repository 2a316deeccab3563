/*
 * Stages the removal of entries from one index B-tree in memory, then writes them all in one
 * commit. load() walks the node pages once and records each node's page image and parent, plus
 * every leaf in key order with its parent. The stage methods scan the leaves or descend from the
 * root, mark the entries that go as bits by position per leaf, and fix the tree above through
 * lastEntryChanged, removeChild and pageEmptied, which edit the in-memory node copies and mark
 * them dirty. staged() discards everything if a stage call throws, and commit() rebuilds each
 * changed page through RunWriter, releases freed pages and then resets all state.
 */
#include "jet/index/index_editor.h"

#include <algorithm>
#include <memory>
#include <functional>
#include <unordered_set>

#include "jet/format/error.h"
#include "jet/index/index.h"
#include "jet/storage/page_file.h"
#include "jet/storage/page_release.h"

namespace jet {

// Only the root page number is kept from the index definition; no page is read until the first
// stage call runs load().
IndexEditor::IndexEditor(PageFile& file, const TableDef& table, const RealIndexDef& index)
    : file_(file), table_(table), root_(index.rootPage), codec_(file.format(), file.path(), table.name)
{
}

IndexPage IndexEditor::readHeader(uint32_t number) const
{
    // Page 0 is rejected along with numbers past the end: throughout this code 0 in a tail, prev
    // or next field means no page.
    if (number == 0 || number >= file_.pageCount())
        throw CorruptError("index page number " + std::to_string(number) + " is outside the file", file_.path(),
                           number, table_.name);
    // The member buffer is reused by every header read, so walking the tree does not allocate a
    // page per visit; it is mutable so this const method can fill it.
    headerBytes_.resize(file_.pageSize());
    file_.peek(number, headerBytes_);
    return codec_.decodeHeader(headerBytes_, number);
}

IndexPage IndexEditor::readPage(uint32_t number) const
{
    if (number == 0 || number >= file_.pageCount())
        throw CorruptError("index page number " + std::to_string(number) + " is outside the file", file_.path(),
                           number, table_.name);
    // Unlike readHeader, this decodes the entries too, since load keeps the whole page as the
    // staged node image.
    std::vector<uint8_t> bytes(file_.pageSize());
    file_.peek(number, bytes);
    return codec_.decode(bytes, number);
}

// Reads every node page (and so learns the leaves in order and their
// parents). All children of a node lie on one level, so only a node's first
// child is read to learn whether its children are leaves.
void IndexEditor::load()
{
    // Repeated stage calls share one walk; only discard() (also run by commit) clears loaded_ and
    // forces a fresh read of the tree.
    if (loaded_)
        return;
    // Holds every node and leaf reached, so a page met a second time, through a cycle or a second
    // parent, is reported instead of walked again.
    std::unordered_set<uint32_t> seen;
    const auto corrupt = [&](uint32_t page, const std::string& what) {
        return CorruptError("index tree: " + what, file_.path(), page, table_.name);
    };
    const std::function<void(uint32_t, uint32_t, int)> walk = [&](uint32_t number, uint32_t parent, int depth) {
        // Bounds the recursion, so a malformed tree cannot make the walk recurse without end.
        if (depth > kMaxIndexDepth)
            throw corrupt(number, "deeper than " + std::to_string(kMaxIndexDepth) + " levels");
        if (!seen.insert(number).second)
            throw corrupt(number, "page reached twice (the tree has a cycle)");
        IndexPage page = readPage(number);
        if (page.isLeaf())
            throw corrupt(number, "a leaf among node pages");
        // Children are gathered in key order: each entry's child, then the tail child last.
        std::vector<uint32_t> children;
        for (const IndexEntry& e : page.entries)
            children.push_back(e.child);
        if (page.tail != 0)
            children.push_back(page.tail);
        if (children.empty())
            throw corrupt(number, "node page without children");
        // The node is stored before its children are visited, so that when they are walked
        // parentOf can already find this page.
        nodes_[number] = Node{std::move(page), parent, false};
        const bool leaves = readHeader(children.front()).isLeaf();
        for (const uint32_t child : children) {
            // Visiting children left to right, depth first, appends the leaves to leafOrder_ in
            // key order; the leaves themselves are not read here.
            if (leaves) {
                if (!seen.insert(child).second)
                    throw corrupt(child, "page reached twice (the tree has a cycle)");
                leafParent_[child] = number;
                leafOrder_.push_back(child);
            } else {
                walk(child, number, depth + 1);
            }
        }
    };
    // A root that is itself a leaf leaves nodes_ empty and has parent 0.
    if (readHeader(root_).isLeaf()) {
        leafParent_[root_] = 0;
        leafOrder_.push_back(root_);
    } else {
        walk(root_, 0, 0);
    }
    loaded_ = true;
}

IndexPage IndexEditor::readLeaf(uint32_t number, std::vector<uint8_t>& bytes, EntryLayout& entries,
                                bool toRewrite) const
{
    if (number == 0 || number >= file_.pageCount())
        throw CorruptError("index page number " + std::to_string(number) + " is outside the file", file_.path(),
                           number, table_.name);
    bytes.resize(file_.pageSize());
    if (toRewrite)
        file_.read(number, bytes);
    else
        file_.peek(number, bytes);
    // locate fills `entries` with where each entry lies in `bytes` and returns the header, which
    // is checked so a node page met in a leaf's place is reported.
    IndexPage header = codec_.locate(bytes, number, entries);
    if (!header.isLeaf())
        throw CorruptError("index tree: a node page where a leaf belongs", file_.path(), number, table_.name);
    return header;
}

bool IndexEditor::isRemoved(uint32_t leaf, size_t position) const
{
    // A leaf with no staged state has nothing removed, and a position beyond its bitmap counts as
    // present; for example position 70 is bit 6 of word 1.
    const auto it = leaves_.find(leaf);
    if (it == leaves_.end())
        return false;
    const std::vector<uint64_t>& removed = it->second.removed;
    return position / 64 < removed.size() && (removed[position / 64] >> (position % 64)) & 1;
}

// Creates a leaf's staged state on first touch; its prev and next are the links commit writes, so
// they start from the page given or from the leaf's header read here.
IndexEditor::Leaf& IndexEditor::leafState(uint32_t leaf, const IndexPage* page)
{
    auto it = leaves_.find(leaf);
    if (it != leaves_.end())
        return it->second;
    Leaf state;
    if (page) {
        state.prev = page->prev;
        state.next = page->next;
    } else {
        const IndexPage read = readHeader(leaf);
        if (!read.isLeaf())
            throw CorruptError("leaf link leads to a node page", file_.path(), leaf, table_.name);
        state.prev = read.prev;
        state.next = read.next;
    }
    return leaves_.emplace(leaf, std::move(state)).first->second;
}

uint32_t IndexEditor::parentOf(uint32_t number) const
{
    if (const auto n = nodes_.find(number); n != nodes_.end())
        return n->second.parent;
    // A page that is neither a known node nor a known leaf makes at() throw std::out_of_range.
    return leafParent_.at(number);
}

template <class Drop>
size_t IndexEditor::removeFromLeaf(uint32_t number, const IndexPage& header, const EntryLayout& entries, Drop&& drop)
{
    const auto staged = leaves_.find(number);
    const std::vector<uint64_t>* removed =
        staged != leaves_.end() && !staged->second.removed.empty() ? &staged->second.removed : nullptr;
    // Staged bits name entries by position in the leaf as first read; if the count has changed,
    // those positions could name other entries, so the leaf is treated as corrupt.
    if (removed && staged->second.entryCount != entries.size())
        throw CorruptError("index leaf changed while removals from it were staged", file_.path(), number,
                           table_.name);
    // One bit per entry, rounded up to whole words: 130 entries need 3 words.
    const size_t words = (entries.size() + 63) / 64;
    gone_.assign(words, 0);
    size_t goneCount = 0;
    // lastPresent is the last entry not already removed, lastKept the last one that also survives
    // this call. For entries 0 to 4 with only 4 dropped now, they are 4 and 3, so the parent's
    // copy must become entry 3.
    std::ptrdiff_t lastPresent = -1;
    std::ptrdiff_t lastKept = -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (removed && ((*removed)[i / 64] >> (i % 64)) & 1)
            continue;
        lastPresent = std::ptrdiff_t(i);
        if (drop(entries.row(i))) {
            gone_[i / 64] |= uint64_t(1) << (i % 64);
            ++goneCount;
        } else {
            lastKept = std::ptrdiff_t(i);
        }
    }
    // Returning before leafState means a leaf with no match gets no staged state, so
    // hasStagedChanges is not set by it.
    if (goneCount == 0)
        return 0;
    Leaf& state = leafState(number, &header);
    // The entry count is recorded only at the leaf's first staged removal, the point its bit
    // positions refer to.
    if (state.removed.empty()) {
        state.entryCount = entries.size();
        state.removed.assign(words, 0);
    }
    for (size_t w = 0; w < words; ++w)
        state.removed[w] |= gone_[w];

    // No surviving entry means the leaf is empty; if the last survivor is still the old last
    // entry, nothing above changes.
    if (lastKept < 0)
        pageEmptied(number, true);
    else if (lastKept != lastPresent)
        lastEntryChanged(number, entries.entry(size_t(lastKept)));
    return goneCount;
}

void IndexEditor::pageEmptied(uint32_t number, bool leaf)
{
    // The root is never freed: an emptied leaf root keeps its page and is written with its entries
    // removed, and a node root is turned into an empty leaf below.
    if (number == root_) {
        if (!leaf) {
            // The root stays, as an empty leaf.
            IndexPage& page = nodes_.at(number).page;
            page.type = IndexPageType::Leaf;
            page.entries.clear();
            page.tail = page.prev = page.next = 0;
            nodes_.at(number).dirty = true;
        }
        return;
    }
    // Leaf links are changed in the neighbours' staged state, so commit rewrites those neighbours
    // with the new prev and next.
    if (leaf) {
        Leaf& state = leafState(number);
        state.emptied = true;
        const uint32_t prev = state.prev;
        const uint32_t next = state.next;
        if (prev != 0) {
            Leaf& p = leafState(prev);
            p.next = next;
            p.linksChanged = true;
        }
        if (next != 0) {
            Leaf& n = leafState(next);
            n.prev = prev;
            n.linksChanged = true;
        }
    } else {
        const uint32_t prev = nodes_.at(number).page.prev;
        const uint32_t next = nodes_.at(number).page.next;
        // Node neighbours are edited in their node images and marked dirty; a link to a page that
        // is not a node of this tree is corruption.
        const auto neighbour = [&](uint32_t page) -> Node& {
            const auto it = nodes_.find(page);
            if (it == nodes_.end())
                throw CorruptError("node page links to page " + std::to_string(page) + ", not a node of this index",
                                   file_.path(), number, table_.name);
            it->second.dirty = true;
            return it->second;
        };
        if (prev != 0)
            neighbour(prev).page.next = next;
        if (next != 0)
            neighbour(next).page.prev = prev;
    }
    freed_.push_back(number);
    // The parent is read before the node is erased, since parentOf looks it up in nodes_.
    const uint32_t parent = parentOf(number);
    if (!leaf)
        nodes_.erase(number);
    // Removing the page from its parent can empty that parent in turn, so emptying climbs until it
    // reaches a page that keeps a child, or the root.
    removeChild(parent, number);
}

void IndexEditor::removeChild(uint32_t parent, uint32_t child)
{
    Node& node = nodes_.at(parent);
    IndexPage& page = node.page;
    node.dirty = true;
    // Losing the tail child makes the node end at its last entry, so that entry's copy moves up;
    // with no entries left the node itself is empty.
    if (page.tail == child) {
        page.tail = 0;
        if (page.entries.empty())
            pageEmptied(parent, false);
        else
            lastEntryChanged(parent, page.entries.back());
        return;
    }
    const auto it = entryFor(page, parent, child);
    // Only erasing the last entry of a node without a tail changes where its subtree ends.
    const bool wasLast = it + 1 == page.entries.end();
    page.entries.erase(it);
    if (page.entries.empty() && page.tail == 0)
        pageEmptied(parent, false);
    else if (wasLast && page.tail == 0)
        lastEntryChanged(parent, page.entries.back());
}

std::vector<IndexEntry>::iterator IndexEditor::entryFor(IndexPage& page, uint32_t parent, uint32_t child) const
{
    const auto it = std::find_if(page.entries.begin(), page.entries.end(),
                                 [&](const IndexEntry& e) { return e.child == child; });
    if (it == page.entries.end())
        throw CorruptError("node page has no entry for child " + std::to_string(child), file_.path(), parent,
                           table_.name);
    return it;
}

// The last entry of `number`'s subtree is now `last`: the entry for it in
// its parent must be a copy (the tail child has none; its parent's subtree
// then ends differently too).
void IndexEditor::lastEntryChanged(uint32_t number, const IndexEntry& last)
{
    // The root has no parent entry to update.
    if (number == root_)
        return;
    const uint32_t parent = parentOf(number);
    Node& node = nodes_.at(parent);
    IndexPage& page = node.page;
    // A tail child has no key in its parent, so the parent's subtree now ends at `last` and the
    // change goes up another level.
    if (page.tail == number) {
        lastEntryChanged(parent, last);
        return;
    }
    const auto it = entryFor(page, parent, number);
    it->key = last.key;
    it->row = last.row;
    node.dirty = true;
    // The copy climbs only while it is also the last key of this page: the last entry of a page
    // without a tail.
    if (it + 1 == page.entries.end() && page.tail == 0)
        lastEntryChanged(parent, last);
}

IndexEntry IndexEditor::subtreeLast(uint32_t number) const
{
    // Follows tail pointers downward, bounded like load's walk; a node with no tail already holds
    // a copy of its subtree's last entry, which is returned with its child cleared.
    for (int depth = 0; depth <= kMaxIndexDepth; ++depth) {
        const auto n = nodes_.find(number);
        // A page not in nodes_, or the root turned into a leaf, is a leaf: its last entry not
        // staged for removal is the answer.
        if (n == nodes_.end() || n->second.page.isLeaf()) {
            std::vector<uint8_t> bytes;
            EntryLayout entries;
            readLeaf(number, bytes, entries);
            for (size_t i = entries.size(); i-- > 0;)
                if (!isRemoved(number, i))
                    return entries.entry(i);
            throw CorruptError("empty leaf under a node", file_.path(), number, table_.name);
        }
        const IndexPage& page = n->second.page;
        if (page.tail == 0) {
            if (page.entries.empty())
                throw CorruptError("node page without children", file_.path(), number, table_.name);
            IndexEntry last = page.entries.back();
            last.child = 0;
            return last;
        }
        number = page.tail;
    }
    throw CorruptError("index tree too deep", file_.path(), number, table_.name);
}

// A node page in the form it is written: two or more children keep the last
// one in the tail field; a single child is an entry.
IndexPage IndexEditor::normalized(uint32_t number) const
{
    // Works on a copy, so the staged image keeps its own form. Entries for A, B and C with no tail
    // become entries A and B with tail C; tail T with no entries becomes one entry for T carrying
    // T's subtree's last key.
    IndexPage page = nodes_.at(number).page;
    if (page.isLeaf())
        return page;
    if (page.tail == 0 && page.entries.size() >= 2) {
        page.tail = page.entries.back().child;
        page.entries.pop_back();
    } else if (page.tail != 0 && page.entries.empty()) {
        IndexEntry only = subtreeLast(page.tail);
        only.child = page.tail;
        page.entries.push_back(std::move(only));
        page.tail = 0;
    }
    return page;
}

bool IndexEditor::anyNodeDirty() const
{
    return std::any_of(nodes_.begin(), nodes_.end(), [](const auto& n) { return n.second.dirty; });
}

void IndexEditor::checkNodesFit() const
{
    // Only dirty nodes can have grown; each is checked in the form commit will encode, so a node
    // that would overflow fails staging before anything is written.
    for (const auto& [number, node] : nodes_) {
        if (!node.dirty)
            continue;
        const IndexPage page = normalized(number);
        if (!codec_.fits(page))
            throw UnsupportedError("removing these entries would make a node entry longer than index page " +
                                       std::to_string(number) + " can hold (" + std::to_string(codec_.usedBytes(page)) +
                                       " of " + std::to_string(codec_.capacity()) +
                                       " bytes); the page would have to be split",
                                   file_.path(), number, table_.name);
    }
}

template <class F>
auto IndexEditor::staged(F&& f) -> decltype(f())
{
    // load runs inside the try, so a corrupt tree also drops whatever was staged before, and f's
    // result is returned only once every dirty node is known to fit.
    try {
        load();
        auto result = f();
        checkNodesFit();
        return result;
    } catch (...) {
        discard();
        throw;
    }
}

size_t IndexEditor::stageRows(std::span<const RowId> rows)
{
    // Collecting into a RowSet turns each entry's check into a set lookup and merges duplicate row
    // ids.
    RowSet set;
    for (const RowId& r : rows)
        set.insert(r);
    return stageRows(set);
}

size_t IndexEditor::stageRows(const RowSet& wanted)
{
    // An empty set returns without loading the tree or touching any state.
    if (wanted.empty())
        return 0;
    const auto drop = [&](RowId row) { return wanted.contains(row); };
    return staged([&] {
        size_t removed = 0;
        EntryLayout entries;
        for (const uint32_t leaf : leafOrder_) {
            // An emptied leaf already has every entry staged for removal, so it is skipped.
            if (const auto s = leaves_.find(leaf); s != leaves_.end() && s->second.emptied)
                continue;
            // leafBytes_ is reused for every leaf; `entries` views it and is finished with before
            // the next leaf is read.
            const IndexPage header = readLeaf(leaf, leafBytes_, entries);
            removed += removeFromLeaf(leaf, header, entries, drop);
        }
        return removed;
    });
}

bool IndexEditor::stageRow(RowId row)
{
    return staged([&] {
        EntryLayout entries;
        for (const uint32_t leaf : leafOrder_) {
            if (const auto s = leaves_.find(leaf); s != leaves_.end() && s->second.emptied)
                continue;
            const IndexPage header = readLeaf(leaf, leafBytes_, entries);
            // The scan stops at the first leaf where an entry was staged; within that leaf every
            // present entry of the row is dropped.
            if (removeFromLeaf(leaf, header, entries, [&](RowId r) { return r == row; }) > 0)
                return true;
        }
        return false;
    });
}

bool IndexEditor::stageEntry(std::span<const uint8_t> key, RowId row)
{
    return staged([&] {
        // Each node entry carries the last key of its child's subtree, so the first entry not
        // below {key, row} leads to the only subtree that can hold it, and none leads to the tail.
        uint32_t number = root_;
        for (int depth = 0;; ++depth) {
            if (depth > kMaxIndexDepth)
                throw CorruptError("index tree too deep", file_.path(), number, table_.name);
            const auto n = nodes_.find(number);
            // A page not in nodes_ is a leaf, which ends the descent.
            if (n == nodes_.end())
                break;
            const IndexPage& page = n->second.page;
            if (page.isLeaf())
                return false;  // the root, emptied
            const auto it = std::find_if(page.entries.begin(), page.entries.end(), [&](const IndexEntry& e) {
                return compareIndexKeys(e.key, e.row, key, row) >= 0;
            });
            number = it != page.entries.end() ? it->child : page.tail;
            // With no tail and every entry below the target, the entry would lie past the
            // subtree's end, so it is absent.
            if (number == 0)
                return false;
        }
        if (const auto s = leaves_.find(number); s != leaves_.end() && s->second.emptied)
            return false;
        EntryLayout entries;
        const IndexPage header = readLeaf(number, leafBytes_, entries);
        bool present = false;
        for (size_t i = 0; i < entries.size() && !present; ++i) {
            // The row id is compared first as a cheap filter; the full key comparison runs only
            // for entries of the same row.
            if (entries.row(i) != row || isRemoved(number, i))
                continue;
            const IndexEntry entry = entries.entry(i);
            present = compareIndexKeys(entry.key, entry.row, key, row) == 0;
        }
        if (!present)
            return false;
        // Removal is by row, so any other present entry of the same row on this leaf goes as well.
        return removeFromLeaf(number, header, entries, [&](RowId r) { return r == row; }) > 0;
    });
}

// Rewrites pages already in the file, in runs of consecutive page numbers,
// one system call a run (jet::PageWriter, by contrast, appends the pages of
// a file being built); flush() writes what is buffered.
class IndexEditor::RunWriter {
public:
    // The run's room is not cleared: each page is built whole before it is written.
    explicit RunWriter(PageFile& file)
        : file_(file), buffer_(std::make_unique_for_overwrite<uint8_t[]>(size_t(kRun) * file.pageSize()))
    {
    }

    // Flushes when the page does not follow the run or the run holds 64 pages. Pages 10, 11, 12
    // and 20 give one write for 10 to 12, then a new run at 20; the caller must fill the returned
    // slot before the next call.
    std::span<uint8_t> next(uint32_t page)
    {
        const uint32_t size = file_.pageSize();
        if (count_ > 0 && (page != first_ + count_ || count_ == kRun))
            flush();
        if (count_ == 0)
            first_ = page;
        return {buffer_.get() + size_t(count_++) * size, size};
    }

    void flush()
    {
        if (count_ == 0)
            return;
        // One write per run of consecutive pages.
        file_.write(first_, std::span<const uint8_t>(buffer_.get(), size_t(count_) * file_.pageSize()));
        count_ = 0;
    }

private:
    static constexpr uint32_t kRun = 64;
    PageFile& file_;
    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t first_ = 0;
    uint32_t count_ = 0;
};

void IndexEditor::commit()
{
    try {
        {
            RunWriter writer(file_);
            std::vector<uint32_t> pages;
            // Changed leaves not emptied are rewritten; a number that is also a dirty node is
            // written once, from its node image.
            for (const auto& [number, state] : leaves_)
                if (!state.emptied && !(nodes_.count(number) && nodes_.at(number).dirty))
                    pages.push_back(number);
            for (const auto& [number, node] : nodes_)
                if (node.dirty)
                    pages.push_back(number);
            // Sorted so that RunWriter can join consecutive page numbers into runs.
            std::sort(pages.begin(), pages.end());
            // Node pages in their written form, from the leaves as staged:
            // taken before any leaf is written, as staged removals name
            // entries by their place in the leaf as it was read.
            std::map<uint32_t, IndexPage> nodeImages;
            for (const auto& [number, node] : nodes_)
                if (node.dirty)
                    nodeImages.emplace(number, normalized(number));

            EntryLayout entries;
            FlatEntries kept;
            for (const uint32_t number : pages) {
                if (const auto node = nodeImages.find(number); node != nodeImages.end()) {
                    codec_.encode(node->second, writer.next(number));
                    continue;
                }
                // The one full decode of the leaf: the entries kept are
                // copied whole as the new page is built.
                const Leaf& state = leaves_.at(number);
                // toRewrite makes this a read for writing back rather than a peek.
                IndexPage header = readLeaf(number, leafBytes_, entries, /*toRewrite=*/true);
                if (!state.removed.empty() && entries.size() != state.entryCount)
                    throw CorruptError("index leaf changed while removals from it were staged", file_.path(), number,
                                       table_.name);
                kept.reset(true);
                for (size_t i = 0; i < entries.size(); ++i)
                    if (state.removed.empty() || !((state.removed[i / 64] >> (i % 64)) & 1))
                        entries.appendTo(i, kept);
                // Links come from the staged state, which pageEmptied changed when a neighbour was
                // unlinked.
                header.prev = state.prev;
                header.next = state.next;
                codec_.encode(header, kept, writer.next(number));
            }
            // The last run is written before any page is released.
            writer.flush();
        }
        // Freed pages are released only after the index pages that stopped pointing at them are
        // written, in sorted order.
        std::vector<uint32_t> freed = freed_;
        std::sort(freed.begin(), freed.end());
        releasePages(file_, freed);
    } catch (...) {
        discard();
        throw;
    }
    // After a successful commit the state is reset too, so the next stage call reloads the tree
    // from the file as written.
    discard();
}

void IndexEditor::discard()
{
    // Clears the tree and all staged state; the scratch buffers keep their memory for reuse.
    loaded_ = false;
    nodes_.clear();
    leafParent_.clear();
    leafOrder_.clear();
    leaves_.clear();
    freed_.clear();
}

size_t IndexEditor::removeRows(std::span<const RowId> rows)
{
    // If staging throws, it has already discarded everything and commit is never reached, so
    // nothing is written.
    const size_t n = stageRows(rows);
    commit();
    return n;
}

bool IndexEditor::removeRow(RowId row)
{
    const bool found = stageRow(row);
    commit();
    return found;
}

bool IndexEditor::removeEntry(std::span<const uint8_t> key, RowId row)
{
    const bool found = stageEntry(key, row);
    commit();
    return found;
}

}  // namespace jet
