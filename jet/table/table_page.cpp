/*
 * Checks a page buffer's size, type byte and owner field against the table, then builds the
 * DataPage and has it check its offset table, so that any failure becomes a CorruptError naming
 * the file, the page and the table.
 */
#include "jet/table/table_page.h"

#include "jet/format/error.h"

namespace jet {

DataPage tableDataPage(const Format& format, std::span<const uint8_t> bytes, const std::string& file,
                       const TableDef& table, uint32_t pageNumber)
{
    const auto corrupt = [&](const std::string& what) { return CorruptError(what, file, pageNumber, table.name); };
    if (bytes.size() != format.pageSize)
        throw corrupt("page buffer of " + std::to_string(bytes.size()) + " bytes");
    const uint8_t type = bytes[format.dataPage.typeOffset];
    if (type != static_cast<uint8_t>(PageType::Data))
        throw corrupt("the table's page is not a data page (type byte " + std::to_string(type) + ")");
    // The owner must equal the first page of the table's TDEF chain, the page that identifies the
    // table.
    const uint32_t owner = loadU32(bytes.data() + format.dataPage.ownerOffset);
    if (owner != table.tdefPage)
        throw corrupt("the table's data page belongs to the table defined on page " + std::to_string(owner) +
                      ", not to this one (page " + std::to_string(table.tdefPage) + ")");
    // Errors raised by DataPage itself are thrown again with their message kept and this table's
    // name added.
    try {
        DataPage page(format, bytes, file, pageNumber);
        page.checkRowTable();
        return page;
    } catch (const CorruptError& e) {
        throw corrupt(e.message());
    }
}

}  // namespace jet
