// Usage maps: the set of pages a table, an index or a long-value column owns
// (or, for the global map on page 1, the pages that are free).
//
// A map is a row on a data page. Byte 0 gives its kind:
//   inline    [1: 0x00][4: first page][bitmap...]  bit i (LSB first) => page first + i;
//             the bitmap is the rest of the row (its length varies).
//   reference [1: 0x01][4: bitmap page]...          bitmap page k (type 0x05, 4-byte
//             header 05 01 00 00) covers pages [k*B, (k+1)*B), B = (page size - 4) * 8;
//             page number 0 = no bitmap page for that range.
// UsageMap::read decodes the row (and the bitmap pages of a reference map)
// once; afterwards nothing is read. Memory is one bit per page covered.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "jet/format/row_id.h"

namespace jet {

class PageFile;

class UsageMap {
public:
    // Reads the map stored in row `where`. CorruptError (file, page) when the
    // row is missing, deleted, of an unknown kind or points at a bad bitmap page.
    static UsageMap read(const PageFile& file, RowId where);

    // The global free-page map: page 1, row 0.
    static UsageMap global(const PageFile& file) { return read(file, RowId{1, 0}); }

    // Decodes map bytes; `where` names the row in errors.
    static UsageMap decode(const PageFile& file, std::span<const uint8_t> row, RowId where);

    bool contains(uint32_t page) const;

    // Every page whose bit is set, ascending.
    std::vector<uint32_t> pages() const;

    // Calls `visit` for each set page in ascending order until it returns false.
    void forEach(const std::function<bool(uint32_t)>& visit) const;

    // The first set page >= `from`, or 0 when none (page 0 is never in a map).
    uint32_t nextFrom(uint32_t from) const;

    // The bitmap pages (type 0x05) a reference map keeps its bits on; none
    // for an inline map.
    const std::vector<uint32_t>& bitmapPages() const { return bitmapPages_; }

private:
    struct Segment {
        uint32_t firstPage;
        std::vector<uint8_t> bits;
    };
    std::vector<Segment> segments_;  // ascending, non-overlapping
    std::vector<uint32_t> bitmapPages_;
};

}  // namespace jet
