/*
 * Holds the out-of-line parts of the data page view. The error paths all throw CorruptError naming
 * this file and page. The slot reads check their bounds first. row() bounds a slot by its own
 * start and the previous slot's start, while checkRowTable() checks every start at once, walking
 * down from the page end.
 */
#include "jet/storage/data_page.h"

namespace jet {

// The constructor calls this for either shape failure; a wrong buffer size is reported first, and
// otherwise the offset table ran past the page.
void DataPage::failShape() const
{
    if (bytes_.size() != format_->pageSize)
        fail("page buffer of " + std::to_string(bytes_.size()) + " bytes");
    fail("row count " + std::to_string(rowCount_) + " does not fit the page");
}

void DataPage::fail(const std::string& what) const { throw CorruptError(what, *file_, number_); }

void DataPage::failPastRows(uint16_t slot) const
{
    fail("row " + std::to_string(slot) + " past the page's " + std::to_string(rowCount_) + " rows");
}

std::span<const uint8_t> DataPage::row(uint16_t slot) const
{
    const uint32_t start = rawOffset(slot) & kRowOffsetMask;
    // Slot 0 ends at the page end, and any other slot ends where the slot before it starts, e.g.
    // slot 3 ends at slot 2's start.
    const uint32_t end = slot == 0 ? format_->pageSize : (rawOffset(slot - 1) & kRowOffsetMask);
    const uint32_t tableEnd = format_->dataPage.rowTableOffset + 2u * rowCount_;
    if (start < tableEnd || end > format_->pageSize || start > end)
        fail("row " + std::to_string(slot) + " has bounds [" + std::to_string(start) + ", " + std::to_string(end) +
             ") outside the row area [" + std::to_string(tableEnd) + ", " + std::to_string(format_->pageSize) + ")");
    return bytes_.subspan(start, end - start);
}

RowId DataPage::overflowTarget(uint16_t slot) const
{
    const auto bytes = row(slot);
    if (bytes.size() < 4)
        fail("overflow row " + std::to_string(slot) + " is shorter than a row pointer");
    // An overflow slot begins with a 4-byte row pointer to where the row's data is stored.
    return RowId::fromPointer(loadU32(bytes.data()));
}

void DataPage::checkRowTable() const
{
    if (rowCount_ > kMaxRowsPerPage)
        fail("data page holds " + std::to_string(rowCount_) + " rows, more than " + std::to_string(kMaxRowsPerPage));
    const uint32_t tableEnd = format_->dataPage.rowTableOffset + 2u * rowCount_;
    const uint8_t* table = bytes_.data() + format_->dataPage.rowTableOffset;
    uint32_t above = format_->pageSize;  // where the slot before ends
    for (uint16_t slot = 0; slot < rowCount_; ++slot) {
        const uint32_t start = loadU16(table + 2u * slot) & kRowOffsetMask;
        // above starts at the page end and then takes each slot's start, so starts may only stay
        // level or fall; an equal start, an empty row, passes.
        if (start < tableEnd || start > above)
            fail("row " + std::to_string(slot) + " starts at " + std::to_string(start) + ", outside the row area [" +
                 std::to_string(tableEnd) + ", " + std::to_string(above) + "]");
        above = start;
    }
}

}  // namespace jet
