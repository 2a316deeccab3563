/*
 * Writes a compacted copy of a database into a new file. Page 0 is copied first. The definition
 * page of each table (its Id) and page 1 are reserved before anything else is allocated. Then,
 * table by table in order of copy page, the live rows are packed onto new data pages, out-of-row
 * long values are stored again, and each real index is rebuilt from the source's entries with its
 * row pointers remapped. After all tables, the usage maps, the definition chains and last the
 * global map on page 1 are written. planDefinitionMoves turns a first copy's result into the
 * TableIds for a second copy.
 */
#include "jet/compact/structural_copy.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <set>

#include "jet/check.h"
#include "jet/compact/definition_image.h"
#include "jet/compact/table_ids.h"
#include "jet/database.h"
#include "jet/format/bytes.h"
#include "jet/format/error.h"
#include "jet/index/index_page.h"
#include "jet/storage/data_page.h"
#include "jet/storage/page_file.h"
#include "jet/storage/usage_map.h"
#include "jet/table/table_scan.h"
#include "jet/write/data_page_builder.h"
#include "jet/write/index_builder.h"
#include "jet/write/long_value_writer.h"
#include "jet/write/map_row_pages.h"
#include "jet/write/page_writer.h"
#include "jet/write/usage_map_writer.h"

namespace jet {

namespace {

// Where each live row of a table went: old row pointer -> new, in the
// order of the old pointers (a scan's order; sorted when it is not), 8
// bytes a row, and for each old page the first of its moves (4 bytes a
// page up to the highest old page), so that find() looks at the few moves
// of one page instead of searching them all: an index's entries come in
// key order, which sends every lookup to another part of the moves.
class RowMoves {
public:
    void reserve(size_t rows) { moves_.reserve(rows); }
    void add(uint32_t from, uint32_t to)
    {
        // The moves stay marked as sorted only while each old pointer is larger than the one
        // before; a repeat or a step back makes finish() sort them.
        sorted_ = sorted_ && (moves_.empty() || moves_.back().first < from);
        moves_.emplace_back(from, to);
    }
    void finish()
    {
        if (!sorted_)
            std::sort(moves_.begin(), moves_.end());
        sorted_ = true;
        // firstOfPage_[p] .. firstOfPage_[p + 1]: the moves from page p.
        const uint32_t pages = moves_.empty() ? 0 : (moves_.back().first >> 8) + 1;
        // One entry more than there are pages, so firstOfPage_[page + 1] can always be read.
        firstOfPage_.assign(size_t(pages) + 1, 0);
        size_t at = 0;
        // For moves on pages 2, 2 and 5 this fills firstOfPage_ as 0,0,0,2,2,2,3: page 2's moves
        // are 0..2, page 5's are 2..3.
        for (uint32_t page = 0; page <= pages; ++page) {
            while (at < moves_.size() && (moves_[at].first >> 8) < page)
                ++at;
            firstOfPage_[page] = uint32_t(at);
        }
    }
    // The new pointer of `from`, or 0 when it names no row copied.
    uint32_t find(uint32_t from) const
    {
        const uint32_t page = from >> 8;
        // A pointer past the highest old page has no moves.
        if (size_t(page) + 1 >= firstOfPage_.size())
            return 0;
        const auto begin = moves_.begin() + firstOfPage_[page];
        const auto end = moves_.begin() + firstOfPage_[page + 1];
        const auto at = std::lower_bound(begin, end, std::pair<uint32_t, uint32_t>{from, 0});
        return at != end && at->first == from ? at->second : 0;
    }

private:
    std::vector<std::pair<uint32_t, uint32_t>> moves_;
    std::vector<uint32_t> firstOfPage_;
    bool sorted_ = true;
};

// One table of the copy: where its pieces went.
struct CopiedTable {
    TableDef def;
    uint32_t page = 0;                 // the definition's first page in the copy (its Id)
    std::vector<uint32_t> chain;       // the definition's pages in the copy
    std::vector<uint32_t> dataPages;   // ascending
    std::map<uint16_t, std::vector<uint32_t>> longValuePages;  // by column number
    std::vector<IndexBuilder::Tree> trees;  // per real index
    uint64_t rows = 0;
};

class Copier {
public:
    Copier(Database& source, PageFile& target, const TableIds& ids)
        : ids_(ids),
          source_(source),
          from_(source.pageFile()),
          format_(from_.format()),
          target_(target),
          writer_(target),
          maps_(format_)
    {
    }

