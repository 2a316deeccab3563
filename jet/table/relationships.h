// The enforced relationships that a row deletion must honour.
//
// An enforced relationship ("referential integrity" in Access) lives in the
// table definitions as a pair of logical indexes: on the referenced table one
// of relation side 1 (named ".rC", ".rF", ...), on the referencing table one
// of side 2 named after the relationship ("OrdersOrder Details"). Each points
// at the other by TDEF page and logical index number and both carry the
// cascade flags. Relationships that Access does not enforce exist only in
// MSysRelationships and bind nothing, so they are not read here.
//
// referencesTo() lists, for a table, the relationships in which other rows
// (of another table or of the same one) refer to its rows: what decides
// whether deleting a row cascades, is refused, or needs nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jet/table/table_def.h"

namespace jet {

enum class OnDelete {
    Refuse,     // deleting a referenced row is refused
    Cascade,    // the referencing rows are deleted with it
    SetNull,    // the referencing rows' columns are set to NULL
};

struct Relationship {
    std::string name;                    // as Access names it: the referencing side's index name
    uint32_t referencedTable = 0;        // TDEF page of the table whose rows are referred to
    uint32_t referencingTable = 0;       // TDEF page of the table whose rows refer
    std::vector<size_t> referencedColumns;   // positions in TableDef::columns, pairwise with
    std::vector<size_t> referencingColumns;  // these
    OnDelete onDelete = OnDelete::Refuse;
};

// Finds a table's definition by its TDEF page (the database's cache);
// throws NotFoundError / CorruptError itself when there is none.
using TableLookup = std::function<const TableDef&(uint32_t tdefPage)>;

// The relationships in which rows refer to rows of `table`. A definition
// whose relationship fields do not fit together (a missing partner index,
// differing column counts) is a CorruptError naming the table.
std::vector<Relationship> referencesTo(const TableDef& table, const std::string& file, const TableLookup& tableAt);

}  // namespace jet
