// The identity of a row: its data page and its slot on that page.
//
// Indexes and scans name a row by its header slot (the slot that holds the
// row or the overflow pointer to it), never by an overflow target. RowIds
// order by page, then slot.
#pragma once

#include <compare>
#include <cstdint>

namespace jet {

struct RowId {
    uint32_t page = 0;
    uint8_t row = 0;

    auto operator<=>(const RowId&) const = default;
};

}  // namespace jet
