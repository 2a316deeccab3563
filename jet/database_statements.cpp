// Database's statement entry points, units of work and whole-row deletion.
#include <algorithm>

#include "jet/database.h"
#include "jet/error.h"
#include "jet/lookup_tables.h"
#include "jet/query.h"
#include "jet/recordset.h"
#include "jet/row_deletion.h"

namespace jet {

void Database::beginWork()
{
    ++workDepth_;
}

void Database::commitWork()
{
    if (workDepth_ == 0)
        throw std::logic_error("jet::Database::commitWork without beginWork");
    if (--workDepth_ == 0)
        flush();
}

namespace {

// Opens a unit of work for the scope; commits it on the way out, also when
// an error leaves the scope: with no journal yet, what was written stays
// written, and making it durable is all that can be done.
class WorkScope {
public:
    explicit WorkScope(Database& database) : database_(database) { database_.beginWork(); }
    ~WorkScope()
    {
        try {
            database_.commitWork();
        } catch (const Error&) {
            // Reported by the database's own flush at close.
        }
    }
    WorkScope(const WorkScope&) = delete;
    WorkScope& operator=(const WorkScope&) = delete;

private:
    Database& database_;
};

}  // namespace

LookupTables& Database::lookupTables()
{
    if (!lookups_)
        lookups_ = std::make_unique<LookupTables>(*file_);
    return *lookups_;
}

void Database::rowsDeleted(uint32_t tdefPage, uint32_t count)
{
    const auto it = defs_.find(tdefPage);
    if (it != defs_.end())
        it->second->rowCount = it->second->rowCount > count ? it->second->rowCount - count : 0;
}

std::unique_ptr<Recordset> Database::openRecordset(std::string_view statement)
{
    return std::make_unique<Recordset>(*this, prepareStatement(*this, statement));
}

size_t Database::countRows(std::string_view statement)
{
    return selectRows(*this, prepareStatement(*this, statement)).size();
}

size_t Database::deleteRows(std::string_view statement)
{
    const PreparedStatement prepared = prepareStatement(*this, statement);
    const std::vector<RowId> rows = selectRows(*this, prepared);
    deleteRows(prepared.table, rows);
    return rows.size();
}

size_t Database::deleteRows(const std::shared_ptr<const TableDef>& table, std::span<const RowId> rows)
{
    if (!writable())
        throw UnsupportedError("the database is open read-only", path(), std::nullopt, table->name);
    RowDeletion deletion(*this);
    deletion.add(table, rows);  // refusals throw here, before anything is written
    WorkScope work(*this);
    return deletion.apply();
}

size_t Database::deleteRow(const std::shared_ptr<const TableDef>& table, RowId row)
{
    return deleteRows(table, std::span<const RowId>(&row, 1));
}

}  // namespace jet
