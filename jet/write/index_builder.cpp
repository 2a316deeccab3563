#include "jet/write/index_builder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "jet/format/bytes.h"
#include "jet/format/error.h"

namespace jet {

namespace {

constexpr size_t kRowPointerSize = 4;
constexpr size_t kChildPointerSize = 4;

// Bytes two entries share at their start, by the rule IndexPageCodec uses
// for the page prefix: byte by byte over key and row pointer as stored.
size_t sharedPrefix(const IndexEntry& a, const IndexEntry& b)
{
    const uint8_t ra[4] = {uint8_t(a.row.page >> 16), uint8_t(a.row.page >> 8), uint8_t(a.row.page), a.row.row};
    const uint8_t rb[4] = {uint8_t(b.row.page >> 16), uint8_t(b.row.page >> 8), uint8_t(b.row.page), b.row.row};
    const auto at = [](const IndexEntry& e, const uint8_t* row, size_t i) {
        return i < e.key.size() ? e.key[i] : row[i - e.key.size()];
    };
    const size_t n = std::min(a.key.size(), b.key.size()) + 4;
    size_t i = 0;
    while (i < n && at(a, ra, i) == at(b, rb, i))
        ++i;
    return i;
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
        if (count_ == 0)
            return e.key.size() + pointer_ <= limit_;
        const size_t p = sharedPrefix(first, e);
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

// Fills one leaf page straight from entry bytes, as IndexPageCodec::encode
// lays a leaf out (the same prefix rule, mask, free space and header), so
// that a bulk load does not build an IndexEntry per entry.
class LeafPacker {
public:
    LeafPacker(const Format& format, uint32_t owner)
        : format_(format), owner_(owner), capacity_(format.indexEntryAreaSize())
    {
    }

    void clear()
    {
        bytes_.clear();
        ends_.clear();
        prefix_ = 0;
    }

    // Would the page still fit with this entry appended?
    bool fits(std::span<const uint8_t> key, uint32_t rowPointer) const
    {
        if (ends_.empty())
            return true;
        const size_t p = prefixWith(key, rowPointer);
        const size_t raw = bytes_.size() + key.size() + kRowPointerSize;
        return raw - ends_.size() * p <= capacity_;
    }

    void add(std::span<const uint8_t> key, uint32_t rowPointer)
    {
        if (!ends_.empty())
            prefix_ = prefixWith(key, rowPointer);
        bytes_.insert(bytes_.end(), key.begin(), key.end());
        const uint32_t page = rowPointer >> 8;
        const uint8_t pointer[kRowPointerSize] = {uint8_t(page >> 16), uint8_t(page >> 8), uint8_t(page),
                                                  uint8_t(rowPointer)};
        bytes_.insert(bytes_.end(), pointer, pointer + kRowPointerSize);
        ends_.push_back(bytes_.size());
    }

    // The page's last entry (key and row), for its parent.
    IndexEntry lastEntry() const
    {
        IndexEntry e;
        const size_t end = ends_.back();
        const size_t start = ends_.size() > 1 ? ends_[ends_.size() - 2] : 0;
        e.key.assign(bytes_.begin() + long(start), bytes_.begin() + long(end - kRowPointerSize));
        const uint8_t* p = bytes_.data() + end - kRowPointerSize;
        e.row = RowId{uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], p[3]};
        return e;
    }

    void write(uint32_t prev, uint32_t next, std::vector<uint8_t>& out) const
    {
        const Format::IndexPage& ix = format_.indexPage;
        std::fill(out.begin(), out.end(), uint8_t(0));
        const size_t p = ends_.size() > 1 ? prefix_ : 0;
        const size_t used = bytes_.size() - (ends_.size() - 1) * p;
        out[0] = uint8_t(IndexPageType::Leaf);
        out[1] = 0x01;
        storeLe(out.data() + ix.freeSpaceOffset, 2, uint32_t(capacity_ - used));
        storeLe(out.data() + ix.ownerOffset, 4, owner_);
        storeLe(out.data() + ix.prevPageOffset, 4, prev);
        storeLe(out.data() + ix.nextPageOffset, 4, next);
        storeLe(out.data() + ix.prefixLengthOffset, ix.prefixLengthSize, uint32_t(p));
        uint8_t* mask = out.data() + ix.bitmaskOffset;
        uint8_t* area = out.data() + ix.firstEntryOffset;
        size_t at = 0;
        size_t start = 0;
        for (size_t i = 0; i < ends_.size(); ++i) {
            const size_t skip = i == 0 ? 0 : p;
            const size_t n = ends_[i] - start - skip;
            std::memcpy(area + at, bytes_.data() + start + skip, n);
            at += n;
            mask[at / 8] |= uint8_t(1u << (at % 8));
            start = ends_[i];
        }
    }

private:
    static void storeLe(uint8_t* p, unsigned width, uint32_t v)
    {
        for (unsigned i = 0; i < width; ++i)
            p[i] = uint8_t(v >> (8 * i));
    }

    // The prefix the first entry shares with this one, byte by byte over
    // key and row pointer as stored.
    size_t prefixWith(std::span<const uint8_t> key, uint32_t rowPointer) const
    {
        const uint32_t page = rowPointer >> 8;
        const uint8_t pointer[kRowPointerSize] = {uint8_t(page >> 16), uint8_t(page >> 8), uint8_t(page),
                                                  uint8_t(rowPointer)};
        const size_t n = std::min<size_t>(ends_.front(), key.size() + kRowPointerSize);
        size_t i = 0;
        while (i < n && bytes_[i] == (i < key.size() ? key[i] : pointer[i - key.size()]))
            ++i;
        return i;
    }

    const Format& format_;
    uint32_t owner_;
    size_t capacity_;
    std::vector<uint8_t> bytes_;         // the entries, whole, one after another
    std::vector<size_t> ends_;           // where each ends in bytes_
    size_t prefix_ = 0;                  // shared by the first and the last entry
};

struct Child {
    IndexEntry last;  // the last entry of the child's subtree (no child page)
    uint32_t page = 0;
};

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
    std::memcpy(head, key.data(), std::min(kHeadBytes, key.size()));
    uint64_t high = 0;
    uint32_t low = 0;
    std::memcpy(&high, head, 8);
    std::memcpy(&low, head + 8, 4);
    if constexpr (std::endian::native == std::endian::little) {
        high = __builtin_bswap64(high);
        low = __builtin_bswap32(low);
    }
    e.high = high;
    e.low = low;
    e.keyLength = uint16_t(key.size());
    e.rowPointer = row.toPointer();
    if (!entries_.empty() && e.rowPointer <= entries_.back().rowPointer)
        rowOrdered_ = false;
    e.exempt = exemptFromUnique ? 1 : 0;
    if (key.size() > kHeadBytes) {
        if (arena_.size() + key.size() > UINT32_MAX)
            throw UnsupportedError("index " + index_ + ": too many entries", file_, std::nullopt, table_);
        e.tailOffset = uint32_t(arena_.size());
        arena_.insert(arena_.end(), key.begin() + kHeadBytes, key.end());
    }
    entries_.push_back(e);
}

void IndexBuilder::keyOf(const Entry& e, std::vector<uint8_t>& out) const
{
    uint8_t head[kHeadBytes];
    uint64_t high = e.high;
    uint32_t low = e.low;
    if constexpr (std::endian::native == std::endian::little) {
        high = __builtin_bswap64(high);
        low = __builtin_bswap32(low);
    }
    std::memcpy(head, &high, 8);
    std::memcpy(head + 8, &low, 4);
    out.resize(e.keyLength);
    std::memcpy(out.data(), head, std::min<size_t>(kHeadBytes, e.keyLength));
    if (e.keyLength > kHeadBytes)
        std::memcpy(out.data() + kHeadBytes, arena_.data() + e.tailOffset, e.keyLength - kHeadBytes);
}

int IndexBuilder::compareKeys(const Entry& a, const Entry& b) const
{
    if (a.high != b.high)
        return a.high < b.high ? -1 : 1;
    if (a.low != b.low)
        return a.low < b.low ? -1 : 1;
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
    return a.rowPointer < b.rowPointer;
}

void IndexBuilder::sortEntries()
{
    const auto byOrder = [this](const Entry& a, const Entry& b) { return less(a, b); };
    if (std::is_sorted(entries_.begin(), entries_.end(), byOrder))
        return;
    // Bulk loads are often in order but for a few entries (a key typed out
    // of sequence): those are merged in. Otherwise the entries are sorted
    // whole.
    if (straysNeeded(entries_.size() / 16) <= entries_.size() / 16)
        mergeStrays();
    else if (rowOrdered_)
        radixSort();
    else
        std::sort(entries_.begin(), entries_.end(), byOrder);
}

// How many entries mergeStrays() would set apart, counting no further than
// `limit` + 1. Reads the entries only, following the kept run by its last
// two entries (the only ones mergeStrays() looks back at).
size_t IndexBuilder::straysNeeded(size_t limit) const
{
    size_t strays = 0;
    const Entry* last = nullptr;
    const Entry* beforeLast = nullptr;
    for (size_t i = 0; i < entries_.size() && strays <= limit; ++i) {
        const Entry& e = entries_[i];
        if (!last || !less(e, *last)) {
            beforeLast = last;
            last = &e;
        } else if (!beforeLast || !less(e, *beforeLast)) {
            ++strays;
            last = &e;
        } else {
            ++strays;
        }
    }
    return strays;
}

// Keeps the ordered run, moved to the front in place, sorts the strays
// apart and merges them in from the back. An entry smaller than the last
// one kept either displaces it (when it still follows the one before) or
// becomes a stray itself.
void IndexBuilder::mergeStrays()
{
    const auto byOrder = [this](const Entry& a, const Entry& b) { return less(a, b); };
    const size_t n = entries_.size();
    std::vector<Entry> strays;
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        const Entry e = entries_[i];
        if (kept == 0 || !less(e, entries_[kept - 1])) {
            entries_[kept++] = e;
        } else if (kept == 1 || !less(e, entries_[kept - 2])) {
            strays.push_back(entries_[kept - 1]);
            entries_[kept - 1] = e;
        } else {
            strays.push_back(e);
        }
    }
    std::sort(strays.begin(), strays.end(), byOrder);
    size_t out = n;
    size_t s = strays.size();
    while (s > 0) {
        if (kept > 0 && less(strays[s - 1], entries_[kept - 1]))
            entries_[--out] = entries_[--kept];
        else
            entries_[--out] = strays[--s];
    }
}

