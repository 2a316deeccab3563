/*
 * Removes entries from an existing index tree in two phases. The stage calls load every node page
 * and record, per leaf, the rows removed and its changed links; commit encodes these changes and
 * writes them. A leaf left empty is unlinked from its neighbours, dropped from its parent and
 * freed, which can empty the parent in turn. When a leaf's last entry goes, the node entries that
 * copy it are rewritten up the tree. Node pages are not split, so a change that no longer fits
 * aborts staging. Every commit, and any failure while staging or committing, calls discard, which
 * drops all staged state so the next stage reloads from the file.
 */
#include "jet/index_editor.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "jet/error.h"
#include "jet/index.h"
#include "jet/page_file.h"
#include "jet/page_release.h"
#include "jet/row_set.h"

namespace jet {

IndexEditor::IndexEditor(PageFile& file, const TableDef& table, const RealIndexDef& index)
    : file_(file), table_(table), root_(index.rootPage), codec_(file.format(), file.path(), table.name)
{
}

IndexPage IndexEditor::readPage(uint32_t number) const
{
    // Page 0 and numbers past the end of the file cannot be index pages.
    if (number == 0 || number >= file_.pageCount())
        throw CorruptError("index page number " + std::to_string(number) + " is outside the file", file_.path(),
                           number, table_.name);
    return codec_.decode(file_.read(number), number);
}

// Reads every node page (and so learns the leaves in order and their
// parents). All children of a node lie on one level, so only a node's first
// child is read to learn whether its children are leaves.
void IndexEditor::load()
{
    // Loaded once per staging round; discard resets the flag.
    if (loaded_)
        return;
    std::unordered_set<uint32_t> seen;
    const auto corrupt = [&](uint32_t page, const std::string& what) {
        return CorruptError("index tree: " + what, file_.path(), page, table_.name);
    };
    const std::function<void(uint32_t, uint32_t, int)> walk = [&](uint32_t number, uint32_t parent, int depth) {
        // The depth limit and the seen set stop a corrupt or cyclic tree from recursing without
        // end.
        if (depth > kMaxIndexDepth)
            throw corrupt(number, "deeper than " + std::to_string(kMaxIndexDepth) + " levels");
        if (!seen.insert(number).second)
            throw corrupt(number, "page reached twice (the tree has a cycle)");
        IndexPage page = readPage(number);
        if (page.isLeaf())
            throw corrupt(number, "a leaf among node pages");
        std::vector<uint32_t> children;
        for (const IndexEntry& e : page.entries)
            children.push_back(e.child);
        if (page.tail != 0)
            children.push_back(page.tail);
        if (children.empty())
            throw corrupt(number, "node page without children");
        nodes_[number] = Node{std::move(page), parent, false};
        // The other leaves are not read here; a node among them is caught when staging reads it.
        const bool leaves = readPage(children.front()).isLeaf();
        for (const uint32_t child : children) {
            if (leaves) {
                // Leaves go into the seen set too, so a leaf reached from two nodes is reported.
                if (!seen.insert(child).second)
                    throw corrupt(child, "page reached twice (the tree has a cycle)");
                leafParent_[child] = number;
                leafOrder_.push_back(child);
            } else {
                walk(child, number, depth + 1);
            }
        }
    };
    // A root that is itself a leaf gets parent 0, like a root node.
    if (readPage(root_).isLeaf()) {
        leafParent_[root_] = 0;
        leafOrder_.push_back(root_);
    } else {
        walk(root_, 0, 0);
    }
    loaded_ = true;
}

std::vector<IndexEntry> IndexEditor::currentEntries(uint32_t leaf, const IndexPage& page) const
{
    const auto it = leaves_.find(leaf);
    // removed is kept sorted by the merge in removeFromLeaf, which binary_search relies on.
    if (it == leaves_.end() || it->second.removed.empty())
        return page.entries;
    const std::vector<RowId>& removed = it->second.removed;
    std::vector<IndexEntry> out;
    out.reserve(page.entries.size());
    for (const IndexEntry& e : page.entries)
        if (!std::binary_search(removed.begin(), removed.end(), e.row))
            out.push_back(e);
    return out;
}

// An existing state is returned unchanged, keeping links already staged. A new state takes its
// links from page when the caller has just read it; otherwise it reads the page and checks that
// the link really leads to a leaf.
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
        const IndexPage read = readPage(leaf);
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
    return leafParent_.at(number);
}

void IndexEditor::removeFromLeaf(uint32_t number, const std::vector<IndexEntry>& before,
                                 const std::vector<RowId>& gone)
{
    Leaf& state = leafState(number);
    std::vector<RowId> merged;
    // Both lists are sorted, so the merged list stays sorted.
    std::merge(state.removed.begin(), state.removed.end(), gone.begin(), gone.end(), std::back_inserter(merged));
    state.removed = std::move(merged);

    const IndexEntry* last = nullptr;
    // Finds the last surviving entry, searching from the back. None means the leaf is now empty;
    // one other than the old last means the parent entries copying the old last must change.
    for (auto it = before.rbegin(); it != before.rend(); ++it) {
        if (!std::binary_search(gone.begin(), gone.end(), it->row)) {
            last = &*it;
            break;
        }
    }
    if (!last)
        pageEmptied(number, true);
    else if (last != &before.back())
        lastEntryChanged(number, *last);
}

