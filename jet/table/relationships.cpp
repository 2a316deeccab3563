/*
 * Builds, for one table, the relationships whose referencing rows point at it, by pairing each of
 * its side-1 logical indexes with the partner index on the other table. Each pair must point back
 * at this table and resolve, through its real indexes, to equal and non-empty lists of column
 * positions. Either side's cascade flags then decide the delete rule.
 */
#include "jet/table/relationships.h"

#include "jet/format/error.h"

namespace jet {

namespace {

const LogicalIndexDef* logicalIndex(const TableDef& table, int32_t number)
{
    // The first logical index with that number is returned, or null when there is none, which the
    // caller treats as corruption.
    for (const LogicalIndexDef& index : table.logicalIndexes)
        if (static_cast<int64_t>(index.number) == number)
            return &index;
    return nullptr;
}

// Column positions of a logical index's real index, in index order.
std::vector<size_t> indexColumns(const TableDef& table, const LogicalIndexDef& logical, const std::string& file)
{
    const RealIndexDef* real = table.realIndex(logical.realIndex);
    if (!real)
        throw CorruptError("index " + logical.name + " uses real index " + std::to_string(logical.realIndex) +
                               ", which the table does not have",
                           file, table.tdefPage, table.name);
    std::vector<size_t> positions;
    for (const IndexColumn& column : real->columns) {
        // Real index columns name columns by column number, which need not equal the position in
        // TableDef::columns, so each one is mapped.
        const std::optional<size_t> position = table.columnIndexByNumber(column.columnNumber);
        if (!position)
            throw CorruptError("index " + logical.name + " names column number " +
                                   std::to_string(column.columnNumber) + ", which the table does not have",
                               file, table.tdefPage, table.name);
        positions.push_back(*position);
    }
    return positions;
}

}  // namespace

std::vector<Relationship> referencesTo(const TableDef& table, const std::string& file, const TableLookup& tableAt)
{
    std::vector<Relationship> result;
    for (const LogicalIndexDef& side : table.logicalIndexes) {
        // Only the referenced side (relation side 1) with a partner index starts a relationship;
        // side-2 indexes are reached from it.
        if (side.relationSide != 1 || side.otherIndex < 0)
            continue;
        const TableDef& other = tableAt(side.otherTablePage);
        const LogicalIndexDef* partner = logicalIndex(other, side.otherIndex);
        // The partner must point back at this table's TDEF page, or the pair does not fit
        // together.
        if (!partner || partner->otherTablePage != table.tdefPage)
            throw CorruptError("relationship index " + side.name + " refers to index " +
                                   std::to_string(side.otherIndex) + " of table " + other.name +
                                   ", which does not refer back",
                               file, table.tdefPage, table.name);
        Relationship r;
        r.name = partner->name;
        r.referencedTable = table.tdefPage;
        r.referencingTable = other.tdefPage;
        r.referencedColumns = indexColumns(table, side, file);
        r.referencingColumns = indexColumns(other, *partner, file);
        if (r.referencedColumns.size() != r.referencingColumns.size() || r.referencedColumns.empty())
            throw CorruptError("relationship " + r.name + " pairs " + std::to_string(r.referencedColumns.size()) +
                                   " columns with " + std::to_string(r.referencingColumns.size()),
                               file, table.tdefPage, table.name);
        // Cascade deletion wins if either index carries it; SetNull applies only without it, and
        // otherwise the default Refuse stands.
        if (side.cascadeDeletes || partner->cascadeDeletes)
            r.onDelete = OnDelete::Cascade;
        else if (side.cascadeNulls || partner->cascadeNulls)
            r.onDelete = OnDelete::SetNull;
        result.push_back(std::move(r));
    }
    return result;
}

}  // namespace jet
