/*
 * Builds a TableDef from a table's chain of definition pages. readChain joins the pages into one
 * buffer. TdefDecoder then walks that buffer in stored order: the fixed block, real-index
 * counters, column descriptors, column names, real index definitions, logical index definitions
 * and their names, and last the per-column usage maps. A cursor `at` moves through the variable
 * part, and each counted block is checked against the buffer size before anything is sized by it.
 * The lookup methods search the decoded columns by name or number and the real indexes by number.
 */
#include "jet/table/table_def.h"

#include <algorithm>
#include <unordered_set>

#include "jet/format/bytes.h"
#include "jet/format/text_codec.h"
#include "jet/storage/page_file.h"

namespace jet {

namespace {

// The first page whole, then bytes from `continuationDataOffset` of each next page.
std::vector<uint8_t> readChain(const PageFile& file, uint32_t first, const std::string& table,
                               std::vector<uint32_t>& pages)
{
    const Format& format = file.format();
    std::vector<uint8_t> joined;
    // A next-page pointer that revisits a page would loop forever, so it is reported as corrupt
    // instead.
    std::unordered_set<uint32_t> seen;
    uint32_t page = first;
    // A next pointer of 0 ends the chain.
    while (page != 0) {
        if (!seen.insert(page).second)
            throw CorruptError("table definition chain loops back to page " + std::to_string(page), file.path(),
                               first, table);
        std::vector<uint8_t> bytes = file.read(page);
        // Every page of the chain, not only the first, must carry the definition type byte.
        if (bytes[0] != static_cast<uint8_t>(PageType::TableDefinition))
            throw CorruptError("not a table definition page (type " + std::to_string(bytes[0]) + ")", file.path(),
                               page, table);
        pages.push_back(page);
        const uint32_t next = loadU32(bytes.data() + format.tdef.nextPageOffset);
        // The first page is kept whole, so the Format::Tdef offsets, taken from a page's start,
        // index the joined buffer directly. Each later page adds only its bytes from
        // continuationDataOffset on, e.g. two pages of size P join to P + (P -
        // continuationDataOffset) bytes.
        if (joined.empty())
            joined = std::move(bytes);
        else
            joined.insert(joined.end(), bytes.begin() + format.tdef.continuationDataOffset, bytes.end());
        page = next;
    }
    return joined;
}

class TdefDecoder {
public:
    TdefDecoder(const PageFile& file, const std::vector<uint8_t>& bytes, TableDef& def)
        : format_(file.format()),
          file_(file),
          r_(bytes, file.path(), def.tdefPage),
          def_(def),
          text_(file.format(), file.header().codePage)
    {
    }

