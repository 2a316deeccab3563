#include "jet/row_data_eraser.h"

#include <map>
#include <vector>

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/error.h"
#include "jet/page_file.h"
#include "jet/table_scan.h"

namespace jet {

void eraseRowData(PageFile& file, const TableDef& table, std::span<const RowId> rows)
{
    if (rows.empty())
        return;
    const Format& format = file.format();
    // Slots to flag, page by page: header slots and overflow targets.
    std::map<uint32_t, std::vector<uint8_t>> slots;
    {
        RowReader reader(file, table);
        for (RowId id : rows) {
            const std::optional<RowLocation> where = reader.locate(id);
            if (!where)
                throw CorruptError("row " + std::to_string(id.row) + " is not a live row of the table", file.path(),
                                   id.page, table.name);
            slots[where->header.page].push_back(where->header.row);
            if (where->data != where->header)
                slots[where->data.page].push_back(where->data.row);
        }
    }
    std::vector<uint8_t> page(file.pageSize());
    for (const auto& [number, rowsOnPage] : slots) {
        file.read(number, page);
        const DataPage view(format, page, file.path(), number);  // checks the offset table fits
        for (uint8_t slot : rowsOnPage) {
            if (slot >= view.rowCount())
                view.fail("slot " + std::to_string(slot) + " past the offset table");
            uint8_t* entry = page.data() + format.dataPage.rowTableOffset + 2u * slot;
            storeU16(entry, static_cast<uint16_t>(loadU16(entry) | kRowDeletedMark));
        }
        file.write(number, page);
    }
    file.read(table.tdefPage, page);
    uint8_t* count = page.data() + format.tdef.rowCountOffset;
    const uint32_t before = loadU32(count);
    // A count already below the rows deleted (stale, as Access leaves those
    // of some system tables) stops at zero rather than wrapping round.
    storeU32(count, before > rows.size() ? before - static_cast<uint32_t>(rows.size()) : 0);
    file.write(table.tdefPage, page);
}

}  // namespace jet
