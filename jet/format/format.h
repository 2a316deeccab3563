// Where every field of the Jet 3 and Jet 4 on-disk structures lies.
//
// One Format value per version holds every per-version offset and size, so
// code that decodes or writes a structure takes `const Format&` and never
// asks which version it has. The layouts (offsets in bytes, little-endian
// unless marked BE; "-" = absent in that version):
//
// Header page (page 0). Bytes [0x18, 0x18 + maskLength) are XOR-ed with a
// fixed RC4 keystream (key C7 DA 39 6B); fields below are after unmasking.
//   OFFSET  SIZE  JET3/JET4  FIELD
//   0x00    4     both       magic 00 01 00 00
//   0x04    15    both       engine name "Standard Jet DB" ("Standard ACE DB" = ACE)
//   0x14    1     both       version: 0 Jet 3, 1 Jet 4, >= 2 ACE
//   0x3A    2     Jet3       sort order (LCID)
//   0x3C    2     both       code page of Jet 3 text
//   0x3E    4     both       database encoding key (0 = pages stored plain)
//   0x6E    2     Jet4       sort order (LCID)
//   0x72    8     Jet4       creation date (double)
//
// Data page (also long-value "LVAL" pages and usage-map holder pages):
//   FIELD        JET3  JET4  SIZE
//   type            0     0     1   0x01
//   free space      2     2     2   page size - header - 2*rows - sum(slot lengths)
//   owner           4     4     4   TDEF page; "LVAL" on long-value pages; 0 on map holders
//   row count       8    12     2   slots in the offset table, deleted ones included
//   offset table   10    14  2*n    per slot: start & 0x1FFF | flags (kRow*)
//
// TDEF page chain: byte 0 = 0x02, bytes 4..7 = next TDEF page (0 = none);
// the definition is the first page whole followed by bytes 8.. of each
// continuation page. Fixed block of the definition:
//   FIELD                         JET3  JET4  SIZE
//   definition length                8     8     4
//   row count                       12    16     4
//   autonumber                      16    20     4
//   table type (0x4E user/0x53)     20    40     1
//   max columns (deleted incl.)     21    41     2
//   variable column count           23    43     2
//   column count                    25    45     2
//   logical index count             27    47     4
//   real index count                31    51     4
//   owned-pages usage map (ptr)     35    55     4
//   free-space usage map (ptr)      39    59     4
//   end of fixed block              43    63
// then: real-index counters (8 / 12 bytes each), column descriptors,
// column names, real index definitions, logical index definitions, logical
// index names, per-column usage maps [2 column][4 owned][4 free] up to 0xFFFF.
//
// Column descriptor (18 / 25 bytes):
//   FIELD                 JET3  JET4  SIZE
//   type                     0     0     1
//   column number            1     5     2   null-mask bit; used by index definitions
//   variable index           3     7     2   slot in the row's variable offset table
//   column number again      5     9     2
//   sort order (LCID)        9    11     2
//   code page               11     -     2
//   precision / scale    11/12 11/12   1/1   Decimal only (overlaps the sort order)
//   sort order version       -    14     1
//   flags                   13    15     1   kColumn* below (0x40 = GUID autonumber in Jet 4 only)
//   extra flags              -    16     1   0x01 compressed unicode allowed
//   fixed offset            14    21     2   within the row's fixed area
//   length                  16    23     2   maximum bytes
//
// Real index definition (39 / 52 bytes):
//   FIELD                           JET3  JET4  SIZE
//   10 x {column number, flags}        0     4    30   0xFFFF = unused; flag 0x01 = ascending
//   usage map of its pages (ptr)      30    34     4
//   root page                         34    38     4
//   index flags                       38    46     1   kIndex* below
//
// Logical index definition (20 / 28 bytes):
//   FIELD                                 JET3  JET4  SIZE
//   logical index number                     0     4     4
//   real index number                        4     8     4
//   relationship side (1 referenced, 2 child) 8    12     1
//   other table's logical index (-1 none)    9    13     4
//   other table's TDEF page                 13    17     4
//   cascade updates (bit 0)                 17    21     1
//   cascade deletes (bit 0), set null (bit 1) 18  22     1
//   kind: 0 normal, 1 primary key, 2 foreign key 19 23   1
//
// Index page (0x03 node / 0x04 leaf):
//   FIELD            JET3        JET4        SIZE
//   free space          2           2           2
//   owner TDEF page     4           4           4
//   previous page       8          12           4
//   next page          12          16           4
//   tail child page    16          20           4   node pages only
//   prefix length      20 (1 byte) 24 (2 bytes)
//   node marker        21          26           1   1 on node pages
//   entry bitmask      22 (226)    27 (453)
//   first entry       248         480
#pragma once