    void decode()
    {
        const Format::Tdef& t = format_.tdef;
        def_.rowCount = r_.u32(t.rowCountOffset, "row count");
        def_.autonumber = r_.u32(t.autonumberOffset, "autonumber");
        def_.tableType = r_.u8(t.tableTypeOffset, "table type");
        def_.maxColumns = r_.u16(t.maxColumnsOffset, "max columns");
        def_.varColumnCount = r_.u16(t.varColumnCountOffset, "variable column count");
        const uint16_t columnCount = r_.u16(t.columnCountOffset, "column count");
        const uint32_t logicalCount = r_.u32(t.logicalIndexCountOffset, "logical index count");
        const uint32_t realCount = r_.u32(t.realIndexCountOffset, "real index count");
        // Both maps are stored as the 32-bit row pointers that RowId::fromPointer takes.
        def_.ownedMap = RowId::fromPointer(r_.u32(t.ownedMapOffset, "owned-pages map"));
        def_.freeMap = RowId::fromPointer(r_.u32(t.freeMapOffset, "free-space map"));

        // Counts are checked against the bytes before anything is sized by them.
        size_t at = t.fixedBlockSize;
        // Both counts are bounded from this point before any later block is read; the logical
        // count is checked again where its block really starts.
        checkCount(realCount, t.realIndexCounterSize, at, "real index counters");
        checkCount(logicalCount, format_.logicalIndex.size, at, "logical index definitions");
        // Kept because the counters are read later, in the real index loop, after the columns and
        // their names have moved `at` on.
        const size_t countersAt = at;
        at += static_cast<size_t>(realCount) * t.realIndexCounterSize;

        checkCount(columnCount, format_.column.size, at, "column descriptors");
        def_.columns.resize(columnCount);
        for (uint16_t i = 0; i < columnCount; ++i)
            decodeColumn(at + static_cast<size_t>(i) * format_.column.size, def_.columns[i], i);
        at += static_cast<size_t>(columnCount) * format_.column.size;
        // Names follow all descriptors as one run of length-prefixed strings in column order, so
        // the size of this run is known only once each name is read.
        for (ColumnDef& column : def_.columns)
            column.name = readName(at, "column name");

        checkCount(realCount, format_.realIndex.size, at, "real index definitions");
        def_.realIndexes.resize(realCount);
        for (uint32_t i = 0; i < realCount; ++i) {
            RealIndexDef& index = def_.realIndexes[i];
            index.number = i;
            // Index i's two statistics are the first two 32-bit values of its counter slot: with
            // slot size s, the row count sits at countersAt + i*s and the unique count at
            // countersAt + i*s + 4.
            index.rowCountStat = r_.u32(countersAt + static_cast<size_t>(i) * t.realIndexCounterSize, "index counter");
            index.uniqueCountStat =
                r_.u32(countersAt + static_cast<size_t>(i) * t.realIndexCounterSize + 4, "index counter");
            decodeRealIndex(at + static_cast<size_t>(i) * format_.realIndex.size, index);
        }
        at += static_cast<size_t>(realCount) * format_.realIndex.size;

        checkCount(logicalCount, format_.logicalIndex.size, at, "logical index definitions");
        def_.logicalIndexes.resize(logicalCount);
        for (uint32_t i = 0; i < logicalCount; ++i)
            decodeLogicalIndex(at + static_cast<size_t>(i) * format_.logicalIndex.size, def_.logicalIndexes[i]);
        at += static_cast<size_t>(logicalCount) * format_.logicalIndex.size;
        for (LogicalIndexDef& index : def_.logicalIndexes)
            index.name = readName(at, "index name");

        decodeColumnMaps(at);
    }

private:
    // Fails unless count * each bytes fit between `at` and the end. The product is taken in 64
    // bits, and the subtraction runs only once the product is known to be at most the size, so
    // neither step can wrap. E.g. size 1000, at 900, 5 blocks of 25: 125 > 100, so it fails.
    void checkCount(uint64_t count, uint32_t each, size_t at, const char* what)
    {
        if (count * each > r_.size() || at > r_.size() - count * each)
            fail(std::to_string(count) + " " + what + " do not fit the " + std::to_string(r_.size()) +
                 "-byte definition");
    }

    [[noreturn]] void fail(const std::string& message)
    {
        throw CorruptError(message, file_.path(), def_.tdefPage, def_.name);
    }

    // A name is a length field of nameLengthSize bytes followed by that many bytes, decoded with
    // the file header's code page. `at` is advanced past both.
    std::string readName(size_t& at, const char* what)
    {
        const uint32_t length = r_.uint(at, format_.nameLengthSize, what);
        at += format_.nameLengthSize;
        const auto bytes = r_.slice(at, length, what);
        at += length;
        return text_.decode(bytes);
    }

    // A zero offset in Format::Column means the field does not exist in this format, and the
    // member keeps its default value.
    void decodeColumn(size_t at, ColumnDef& c, size_t position)
    {
        const Format::Column& f = format_.column;
        const auto d = r_.slice(at, f.size, "column descriptor");
        c.position = position;
        c.type = static_cast<ColumnType>(d[f.typeOffset]);
        c.number = loadU16(d.data() + f.numberOffset);
        c.varIndex = loadU16(d.data() + f.varIndexOffset);
        c.sortOrder = loadU16(d.data() + f.sortOrderOffset);
        if (f.codePageOffset != 0)
            c.codePage = loadU16(d.data() + f.codePageOffset);
        c.precision = d[f.precisionOffset];
        c.scale = d[f.scaleOffset];
        if (f.sortOrderVersionOffset != 0)
            c.sortOrderVersion = d[f.sortOrderVersionOffset];
        c.flags = d[f.flagsOffset];
        // Set when any of the format's autonumber flag bits is present.
        c.autoNumber = (c.flags & f.autoNumberFlags) != 0;
        if (f.extraFlagsOffset != 0)
            c.extraFlags = d[f.extraFlagsOffset];
        c.fixedOffset = loadU16(d.data() + f.fixedOffsetOffset);
        c.length = loadU16(d.data() + f.lengthOffset);
    }

