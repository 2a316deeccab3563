/*
 * Looks up the rows holding an exact value in a one-column index, keeping decoded pages between
 * calls. forColumn picks the first one-column real index on the column whose key layout can encode
 * keys; find encodes the value as a key and passes IndexTree::lookup a page reader. readPage keeps
 * every node page it decodes and the most recent leaf, and forgetIfChanged drops all of it once
 * the file's generation moves on. Lookups made in key order can start in the kept leaf, even at
 * the position where the one before ended.
 */
#include "jet/index/index_lookup.h"

#include <algorithm>
#include <string_view>

#include "jet/format/error.h"
#include "jet/storage/page_file.h"

namespace jet {

namespace {

bool hasExactKeys(ColumnType type)
{
    // Only these types count as exact; Text is accepted too, and find then limits it to ASCII
    // values.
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

std::unique_ptr<IndexLookup> IndexLookup::forColumn(const PageFile& file, std::shared_ptr<const TableDef> table,
                                                    size_t column)
{
    // An unknown column or an unsupported type gives nullptr, not an exception.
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

// The file's generation is recorded so that any later change to the file voids the cached pages.
IndexLookup::IndexLookup(const PageFile& file, std::shared_ptr<const TableDef> table, const RealIndexDef& index)
    : file_(file),
      table_(std::move(table)),
      layout_(file, *table_, index),
      tree_(file, *table_, index),
      exact_(hasExactKeys(table_->columns[layout_.columnPositions().at(0)].type)),
      generation_(file.generation())
{
}

void IndexLookup::forgetIfChanged()
{
    // An unchanged generation keeps all cached pages and the cursor.
    if (file_.generation() == generation_)
        return;
    nodes_.clear();
    leafNumber_ = 0;
    cursor_ = 0;
    generation_ = file_.generation();
}

const FlatEntries& IndexLookup::readPage(uint32_t number, IndexPage& header)
{
    if (number == 0 || number >= file_.pageCount())
        throw CorruptError("index page number " + std::to_string(number) + " is outside the file", file_.path(),
                           number, table_->name);
    if (number == leafNumber_) {  // the lookups in key order mostly stay in one leaf
        // What the tree's walks read of a header (its entries are leaf_).
        header.type = leafHeader_.type;
        header.prev = leafHeader_.prev;
        header.next = leafHeader_.next;
        header.tail = leafHeader_.tail;
        return leaf_;
    }
    // A cached node fills only the header fields the tree's walks read: type and tail.
    if (const auto n = nodes_.find(number); n != nodes_.end()) {
        header.type = IndexPageType::Node;
        header.tail = n->second.tail;
        return n->second.entries;
    }
    page_.resize(file_.pageSize());
    file_.read(number, page_);
    spare_.reset(true);
    header = tree_.codec().decode(page_, number, spare_);
    if (header.isLeaf()) {
        leafNumber_ = number;
        leafHeader_ = header;
        std::swap(leaf_, spare_);  // the memory of the leaf before is reused for the next
        return leaf_;
    }
    // Node pages stay cached until the generation changes; only the leaf slot is replaced.
    Node& node = nodes_[number];
    node.entries = std::move(spare_);
    node.tail = header.tail;
    return node.entries;
}

bool IndexLookup::find(const Value& value, std::vector<RowId>& rows)
{
    // false means no search ran: a null, or text that is not ASCII or not text at all for a
    // non-exact index, leaves `rows` as it was.
    if (value.isNull() || (!exact_ && (value.type() != ColumnType::Text || !isAscii(value.asText()))))
        return false;
    forgetIfChanged();
    key_.clear();
    try {
        layout_.appendKeyOfColumns(std::span<const Value>(&value, 1), key_);
    } catch (const UnsupportedError&) {
        return false;  // a character the sort order has no code for
    }
    // Lookups in key order (the purge's loop) mostly fall in the leaf kept
    // from the one before, often right where the one before stopped: then
    // neither a descent nor a search of the leaf is needed.
    IndexEntryLocation start{0, IndexTree::kSearch};
    // By default the search starts from the root. If the entry before cursor_ is below the key and
    // the one at cursor_ is not, the key starts exactly there: with keys 3, 5 and 7, cursor 2 and
    // key 6, the lookup starts at position 2. Otherwise a key between the leaf's first and last
    // keys is searched only within that leaf.
    if (leafNumber_ != 0 && !leaf_.empty()) {
        const auto below = [&](size_t i) { return compareIndexKeys(leaf_.key(i), RowId{}, key_, RowId{}) < 0; };
        if (cursor_ > 0 && cursor_ < leaf_.size() && below(cursor_ - 1) && !below(cursor_))
            start = {leafNumber_, cursor_};
        else if (below(0) && !below(leaf_.size() - 1))
            start.leafPage = leafNumber_;
    }
    const size_t first = rows.size();
    const IndexEntryLocation end = tree_.lookup(key_, [this](uint32_t number, IndexPage& header) -> const FlatEntries& {
        return readPage(number, header);
    }, rows, start);
    // The cursor is kept only when the lookup ended in the cached leaf.
    cursor_ = end.leafPage == leafNumber_ ? end.position : 0;
    // Only the rows added by this call are sorted; what `rows` held before stays in place.
    if (!std::is_sorted(rows.begin() + first, rows.end()))
        std::sort(rows.begin() + first, rows.end());
    return true;
}

}  // namespace jet
