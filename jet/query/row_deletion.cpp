#include "jet/query/row_deletion.h"

#include <algorithm>
#include <deque>

#include "jet/delete/index_maintenance.h"
#include "jet/format/error.h"
#include "jet/query/lookup_tables.h"
#include "jet/table/table_scan.h"

namespace jet {

RowDeletion::RowDeletion(DeletionContext& context) : context_(context) {}

const std::vector<Relationship>& RowDeletion::relationshipsTo(const TableDef& table)
{
    auto tableAt = [this](uint32_t page) -> const TableDef& { return *context_.tableDefAt(page); };
    return context_.lookupTables().relationshipsTo(table, context_.path(), tableAt);
}

RowDeletion::TablePlan& RowDeletion::planFor(const std::shared_ptr<const TableDef>& table, size_t rowsComing)
{
    auto [it, added] = plans_.try_emplace(table->tdefPage);
    TablePlan& plan = it->second;
    if (!added) {
        if (plan.idsAscending) {  // more rows come: "already planned?" needs the set now
            for (RowId id : plan.deleted.ids)
                plan.planned.insert(id);
            plan.idsAscending = false;
        }
        return plan;
    }
    plan.deleted.table = table;
    plan.order = plans_.size();
    // Kept per row until the unit commits: the index columns, where the
    // entries will be found by key (a few rows, and no enclosing unit that
    // may add many more) or an index leaves NULL keys out.
    std::vector<size_t> kept;
    if ((findEntriesByKey(rowsComing, *table) && !context_.inWork()) || hasIgnoreNullsIndex(*table))
        kept = indexColumns(*table);
    plan.wanted.assign(table->columns.size(), false);
    for (size_t c : kept)
        plan.wanted[c] = true;
    for (const Relationship& r : relationshipsTo(*table))
        for (size_t c : r.referencedColumns)
            plan.wanted[c] = true;  // read to find the referring rows, not kept
    plan.deleted.columns = std::move(kept);
    return plan;
}

size_t RowDeletion::plannedCount() const
{
    size_t n = 0;
    for (const auto& [page, plan] : plans_)
        n += plan.deleted.size();
    return n;
}

void RowDeletion::add(const std::shared_ptr<const TableDef>& table, std::span<const RowId> rows,
                      std::span<const std::vector<Value>> known)
{
    if (!known.empty() && known.size() != rows.size())
        throw std::logic_error("RowDeletion::add: known values do not match the rows");
    struct Pending {
        std::shared_ptr<const TableDef> table;
        std::vector<RowId> rows;  // reached by a cascade
        bool requested;           // the caller's `rows` instead (not copied)
    };
    std::deque<Pending> queue;
    queue.push_back({table, {}, true});

    std::vector<Value> full;  // one row at full width (only the wanted columns decoded)
    while (!queue.empty()) {
        const Pending pending = std::move(queue.front());
        queue.pop_front();
        const std::span<const RowId> batch = pending.requested ? rows : std::span<const RowId>(pending.rows);
        TablePlan& plan = planFor(pending.table, batch.size());
        DeletedRows& deleted = plan.deleted;
        const TableDef& def = *pending.table;
        const std::vector<Relationship>& relationships = relationshipsTo(def);

        // Keys of the relationships, per new row: what the referring rows hold.
        std::vector<std::vector<Value>> keys;
        RowReader& reader = context_.lookupTables().reader(pending.table);
        const bool readNothing = std::find(plan.wanted.begin(), plan.wanted.end(), true) == plan.wanted.end();
        reserveAtLeast(deleted.ids, deleted.ids.size() + batch.size());
        for (size_t n = 0; n < batch.size(); ++n) {
            const RowId id = batch[n];
            if (!plan.planned.insert(id))
                continue;
            if (pending.requested)
                refuseIfDeleted(def, id);
            else if (context_.wasDeleted(def.tdefPage, id)) {
                throw CorruptError("an equality index names row " + std::to_string(id.row) +
                                       ", which was deleted already",
                                   context_.path(), id.page, def.name);
            }
            if (readNothing) {
                // No value is needed: the data-page part checks, before it
                // writes anything, that every row is still in the table.
                deleted.ids.push_back(id);
                continue;
            }
            if (pending.requested && !known.empty()) {
                full = known[n];
            } else {
                const std::optional<std::span<const uint8_t>> bytes = reader.rowBytes(id);
                if (!bytes) {
                    if (pending.requested)
                        throw Error("record is deleted: row " + std::to_string(id.row) + " is not in the table",
                                    context_.path(), id.page, def.name);
                    throw CorruptError("an equality index names row " + std::to_string(id.row) +
                                           ", which is not in the table",
                                       context_.path(), id.page, def.name);
                }
                reader.codec().decode(*bytes, id, reader.longValues(), full, &plan.wanted);
            }
            deleted.ids.push_back(id);
            for (size_t c : deleted.columns)
                deleted.values.push_back(full[c]);
            for (const Relationship& r : relationships) {
                std::vector<Value> key;
                for (size_t c : r.referencedColumns)
                    key.push_back(full[c]);
                keys.push_back(std::move(key));
            }
        }
        if (keys.empty())
            continue;

        for (size_t k = 0; k < relationships.size(); ++k) {
            const Relationship& relationship = relationships[k];
            std::shared_ptr<const TableDef> referring = context_.tableDefAt(relationship.referencingTable);
            std::vector<RowId> found;
            for (size_t row = k; row < keys.size(); row += relationships.size()) {
                const std::vector<RowId> rowsReferring =
                    context_.lookupTables().find(referring, relationship.referencingColumns, keys[row]);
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
                                       context_.path(), std::nullopt, def.name);
            case OnDelete::Refuse:
                for (RowId id : found)
                    refusals_.push_back({&relationship, referring->tdefPage, id});
                break;
            }
        }
    }

