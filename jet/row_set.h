// A set of rows: one bit per row slot of each page that has any, so that
// "is this row in the set" costs a hash probe and a few hundred thousand
// rows take a few hundred kilobytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "jet/row_id.h"

namespace jet {

class RowSet {
public:
    RowSet() = default;
    RowSet(const RowSet& other) : pages_(other.pages_), size_(other.size_) {}
    RowSet& operator=(const RowSet& other)
    {
        pages_ = other.pages_;
        size_ = other.size_;
        lastPage_ = kNoPage;
        lastWords_ = nullptr;
        return *this;
    }
    RowSet(RowSet&& other) noexcept
        : pages_(std::move(other.pages_)), size_(other.size_), lastPage_(other.lastPage_), lastWords_(other.lastWords_)
    {
        other.lastPage_ = kNoPage;
        other.lastWords_ = nullptr;
    }
    RowSet& operator=(RowSet&& other) noexcept
    {
        pages_ = std::move(other.pages_);
        size_ = other.size_;
        lastPage_ = other.lastPage_;
        lastWords_ = other.lastWords_;
        other.lastPage_ = kNoPage;
        other.lastWords_ = nullptr;
        return *this;
    }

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
        if (id.page == lastPage_)
            return lastWords_ && ((*lastWords_)[id.row >> 6] >> (id.row & 63) & 1) != 0;
        const auto it = pages_.find(id.page);
        lastPage_ = id.page;
        lastWords_ = it != pages_.end() ? const_cast<Words*>(&it->second) : nullptr;  // the map is not const
        return lastWords_ && ((*lastWords_)[id.row >> 6] >> (id.row & 63) & 1) != 0;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    using Words = std::array<uint64_t, 4>;
    static constexpr uint64_t kNoPage = ~uint64_t{0};

    // The bits of `page`, made if needed. Rows come page after page, so the
    // last page's bits are kept at hand (a map's elements never move).
    Words& wordsOf(uint32_t page)
    {
        if (page != lastPage_ || !lastWords_) {
            lastWords_ = &pages_[page];
            lastPage_ = page;
        }
        return *lastWords_;
    }

    std::unordered_map<uint32_t, Words> pages_;
    size_t size_ = 0;
    // The page last looked at and its bits (nullptr: not in the set).
    mutable uint64_t lastPage_ = kNoPage;
    mutable Words* lastWords_ = nullptr;
};

}  // namespace jet
