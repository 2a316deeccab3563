#include "jet/index_maintenance.h"

#include "jet/error.h"
#include "jet/page_file.h"

namespace jet {

void removeIndexEntries(PageFile& file, const TableDef& table, const std::map<RowId, std::vector<Value>>& rows)
{
    if (!rows.empty() && !table.realIndexes.empty())
        throw UnsupportedError("removing index entries is not available yet", file.path(), std::nullopt, table.name);
}

}  // namespace jet