    checkRefusals();
}

void RowDeletion::add(DeletedRows&& list)
{
    const std::shared_ptr<const TableDef> table = list.table;
    BulkVector<RowId>& rows = list.ids;
    TablePlan& plan = planFor(table, rows.size());
    DeletedRows& deleted = plan.deleted;
    const bool readNothing = std::find(plan.wanted.begin(), plan.wanted.end(), true) == plan.wanted.end();
    if (!deleted.ids.empty() || !readNothing) {
        add(table, std::span<const RowId>(rows));
        return;
    }
    // No value is read and no relationship followed (one that refers to
    // the table would want its columns): the list becomes the plan's, each
    // row checked as add() checks it, a row listed twice kept once. A list
    // in page order, as a scan gives it, holds each row once: the set of
    // planned rows is made only if more rows come.
    const TableDef& def = *table;
    if (std::adjacent_find(rows.begin(), rows.end(), [](RowId a, RowId b) { return !(a < b); }) == rows.end()) {
        for (RowId id : rows)
            refuseIfDeleted(def, id);
        deleted.ids = std::move(rows);
        plan.idsAscending = true;
        checkRefusals();
        return;
    }
    size_t taken = 0;
    for (size_t n = 0; n < rows.size(); ++n) {
        const RowId id = rows[n];
        if (!plan.planned.insert(id))
            continue;
        refuseIfDeleted(def, id);
        rows[taken++] = id;
    }
    rows.resize(taken);
    deleted.ids = std::move(rows);
    checkRefusals();
}

void RowDeletion::refuseIfDeleted(const TableDef& table, RowId id) const
{
    if (context_.wasDeleted(table.tdefPage, id))
        throw Error("record is deleted: row " + std::to_string(id.row) + " was deleted already", context_.path(),
                    id.page, table.name);
}

bool RowDeletion::isPlanned(const TablePlan& plan, RowId id)
{
    if (plan.idsAscending)
        return std::binary_search(plan.deleted.ids.begin(), plan.deleted.ids.end(), id);
    return plan.planned.contains(id);
}

void RowDeletion::checkRefusals() const
{
    // Referring rows of relationships that do not cascade must all be on
    // their way out with the rows they refer to; otherwise nothing is done.
    for (const Reference& reference : refusals_) {
        const auto plan = plans_.find(reference.referringTable);
        if (plan != plans_.end() && isPlanned(plan->second, reference.referringRow))
            continue;
        const TableDef& referring = *context_.tableDefAt(reference.referringTable);
        const TableDef& referred = *context_.tableDefAt(reference.relationship->referencedTable);
        throw ConstraintError("the row cannot be deleted: rows of table " + referring.name +
                                  " refer to it through relationship " + reference.relationship->name,
                              context_.path(), std::nullopt, referred.name);
    }
}

size_t RowDeletion::apply()
{
    // Tables a cascade reached later hold the rows that refer to earlier
    // ones: they go first, so no row is ever left referring to a missing one.
    std::vector<TablePlan*> order;
    for (auto& [page, plan] : plans_)
        order.push_back(&plan);
    std::sort(order.begin(), order.end(), [](const TablePlan* a, const TablePlan* b) { return a->order > b->order; });
    size_t deleted = 0;
    for (TablePlan* plan : order) {
        deleted += plan->deleted.size();
        applyTable(*plan);  // hands the plan's rows over
    }
    plans_.clear();
    refusals_.clear();
    return deleted;
}

void RowDeletion::applyTable(TablePlan& plan)
{
    DeletedRows& deleted = plan.deleted;
    if (deleted.ids.empty())
        return;
    deleted.sortByRow();
    // Hidden at once (and out of the cached row count); pages and index
    // entries change when the unit commits.
    context_.deferDeletion(std::move(deleted));
}

}  // namespace jet
