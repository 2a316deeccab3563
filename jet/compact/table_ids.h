// TableIds: the table Ids a compaction changes, and the places that hold them.
//
// A table's Id is the page of its definition, so a definition the copy
// moves to another page changes the table's Id. The Id is held in:
//   - the rows of MSysObjects (Id), MSysACEs (ObjectId) and Access's
//     navigation-pane tables (MSysNavPaneObjectIDs.Id,
//     MSysNavPaneGroupToObjects.ObjectID, variable-length there): these
//     "Id columns" are Long columns whose 4 stored bytes rewriteRow()
//     changes in place, wherever the row keeps them;
//   - the keys of the indexes whose first column is an Id column:
//     rewriteKey() changes the key's leading value (flag byte, then the Long
//     big-endian with its top bit flipped; inverted for a descending
//     column), leaving every other byte as stored. An index that holds an
//     Id column after other columns would need the key decoded: it is an
//     UnsupportedError naming the table, and the compaction keeps every
//     definition where it is instead;
//   - other definitions' foreign-key fields, and the owner field of every
//     page of the table: the copy writes those with pageOf().
// Values that are not a moved Id (containers, queries, forms) are never
// touched.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "jet/table/row_codec.h"
#include "jet/table/table_def.h"

namespace jet {

class TableIds {
public:
    TableIds() = default;
    // Old definition page -> new definition page, for the definitions that move.
    explicit TableIds(std::map<uint32_t, uint32_t> moves) : moves_(std::move(moves)) {}

    bool empty() const { return moves_.empty(); }
    const std::map<uint32_t, uint32_t>& moves() const { return moves_; }

    // Where the definition first at `page` lies in the copy.
    uint32_t pageOf(uint32_t page) const
    {
        const auto found = moves_.find(page);
        return found == moves_.end() ? page : found->second;
    }

    // Positions (in def.columns) of the table's Id columns; none for other tables.
    static std::vector<size_t> idColumns(const TableDef& def);

    // Rewrites the moved Ids among `cells` (the row's cells, spans into
    // `row`) of the columns `columns`.
    void rewriteRow(std::span<uint8_t> row, const std::vector<RowCell>& cells,
                    const std::vector<size_t>& columns) const;

    // Whether the real index's keys start with an Id column; UnsupportedError
    // (file, table) when it holds one after other columns.
    static bool keyStartsWithId(const TableDef& def, const RealIndexDef& index, const std::vector<size_t>& columns,
                                const std::string& file);

    // Rewrites a moved Id at the start of `key`.
    void rewriteKey(std::vector<uint8_t>& key) const;

private:
    std::map<uint32_t, uint32_t> moves_;
};

}  // namespace jet
