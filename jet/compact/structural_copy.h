// StructuralCopy: a compacted copy of a database, written into a new file.
//
// The copy holds the same tables, rows, long values and indexes as the
// source on the lowest pages it can:
//   - page 0 is copied unchanged (the header: version, key, password, sort
//     order); in an encoded file each page is read plain under its old
//     number and masked again under its new one by the page files;
//   - every table the catalog lists (the system tables included) keeps its
//     definition's first page, and so its Id, where it is, unless `ids`
//     moves it (TableIds: then every place holding the Id follows); every
//     other page is placed anew from page 2 upwards, table after table in
//     the order of their definition pages in the copy, and the pages left
//     free below the highest definition are marked free in the global map;
//   - a definition (each page of its chain) is its stored bytes with the
//     new usage-map references, index roots and chain links
//     (DefinitionImage);
//   - each live row is copied as its stored bytes into data pages filled in
//     scan order, an overflow row into its own slot; each Memo / OLE value
//     that is not inline is read and stored again on its column's LVAL
//     pages, packed, and the row's 12-byte field re-pointed; nothing else of
//     a row is decoded, so a column the engine cannot read is copied as it is;
//   - each real index is rebuilt from the key bytes stored in its leaves,
//     with the rows' new positions (keys are never computed again), by
//     IndexBuilder: leaves full, nodes at its node fill;
//   - every usage map is written new (inline, or with bitmap pages when the
//     pages are spread wider), and the global map on page 1 marks free the
//     pages nothing uses and every page past the end. Page 1's second row is
//     copied.
// The same source gives the same bytes, and a copy of a copy is that copy.
//
// The source is only read. The target must not exist (IoError otherwise);
// on an exception the partly written target is left for the caller to
// remove. Errors: CorruptError (file, page, table) for damage met on the
// way, such as an index entry that names no live row; IoError for the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "jet/compact/table_ids.h"

namespace jet {

class Database;

struct CopiedDatabase {
    std::map<std::string, uint64_t> rows;   // live rows copied, by table name
    std::vector<uint32_t> definitionPages;  // each table's first definition page in the copy, ascending
    uint32_t pageCount = 0;                 // pages of the new file
    uint32_t pagesUsed = 0;                 // of which in use (the others are free, below a definition)
};

// Writes the copy of `source` to `target` and flushes it to the disk.
// UnsupportedError when `ids` moves a definition and a table keeps Ids
// where they cannot be rewritten (TableIds::keyStartsWithId).
CopiedDatabase writeStructuralCopy(Database& source, const std::filesystem::path& target,
                                   const TableIds& ids = {});

// The definitions a copy made with every definition in place (`inPlace`)
// must move so that no page stays free: those at or past its pages in use
// go, in ascending order, to the lowest pages from 2 up that no kept
// definition holds. With these moves the copy takes exactly `pagesUsed`
// pages when the rest of it takes as many pages as before; a copy of that
// copy moves nothing.
TableIds planDefinitionMoves(const CopiedDatabase& inPlace);

}  // namespace jet
