// A set of rows: one bit per row slot of each page that has any, so that
// "is this row in the set" costs a hash probe and a few hundred thousand
// rows take a few hundred kilobytes.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "jet/row_id.h"

namespace jet {

class RowSet {
public:
    // False when the row was there already.
    bool insert(RowId id)
    {
        uint64_t& word = pages_[id.page][id.row >> 6];
        const uint64_t bit = uint64_t{1} << (id.row & 63);
        if (word & bit)
            return false;
        word |= bit;
        ++size_;
        return true;
    }

    void erase(RowId id)
    {
        const auto it = pages_.find(id.page);
        if (it == pages_.end())
            return;
        uint64_t& word = it->second[id.row >> 6];
        const uint64_t bit = uint64_t{1} << (id.row & 63);
        if (word & bit) {
            word &= ~bit;
            --size_;
        }
    }

    bool contains(RowId id) const
    {
        const auto it = pages_.find(id.page);
        return it != pages_.end() && ((it->second[id.row >> 6] >> (id.row & 63)) & 1) != 0;
    }

    // Takes out every row of `other`.
    void subtract(const RowSet& other)
    {
        for (const auto& [page, words] : other.pages_) {
            const auto it = pages_.find(page);
            if (it == pages_.end())
                continue;
            for (size_t w = 0; w < words.size(); ++w) {
                size_ -= static_cast<size_t>(std::popcount(it->second[w] & words[w]));
                it->second[w] &= ~words[w];
            }
        }
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    std::unordered_map<uint32_t, std::array<uint64_t, 4>> pages_;
    size_t size_ = 0;
};

}  // namespace jet
