// TableDefinitionWriter: a table definition (TDEF) in the Jet 4 stored
// form, the inverse of TableDef::read.
//
// The definition is one byte string (offsets below are into it) that is
// cut into pages: the first page holds its first page-size bytes, each
// continuation page an 8-byte page header and the next page-size - 8 bytes.
// Page header: 0x02, 0x01, free space (2 = page size - 8 - bytes on the
// page, 0 when full), next TDEF page (4, 0 on the last page).
//
// Jet 4 fixed block (Format::tdef for the named fields):
//   OFFSET SIZE  FIELD
//   8      4     length of the whole definition
//   12     4     kTdefConstant (0x0659, as Jet writes it)
//   16     4     row count
//   20     4     last autonumber given
//   24     1     0x01, then 15 zero bytes
//   40     1     table type: 0x4E user table, 0x53 Jet system table
//   41..62       max columns, variable columns, columns, logical and real
//                index counts, owned and free-space usage maps
// Sections: per real index [4 rows][4 distinct keys][4 zero]; column
// descriptors (25 bytes: type, kTdefConstant, number, variable index,
// number, sort order 1033, version 0, flags, extra flags, 4 zero, fixed
// offset, length); names (2-byte length + UCS-2); real index definitions
// (52 bytes: kRealIndexConstant, 10 x {column, 0x01 ascending / 0x00},
// unused slots 0xFFFF 0, usage map, root page, 4 zero, flags, 5 zero);
// logical index definitions (28 bytes: kTdefConstant, number, real index,
// relation side, other index, other table, kLogicalIndexFlags x 2, kind,
// 4 zero); logical index names; per long-value column
// [2 column][4 owned map][4 free map]; 0xFFFF.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "jet/format/format.h"
#include "jet/table/table_def.h"

namespace jet {

class TableDefinitionWriter {
public:
    static constexpr uint32_t kTdefConstant = 0x0659;
    static constexpr uint32_t kRealIndexConstant = 1923;
    static constexpr uint8_t kLogicalIndexFlags = 0x04;  // the two bytes Access writes before the kind
    static constexpr uint16_t kGeneralSortOrder = 1033;

    // UnsupportedError for a Jet 3 format.
    explicit TableDefinitionWriter(const Format& format);

    // The whole definition as one byte string. Uses the definition's real
    // index statistics, maps, root pages, counts and names as they are.
    std::vector<uint8_t> encode(const TableDef& def) const;

    // How many pages a definition of `length` bytes takes.
    uint32_t pagesFor(size_t length) const;

    // Cuts the definition into page images: pages[0] is the first page,
    // the others continuations, linked through their header in order.
    std::vector<std::vector<uint8_t>> paginate(std::span<const uint8_t> definition,
                                               std::span<const uint32_t> pages) const;

private:
    const Format& format_;
};

}  // namespace jet