    CopiedDatabase run()
    {
        // Definitions are read first so their copy pages can be reserved before any page is
        // allocated.
        std::vector<CopiedTable> tables = definitions();
        // Page 1 is reserved for the global map, written last.
        std::vector<uint32_t> reserved{1};
        for (const CopiedTable& t : tables)
            reserved.push_back(t.page);
        writer_.reserve(reserved);
        // Kept so that the file can be padded out to the last reserved page.
        highestReserved_ = *std::max_element(reserved.begin(), reserved.end());

        for (CopiedTable& t : tables) {
            // Only the first chain page is fixed by the Id; continuation pages come from the
            // allocator.
            t.chain.push_back(t.page);
            for (size_t i = 1; i < t.def.tdefPages.size(); ++i)
                t.chain.push_back(writer_.allocate());
            // Rows are copied before the indexes, since rebuilding an index needs each row's new
            // pointer.
            const RowMoves moved = copyRows(t);
            for (const RealIndexDef& index : t.def.realIndexes)
                t.trees.push_back(rebuildIndex(t, index, moved));
        }
        // Maps and definitions wait until every table's pages are known.
        writeMapsAndDefinitions(tables);

        CopiedDatabase result;
        for (const CopiedTable& t : tables) {
            result.rows[t.def.name] = t.rows;
            result.definitionPages.push_back(t.page);
        }
        result.pageCount = writer_.pageCount();
        // pagesUsed leaves out the padding pages; planDefinitionMoves moves the definitions that
        // lie at or past it.
        result.pagesUsed = result.pageCount - unusedPages_;
        writer_.flush();
        target_.sync();
        return result;
    }

private:
    // Every table of the catalog, each definition once, by definition page.
    std::vector<CopiedTable> definitions()
    {
        // Keyed by definition page: a definition named by several catalog entries is copied once,
        // under the first name seen, and tables come in ascending source page order.
        std::map<uint32_t, std::string> pages;
        for (const CatalogEntry& entry : source_.catalog().entries())
            if (entry.isTable())
                pages.emplace(entry.tdefPage(), entry.name);
        std::vector<CopiedTable> tables;
        for (const auto& [page, name] : pages) {
            // Pages 0 and 1 hold the header and the global map, never a definition.
            if (page < 2 || page >= from_.pageCount())
                throw CorruptError("the catalog places table " + name + " on page " + std::to_string(page),
                                   from_.path(), page, name);
            CopiedTable t;
            t.def = TableDef::read(from_, page, name);
            t.page = ids_.pageOf(page);
            tables.push_back(std::move(t));
        }
        // In the order of their pages in the copy, so that a copy of the copy
        // lays the tables out the same.
        std::sort(tables.begin(), tables.end(),
                  [](const CopiedTable& a, const CopiedTable& b) { return a.page < b.page; });
        return tables;
    }

    // Copies the live rows of a table; returns each row's new place by its
    // old header slot (as row pointers).
    RowMoves copyRows(CopiedTable& t)
    {
        const TableDef& def = t.def;
        RowMoves moved;
        std::map<uint16_t, std::unique_ptr<LongValueWriter>> longValues;
        // Each data page is built with the table's copy definition page as its owner.
        DataPageBuilder page(format_, t.page);
        uint32_t pageNumber = 0;
        std::vector<uint8_t> row;
        std::vector<RowCell> cells;
        bool hasLongValues = false;
        for (const ColumnDef& c : def.columns)
            hasLongValues = hasLongValues || c.isLongValue();
        // Id columns are looked up only when some definition moves.
        const std::vector<size_t> idColumns = ids_.empty() ? std::vector<size_t>{} : TableIds::idColumns(def);

        TableScan scan(from_, def);
        while (scan.next()) {
            const RowId old = scan.rowId();
            const std::span<const uint8_t> stored = scan.rowBytes();
            row.assign(stored.begin(), stored.end());
            // Cells are decoded only when something in the row may change.
            if (hasLongValues || !idColumns.empty()) {
                scan.codec().cells(row, old, cells);
                repointLongValues(def, scan, old, row, cells, longValues);
                ids_.rewriteRow(row, cells, idColumns);
            }

            // A row too long even for an empty page cannot be placed at all.
            if (row.size() > page.maxRowLength())
                throw CorruptError("row of " + std::to_string(row.size()) + " bytes does not fit a page",
                                   from_.path(), old.page, def.name);
            // A full page is written before a new one is started, so rows keep their scan order
            // across the new pages.
            if (pageNumber != 0 && !page.fits(uint32_t(row.size()))) {
                writer_.put(pageNumber, page.bytes());
                pageNumber = 0;
            }
            if (pageNumber == 0) {
                page.reset(t.page);
                pageNumber = writer_.allocate();
                t.dataPages.push_back(pageNumber);
            }
            const uint16_t slot = page.add(row);
            moved.add(old.toPointer(), RowId{pageNumber, uint8_t(slot)}.toPointer());
            ++t.rows;
        }
        if (pageNumber != 0)
            writer_.put(pageNumber, page.bytes());
        for (auto& [column, writer] : longValues) {
            writer->finish();
            t.longValuePages[column] = writer->pages();
        }
        // find() reads firstOfPage_, which only finish() fills.
        moved.finish();
        return moved;
    }