#include <cstdint>

namespace jet {

enum class JetVersion : uint8_t { Jet3 = 0, Jet4 = 1 };

// Byte 0 of a page.
enum class PageType : uint8_t {
    Header = 0x00,
    Data = 0x01,
    TableDefinition = 0x02,
    IndexNode = 0x03,
    IndexLeaf = 0x04,
    UsageMapBitmap = 0x05,
};

// Flag bits of a row-offset table entry (the same in both versions).
inline constexpr uint16_t kRowOffsetMask = 0x1FFF;
inline constexpr uint16_t kRowOverflow = 0x4000;  // slot holds a RowId pointing at the real row
inline constexpr uint16_t kRowDeleted = 0x8000;   // not a row of its own: deleted or an overflow target
inline constexpr uint16_t kRowDeletedMark = 0xC000;  // how a deletion marks the header slot

// Column descriptor flags.
inline constexpr uint8_t kColumnFixed = 0x01;
inline constexpr uint8_t kColumnNullable = 0x02;
inline constexpr uint8_t kColumnAutoLong = 0x04;
inline constexpr uint8_t kColumnReplication = 0x10;
inline constexpr uint8_t kColumnAutoGuid = 0x40;
inline constexpr uint8_t kColumnHyperlink = 0x80;
inline constexpr uint8_t kColumnExtraCompressedUnicode = 0x01;

// Real index flags.
inline constexpr uint8_t kIndexUnique = 0x01;
inline constexpr uint8_t kIndexIgnoreNulls = 0x02;
inline constexpr uint8_t kIndexRequired = 0x08;

// Long value header in a row: length & kLongValueLengthMask, kind in the top bits.
inline constexpr uint32_t kLongValueLengthMask = 0x3FFFFFFF;
inline constexpr uint32_t kLongValueInline = 0x80000000;
inline constexpr uint32_t kLongValueSingle = 0x40000000;
inline constexpr uint32_t kLongValueHeaderSize = 12;
inline constexpr uint32_t kLvalOwner = 0x4C41564C;  // "LVAL" read as a little-endian uint32

// Usage maps: byte 0 of the map row.
inline constexpr uint8_t kUsageMapInline = 0x00;
inline constexpr uint8_t kUsageMapReference = 0x01;
inline constexpr uint32_t kUsageMapInlineHeader = 5;   // [1 type][4 start page]
inline constexpr uint32_t kUsageMapBitmapHeader = 4;   // bitmap page: 05 01 00 00

struct Format {
    JetVersion version;
    const char* name;  // "Jet 3" / "Jet 4"
    uint32_t pageSize;
    bool unicodeText;        // Jet 4: UCS-2 (maybe compressed); Jet 3: the header's code page
    uint8_t nameLengthSize;  // width of the length before column and index names

    struct HeaderPage {
        uint32_t magicOffset = 0x00;
        uint32_t engineNameOffset = 0x04;
        uint32_t engineNameSize = 15;
        uint32_t versionOffset = 0x14;
        uint32_t maskOffset = 0x18;
        uint32_t maskLength;
        uint32_t sortOrderOffset;
        uint32_t codePageOffset = 0x3C;
        uint32_t dbKeyOffset = 0x3E;
        uint32_t creationDateOffset;  // 0 = not stored
    } header;

    struct DataPage {
        uint32_t typeOffset = 0;
        uint32_t freeSpaceOffset = 2;
        uint32_t ownerOffset = 4;
        uint32_t rowCountOffset;
        uint32_t rowTableOffset;
    } dataPage;

