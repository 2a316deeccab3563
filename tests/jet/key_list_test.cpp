// KeyList::sort against a comparison sort by compareIndexKeys, on key sets
// that reach each of its paths: prefixes that differ, keys that share more
// than their first 8 bytes, keys equal but for trailing zero bytes, one key
// repeated over many rows, and ranges small enough to be compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "jet/index/index_page.h"
#include "jet/index/key_list.h"

namespace {

using Key = std::vector<uint8_t>;

// Pairs a key with its row, since both sorts order by the key and then by the row.
struct Keyed {
    Key key;
    jet::RowId row;
};

// Reference order: std::sort with compareIndexKeys as its test. Taking the vector by value leaves
// the caller's copy in insertion order, which is the order the KeyList receives.
std::vector<Keyed> sortedByComparison(std::vector<Keyed> all)
{
    std::sort(all.begin(), all.end(), [](const Keyed& a, const Keyed& b) {
        // The rows are passed as well, so equal keys still get a fixed order and the row check
        // below is meaningful.
        return jet::compareIndexKeys(a.key, a.row, b.key, b.row) < 0;
    });
    return all;
}

TEST(KeyList, SortsAsCompareIndexKeys)
{
    // The fixed seed gives every run the same keys, so a failure repeats.
    std::mt19937 random(7);
    // byte(3) yields only 0, 1 or 2, so these keys collide and share prefixes often.
    const auto byte = [&](int range) { return uint8_t(random() % unsigned(range)); };
    struct Case {
        const char* what;
        size_t rows;
        std::function<Key(size_t)> key;
    };
    const Case cases[] = {
        {"random keys of 1 to 12 bytes", 5000,
         [&](size_t) {
             Key k(1 + random() % 12);
             for (uint8_t& b : k)
                 b = byte(256);
             return k;
         }},
        {"a shared 10-byte start, then few distinct bytes", 5000,
         [&](size_t) {
             Key k(10, 0x41);
             for (size_t n = random() % 6; n > 0; --n)
                 k.push_back(byte(3));
             return k;
         }},
        {"keys equal but for trailing zeros", 3000,
         [&](size_t) {
             // Padded with zeros to 2 to 15 bytes, so keys differ only in how many trailing zeros
             // they have.
             Key k = {0x10, 0x00};
             k.resize(2 + random() % 14, 0);
             return k;
         }},
        {"one key on every row", 4000, [](size_t) { return Key{0x7f, 0x01, 0x02}; }},
        {"a few keys, some empty", 40,
         [&](size_t) {
             // Of length 0, 1 or 2 with bytes 0 or 1, so empty keys occur and most keys repeat.
             Key k(random() % 3);
             for (uint8_t& b : k)
                 b = byte(2);
             return k;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Keyed> all;
        for (size_t i = 0; i < c.rows; ++i)
            all.push_back(Keyed{c.key(i), jet::RowId{uint32_t(100 + random() % 5000), uint8_t(random() % 200)}});
        jet::KeyList list;
        for (const Keyed& k : all)
            list.add(k.key, k.row);
        list.sort();

        const std::vector<Keyed> expected = sortedByComparison(all);
        ASSERT_EQ(list.items().size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const auto& item = list.items()[i];
            const auto key = list.key(item);
            // Copied into a Key so it can be compared as a vector, whatever type key() returns.
            ASSERT_EQ(Key(key.begin(), key.end()), expected[i].key) << "at " << i;
            ASSERT_EQ(item.row(), expected[i].row) << "at " << i;
        }
    }
}

}  // namespace
