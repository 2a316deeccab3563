/*
 * Builds a Jet 4 table definition as one byte string and cuts it into linked pages. encode()
 * starts from a zeroed fixed block of the format's size and fills its header fields. It then
 * appends each section in the order the reader walks them: real index counters, column
 * descriptors, column names, real index definitions, logical index definitions, logical index
 * names, long-value column maps and a 0xFFFF end mark. Last, it stores the total length back into
 * the fixed block. pagesFor() sizes the run of pages for that string, and paginate() must be given
 * exactly that many page numbers.
 */
#include "jet/write/tdef_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "jet/format/bytes.h"
#include "jet/format/error.h"
#include "jet/write/row_encoder.h"

namespace jet {

namespace {

constexpr uint32_t kPageHeader = 8;  // type, 0x01, free space, next page
constexpr uint32_t kUnknownFlagOffset = 24;

// Reserves a 2-byte length, appends the name as uncompressed UCS-2, then stores the bytes written
// behind the length: "Id" gives a length of 4.
void appendName(std::vector<uint8_t>& out, const std::string& utf8)
{
    const size_t at = out.size();
    out.resize(at + 2);
    appendJet4Text(utf8, false, out);
    storeU16(out.data() + at, uint16_t(out.size() - at - 2));
}

// The returned pointer is good only until `out` grows again, so each block is filled completely
// before the next grow() call.
uint8_t* grow(std::vector<uint8_t>& out, size_t n)
{
    const size_t at = out.size();
    out.resize(at + n, 0);
    return out.data() + at;
}

}  // namespace

TableDefinitionWriter::TableDefinitionWriter(const Format& format) : format_(format)
{
    if (format.version != JetVersion::Jet4)
        throw UnsupportedError("table definitions can only be written in Jet 4 files");
}

std::vector<uint8_t> TableDefinitionWriter::encode(const TableDef& def) const
{
    const Format::Tdef& t = format_.tdef;
    // Every byte not stored below stays zero, including the reserved runs and the page-header
    // slots that paginate() fills later.
    std::vector<uint8_t> out(t.fixedBlockSize, 0);
    uint8_t* b = out.data();
    b[0] = uint8_t(PageType::TableDefinition);
    b[1] = 0x01;
    storeU32(b + 12, kTdefConstant);
    storeU32(b + t.rowCountOffset, def.rowCount);
    storeU32(b + t.autonumberOffset, def.autonumber);
    b[kUnknownFlagOffset] = 0x01;
    b[t.tableTypeOffset] = def.tableType;
    storeU16(b + t.maxColumnsOffset, def.maxColumns);
    storeU16(b + t.varColumnCountOffset, def.varColumnCount);
    storeU16(b + t.columnCountOffset, uint16_t(def.columns.size()));
    storeU32(b + t.logicalIndexCountOffset, uint32_t(def.logicalIndexes.size()));
    storeU32(b + t.realIndexCountOffset, uint32_t(def.realIndexes.size()));
    storeU32(b + t.ownedMapOffset, def.ownedMap.toPointer());
    storeU32(b + t.freeMapOffset, def.freeMap.toPointer());

    for (const RealIndexDef& ix : def.realIndexes) {
        uint8_t* p = grow(out, t.realIndexCounterSize);
        storeU32(p, ix.rowCountStat);
        storeU32(p + 4, ix.uniqueCountStat);
    }

    const Format::Column& c = format_.column;
    for (const ColumnDef& col : def.columns) {
        uint8_t* p = grow(out, c.size);
        p[c.typeOffset] = uint8_t(col.type);
        storeU32(p + 1, kTdefConstant);
        storeU16(p + c.numberOffset, col.number);
        storeU16(p + c.varIndexOffset, col.varIndex);
        // The column number is written twice, at both offsets the descriptor has for it.
        storeU16(p + c.number2Offset, col.number);
        storeU16(p + c.sortOrderOffset, col.sortOrder);
        p[c.sortOrderVersionOffset] = col.sortOrderVersion;
        p[c.flagsOffset] = col.flags;
        p[c.extraFlagsOffset] = col.extraFlags;
        storeU16(p + c.fixedOffsetOffset, col.fixedOffset);
        storeU16(p + c.lengthOffset, col.length);
    }
    // Names come after all descriptors, in the same column order, so the reader pairs them by
    // position.
    for (const ColumnDef& col : def.columns)
        appendName(out, col.name);

    const Format::RealIndex& r = format_.realIndex;
    for (const RealIndexDef& ix : def.realIndexes) {
        // An index with no column, or with more columns than slots, is refused before any of its
        // bytes are appended.
        if (ix.columns.empty() || ix.columns.size() > r.columnSlots)
            throw std::logic_error("TableDefinitionWriter: an index needs 1 to 10 columns");
        uint8_t* p = grow(out, r.size);
        storeU32(p, kRealIndexConstant);
        // Every slot is written: a used slot gets the column number and 0x01 or 0x00 for the
        // order, and an unused one gets 0xFFFF with the zero order byte grow() left.
        for (uint32_t k = 0; k < r.columnSlots; ++k) {
            uint8_t* slot = p + r.columnsOffset + k * r.columnSlotSize;
            if (k < ix.columns.size()) {
                storeU16(slot, ix.columns[k].columnNumber);
                slot[2] = ix.columns[k].ascending ? 0x01 : 0x00;
            } else {
                storeU16(slot, 0xFFFF);
            }
        }
        storeU32(p + r.usageMapOffset, ix.usageMap.toPointer());
        storeU32(p + r.rootPageOffset, ix.rootPage);
        p[r.flagsOffset] = ix.flags;
    }

    const Format::LogicalIndex& l = format_.logicalIndex;
    for (const LogicalIndexDef& ix : def.logicalIndexes) {
        uint8_t* p = grow(out, l.size);
        storeU32(p, kTdefConstant);
        storeU32(p + l.numberOffset, ix.number);
        storeU32(p + l.realIndexOffset, ix.realIndex);
        p[l.relationSideOffset] = ix.relationSide;
        storeU32(p + l.otherIndexOffset, uint32_t(ix.otherIndex));
        storeU32(p + l.otherTableOffset, ix.otherTablePage);
        // Both bytes carry kLogicalIndexFlags; bit 0 of the first is cascade updates, and bits 0
        // and 1 of the second are cascade deletes and cascade nulls, so all three set give 0x05
        // and 0x07.
        p[l.cascadeUpdatesOffset] = uint8_t(kLogicalIndexFlags | (ix.cascadeUpdates ? 1 : 0));
        p[l.cascadeDeletesOffset] =
            uint8_t(kLogicalIndexFlags | (ix.cascadeDeletes ? 1 : 0) | (ix.cascadeNulls ? 2 : 0));
        p[l.kindOffset] = uint8_t(ix.kind);
    }
    for (const LogicalIndexDef& ix : def.logicalIndexes)
        appendName(out, ix.name);

    // One 10-byte entry per long-value column: its number, then its owned and free-space map
    // pointers.
    for (const ColumnUsageMaps& m : def.columnMaps) {
        uint8_t* p = grow(out, t.columnUsageMapEntrySize);
        storeU16(p, m.columnNumber);
        storeU32(p + 2, m.ownedMap.toPointer());
        storeU32(p + 6, m.freeMap.toPointer());
    }
    // The terminator is written even when there are no column maps.
    storeU16(grow(out, 2), 0xFFFF);
    // Stored last, once every section is in; it counts the whole string, fixed block included.
    storeU32(out.data() + t.dataLengthOffset, uint32_t(out.size()));
    return out;
}

// The first page holds pageSize bytes and each further page pageSize - 8, so the remainder is
// divided rounding up: with 4096-byte pages, 4096 bytes take 1 page, 8184 take 2 and 8185 take 3.
uint32_t TableDefinitionWriter::pagesFor(size_t length) const
{
    const uint32_t page = format_.pageSize;
    if (length <= page)
        return 1;
    return 1 + uint32_t((length - page + (page - kPageHeader) - 1) / (page - kPageHeader));
}

std::vector<std::vector<uint8_t>> TableDefinitionWriter::paginate(std::span<const uint8_t> definition,
                                                                  std::span<const uint32_t> pages) const
{
    // The caller must allot exactly pagesFor() pages; any other count is refused before a page is
    // built.
    if (pages.size() != pagesFor(definition.size()))
        throw std::logic_error("TableDefinitionWriter::paginate: wrong number of pages");
    const uint32_t size = format_.pageSize;
    std::vector<std::vector<uint8_t>> out;
    size_t taken = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        std::vector<uint8_t> page(size, 0);
        size_t used = 0;
        if (i == 0) {
            // Page 0 takes the definition's bytes as they are, since its own header slots were
            // left for this loop to fill.
            used = std::min<size_t>(definition.size(), size);
            std::memcpy(page.data(), definition.data(), used);
        } else {
            const size_t n = std::min<size_t>(definition.size() - taken, size - kPageHeader);
            std::memcpy(page.data() + kPageHeader, definition.data() + taken, n);
            used = kPageHeader + n;
        }
        // `taken` counts definition bytes placed so far: all of page 0's, then each later page's
        // bytes past its header.
        taken = i == 0 ? used : taken + (used - kPageHeader);
        page[0] = uint8_t(PageType::TableDefinition);
        page[1] = 0x01;
        // With 4096-byte pages, a 1000-byte definition on one page gives 4096 - 8 - 1000 = 3088
        // free.
        const size_t free = used + kPageHeader >= size ? 0 : size - kPageHeader - used;
        storeU16(page.data() + 2, uint16_t(free));
        // Each page names the next number in `pages`; the last names 0, which ends the chain.
        storeU32(page.data() + format_.tdef.nextPageOffset, i + 1 < pages.size() ? pages[i + 1] : 0);
        out.push_back(std::move(page));
    }
    return out;
}

}  // namespace jet
