// Helpers for the index tests: opening a real test file (or a writable copy
// of it) and finding a table's real index by a logical index name.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "jet/database.h"
#include "jet/format/error.h"
#include "jet/table/table_def.h"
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

