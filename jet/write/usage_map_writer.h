// Encoding usage maps for a file being written (UsageMap reads them).
//
//   inline    [1: 0x00][4: first page][bitmap]       bit i (LSB first) => page first + i
//   reference [1: 0x01][4: bitmap page] x slots      bitmap page k covers pages
//             [k*B, (k+1)*B), B = (page size - 4) * 8; bitmap page = 05 01 00 00 + bits
//
// An inline map covers kInlineBitmapBytes * 8 pages from its first page (a
// multiple of 8 at or below the lowest page). A set of pages spread wider
// takes a reference map: a row of the same size whose slots name one bitmap
// page for each range of B pages that holds a page of the set (0 for the
// others), which covers a whole 2 GiB Jet 4 file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "jet/format/format.h"

namespace jet {

class UsageMapWriter {
public:
    // Bitmap bytes of the inline rows Jet writes for tables and indexes.
    static constexpr uint32_t kInlineBitmapBytes = 64;
    // Row length of every table, index and column map.
    static constexpr uint32_t kRowLength = kUsageMapInlineHeader + kInlineBitmapBytes;

    explicit UsageMapWriter(const Format& format) : format_(format) {}

    // Pages one bitmap page covers.
    uint32_t pagesPerBitmapPage() const { return (format_.pageSize - kUsageMapBitmapHeader) * 8; }
    // Bitmap-page slots of a reference row of kRowLength bytes.
    static constexpr uint32_t referenceSlots() { return (kRowLength - 1) / 4; }

    // True when `pages` (ascending) fit an inline row of kRowLength bytes.
    bool fitsInline(std::span<const uint32_t> pages) const;

    // How many bitmap pages a reference map of `pages` (ascending) needs.
    uint32_t bitmapPagesNeeded(std::span<const uint32_t> pages) const;

    // The inline row for `pages` (ascending; all within reach of the first).
    std::vector<uint8_t> inlineRow(std::span<const uint32_t> pages) const;

    // An inline row starting at page 0 with `bitmapBytes` of bitmap, in
    // which every page listed is set.
    std::vector<uint8_t> inlineRowFromZero(std::span<const uint32_t> pages, uint32_t bitmapBytes) const;

    // The reference row for `pages` (ascending) and its bitmap pages: for
    // each range that needs one, `bitmapPage(k)` gives its page number and
    // `writePage(number, bytes)` receives its bytes.
    std::vector<uint8_t> referenceRow(std::span<const uint32_t> pages,
                                      const std::function<uint32_t(uint32_t range)>& bitmapPage,
                                      const std::function<void(uint32_t, std::span<const uint8_t>)>& writePage) const;

    // A bitmap page with bits set for the pages of `pages` in range k.
    std::vector<uint8_t> bitmapPage(uint32_t range, std::span<const uint32_t> pages) const;

private:
    const Format& format_;
};

}  // namespace jet
