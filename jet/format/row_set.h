// A set of rows: one bit per row slot of each page that has any, so that
// "is this row in the set" costs a few array reads and a few hundred
// thousand rows take a few hundred kilobytes.
//
// A page's bits are found through a directory of blocks of 1,024 pages
// that each hold where the bits of their pages are; pages past every page a
// row pointer can name (2^24, which no file reaches) go through a hash map
// instead, so that no page number, however wrong, makes the directory
// large. Copies are deep; nothing is ever handed out by address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "jet/format/row_id.h"

namespace jet {

class RowSet {
public:
    // False when the row was there already.
    bool insert(RowId id)
    {
        uint64_t& word = wordsOf(id.page)[id.row >> 6];
        const uint64_t bit = uint64_t{1} << (id.row & 63);
        if (word & bit)
            return false;
        word |= bit;
        ++size_;
        return true;
    }

    void erase(RowId id)
    {
        const uint32_t at = find(id.page);
        if (at == kNone)
            return;
        uint64_t& word = words_[at][id.row >> 6];
        const uint64_t bit = uint64_t{1} << (id.row & 63);
        if (word & bit) {
            word &= ~bit;
            --size_;
        }
    }

    bool contains(RowId id) const
    {
        const uint32_t at = find(id.page);
        return at != kNone && (words_[at][id.row >> 6] >> (id.row & 63) & 1) != 0;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Room for the bits of `pages` more pages, made at once rather than
    // grown (and copied) page by page.
    void reserve(size_t pages) { words_.reserve(words_.size() + pages); }

private:
    using Words = std::array<uint64_t, 4>;
    static constexpr uint32_t kNone = ~uint32_t{0};
    static constexpr uint32_t kBlockBits = 10;
    static constexpr uint32_t kBlockPages = uint32_t{1} << kBlockBits;
    static constexpr uint32_t kDirectPages = uint32_t{1} << 24;

    // The position in words_ of the page's bits; kNone when it has none.
    uint32_t find(uint32_t page) const
    {
        if (page >= kDirectPages) {
            const auto it = far_.find(page);
            return it != far_.end() ? it->second : kNone;
        }
        const size_t block = page >> kBlockBits;
        if (block >= directory_.size() || directory_[block] == kNone)
            return kNone;
        return slots_[size_t(directory_[block]) * kBlockPages + (page & (kBlockPages - 1))];
    }

    // The bits of `page`, made if needed. Valid until the next call.
    Words& wordsOf(uint32_t page)
    {
        uint32_t* slot = nullptr;
        if (page >= kDirectPages) {
            slot = &far_.try_emplace(page, kNone).first->second;
        } else {
            const size_t block = page >> kBlockBits;
            if (block >= directory_.size())
                directory_.resize(block + 1, kNone);
            if (directory_[block] == kNone) {
                directory_[block] = static_cast<uint32_t>(slots_.size() / kBlockPages);
                slots_.resize(slots_.size() + kBlockPages, kNone);
            }
            slot = &slots_[size_t(directory_[block]) * kBlockPages + (page & (kBlockPages - 1))];
        }
        if (*slot == kNone) {
            *slot = static_cast<uint32_t>(words_.size());
            words_.push_back(Words{});
        }
        return words_[*slot];
    }

    std::vector<uint32_t> directory_;  // by page / kBlockPages: the block's place in slots_ (in blocks)
    std::vector<uint32_t> slots_;      // blocks of kBlockPages: each page's place in words_
    std::unordered_map<uint32_t, uint32_t> far_;  // pages from kDirectPages on: their place in words_
    std::vector<Words> words_;
    size_t size_ = 0;
};

}  // namespace jet
