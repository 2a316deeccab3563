/*
 * Finds the Long Id columns of the system tables that hold table Ids, tells whether an index key
 * starts with one, and rewrites moved Ids in rows and index keys. idColumns gives the column
 * positions that rewriteRow and keyStartsWithId take. rewriteRow and rewriteKey do nothing when no
 * definition moves.
 */
#include "jet/compact/table_ids.h"

#include <algorithm>

#include "jet/format/bytes.h"
#include "jet/format/error.h"

namespace jet {

namespace {

struct IdColumn {
    const char* table;
    const char* column;
};

// The tables and columns holding a table Id. Names are matched ignoring ASCII letter case.
constexpr IdColumn kIdColumns[] = {
    {"MSysObjects", "Id"},
    {"MSysACEs", "ObjectId"},
    {"MSysNavPaneObjectIDs", "Id"},
    {"MSysNavPaneGroupToObjects", "ObjectID"},
};

// Lengths must match first; then only A–Z are lowered, so every other byte must be equal. For
// example, "msysobjects" matches "MSysObjects".
bool sameName(const std::string& a, const char* b)
{
    const std::string_view v(b);
    return a.size() == v.size() && std::equal(a.begin(), a.end(), v.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

constexpr uint8_t kAscendingPresent = 0x7F;
constexpr uint8_t kDescendingPresent = 0x80;

}  // namespace

std::vector<size_t> TableIds::idColumns(const TableDef& def)
{
    std::vector<size_t> positions;
    for (const IdColumn& id : kIdColumns) {
        if (!sameName(def.name, id.table))
            continue;
        for (size_t i = 0; i < def.columns.size(); ++i)
            if (def.columns[i].type == ColumnType::Long && sameName(def.columns[i].name, id.column))
                positions.push_back(i);
    }
    return positions;
}

void TableIds::rewriteRow(std::span<uint8_t> row, const std::vector<RowCell>& cells,
                          const std::vector<size_t>& columns) const
{
    if (moves_.empty())
        return;
    for (const size_t column : columns) {
        const RowCell& cell = cells.at(column);
        // Null cells and cells that are not 4 bytes are skipped. A cell's bytes point into `row`,
        // so their offset is where the new Id is stored in place.
        if (cell.kind != RowCell::Kind::Bytes || cell.bytes.size() != 4)
            continue;
        const auto found = moves_.find(loadU32(cell.bytes.data()));
        if (found == moves_.end())
            continue;
        const size_t at = static_cast<size_t>(cell.bytes.data() - row.data());
        storeU32(row.data() + at, found->second);
    }
}

bool TableIds::keyStartsWithId(const TableDef& def, const RealIndexDef& index, const std::vector<size_t>& columns,
                               const std::string& file)
{
    // Key columns are checked in order, and the first Id column decides: at position 0 the result
    // is true, and later it throws. Columns with no position in the definition are skipped.
    for (size_t k = 0; k < index.columns.size(); ++k) {
        const auto position = def.columnIndexByNumber(index.columns[k].columnNumber);
        if (!position || std::find(columns.begin(), columns.end(), *position) == columns.end())
            continue;
        if (k == 0)
            return true;
        throw UnsupportedError("index " + std::to_string(index.number) +
                                   " holds table Ids after other columns: definitions are not moved",
                               file, std::nullopt, def.name);
    }
    return false;
}

void TableIds::rewriteKey(std::vector<uint8_t>& key) const
{
    // The key needs the flag byte plus four value bytes.
    if (moves_.empty() || key.size() < 5 || (key[0] != kAscendingPresent && key[0] != kDescendingPresent))
        return;
    const bool descending = key[0] == kDescendingPresent;
    // For example, ascending bytes 80 00 00 10 give 0x80000010; flipping the top bit gives page
    // 16. A descending key stores 7F FF FF EF, which is inverted first.
    uint32_t stored = (uint32_t(key[1]) << 24) | (uint32_t(key[2]) << 16) | (uint32_t(key[3]) << 8) | key[4];
    if (descending)
        stored = ~stored;
    const auto found = moves_.find(stored ^ 0x80000000u);
    if (found == moves_.end())
        return;
    // The new page is encoded the same way in reverse, so the other key bytes stay as stored.
    uint32_t value = found->second ^ 0x80000000u;
    if (descending)
        value = ~value;
    key[1] = uint8_t(value >> 24);
    key[2] = uint8_t(value >> 16);
    key[3] = uint8_t(value >> 8);
    key[4] = uint8_t(value);
}

}  // namespace jet
