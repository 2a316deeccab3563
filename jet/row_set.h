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
        forget();
        return *this;
    }
    // A map's nodes move with it: the pointers kept at hand stay good.
    RowSet(RowSet&& other) noexcept
        : pages_(std::move(other.pages_)), size_(other.size_), recent_(other.recent_), next_(other.next_), hit_(other.hit_)
    {
        other.forget();
    }
    RowSet& operator=(RowSet&& other) noexcept
    {
        pages_ = std::move(other.pages_);
        size_ = other.size_;
        recent_ = other.recent_;
        next_ = other.next_;
        hit_ = other.hit_;
        other.forget();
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
        const Words* words = recentWords(id.page);
        return words && ((*words)[id.row >> 6] >> (id.row & 63) & 1) != 0;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    using Words = std::array<uint64_t, 4>;
    static constexpr uint64_t kNoPage = ~uint64_t{0};

    // The pages looked at last and their bits (nullptr: not in the set), a
    // few at a time: rows come page after page, or (the purge's loop, an
    // invoice's lines) from a few pages in turn, and a hash probe per row
    // would cost more than the rest of its handling.
    struct Recent {
        uint64_t page = kNoPage;
        Words* words = nullptr;
    };
    static constexpr size_t kRecent = 8;

    void forget()
    {
        recent_ = {};
        next_ = 0;
        hit_ = 0;
    }
    Recent& recentEntry(uint32_t page) const
    {
        if (recent_[hit_].page == page)  // rows of one page after another
            return recent_[hit_];
        for (size_t k = 0; k < kRecent; ++k)
            if (recent_[k].page == page) {
                hit_ = k;
                return recent_[k];
            }
        hit_ = next_;
        Recent& r = recent_[next_];
        next_ = (next_ + 1) % kRecent;
        const auto it = pages_.find(page);
        r.page = page;
        r.words = it != pages_.end() ? const_cast<Words*>(&it->second) : nullptr;  // the map is not const
        return r;
    }
    const Words* recentWords(uint32_t page) const { return recentEntry(page).words; }

    // The bits of `page`, made if needed (a map's elements never move).
    Words& wordsOf(uint32_t page)
    {
        Recent& r = recentEntry(page);
        if (!r.words)
            r.words = &pages_[page];
        return *r.words;
    }

    std::unordered_map<uint32_t, Words> pages_;
    size_t size_ = 0;
    mutable std::array<Recent, kRecent> recent_{};
    mutable size_t next_ = 0;  // the entry to reuse next
    mutable size_t hit_ = 0;   // the entry found or made last
};

}  // namespace jet
