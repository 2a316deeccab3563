/*
 * Turns an ascending list of page numbers into usage map rows and bitmap pages. fitsInline()
 * chooses between the two kinds of row. inlineRow() sets bits relative to a first page rounded
 * down to a multiple of 8. referenceRow() walks the pages range by range: it asks the caller for a
 * page number for each bitmap page, hands that number the bytes from bitmapPage() and records it
 * in the range's slot. bitmapPagesNeeded() counts the same ranges, so the caller can allot those
 * pages first.
 */
#include "jet/write/usage_map_writer.h"

#include <algorithm>
#include <stdexcept>

#include "jet/format/bytes.h"

namespace jet {

bool UsageMapWriter::fitsInline(std::span<const uint32_t> pages) const
{
    if (pages.empty())
        return true;
    // With `pages` ascending, back() is the highest page; for 64 bitmap bytes, pages 13 to 519 fit
    // (first 8, 511 < 512) but 13 to 520 do not.
    const uint32_t first = pages.front() & ~7u;
    return pages.back() - first < kInlineBitmapBytes * 8;
}

uint32_t UsageMapWriter::bitmapPagesNeeded(std::span<const uint32_t> pages) const
{
    uint32_t count = 0;
    // Since pages ascend, each range is met in one run and counted once.
    uint32_t lastRange = UINT32_MAX;
    for (uint32_t p : pages) {
        const uint32_t range = p / pagesPerBitmapPage();
        if (range != lastRange)
            ++count;
        lastRange = range;
    }
    return count;
}

std::vector<uint8_t> UsageMapWriter::inlineRow(std::span<const uint32_t> pages) const
{
    if (!fitsInline(pages))
        throw std::logic_error("UsageMapWriter::inlineRow: pages spread too wide");
    std::vector<uint8_t> row(kRowLength, 0);
    row[0] = kUsageMapInline;
    // An empty list gives first page 0 and no bit set.
    const uint32_t first = pages.empty() ? 0 : pages.front() & ~7u;
    storeU32(row.data() + 1, first);
    for (uint32_t p : pages) {
        const uint32_t bit = p - first;
        // With first page 8, page 13 is bit 5: byte 0 of the bitmap gets 0x20.
        row[kUsageMapInlineHeader + bit / 8] |= uint8_t(1u << (bit % 8));
    }
    return row;
}

std::vector<uint8_t> UsageMapWriter::inlineRowFromZero(std::span<const uint32_t> pages, uint32_t bitmapBytes) const
{
    std::vector<uint8_t> row(kUsageMapInlineHeader + bitmapBytes, 0);
    row[0] = kUsageMapInline;
    for (uint32_t p : pages) {
        // A page at or past bitmapBytes * 8 is refused; with 2 bytes, page 15 is the last allowed.
        if (p / 8 >= bitmapBytes)
            throw std::logic_error("UsageMapWriter::inlineRowFromZero: page beyond the bitmap");
        row[kUsageMapInlineHeader + p / 8] |= uint8_t(1u << (p % 8));
    }
    return row;
}

std::vector<uint8_t> UsageMapWriter::bitmapPage(uint32_t range, std::span<const uint32_t> pages) const
{
    std::vector<uint8_t> page(format_.pageSize, 0);
    page[0] = uint8_t(PageType::UsageMapBitmap);
    page[1] = 0x01;
    const uint32_t per = pagesPerBitmapPage();
    const uint32_t lo = range * per;
    // lower_bound needs `pages` ascending; it jumps to the range's first page, and the loop stops
    // at the range's end.
    auto it = std::lower_bound(pages.begin(), pages.end(), lo);
    for (; it != pages.end() && *it < lo + per; ++it) {
        const uint32_t bit = *it - lo;
        page[kUsageMapBitmapHeader + bit / 8] |= uint8_t(1u << (bit % 8));
    }
    return page;
}

std::vector<uint8_t> UsageMapWriter::referenceRow(
    std::span<const uint32_t> pages, const std::function<uint32_t(uint32_t range)>& bitmapPageNumber,
    const std::function<void(uint32_t, std::span<const uint8_t>)>& writePage) const
{
    std::vector<uint8_t> row(kRowLength, 0);
    row[0] = kUsageMapReference;
    const uint32_t per = pagesPerBitmapPage();
    uint32_t lastRange = UINT32_MAX;
    for (uint32_t p : pages) {
        const uint32_t range = p / per;
        if (range == lastRange)
            continue;
        lastRange = range;
        // A range past the last slot has nowhere to be recorded, so it is refused before its page
        // is asked for or written.
        if (range >= referenceSlots())
            throw std::logic_error("UsageMapWriter::referenceRow: page beyond a 2 GiB file");
        // The callbacks run once per range that holds a page, in ascending order; each page's
        // bytes are written right after its number is given.
        const uint32_t number = bitmapPageNumber(range);
        storeU32(row.data() + 1 + 4 * range, number);
        writePage(number, bitmapPage(range, pages));
    }
    return row;
}

}  // namespace jet