    // Stores again every Memo / OLE value of `row` that lies on LVAL pages
    // and points the row's field at the new place.
    void repointLongValues(const TableDef& def, TableScan& scan, RowId where, std::vector<uint8_t>& row,
                           const std::vector<RowCell>& cells,
                           std::map<uint16_t, std::unique_ptr<LongValueWriter>>& longValues)
    {
        for (size_t i = 0; i < def.columns.size(); ++i) {
            const ColumnDef& column = def.columns[i];
            const RowCell& cell = cells[i];
            // Only non-null stored bytes of long-value columns are handled.
            if (!column.isLongValue() || cell.kind != RowCell::Kind::Bytes)
                continue;
            if (cell.bytes.size() < kLongValueHeaderSize)
                throw CorruptError("long value field of column " + column.name + " is " +
                                       std::to_string(cell.bytes.size()) + " bytes",
                                   from_.path(), where.page, def.name);
            // An inline value stays inside the row unchanged.
            if ((loadU32(cell.bytes.data()) & kLongValueInline) != 0)
                continue;
            const std::vector<uint8_t> value = scan.longValues().read(cell.bytes, def.name, where);
            // One writer per column number, made on first use, so each column's values go to their
            // own pages.
            auto& writer = longValues[column.number];
            if (!writer)
                writer = std::make_unique<LongValueWriter>(format_, writer_);
            const LongValueWriter::Field field = writer->store(value);
            // cell.bytes points into `row` (the cells were decoded from it), so its offset there
            // is where the new field goes.
            const size_t at = static_cast<size_t>(cell.bytes.data() - row.data());
            std::memcpy(row.data() + at, field.data(), field.size());
        }
    }

    // The entries go from the source's leaves to the builder one at a
    // time, so that only the builder's compact form of them is held.
    IndexBuilder::Tree rebuildIndex(const CopiedTable& t, const RealIndexDef& index, const RowMoves& moved)
    {
        const TableDef& def = t.def;
        // Keys are rewritten only for an index whose key begins with an Id column.
        const bool idKeys =
            !ids_.empty() && TableIds::keyStartsWithId(def, index, TableIds::idColumns(def), from_.path());
        const std::string name = "real index " + std::to_string(index.number);
        // Not checked for repeated keys: the entries are Access's own, and a
        // key with a NULL column may repeat in a unique index.
        IndexBuilder builder(format_, from_.path(), def.name, name, false);
        builder.reserve(t.rows);
        std::vector<std::string> problems;
        std::optional<RowId> strayRow;  // the first entry naming no live row
        std::vector<uint8_t> key;
        // checkTree walks the source index, collecting problems and handing each entry to the
        // callback in key order.
        IndexChecker(from_).checkTree(def, index, problems, [&](const IndexEntry& e) {
            const uint32_t to = moved.find(e.row.toPointer());
            // An entry naming no copied row is remembered, and the copy fails after the walk
            // rather than dropping it.
            if (to == 0) {
                if (!strayRow)
                    strayRow = e.row;
                return;
            }
            if (idKeys) {
                key = e.key;
                ids_.rewriteKey(key);
                builder.add(key, RowId::fromPointer(to));
            } else {
                builder.add(e.key, RowId::fromPointer(to));
            }
        });
        // Only the first problem found is reported.
        if (!problems.empty())
            throw CorruptError(problems.front(), from_.path(), index.rootPage, def.name);
        if (strayRow)
            throw CorruptError(name + ": an entry names row " + std::to_string(strayRow->page) + ":" +
                                   std::to_string(strayRow->row) + ", which is no live row of the table",
                               from_.path(), strayRow->page, def.name);
        return builder.build(writer_, t.page);
    }

