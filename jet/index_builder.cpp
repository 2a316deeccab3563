/*
 * Builds a whole index tree bottom-up from entries collected with add. Each entry keeps its key's
 * first kHeadBytes bytes as two big-endian words and the rest in a shared arena. build sorts the
 * entries, counts distinct keys and enforces uniqueness, then packs them greedily into chained
 * leaf pages with PageFill. It then groups each level's pages under node pages until one page, the
 * root, remains. Node sibling links are set only once all levels exist, and every page number
 * written is returned in the Tree.
 */
#include "jet/index_builder.h"

#include <algorithm>
#include <cstring>

#include "jet/error.h"

namespace jet {

namespace {

constexpr size_t kRowPointerSize = 4;
constexpr size_t kChildPointerSize = 4;

// Bytes two entries share at their start, by the rule IndexPageCodec uses
// for the page prefix: the common start of the keys and, when the keys are
// equal, of the row pointers too.
size_t sharedPrefix(const IndexEntry& a, const IndexEntry& b)
{
    const size_t n = std::min(a.key.size(), b.key.size());
    size_t i = 0;
    while (i < n && a.key[i] == b.key[i])
        ++i;
    // A differing byte decides the shared start, and so does one key ending first: 41 42 and 41 42
    // 43 share 2 bytes.
    if (i < a.key.size() || i < b.key.size())
        return i;
    // Only for equal keys does the row pointer extend the shared start, as its page (3 bytes,
    // big-endian) followed by its row byte.
    const uint8_t ra[4] = {uint8_t(a.row.page >> 16), uint8_t(a.row.page >> 8), uint8_t(a.row.page), a.row.row};
    const uint8_t rb[4] = {uint8_t(b.row.page >> 16), uint8_t(b.row.page >> 8), uint8_t(b.row.page), b.row.row};
    size_t j = 0;
    while (j < 4 && ra[j] == rb[j])
        ++j;
    return i + j;
}

// Packs entries into one page's area: tracks the area used as entries are
// appended in order (the first stored whole, the others without the prefix
// they share with the first).
class PageFill {
public:
    PageFill(size_t limit, size_t pointerBytes) : limit_(limit), pointer_(pointerBytes) {}

    void clear()
    {
        count_ = 0;
        raw_ = 0;
        prefix_ = 0;
    }
    size_t count() const { return count_; }

    // Would the page still fit with `e` appended after `first` (the page's
    // first entry)?
    bool fits(const IndexEntry& first, const IndexEntry& e) const
    {
        // An empty page only needs the whole entry to fit.
        if (count_ == 0)
            return e.key.size() + pointer_ <= limit_;
        const size_t p = sharedPrefix(first, e);
        // The newest entry's shared prefix is subtracted once for each of the count_ entries after
        // the first. E.g. with limit 100, pointer 4, a first key of 10 bytes (raw 14) and a second
        // 10-byte key sharing 6 bytes: 14 + 14 - 6 = 22.
        return raw_ + e.key.size() + pointer_ - count_ * p <= limit_;
    }
    void add(const IndexEntry& first, const IndexEntry& e)
    {
        if (count_ > 0)
            prefix_ = sharedPrefix(first, e);
        raw_ += e.key.size() + pointer_;
        ++count_;
    }

private:
    size_t limit_;
    size_t pointer_;
    size_t count_ = 0;
    size_t raw_ = 0;
    size_t prefix_ = 0;
};

// A finished page of the level below: the entry its subtree ends with, which becomes the node
// entry pointing to it, and its page number.
struct Child {
    IndexEntry last;  // the last entry of the child's subtree (no child page)
    uint32_t page = 0;
};

// A node page held back until its sibling links are known, which needs the positions of all
// parents in the level above.
struct NodePage {
    IndexPage page;
    uint32_t number = 0;
    size_t parent = 0;  // position of the parent in the next level
};

}  // namespace

IndexBuilder::IndexBuilder(const Format& format, std::string file, std::string table, std::string index, bool unique)
    : format_(format), file_(std::move(file)), table_(std::move(table)), index_(std::move(index)), unique_(unique)
{
}

void IndexBuilder::add(std::span<const uint8_t> key, RowId row, bool exemptFromUnique)
{
    if (key.size() > format_.indexEntryAreaSize() / 2)
        throw UnsupportedError("index " + index_ + ": a key of " + std::to_string(key.size()) + " bytes is too long",
                               file_, std::nullopt, table_);
    Entry e{};
    uint8_t head[kHeadBytes] = {};
    // Short keys are zero-padded in the head; keyLength keeps them apart from keys that really end
    // in zero bytes.
    std::memcpy(head, key.data(), std::min(kHeadBytes, key.size()));
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 8; ++i)
            e.head[h] = (e.head[h] << 8) | head[8 * h + i];
    e.keyLength = uint16_t(key.size());
    e.rowPointer = row.toPointer();
    e.exempt = exemptFromUnique ? 1 : 0;
    if (key.size() > kHeadBytes) {
        // tailOffset is 32 bits, so the arena may not grow past UINT32_MAX bytes.
        if (arena_.size() + key.size() > UINT32_MAX)
            throw UnsupportedError("index " + index_ + ": too many entries", file_, std::nullopt, table_);
        e.tailOffset = uint32_t(arena_.size());
        arena_.insert(arena_.end(), key.begin() + kHeadBytes, key.end());
    }
    entries_.push_back(e);
}