// Least significant digit first over the bytes of the key heads, skipping
// the bytes every entry shares; each pass is stable, so entries of equal
// heads stay in row order. Runs of equal heads whose keys go on past the
// head or differ in length are then put in order by a stable sort of their
// own.
void IndexBuilder::radixSort()
{
    constexpr size_t kDigits = kHeadBytes;  // the 4 of `low`, then the 8 of `high`, least significant first
    const size_t n = entries_.size();
    auto digit = [](const Entry& e, size_t d) {
        return size_t(d < 4 ? e.low >> (8 * d) : e.high >> (8 * (d - 4))) & 0xFF;
    };
    std::vector<std::array<size_t, 256>> counts(kDigits);
    for (auto& c : counts)
        c.fill(0);
    for (const Entry& e : entries_)
        for (size_t d = 0; d < kDigits; ++d)
            ++counts[d][digit(e, d)];
    BulkVector<Entry> other(n);
    for (size_t d = 0; d < kDigits; ++d) {
        auto& count = counts[d];
        if (count[digit(entries_.front(), d)] == n)
            continue;  // every entry has this byte
        std::array<size_t, 256> at{};
        size_t sum = 0;
        for (size_t b = 0; b < 256; ++b) {
            at[b] = sum;
            sum += count[b];
        }
        for (const Entry& e : entries_)
            other[at[digit(e, d)]++] = e;
        std::swap(entries_, other);
    }
    other = {};
    const auto byKey = [this](const Entry& a, const Entry& b) { return compareKeys(a, b) < 0; };
    for (size_t start = 0; start < n;) {
        size_t end = start + 1;
        bool sameKeys = true;
        while (end < n && sameHead(entries_[end], entries_[start])) {
            sameKeys = sameKeys && compareKeys(entries_[end], entries_[start]) == 0;
            ++end;
        }
        if (!sameKeys)
            std::stable_sort(entries_.begin() + long(start), entries_.begin() + long(end), byKey);
        start = end;
    }
}

