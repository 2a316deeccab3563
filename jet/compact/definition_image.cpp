/*
 * Reads a table definition's page chain into one joined buffer, finds the patchable fields by
 * walking the definition's sections in their stored order, and cuts the buffer back into page
 * images on demand. The constructor records only offsets and counts; each setter writes one 4-byte
 * field into the joined bytes after a bounds check, and paginate() then lays those bytes onto the
 * pages the caller chooses, rewriting each page's next-page link.
 */
#include "jet/compact/definition_image.h"

#include "jet/format/bytes.h"
#include "jet/format/error.h"

namespace jet {

DefinitionImage::DefinitionImage(const PageFile& file, const TableDef& def)
    : format_(file.format()), file_(file.path()), table_(def.name), firstPage_(def.tdefPage)
{
    const Format::Tdef& t = format_.tdef;
    const uint32_t pageSize = format_.pageSize;
    for (const uint32_t page : def.tdefPages) {
        std::vector<uint8_t> bytes = file.read(page);
        // Each page's header is kept, the first page's too, though paginate() takes the first
        // page's header from joined_ instead.
        heads_.emplace_back(bytes.begin(), bytes.begin() + t.continuationDataOffset);
        // The first page goes in whole; each continuation page adds only the bytes after its
        // header.
        if (joined_.empty())
            joined_ = std::move(bytes);
        else
            joined_.insert(joined_.end(), bytes.begin() + t.continuationDataOffset, bytes.end());
    }
    pages_ = def.tdefPages.size();
    // A chain shorter than one page cannot hold the fixed block that every offset below is
    // measured from.
    if (pages_ == 0 || joined_.size() < pageSize)
        fail("table definition has no pages");

    ownedMapAt_ = t.ownedMapOffset;
    freeMapAt_ = t.freeMapOffset;
    realCount_ = def.realIndexes.size();
    logicalCount_ = def.logicalIndexes.size();
    // Column names start after the fixed block, one counter per real index and one entry per
    // column: with 2 real indexes and 5 columns, at = fixedBlockSize + 2 * realIndexCounterSize +
    // 5 * column.size.
    size_t at = t.fixedBlockSize + realCount_ * t.realIndexCounterSize + def.columns.size() * format_.column.size;
    auto skipNames = [&](size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (at + format_.nameLengthSize > joined_.size())
                fail("names run past the definition");
            // Only the length field is checked here; at only grows, so the check after the last
            // section catches names that run past the end.
            const uint32_t length = format_.nameLengthSize == 1 ? joined_[at] : loadU16(joined_.data() + at);
            at += format_.nameLengthSize + length;
        }
    };
    skipNames(def.columns.size());
    // Sections in stored order: column names, real index entries, logical index entries, logical
    // index names, then the long-value column maps.
    realIndexesAt_ = at;
    at += realCount_ * format_.realIndex.size;
    logicalAt_ = at;
    at += logicalCount_ * format_.logicalIndex.size;
    skipNames(logicalCount_);
    columnMapsAt_ = at;
    columnMapCount_ = def.columnMaps.size();
    if (columnMapsAt_ + columnMapCount_ * t.columnUsageMapEntrySize > joined_.size())
        fail("sections run past the definition");
}

void DefinitionImage::put(size_t at, uint32_t value)
{
    // Every patched field is 4 bytes, so this one check covers all the setters.
    if (at + 4 > joined_.size())
        fail("field at byte " + std::to_string(at) + " is past the definition");
    storeU32(joined_.data() + at, value);
}

size_t DefinitionImage::realAt(size_t index) const
{
    if (index >= realCount_)
        fail("no real index " + std::to_string(index));
    return realIndexesAt_ + index * format_.realIndex.size;
}

void DefinitionImage::setOtherTable(size_t index, uint32_t page)
{
    if (index >= logicalCount_)
        fail("no logical index " + std::to_string(index));
    put(logicalAt_ + index * format_.logicalIndex.size + format_.logicalIndex.otherTableOffset, page);
}

void DefinitionImage::setColumnMaps(size_t entry, RowId owned, RowId free)
{
    if (entry >= columnMapCount_)
        fail("no long-value column map " + std::to_string(entry));
    const size_t at = columnMapsAt_ + entry * format_.tdef.columnUsageMapEntrySize;
    // Within a column map entry the owned reference sits at byte 2 and the free reference at byte
    // 6.
    put(at + 2, owned.toPointer());
    put(at + 6, free.toPointer());
}

std::vector<std::vector<uint8_t>> DefinitionImage::paginate(std::span<const uint32_t> pages) const
{
    // A wrong page count is the caller's error, not damage in the file, hence logic_error rather
    // than CorruptError.
    if (pages.size() != pages_)
        throw std::logic_error("DefinitionImage::paginate: wrong number of pages");
    const uint32_t pageSize = format_.pageSize;
    const uint32_t header = format_.tdef.continuationDataOffset;
    std::vector<std::vector<uint8_t>> images;
    size_t at = 0;
    for (size_t i = 0; i < pages_; ++i) {
        std::vector<uint8_t> page;
        if (i == 0) {
            page.assign(joined_.begin(), joined_.begin() + pageSize);
            at = pageSize;
        } else {
            // The continuation page's own header is the stored one; only its
            // link changes below.
            page.assign(pageSize, 0);
            // With an 8-byte header and 4096-byte pages, each continuation page carries the next
            // 4088 joined bytes.
            std::copy(heads_[i].begin(), heads_[i].end(), page.begin());
            std::copy(joined_.begin() + static_cast<std::ptrdiff_t>(at),
                      joined_.begin() + static_cast<std::ptrdiff_t>(at + pageSize - header),
                      page.begin() + header);
            at += pageSize - header;
        }
        // Each page links to the next page of the new chain; the last page links to 0.
        storeU32(page.data() + format_.tdef.nextPageOffset, i + 1 < pages_ ? pages[i + 1] : 0);
        images.push_back(std::move(page));
    }
    return images;
}

[[noreturn]] void DefinitionImage::fail(const std::string& what) const
{
    throw CorruptError(what, file_, firstPage_, table_);
}

}  // namespace jet
