/*
 * Answers equality lookups on a table's columns for a session, and keeps one row reader and one
 * relationship list per table. find() first tries a real index when one column is asked for with a
 * key of that column's own type. It drops rows the session deleted and, when that index is not
 * exact, re-reads the candidates to compare their text. Otherwise it builds an EqualityIndex once
 * per table and column set, by a scan that skips deleted rows, and filters deleted rows again on
 * each answer. Every cache is keyed by TDEF page, so a repeated lookup reuses what the first one
 * built.
 */
#include "jet/query/lookup_tables.h"

#include <algorithm>

#include "jet/format/error.h"
#include "jet/format/text_order.h"
#include "jet/storage/page_file.h"
#include "jet/table/table_scan.h"

namespace jet {

LookupTables::LookupTables(const PageFile& file, DeletedRowsOf deleted) : file_(file), deleted_(std::move(deleted)) {}
LookupTables::~LookupTables() = default;

RowReader& LookupTables::reader(const std::shared_ptr<const TableDef>& table)
{
    // operator[] inserts an empty pointer the first time a TDEF page is asked for, so the reader
    // is made once. The returned reference stays valid because std::map never moves its nodes.
    std::unique_ptr<RowReader>& r = readers_[table->tdefPage];
    if (!r)
        r = std::make_unique<RowReader>(file_, *table);
    return *r;
}

std::vector<RowId> LookupTables::find(const std::shared_ptr<const TableDef>& table,
                                      const std::vector<size_t>& columns, std::span<const Value> key)
{
    std::vector<RowId> rows;
    find(table, std::span<const size_t>(columns), key, rows);
    return rows;
}

void LookupTables::find(const std::shared_ptr<const TableDef>& table, std::span<const size_t> columns,
                        std::span<const Value> key, std::vector<RowId>& rows)
{
    // The caller's rows may already hold entries. Only those appended from `first` on are filtered
    // below.
    const size_t first = rows.size();
    // A null set means nothing was deleted from this table, and isDeleted then lets every row
    // through.
    const RowSet* const gone = deleted_(table->tdefPage);
    const auto isDeleted = [gone](RowId id) { return gone && gone->contains(id); };
    // The real index answers only for a value of the column's own type (a
    // relationship's columns may differ in type; those go by value below).
    if (columns.size() == 1 && key[0].type() == table->columns.at(columns[0]).type) {
        if (key[0].isNull())
            return;  // NULL equals nothing
        // The purge's loop asks the same index again and again.
        if (!lastReal_ || lastReal_->first != std::make_pair(table->tdefPage, columns[0])) {
            // A cached nullptr records that forColumn gave no usable index. Later calls then skip
            // asking and fall through to the equality index.
            auto real = realIndexes_.find({table->tdefPage, columns[0]});
            if (real == realIndexes_.end())
                real = realIndexes_
                           .emplace(std::make_pair(table->tdefPage, columns[0]),
                                    IndexLookup::forColumn(file_, table, columns[0]))
                           .first;
            // This points into a map node, which later inserts into realIndexes_ leave in place.
            lastReal_ = &*real;
        }
        IndexLookup* const real = lastReal_->second.get();
        if (real && real->find(key[0], rows)) {
            rows.erase(std::remove_if(rows.begin() + first, rows.end(),
                                      isDeleted),
                       rows.end());
            // An inexact index may name candidates whose text differs, so each one is read and
            // compared with compareText.
            if (!real->exact())
                keepEqual(table, columns[0], key[0], rows, first);
            return;
        }
    }
    auto name = std::make_pair(table->tdefPage, std::vector<size_t>(columns.begin(), columns.end()));
    auto it = indexes_.find(name);
    if (it == indexes_.end()) {
        auto index = std::make_unique<EqualityIndex>(name.second);
        std::vector<bool> wanted(table->columns.size(), false);
        for (size_t column : columns)
            wanted.at(column) = true;
        // The scan decodes only the looked-up columns.
        TableScan scan(file_, table, std::move(wanted));
        while (scan.next())
            if (!isDeleted(scan.rowId()))
                index->addRow(scan.values(), scan.rowId());
        index->finish();
        // builtCount() reports this, so a repeated lookup can be seen not to scan again.
        ++built_;
        it = indexes_.emplace(std::move(name), std::move(index)).first;
    }
    // The built index is never rebuilt, so rows deleted after it was built are removed here on
    // each answer.
    for (RowId id : it->second->find(key))
        if (!isDeleted(id))
            rows.push_back(id);
}

void LookupTables::keepEqual(const std::shared_ptr<const TableDef>& table, size_t column, const Value& value,
                             std::vector<RowId>& rows, size_t first)
{
    RowReader& rowReader = reader(table);
    std::vector<bool> decoded(table->columns.size(), false);
    decoded[column] = true;
    const std::string& wanted = value.asText();
    std::vector<Value> row;
    rows.erase(std::remove_if(rows.begin() + first, rows.end(), [&](RowId id) {
        const std::optional<std::span<const uint8_t>> bytes = rowReader.rowBytes(id);
        // The index named this row but its bytes cannot be read, which is treated as a corrupt
        // file.
        if (!bytes)
            throw CorruptError("the index on column " + table->columns[column].name + " names a row that is not live",
                               file_.path(), id.page, table->name);
        rowReader.codec().decode(*bytes, id, rowReader.longValues(), row, &decoded);
        // A NULL value never equals the key.
        return row[column].isNull() || compareText(row[column].asText(), wanted) != 0;
    }), rows.end());
}

const std::vector<Relationship>& LookupTables::relationshipsTo(const TableDef& table, const std::string& file,
                                                                const TableLookup& tableAt)
{
    // Relationships are read once per TDEF page and kept.
    auto it = relationships_.find(table.tdefPage);
    if (it == relationships_.end())
        it = relationships_.emplace(table.tdefPage, referencesTo(table, file, tableAt)).first;
    return it->second;
}

}  // namespace jet
