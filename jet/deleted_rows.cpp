/*
 * Finds the value a deleted row kept for a table column, and lists the table-column positions used
 * by the table's real indexes, sorted and without repeats.
 */
#include "jet/deleted_rows.h"

#include <algorithm>

namespace jet {

const Value& DeletedRows::value(const std::vector<Value>& compact, size_t position) const
{
    static const Value kNull;
    // The binary search works because columns is ascending; with columns {2, 5}, position 5 lands
    // at offset 1 and yields compact[1].
    const auto it = std::lower_bound(columns.begin(), columns.end(), position);
    if (it == columns.end() || *it != position)
        return kNull;
    return compact[static_cast<size_t>(it - columns.begin())];
}

std::vector<size_t> indexColumns(const TableDef& table)
{
    std::vector<size_t> positions;
    for (const RealIndexDef& index : table.realIndexes)
        for (const IndexColumn& column : index.columns)
            if (const std::optional<size_t> at = table.columnIndexByNumber(column.columnNumber))
                positions.push_back(*at);
    // Two indexes on the same column add it twice; sort then unique leaves one entry.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

}  // namespace jet