    void writeMapsAndDefinitions(std::vector<CopiedTable>& tables)
    {
        MapRowPages holder(format_, writer_);
        auto place = [&](std::span<const uint32_t> pages) -> RowId {
            // A short page list goes into the map row itself; a longer one gets bitmap pages,
            // allocated and written now.
            if (maps_.fitsInline(pages))
                return holder.place(maps_.inlineRow(pages));
            const auto row = maps_.referenceRow(
                pages, [&](uint32_t) { return writer_.allocate(); },
                [&](uint32_t number, std::span<const uint8_t> bytes) { writer_.put(number, bytes); });
            return holder.place(row);
        };
        std::vector<DefinitionImage> images;
        for (CopiedTable& t : tables) {
            DefinitionImage image(from_, t.def);
            image.setOwnedMap(place(t.dataPages));
            // The free-space maps are empty because the copy's pages are packed.
            image.setFreeMap(place({}));
            for (size_t k = 0; k < t.trees.size(); ++k) {
                image.setIndexMap(k, place(t.trees[k].pages));
                image.setIndexRoot(k, t.trees[k].root);
            }
            for (size_t k = 0; k < t.def.logicalIndexes.size(); ++k) {
                const uint32_t other = t.def.logicalIndexes[k].otherTablePage;
                // The other table's page is patched only when its Id moves; otherwise the stored
                // bytes stay.
                if (other != 0 && ids_.pageOf(other) != other)
                    image.setOtherTable(k, ids_.pageOf(other));
            }
            for (size_t k = 0; k < t.def.columnMaps.size(); ++k) {
                const auto found = t.longValuePages.find(t.def.columnMaps[k].columnNumber);
                // A long-value column with no values stored gets an empty owned map.
                const std::vector<uint32_t> none;
                const RowId owned = place(found == t.longValuePages.end() ? none : found->second);
                image.setColumnMaps(k, owned, place({}));
            }
            images.push_back(std::move(image));
        }
        // Closed before the page count is read below, so the pages of map rows are counted.
        holder.close();

        // The source's second row of page 1 is carried over unchanged; the first only sets the
        // minimum width of the new bitmap.
        const std::vector<uint8_t> globalFirst = sourceGlobalRow(0);
        const std::vector<uint8_t> globalSecond = sourceGlobalRow(1);
        // A global map too wide for page 1 becomes a reference map, whose
        // bitmap pages are placed before the end of the file is known.
        uint32_t total = std::max(writer_.pageCount(), highestReserved_ + 1);
        // For 1000 pages, (1000 + 7) / 8 = 125 bytes, raised to the source's inline bitmap width
        // and to kInlineBitmapBytes if either is larger.
        uint32_t bitmapBytes = std::max<uint32_t>(
            globalFirst.size() > kUsageMapInlineHeader && globalFirst[0] == kUsageMapInline
                ? uint32_t(globalFirst.size() - kUsageMapInlineHeader)
                : 0,
            (total + 7) / 8);
        bitmapBytes = std::max(bitmapBytes, UsageMapWriter::kInlineBitmapBytes);
        std::vector<uint32_t> globalBitmapPages;
        if (!globalMapFitsInline(bitmapBytes, globalSecond.size())) {
            for (uint32_t k = 0; k < UsageMapWriter::referenceSlots(); ++k)
                globalBitmapPages.push_back(writer_.allocate());
        }
        // Padding pages up to the highest reserved page hold nothing and are marked free below.
        const std::vector<uint32_t> unused = writer_.padTo(highestReserved_ + 1);
        unusedPages_ = uint32_t(unused.size());
        total = writer_.pageCount();

        // Definitions are written last, after every map reference is set.
        for (size_t i = 0; i < tables.size(); ++i) {
            const auto pages = images[i].paginate(tables[i].chain);
            for (size_t k = 0; k < pages.size(); ++k)
                writer_.put(tables[i].chain[k], pages[k]);
        }
        writeGlobalMap(unused, total, bitmapBytes, globalBitmapPages, globalSecond);
    }

    // Row `slot` of the source's page 1 (empty when it has none).
    std::vector<uint8_t> sourceGlobalRow(uint16_t slot) const
    {
        const std::vector<uint8_t> bytes = from_.read(1);
        const DataPage page(format_, bytes, from_.path(), 1);
        if (slot >= page.rowCount())
            return {};
        const auto row = page.row(slot);
        return {row.begin(), row.end()};
    }

