#include "jet/delete/index_maintenance.h"

#include <optional>

#include "jet/format/error.h"
#include "jet/index/index.h"
#include "jet/index/index_editor.h"
#include "jet/storage/page_file.h"

namespace jet {

namespace {

std::string indexName(const TableDef& table, const RealIndexDef& index)
{
    for (const LogicalIndexDef& logical : table.logicalIndexes)
        if (logical.realIndex == index.number)
            return logical.name;
    return "#" + std::to_string(index.number);
}

}  // namespace

// One pass over the leaves reads every leaf once; a descent reads about
// three pages. Past this share of the table, the pass is cheaper.
bool findEntriesByKey(size_t rows, const TableDef& table)
{
    return rows < 16 || rows * 64 < table.rowCount;
}

bool hasIgnoreNullsIndex(const TableDef& table)
{
    for (const RealIndexDef& index : table.realIndexes)
        if (index.ignoresNulls())
            return true;
    return false;
}

IndexRemoval::IndexRemoval(PageFile& file, const TableDef& table) : file_(&file), table_(&table) {}
IndexRemoval::~IndexRemoval() = default;
IndexRemoval::IndexRemoval(IndexRemoval&&) noexcept = default;

void IndexRemoval::stage(const DeletedRows& deleted)
{
    PageFile& file = *file_;
    const TableDef& table = *table_;
    if (deleted.ids.empty())
        return;
    const bool valuesKept = deleted.keeps(indexColumns(table));
    std::vector<Value> row;  // one row at full width
    std::optional<RowSet> everyRow;
    for (const RealIndexDef& index : table.realIndexes) {
        const IndexKeyLayout layout(file, table, index);
        const bool byKey = valuesKept && layout.canEncode() && findEntriesByKey(deleted.size(), table);
        if (!byKey && !(valuesKept && index.ignoresNulls())) {
            // Every row has an entry, found by row pointer: the rows as given.
            auto editor = std::make_unique<IndexEditor>(file, table, index);
            if (!everyRow) {  // once for all the table's indexes
                everyRow.emplace();
                for (const RowId& id : deleted.ids)
                    everyRow->insert(id);
            }
            const size_t staged = editor->stageRows(*everyRow);
            if (index.ignoresNulls() ? staged > deleted.size() : staged != deleted.size())
                throw CorruptError("index " + indexName(table, index) + " holds no entry for " +
                                       std::to_string(deleted.size() - staged) + " of the rows being deleted",
                                   file.path(), index.rootPage, table.name);
            editors_.push_back(std::move(editor));
            continue;
        }
        std::vector<RowId> byWalk;
        std::vector<std::pair<RowId, std::vector<uint8_t>>> byDescent;
        (byKey ? byDescent.reserve(deleted.size()) : byWalk.reserve(deleted.size()));
        size_t held = 0;  // rows the index has an entry for
        for (size_t i = 0; i < deleted.size(); ++i) {
            const RowId id = deleted.ids[i];
            if (valuesKept && (byKey || index.ignoresNulls())) {
                deleted.expand(i, row);
                if (layout.skipsRow(row))
                    continue;
            }
            ++held;
            if (!byKey) {
                byWalk.push_back(id);
                continue;
            }
            try {
                byDescent.emplace_back(id, layout.keyOf(row));
            } catch (const UnsupportedError&) {
                byWalk.push_back(id);  // a character without a sort code: find it by row pointer
            }
        }
        if (held == 0)
            continue;
        auto editor = std::make_unique<IndexEditor>(file, table, index);
        size_t staged = 0;
        for (const auto& [id, key] : byDescent) {
            if (editor->stageEntry(key, id))
                ++staged;
            else
                byWalk.push_back(id);  // stored under another key than ours: find it by row pointer
        }
        if (!byWalk.empty())
            staged += editor->stageRows(byWalk);
        // Without the values, an ignore-nulls index may rightly hold fewer.
        const bool exact = valuesKept || !index.ignoresNulls();
        if (exact ? staged != held : staged > held)
            throw CorruptError("index " + indexName(table, index) + " holds no entry for " +
                                   std::to_string(held - staged) + " of the rows being deleted",
                               file.path(), index.rootPage, table.name);
        editors_.push_back(std::move(editor));
    }
}

void IndexRemoval::commit()
{
    for (const auto& editor : editors_)
        editor->commit();
    editors_.clear();
}

}  // namespace jet
