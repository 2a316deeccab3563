/*
 * Reads the system object table into a flat list of entries and answers table lookups from that
 * list. read finds the five needed columns by name, scans only those, and converts each row while
 * tolerating nulls. userTables and findTable then filter the entries in their stored order.
 */
#include "jet/table/catalog.h"

#include "jet/format/error.h"
#include "jet/format/text_codec.h"
#include "jet/storage/page_file.h"
#include "jet/table/table_def.h"
#include "jet/table/table_scan.h"

namespace jet {

Catalog Catalog::read(const PageFile& file)
{
    const TableDef def = TableDef::read(file, kMSysObjectsPage, "MSysObjects");
    const char* names[] = {"Id", "ParentId", "Name", "Type", "Flags"};
    size_t index[5];
    // Only the five named columns are decoded by the scan; all others stay unwanted.
    std::vector<bool> wanted(def.columns.size(), false);
    for (int k = 0; k < 5; ++k) {
        const ColumnDef* c = def.findColumn(names[k]);
        if (!c)
            throw CorruptError(std::string("MSysObjects has no column ") + names[k], file.path(), kMSysObjectsPage,
                               "MSysObjects");
        index[k] = c->position;
        wanted[c->position] = true;
    }
    Catalog catalog;
    TableScan scan(file, def, wanted);
    while (scan.next()) {
        const std::vector<Value>& v = scan.values();
        auto integer = [&](int k) -> int64_t {
            const Value& value = v[index[k]];
            // A null integer column reads as 0, so a missing ParentId or Flags means zero rather
            // than an error.
            if (value.isNull())
                return 0;
            if (value.type() != ColumnType::Long && value.type() != ColumnType::Integer &&
                value.type() != ColumnType::Byte)
                throw CorruptError(std::string("MSysObjects column ") + names[k] + " is not an integer", file.path(),
                                   scan.rowId().page, "MSysObjects");
            return value.asInt();
        };
        CatalogEntry e;
        e.id = static_cast<int32_t>(integer(0));
        e.parentId = static_cast<int32_t>(integer(1));
        const Value& name = v[index[2]];
        // A null or non-text Name leaves the entry's name empty instead of failing.
        if (!name.isNull() && name.type() == ColumnType::Text)
            e.name = name.asText();
        e.type = static_cast<int16_t>(integer(3));
        e.flags = static_cast<uint32_t>(integer(4));
        catalog.entries_.push_back(std::move(e));
    }
    return catalog;
}

std::vector<const CatalogEntry*> Catalog::userTables() const
{
    std::vector<const CatalogEntry*> out;
    for (const CatalogEntry& e : entries_)
        if (e.isUserTable())
            out.push_back(&e);
    return out;
}

const CatalogEntry* Catalog::findTable(std::string_view name) const
{
    // Both sides go through foldName, so "customers" finds "Customers"; the first matching table
    // in catalog order wins.
    const std::string folded = foldName(name);
    for (const CatalogEntry& e : entries_)
        if (e.isTable() && foldName(e.name) == folded)
            return &e;
    return nullptr;
}

}  // namespace jet
