/*
 * Delegates each call of the handle: scans go to TableScan, reads to a fresh RowReader, and
 * deletions to jet::deleteRowData, after which the shared definition's row count is lowered to
 * match the disk.
 */
#include "jet/table/table.h"

#include "jet/storage/page_file.h"
#include "jet/table/row_deleter.h"

namespace jet {

Table::Table(PageFile& file, std::shared_ptr<TableDef> def) : file_(&file), def_(std::move(def)) {}

TableScan Table::scan(std::vector<bool> wanted) const
{
    return TableScan(*file_, def_, std::move(wanted));
}

std::optional<std::vector<Value>> Table::readRow(RowId id) const
{
    RowReader reader(*file_, *def_);
    return reader.read(id);
}

std::vector<Value> Table::deleteRowData(RowId id) const
{
    return std::move(deleteRowData(std::span<const RowId>(&id, 1)).front());
}

std::vector<std::vector<Value>> Table::deleteRowData(std::span<const RowId> ids) const
{
    auto before = jet::deleteRowData(*file_, *def_, ids);
    const auto count = static_cast<uint32_t>(ids.size());
    // Clamped at 0 like the stored count, so a definition whose count is already too low cannot
    // wrap around.
    def_->rowCount = def_->rowCount > count ? def_->rowCount - count : 0;
    return before;
}

}  // namespace jet
