// A recordset: the rows one selection statement selected in a Session, with
// a current position (open, test EOF and BOF, move first, delete, move next,
// read fields).
//
//   - After the statement runs, BOF and EOF are both true exactly when it
//     selected nothing; otherwise the first selected row is current and both
//     are false.
//   - moveFirst() makes the first selected row that is still in the table
//     current (BOF and EOF become true if none is left).
//   - moveNext() moves to the next selected row still in the table after the
//     current or deleted one; past the last one EOF becomes true. Rows that
//     left the table since the statement ran (deleted through another
//     recordset, or by a cascade) are passed over. Calling it at EOF is an
//     Error ("no current record").
//   - deleteCurrent() removes the current row from its table at once, with
//     what its relationships cascade to (Session::deleteRow): no recordset,
//     statement or lookup sees it again. It leaves the position on it with
//     EOF false; reading its fields then fails ("the current record is
//     deleted").
//   - field(name) is a column of the current row, by name ignoring letter
//     case; NotFoundError for a column the table lacks. The row is read the
//     first time one of its fields is asked for, and only that column decoded.
//
// Deletions made through a recordset form one unit of work (the database's
// beginWork/commitWork), opened at its first deletion and committed when the
// recordset reaches EOF or is destroyed: then the pages change, all rows
// together, and are on disk. A unit opened while another recordset's is open
// joins it, so rows deleted through a second recordset inside the loop of a
// first are written with the first one's, at the end of its loop. A
// recordset of few rows whose unit is its own reads each row it deletes
// whole, so that its commit finds their index entries by key.
//
// The Session must outlive the recordset. Not thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "jet/format/row_id.h"
#include "jet/format/value.h"
#include "jet/query/query.h"

namespace jet {

class Session;

class Recordset {
public:
    // Runs the statement (selectRows) and stands on the first selected row.
    Recordset(Session& session, const PreparedStatement& statement);
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    bool eof() const { return position_ >= rows_.size(); }
    bool bof() const { return bof_; }

    void moveFirst();
    void moveNext();
    void deleteCurrent();

    const Value& field(std::string_view column) const;
    // Every value of the current row, in the table's column order.
    const std::vector<Value>& values() const;
    RowId currentRow() const;

    // How many rows the statement selected (deleted ones included).
    size_t selectedCount() const { return rows_.size(); }
    const TableDef& table() const { return *table_; }

    // Commits the unit of work of this recordset's deletions, if one is open.
    void close();

private:
    // Stands on the first live row at or after `from`; EOF when none.
    void settle(size_t from);
    void requireCurrent() const;
    // The current row's values, read now if they were not yet.
    const std::vector<Value>& load() const;
    // A new current row: no field of it read yet (the room stays).
    void forgetFields();

    Session& session_;
    // The statement is needed only to select: its table is all that is kept.
    std::shared_ptr<const TableDef> table_;
    std::vector<RowId> rows_;
    std::vector<std::vector<Value>> selectedValues_;  // per row when the selection read them whole
    size_t position_ = 0;
    bool bof_ = false;
    bool currentDeleted_ = false;
    mutable std::vector<Value> values_;
    mutable bool loaded_ = false;
    mutable std::vector<Value> fields_;    // single columns read by field() while not loaded_
    mutable std::vector<bool> fieldRead_;  // which of fields_ hold the current row's value
    mutable bool fieldsRead_ = false;      // some of fieldRead_ is set
    bool inWork_ = false;
    bool ownsUnit_ = false;  // its unit is the outermost one: it commits at close()
    // While the session's deletionCount() stands at liveAt_, the selected
    // rows from liveFrom_ on are live: settle() does not ask for them.
    uint64_t liveAt_ = 0;
    size_t liveFrom_ = 0;
};

}  // namespace jet
