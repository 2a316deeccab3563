// What the statement layer keeps for one open database: the in-memory
// equality indexes, and the relationships read from the table definitions.
//
// For each table and set of columns asked for, one EqualityIndex, built by a
// single scan of the table (decoding only those columns) the first time it is
// asked for and kept until the database closes. Every whole-row deletion the
// database makes is reported to rowDeleted(), which removes the row from each
// index of its table, so an index always holds exactly the live rows. Used by
// statements with an equality condition and by relationship checks that look
// for the rows referring to a deleted row.
//
// Owned by the Database; not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "jet/equality_index.h"
#include "jet/relationships.h"
#include "jet/row_id.h"
#include "jet/table_def.h"
#include "jet/value.h"

namespace jet {

class PageFile;
class RowReader;

class LookupTables {
public:
    // `hidden` says which rows are already deleted though still on the pages
    // (a unit of work's pending deletions): an index built then leaves them out.
    using RowFilter = std::function<bool(uint32_t tdefPage, RowId row)>;
    LookupTables(const PageFile& file, RowFilter hidden);
    ~LookupTables();

    // The index over `columns` (positions in table.columns) of the table.
    const EqualityIndex& index(const std::shared_ptr<const TableDef>& table, const std::vector<size_t>& columns);

    // The row `id` of the table at `tdefPage`, whose values were `row`, is gone.
    void rowDeleted(uint32_t tdefPage, std::span<const Value> row, RowId id);

    // Drops the equality indexes of the table at `tdefPage` (rebuilt when next asked for).
    void forget(uint32_t tdefPage);

    // Positions of every column some index of the table at `tdefPage` holds
    // (ascending): what a deletion must read to keep them right.
    std::vector<size_t> columnsOf(uint32_t tdefPage) const;

    // The relationships in which rows refer to rows of `table`, read once.
    const std::vector<Relationship>& relationshipsTo(const TableDef& table, const std::string& file,
                                                     const TableLookup& tableAt);

    // The row reader of the table.
    RowReader& reader(const std::shared_ptr<const TableDef>& table);

    // How many indexes have been built (what a test checks to see that a
    // repeated lookup does not scan again).
    size_t builtCount() const { return built_; }

private:
    const PageFile& file_;
    RowFilter hidden_;
    std::map<std::pair<uint32_t, std::vector<size_t>>, std::unique_ptr<EqualityIndex>> indexes_;
    std::map<uint32_t, std::vector<Relationship>> relationships_;  // by TDEF page
    std::map<uint32_t, std::unique_ptr<RowReader>> readers_;       // by TDEF page
    size_t built_ = 0;
};

}  // namespace jet
