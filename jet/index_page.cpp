/*
 * Decodes and encodes index pages. Header fields sit at per-format offsets, little-endian; the
 * entry area after them holds entries of key bytes, a big-endian row pointer (3-byte page, 1-byte
 * row) and, on node pages, a big-endian 4-byte child pointer. A set bit n in the bitmask marks an
 * entry ending n bytes into the area, and every entry after the first leaves out a prefix it
 * shares with the first, whose length the header stores. encode and usedBytes both take that
 * prefix from prefixLength, so the space check and the bytes written agree.
 */
#include "jet/index_page.h"

#include <algorithm>
#include <cstring>

#include "jet/error.h"

namespace jet {

namespace {

constexpr size_t kRowPointerSize = 4;  // 3-byte page + 1-byte row, big-endian
constexpr size_t kChildPointerSize = 4;

// Example: bytes 34 12 at the offset with size 2 give 0x1234.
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

// Example: bytes 00 01 02 with size 3 give 0x000102, that is 258.
uint32_t readBe(const uint8_t* p, size_t size)
{
    uint32_t v = 0;
    for (size_t i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Fills from the last byte back, so bits of v above `size` bytes are dropped.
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

// An entry as written: key, row pointer and (node pages) child pointer.
void entryBytes(const IndexEntry& e, bool leaf, std::vector<uint8_t>& out)
{
    // assign overwrites `out`, so encode can reuse one buffer for every entry.
    out.assign(e.key.begin(), e.key.end());
    uint8_t rp[8];
    writeBe(rp, 3, e.row.page);
    rp[3] = e.row.row;
    size_t n = kRowPointerSize;
    if (!leaf) {
        writeBe(rp + 4, 4, e.child);
        n += kChildPointerSize;
    }
    out.insert(out.end(), rp, rp + n);
}

// Length of the common prefix of a's and b's key + row pointer.
size_t commonPrefix(const IndexEntry& a, const IndexEntry& b)
{
    // Row pointer bytes only count once the keys match in full; the child pointer never counts.
    // Example: keys 41 42 and 41 43 give 1; equal keys 41 42 with rows on page 5, rows 1 and 2,
    // give 2 + 3 = 5.
    const size_t n = std::min(a.key.size(), b.key.size());
    size_t i = 0;
    while (i < n && a.key[i] == b.key[i])
        ++i;
    if (i < a.key.size() || i < b.key.size())
        return i;
    // Equal keys: the row pointers decide.
    uint8_t ra[4], rb[4];
    writeBe(ra, 3, a.row.page);
    ra[3] = a.row.row;
    writeBe(rb, 3, b.row.page);
    rb[3] = b.row.row;
    size_t j = 0;
    while (j < 4 && ra[j] == rb[j])
        ++j;
    return i + j;
}

}  // namespace

// memcmp over the shared length, then the shorter key first, then the row ids; the result is -1, 0
// or 1. The n > 0 guard keeps memcmp away from the data of empty spans.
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

// The file and table names are used only in error messages.
IndexPageCodec::IndexPageCodec(const Format& format, std::string file, std::string table)
    : format_(&format), file_(std::move(file)), table_(std::move(table))
{
}

IndexPage IndexPageCodec::decode(std::span<const uint8_t> bytes, uint32_t pageNumber) const
{
    const auto corrupt = [&](const std::string& what) {
        return CorruptError("index page: " + what, file_, pageNumber, table_);
    };
    // Every failure below throws CorruptError naming the file, page and table.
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

    page.storedFreeSpace = uint16_t(readLe(bytes, ix.freeSpaceOffset, 2));
    page.owner = readLe(bytes, ix.ownerOffset, 4);
    page.prev = readLe(bytes, ix.prevPageOffset, 4);
    page.next = readLe(bytes, ix.nextPageOffset, 4);
    page.tail = readLe(bytes, ix.tailPageOffset, 4);
    page.storedPrefixLength = uint16_t(readLe(bytes, ix.prefixLengthOffset, ix.prefixLengthSize));
    page.storedNodeMarker = bytes[ix.nodeMarkerOffset];

    const size_t area = capacity();
    const size_t prefix = page.storedPrefixLength;
    const size_t minEntry = pointerBytes(page);
    const uint8_t* mask = bytes.data() + ix.bitmaskOffset;
    const uint8_t* entries = bytes.data() + ix.firstEntryOffset;
    const size_t maskBits = size_t(ix.bitmaskSize) * 8;

    size_t start = 0;
    const uint8_t* firstEntry = nullptr;  // stored whole: later entries share its prefix
    // Bits are read in ascending order; each set bit ends an entry that starts where the previous
    // one ended.
    for (size_t bit = 0; bit < maskBits; ++bit) {
        if (!(mask[bit / 8] & (1u << (bit % 8))))
            continue;
        // An end equal to the area size is allowed: the entry fills the area exactly.
        if (bit > area)
            throw corrupt("entry mask marks an entry end past the page end");
        // Ends only rise, so this only trips for bit 0, an empty first entry.
        if (bit <= start)
            throw corrupt("empty entry at offset " + std::to_string(start));
        const uint8_t* stored = entries + start;
        const size_t storedLength = bit - start;

        const bool first = page.entries.empty();
        // Example: with a prefix of 3 and 5 stored bytes the entry is 8 bytes; on a leaf its last
        // 4 are the row pointer, leaving a 4-byte key.
        const size_t fullLength = first ? storedLength : prefix + storedLength;
        // The first entry must be at least prefix long because every later entry copies its first
        // prefix bytes.
        if (first && fullLength < prefix)
            throw corrupt("prefix length " + std::to_string(prefix) + " is longer than the first entry");
        if (fullLength < minEntry)
            throw corrupt("entry of " + std::to_string(fullLength) + " bytes is shorter than its pointers");

        // The entry's bytes are the first entry's prefix (not for the first
        // entry itself) followed by the stored bytes.
        const uint8_t* shared = first ? nullptr : firstEntry;
        const size_t sharedLength = first ? 0 : prefix;
        const auto byteAt = [&](size_t i) { return i < sharedLength ? shared[i] : stored[i - sharedLength]; };

        IndexEntry e;
        const size_t keyLength = fullLength - minEntry;
        e.key.resize(keyLength);
        for (size_t i = 0; i < keyLength; ++i)
            e.key[i] = byteAt(i);
        uint8_t pointers[kRowPointerSize + kChildPointerSize];
        for (size_t i = 0; i < minEntry; ++i)
            pointers[i] = byteAt(keyLength + i);
        e.row.page = readBe(pointers, 3);
        e.row.row = pointers[3];
        if (!page.isLeaf())
            e.child = readBe(pointers + kRowPointerSize, 4);
        // firstEntry points into `bytes`, which outlives the loop.
        if (first)
            firstEntry = stored;
        page.entries.push_back(std::move(e));
        start = bit;
    }
    if (prefix > 0 && page.entries.empty())
        throw corrupt("prefix length set on a page without entries");
    return page;
}

size_t IndexPageCodec::prefixLength(const IndexPage& page) const
{
    // With fewer than two entries nothing is shared, so the first entry, if any, is stored whole.
    if (page.entries.size() < 2)
        return 0;
    size_t p = commonPrefix(page.entries.front(), page.entries.back());
    // Every later entry must keep at least one byte of its own: the mask
    // cannot mark an empty entry. Sorted distinct entries always do, so this
    // only guards against a caller's unsorted page.
    for (size_t i = 1; i < page.entries.size(); ++i)
        p = std::min(p, commonPrefix(page.entries.front(), page.entries[i]));
    return p;
}

size_t IndexPageCodec::usedBytes(const IndexPage& page) const
{
    // Example: a leaf of three entries with 4-byte keys and a prefix of 5 uses 8 + 3 + 3 = 14
    // bytes.
    const size_t p = prefixLength(page);
    const size_t ptr = pointerBytes(page);
    size_t used = 0;
    for (size_t i = 0; i < page.entries.size(); ++i)
        used += page.entries[i].key.size() + ptr - (i == 0 ? 0 : p);
    return used;
}

std::vector<uint8_t> IndexPageCodec::encode(const IndexPage& page) const
{
    std::vector<uint8_t> out(format_->pageSize);
    encode(page, out);
    return out;
}

void IndexPageCodec::encode(const IndexPage& page, std::span<uint8_t> out) const
{
    if (out.size() < format_->pageSize)
        throw Error("index page buffer too small", file_, std::nullopt, table_);
    const size_t used = usedBytes(page);
    // The size check comes before any byte of `out` is written, so a refused page leaves the
    // buffer as it was.
    if (used > capacity())
        throw UnsupportedError("index entries need " + std::to_string(used) + " bytes, a page holds " +
                                   std::to_string(capacity()),
                               file_, std::nullopt, table_);

    const size_t p = prefixLength(page);
    const Format::IndexPage& ix = format_->indexPage;
    // Zeroing clears mask bits and entry bytes left over from whatever the buffer held.
    std::fill(out.begin(), out.begin() + format_->pageSize, uint8_t(0));
    out[0] = uint8_t(page.type);
    out[1] = 0x01;
    // Free space is what the entry area has left: capacity minus the bytes the entries take.
    writeLe(out, ix.freeSpaceOffset, 2, uint32_t(capacity() - used));
    writeLe(out, ix.ownerOffset, 4, page.owner);
    writeLe(out, ix.prevPageOffset, 4, page.prev);
    writeLe(out, ix.nextPageOffset, 4, page.next);
    // Leaves always store a zero tail, whatever page.tail holds.
    writeLe(out, ix.tailPageOffset, 4, page.isLeaf() ? 0 : page.tail);
    writeLe(out, ix.prefixLengthOffset, ix.prefixLengthSize, uint32_t(p));
    out[ix.nodeMarkerOffset] = page.isLeaf() ? 0 : 1;

    uint8_t* mask = out.data() + ix.bitmaskOffset;
    uint8_t* area = out.data() + ix.firstEntryOffset;
    size_t at = 0;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < page.entries.size(); ++i) {
        entryBytes(page.entries[i], page.isLeaf(), bytes);
        const size_t skip = i == 0 ? 0 : p;
        std::memcpy(area + at, bytes.data() + skip, bytes.size() - skip);
        at += bytes.size() - skip;
        // Example: entries of 8 and 3 written bytes set bits 8 and 11, the ends decode reads back.
        mask[at / 8] |= uint8_t(1u << (at % 8));
    }
}

}  // namespace jet
