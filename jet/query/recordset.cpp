#include "jet/query/recordset.h"

#include <algorithm>

#include "jet/format/error.h"
#include "jet/query/lookup_tables.h"
#include "jet/query/session.h"
#include "jet/table/table_scan.h"

namespace jet {

namespace {

// Below this many selected rows, a recordset that commits its own unit
// hands over the values of the rows it deletes (Session::deleteRow).
constexpr size_t kFewRows = 16;

}  // namespace

Recordset::Recordset(Session& session, const PreparedStatement& statement)
    : session_(session), table_(statement.table)
{
    Selection selection = select(session_, statement);
    rows_ = std::move(selection.rows);
    selectedValues_ = std::move(selection.values);
    liveAt_ = session_.deletionCount();  // the selection holds live rows only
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
    session_.giveBackRowList(std::move(rows_));
}

void Recordset::close()
{
    if (inWork_) {
        inWork_ = false;
        session_.commitWork();
    }
}

void Recordset::settle(size_t from)
{
    currentDeleted_ = false;
    loaded_ = false;
    values_.clear();
    forgetFields();
    // This database is the file's only writer and rows are only ever deleted:
    // a selected row it has not deleted is still there, with the same values.
    const bool unchanged = session_.deletionCount() == liveAt_;
    for (position_ = from; position_ < rows_.size(); ++position_) {
        if (!(unchanged && position_ >= liveFrom_) &&
            session_.wasDeleted(table_->tdefPage, rows_[position_]))
            continue;
        if (!selectedValues_.empty()) {
            values_ = selectedValues_[position_];
            loaded_ = true;
        }
        return;
    }
    close();  // at EOF the work of this recordset is done
}

const std::vector<Value>& Recordset::load() const
{
    requireCurrent();
    if (!loaded_) {
        std::optional<std::vector<Value>> row = session_.lookupTables().reader(table_).read(rows_[position_]);
        if (!row)
            throw Error("the current record is deleted", session_.path(), rows_[position_].page,
                        table_->name);
        values_ = std::move(*row);
        loaded_ = true;
    }
    return values_;
}

void Recordset::moveFirst()
{
    settle(0);
    bof_ = eof();
}

void Recordset::moveNext()
{
    if (eof())
        throw Error("no current record: the recordset is past its last row", session_.path(), std::nullopt,
                    table_->name);
    bof_ = false;
    settle(position_ + 1);
}

void Recordset::requireCurrent() const
{
    if (eof())
        throw Error("no current record", session_.path(), std::nullopt, table_->name);
    if (currentDeleted_)
        throw Error("the current record is deleted", session_.path(), rows_[position_].page,
                    table_->name);
}

void Recordset::deleteCurrent()
{
    requireCurrent();
    if (!inWork_) {
        ownsUnit_ = !session_.inWork();
        session_.beginWork();
        inWork_ = true;
    }
    if (ownsUnit_ && rows_.size() < kFewRows)
        load();
    const uint64_t before = session_.deletionCount();
    const bool knownLive = liveAt_ == before && position_ >= liveFrom_;
    session_.deleteRow(table_, rows_[position_], loaded_ ? &values_ : nullptr, knownLive);
    // When the current row was the only one to go, the rows after it are
    // as live as they were.
    if (knownLive && session_.deletionCount() == before + 1) {
        liveAt_ = before + 1;
        liveFrom_ = position_ + 1;
    }
    currentDeleted_ = true;
    loaded_ = false;
    values_.clear();
    forgetFields();
}

const std::vector<Value>& Recordset::values() const
{
    return load();
}

void Recordset::forgetFields()
{
    if (fieldsRead_) {
        std::fill(fieldRead_.begin(), fieldRead_.end(), false);
        fieldsRead_ = false;
    }
}

const Value& Recordset::field(std::string_view column) const
{
    const size_t at = columnPosition(session_, *table_, column);
    if (loaded_)
        return values_[at];
    // Only the column asked for is decoded: the purge reads one number of
    // each invoice, and the rest of the row (memos among it) is not needed.
    requireCurrent();
    const TableDef& table = *table_;
    if (fields_.size() != table.columns.size()) {
        fields_.assign(table.columns.size(), Value());
        fieldRead_.assign(table.columns.size(), false);
    }
    if (!fieldRead_[at]) {
        RowReader& reader = session_.lookupTables().reader(table_);
        const RowId id = rows_[position_];
        const std::optional<std::span<const uint8_t>> bytes = reader.rowBytes(id);
        if (!bytes)
            throw Error("the current record is deleted", session_.path(), id.page, table.name);
        fields_[at] = reader.codec().decodeColumn(*bytes, id, at, reader.longValues());
        fieldRead_[at] = true;
        fieldsRead_ = true;
    }
    return fields_[at];
}

RowId Recordset::currentRow() const
{
    if (eof())
        throw Error("no current record", session_.path(), std::nullopt, table_->name);
    return rows_[position_];
}

}  // namespace jet