    struct Tdef {
        uint32_t nextPageOffset = 4;
        uint32_t continuationDataOffset = 8;
        uint32_t dataLengthOffset = 8;
        uint32_t rowCountOffset;
        uint32_t autonumberOffset;
        uint32_t tableTypeOffset;
        uint32_t maxColumnsOffset;
        uint32_t varColumnCountOffset;
        uint32_t columnCountOffset;
        uint32_t logicalIndexCountOffset;
        uint32_t realIndexCountOffset;
        uint32_t ownedMapOffset;
        uint32_t freeMapOffset;
        uint32_t fixedBlockSize;
        uint32_t realIndexCounterSize;
        uint32_t columnUsageMapEntrySize = 10;
    } tdef;

    struct Column {
        uint32_t size;
        uint32_t typeOffset = 0;
        uint32_t numberOffset;
        uint32_t varIndexOffset;
        uint32_t number2Offset;
        uint32_t sortOrderOffset;
        uint32_t codePageOffset;  // 0 = not stored
        uint32_t precisionOffset = 11;
        uint32_t scaleOffset = 12;
        uint32_t sortOrderVersionOffset;  // 0 = not stored
        uint32_t flagsOffset;
        uint32_t extraFlagsOffset;  // 0 = not stored
        uint32_t fixedOffsetOffset;
        uint32_t lengthOffset;
        uint8_t autoNumberFlags;  // the flag bits that mean "autonumber" in this version
    } column;

    struct RealIndex {
        uint32_t size;
        uint32_t columnsOffset;
        uint32_t columnSlots = 10;
        uint32_t columnSlotSize = 3;
        uint32_t usageMapOffset;
        uint32_t rootPageOffset;
        uint32_t flagsOffset;
    } realIndex;

    struct LogicalIndex {
        uint32_t size;
        uint32_t numberOffset;
        uint32_t realIndexOffset;
        uint32_t relationSideOffset;
        uint32_t otherIndexOffset;
        uint32_t otherTableOffset;
        uint32_t cascadeUpdatesOffset;
        uint32_t cascadeDeletesOffset;
        uint32_t kindOffset;
    } logicalIndex;

    // Row layout: [count][fixed area][variable data] ... [var offsets][jump
    // table (Jet 3)][var count][null mask], the tail read from the row's end.
    struct Row {
        uint8_t countSize;      // column count and variable count fields
        uint8_t varOffsetSize;  // each variable offset
        uint32_t fixedStart;    // the fixed area starts after the column count
        bool jumpTable;         // Jet 3: offsets are one byte plus a 256-byte page table
    } row;

    struct IndexPage {
        uint32_t freeSpaceOffset = 2;
        uint32_t ownerOffset = 4;
        uint32_t prevPageOffset;
        uint32_t nextPageOffset;
        uint32_t tailPageOffset;
        uint32_t prefixLengthOffset;
        uint8_t prefixLengthSize;
        uint32_t nodeMarkerOffset;
        uint32_t bitmaskOffset;
        uint32_t bitmaskSize;
        uint32_t firstEntryOffset;
    } indexPage;