    bool globalMapFitsInline(uint32_t bitmapBytes, size_t secondLength) const
    {
        DataPageBuilder page(format_, 1);
        const uint32_t first = kUsageMapInlineHeader + bitmapBytes;
        if (!page.fits(first))
            return false;
        std::vector<uint8_t> row(first, 0);
        page.add(row);
        // The second row is tried at no less than the first's length, because writeGlobalMap fills
        // a missing second row with that many zero bytes.
        return page.fits(uint32_t(std::max<size_t>(secondLength, first)));
    }

    void writeGlobalMap(const std::vector<uint32_t>& unused, uint32_t total, uint32_t bitmapBytes,
                        const std::vector<uint32_t>& bitmapPages, std::vector<uint8_t> second)
    {
        const std::set<uint32_t> free(unused.begin(), unused.end());
        // Pages past the end of the file count as free, as do the padding pages.
        auto isFree = [&](uint32_t page) { return page >= total || free.count(page) != 0; };
        std::vector<uint8_t> first;
        if (bitmapPages.empty()) {
            std::vector<uint32_t> marked;
            // An inline map covers pages 0 up to bitmapBytes * 8 - 1.
            for (uint32_t p = 0; p < bitmapBytes * 8; ++p)
                if (isFree(p))
                    marked.push_back(p);
            first = maps_.inlineRowFromZero(marked, bitmapBytes);
        } else {
            // A reference row: its type byte, then the 4-byte page numbers of its bitmap pages.
            first.assign(UsageMapWriter::kRowLength, 0);
            first[0] = kUsageMapReference;
            const uint32_t per = maps_.pagesPerBitmapPage();
            // Bitmap page k covers pages k * per up to k * per + per - 1.
            for (uint32_t k = 0; k < bitmapPages.size(); ++k) {
                storeU32(first.data() + 1 + 4 * k, bitmapPages[k]);
                std::vector<uint8_t> page = maps_.bitmapPage(k, {});
                for (uint32_t bit = 0; bit < per; ++bit)
                    if (isFree(k * per + bit))
                        page[kUsageMapBitmapHeader + bit / 8] |= uint8_t(1u << (bit % 8));
                writer_.put(bitmapPages[k], page);
            }
        }
        DataPageBuilder page(format_, 1);
        page.add(first);
        if (second.empty())
            second.assign(first.size(), 0);
        page.add(second);
        writer_.put(1, page.bytes());
    }

    const TableIds& ids_;
    Database& source_;
    const PageFile& from_;
    const Format& format_;
    PageFile& target_;
    PageWriter writer_;
    UsageMapWriter maps_;
    uint32_t highestReserved_ = 1;
    uint32_t unusedPages_ = 0;
};

}  // namespace

TableIds planDefinitionMoves(const CopiedDatabase& inPlace)
{
    std::map<uint32_t, uint32_t> moves;
    // Pages 0 and 1, and every definition below pagesUsed, stay where they are.
    std::vector<uint32_t> kept{0, 1};
    for (const uint32_t page : inPlace.definitionPages)
        if (page < inPlace.pagesUsed)
            kept.push_back(page);
    std::sort(kept.begin(), kept.end());
    uint32_t next = 2;
    // Each definition at or past pagesUsed takes the lowest page from 2 up not kept: with
    // pagesUsed 50 and definitions at 2, 60 and 70, 60 goes to 3 and 70 to 4.
    for (const uint32_t page : inPlace.definitionPages) {
        if (page < inPlace.pagesUsed)
            continue;
        while (std::binary_search(kept.begin(), kept.end(), next))
            ++next;
        moves.emplace(page, next++);
    }
    return TableIds(std::move(moves));
}

CopiedDatabase writeStructuralCopy(Database& source, const std::filesystem::path& target, const TableIds& ids)
{
    const PageFile& from = source.pageFile();
    std::unique_ptr<PageFile> file = PageFile::create(target, from.format());
    // Page 0 first: its key masks every page written after it.
    file->write(0, from.read(0));
    CopiedDatabase result;
    {
        // The Copier exists only inside this block; run() has already flushed and synced the file.
        Copier copier(source, *file, ids);
        result = copier.run();
    }
    return result;
}

}  // namespace jet
