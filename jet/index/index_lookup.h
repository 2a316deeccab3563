// Equality lookups answered by a table's own index.
//
// IndexLookup finds the rows whose column holds a given value through the
// table's real index on that column alone, for two kinds of column:
//   - integer columns (Byte, Integer, Long): the key of a value is exact, so
//     the entries carrying it are exactly the rows that equal it as
//     statements compare;
//   - text columns in Access's General sort order, for a value made of ASCII
//     characters only. Statements take such a value as equal to the texts
//     that differ from it in ASCII letter case alone (text_order.h), and the
//     index gives every one of those the same key (it folds ASCII case);
//     but the key also ignores trailing spaces and characters past the
//     255th, so the entries found are candidates (exact() false): the
//     caller checks each row's value. Other texts are not looked up here.
// A lookup descends from the root and reads the leaves that hold the key
// (IndexTree's descent): no scan of the table and no memory that grows with
// it. The node pages and
// the last leaf read are kept decoded while the file is unchanged
// (PageFile::generation); any write drops them, so a lookup always sees the
// index as it is on the file (and in the held pages of an open unit). A
// lookup whose key falls inside the kept leaf starts there, without a
// descent, and where the one before stopped when its key follows on (a
// loop over a table in key order asks for its keys in order).
//
// The index still holds rows deleted in a unit of work that has not
// committed: leaving those out is the caller's part (LookupTables).
// CorruptError naming the table and page for a damaged tree (a cycle, a
// tree too deep, a node page where a leaf belongs).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "jet/format/row_id.h"
#include "jet/format/value.h"
#include "jet/index/index.h"
#include "jet/index/index_page.h"
#include "jet/table/table_def.h"

namespace jet {

class PageFile;

class IndexLookup {
public:
    // The lookup on column `column` (position in table.columns); nullptr when
    // the table has no real index on that column alone or the column is not
    // of a kind above.
    static std::unique_ptr<IndexLookup> forColumn(const PageFile& file, std::shared_ptr<const TableDef> table,
                                                  size_t column);

    // Appends to `rows` the rows whose entries carry the key of `value` (of
    // the column's type, not NULL), in page order; false, with `rows`
    // unchanged, for a value this index cannot look up (a text with a
    // character outside ASCII).
    bool find(const Value& value, std::vector<RowId>& rows);

    // True when the rows found are exactly the rows equal to the value;
    // false when they are candidates whose values are to be checked.
    bool exact() const { return exact_; }

private:
    IndexLookup(const PageFile& file, std::shared_ptr<const TableDef> table, const RealIndexDef& index);

    struct Node {
        FlatEntries entries{false};
        uint32_t tail = 0;
    };
    // The decoded page `number` (node or leaf); leaves are kept one at a time.
    const FlatEntries& readPage(uint32_t number, IndexPage& header);
    void forgetIfChanged();

    const PageFile& file_;
    std::shared_ptr<const TableDef> table_;
    IndexKeyLayout layout_;
    IndexTree tree_;
    bool exact_;
    uint64_t generation_ = 0;
    std::map<uint32_t, Node> nodes_;  // node pages by number
    uint32_t leafNumber_ = 0;         // the leaf kept, 0 = none
    size_t cursor_ = 0;               // where the last lookup stopped in it (0: unknown)
    IndexPage leafHeader_;
    FlatEntries leaf_;
    FlatEntries spare_;  // decoding room
    std::vector<uint8_t> page_;
    std::vector<uint8_t> key_;
};

}  // namespace jet
