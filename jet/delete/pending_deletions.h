// The rows a unit of work has deleted, waiting for the unit to commit.
//
// A deletion inside a unit of work (row_deletion.h) takes its rows out of
// the statement layer's view at once: recordsets, selections and equality
// lookups no longer see them (Session::wasDeleted). The file's pages
// change when the unit commits: apply() then makes every change the rows'
// deletion needs, all tables together, so that a loop that deletes one row
// at a time through a recordset costs about what deleting the same rows
// with one statement costs: each data page written once, one
// pass over each index. Until then the file still holds the rows, with their
// index entries: it stays consistent whenever it is read.
//
// apply() stages the index entry removals of every table first (nothing
// written; a refusal or a missing entry throws here), then, table by table
// in the order the tables' rows were deleted (rows that refer to others are
// deleted first), writes the rows' data-page part and then their index
// entries. It forgets the rows, also when it throws.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "jet/delete/deleted_rows.h"
#include "jet/format/row_set.h"

namespace jet {

class PageFile;

class PendingDeletions {
public:
    // Keeps the rows of one table (and their index columns, where given).
    // The second form may take the rows' lists instead of copying them.
    void add(const DeletedRows& rows);
    void add(DeletedRows&& rows);
    // One row of `table`, without values: what add() does for a one-row
    // list with no columns kept, without the list (a recordset's loop gives
    // its rows so, one at a time).
    void addOne(const std::shared_ptr<const TableDef>& table, RowId id);

    // True when the row was given to add() since this object was made,
    // whether apply() has written its deletion yet or not (rows are never
    // added to a table, so a row once deleted stays deleted).
    bool deleted(uint32_t tdefPage, RowId id) const;
    // The same rows of one table as a set (nullptr: none yet); it stays
    // valid, and follows later adds, while this object lives.
    const RowSet* deletedRows(uint32_t tdefPage) const;
    bool empty() const { return tables_.empty(); }

    // `undoable`: a rollback undoes the writes (the unit runs under the
    // rollback journal), so each table's data pages are checked as they
    // are marked, each read once (deleteRowDataUndoable, row_deleter.h).
    void apply(PageFile& file, bool undoable);
    // Forgets the rows waiting (a rolled-back unit: the file holds them again).
    void clear();

    // For the rollback journal: the rows added since the last settle(),
    // waiting or already applied, are the unit's. settle() says the unit
    // committed (they are deleted for good); giveBack() says it was rolled
    // back (they are all in the file again, none is waiting).
    void settle()
    {
        applied_.clear();
        forgetRecent();
    }
    void giveBack();

private:
    struct Table {
        DeletedRows rows;
        size_t order = 0;  // when its first rows came
    };
    // The waiting rows of the table, made if needed.
    Table& tableFor(const std::shared_ptr<const TableDef>& table);
    static void fitColumns(DeletedRows& kept, const DeletedRows& rows);

    // Where the rows of a table go, kept at hand for the tables rows came to
    // last: a loop over two recordsets gives one row at a time, alternating
    // between two tables. Forgotten whenever tables_ loses elements.
    struct Recent {
        uint32_t tdefPage = 0;
        Table* table = nullptr;  // nullptr: unused
        RowSet* gone = nullptr;
    };
    // The entry of the table, made if needed; the caller fits the index
    // columns kept to what it adds.
    Recent& recentFor(const std::shared_ptr<const TableDef>& table);
    void forgetRecent() { recent_ = {}; }

    std::array<Recent, 2> recent_;
    size_t recentNext_ = 0;  // the entry to reuse next
    std::map<uint32_t, Table> tables_;  // by TDEF page, waiting for apply()
    std::map<uint32_t, RowSet> gone_;   // by TDEF page, every row given to add()
    mutable uint32_t lastAsked_ = 0;    // deleted(): the table asked about last (0: none)
    mutable const RowSet* lastGone_ = nullptr;  // and its set in gone_
    // The rows apply() wrote since settle(), their lists kept as they were
    // waiting (values dropped): with the rows still waiting in tables_, the
    // rows a unit gives back. Kept rather than listed again as rows come,
    // since only a unit given back walks them.
    std::vector<Table> applied_;
};

}  // namespace jet