    // Space left for entries on an index page.
    uint32_t indexEntryAreaSize() const { return pageSize - indexPage.firstEntryOffset; }
};

inline constexpr Format kJet3Format{
    .version = JetVersion::Jet3,
    .name = "Jet 3",
    .pageSize = 2048,
    .unicodeText = false,
    .nameLengthSize = 1,
    .header = {.maskLength = 126, .sortOrderOffset = 0x3A, .creationDateOffset = 0},
    .dataPage = {.rowCountOffset = 8, .rowTableOffset = 10},
    .tdef = {.rowCountOffset = 12,
             .autonumberOffset = 16,
             .tableTypeOffset = 20,
             .maxColumnsOffset = 21,
             .varColumnCountOffset = 23,
             .columnCountOffset = 25,
             .logicalIndexCountOffset = 27,
             .realIndexCountOffset = 31,
             .ownedMapOffset = 35,
             .freeMapOffset = 39,
             .fixedBlockSize = 43,
             .realIndexCounterSize = 8},
    .column = {.size = 18,
               .numberOffset = 1,
               .varIndexOffset = 3,
               .number2Offset = 5,
               .sortOrderOffset = 9,
               .codePageOffset = 11,
               .sortOrderVersionOffset = 0,
               .flagsOffset = 13,
               .extraFlagsOffset = 0,
               .fixedOffsetOffset = 14,
               .lengthOffset = 16,
               // Jet 3 sets 0x40 on ordinary text, date and currency columns:
               // only 0x04 (long autonumber) means autonumber there.
               .autoNumberFlags = kColumnAutoLong},
    .realIndex = {.size = 39, .columnsOffset = 0, .usageMapOffset = 30, .rootPageOffset = 34, .flagsOffset = 38},
    .logicalIndex = {.size = 20,
                     .numberOffset = 0,
                     .realIndexOffset = 4,
                     .relationSideOffset = 8,
                     .otherIndexOffset = 9,
                     .otherTableOffset = 13,
                     .cascadeUpdatesOffset = 17,
                     .cascadeDeletesOffset = 18,
                     .kindOffset = 19},
    .row = {.countSize = 1, .varOffsetSize = 1, .fixedStart = 1, .jumpTable = true},
    .indexPage = {.prevPageOffset = 8,
                  .nextPageOffset = 12,
                  .tailPageOffset = 16,
                  .prefixLengthOffset = 20,
                  .prefixLengthSize = 1,
                  .nodeMarkerOffset = 21,
                  .bitmaskOffset = 22,
                  .bitmaskSize = 226,
                  .firstEntryOffset = 248},
};

inline constexpr Format kJet4Format{
    .version = JetVersion::Jet4,
    .name = "Jet 4",
    .pageSize = 4096,
    .unicodeText = true,
    .nameLengthSize = 2,
    .header = {.maskLength = 128, .sortOrderOffset = 0x6E, .creationDateOffset = 0x72},
    .dataPage = {.rowCountOffset = 12, .rowTableOffset = 14},
    .tdef = {.rowCountOffset = 16,
             .autonumberOffset = 20,
             .tableTypeOffset = 40,
             .maxColumnsOffset = 41,
             .varColumnCountOffset = 43,
             .columnCountOffset = 45,
             .logicalIndexCountOffset = 47,
             .realIndexCountOffset = 51,
             .ownedMapOffset = 55,
             .freeMapOffset = 59,
             .fixedBlockSize = 63,
             .realIndexCounterSize = 12},
    .column = {.size = 25,
               .numberOffset = 5,
               .varIndexOffset = 7,
               .number2Offset = 9,
               .sortOrderOffset = 11,
               .codePageOffset = 0,
               .sortOrderVersionOffset = 14,
               .flagsOffset = 15,
               .extraFlagsOffset = 16,
               .fixedOffsetOffset = 21,
               .lengthOffset = 23,
               .autoNumberFlags = kColumnAutoLong | kColumnAutoGuid},
    .realIndex = {.size = 52, .columnsOffset = 4, .usageMapOffset = 34, .rootPageOffset = 38, .flagsOffset = 46},
    .logicalIndex = {.size = 28,
                     .numberOffset = 4,
                     .realIndexOffset = 8,
                     .relationSideOffset = 12,
                     .otherIndexOffset = 13,
                     .otherTableOffset = 17,
                     .cascadeUpdatesOffset = 21,
                     .cascadeDeletesOffset = 22,
                     .kindOffset = 23},
    .row = {.countSize = 2, .varOffsetSize = 2, .fixedStart = 2, .jumpTable = false},
    .indexPage = {.prevPageOffset = 12,
                  .nextPageOffset = 16,
                  .tailPageOffset = 20,
                  .prefixLengthOffset = 24,
                  .prefixLengthSize = 2,
                  .nodeMarkerOffset = 26,
                  .bitmaskOffset = 27,
                  .bitmaskSize = 453,
                  .firstEntryOffset = 480},
};

inline const Format& formatFor(JetVersion version)
{
    return version == JetVersion::Jet3 ? kJet3Format : kJet4Format;
}

}  // namespace jet
