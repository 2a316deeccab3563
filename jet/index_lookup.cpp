/*
 * Answers equality lookups on one column through a table's index B-tree. forColumn picks the first
 * single-column real index on that column whose key layout can encode keys. find turns the value
 * into key bytes, leafFor descends from the root to the leaf where that key's run starts, and find
 * then walks the leaf chain collecting row ids. readPage caches decoded node pages by number plus
 * the one leaf read last; forgetIfChanged drops them once the file's generation moves, so find
 * calls it before reading any page.
 */
#include "jet/index_lookup.h"

#include <algorithm>
#include <string_view>

#include "jet/error.h"
#include "jet/page_file.h"

namespace jet {

namespace {

// For these types any non-null value is looked up; the other accepted column type, Text, takes
// only ASCII text.
bool hasExactKeys(ColumnType type)
{
    return type == ColumnType::Byte || type == ColumnType::Integer || type == ColumnType::Long;
}

bool isAscii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

}  // namespace

// Null when the column is out of range, is neither an exact type nor Text, or no single-column
// index on it can encode its keys.
std::unique_ptr<IndexLookup> IndexLookup::forColumn(const PageFile& file, std::shared_ptr<const TableDef> table,
                                                    size_t column)
{
    if (column >= table->columns.size())
        return nullptr;
    const ColumnType type = table->columns[column].type;
    if (!hasExactKeys(type) && type != ColumnType::Text)
        return nullptr;
    for (const RealIndexDef& index : table->realIndexes) {
        if (index.columns.size() != 1 || table->columnIndexByNumber(index.columns[0].columnNumber) != column)
            continue;
        std::unique_ptr<IndexLookup> lookup(new IndexLookup(file, table, index));
        if (lookup->layout_.canEncode())
            return lookup;
    }
    return nullptr;
}

IndexLookup::IndexLookup(const PageFile& file, std::shared_ptr<const TableDef> table, const RealIndexDef& index)
    : file_(file),
      table_(std::move(table)),
      layout_(file, *table_, index),
      codec_(file.format(), file.path(), table_->name),
      root_(index.rootPage),
      exact_(hasExactKeys(table_->columns[layout_.columnPositions().at(0)].type)),
      generation_(file.generation())
{
}

// A leafNumber_ of 0 means no leaf is cached, since readPage rejects page 0.
void IndexLookup::forgetIfChanged()
{
    if (file_.generation() == generation_)
        return;
    nodes_.clear();
    leafNumber_ = 0;
    generation_ = file_.generation();
}

const FlatEntries& IndexLookup::readPage(uint32_t number, IndexPage& header)
{
    if (number == 0 || number >= file_.pageCount())
        throw CorruptError("index page number " + std::to_string(number) + " is outside the file", file_.path(),
                           number, table_->name);
    // A cached node fills in only the type and tail of `header`, which is all leafFor uses of a
    // node.
    if (const auto n = nodes_.find(number); n != nodes_.end()) {
        header.type = IndexPageType::Node;
        header.tail = n->second.tail;
        return n->second.entries;
    }
    if (number == leafNumber_) {
        header = leafHeader_;
        return leaf_;
    }
    page_.resize(file_.pageSize());
    file_.read(number, page_);
    FlatEntries entries;
    header = codec_.decode(page_, number, entries);
    // Only one leaf is kept, so the reference returned for a leaf is good only until another leaf
    // is loaded.
    if (header.isLeaf()) {
        leafNumber_ = number;
        leafHeader_ = header;
        leaf_ = std::move(entries);
        return leaf_;
    }
    Node& node = nodes_[number];
    node.entries = std::move(entries);
    node.tail = header.tail;
    return node.entries;
}

// The leaf whose range holds the first entry with `key`; 0 when every entry
// sorts before it.
uint32_t IndexLookup::leafFor(std::span<const uint8_t> key)
{
    uint32_t number = root_;
    IndexPage header;
    for (int depth = 0; depth <= kMaxIndexDepth; ++depth) {
        const FlatEntries& entries = readPage(number, header);
        if (header.isLeaf())
            return number;
        // The first child whose last entry is not below the key holds it.
        size_t lo = 0, hi = entries.size();
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            // Example: children whose last keys are 10, 20 and 30 with key 20 give lo = 1; key 35
            // gives lo = 3, past the end, so the tail page is taken.
            if (compareIndexKeys(entries.key(mid), entries.row(mid), key, RowId{}) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        number = lo < entries.size() ? entries.child(lo) : header.tail;
        if (number == 0)
            return 0;
    }
    // More levels than kMaxIndexDepth are taken as a damaged tree, such as child links that loop.
    throw CorruptError("index tree deeper than " + std::to_string(kMaxIndexDepth) + " levels", file_.path(), root_,
                       table_->name);
}

// nullopt when the index cannot answer (a null value, text the key layout is not used for, or a
// character it cannot encode); otherwise the rows, possibly none, in ascending order.
std::optional<std::vector<RowId>> IndexLookup::find(const Value& value)
{
    if (value.isNull() || (!exact_ && (value.type() != ColumnType::Text || !isAscii(value.asText()))))
        return std::nullopt;
    forgetIfChanged();
    std::vector<uint8_t> key;
    try {
        key = layout_.keyOfColumns(std::span<const Value>(&value, 1));
    } catch (const UnsupportedError&) {
        return std::nullopt;  // a character the sort order has no code for
    }
    std::vector<RowId> rows;
    uint32_t number = leafFor(key);
    // Equal keys may run on over several leaves; a leaf chain longer than the
    // file has pages is a cycle.
    for (uint32_t steps = 0; number != 0; ++steps) {
        if (steps > file_.pageCount())
            throw CorruptError("leaf links form a cycle", file_.path(), number, table_->name);
        IndexPage header;
        const FlatEntries& entries = readPage(number, header);
        if (!header.isLeaf())
            throw CorruptError("index tree: a node page where a leaf belongs", file_.path(), number, table_->name);
        size_t lo = 0, hi = entries.size();
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            // Both rows are RowId{}, so only key bytes decide: lo lands on the first entry whose
            // key is not below the key.
            if (compareIndexKeys(entries.key(mid), RowId{}, key, RowId{}) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        size_t i = lo;
        for (; i < entries.size() && compareIndexKeys(entries.key(i), RowId{}, key, RowId{}) == 0; ++i)
            rows.push_back(entries.row(i));
        // An entry past the run ends it in this leaf; a run reaching the leaf's end may go on in
        // header.next.
        if (i < entries.size())
            break;
        number = header.next;
    }
    // Rows arrive in index order; the check spares the sort when they are already ascending.
    if (!std::is_sorted(rows.begin(), rows.end()))
        std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace jet
