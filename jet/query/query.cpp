#include "jet/query/query.h"

#include <algorithm>

#include "jet/format/error.h"
#include "jet/query/lookup_tables.h"
#include "jet/query/session.h"
#include "jet/query/statement_cache.h"
#include "jet/storage/page_file.h"
#include "jet/table/table_scan.h"

namespace jet {

namespace {

// Columns whose values an equality index can hold: the ones whose literal
// converts to an exact value of the column's type (condition.h).
bool canLookUp(ColumnType type)
{
    const ColumnTypeFacts* facts = columnTypeFacts(type);
    return facts && facts->lookedUpByIndex;
}

bool matchesAll(const PreparedStatement& statement, const std::vector<Value>& row)
{
    for (const BoundCondition& condition : statement.conditions)
        if (!condition.matches(row[condition.columnIndex()]))
            return false;
    return true;
}

// The condition select() finds the rows by, through an index or an
// equality index: the first equality on a column that can be looked up
// (nullptr: none, the table is scanned).
const BoundCondition* lookupCondition(const PreparedStatement& statement)
{
    const TableDef& table = *statement.table;
    for (const BoundCondition& condition : statement.conditions)
        if (condition.op() == CompareOp::Equal && canLookUp(table.columns[condition.columnIndex()].type))
            return &condition;
    return nullptr;
}

// Whether select() finds the rows by a scan that only tests them (no
// equality to look up, no order): the one kind of statement that may
// select millions of rows.
bool selectsByScan(const PreparedStatement& statement)
{
    return !statement.orderColumn && !lookupCondition(statement);
}

// Room for the rows a scan of the table may select, made at once: a list
// grown row by row is copied, and its fresh memory faulted in, at each
// growth, while room never filled is never touched. Bounded by what the
// file's pages can hold, in case the stored row count is damaged.
size_t scanRoom(Session& session, const TableDef& table)
{
    return std::min<size_t>(table.rowCount, size_t(session.pageFile().pageCount()) * 256);
}

// Appends the live rows that satisfy every condition, in data-page order.
// Only which rows match is wanted: each condition decodes its own column,
// without building the row's values.
template <class Rows>
void scanMatching(Session& session, const PreparedStatement& statement, Rows& rows)
{
    const TableDef& table = *statement.table;
    TableScan scan(session.pageFile(), statement.table);
    const RowCodec& codec = scan.codec();
    while (scan.next()) {
        const RowId id = scan.rowId();
        if (session.wasDeleted(table.tdefPage, id))
            continue;
        const bool matches =
            std::all_of(statement.conditions.begin(), statement.conditions.end(), [&](const BoundCondition& c) {
                return c.matches(codec.decodeColumn(scan.rowBytes(), id, c.columnIndex(), scan.longValues()));
            });
        if (matches)
            rows.push_back(id);
    }
}

}  // namespace

DeletedRows selectToDelete(Session& session, const PreparedStatement& statement)
{
    DeletedRows selected;
    selected.table = statement.table;
    BulkVector<RowId>& rows = selected.ids;
    if (selectsByScan(statement)) {
        rows.reserve(scanRoom(session, *statement.table));
        scanMatching(session, statement, rows);
    } else {
        const std::vector<RowId> found = select(session, statement).rows;
        rows.assign(found.begin(), found.end());
    }
    return selected;
}

size_t columnPosition(const Session& session, const TableDef& table, std::string_view column)
{
    const ColumnDef* def = table.findColumn(column);
    if (!def)
        throw NotFoundError("no column named \"" + std::string(column) + "\" in table " + table.name,
                            session.path(), std::nullopt, table.name);
    return static_cast<size_t>(def - table.columns.data());
}

PreparedStatement prepareStatement(Session& session, const SelectStatement& statement)
{
    PreparedStatement prepared;
    prepared.table = session.tableDef(statement.table);
    const TableDef& table = *prepared.table;
    for (const Condition& condition : statement.conditions) {
        const size_t column = columnPosition(session, table, condition.column);
        prepared.conditions.emplace_back(condition, column, table.columns[column].name, table.columns[column].type);
    }
    if (statement.orderBy) {
        const size_t column = columnPosition(session, table, statement.orderBy->column);
        const ColumnType type = table.columns[column].type;
        if (type == ColumnType::Memo || type == ColumnType::Ole || type == ColumnType::Binary)
            throw SqlError("cannot order by column " + table.columns[column].name + " (" + columnTypeName(type) +
                               ") at character " + std::to_string(statement.orderBy->position),
                           session.path(), std::nullopt, table.name);
        prepared.orderColumn = column;
        prepared.descending = statement.orderBy->descending;
    }
    return prepared;
}

PreparedStatement prepareStatement(Session& session, std::string_view statement)
{
    return session.statementCache().prepare(session, statement);
}

std::vector<RowId> selectRows(Session& session, const PreparedStatement& statement)
{
    return select(session, statement).rows;
}

Selection select(Session& session, const PreparedStatement& statement)
{
    const TableDef& table = *statement.table;
    Selection selection;
    std::vector<RowId>& rows = selection.rows;
    std::vector<Value> orderValues;  // beside `rows`, with ORDER BY only
    bool whole = false;              // rows are read whole: keep their values
    auto keep = [&](RowId id, const std::vector<Value>& row) {
        if (!matchesAll(statement, row))
            return;
        rows.push_back(id);
        if (statement.orderColumn)
            orderValues.push_back(row[*statement.orderColumn]);
        if (whole)
            selection.values.push_back(row);
    };

    const BoundCondition* lookup = lookupCondition(statement);

    if (lookup) {
        const Value& key = lookup->literalAsColumnValue();
        if (!key.isNull()) {  // NULL: no value of the column's type equals the literal
            const size_t column = lookup->columnIndex();
            // An invoice's lines: in the room of a list a recordset gave back,
            // without an allocation per statement.
            std::vector<RowId> found = session.spareRowList();
            session.lookupTables().find(statement.table, std::span<const size_t>(&column, 1),
                                         std::span<const Value>(&key, 1), found);
            if (statement.conditions.size() == 1 && !statement.orderColumn) {
                // The lookup compares exactly as the condition does: nothing
                // more to check, and the rows are read only when used.
                rows = std::move(found);
            } else {
                RowReader& reader = session.lookupTables().reader(statement.table);
                whole = true;
                for (RowId id : found) {
                    std::optional<std::vector<Value>> row = reader.read(id);
                    if (!row)
                        throw CorruptError("the equality index of column " +
                                               table.columns[lookup->columnIndex()].name +
                                               " names a row that is not live",
                                           session.path(), id.page, table.name);
                    keep(id, *row);
                }
            }
        }
    } else if (!statement.orderColumn) {
        rows.reserve(scanRoom(session, table));
        scanMatching(session, statement, rows);
    } else {
        std::vector<bool> wanted(table.columns.size(), false);
        for (const BoundCondition& condition : statement.conditions)
            wanted[condition.columnIndex()] = true;
        if (statement.orderColumn)
            wanted[*statement.orderColumn] = true;
        TableScan scan(session.pageFile(), statement.table, std::move(wanted));
        while (scan.next())
            if (!session.wasDeleted(table.tdefPage, scan.rowId()))
                keep(scan.rowId(), scan.values());
    }

    if (statement.orderColumn) {
        const bool descending = statement.descending;
        std::vector<size_t> order(rows.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const int c = compareColumnValues(orderValues[a], orderValues[b]);
            return descending ? c > 0 : c < 0;
        });
        std::vector<RowId> sorted;
        std::vector<std::vector<Value>> sortedValues;
        sorted.reserve(rows.size());
        for (size_t i : order) {
            sorted.push_back(rows[i]);
            if (whole)
                sortedValues.push_back(std::move(selection.values[i]));
        }
        rows.swap(sorted);
        selection.values.swap(sortedValues);
    }
    return selection;
}

}  // namespace jet
