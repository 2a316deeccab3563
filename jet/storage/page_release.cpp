/*
 * Frees pages in the global usage map. For each page it sets the page's bit, either in the bitmap
 * inline in row 0 of page 1 or in the bitmap page that row names. It then zeroes every given page
 * and writes back each changed map page. A page the map does not cover is still zeroed, with no
 * bit set.
 */
#include "jet/storage/page_release.h"

#include <map>
#include <vector>

#include "jet/format/bytes.h"
#include "jet/format/format.h"
#include "jet/storage/data_page.h"
#include "jet/storage/page_file.h"

namespace jet {

namespace {

constexpr uint32_t kGlobalMapPage = 1;

void setBit(uint8_t* bitmap, uint64_t bit) { bitmap[bit / 8] |= uint8_t(1u << (bit % 8)); }

}  // namespace

void releasePages(PageFile& file, std::span<const uint32_t> pages)
{
    if (pages.empty())
        return;
    std::vector<uint8_t> mapPage = file.read(kGlobalMapPage);
    const DataPage view(file.format(), mapPage, file.path(), kGlobalMapPage);
    if (view.type() != uint8_t(PageType::Data) || view.rowCount() == 0 || view.isDeleted(0))
        file.corrupt(kGlobalMapPage, "global usage map row is missing");
    const std::span<const uint8_t> row = view.row(0);
    // The row's offset within the page copy lets bits be set in mapPage itself, which is the
    // buffer written back.
    const size_t rowOffset = size_t(row.data() - mapPage.data());
    ByteReader r(row, file.path(), kGlobalMapPage);
    const uint8_t kind = r.u8(0, "global usage map kind");

    bool mapPageChanged = false;
    std::map<uint32_t, std::vector<uint8_t>> bitmapPages;  // reference map pages changed

    for (const uint32_t page : pages) {
        if (kind == kUsageMapInline) {
            const uint32_t first = r.u32(1, "global usage map first page");
            const uint64_t bits = uint64_t(row.size() - kUsageMapInlineHeader) * 8;
            if (page < first || page - first >= bits)
                continue;
            setBit(mapPage.data() + rowOffset + kUsageMapInlineHeader, page - first);
            mapPageChanged = true;
        } else if (kind == kUsageMapReference) {
            const uint64_t perBitmap = uint64_t(file.pageSize() - kUsageMapBitmapHeader) * 8;
            // Bitmap k covers pages k*perBitmap through (k+1)*perBitmap - 1. Its page number is
            // the u32 at offset 1 + 4k of the row, after the kind byte.
            const uint64_t k = page / perBitmap;
            if (1 + 4 * (k + 1) > row.size())
                continue;
            const uint32_t bitmapPage = r.u32(size_t(1 + 4 * k), "global usage map bitmap page");
            if (bitmapPage == 0)
                continue;
            auto it = bitmapPages.find(bitmapPage);
            // Each bitmap page is read and checked once, and its bits gather in the copy across
            // all the pages it covers.
            if (it == bitmapPages.end()) {
                std::vector<uint8_t> bytes = file.read(bitmapPage);
                if (bytes[0] != uint8_t(PageType::UsageMapBitmap))
                    file.corrupt(bitmapPage, "not a usage-map bitmap page, referenced by the global usage map");
                it = bitmapPages.emplace(bitmapPage, std::move(bytes)).first;
            }
            setBit(it->second.data() + kUsageMapBitmapHeader, page % perBitmap);
        } else {
            file.corrupt(kGlobalMapPage, "global usage map has unknown kind " + std::to_string(kind));
        }
    }

    // Writing starts only after every bit is set, so a corrupt map throws before any page is
    // changed.
    const std::vector<uint8_t> zeros(file.pageSize(), 0);
    for (const uint32_t page : pages)
        file.write(page, zeros);
    for (const auto& [number, bytes] : bitmapPages)
        file.write(number, bytes);
    if (mapPageChanged)
        file.write(kGlobalMapPage, mapPage);
}

}  // namespace jet
