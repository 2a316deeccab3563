// DefinitionImage: the pages of one table definition (TDEF chain) as they
// are stored, with the fields a copy of the table into other pages must
// change, and nothing else.
//
// The definition is the first page whole followed by bytes 8.. of each
// continuation page (Format::tdef); the image keeps that joined form and
// cuts it back into pages of exactly the stored bytes, so every byte that
// is not patched stays as Access wrote it (statistics, flags, names and the
// unknown fields alike). The fields a copy patches, located from the
// definition's own counts and name lengths (jet/format/format.h has the
// layout):
//   - the table's owned-pages and free-space usage map references;
//   - per real index: its usage map reference and root page;
//   - per logical index: the other table's TDEF page (foreign keys);
//   - per long-value column map: its owned and free map references;
//   - on each page: the next-page link of the chain.
// Every offset is checked against the joined bytes; a definition whose
// sections do not fit is a CorruptError naming the file, page and table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/format/row_id.h"
#include "jet/storage/page_file.h"
#include "jet/table/table_def.h"

namespace jet {

class DefinitionImage {
public:
    // Reads the chain of `def` (def.tdefPages) from `file`.
    DefinitionImage(const PageFile& file, const TableDef& def);

    size_t pageCount() const { return pages_; }

    void setOwnedMap(RowId map) { put(ownedMapAt_, map.toPointer()); }
    void setFreeMap(RowId map) { put(freeMapAt_, map.toPointer()); }
    // Real index `index` (its position among the real indexes).
    void setIndexMap(size_t index, RowId map) { put(realAt(index) + format_.realIndex.usageMapOffset, map.toPointer()); }
    void setIndexRoot(size_t index, uint32_t page) { put(realAt(index) + format_.realIndex.rootPageOffset, page); }
    // Logical index `index`: the other table's definition page.
    void setOtherTable(size_t index, uint32_t page);
    // Long-value column map `entry` (its position in TableDef::columnMaps).
    void setColumnMaps(size_t entry, RowId owned, RowId free);

    // The page images for a chain placed on `pages` (pageCount() of them,
    // the first page first): stored bytes with the patches and the links.
    std::vector<std::vector<uint8_t>> paginate(std::span<const uint32_t> pages) const;

private:
    void put(size_t at, uint32_t value);
    size_t realAt(size_t index) const;
    [[noreturn]] void fail(const std::string& what) const;

    const Format& format_;
    std::string file_;
    std::string table_;
    uint32_t firstPage_;
    std::vector<uint8_t> joined_;
    std::vector<std::vector<uint8_t>> heads_;  // bytes 0..7 of each stored page
    size_t pages_ = 0;
    size_t ownedMapAt_ = 0;
    size_t freeMapAt_ = 0;
    size_t realIndexesAt_ = 0;
    size_t realCount_ = 0;
    size_t logicalAt_ = 0;
    size_t logicalCount_ = 0;
    size_t columnMapsAt_ = 0;
    size_t columnMapCount_ = 0;
};

}  // namespace jet
