/*
 * Deletes rows from a table's data pages in two phases: every row is first located and checked,
 * and only then are pages written. For each row the header slot, any overflow target, and each
 * long-value row named by its long-value fields are grouped by page. markDeleted sets the deleted
 * flag in those offset-table entries, reading and writing each page once. Last, the row count on
 * the table's first definition page drops by the number of rows deleted.
 */
#include "jet/row_deleter.h"

#include <map>
#include <set>

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/error.h"
#include "jet/page_file.h"
#include "jet/row_set.h"
#include "jet/table_scan.h"

namespace jet {

namespace {

using SlotsByPage = std::map<uint32_t, std::vector<uint8_t>>;  // slots of each page

// Sets 0xC000 on the given slots, one read and one write per page.
void markDeleted(PageFile& file, const SlotsByPage& slots, const std::string& table)
{
    const Format& format = file.format();
    std::vector<uint8_t> page(file.pageSize());
    for (const auto& [number, rows] : slots) {
        file.read(number, page);
        const DataPage view(format, page, file.path(), number);
        // Only a data page has the offset table the flags are written into.
        if (view.type() != static_cast<uint8_t>(PageType::Data))
            throw CorruptError("not a data page, where a row of the table was to be deleted", file.path(), number,
                               table);
        for (uint8_t slot : rows) {
            uint8_t* entry = page.data() + format.dataPage.rowTableOffset + 2u * slot;
            if (slot >= view.rowCount())
                view.fail("row " + std::to_string(slot) + " past the offset table");
            // The OR keeps the stored offset and any other flag, and flagging a slot twice changes
            // nothing.
            storeU16(entry, static_cast<uint16_t>(loadU16(entry) | kRowDeletedMark));
        }
        file.write(number, page);
    }
}

}  // namespace

// Returns each row's values as they were before deletion, in the order of rows, only when
// keepValues is set; otherwise the vector is empty.
std::vector<std::vector<Value>> deleteRowData(PageFile& file, const TableDef& table, std::span<const RowId> rows,
                                              bool keepValues)
{
    if (!file.writable())
        throw UnsupportedError("the database is open read-only", file.path(), std::nullopt, table.name);

    // Everything is read and checked before the first write.
    std::vector<std::vector<Value>> before;
    before.reserve(keepValues ? rows.size() : 0);
    SlotsByPage tableSlots;
    SlotsByPage longValueSlots;
    RowSet seen;
    RowReader reader(file, table);
    // Any bad row throws inside this loop, before markDeleted runs, so a failed call writes
    // nothing.
    for (RowId id : rows) {
        if (!seen.insert(id))
            throw NotFoundError("row " + std::to_string(id.row) + " is to be deleted twice", file.path(), id.page,
                                table.name);
        const std::optional<RowLocation> where = reader.locate(id);
        if (!where)
            throw NotFoundError("record is deleted: row " + std::to_string(id.row) +
                                    " is not a live row of the table",
                                file.path(), id.page, table.name);
        tableSlots[where->header.page].push_back(where->header.row);
        if (where->data != where->header)
            tableSlots[where->data.page].push_back(where->data.row);
        const std::span<const uint8_t> bytes = *reader.rowBytes(id);
        // Long-value rows owned by the row are found through its in-row references and are flagged
        // together with it.
        for (const auto field : reader.codec().longValueFields(bytes, id))
            for (RowId lval : reader.longValues().rowsOf(field, table.name, id))
                longValueSlots[lval.page].push_back(lval.row);
        if (keepValues)
            before.push_back(*reader.read(id));
    }
    // An empty request returns before any page is written.
    if (rows.empty())
        return before;

    markDeleted(file, tableSlots, table.name);
    markDeleted(file, longValueSlots, table.name);

    std::vector<uint8_t> page = file.read(table.tdefPage);
    uint8_t* count = page.data() + file.format().tdef.rowCountOffset;
    const uint32_t stored = loadU32(count);
    // Clamped at zero, so a stored count lower than the rows deleted cannot wrap round.
    storeU32(count, stored > rows.size() ? stored - static_cast<uint32_t>(rows.size()) : 0);
    file.write(table.tdefPage, page);
    return before;
}

}  // namespace jet