void IndexBuilder::prepare()
{
    sortEntries();
    distinctKeys_ = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (i == 0 || compareKeys(entries_[i - 1], entries_[i]) != 0) {
            ++distinctKeys_;
            continue;
        }
        if (unique_ && !entries_[i].exempt && !entries_[i - 1].exempt)
            throw ConstraintError("unique index " + index_ + " would hold the same key twice", file_, std::nullopt,
                                  table_);
    }
    packLeaves();
    prepared_ = true;
}

// The leaves, filled in order, as page images still without their owner
// and prev/next links (build() sets them once the pages have numbers); the
// entries are released.
void IndexBuilder::packLeaves()
{
    entryCount_ = entries_.size();
    leafChunks_.clear();
    leafLast_.clear();
    if (entries_.empty())
        return;
    const size_t pageSize = format_.pageSize;
    const size_t capacity = IndexPageCodec(format_, file_, table_).capacity();
    LeafPacker leaf(format_, 0);
    std::vector<uint8_t> image(pageSize);
    std::vector<uint8_t> key;
    auto close = [&] {
        leafLast_.push_back(leaf.lastEntry());
        if (leafLast_.size() % kLeafChunkPages == 1)
            leafChunks_.emplace_back().reserve(kLeafChunkPages * pageSize);
        leaf.write(0, 0, image);
        leafChunks_.back().insert(leafChunks_.back().end(), image.begin(), image.end());
        leaf.clear();
    };
    for (const Entry& e : entries_) {
        keyOf(e, key);
        if (key.size() + kRowPointerSize > capacity)
            throw UnsupportedError("index " + index_ + ": entry does not fit a page", file_, std::nullopt, table_);
        if (!leaf.fits(key, e.rowPointer))
            close();
        leaf.add(key, e.rowPointer);
    }
    close();
    arena_ = {};
    entries_ = {};
}