void IndexEditor::pageEmptied(uint32_t number, bool leaf)
{
    // The root is never freed. A leaf root stays and commit writes its remaining entries; a node
    // root turns into an empty leaf.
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
    if (leaf) {
        // The leaf's neighbours are joined around it, reading them if they have no state yet;
        // commit later rewrites every leaf that has a state.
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
        // Sibling nodes must be loaded nodes of this index, and each one relinked is marked dirty.
        const uint32_t prev = nodes_.at(number).page.prev;
        const uint32_t next = nodes_.at(number).page.next;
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
    // The parent is looked up before the node's own entry is erased, because parentOf finds it
    // there.
    const uint32_t parent = parentOf(number);
    if (!leaf)
        nodes_.erase(number);
    removeChild(parent, number);
}

void IndexEditor::removeChild(uint32_t parent, uint32_t child)
{
    Node& node = nodes_.at(parent);
    IndexPage& page = node.page;
    node.dirty = true;
    // Losing the tail leaves the child of the last entry as the end of this node's subtree;
    // normalized later moves it into the tail.
    if (page.tail == child) {
        page.tail = 0;
        if (page.entries.empty())
            pageEmptied(parent, false);
        else
            lastEntryChanged(parent, page.entries.back());
        return;
    }
    const auto it = std::find_if(page.entries.begin(), page.entries.end(),
                                 [&](const IndexEntry& e) { return e.child == child; });
    if (it == page.entries.end())
        throw CorruptError("node page has no entry for child " + std::to_string(child), file_.path(), parent,
                           table_.name);
    const bool wasLast = it + 1 == page.entries.end();
    page.entries.erase(it);
    // Removing the last entry of a node without a tail changes where its subtree ends.
    if (page.entries.empty() && page.tail == 0)
        pageEmptied(parent, false);
    else if (wasLast && page.tail == 0)
        lastEntryChanged(parent, page.entries.back());
}

// The last entry of `number`'s subtree is now `last`: the entry for it in
// its parent must be a copy (the tail child has none; its parent's subtree
// then ends differently too).
void IndexEditor::lastEntryChanged(uint32_t number, const IndexEntry& last)
{
    if (number == root_)
        return;
    const uint32_t parent = parentOf(number);
    Node& node = nodes_.at(parent);
    IndexPage& page = node.page;
    // A tail child has no entry to update, but the parent's subtree ends with it too, so the
    // change moves up a level.
    if (page.tail == number) {
        lastEntryChanged(parent, last);
        return;
    }
    const auto it = std::find_if(page.entries.begin(), page.entries.end(),
                                 [&](const IndexEntry& e) { return e.child == number; });
    if (it == page.entries.end())
        throw CorruptError("node page has no entry for child " + std::to_string(number), file_.path(), parent,
                           table_.name);
    it->key = last.key;
    it->row = last.row;
    node.dirty = true;
    // The updated entry ends the parent's subtree only when it is the last entry and there is no
    // tail.
    if (it + 1 == page.entries.end() && page.tail == 0)
        lastEntryChanged(parent, last);
}

IndexEntry IndexEditor::subtreeLast(uint32_t number) const
{
    // Follows tails down to the entry that ends the subtree: a node's last entry when it has no
    // tail, or a leaf's last current entry. A page not among the loaded nodes is a leaf.
    for (int depth = 0; depth <= kMaxIndexDepth; ++depth) {
        const auto n = nodes_.find(number);
        if (n == nodes_.end() || n->second.page.isLeaf()) {
            const std::vector<IndexEntry> entries = currentEntries(number, readPage(number));
            if (entries.empty())
                throw CorruptError("empty leaf under a node", file_.path(), number, table_.name);
            IndexEntry last = entries.back();
            last.child = 0;
            return last;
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
    // E.g. entries A→5 and B→7 with no tail become entry A→5 with tail 7. A tail of 7 with no
    // entries becomes one entry for page 7, whose key is subtreeLast(7).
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
    for (const auto& [number, node] : nodes_) {
        if (!node.dirty)
            continue;
        // A node entry can take a longer key than it had, so a dirty node may outgrow its page; no
        // split is attempted.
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
    // Any exception, including a failed fit check, discards every staged change, not only the
    // changes of this call.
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
    RowSet wanted;  // a probe per entry, whatever the number of rows
    for (RowId row : rows)
        wanted.insert(row);
    // With no rows, it returns before the tree is loaded.
    if (wanted.empty())
        return 0;
    return staged([&] {
        size_t removed = 0;
        for (const uint32_t leaf : leafOrder_) {
            // Emptied leaves are already unlinked and hold nothing more.
            if (const auto s = leaves_.find(leaf); s != leaves_.end() && s->second.emptied)
                continue;
            const IndexPage page = readPage(leaf);
            // load read only each node's first child, so the other leaves are checked here.
            if (!page.isLeaf())
                throw CorruptError("index tree: a node among leaf pages", file_.path(), leaf, table_.name);
            std::vector<IndexEntry> filtered;
            // A leaf that is already staged is filtered first, so rows removed earlier are not
            // counted again.
            const bool staged = leaves_.count(leaf) != 0;
            if (staged)
                filtered = currentEntries(leaf, page);
            const std::vector<IndexEntry>& before = staged ? filtered : page.entries;
            std::vector<RowId> gone;
            for (const IndexEntry& e : before)
                if (wanted.contains(e.row))
                    gone.push_back(e.row);
            if (gone.empty())
                continue;
            // removeFromLeaf merges and searches gone, which needs it sorted.
            std::sort(gone.begin(), gone.end());
            // Creates the leaf's state from the page just read, so removeFromLeaf does not read
            // the page again.
            leafState(leaf, &page);
            removeFromLeaf(leaf, before, gone);
            removed += gone.size();
        }
        return removed;
    });
}

bool IndexEditor::stageRow(RowId row)
{
    return staged([&] {
        // Scans the leaves in order and removes the row only from the first leaf that holds it.
        for (const uint32_t leaf : leafOrder_) {
            if (const auto s = leaves_.find(leaf); s != leaves_.end() && s->second.emptied)
                continue;
            const IndexPage page = readPage(leaf);
            const std::vector<IndexEntry> before = currentEntries(leaf, page);
            if (std::none_of(before.begin(), before.end(), [&](const IndexEntry& e) { return e.row == row; }))
                continue;
            leafState(leaf, &page);
            removeFromLeaf(leaf, before, {row});
            return true;
        }
        return false;
    });
}

bool IndexEditor::stageEntry(std::span<const uint8_t> key, RowId row)
{
    return staged([&] {
        // Descends through the loaded nodes: the first entry not below the target key and row
        // leads to its child, else the tail does. A page that is not in nodes_ is the leaf.
        uint32_t number = root_;
        for (int depth = 0;; ++depth) {
            if (depth > kMaxIndexDepth)
                throw CorruptError("index tree too deep", file_.path(), number, table_.name);
            const auto n = nodes_.find(number);
            if (n == nodes_.end())
                break;
            const IndexPage& page = n->second.page;
            if (page.isLeaf())
                return false;  // the root, emptied
            const auto it = std::find_if(page.entries.begin(), page.entries.end(), [&](const IndexEntry& e) {
                return compareIndexKeys(e.key, e.row, key, row) >= 0;
            });
            number = it != page.entries.end() ? it->child : page.tail;
            // A node without a tail whose entries all sort below the target cannot hold it.
            if (number == 0)
                return false;
        }
        if (const auto s = leaves_.find(number); s != leaves_.end() && s->second.emptied)
            return false;
        const IndexPage page = readPage(number);
        if (!page.isLeaf())
            throw CorruptError("index tree: a node where a leaf belongs", file_.path(), number, table_.name);
        const std::vector<IndexEntry> before = currentEntries(number, page);
        // The key must match as well as the row.
        const bool present = std::any_of(before.begin(), before.end(), [&](const IndexEntry& e) {
            return e.row == row && compareIndexKeys(e.key, e.row, key, row) == 0;
        });
        if (!present)
            return false;
        leafState(number, &page);
        removeFromLeaf(number, before, {row});
        return true;
    });
}

void IndexEditor::commit()
{
    try {
        // Every page is read and encoded before any is written, so an encoding failure writes
        // nothing. The map writes pages in number order.
        std::map<uint32_t, std::vector<uint8_t>> writes;
        for (const auto& [number, node] : nodes_)
            if (node.dirty)
                writes[number] = codec_.encode(normalized(number));
        for (const auto& [number, state] : leaves_) {
            // A page already encoded from nodes_ is not encoded again.
            if (state.emptied || writes.count(number))
                continue;
            IndexPage page = readPage(number);
            page.entries = currentEntries(number, page);
            // Each staged leaf is rewritten with its remaining entries and current links, whether
            // it lost entries or only gained a new neighbour.
            page.prev = state.prev;
            page.next = state.next;
            writes[number] = codec_.encode(page);
        }
        for (const auto& [number, bytes] : writes)
            file_.write(number, bytes);
        // Freed pages are released after the writes, in number order.
        std::vector<uint32_t> freed = freed_;
        std::sort(freed.begin(), freed.end());
        releasePages(file_, freed);
    } catch (...) {
        discard();
        throw;
    }
    // A commit always ends the staging round, whether it succeeds or fails.
    discard();
}

void IndexEditor::discard()
{
    // Clears every staged change; the next stage reloads the tree from the file.
    loaded_ = false;
    nodes_.clear();
    leafParent_.clear();
    leafOrder_.clear();
    leaves_.clear();
    freed_.clear();
}

size_t IndexEditor::removeRows(std::span<const RowId> rows)
{
    // If staging throws, commit never runs, and staging has already discarded its state.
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
