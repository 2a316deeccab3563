// A read-only view of one data page (table rows, long-value rows, usage-map
// rows): the header fields and the rows of its offset table.
//
// Slot n's bytes run from its start to the start of slot n-1 (slot 0: to the
// page end). Every slot bound is checked against the page and the offset
// table when it is asked for; a bad one is a CorruptError naming the file,
// the page and the slot. The view does not own the bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "jet/format/bytes.h"
#include "jet/format/format.h"
#include "jet/format/row_id.h"

namespace jet {

// Slots a data page can hold: a row pointer's row number is one byte.
inline constexpr uint16_t kMaxRowsPerPage = 256;

class DataPage {
public:
    // `bytes` is the whole page. Checks that the offset table fits.
    DataPage(const Format& format, std::span<const uint8_t> bytes, const std::string& file, uint32_t pageNumber)
        : format_(&format), bytes_(bytes), file_(&file), number_(pageNumber)
    {
        if (bytes.size() != format.pageSize) [[unlikely]]
            failShape();
        rowCount_ = loadU16(bytes.data() + format.dataPage.rowCountOffset);
        if (format.dataPage.rowTableOffset + 2u * rowCount_ > format.pageSize) [[unlikely]]
            failShape();
    }

    uint32_t number() const { return number_; }
    uint8_t type() const { return bytes_[format_->dataPage.typeOffset]; }
    uint32_t owner() const { return loadU32(bytes_.data() + format_->dataPage.ownerOffset); }
    uint16_t freeSpace() const { return loadU16(bytes_.data() + format_->dataPage.freeSpaceOffset); }
    uint16_t rowCount() const { return rowCount_; }

    // The raw offset-table entry of a slot: start & kRowOffsetMask | flags.
    uint16_t rawOffset(uint16_t slot) const
    {
        if (slot >= rowCount_) [[unlikely]]
            failPastRows(slot);
        return loadU16(bytes_.data() + format_->dataPage.rowTableOffset + 2u * slot);
    }
    bool isDeleted(uint16_t slot) const { return (rawOffset(slot) & kRowDeleted) != 0; }
    bool isOverflow(uint16_t slot) const { return (rawOffset(slot) & (kRowDeleted | kRowOverflow)) == kRowOverflow; }

    // The bytes of a slot, deleted or not. CorruptError when its bounds are
    // outside the page's row area or run backwards.
    std::span<const uint8_t> row(uint16_t slot) const;

    // The RowId stored at the start of an overflow slot.
    RowId overflowTarget(uint16_t slot) const;

    // Checks the whole offset table at once: at most kMaxRowsPerPage slots
    // (a row pointer has a one-byte row number), every slot starting inside
    // the row area [end of the offset table, page end], and no slot starting
    // after the slot before it (rows are packed downward from the page end,
    // deleted slots included). CorruptError naming the slot otherwise.
    void checkRowTable() const;

    // Throws CorruptError naming the file, this page and `what`.
    [[noreturn]] void fail(const std::string& what) const;

private:
    [[noreturn]] void failPastRows(uint16_t slot) const;
    [[noreturn]] void failShape() const;  // a short buffer, or an offset table past the page

    const Format* format_;
    std::span<const uint8_t> bytes_;
    const std::string* file_;
    uint32_t number_;
    uint16_t rowCount_ = 0;
};

}  // namespace jet