void IndexBuilder::prepareInBackground()
{
    if (!prepared_ && !preparing_.valid())
        preparing_ = std::async(std::launch::async, [this] { prepare(); });
}

IndexBuilder::Tree IndexBuilder::build(PageWriter& writer, uint32_t owner)
{
    if (preparing_.valid())
        preparing_.get();  // rethrows what prepare() threw
    if (!prepared_)
        prepare();

    Tree tree;
    tree.entries = uint32_t(entryCount_);
    tree.distinctKeys = distinctKeys_;

    const IndexPageCodec codec(format_, file_, table_);
    std::vector<uint8_t> image(format_.pageSize);
    auto write = [&](uint32_t number, const IndexPage& page) {
        codec.encode(page, image);
        writer.put(number, image);
        tree.pages.push_back(number);
    };

    if (leafLast_.empty()) {
        IndexPage leaf;
        leaf.type = IndexPageType::Leaf;
        leaf.owner = owner;
        tree.root = writer.allocate();
        write(tree.root, leaf);
        return tree;
    }

    // Leaves: numbered in order, then linked and written.
    const Format::IndexPage& ix = format_.indexPage;
    const size_t leaves = leafLast_.size();
    std::vector<Child> children(leaves);
    for (size_t i = 0; i < leaves; ++i)
        children[i].page = writer.allocate();
    for (size_t i = 0; i < leaves; ++i) {
        uint8_t* page = leafImage(i);
        storeU32(page + ix.ownerOffset, owner);
        storeU32(page + ix.prevPageOffset, i > 0 ? children[i - 1].page : 0);
        storeU32(page + ix.nextPageOffset, i + 1 < leaves ? children[i + 1].page : 0);
        writer.put(children[i].page, std::span<const uint8_t>(page, format_.pageSize));
        tree.pages.push_back(children[i].page);
        children[i].last = std::move(leafLast_[i]);
    }
    leafChunks_ = {};
    leafLast_ = {};

    // Node levels, kept until the tree is complete: a node's prev/next links
    // depend on which nodes share its parent.
    std::vector<std::vector<NodePage>> levels;
    const auto nodeLimit = size_t(double(codec.capacity()) * kNodeFill);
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
                const IndexEntry& becomesEntry = children[end - 1].last;
                if (!nodeFill.fits(first, becomesEntry))
                    break;
                nodeFill.add(first, becomesEntry);
                ++end;
            }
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
            const size_t entryEnd = single ? end : end - 1;
            for (size_t i = first; i < entryEnd; ++i) {
                IndexEntry entry = children[i].last;
                entry.child = children[i].page;
                node.page.entries.push_back(std::move(entry));
            }
            node.page.tail = single ? 0 : children[end - 1].page;
            if (!levels.empty())
                for (size_t i = first; i < end; ++i)
                    levels.back()[i].parent = level.size();
            parents.push_back(Child{children[end - 1].last, node.number});
            level.push_back(std::move(node));
        }
        levels.push_back(std::move(level));
        children = std::move(parents);
    }
    tree.root = children.front().page;

    for (auto& level : levels) {
        for (size_t i = 0; i < level.size(); ++i) {
            if (i > 0 && level[i - 1].parent == level[i].parent)
                level[i].page.prev = level[i - 1].number;
            if (i + 1 < level.size() && level[i + 1].parent == level[i].parent)
                level[i].page.next = level[i + 1].number;
        }
        for (const NodePage& node : level)
            write(node.number, node.page);
    }
    std::sort(tree.pages.begin(), tree.pages.end());
    return tree;
}

}  // namespace jet
