/*
 * add appends each key after its 2-byte length and pushes an item with its prefix, the length's
 * offset and its row pointer. sort then moves only the items, never the buffer. spread takes
 * ranges from a work stack and either sorts a range directly or moves its items into buckets by
 * one digit. Each bucket of two or more items goes back on the stack with the next byte.
 */
#include "jet/index/key_list.h"

#include <algorithm>

#include "jet/index/index_page.h"

namespace jet {

void KeyList::add(std::span<const uint8_t> key, RowId row)
{
    // E.g. the key 7F 41 gives the prefix 0x7F41000000000000.
    uint64_t prefix = 0;
    for (size_t i = 0; i < 8; ++i)
        prefix = (prefix << 8) | (i < key.size() ? key[i] : 0);
    // A longer key keeps only its first 0xFFFF bytes, the most the 2-byte length can state.
    const size_t length = std::min<size_t>(key.size(), 0xFFFF);
    items_.push_back(Item{prefix, uint32_t(bytes_.size()), row.toPointer()});
    bytes_.push_back(uint8_t(length >> 8));
    bytes_.push_back(uint8_t(length));
    bytes_.insert(bytes_.end(), key.begin(), key.begin() + std::ptrdiff_t(length));
}

void KeyList::sort()
{
    std::vector<Range> todo{Range{0, items_.size(), 0}};
    while (!todo.empty()) {
        const Range range = todo.back();
        todo.pop_back();
        spread(range, todo);
    }
}

bool KeyList::less(const Item& a, const Item& b) const
{
    if (a.prefix != b.prefix)
        return a.prefix < b.prefix;
    return compareIndexKeys(key(a), a.row(), key(b), b.row()) < 0;
}

size_t KeyList::digit(const Item& item, size_t byte) const
{
    if (byte < 8)
        return size_t(item.prefix >> (56 - 8 * byte)) & 0xFF;
    const std::span<const uint8_t> k = key(item);
    // The shift makes a key that has ended (digit 0) go before a key whose next byte is 0x00
    // (digit 1).
    return byte < k.size() ? size_t(k[byte]) + 1 : 0;
}

void KeyList::spread(Range range, std::vector<Range>& todo)
{
    const size_t begin = range.begin;
    const size_t end = range.end;
    size_t byte = range.byte;
    const auto first = items_.begin() + std::ptrdiff_t(begin);
    const auto last = items_.begin() + std::ptrdiff_t(end);
    if (end - begin <= kSmallRange) {
        std::sort(first, last, [&](const Item& a, const Item& b) { return less(a, b); });
        return;
    }
    std::array<size_t, kBuckets> count{};
    while (true) {
        count.fill(0);
        for (auto it = first; it != last; ++it)
            ++count[digit(*it, byte)];
        const size_t one = digit(*first, byte);
        // While one bucket would take the whole range, this byte splits nothing, so the next byte
        // is counted without moving any item.
        if (count[one] != end - begin)
            break;
        if (byte >= 8 && one == 0) {  // every key has ended
            std::sort(first, last, [&](const Item& a, const Item& b) {
                const size_t la = key(a).size();
                const size_t lb = key(b).size();
                return la != lb ? la < lb : a.row() < b.row();
            });
            return;
        }
        ++byte;
    }
    std::array<size_t, kBuckets> head{};
    std::array<size_t, kBuckets> tail{};
    size_t sum = begin;
    for (size_t b = 0; b < kBuckets; ++b) {
        head[b] = sum;
        sum += count[b];
        tail[b] = sum;
    }
    // Each swap puts one item into its bucket for good.
    for (size_t b = 0; b < kBuckets; ++b) {
        while (head[b] < tail[b]) {
            Item& item = items_[head[b]];
            // A misplaced item is swapped into the next open slot of its own bucket, and the item
            // it displaces is examined next at the same slot.
            const size_t d = digit(item, byte);
            if (d == b)
                ++head[b];
            else
                std::swap(item, items_[head[d]++]);
        }
    }
    size_t start = begin;
    for (size_t b = 0; b < kBuckets; ++b) {
        // A bucket of one item is already in its final place and needs no further pass.
        if (count[b] > 1)
            todo.push_back(Range{start, start + count[b], byte + 1});
        start += count[b];
    }
}

}  // namespace jet
