// DataPageBuilder: lays rows out on one data page the way Jet does, for a
// writer filling pages from scratch.
//
// Page layout (Format::dataPage; Jet 4 offsets):
//   OFFSET  SIZE  FIELD
//   0       1     type 0x01
//   1       1     0x01
//   2       2     free space = page size - header - 2 * rows - bytes of the rows
//   4       4     owner: the table's TDEF page, "LVAL" on long-value pages, 0 on map holders
//   8       4     0
//   12      2     row count
//   14      2*n   offset of each row (slot n's row ends where slot n-1's begins)
// Rows are packed downward from the end of the page, slot 0 last.
//
// A page holds at most kMaxRowsPerPage rows, because a row pointer keeps the
// slot in one byte. bytes() is the complete page image at any time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "jet/format/format.h"

namespace jet {

class DataPageBuilder {
public:
    static constexpr uint32_t kMaxRowsPerPage = 255;

    DataPageBuilder(const Format& format, uint32_t owner);

    // Starts an empty page for `owner`.
    void reset(uint32_t owner);

    // Bytes a row of this length takes, its offset entry included.
    static uint32_t cost(uint32_t rowLength) { return rowLength + 2; }
    // The longest row an empty page takes.
    uint32_t maxRowLength() const;

    bool empty() const { return rows_ == 0; }
    uint16_t rowCount() const { return rows_; }
    uint32_t freeSpace() const { return free_; }
    bool fits(uint32_t rowLength) const { return rows_ < kMaxRowsPerPage && cost(rowLength) <= free_; }

    // Adds a row (the caller checked fits()); returns its slot number.
    uint16_t add(std::span<const uint8_t> row);

    // Reserves a row of `length` bytes and returns where to write it.
    uint8_t* reserve(uint32_t length, uint16_t& slot);
    // Takes back the row reserve() gave last (`length` its length), as if
    // it had never been reserved.
    void cancelLast(uint32_t length);

    std::span<const uint8_t> bytes() const { return page_; }

private:
    const Format& format_;
    std::vector<uint8_t> page_;
    uint16_t rows_ = 0;
    uint32_t free_ = 0;
    uint32_t rowsStart_ = 0;  // where the lowest row begins
};

}  // namespace jet
