// Helpers for the index tests: opening a real test file (or a writable copy
// of it) and finding a table's real index by a logical index name.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "jet/database.h"
#include "jet/error.h"
#include "jet/table_def.h"
#include "tests/support/testdata.h"

namespace indextest {

// The real index behind the logical index `name` of `table`.
inline const jet::RealIndexDef& realIndexNamed(const jet::TableDef& table, const std::string& name)
{
    for (const jet::LogicalIndexDef& l : table.logicalIndexes)
        if (l.name == name)
            if (const jet::RealIndexDef* r = table.realIndex(l.realIndex))
                return *r;
    throw jet::NotFoundError("no index " + name + " on " + table.name);
}

// A copy of a test file in `dir`, writable.
inline std::filesystem::path copyOf(const std::filesystem::path& data, const std::string& file,
                                    const testsupport::TempDir& dir)
{
    const std::filesystem::path target = dir.path() / file;
    std::filesystem::copy_file(data / file, target);
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return target;
}

}  // namespace indextest

#include <vector>

#include "jet/bytes.h"
#include "jet/format.h"
#include "jet/page_file.h"

namespace indextest {

// The data-page half of a row deletion, as Access writes it: the header
// slot flagged 0xC000 and the TDEF row count lowered. (Enough for the index
// tests; the engine's own row deletion lives with the table code.)
inline void markRowsDeleted(jet::PageFile& file, const jet::TableDef& table, const std::vector<jet::RowId>& rows)
{
    const jet::Format& f = file.format();
    for (const jet::RowId& row : rows) {
        std::vector<uint8_t> page = file.read(row.page);
        uint8_t* slot = page.data() + f.dataPage.rowTableOffset + 2 * row.row;
        jet::storeU16(slot, uint16_t(jet::loadU16(slot) | jet::kRowDeletedMark));
        file.write(row.page, page);
    }
    std::vector<uint8_t> tdef = file.read(table.tdefPage);
    uint8_t* count = tdef.data() + f.tdef.rowCountOffset;
    jet::storeU32(count, jet::loadU32(count) - uint32_t(rows.size()));
    file.write(table.tdefPage, tdef);
}

}  // namespace indextest
