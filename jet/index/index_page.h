// One index page of a real index's B-tree, decoded and encoded.
//
// A page is either a node (0x03: its entries point at child pages) or a leaf
// (0x04: its entries point at rows). decode() checks every length and offset
// against the page and throws CorruptError naming the file and page; it never
// reads outside the bytes it is given. encode() rebuilds a whole page from
// its entries the way Access writes one: shared prefix, entry mask, free
// space, node marker; it throws UnsupportedError when the entries do not fit.
//
// Page layout (offsets from the page start; the per-version numbers live in
// Format::indexPage, jet/format/format.h):
//
// | Field              | Jet3       | Jet4       | Size   | Notes                              |
// |--------------------|------------|------------|--------|------------------------------------|
// | type               | 0          | 0          | 1      | 0x03 node, 0x04 leaf               |
// | (constant 0x01)    | 1          | 1          | 1      |                                    |
// | free space         | 2          | 2          | 2      | page size - entry start - used     |
// | owner TDEF page    | 4          | 4          | 4      |                                    |
// | (zero)             | -          | 8          | 4      |                                    |
// | prev page          | 8          | 12         | 4      | same level, 0 = none               |
// | next page          | 12         | 16         | 4      | same level, 0 = none               |
// | tail child         | 16         | 20         | 4      | node: last child, held without entry |
// | prefix length      | 20         | 24         | 1 / 2  | bytes shared by every entry        |
// | node marker        | 21         | 26         | 1      | 1 on nodes, 0 on leaves            |
// | entry mask         | 22         | 27         | 226 / 453 | bit i set: an entry ends at i   |
// | entries            | 248        | 480        | rest   |                                    |
//
// Entry (all big-endian): key bytes, 3-byte data page, 1-byte row; on node
// pages followed by the 4-byte child page. The first entry is stored whole;
// every later one omits the prefix it shares with the first.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/format/format.h"
#include "jet/format/row_id.h"

namespace jet {

enum class IndexPageType : uint8_t {
    Node = 0x03,
    Leaf = 0x04,
};

// One entry: the key, the row it stands for and, on node pages, the child
// page whose subtree ends with this key and row.
struct IndexEntry {
    std::vector<uint8_t> key;
    RowId row;
    uint32_t child = 0;

    bool operator==(const IndexEntry&) const = default;
};

// Index order: key bytes compared unsigned, then the row pointer.
int compareIndexEntries(const IndexEntry& a, const IndexEntry& b);
int compareIndexKeys(std::span<const uint8_t> aKey, RowId aRow, std::span<const uint8_t> bKey, RowId bRow);

// A page's entries held whole (key, row pointer and, on node pages, child
// page), back to back in one buffer: the form passes over many pages use,
// without an allocation per entry.
class FlatEntries {
public:
    explicit FlatEntries(bool leaf = true) : pointerBytes_(leaf ? 4 : 8) {}

