// What a Session keeps for its open database: the in-memory equality
// indexes, and the relationships read from the table definitions.
//
// A lookup on one column that the table indexes alone goes through that
// real index where it can (index_lookup.h: integer columns, and ASCII values
// of text columns, whose candidate rows are then read to check their value):
// a descent per lookup, nothing built.
// For any other table and set of columns asked for, one EqualityIndex, built
// by a single scan of the table (decoding only those columns) the first time
// it is asked for and kept while its session lasts. find() answers from
// either and leaves out the rows the session has deleted since
// (Session::wasDeleted: the session's database is the file's only writer
// and rows are only ever deleted, so the index and that set together are
// exactly the live rows, without reading a deleted row again). Used by statements with an equality condition and by
// relationship checks that look for the rows referring to a deleted row.
//
// Owned by the Session; not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "jet/format/row_id.h"
#include "jet/format/row_set.h"
#include "jet/format/value.h"
#include "jet/index/index_lookup.h"
#include "jet/query/equality_index.h"
#include "jet/table/relationships.h"
#include "jet/table/table_def.h"

namespace jet {

class PageFile;
class RowReader;

class LookupTables {
public:
    // `deleted` gives the rows the session has deleted from a table (some
    // may still be on their pages, until their unit of work commits); nullptr
    // when none. Asked once per lookup, not once per row.
    using DeletedRowsOf = std::function<const RowSet*(uint32_t tdefPage)>;
    LookupTables(const PageFile& file, DeletedRowsOf deleted);
    ~LookupTables();

    // The live rows whose `columns` (positions in table.columns) equal `key`
    // (one value per column), in page order. The index is built on first use.
    std::vector<RowId> find(const std::shared_ptr<const TableDef>& table, const std::vector<size_t>& columns,
                            std::span<const Value> key);
    // The same rows, appended to `rows`.
    void find(const std::shared_ptr<const TableDef>& table, std::span<const size_t> columns,
              std::span<const Value> key, std::vector<RowId>& rows);

    // The relationships in which rows refer to rows of `table`, read once.
    const std::vector<Relationship>& relationshipsTo(const TableDef& table, const std::string& file,
                                                     const TableLookup& tableAt);

    // The row reader of the table.
    RowReader& reader(const std::shared_ptr<const TableDef>& table);

    // How many indexes have been built (what a test checks to see that a
    // repeated lookup does not scan again).
    size_t builtCount() const { return built_; }

private:
    // Leaves in `rows`, from `first` on, only those whose text `column`
    // equals `value` (a text).
    void keepEqual(const std::shared_ptr<const TableDef>& table, size_t column, const Value& value,
                   std::vector<RowId>& rows, size_t first);

    const PageFile& file_;
    DeletedRowsOf deleted_;
    std::map<std::pair<uint32_t, std::vector<size_t>>, std::unique_ptr<EqualityIndex>> indexes_;
    std::map<std::pair<uint32_t, size_t>, std::unique_ptr<IndexLookup>> realIndexes_;  // nullptr: none usable
    std::pair<const std::pair<uint32_t, size_t>, std::unique_ptr<IndexLookup>>* lastReal_ = nullptr;  // used last
    std::map<uint32_t, std::vector<Relationship>> relationships_;  // by TDEF page
    std::map<uint32_t, std::unique_ptr<RowReader>> readers_;       // by TDEF page
    size_t built_ = 0;
};

}  // namespace jet
