#include "jet/table.h"

#include "jet/database.h"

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

}  // namespace jet
