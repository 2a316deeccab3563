// The structural pass run before rows are deleted: every page a deletion
// from some tables will touch is read once and its form checked, so that
// damage is found before anything is changed rather than part-way through.
//
// For each table reached (see tablesReachedByDeletion) it checks:
//   - the table's owned-pages and free-space usage maps decode, and every
//     page they list is a data page of the table with a whole offset table
//     (jet/table/table_page.h);
//   - every page of each real index's tree, walked from the root: an index
//     page (node or leaf) of the table, its entries inside the page, its
//     free-space field equal to what its entries leave, every child inside
//     the file and reached once, all leaves at one depth, no deeper than
//     kMaxIndexDepth, and the leaves linked prev/next in tree order;
// and, once per database, that the global usage map on page 1 decodes
// (a deletion that empties index pages gives them back there).
//
// It neither decodes rows nor compares indexes with rows (that is
// checkDatabase, jet/check.h, and much slower): a page is read once, most
// of them in file order. The first problem is thrown as a CorruptError
// naming the file, the table and the page; an unknown table name is a
// NotFoundError. Reads only; read-only is enough.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jet {

class Database;

// Where the pass is: pages checked so far out of about `pagesTotal` (the
// count the usage maps give; it never falls below pagesDone), and the
// table being checked. Called when a table begins and every few hundred
// pages.
using VerifyProgress = std::function<void(uint64_t pagesDone, uint64_t pagesTotal, const std::string& table)>;

// The tables a deletion of rows from `tables` may touch: those tables, and
// through the enforced relationships that refer to their rows, every table
// whose rows a cascade deletes (and what those rows' deletion reaches in
// turn), sets to NULL, or looks up to refuse it. Each once, in the order
// first reached, named as the catalog spells them. NotFoundError for an
// unknown name; CorruptError for relationship fields that do not fit.
std::vector<std::string> tablesReachedByDeletion(Database& db, const std::vector<std::string>& tables);

// Checks the structure of every table tablesReachedByDeletion(db, tables)
// gives, as described above; returns normally when all is sound.
void verifyStructure(Database& db, const std::vector<std::string>& tables, const VerifyProgress& progress = {});

}  // namespace jet
