/*
 * Walks the row ids a prepared statement selected when the recordset was built, keeping the values
 * of one current row. settle() moves to the first row at or after a position that is neither
 * pending deletion nor unreadable, and closes at the end. The first deleteCurrent() opens a unit
 * of work, which close() commits.
 */
#include "jet/recordset.h"

#include "jet/database.h"
#include "jet/error.h"
#include "jet/lookup_tables.h"
#include "jet/table_scan.h"

namespace jet {

Recordset::Recordset(Database& database, PreparedStatement statement)
    : database_(database), statement_(std::move(statement))
{
    rows_ = selectRows(database_, statement_);
    // BOF is set here only for an empty selection; a selection whose rows are all skipped starts
    // at EOF but not BOF.
    bof_ = rows_.empty();
    settle(0);
}

Recordset::~Recordset()
{
    try {
        close();
    } catch (const Error&) {
        // A destructor cannot report; the database's own flush at close retries.
    }
}

void Recordset::close()
{
    if (inWork_) {
        inWork_ = false;
        database_.commitWork();
    }
}

void Recordset::settle(size_t from)
{
    currentDeleted_ = false;
    values_.clear();
    RowReader& reader = database_.lookupTables().reader(statement_.table);
    for (position_ = from; position_ < rows_.size(); ++position_) {
        // Rows pending deletion are passed over, as are rows the reader returns nothing for.
        if (database_.isDeletionPending(statement_.table->tdefPage, rows_[position_]))
            continue;
        std::optional<std::vector<Value>> row = reader.read(rows_[position_]);
        if (row) {
            values_ = std::move(*row);
            return;
        }
    }
    close();  // at EOF the work of this recordset is done
}

void Recordset::moveFirst()
{
    settle(0);
    // After moveFirst, BOF holds exactly when no readable row remains.
    bof_ = eof();
}

void Recordset::moveNext()
{
    if (eof())
        throw Error("no current record: the recordset is past its last row", database_.path(), std::nullopt,
                    statement_.table->name);
    bof_ = false;
    settle(position_ + 1);
}

void Recordset::requireCurrent() const
{
    if (eof())
        throw Error("no current record", database_.path(), std::nullopt, statement_.table->name);
    if (currentDeleted_)
        throw Error("the current record is deleted", database_.path(), rows_[position_].page,
                    statement_.table->name);
}

void Recordset::deleteCurrent()
{
    requireCurrent();
    // Only the first deletion begins work, so close() commits it once.
    if (!inWork_) {
        database_.beginWork();
        inWork_ = true;
    }
    database_.deleteRow(statement_.table, rows_[position_]);
    currentDeleted_ = true;
    values_.clear();
}

const std::vector<Value>& Recordset::values() const
{
    requireCurrent();
    return values_;
}

const Value& Recordset::field(std::string_view column) const
{
    const size_t at = columnPosition(database_, *statement_.table, column);
    requireCurrent();
    return values_[at];
}

RowId Recordset::currentRow() const
{
    // Unlike values(), this still answers for a deleted current row.
    if (eof())
        throw Error("no current record", database_.path(), std::nullopt, statement_.table->name);
    return rows_[position_];
}

}  // namespace jet