    // Each column slot is [2: column number][flag byte]; unused slots hold 0xFFFF and are skipped,
    // so only used slots are kept, in slot order. Bit 0 of the flag byte sets the IndexColumn's
    // second field.
    void decodeRealIndex(size_t at, RealIndexDef& index)
    {
        const Format::RealIndex& f = format_.realIndex;
        const auto d = r_.slice(at, f.size, "real index definition");
        for (uint32_t k = 0; k < f.columnSlots; ++k) {
            const uint8_t* slot = d.data() + f.columnsOffset + k * f.columnSlotSize;
            const uint16_t number = loadU16(slot);
            if (number == 0xFFFF)
                continue;
            index.columns.push_back(IndexColumn{number, (slot[2] & 0x01) != 0});
        }
        index.usageMap = RowId::fromPointer(loadU32(d.data() + f.usageMapOffset));
        index.rootPage = loadU32(d.data() + f.rootPageOffset);
        index.flags = d[f.flagsOffset];
    }

    void decodeLogicalIndex(size_t at, LogicalIndexDef& index)
    {
        const Format::LogicalIndex& f = format_.logicalIndex;
        const auto d = r_.slice(at, f.size, "logical index definition");
        index.number = loadU32(d.data() + f.numberOffset);
        index.realIndex = loadU32(d.data() + f.realIndexOffset);
        index.relationSide = d[f.relationSideOffset];
        // Stored as an unsigned 32-bit value and reinterpreted as signed.
        index.otherIndex = static_cast<int32_t>(loadU32(d.data() + f.otherIndexOffset));
        index.otherTablePage = loadU32(d.data() + f.otherTableOffset);
        index.cascadeUpdates = (d[f.cascadeUpdatesOffset] & 0x01) != 0;
        index.cascadeDeletes = (d[f.cascadeDeletesOffset] & 0x01) != 0;
        // Bit 1 of the same byte that holds cascadeDeletes in bit 0.
        index.cascadeNulls = (d[f.cascadeDeletesOffset] & 0x02) != 0;
        index.kind = static_cast<LogicalIndexKind>(d[f.kindOffset]);
        // realIndexes is fully filled before this runs, so an out-of-range reference is reported
        // as corrupt rather than left dangling.
        if (index.realIndex >= def_.realIndexes.size())
            fail("logical index " + std::to_string(index.number) + " uses real index " +
                 std::to_string(index.realIndex) + " of " + std::to_string(def_.realIndexes.size()));
    }

    // [2: column number][4: owned map][4: free map] ... until 0xFFFF or the end.
    void decodeColumnMaps(size_t at)
    {
        const uint32_t each = format_.tdef.columnUsageMapEntrySize;
        // Stops at a 0xFFFF number or at the end of the buffer. A trailing entry too short for
        // `each` bytes is ignored rather than treated as corrupt.
        while (at + 2 <= r_.size()) {
            const uint16_t number = r_.u16(at, "column usage map");
            if (number == 0xFFFF || at + each > r_.size())
                return;
            def_.columnMaps.push_back(ColumnUsageMaps{number, RowId::fromPointer(r_.u32(at + 2, "column usage map")),
                                                      RowId::fromPointer(r_.u32(at + 6, "column usage map"))});
            at += each;
        }
    }

    const Format& format_;
    const PageFile& file_;
    ByteReader r_;
    TableDef& def_;
    TextCodec text_;
};

}  // namespace

TableDef TableDef::read(const PageFile& file, uint32_t tdefPage, std::string name)
{
    TableDef def;
    def.name = std::move(name);
    // Name and page are set before decoding, so every CorruptError raised during decoding names
    // this table and page.
    def.tdefPage = tdefPage;
    const std::vector<uint8_t> bytes = readChain(file, tdefPage, def.name, def.tdefPages);
    TdefDecoder(file, bytes, def).decode();
    return def;
}

const ColumnDef* TableDef::findColumn(std::string_view wanted) const
{
    // Names are unique ignoring case, so a name spelled as stored is that
    // column: the usual case, found without folding every name.
    for (const ColumnDef& c : columns)
        if (c.name == wanted)
            return &c;
    // Falls back to comparing folded forms, e.g. "NAME" finds a column stored as "Name".
    const std::string folded = foldName(wanted);
    for (const ColumnDef& c : columns)
        if (foldName(c.name) == folded)
            return &c;
    return nullptr;
}

// Linear search on the stored column number, which need not match the column's position; it
// returns the position in definition order.
std::optional<size_t> TableDef::columnIndexByNumber(uint16_t number) const
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].number == number)
            return i;
    return std::nullopt;
}

const ColumnDef* TableDef::columnByNumber(uint16_t number) const
{
    const auto i = columnIndexByNumber(number);
    return i ? &columns[*i] : nullptr;
}

const RealIndexDef* TableDef::realIndex(uint32_t number) const
{
    // decode() gives each real index number i at position i, so the number is used directly as an
    // index.
    return number < realIndexes.size() ? &realIndexes[number] : nullptr;
}

}  // namespace jet
