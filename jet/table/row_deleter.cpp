#include "jet/table/row_deleter.h"

#include <algorithm>

#include "jet/format/bytes.h"
#include "jet/format/error.h"
#include "jet/storage/data_page.h"
#include "jet/storage/page_file.h"
#include "jet/table/table_scan.h"

namespace jet {

namespace {

RowId rowIdOf(RowId id) { return id; }
RowId rowIdOf(uint32_t pointer) { return RowId::fromPointer(pointer); }

// Sets 0xC000 on the slots named by `slots` (RowIds, or row pointers as
// RowId::toPointer gives them; ascending), one read and one write per page.
template <class Slot>
void markDeleted(PageFile& file, std::span<const Slot> slots, const std::string& table)
{
    const Format& format = file.format();
    std::vector<uint8_t> page(file.pageSize());
    for (size_t i = 0; i < slots.size();) {
        const uint32_t number = rowIdOf(slots[i]).page;
        file.read(number, page);
        const DataPage view(format, page, file.path(), number);
        if (view.type() != static_cast<uint8_t>(PageType::Data))
            throw CorruptError("not a data page, where a row of the table was to be deleted", file.path(), number,
                               table);
        for (; i < slots.size() && rowIdOf(slots[i]).page == number; ++i) {
            const uint8_t slot = rowIdOf(slots[i]).row;
            if (slot >= view.rowCount())
                view.fail("row " + std::to_string(slot) + " past the offset table");
            uint8_t* entry = page.data() + format.dataPage.rowTableOffset + 2u * slot;
            storeU16(entry, static_cast<uint16_t>(loadU16(entry) | kRowDeletedMark));
        }
        file.write(number, page);
    }
}

bool hasLongValueColumns(const TableDef& table)
{
    for (const ColumnDef& column : table.columns)
        if (column.isLongValue())
            return true;
    return false;
}

// The checks of each row before its slot is marked: given once, a live row
// of the table; its overflow target and LVAL rows are listed in `other`.
struct RowDataChecks {
    RowDataChecks(PageFile& file, const TableDef& table, std::span<const RowId> sorted, std::vector<uint32_t>& other)
        : file(file), table(table), sorted(sorted), other(other), longValues(hasLongValueColumns(table)),
          reader(file, table)
    {
    }

    void check(size_t i)
    {
        const RowId id = sorted[i];
        if (i > 0 && sorted[i - 1] == id)
            throw NotFoundError("row " + std::to_string(id.row) + " is to be deleted twice", file.path(), id.page,
                                table.name);
        const std::optional<RowLocation> where = reader.locate(id);
        if (!where)
            throw NotFoundError("record is deleted: row " + std::to_string(id.row) +
                                    " is not a live row of the table",
                                file.path(), id.page, table.name);
        if (where->data != where->header)
            other.push_back(where->data.toPointer());
        if (!longValues)
            return;
        const std::span<const uint8_t> bytes = *reader.rowBytes(id);
        for (const auto field : reader.codec().longValueFields(bytes, id))
            for (RowId lval : reader.longValues().rowsOf(field, table.name, id))
                other.push_back(lval.toPointer());
    }

    PageFile& file;
    const TableDef& table;
    std::span<const RowId> sorted;
    std::vector<uint32_t>& other;
    const bool longValues;
    RowReader reader;
};

// deleteRowData() and deleteRowDataUndoable(): `checkFirst` picks the order
// of checks and writes.
std::vector<std::vector<Value>> removeRowData(PageFile& file, const TableDef& table, std::span<const RowId> rows,
                                              bool keepValues, bool checkFirst)
{
    if (!file.writable())
        throw UnsupportedError("the database is open read-only", file.path(), std::nullopt, table.name);

    // The rows are taken in page order (callers mostly give them so). With
    // checkFirst everything is read and checked before the first write;
    // otherwise (no values kept then) each page's rows are checked just
    // before that page is marked.
    std::vector<RowId> sortedCopy;
    std::span<const RowId> sorted = rows;
    if (!std::is_sorted(rows.begin(), rows.end())) {
        sortedCopy.assign(rows.begin(), rows.end());
        std::sort(sortedCopy.begin(), sortedCopy.end());
        sorted = sortedCopy;
    }
    // The header slots are the rows themselves, `sorted`.
    std::vector<uint32_t> otherSlots;  // overflow targets and LVAL rows
    RowDataChecks checks(file, table, sorted, otherSlots);
    if (checkFirst) {
        for (size_t i = 0; i < sorted.size(); ++i)
            checks.check(i);
    } else {
        // Each page's rows checked, then the page marked: read once.
        for (size_t i = 0; i < sorted.size();) {
            const size_t first = i;
            for (; i < sorted.size() && sorted[i].page == sorted[first].page; ++i)
                checks.check(i);
            markDeleted(file, sorted.subspan(first, i - first), table.name);
        }
    }
    RowReader& reader = checks.reader;
    std::vector<std::vector<Value>> before;
    if (keepValues) {
        before.reserve(rows.size());
        for (RowId id : rows)
            before.push_back(*reader.read(id));
    }
    if (rows.empty())
        return before;

    std::sort(otherSlots.begin(), otherSlots.end());
    if (checkFirst)
        markDeleted(file, sorted, table.name);
    markDeleted(file, std::span<const uint32_t>(otherSlots), table.name);

    std::vector<uint8_t> page = file.read(table.tdefPage);
    uint8_t* count = page.data() + file.format().tdef.rowCountOffset;
    const uint32_t stored = loadU32(count);
    storeU32(count, stored > rows.size() ? stored - static_cast<uint32_t>(rows.size()) : 0);
    file.write(table.tdefPage, page);
    return before;
}

}  // namespace

std::vector<std::vector<Value>> deleteRowData(PageFile& file, const TableDef& table, std::span<const RowId> rows,
                                              bool keepValues)
{
    return removeRowData(file, table, rows, keepValues, true);
}

void deleteRowDataUndoable(PageFile& file, const TableDef& table, std::span<const RowId> rows)
{
    removeRowData(file, table, rows, false, false);
}

}  // namespace jet
