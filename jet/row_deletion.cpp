/*
 * Plans and carries out a delete that follows the database's relationships. add() reads each
 * requested row and keeps its values in a plan for its table. It then looks up, through equality
 * indexes, the rows of other tables that refer to it. Cascading relationships queue those rows for
 * the same treatment, refusing ones record them, and set-null ones throw. Once the queue is empty,
 * each recorded refusal must be covered by a planned row, or add() throws. apply() stages all
 * index removals, commits them table by table with the row data, and clears the plan.
 */
#include "jet/row_deletion.h"

#include <algorithm>
#include <deque>

#include "jet/database.h"
#include "jet/error.h"
#include "jet/index_maintenance.h"
#include "jet/lookup_tables.h"
#include "jet/table.h"
#include "jet/table_scan.h"

namespace jet {

RowDeletion::RowDeletion(Database& database) : database_(database) {}

// Plans are keyed by definition page; order is the plan count after insertion, so the first table
// planned gets 1 and each table a cascade reaches later gets a higher number, which apply() sorts
// on.
RowDeletion::TablePlan& RowDeletion::planFor(const std::shared_ptr<const TableDef>& table)
{
    auto [it, added] = plans_.try_emplace(table->tdefPage);
    if (added) {
        it->second.table = table;
        it->second.order = plans_.size();
    }
    return it->second;
}

// The relationships naming table as the referenced side, computed once per table and cached by
// definition page.
const std::vector<Relationship>& RowDeletion::relationshipsTo(const TableDef& table)
{
    auto it = relationships_.find(table.tdefPage);
    if (it == relationships_.end()) {
        auto tableAt = [this](uint32_t page) -> const TableDef& { return *database_.tableDefAt(page); };
        it = relationships_.emplace(table.tdefPage, referencesTo(table, database_.path(), tableAt)).first;
    }
    return it->second;
}

size_t RowDeletion::plannedCount() const
{
    size_t n = 0;
    for (const auto& [page, plan] : plans_)
        n += plan.rows.size();
    return n;
}

void RowDeletion::add(const std::shared_ptr<const TableDef>& table, std::span<const RowId> rows)
{
    struct Pending {
        std::shared_ptr<const TableDef> table;
        std::vector<RowId> rows;
        bool requested;  // asked for by the caller, not reached by a cascade
    };
    std::deque<Pending> queue;
    queue.push_back({table, std::vector<RowId>(rows.begin(), rows.end()), true});

    // Breadth-first over tables: each pass handles one batch of rows for one table and may queue
    // further batches.
    while (!queue.empty()) {
        Pending pending = std::move(queue.front());
        queue.pop_front();
        TablePlan& plan = planFor(pending.table);
        const TableDef& def = *pending.table;

        std::vector<const std::vector<Value>*> added;
        RowReader reader(database_.pageFile(), def);
        for (RowId id : pending.rows) {
            // Rows already planned are skipped, which also stops cascades that loop back to a
            // table already visited.
            if (plan.rows.count(id))
                continue;
            std::optional<std::vector<Value>> values = reader.read(id);
            if (!values) {
                // A missing row the caller named is the caller's error, while one reached through
                // an index means the index names a row that is gone, so it is reported as
                // corruption.
                if (pending.requested)
                    throw Error("record is deleted: row " + std::to_string(id.row) + " is not in the table",
                                database_.path(), id.page, def.name);
                throw CorruptError("an equality index names row " + std::to_string(id.row) +
                                       ", which is not in the table",
                                   database_.path(), id.page, def.name);
            }
            added.push_back(&plan.rows.emplace(id, std::move(*values)).first->second);
        }
        // Only rows new in this pass are used to look for referring rows below.
        if (added.empty())
            continue;

        for (const Relationship& relationship : relationshipsTo(def)) {
            std::shared_ptr<const TableDef> referring = database_.tableDefAt(relationship.referencingTable);
            const EqualityIndex& index = database_.lookupTables().index(referring, relationship.referencingColumns);
            std::vector<RowId> found;
            std::vector<Value> key(relationship.referencedColumns.size());
            for (const std::vector<Value>* row : added) {
                // The key is taken from the deleted row's referenced columns, in the
                // relationship's column order, to match the referring columns the index is built
                // on.
                for (size_t i = 0; i < key.size(); ++i)
                    key[i] = (*row)[relationship.referencedColumns[i]];
                const std::vector<RowId>& rowsReferring = index.find(key);
                found.insert(found.end(), rowsReferring.begin(), rowsReferring.end());
            }
            if (found.empty())
                continue;
            switch (relationship.onDelete) {
            case OnDelete::Cascade:
                queue.push_back({referring, std::move(found), false});
                break;
            case OnDelete::SetNull:
                throw UnsupportedError("relationship " + relationship.name + " sets the referring columns of " +
                                           referring->name + " to NULL, which this engine does not do",
                                       database_.path(), std::nullopt, def.name);
            case OnDelete::Refuse:
                // A refused reference is only noted here, because the referring row may still be
                // planned later by a cascade.
                for (RowId id : found)
                    refusals_.push_back({&relationship, referring->tdefPage, id});
                break;
            }
        }
    }

    // Referring rows of relationships that do not cascade must all be on
    // their way out with the rows they refer to; otherwise nothing is done.
    for (const Reference& reference : refusals_) {
        // A reference is allowed only when the referring row itself is planned for deletion.
        const auto plan = plans_.find(reference.referringTable);
        if (plan != plans_.end() && plan->second.rows.count(reference.referringRow))
            continue;
        const TableDef& referring = *database_.tableDefAt(reference.referringTable);
        const TableDef& referred = *database_.tableDefAt(reference.relationship->referencedTable);
        throw ConstraintError("the row cannot be deleted: rows of table " + referring.name +
                                  " refer to it through relationship " + reference.relationship->name,
                              database_.path(), std::nullopt, referred.name);
    }
}

// Returns the number of rows deleted over all tables.
size_t RowDeletion::apply()
{
    // Tables a cascade reached later hold the rows that refer to earlier
    // ones: they go first, so no row is ever left referring to a missing one.
    std::vector<TablePlan*> order;
    for (auto& [page, plan] : plans_)
        order.push_back(&plan);
    std::sort(order.begin(), order.end(), [](const TablePlan* a, const TablePlan* b) { return a->order > b->order; });
    // Every index removal is staged before anything is written, so that an
    // index that refuses leaves the file as it was.
    std::vector<IndexRemoval> removals;
    // removals[i] belongs to order[i], which the commit loop below relies on.
    for (TablePlan* plan : order) {
        removals.emplace_back(database_.pageFile(), *plan->table);
        removals.back().stage(plan->rows);
    }
    size_t deleted = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        removals[i].commit();
        applyTable(*order[i]);
        deleted += order[i]->rows.size();
    }
    plans_.clear();
    refusals_.clear();
    return deleted;
}

void RowDeletion::applyTable(TablePlan& plan)
{
    if (plan.rows.empty())
        return;
    const TableDef& table = *plan.table;
    std::vector<RowId> ids;
    ids.reserve(plan.rows.size());
    for (const auto& [id, values] : plan.rows)
        ids.push_back(id);

    Table(database_, plan.table).deleteRowData(ids);  // data pages, long values, row count
    // The lookup tables are told with the values read when the row was planned.
    for (const auto& [id, values] : plan.rows)
        database_.lookupTables().rowDeleted(table.tdefPage, values, id);
}

}  // namespace jet
