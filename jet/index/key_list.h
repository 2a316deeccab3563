// KeyList: the computed keys of a table's rows for one index, put in index
// order (key bytes unsigned, a shorter key first where one is the start of
// the other, then row pointer: compareIndexKeys).
//
// Keys are packed in one buffer, each after its 2-byte length: a big table's
// keys without one allocation each, in 16 bytes an item. Each item carries
// its key's first 8 bytes as a number (big-endian, zero-padded): where two
// of them differ, they order the keys as the whole bytes do (a key that
// ends first pads with zeros, which sort first). Both arrays take bulk
// memory (huge pages), as a large table's keys fill them once.
//
// sort() works in place (no second array, so the check's memory stays that
// of its keys), most significant byte first: each range is spread into
// buckets by one key byte and each bucket by the next, skipping a byte the
// whole range shares. The first 8 bytes come from the prefixes, the rest
// from the buffer, where a key that has ended goes before every byte. A
// small range is sorted by comparison; a range whose keys all ended
// together holds keys equal but for their lengths (a short key's zero
// padding) and is sorted by length, then row. The key bytes are read only
// where the prefixes cannot tell.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "jet/format/row_id.h"
#include "jet/storage/bulk_allocator.h"

namespace jet {

class KeyList {
public:
    struct Item {
        uint64_t prefix;
        uint32_t offset;   // of the key's length in the buffer
        uint32_t pointer;  // the row, as a row pointer
        RowId row() const { return RowId::fromPointer(pointer); }
    };

    void reserve(size_t items) { items_.reserve(items); }

    // A key of up to 0xFFFF bytes (keys are at most a page long).
    void add(std::span<const uint8_t> key, RowId row);

    std::span<const uint8_t> key(const Item& item) const
    {
        const uint8_t* at = bytes_.data() + item.offset;
        return {at + 2, size_t(at[0]) << 8 | at[1]};
    }

    void sort();

    const BulkVector<Item>& items() const { return items_; }

private:
    static constexpr size_t kSmallRange = 48;
    static constexpr size_t kBuckets = 257;  // past the prefix: 0 for a key that has ended, else byte + 1

    struct Range {
        size_t begin;
        size_t end;
        size_t byte;  // the key byte it is spread by, 0 the first
    };

    bool less(const Item& a, const Item& b) const;
    size_t digit(const Item& item, size_t byte) const;
    // Sorts `range` or spreads it into buckets, adding those to `todo`.
    void spread(Range range, std::vector<Range>& todo);

    BulkVector<uint8_t> bytes_;
    BulkVector<Item> items_;
};

}  // namespace jet
