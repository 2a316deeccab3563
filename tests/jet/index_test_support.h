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

// `jet-tool check`'s output without its "warning: " lines (a page marked
// used that nothing uses is no damage): "ok\n" for a consistent file.
inline std::string withoutWarnings(const std::string& out)
{
    std::string kept;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end + 1;
        if (out.compare(at, 9, "warning: ") != 0)
            kept += out.substr(at, end - at);
        at = end;
    }
    return kept;
}

}  // namespace indextest

