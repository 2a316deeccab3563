/*
 * Builds IndexTree's page walks and lookups and IndexKeyLayout's key bytes. IndexTree reads every
 * page through the PageFile and decodes it with its codec. forEachPage walks depth-first from the
 * root, and forEachLeaf, entries and findRow build on it. find and lookup instead descend by key
 * through the header's templates, passing a reader that decodes each page into one shared
 * FlatEntries buffer. IndexKeyLayout maps each index column to its table position once, at
 * construction, and every key method first checks canEncode.
 */
#include "jet/index/index.h"

#include <algorithm>
#include <unordered_set>

#include "jet/format/error.h"
#include "jet/storage/page_file.h"

namespace jet {

namespace {

// Access's "General" sort order.
constexpr uint16_t kGeneralSortOrder = 1033;

}  // namespace

IndexTree::IndexTree(const PageFile& file, const TableDef& table, const RealIndexDef& index)
    : file_(file), table_(table.name), root_(index.rootPage), codec_(file.format(), file.path(), table.name)
{
}

IndexPage IndexTree::readPage(uint32_t page) const
{
    // Page 0 and pages past the end are rejected before reading, so a bad child or tail number
    // becomes a CorruptError naming the page.
    if (page == 0 || page >= file_.pageCount())
        throw CorruptError("index page number " + std::to_string(page) + " is outside the file", file_.path(),
                           page, table_);
    const std::vector<uint8_t> bytes = file_.read(page);
    return codec_.decode(bytes, page);
}

void IndexTree::forEachPage(const std::function<bool(uint32_t, const IndexPage&, int)>& visit) const
{
    // One set spans the whole walk, so any page met twice is corrupt, whether through a cycle or
    // two parents naming the same child.
    std::unordered_set<uint32_t> seen;
    bool stop = false;
    // `stop` carries a false return from visit up through every level; without the check after
    // each child, later siblings would still be walked.
    const std::function<void(uint32_t, int)> walk = [&](uint32_t pageNumber, int depth) {
        if (depth > kMaxIndexDepth)
            throw CorruptError("index tree deeper than " + std::to_string(kMaxIndexDepth) + " levels", file_.path(),
                               pageNumber, table_);
        if (!seen.insert(pageNumber).second)
            throw CorruptError("index page reached twice (the tree has a cycle)", file_.path(), pageNumber, table_);
        const IndexPage page = readPage(pageNumber);
        if (!visit(pageNumber, page, depth)) {
            stop = true;
            return;
        }
        if (page.isLeaf())
            return;
        for (const IndexEntry& e : page.entries) {
            walk(e.child, depth + 1);
            if (stop)
                return;
        }
        // A tail of 0 means the node has no child beyond those its entries name.
        if (page.tail != 0)
            walk(page.tail, depth + 1);
    };
    walk(root_, 0);
}

void IndexTree::forEachLeaf(const std::function<bool(uint32_t, const IndexPage&)>& visit) const
{
    // Node pages answer true so the walk goes on through them; only leaves reach visit. Children
    // are walked in entry order, so leaves arrive in key order, and a false from visit ends the
    // whole walk.
    forEachPage([&](uint32_t number, const IndexPage& page, int) { return !page.isLeaf() || visit(number, page); });
}

std::vector<IndexEntry> IndexTree::entries() const
{
    std::vector<IndexEntry> out;
    forEachLeaf([&](uint32_t, const IndexPage& page) {
        out.insert(out.end(), page.entries.begin(), page.entries.end());
        return true;
    });
    return out;
}

std::optional<IndexEntryLocation> IndexTree::findRow(RowId row) const
{
    std::optional<IndexEntryLocation> found;
    // A linear scan of every leaf, stopping at the first entry whose row pointer matches; no key
    // is needed.
    forEachLeaf([&](uint32_t number, const IndexPage& page) {
        for (size_t i = 0; i < page.entries.size(); ++i) {
            if (page.entries[i].row == row) {
                found = IndexEntryLocation{number, i};
                return false;
            }
        }
        return true;
    });
    return found;
}

IndexPage IndexTree::readFlat(uint32_t page, FlatEntries& entries) const
{
    if (page == 0 || page >= file_.pageCount())
        throw CorruptError("index page number " + std::to_string(page) + " is outside the file", file_.path(),
                           page, table_);
    std::vector<uint8_t> bytes(file_.pageSize());
    file_.read(page, bytes);
    return codec_.decode(bytes, page, entries);
}

void IndexTree::fail(const std::string& what, uint32_t page) const
{
    throw CorruptError(what, file_.path(), page, table_);
}

uint32_t IndexTree::pageCount() const
{
    return file_.pageCount();
}

std::optional<IndexEntryLocation> IndexTree::find(std::span<const uint8_t> key, RowId row) const
{
    FlatEntries entries;
    // Each page read overwrites the same `entries`, so when descend returns, `entries` holds the
    // last page read, which is the leaf.
    const auto read = [&](uint32_t number, IndexPage& header) -> const FlatEntries& {
        header = readFlat(number, entries);
        return entries;
    };
    const uint32_t leaf = descend(key, row, read);  // its last read is the leaf
    if (leaf == 0)
        return std::nullopt;
    // firstNotBelow gives the first entry not below {key, row}; the entry is found only when that
    // entry compares equal to both.
    const size_t lo = firstNotBelow(entries, key, row);
    if (lo == entries.size() || compareIndexKeys(entries.key(lo), entries.row(lo), key, row) != 0)
        return std::nullopt;
    return IndexEntryLocation{leaf, lo};
}

std::vector<RowId> IndexTree::lookup(std::span<const uint8_t> key) const
{
    FlatEntries entries;
    std::vector<RowId> rows;
    // The template descends with RowId{}, which places the search at the first entry carrying
    // `key`, then follows the leaf links while entries still carry it.
    lookup(key, [&](uint32_t number, IndexPage& header) -> const FlatEntries& {
        header = readFlat(number, entries);
        return entries;
    }, rows);
    return rows;
}

IndexKeyLayout::IndexKeyLayout(const PageFile& file, const TableDef& table, const RealIndexDef& index)
    : collation_(file.format().version == JetVersion::Jet3 ? TextCollation::General97 : TextCollation::GeneralLegacy),
      ignoresNulls_(index.ignoresNulls())
{
    for (const IndexColumn& ic : index.columns) {
        const std::optional<size_t> position = table.columnIndexByNumber(ic.columnNumber);
        if (!position)
            throw CorruptError("index " + std::to_string(index.number) + " refers to column number " +
                                   std::to_string(ic.columnNumber) + ", which the table lacks",
                               file.path(), table.tdefPage, table.name);
        const ColumnDef& column = table.columns[*position];
        // Both vectors grow for every index column, even after a reason is recorded, so they stay
        // parallel and cover all the index's columns.
        columns_.push_back(KeyColumn{column.type, ic.ascending});
        positions_.push_back(*position);
        // Only the first problem found is kept as the reason.
        if (!reason_.empty())
            continue;
        if (!isKeyEncodable(column.type)) {
            reason_ = "keys of " + columnTypeName(column.type) + " column " + column.name + " are not computed";
        } else if ((column.type == ColumnType::Text || column.type == ColumnType::Memo) &&
                   (column.sortOrder != kGeneralSortOrder || column.sortOrderVersion != 0)) {
            reason_ = "text column " + column.name + " uses sort order " + std::to_string(column.sortOrder) +
                      " (version " + std::to_string(column.sortOrderVersion) + "), not General";
        }
    }
}

std::vector<uint8_t> IndexKeyLayout::keyOfColumns(std::span<const Value> indexValues) const
{
    if (!canEncode())
        throw UnsupportedError(reason_);
    return encodeIndexKey(columns_, indexValues, collation_);
}

void IndexKeyLayout::appendKeyOfColumns(std::span<const Value> indexValues, std::vector<uint8_t>& key) const
{
    if (!canEncode())
        throw UnsupportedError(reason_);
    // The values must come in index column order, one for each key column.
    if (indexValues.size() != columns_.size())
        throw std::logic_error("IndexKeyLayout::appendKeyOfColumns: value and column counts differ");
    for (size_t i = 0; i < columns_.size(); ++i)
        appendKeyColumn(columns_[i], indexValues[i], collation_, key);
}

std::vector<uint8_t> IndexKeyLayout::keyOf(std::span<const Value> rowValues) const
{
    std::vector<uint8_t> key;
    appendKeyOf(rowValues, key);
    return key;
}

void IndexKeyLayout::appendKeyOf(std::span<const Value> rowValues, std::vector<uint8_t>& key) const
{
    if (!canEncode())
        throw UnsupportedError(reason_);
    for (size_t i = 0; i < columns_.size(); ++i) {
        // `rowValues` is in table column order, so positions_ picks each key column's value out of
        // it.
        if (positions_[i] >= rowValues.size())
            throw std::logic_error("IndexKeyLayout::keyOf: row has fewer values than the table has columns");
        appendKeyColumn(columns_[i], rowValues[positions_[i]], collation_, key);
    }
}

bool IndexKeyLayout::skipsRow(std::span<const Value> rowValues) const
{
    if (!ignoresNulls_)
        return false;
    for (size_t i = 0; i < positions_.size(); ++i) {
        if (positions_[i] >= rowValues.size())
            throw std::logic_error("IndexKeyLayout::skipsRow: row has fewer values than the table has columns");
        const Value& v = rowValues[positions_[i]];
        // A Boolean key column is never treated as null, so an index holding one never skips a
        // row. With two non-Boolean key columns, both null, the result is true. An index with no
        // columns that ignores nulls skips every row.
        if (columns_[i].type == ColumnType::Boolean || !v.isNull())
            return false;
    }
    return true;
}

}  // namespace jet
