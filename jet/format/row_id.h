// The address of a row: a data page and a slot in that page's row-offset
// table. A row keeps its RowId for its whole life (slots are never removed
// from a page), so index entries, overflow pointers and long-value chains
// address rows by it. Ordered by page, then row.
#pragma once

#include <compare>
#include <cstdint>

namespace jet {

struct RowId {
    uint32_t page = 0;
    uint8_t row = 0;

    auto operator<=>(const RowId&) const = default;
    bool operator==(const RowId&) const = default;

    // A row pointer as stored in TDEFs, overflow rows and long values:
    // a 32-bit little-endian value whose low byte is the row and whose upper
    // 24 bits are the page.
    static constexpr RowId fromPointer(uint32_t v) { return RowId{v >> 8, static_cast<uint8_t>(v & 0xFF)}; }
    constexpr uint32_t toPointer() const { return (page << 8) | row; }
};

}  // namespace jet
