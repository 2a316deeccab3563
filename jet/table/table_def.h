// A table's definition, decoded from its TDEF page chain.
//
// TableDef::read follows the chain (bytes 4..7 = next page), joins the
// pages as the format says (first page whole, then bytes 8.. of each
// continuation), and decodes the fixed block and every section: columns,
// real indexes (the physical B-trees), logical indexes (what users see,
// with the relationship fields), and the per-column long-value usage maps.
// Every count and offset is checked against the joined bytes; a bad one is
// a CorruptError naming the file, the TDEF page and the table. A chain that
// loops or leaves the file is a CorruptError too. Usage maps are not read
// here, only their row pointers (UsageMap::read reads them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/format.h"
#include "jet/format/row_id.h"
#include "jet/format/value.h"

namespace jet {

class PageFile;

struct ColumnDef {
    std::string name;            // UTF-8
    ColumnType type = ColumnType::Text;
    uint16_t number = 0;         // null-mask bit; what index definitions refer to
    uint16_t varIndex = 0;       // slot in the variable offset table (variable columns)
    uint16_t fixedOffset = 0;    // offset in the fixed area (fixed columns)
    uint16_t length = 0;         // maximum bytes (Jet 4 text: 2 per character); 0 for Memo/OLE
    uint8_t flags = 0;           // kColumn* bits
    uint8_t extraFlags = 0;      // Jet 4: kColumnExtraCompressedUnicode
    uint16_t sortOrder = 0;      // LCID of text columns (1033 = General)
    uint8_t sortOrderVersion = 0;
    uint16_t codePage = 0;       // Jet 3 text columns
    uint8_t precision = 0;       // Decimal
    uint8_t scale = 0;           // Decimal
    size_t position = 0;         // order in the definition (0-based): the order rows are shown
    bool autoNumber = false;     // flags hold this version's autonumber bit (Format::Column::autoNumberFlags)

    bool isFixed() const { return (flags & kColumnFixed) != 0; }
    bool isNullable() const { return (flags & kColumnNullable) != 0; }
    bool isAutoNumber() const { return autoNumber; }
    bool isLongValue() const { return type == ColumnType::Memo || type == ColumnType::Ole; }
};

struct IndexColumn {
    uint16_t columnNumber = 0;   // ColumnDef::number
    bool ascending = true;
};

// A physical index: one B-tree, shared by one or more logical indexes.
struct RealIndexDef {
    uint32_t number = 0;         // position among the real indexes
    std::vector<IndexColumn> columns;
    RowId usageMap;              // the map of the index's own pages
    uint32_t rootPage = 0;
    uint8_t flags = 0;           // kIndex* bits
    uint32_t rowCountStat = 0;   // statistics; Access leaves them stale
    uint32_t uniqueCountStat = 0;

    bool isUnique() const { return (flags & kIndexUnique) != 0; }
    bool ignoresNulls() const { return (flags & kIndexIgnoreNulls) != 0; }
    bool isRequired() const { return (flags & kIndexRequired) != 0; }
};

enum class LogicalIndexKind : uint8_t { Normal = 0, PrimaryKey = 1, ForeignKey = 2 };

// An index as users see it. A relationship ("foreign key") adds one to each
// of its two tables.
struct LogicalIndexDef {
    std::string name;
    uint32_t number = 0;
    uint32_t realIndex = 0;          // RealIndexDef::number it uses
    LogicalIndexKind kind = LogicalIndexKind::Normal;
    uint8_t relationSide = 0;        // 1 = this table is the referenced side, 2 = the child side
    int32_t otherIndex = -1;         // the other table's logical index number (-1: none)
    uint32_t otherTablePage = 0;     // the other table's TDEF page
    bool cascadeUpdates = false;
    bool cascadeDeletes = false;
    bool cascadeNulls = false;

    bool isPrimaryKey() const { return kind == LogicalIndexKind::PrimaryKey; }
    bool isForeignKey() const { return kind == LogicalIndexKind::ForeignKey || otherIndex >= 0; }
};

// The pages of a Memo/OLE column's long values.
struct ColumnUsageMaps {
    uint16_t columnNumber = 0;
    RowId ownedMap;
    RowId freeMap;
};

struct TableDef {
    std::string name;                  // as the catalog spells it
    uint32_t tdefPage = 0;             // first page of the chain (the catalog Id)
    std::vector<uint32_t> tdefPages;   // the whole chain, first page first
    uint32_t rowCount = 0;             // live rows (stored at format.tdef.rowCountOffset on tdefPage)
    uint32_t autonumber = 0;
    uint8_t tableType = 0;             // 0x4E user/Access tables, 0x53 Jet core tables
    uint16_t maxColumns = 0;           // deleted columns included
    uint16_t varColumnCount = 0;
    std::vector<ColumnDef> columns;    // in definition order
    std::vector<RealIndexDef> realIndexes;
    std::vector<LogicalIndexDef> logicalIndexes;
    RowId ownedMap;                    // data pages of the table
    RowId freeMap;                     // owned pages with room for more rows
    std::vector<ColumnUsageMaps> columnMaps;

    // Decodes the TDEF chain starting at `tdefPage`; `name` is used in errors.
    static TableDef read(const PageFile& file, uint32_t tdefPage, std::string name = {});

    // The column of that name, ignoring letter case (ASCII and Latin-1); null if none.
    const ColumnDef* findColumn(std::string_view name) const;
    // The column with that column number; null if none.
    const ColumnDef* columnByNumber(uint16_t number) const;
    // The position (in `columns`) of the column with that number; nullopt if none.
    std::optional<size_t> columnIndexByNumber(uint16_t number) const;
    const RealIndexDef* realIndex(uint32_t number) const;
};

}  // namespace jet
