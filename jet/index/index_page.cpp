/*
 * Reads and writes the index pages of a real index's B-tree. locate() walks the page's entry mask,
 * checks every entry length against the page, and leaves an EntryLayout that views the page bytes
 * without copying them. decode() then turns that layout into FlatEntries, rebuilding each later
 * entry from the first entry's shared prefix plus its own stored bytes, and can go on to build
 * IndexEntry objects from those. encode() goes the other way: it flattens the entries, finds the
 * longest prefix they may share, checks that they fit, and writes the header, the entries and
 * their mask bits.
 */
#include "jet/index/index_page.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "jet/format/error.h"

namespace jet {

namespace {

constexpr size_t kRowPointerSize = 4;  // 3-byte page + 1-byte row, big-endian
// On node pages the child page pointer follows the row pointer, so a node entry ends in 8 pointer
// bytes and a leaf entry in 4.
constexpr size_t kChildPointerSize = 4;

// Header fields are little-endian: bytes 0x34 0x12 read with size 2 give 0x1234.
uint32_t readLe(std::span<const uint8_t> p, size_t offset, size_t size)
{
    uint32_t v = 0;
    for (size_t i = 0; i < size; ++i)
        v |= uint32_t(p[offset + i]) << (8 * i);
    return v;
}

void writeLe(std::span<uint8_t> p, size_t offset, size_t size, uint32_t v)
{
    for (size_t i = 0; i < size; ++i)
        p[offset + i] = uint8_t(v >> (8 * i));
}

// Entry pointers are big-endian: bytes 00 01 02 read with size 3 give page 258.
uint32_t readBe(const uint8_t* p, size_t size)
{
    uint32_t v = 0;
    for (size_t i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Fills from the last byte backwards and keeps only the low `size` bytes of v.
void writeBe(uint8_t* p, size_t size, uint32_t v)
{
    for (size_t i = size; i-- > 0;) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}

size_t pointerBytes(const IndexPage& page)
{
    return page.isLeaf() ? kRowPointerSize : kRowPointerSize + kChildPointerSize;
}

}  // namespace

// A key that is a byte prefix of the other sorts first, so {7F 01} is before {7F 01 00} whatever
// the rows; equal keys are then ordered by page and row. The n > 0 guard keeps empty spans, whose
// data may be null, out of memcmp.
int compareIndexKeys(std::span<const uint8_t> aKey, RowId aRow, std::span<const uint8_t> bKey, RowId bRow)
{
    const size_t n = std::min(aKey.size(), bKey.size());
    if (n > 0) {
        const int c = std::memcmp(aKey.data(), bKey.data(), n);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    if (aKey.size() != bKey.size())
        return aKey.size() < bKey.size() ? -1 : 1;
    if (aRow == bRow)
        return 0;
    return aRow < bRow ? -1 : 1;
}

int compareIndexEntries(const IndexEntry& a, const IndexEntry& b)
{
    return compareIndexKeys(a.key, a.row, b.key, b.row);
}

IndexPageCodec::IndexPageCodec(const Format& format, std::string file, std::string table)
    : format_(&format), file_(std::move(file)), table_(std::move(table))
{
}

void FlatEntries::add(std::span<const uint8_t> whole)
{
    add(whole, {});
}

void FlatEntries::add(std::span<const uint8_t> head, std::span<const uint8_t> rest)
{
    // Entries are a few bytes: grown and copied by hand, not through a
    // general insert (a leaf's decode adds hundreds).
    const size_t at = bytes_.size();
    const size_t size = head.size() + rest.size();
    // Capacity at least doubles, so the hundreds of adds of one leaf decode need only a few
    // reallocations.
    if (bytes_.capacity() < at + size)
        bytes_.reserve(std::max(at + size, 2 * bytes_.capacity()));
    bytes_.resize(at + size);
    uint8_t* out = bytes_.data() + at;
    if (!head.empty())
        std::memcpy(out, head.data(), head.size());
    if (!rest.empty())
        std::memcpy(out + head.size(), rest.data(), rest.size());
    // ends_ holds the running end offset of each entry, so entry i spans ends_[i-1] (or 0) up to
    // ends_[i]; entries never need separators.
    ends_.push_back(uint32_t(bytes_.size()));
}

void FlatEntries::add(const IndexEntry& e)
{
    bytes_.insert(bytes_.end(), e.key.begin(), e.key.end());
    // Both pointers are always formed, but only pointerBytes_ of them are copied, so on a leaf the
    // child page is dropped.
    uint8_t pointers[kRowPointerSize + kChildPointerSize];
    writeBe(pointers, 3, e.row.page);
    pointers[3] = e.row.row;
    writeBe(pointers + kRowPointerSize, 4, e.child);
    bytes_.insert(bytes_.end(), pointers, pointers + pointerBytes_);
    ends_.push_back(uint32_t(bytes_.size()));
}

std::span<const uint8_t> FlatEntries::whole(size_t i) const
{
    const uint32_t start = i == 0 ? 0 : ends_[i - 1];
    return {bytes_.data() + start, ends_[i] - start};
}

RowId FlatEntries::row(size_t i) const
{
    // The pointers sit at the end of the whole entry: 3 bytes of page, then the row byte.
    const uint8_t* p = bytes_.data() + ends_[i] - pointerBytes_;
    return RowId{readBe(p, 3), p[3]};
}

uint32_t FlatEntries::child(size_t i) const
{
    // Leaf entries carry no child pointer.
    if (pointerBytes_ < kRowPointerSize + kChildPointerSize)
        return 0;
    return readBe(bytes_.data() + ends_[i] - kChildPointerSize, 4);
}

IndexEntry FlatEntries::entry(size_t i) const
{
    const std::span<const uint8_t> k = key(i);
    return IndexEntry{std::vector<uint8_t>(k.begin(), k.end()), row(i), child(i)};
}

IndexPage IndexPageCodec::decode(std::span<const uint8_t> bytes, uint32_t pageNumber) const
{
    FlatEntries flat;
    IndexPage page = decode(bytes, pageNumber, flat);
    page.entries.reserve(flat.size());
    for (size_t i = 0; i < flat.size(); ++i)
        page.entries.push_back(flat.entry(i));
    return page;
}

IndexPage IndexPageCodec::decodeHeader(std::span<const uint8_t> bytes, uint32_t pageNumber) const
{
    const auto corrupt = [&](const std::string& what) {
        return CorruptError("index page: " + what, file_, pageNumber, table_);
    };
    // The size is checked before any header offset is read, so every fixed offset below stays
    // inside the given bytes.
    if (bytes.size() < format_->pageSize)
        throw corrupt("short page");
    const Format::IndexPage& ix = format_->indexPage;

    IndexPage page;
    if (bytes[0] == uint8_t(IndexPageType::Node))
        page.type = IndexPageType::Node;
    else if (bytes[0] == uint8_t(IndexPageType::Leaf))
        page.type = IndexPageType::Leaf;
    else
        throw corrupt("not an index page (type byte " + std::to_string(bytes[0]) + ")");

    // These stored fields are taken as read and not checked; encode() recomputes them.
    page.storedFreeSpace = uint16_t(readLe(bytes, ix.freeSpaceOffset, 2));
    page.owner = readLe(bytes, ix.ownerOffset, 4);
    page.prev = readLe(bytes, ix.prevPageOffset, 4);
    page.next = readLe(bytes, ix.nextPageOffset, 4);
    page.tail = readLe(bytes, ix.tailPageOffset, 4);
    page.storedPrefixLength = uint16_t(readLe(bytes, ix.prefixLengthOffset, ix.prefixLengthSize));
    page.storedNodeMarker = bytes[ix.nodeMarkerOffset];
    return page;
}

IndexPage IndexPageCodec::decode(std::span<const uint8_t> bytes, uint32_t pageNumber, FlatEntries& flat) const
{
    EntryLayout layout;
    IndexPage page = locate(bytes, pageNumber, layout);
    flat.reset(page.isLeaf());
    layout.appendAll(flat);
    return page;
}

IndexPage IndexPageCodec::locate(std::span<const uint8_t> bytes, uint32_t pageNumber, EntryLayout& layout) const
{
    const auto corrupt = [&](const std::string& what) {
        return CorruptError("index page: " + what, file_, pageNumber, table_);
    };
    IndexPage page = decodeHeader(bytes, pageNumber);
    const Format::IndexPage& ix = format_->indexPage;

    // area is the size of the entry area, the largest end offset a mask bit may mark.
    const size_t area = capacity();
    const size_t prefix = page.storedPrefixLength;
    const size_t minEntry = pointerBytes(page);
    const uint8_t* mask = bytes.data() + ix.bitmaskOffset;
    const size_t maskBytes = ix.bitmaskSize;
    layout.area_ = bytes.data() + ix.firstEntryOffset;
    layout.prefix_ = prefix;
    layout.pointerBytes_ = minEntry;
    layout.ends_.clear();

    size_t start = 0;
    // Each set bit marks the offset in the entry area where an entry ends. countr_zero takes the
    // lowest set bit and `bits &= bits - 1` clears it, so ends come out in ascending order. For
    // example, a mask whose only set bit is bit 2 of byte 1 gives bit 10: a single entry that
    // fills area bytes 0 to 9.
    for (size_t byte = 0; byte < maskBytes; ++byte) {
        unsigned bits = mask[byte];
        while (bits != 0) {
            const size_t bit = byte * 8 + size_t(std::countr_zero(bits));
            bits &= bits - 1;
            if (bit > area)
                throw corrupt("entry mask marks an entry end past the page end");
            // Because the ends strictly increase, this catches only bit 0, an empty first entry.
            if (bit <= start)
                throw corrupt("empty entry at offset " + std::to_string(start));
            const size_t storedLength = bit - start;
            // The first entry is stored whole, so it alone must hold the whole prefix and its own
            // pointers.
            if (layout.ends_.empty()) {
                if (storedLength < prefix)
                    throw corrupt("prefix length " + std::to_string(prefix) + " is longer than the first entry");
                if (storedLength < minEntry)
                    throw corrupt("entry of " + std::to_string(storedLength) + " bytes is shorter than its pointers");
            } else {
                // The first entry's prefix, then the stored bytes.
                const size_t fullLength = prefix + storedLength;
                if (fullLength > area)
                    throw corrupt("entry of " + std::to_string(fullLength) + " bytes is longer than a page holds");
                if (fullLength < minEntry)
                    throw corrupt("entry of " + std::to_string(fullLength) + " bytes is shorter than its pointers");
            }
            // Each end is kept relative to the entry area; stored(i) later turns them back into
            // spans.
            layout.ends_.push_back(uint16_t(bit));
            start = bit;
        }
    }
    // A prefix can only be copied from a first entry, so a prefix on an empty page is rejected.
    if (prefix > 0 && layout.empty())
        throw corrupt("prefix length set on a page without entries");
    return page;
}

RowId EntryLayout::rowAcrossPrefix(size_t i) const
{
    // The first entry holds at least its pointers, so i > 0 here.
    const std::span<const uint8_t> s = stored(i);
    uint8_t joined[kRowPointerSize + kChildPointerSize];
    // When the stored bytes are shorter than the pointers, the missing leading bytes are the last
    // bytes of the shared prefix. For example, on a leaf with 1 stored byte, fromPrefix is 3: the
    // last 3 prefix bytes are followed by that byte.
    const size_t fromPrefix = pointerBytes_ - s.size();
    std::memcpy(joined, area_ + prefix_ - fromPrefix, fromPrefix);
    std::memcpy(joined + fromPrefix, s.data(), s.size());
    return RowId{readBe(joined, 3), joined[3]};
}

uint32_t EntryLayout::child(size_t i) const
{
    if (pointerBytes_ < kRowPointerSize + kChildPointerSize)
        return 0;
    const std::span<const uint8_t> s = stored(i);
    // On a node page the child pointer is the last 4 bytes of the entry, whether they are all
    // stored or partly shared.
    if (s.size() >= kChildPointerSize)
        return readBe(s.data() + s.size() - kChildPointerSize, 4);
    // The child pointer begins in the shared prefix (so i > 0, as for rowAcrossPrefix).
    uint8_t joined[kChildPointerSize];
    const size_t fromPrefix = kChildPointerSize - s.size();
    std::memcpy(joined, area_ + prefix_ - fromPrefix, fromPrefix);
    std::memcpy(joined + fromPrefix, s.data(), s.size());
    return readBe(joined, 4);
}

void EntryLayout::appendTo(size_t i, FlatEntries& out) const
{
    if (i == 0)
        out.add(stored(0));
    else
        out.add({area_, prefix_}, stored(i));
}

void EntryLayout::appendAll(FlatEntries& out) const
{
    const size_t n = ends_.size();
    if (n == 0)
        return;
    // Entry 0 is stored whole; each other one is the first one's prefix
    // followed by its stored bytes.
    const size_t at = out.bytes_.size();
    // The buffer is grown once to the stored bytes plus one copy of the prefix for every entry but
    // the first. For example, ends 12, 15, 19 with prefix 8 need 19 + 2·8 = 35 bytes.
    out.bytes_.resize(at + size_t(ends_.back()) + prefix_ * (n - 1));
    out.ends_.reserve(out.ends_.size() + n);
    uint8_t* const base = out.bytes_.data();
    size_t written = at;
    uint16_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            std::memcpy(base + written, area_, prefix_);
            written += prefix_;
        }
        const size_t length = size_t(ends_[i] - start);
        std::memcpy(base + written, area_ + start, length);
        written += length;
        out.ends_.push_back(uint32_t(written));
        start = ends_[i];
    }
}

IndexEntry EntryLayout::entry(size_t i) const
{
    // The page kind follows from the pointer width, so the entry is rebuilt with or without its
    // child pointer.
    FlatEntries one(pointerBytes_ == kRowPointerSize);
    appendTo(i, one);
    return one.entry(0);
}

FlatEntries IndexPageCodec::flatten(const IndexPage& page)
{
    FlatEntries flat(page.isLeaf());
    for (const IndexEntry& e : page.entries)
        flat.add(e);
    return flat;
}

size_t IndexPageCodec::prefixLength(const FlatEntries& entries) const
{
    const size_t n = entries.size();
    if (n < 2)
        return 0;
    // Byte by byte over the whole entries, as the page stores them. (Real
    // entries differ in their row pointers, so a prefix never reaches a
    // node entry's child page; a damaged page may share more, and must
    // still fit once re-encoded.)
    const auto common = [&](size_t a, size_t b) {
        const std::span<const uint8_t> x = entries.whole(a);
        const std::span<const uint8_t> y = entries.whole(b);
        const size_t limit = std::min(x.size(), y.size());
        size_t i = 0;
        while (i < limit && x[i] == y[i])
            ++i;
        return i;
    };
    // For sorted entries, the bytes the first entry shares with the last are shared by every entry
    // between them; the loop that follows only matters for unsorted input.
    size_t p = common(0, n - 1);
    // Every later entry must keep at least one byte of its own: the mask
    // cannot mark an empty entry. Sorted distinct entries always do; this
    // guards a caller's unsorted page.
    for (size_t i = 1; i + 1 < n && p > 0; ++i)
        p = std::min(p, common(0, i));
    // Each later entry keeps at least one stored byte, so its mask bit never lands on the previous
    // entry's end.
    for (size_t i = 1; i < n; ++i)
        p = std::min(p, entries.whole(i).size() - 1);
    // Jet 3 stores the length in one byte.
    const size_t widest = (size_t(1) << (8 * format_->indexPage.prefixLengthSize)) - 1;
    return std::min(p, widest);
}

size_t IndexPageCodec::usedBytes(const FlatEntries& entries) const
{
    if (entries.empty())
        return 0;
    // The prefix is saved once on every entry but the first.
    return entries.totalBytes() - prefixLength(entries) * (entries.size() - 1);
}

size_t IndexPageCodec::usedBytes(const IndexPage& page) const { return usedBytes(flatten(page)); }

std::vector<uint8_t> IndexPageCodec::encode(const IndexPage& page) const
{
    std::vector<uint8_t> out(format_->pageSize);
    encode(page, flatten(page), out);
    return out;
}

void IndexPageCodec::encode(const IndexPage& page, std::span<uint8_t> out) const { encode(page, flatten(page), out); }

void IndexPageCodec::encode(const IndexPage& page, const FlatEntries& entries, std::span<uint8_t> out) const
{
    if (out.size() < format_->pageSize)
        throw Error("index page buffer too small", file_, std::nullopt, table_);
    // Node and leaf entries differ in pointer width, so mixing them would misplace every pointer
    // on the page.
    if (entries.pointerBytes() != pointerBytes(page))
        throw std::logic_error("IndexPageCodec::encode: leaf entries on a node page or the reverse");
    const size_t p = prefixLength(entries);
    // The same sum as usedBytes(), reusing p so the prefix is worked out only once.
    const size_t used = entries.empty() ? 0 : entries.totalBytes() - p * (entries.size() - 1);
    if (used > capacity())
        throw UnsupportedError("index entries need " + std::to_string(used) + " bytes, a page holds " +
                                   std::to_string(capacity()),
                               file_, std::nullopt, table_);

    const Format::IndexPage& ix = format_->indexPage;
    // The page is zeroed first so that only the mask bits set below are on and the bytes after the
    // entries read as zero.
    std::fill(out.begin(), out.begin() + format_->pageSize, uint8_t(0));
    out[0] = uint8_t(page.type);
    out[1] = 0x01;
    // Free space is what the entry area has left after the compressed entries.
    writeLe(out, ix.freeSpaceOffset, 2, uint32_t(capacity() - used));
    writeLe(out, ix.ownerOffset, 4, page.owner);
    writeLe(out, ix.prevPageOffset, 4, page.prev);
    writeLe(out, ix.nextPageOffset, 4, page.next);
    // Leaves always store 0 as the tail, whatever the header passed in holds.
    writeLe(out, ix.tailPageOffset, 4, page.isLeaf() ? 0 : page.tail);
    writeLe(out, ix.prefixLengthOffset, ix.prefixLengthSize, uint32_t(p));
    out[ix.nodeMarkerOffset] = page.isLeaf() ? 0 : 1;

    uint8_t* mask = out.data() + ix.bitmaskOffset;
    uint8_t* area = out.data() + ix.firstEntryOffset;
    size_t at = 0;
    // The first entry is written whole and each later one without its first p bytes. Each entry's
    // end offset sets its mask bit: a 10-byte first entry leaves at at 10 and sets bit 2 of mask
    // byte 1.
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::span<const uint8_t> whole = entries.whole(i);
        const size_t skip = i == 0 ? 0 : p;
        std::memcpy(area + at, whole.data() + skip, whole.size() - skip);
        at += whole.size() - skip;
        mask[at / 8] |= uint8_t(1u << (at % 8));
    }
}

}  // namespace jet