void IndexBuilder::keyOf(const Entry& e, std::vector<uint8_t>& out) const
{
    out.resize(e.keyLength);
    // Byte i comes from head word i / 8, most significant byte first.
    for (size_t i = 0; i < std::min<size_t>(kHeadBytes, e.keyLength); ++i)
        out[i] = uint8_t(e.head[i / 8] >> (56 - 8 * (i % 8)));
    if (e.keyLength > kHeadBytes)
        std::memcpy(out.data() + kHeadBytes, arena_.data() + e.tailOffset, e.keyLength - kHeadBytes);
}

int IndexBuilder::compareKeys(const Entry& a, const Entry& b) const
{
    // The head words compare as the zero-padded first kHeadBytes bytes do.
    if (a.head[0] != b.head[0])
        return a.head[0] < b.head[0] ? -1 : 1;
    if (a.head[1] != b.head[1])
        return a.head[1] < b.head[1] ? -1 : 1;
    // Tails are compared only when both keys have one. Otherwise equal heads mean one key is the
    // start of the other, and the length decides: 41 42 sorts before 41 42 00.
    if (a.keyLength > kHeadBytes && b.keyLength > kHeadBytes) {
        const size_t n = std::min(a.keyLength, b.keyLength) - kHeadBytes;
        const int c = std::memcmp(arena_.data() + a.tailOffset, arena_.data() + b.tailOffset, n);
        if (c != 0)
            return c;
    }
    if (a.keyLength != b.keyLength)
        return a.keyLength < b.keyLength ? -1 : 1;
    return 0;
}

bool IndexBuilder::less(const Entry& a, const Entry& b) const
{
    const int c = compareKeys(a, b);
    if (c != 0)
        return c < 0;
    // Equal keys order by row pointer.
    return a.rowPointer < b.rowPointer;
}

