/*
 * Decodes a usage-map row into segments, each a start page plus its bitmap bytes, so that
 * contains, nextFrom, forEach and pages answer from memory with no further file reads. read loads
 * and checks the page holding the row, and decode parses the inline or reference layout. forEach
 * and pages are built on nextFrom, which walks the segments in ascending order.
 */
#include "jet/storage/usage_map.h"

#include <algorithm>

#include "jet/format/bytes.h"
#include "jet/storage/data_page.h"
#include "jet/storage/page_file.h"

namespace jet {

UsageMap UsageMap::read(const PageFile& file, RowId where)
{
    const std::vector<uint8_t> bytes = file.read(where.page);
    DataPage page(file.format(), bytes, file.path(), where.page);
    if (page.type() != static_cast<uint8_t>(PageType::Data))
        page.fail("usage map row " + std::to_string(where.row) + " is not on a data page");
    if (page.isDeleted(where.row))
        page.fail("usage map row " + std::to_string(where.row) + " is deleted");
    return decode(file, page.row(where.row), where);
}

UsageMap UsageMap::decode(const PageFile& file, std::span<const uint8_t> row, RowId where)
{
    ByteReader r(row, file.path(), where.page);
    const std::string what = "usage map row " + std::to_string(where.row);
    UsageMap map;
    const uint8_t kind = r.u8(0, what + " kind");
    // An inline map is one segment starting at the stored page; a row no longer than the inline
    // header gives an empty bitmap, so no page is in the map.
    if (kind == kUsageMapInline) {
        const uint32_t first = r.u32(1, what + " first page");
        Segment s{first, {}};
        if (row.size() > kUsageMapInlineHeader)
            s.bits.assign(row.begin() + kUsageMapInlineHeader, row.end());
        map.segments_.push_back(std::move(s));
        return map;
    }
    if (kind != kUsageMapReference)
        r.fail(what + " has unknown kind " + std::to_string(kind));

    const uint32_t pageSize = file.pageSize();
    // Each bitmap page covers its bytes after the header, eight pages per byte; with 4096-byte
    // pages that is (4096 - 4) * 8 = 32736 pages per bitmap page.
    const uint64_t pagesPerBitmap = static_cast<uint64_t>(pageSize - kUsageMapBitmapHeader) * 8;
    // A 4-byte bitmap page number follows the kind byte for each range, so a 9-byte row names two
    // ranges; trailing bytes short of four are ignored.
    const size_t count = (row.size() - 1) / 4;
    for (size_t k = 0; k < count; ++k) {
        const uint32_t bitmapPage = r.u32(1 + 4 * k, what + " bitmap page");
        // A zero entry means that range has no bitmap page, so its pages are absent from the map
        // rather than an error.
        if (bitmapPage == 0)
            continue;
        // With 32736 pages per bitmap page, k = 512 starts at 16760832 and is still read, but k =
        // 513 would start at 16793568, past 0xFFFFFF, so the loop stops there.
        if (k * pagesPerBitmap > 0xFFFFFFu)
            break;  // beyond what a 24-bit page number can address
        const std::vector<uint8_t> bytes = file.read(bitmapPage);
        if (bytes[0] != static_cast<uint8_t>(PageType::UsageMapBitmap))
            file.corrupt(bitmapPage, "not a usage-map bitmap page (type " + std::to_string(bytes[0]) + "), referenced by " +
                                         what + " on page " + std::to_string(where.page));
        // Segments are pushed in increasing k, which keeps segments_ ascending.
        map.bitmapPages_.push_back(bitmapPage);
        map.segments_.push_back(
            Segment{static_cast<uint32_t>(k * pagesPerBitmap),
                    std::vector<uint8_t>(bytes.begin() + kUsageMapBitmapHeader, bytes.end())});
    }
    return map;
}

bool UsageMap::contains(uint32_t page) const
{
    for (const Segment& s : segments_) {
        if (page < s.firstPage)
            continue;
        // Worked in 64 bits; e.g. firstPage 100 and page 103 give bit 3, which is bit 3 of byte 0.
        const uint64_t bit = page - s.firstPage;
        if (bit / 8 < s.bits.size())
            return (s.bits[bit / 8] >> (bit % 8)) & 1;
    }
    // A page before every segment, or past the end of each bitmap, counts as not set.
    return false;
}

uint32_t UsageMap::nextFrom(uint32_t from) const
{
    for (const Segment& s : segments_) {
        // end is one past the last page this segment can describe; a segment wholly before from is
        // skipped.
        const uint64_t end = s.firstPage + static_cast<uint64_t>(s.bits.size()) * 8;
        if (from >= end)
            continue;
        // Inside a segment the scan starts at from's bit; a segment that starts after from is
        // scanned from its first bit.
        uint64_t bit = from > s.firstPage ? from - s.firstPage : 0;
        while (bit / 8 < s.bits.size()) {
            const uint8_t byte = static_cast<uint8_t>(s.bits[bit / 8] >> (bit % 8));
            // The byte is shifted so bit 0 is the current page; if no bit remains set in it, the
            // scan jumps to the next byte boundary, e.g. from bit 3 to bit 8.
            if (byte == 0) {
                bit = (bit / 8 + 1) * 8;
                continue;
            }
            if (byte & 1) {
                const uint64_t page = s.firstPage + bit;
                // A set page above 24 bits ends the whole search, since no later page is
                // addressable either.
                if (page > 0xFFFFFFu)
                    return 0;
                // Page 0 is skipped even when its bit is set, so a result of 0 can only mean none.
                if (page != 0)
                    return static_cast<uint32_t>(page);
            }
            ++bit;
        }
    }
    return 0;
}

void UsageMap::forEach(const std::function<bool(uint32_t)>& visit) const
{
    // Each step resumes one past the last page, so each page comes out once, ascending; pages stay
    // at most 0xFFFFFF, so page + 1 cannot overflow.
    for (uint32_t page = nextFrom(1); page != 0; page = nextFrom(page + 1))
        if (!visit(page))
            return;
}

std::vector<uint32_t> UsageMap::pages() const
{
    std::vector<uint32_t> out;
    forEach([&](uint32_t page) {
        out.push_back(page);
        return true;
    });
    return out;
}

}  // namespace jet
