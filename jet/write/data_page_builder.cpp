/*
 * Builds one data page image in memory: a header, a table of 2-byte row offsets growing up from
 * rowTableOffset, and rows packed down from the page end. reset() starts a clean page. reserve()
 * hands out room for the next row and keeps the header's free-space and row-count fields current.
 * add() copies a row into that room, and cancelLast() undoes the most recent reserve().
 */
#include "jet/write/data_page_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "jet/format/bytes.h"

namespace jet {

DataPageBuilder::DataPageBuilder(const Format& format, uint32_t owner) : format_(format), page_(format.pageSize)
{
    reset(owner);
}

void DataPageBuilder::reset(uint32_t owner)
{
    // Zeroing the whole image means reserved but unwritten bytes, unused offset slots and the
    // page's reserved header words all read as zero.
    std::fill(page_.begin(), page_.end(), uint8_t(0));
    page_[format_.dataPage.typeOffset] = uint8_t(PageType::Data);
    page_[format_.dataPage.typeOffset + 1] = 0x01;
    storeU32(page_.data() + format_.dataPage.ownerOffset, owner);
    rows_ = 0;
    // No rows yet, so the lowest row "begins" at the page end. The first reserve() moves it down
    // by that row's length.
    rowsStart_ = format_.pageSize;
    // With a 4096-byte page and a 14-byte header this is 4082. A 100-byte row then costs 102,
    // leaving 3980.
    free_ = format_.pageSize - format_.dataPage.rowTableOffset;
    storeU16(page_.data() + format_.dataPage.freeSpaceOffset, uint16_t(free_));
    storeU16(page_.data() + format_.dataPage.rowCountOffset, 0);
}

// The row's own 2-byte offset entry is subtracted too, so a row of this length exactly uses up an
// empty page's free space.
uint32_t DataPageBuilder::maxRowLength() const { return format_.pageSize - format_.dataPage.rowTableOffset - 2; }

uint8_t* DataPageBuilder::reserve(uint32_t length, uint16_t& slot)
{
    if (!fits(length))
        throw std::logic_error("DataPageBuilder: row does not fit the page");
    // The new row sits directly below the previous one. For example, after a 100-byte row in a
    // 4096-byte page it starts at 3996, and that value is what goes into its offset slot.
    rowsStart_ -= length;
    slot = rows_;
    storeU16(page_.data() + format_.dataPage.rowTableOffset + 2 * rows_, uint16_t(rowsStart_));
    ++rows_;
    free_ -= cost(length);
    storeU16(page_.data() + format_.dataPage.freeSpaceOffset, uint16_t(free_));
    storeU16(page_.data() + format_.dataPage.rowCountOffset, rows_);
    return page_.data() + rowsStart_;
}

void DataPageBuilder::cancelLast(uint32_t length)
{
    if (rows_ == 0)
        throw std::logic_error("DataPageBuilder: no row to take back");
    --rows_;
    // The room is zeroed again so that a later reserve() of the same space gets the zeroed bytes
    // an untouched page has.
    std::memset(page_.data() + rowsStart_, 0, length);
    rowsStart_ += length;
    free_ += cost(length);
    // Clears the offset entry at the slot just given back, which is the last one written.
    storeU16(page_.data() + format_.dataPage.rowTableOffset + 2 * rows_, 0);
    storeU16(page_.data() + format_.dataPage.freeSpaceOffset, uint16_t(free_));
    storeU16(page_.data() + format_.dataPage.rowCountOffset, rows_);
}

uint16_t DataPageBuilder::add(std::span<const uint8_t> row)
{
    uint16_t slot = 0;
    uint8_t* at = reserve(uint32_t(row.size()), slot);
    if (!row.empty())
        std::memcpy(at, row.data(), row.size());
    return slot;
}

}  // namespace jet
