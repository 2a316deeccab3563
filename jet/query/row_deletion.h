// Deleting whole rows, with everything a deletion must change.
//
// A RowDeletion works against a DeletionContext: the open file's table
// definitions and lookups, and the unit of work its rows are handed to. It
// is planned first and applied second, so that a refusal leaves the file
// untouched:
//
//   plan (add): reads each row (only the columns the deletion needs: those
//   of the relationships that refer to it and, for a few rows deleted
//   outside any enclosing unit of work, those of its indexes) and follows
//   the enforced relationships in which other rows refer to it
//   (relationships.h). Referring rows are added to the plan where the
//   relationship cascades deletes, recursively; where it does not, the
//   deletion is refused with a ConstraintError naming the relationship and
//   the table of the referring rows, unless those rows are deleted by the
//   same plan. A relationship that sets referring columns to NULL is an
//   UnsupportedError (the engine does not update rows). The rows that refer
//   are found through the context's equality lookups on the referring
//   columns, so a cascade costs a lookup per row, not a scan.
//
//   apply: table by table, the referring tables first, the rows are handed
//   to the context (DeletionContext::deferDeletion) as the unit of work's
//   pending deletions (pending_deletions.h): from then on no statement,
//   recordset or equality lookup sees them, and when the unit commits their
//   data-page part (header slot flagged deleted, overflow target, long-value
//   rows released, row count) and their index entries (one per real index
//   and row, none where an ignore-nulls index holds none) are written, every
//   table together.
//
// A row that is not live when planned is an Error ("record is deleted").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "jet/delete/deleted_rows.h"
#include "jet/format/row_id.h"
#include "jet/table/relationships.h"
#include "jet/table/table_def.h"

namespace jet {

class LookupTables;

// What a deletion needs of the open file and of the unit of work open on it.
class DeletionContext {
public:
    // The file's path, for errors.
    virtual const std::string& path() const = 0;
    // The table whose definition starts at `tdefPage`.
    virtual std::shared_ptr<const TableDef> tableDefAt(uint32_t tdefPage) = 0;
    // The equality lookups and row readers of the file's tables (lookup_tables.h).
    virtual LookupTables& lookupTables() = 0;
    // True when the row was deleted already (its pages may still hold it).
    virtual bool wasDeleted(uint32_t tdefPage, RowId row) const = 0;
    virtual bool inWork() const = 0;
    // Takes the rows of one table out of view at once, and lowers the
    // table's cached row count; their pages and index entries change when
    // the unit commits.
    virtual void deferDeletion(DeletedRows&& rows) = 0;

protected:
    ~DeletionContext() = default;
};

class RowDeletion {
public:
    explicit RowDeletion(DeletionContext& context);

    // Plans the deletion of `rows` of `table` and of every row a cascade
    // reaches. Throws (ConstraintError, UnsupportedError, Error, CorruptError)
    // before anything is written. `known`, when given, holds the rows' values
    // (whole rows, as read by this database: they are not read again).
    void add(const std::shared_ptr<const TableDef>& table, std::span<const RowId> rows,
             std::span<const std::vector<Value>> known = {});

    // The same for the rows `rows.ids` of `rows.table` (no values), in a
    // list the plan may take on instead of copying (a big deletion's: its
    // table's first rows, when no value of them is needed). The list is left
    // empty or as it was.
    void add(DeletedRows&& rows);

    // Carries out the planned deletions; returns how many rows were deleted in
    // all (cascaded ones included). To be called inside a unit of work.
    size_t apply();

    // Rows planned so far, in all tables.
    size_t plannedCount() const;

private:
    struct TablePlan {
        DeletedRows deleted;       // the rows planned, with the values kept
        RowSet planned;            // the same rows, for "already planned?"
        bool idsAscending = false; // planned not made yet: deleted.ids are ascending, each once
        std::vector<bool> wanted;  // per column of the table: decoded while planning
        size_t order = 0;          // when the table joined the plan
    };
    struct Reference {
        const Relationship* relationship;
        uint32_t referringTable;
        RowId referringRow;
    };

    TablePlan& planFor(const std::shared_ptr<const TableDef>& table, size_t rowsComing);
    // Throws unless every referring row of a refusing relationship is planned.
    void checkRefusals() const;
    static bool isPlanned(const TablePlan& plan, RowId id);
    // Error "record is deleted" when the row was deleted already.
    void refuseIfDeleted(const TableDef& table, RowId id) const;
    const std::vector<Relationship>& relationshipsTo(const TableDef& table);
    void applyTable(TablePlan& plan);

    DeletionContext& context_;
    std::map<uint32_t, TablePlan> plans_;  // by TDEF page
    std::vector<Reference> refusals_;      // referring rows that must be in the plan by the end
};

}  // namespace jet