    void reset(bool leaf)
    {
        pointerBytes_ = leaf ? 4 : 8;
        bytes_.clear();
        ends_.clear();
    }
    // Appends one whole entry (at least pointerBytes() long); the second
    // form from its two parts (a shared prefix and the rest).
    void add(std::span<const uint8_t> whole);
    void add(std::span<const uint8_t> head, std::span<const uint8_t> rest);
    void add(const IndexEntry& entry);

    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    size_t pointerBytes() const { return pointerBytes_; }
    std::span<const uint8_t> whole(size_t i) const;
    std::span<const uint8_t> key(size_t i) const
    {
        const std::span<const uint8_t> w = whole(i);
        return w.first(w.size() - pointerBytes_);
    }
    RowId row(size_t i) const;
    uint32_t child(size_t i) const;
    IndexEntry entry(size_t i) const;
    size_t totalBytes() const { return bytes_.size(); }

private:
    friend class EntryLayout;  // appendAll() fills the buffers directly
    size_t pointerBytes_;
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> ends_;
};

// Where each entry of a page lies, found without copying any: a view of
// the page's entry area (the page bytes must outlive it) with each entry's
// end. A pass that only needs the row pointers (which entries to drop)
// reads 4 bytes an entry; whole entries are composed only when asked for.
class EntryLayout {
public:
    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    RowId row(size_t i) const
    {
        const std::span<const uint8_t> s = stored(i);
        if (s.size() < pointerBytes_) [[unlikely]]
            return rowAcrossPrefix(i);
        const uint8_t* p = s.data() + s.size() - pointerBytes_;
        return RowId{(uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2], p[3]};
    }
    // The child page of entry i of a node page (0 on a leaf).
    uint32_t child(size_t i) const;
    IndexEntry entry(size_t i) const;
    // Bytes of the entry area the stored entries take (the end of the last).
    size_t storedBytes() const { return ends_.empty() ? 0 : ends_.back(); }
    // Appends entry i, whole, to `out` (of the same page kind).
    void appendTo(size_t i, FlatEntries& out) const;
    // Appends every entry, whole, to `out` (of the same page kind): one
    // growth of its buffer for the page, not one per entry.
    void appendAll(FlatEntries& out) const;

private:
    friend class IndexPageCodec;
    // Entry i's stored bytes; every entry but the first follows the first
    // entry's `prefix_` bytes.
    std::span<const uint8_t> stored(size_t i) const
    {
        const uint16_t start = i == 0 ? 0 : ends_[i - 1];
        return {area_ + start, size_t(ends_[i] - start)};
    }

    // row(i) where the pointers begin in the shared prefix.
    RowId rowAcrossPrefix(size_t i) const;

    const uint8_t* area_ = nullptr;
    size_t prefix_ = 0;
    size_t pointerBytes_ = 4;
    std::vector<uint16_t> ends_;  // offset in the entry area where entry i ends
};

struct IndexPage {
    IndexPageType type = IndexPageType::Leaf;
    uint32_t owner = 0;   // TDEF page of the table
    uint32_t prev = 0;
    uint32_t next = 0;
    uint32_t tail = 0;    // node pages only
    std::vector<IndexEntry> entries;

    // As read from the page (decode fills them; encode recomputes them).
    uint16_t storedFreeSpace = 0;
    uint16_t storedPrefixLength = 0;
    uint8_t storedNodeMarker = 0;

    bool isLeaf() const { return type == IndexPageType::Leaf; }
};

class IndexPageCodec {
public:
    // `file` and `table` name the database and the table in error messages.
    IndexPageCodec(const Format& format, std::string file, std::string table = {});

    // Decodes a page of format().pageSize bytes.
    IndexPage decode(std::span<const uint8_t> page, uint32_t pageNumber) const;

    // Decodes the header only (type, owner, links, tail, stored fields); the
    // entries are neither read nor checked.
    IndexPage decodeHeader(std::span<const uint8_t> page, uint32_t pageNumber) const;

    // Decodes the header into the returned page (its `entries` left empty)
    // and the entries into `entries`.
    IndexPage decode(std::span<const uint8_t> page, uint32_t pageNumber, FlatEntries& entries) const;

    // The same with the entries located, not copied: `layout` views `page`,
    // which must outlive it. Checks exactly what decode() checks.
    IndexPage locate(std::span<const uint8_t> page, uint32_t pageNumber, EntryLayout& layout) const;

    // Bytes of the entry area the entries take once written with prefix
    // compression, and the area's size.
    size_t usedBytes(const IndexPage& page) const;
    size_t capacity() const { return format_->indexEntryAreaSize(); }
    bool fits(const IndexPage& page) const { return usedBytes(page) <= capacity(); }

    // A complete page image; bytes after the entries are zero.
    std::vector<uint8_t> encode(const IndexPage& page) const;
    void encode(const IndexPage& page, std::span<uint8_t> out) const;

    // The same from a page header (type, owner, links, tail; its `entries`
    // ignored) and flat entries.
    size_t usedBytes(const FlatEntries& entries) const;
    void encode(const IndexPage& header, const FlatEntries& entries, std::span<uint8_t> out) const;

    const Format& format() const { return *format_; }

private:
    size_t prefixLength(const FlatEntries& entries) const;
    static FlatEntries flatten(const IndexPage& page);

    const Format* format_;
    std::string file_;
    std::string table_;
};

}  // namespace jet
