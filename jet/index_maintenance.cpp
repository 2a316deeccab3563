#include "jet/index_maintenance.h"

#include <memory>

#include "jet/error.h"
#include "jet/index.h"
#include "jet/index_editor.h"
#include "jet/page_file.h"

namespace jet {

namespace {

// One pass over the leaves reads every leaf once; a descent reads about
// three pages. Past this share of the table, the pass is cheaper.
bool walkLeaves(size_t rows, const TableDef& table)
{
    return rows >= 16 && rows * 64 >= table.rowCount;
}

std::string indexName(const TableDef& table, const RealIndexDef& index)
{
    for (const LogicalIndexDef& logical : table.logicalIndexes)
        if (logical.realIndex == index.number)
            return logical.name;
    return "#" + std::to_string(index.number);
}

}  // namespace

IndexRemoval::IndexRemoval(PageFile& file, const TableDef& table) : file_(&file), table_(&table) {}
IndexRemoval::~IndexRemoval() = default;
IndexRemoval::IndexRemoval(IndexRemoval&&) noexcept = default;

void IndexRemoval::stage(const std::map<RowId, std::vector<Value>>& rows)
{
    PageFile& file = *file_;
    const TableDef& table = *table_;
    if (rows.empty())
        return;
    for (const RealIndexDef& index : table.realIndexes) {
        const IndexKeyLayout layout(file, table, index);
        std::vector<std::pair<RowId, const std::vector<Value>*>> held;  // rows the index has an entry for
        for (const auto& [id, values] : rows)
            if (!layout.skipsRow(values))
                held.emplace_back(id, &values);
        if (held.empty())
            continue;

        auto editor = std::make_unique<IndexEditor>(file, table, index);
        std::vector<RowId> byWalk;
        size_t staged = 0;
        if (!layout.canEncode() || walkLeaves(held.size(), table)) {
            for (const auto& [id, values] : held)
                byWalk.push_back(id);
        } else {
            for (const auto& [id, values] : held) {
                std::vector<uint8_t> key;
                try {
                    key = layout.keyOf(*values);
                } catch (const UnsupportedError&) {
                    byWalk.push_back(id);  // a character without a sort code: find it by row pointer
                    continue;
                }
                if (editor->stageEntry(key, id))
                    ++staged;
                else
                    byWalk.push_back(id);  // stored under another key than ours: find it by row pointer
            }
        }
        if (!byWalk.empty())
            staged += editor->stageRows(byWalk);
        if (staged != held.size())
            throw CorruptError("index " + indexName(table, index) + " holds no entry for " +
                                   std::to_string(held.size() - staged) + " of the rows being deleted",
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