IndexBuilder::Tree IndexBuilder::build(PageWriter& writer, uint32_t owner)
{
    const auto byOrder = [this](const Entry& a, const Entry& b) { return less(a, b); };
    // Entries added already in order skip the sort.
    if (!std::is_sorted(entries_.begin(), entries_.end(), byOrder))
        std::sort(entries_.begin(), entries_.end(), byOrder);

    Tree tree;
    tree.entries = uint32_t(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        // Sorted entries put equal keys side by side. A repeat passes a unique index when either
        // of the two neighbours is exempt.
        if (i == 0 || compareKeys(entries_[i - 1], entries_[i]) != 0) {
            ++tree.distinctKeys;
            continue;
        }
        if (unique_ && !entries_[i].exempt && !entries_[i - 1].exempt)
            throw ConstraintError("unique index " + index_ + " would hold the same key twice", file_, std::nullopt,
                                  table_);
    }

    const IndexPageCodec codec(format_, file_, table_);
    std::vector<uint8_t> image(format_.pageSize);
    auto write = [&](uint32_t number, const IndexPage& page) {
        codec.encode(page, image);
        writer.put(number, image);
        tree.pages.push_back(number);
    };

    // No entries: the root is a single empty leaf.
    if (entries_.empty()) {
        IndexPage leaf;
        leaf.type = IndexPageType::Leaf;
        leaf.owner = owner;
        tree.root = writer.allocate();
        write(tree.root, leaf);
        return tree;
    }

    // Leaves, each written once the next one has its page number.
    std::vector<Child> children;
    IndexPage leaf;
    leaf.type = IndexPageType::Leaf;
    leaf.owner = owner;
    uint32_t leafNumber = writer.allocate();
    PageFill fill(codec.capacity(), kRowPointerSize);
    IndexEntry next;
    for (const Entry& e : entries_) {
        keyOf(e, next.key);
        next.row = RowId::fromPointer(e.rowPointer);
        // When the entry would overflow the leaf, the following page number is allocated first, so
        // the full leaf is written with its next link and the new leaf's prev points back to it.
        if (fill.count() > 0 && !fill.fits(leaf.entries.front(), next)) {
            const uint32_t following = writer.allocate();
            leaf.next = following;
            write(leafNumber, leaf);
            children.push_back(Child{leaf.entries.back(), leafNumber});
            leaf.entries.clear();
            leaf.prev = leafNumber;
            leaf.next = 0;
            leafNumber = following;
            fill.clear();
        }
        // Checked after any flush, so an entry too big even for an empty page throws here.
        if (next.key.size() + kRowPointerSize > codec.capacity())
            throw UnsupportedError("index " + index_ + ": entry does not fit a page", file_, std::nullopt, table_);
        // For an empty leaf, the entry being added is itself the page's first entry.
        fill.add(leaf.entries.empty() ? next : leaf.entries.front(), next);
        leaf.entries.push_back(next);
    }
    write(leafNumber, leaf);
    children.push_back(Child{leaf.entries.back(), leafNumber});
    // The entries and arena are dropped here; the node levels need only the last entries copied
    // into children.
    arena_ = {};
    entries_ = {};

    // Node levels, kept until the tree is complete: a node's prev/next links
    // depend on which nodes share its parent.
    std::vector<std::vector<NodePage>> levels;
    // Node pages are filled only to kNodeFill of the page capacity.
    const auto nodeLimit = size_t(double(codec.capacity()) * kNodeFill);
    // Each pass builds one level over the pages below it. A single leaf is the root itself and
    // gets no node level.
    while (children.size() > 1) {
        // Group the children: [start, end) per node, greedily.
        std::vector<std::pair<size_t, size_t>> groups;
        PageFill nodeFill(nodeLimit, kRowPointerSize + kChildPointerSize);
        size_t start = 0;
        while (start < children.size()) {
            nodeFill.clear();
            size_t end = start + 1;  // children[start] is the tail so far
            while (end < children.size()) {
                const IndexEntry& first = children[start].last;
                // Extending the group turns its previous tail, children[end - 1], into an entry,
                // so that child's last entry is what has to fit.
                const IndexEntry& becomesEntry = children[end - 1].last;
                if (!nodeFill.fits(first, becomesEntry))
                    break;
                nodeFill.add(first, becomesEntry);
                ++end;
            }
            // If not even one entry fits an empty node, the node still takes one entry and a tail,
            // so each pass moves forward.
            if (end == start + 1 && end < children.size() && nodeFill.count() == 0)
                ++end;  // at least the lone entry and a tail
            groups.emplace_back(start, end);
            start = end;
        }
        // A last node with a single child borrows one from its neighbour.
        if (groups.size() >= 2 && groups.back().second - groups.back().first == 1) {
            auto& before = groups[groups.size() - 2];
            if (before.second - before.first >= 3) {
                --before.second;
                --groups.back().first;
            }
        }

        std::vector<NodePage> level;
        std::vector<Child> parents;
        for (const auto& [first, end] : groups) {
            NodePage node;
            node.page.type = IndexPageType::Node;
            node.page.owner = owner;
            node.number = writer.allocate();
            const bool single = end - first == 1;
            // All but the last child become entries and the last child becomes the tail; a single
            // child is kept as an entry with no tail.
            const size_t entryEnd = single ? end : end - 1;
            for (size_t i = first; i < entryEnd; ++i) {
                IndexEntry entry = children[i].last;
                entry.child = children[i].page;
                node.page.entries.push_back(std::move(entry));
            }
            node.page.tail = single ? 0 : children[end - 1].page;
            // The level below is indexed like children, so child i records this node's position;
            // leaves record no parent.
            if (!levels.empty())
                for (size_t i = first; i < end; ++i)
                    levels.back()[i].parent = level.size();
            // The node's subtree ends where its last child's subtree does.
            parents.push_back(Child{children[end - 1].last, node.number});
            level.push_back(std::move(node));
        }
        levels.push_back(std::move(level));
        children = std::move(parents);
    }
    tree.root = children.front().page;

    for (auto& level : levels) {
        for (size_t i = 0; i < level.size(); ++i) {
            // Prev and next link only nodes that share a parent.
            if (i > 0 && level[i - 1].parent == level[i].parent)
                level[i].page.prev = level[i - 1].number;
            if (i + 1 < level.size() && level[i + 1].parent == level[i].parent)
                level[i].page.next = level[i + 1].number;
        }
        for (const NodePage& node : level)
            write(node.number, node.page);
    }
    // Pages come back in number order, not in the order they were written.
    std::sort(tree.pages.begin(), tree.pages.end());
    return tree;
}

}  // namespace jet
