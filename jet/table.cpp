/*
 * Table binds a database to a shared table definition and builds a fresh reader over the
 * database's page file for each scan or row read.
 */
#include "jet/table.h"

#include "jet/database.h"
#include "jet/row_deleter.h"

namespace jet {

Table::Table(Database& database, std::shared_ptr<const TableDef> def) : database_(&database), def_(std::move(def)) {}

TableScan Table::scan(std::vector<bool> wanted) const
{
    return TableScan(database_->pageFile(), def_, std::move(wanted));
}

std::optional<std::vector<Value>> Table::readRow(RowId id) const
{
    RowReader reader(database_->pageFile(), *def_);
    return reader.read(id);
}

std::vector<Value> Table::deleteRowData(RowId id) const
{
    return std::move(deleteRowData(std::span<const RowId>(&id, 1)).front());
}

std::vector<std::vector<Value>> Table::deleteRowData(std::span<const RowId> ids) const
{
    auto before = jet::deleteRowData(database_->pageFile(), *def_, ids);
    // The count is reported only after the deletion returns, so a deletion that throws changes no
    // count.
    database_->rowsDeleted(def_->tdefPage, static_cast<uint32_t>(ids.size()));
    return before;
}

}  // namespace jet
