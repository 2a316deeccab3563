/*
 * Checks, before a deletion, the structure it will touch. tablesReachedByDeletion follows
 * relationships from the named tables to every table that a cascade deletes from or that merely
 * refers to them, and verifyStructure hands those definitions to one StructureVerifier. The
 * verifier decodes the global map and every usage map first to learn a page total, then checks
 * each listed data page and walks each real index's tree level by level. One page buffer and one
 * seen-page flag per file page serve all tables, so an index page shared by two trees is caught.
 */
#include "jet/verify.h"

#include <algorithm>
#include <memory>
#include <set>

#include "jet/database.h"
#include "jet/format/error.h"
#include "jet/index/index.h"
#include "jet/index/index_page.h"
#include "jet/storage/page_file.h"
#include "jet/storage/usage_map.h"
#include "jet/table/relationships.h"
#include "jet/table/table_def.h"
#include "jet/table/table_page.h"

namespace jet {

namespace {

// Progress is reported at most once per this many pages.
constexpr uint64_t kProgressEvery = 512;

// The name an index is known by in errors: its logical indexes' names.
std::string indexName(const TableDef& table, const RealIndexDef& index)
{
    // Each logical index on this real index adds its name: "PrimaryKey" and "ByDate" on real index
    // 2 give "index PrimaryKey, ByDate", and no logical index gives "index #2".
    std::string name;
    for (const LogicalIndexDef& logical : table.logicalIndexes) {
        if (logical.realIndex != index.number)
            continue;
        name += name.empty() ? "" : ", ";
        name += logical.name;
    }
    return "index " + (name.empty() ? "#" + std::to_string(index.number) : name);
}

// One pass over the tables of one database: reads each page once.
class StructureVerifier {
public:
    StructureVerifier(const PageFile& file, const VerifyProgress& progress)
        : file_(file),
          progress_(progress),
          codec_(file.format(), file.path()),
          page_(file.pageSize()),
          indexPageSeen_(file.pageCount(), false)
    {
    }

    // Decodes every map first, so that the progress total is known.
    void run(const std::vector<std::shared_ptr<const TableDef>>& tables)
    {
        // The result is dropped; the call is made so that a global map that does not decode fails
        // before any table is checked.
        UsageMap::global(file_);  // released index pages go back here
        std::vector<TableMaps> maps;
        maps.reserve(tables.size());
        for (const auto& table : tables) {
            maps.push_back(readMaps(*table));
            // total_ becomes the sum, over all tables, of their listed data pages and the pages
            // their index maps list.
            total_ += maps.back().pageCount;
        }
        for (size_t i = 0; i < tables.size(); ++i) {
            table_ = tables[i].get();
            report(true);
            checkDataPages(maps[i]);
            for (const RealIndexDef& index : table_->realIndexes)
                checkIndex(index);
        }
        // When fewer pages were checked than the maps listed, done_ is raised to total_ so the
        // final report shows the whole pass done.
        done_ = std::max(done_, total_);
        report(true);
    }

private:
    struct TableMaps {
        UsageMap owned;
        std::vector<uint32_t> freeOnly;  // free-space map pages the owned map does not list
        uint64_t pageCount = 0;          // data pages and (as the index maps say) index pages
    };

    [[noreturn]] void fail(uint32_t page, const std::string& what) const
    {
        throw CorruptError(what, file_.path(), page, table_->name);
    }

    // A map's decoding errors name the table too.
    UsageMap readMap(RowId where, const std::string& what) const
    {
        try {
            return UsageMap::read(file_, where);
        } catch (const CorruptError& e) {
            // The error thrown again keeps the map's file and page, prefixes what was being read
            // and adds the table's name.
            throw CorruptError(what + ": " + e.message(), e.file(), e.page(), table_->name);
        }
    }

    TableMaps readMaps(const TableDef& table)
    {
        table_ = &table;
        TableMaps maps{readMap(table.ownedMap, "owned-pages usage map"), {}, 0};
        const UsageMap free = readMap(table.freeMap, "free-space usage map");
        // Pages only in the free-space map are kept apart so that checkDataPages checks them after
        // the owned pages without reading any page twice.
        free.forEach([&](uint32_t page) {
            if (!maps.owned.contains(page))
                maps.freeOnly.push_back(page);
            return true;
        });
        maps.owned.forEach([&](uint32_t) {
            ++maps.pageCount;
            return true;
        });
        // For example 10 owned pages, a free map of 3 pages of which 1 is not owned, and index
        // maps listing 4 pages give a count of 15.
        maps.pageCount += maps.freeOnly.size();
        for (const RealIndexDef& index : table.realIndexes)
            readMap(index.usageMap, indexName(table, index) + ": usage map").forEach([&](uint32_t) {
                ++maps.pageCount;
                return true;
            });
        return maps;
    }

    void checkDataPage(uint32_t page)
    {
        if (page >= file_.pageCount())
            fail(page, "the table's usage map lists page " + std::to_string(page) + ", past the end of the file");
        file_.peek(page, page_);
        // The DataPage returned is dropped; the call is made for its checks of type, owner and
        // offset table.
        tableDataPage(file_.format(), page_, file_.path(), *table_, page);
        step();
    }

    void checkDataPages(const TableMaps& maps)
    {
        maps.owned.forEach([&](uint32_t page) {
            checkDataPage(page);
            return true;
        });
        for (uint32_t page : maps.freeOnly)
            checkDataPage(page);
    }


    void checkIndex(const RealIndexDef& index)
    {
        const std::string name = indexName(*table_, index);
        try {
            walkTree(index);
        } catch (const CorruptError& e) {
            // A message that already starts with the index name is thrown as it is, so the name is
            // never prefixed twice.
            if (e.message().rfind(name, 0) == 0)
                throw;
            throw CorruptError(name + ": " + e.message(), e.file(), e.page(), table_->name);
        }
    }

    // Level by level from the root, each level's pages in key order.
    void walkTree(const RealIndexDef& index)
    {
        // level holds one depth's pages in key order, and below gathers the next depth's children
        // in the same order; the loop ends when a depth yields no children.
        std::vector<uint32_t> level{index.rootPage};
        std::vector<uint32_t> below;
        EntryLayout entries;
        for (int depth = 0; !level.empty(); ++depth) {
            if (depth > kMaxIndexDepth)
                fail(level.front(), "tree deeper than " + std::to_string(kMaxIndexDepth) + " levels");
            below.clear();
            bool leaves = false;
            for (size_t i = 0; i < level.size(); ++i) {
                const uint32_t number = level[i];
                // Children are bounded when gathered, so only the root can be out of range here;
                // that error names the table's TDEF page instead.
                if (number == 0 || number >= file_.pageCount())  // only the root gets here unchecked
                    fail(table_->tdefPage, "root page " + std::to_string(number) + " is outside the file");
                // A page met twice, in this tree or in an earlier one, means a loop or a shared
                // page.
                if (indexPageSeen_[number])
                    fail(number, "page reached twice in the index trees");
                indexPageSeen_[number] = true;
                file_.peek(number, page_);
                const IndexPage page = codec_.locate(page_, number, entries);
                if (page.owner != table_->tdefPage)
                    fail(number, "index page belongs to the table defined on page " + std::to_string(page.owner) +
                                     ", not to this one (page " + std::to_string(table_->tdefPage) + ")");
                // The stored field must equal exactly the codec's capacity less the bytes the
                // entries use.
                const size_t freeSpace = codec_.capacity() - entries.storedBytes();
                if (page.storedFreeSpace != freeSpace)
                    fail(number, "free space field is " + std::to_string(page.storedFreeSpace) +
                                     ", the entries leave " + std::to_string(freeSpace));
                // The first page of a depth decides whether that depth holds leaves or nodes;
                // every other page there must agree, so all leaves sit at one depth.
                if (i == 0)
                    leaves = page.isLeaf();
                else if (page.isLeaf() != leaves)
                    fail(number, std::string(page.isLeaf() ? "leaf" : "node") + " page at depth " +
                                     std::to_string(depth) + ", where page " + std::to_string(level.front()) +
                                     " is a " + (leaves ? "leaf" : "node"));
                if (page.isLeaf()) {
                    // Leaves must chain in tree order: in a leaf level [40, 52, 61], page 52 needs
                    // prev 40 and next 61, page 40 prev 0, page 61 next 0.
                    const uint32_t prev = i == 0 ? 0 : level[i - 1];
                    const uint32_t next = i + 1 == level.size() ? 0 : level[i + 1];
                    if (page.prev != prev || page.next != next)
                        fail(number, "leaf linked to pages " + std::to_string(page.prev) + " and " +
                                         std::to_string(page.next) + ", its neighbours in the tree are " +
                                         std::to_string(prev) + " and " + std::to_string(next));
                } else {
                    const auto child = [&](uint32_t page) {
                        if (page == 0 || page >= file_.pageCount())
                            fail(number, "child page " + std::to_string(page) + " is outside the file");
                        below.push_back(page);
                    };
                    // Entry children are taken first and the tail page last, which keeps the next
                    // level in key order.
                    for (size_t e = 0; e < entries.size(); ++e)
                        child(entries.child(e));
                    if (page.tail != 0)
                        child(page.tail);
                    if (entries.empty() && page.tail == 0)
                        fail(number, "node page without children");
                }
                step();
            }
            level.swap(below);
        }
    }

    void step()
    {
        ++done_;
        if (done_ % kProgressEvery == 0)
            report(false);
    }

    void report(bool always)
    {
        if (!progress_ || (!always && done_ % kProgressEvery != 0))
            return;
        // Raising total_ to done_ keeps the reported total from falling below the pages done.
        total_ = std::max(total_, done_);
        progress_(done_, total_, table_ ? table_->name : std::string());
    }

    const PageFile& file_;
    const VerifyProgress& progress_;
    IndexPageCodec codec_;
    std::vector<uint8_t> page_;
    std::vector<bool> indexPageSeen_;  // a page in two trees, or twice in one, is damage
    const TableDef* table_ = nullptr;
    uint64_t done_ = 0;
    uint64_t total_ = 0;
};

}  // namespace

std::vector<std::string> tablesReachedByDeletion(Database& db, const std::vector<std::string>& tables)
{
    std::vector<std::shared_ptr<const TableDef>> reached;
    std::set<uint32_t> seen;      // TDEF pages of the tables reached
    std::set<uint32_t> followed;  // TDEF pages of the tables whose rows go
    std::vector<std::shared_ptr<const TableDef>> deleting;  // those still to follow
    // A table joins the result once, in first-reached order, and is queued for following the first
    // time its rows are deleted, even if it was reached earlier without deletion.
    const auto reach = [&](std::shared_ptr<const TableDef> def, bool rowsDeleted) {
        if (seen.insert(def->tdefPage).second)
            reached.push_back(def);
        if (rowsDeleted && followed.insert(def->tdefPage).second)
            deleting.push_back(std::move(def));
    };
    for (const std::string& name : tables)
        reach(db.tableDef(name), true);
    // keep holds every looked-up definition alive for the whole call, since the lookup returns
    // references into them.
    std::vector<std::shared_ptr<const TableDef>> keep;  // the lookup hands out references
    const TableLookup lookup = [&](uint32_t tdefPage) -> const TableDef& {
        keep.push_back(db.tableDefAt(tdefPage));
        return *keep.back();
    };
    while (!deleting.empty()) {
        const std::shared_ptr<const TableDef> table = deleting.back();
        deleting.pop_back();
        // Every referencing table is reached, but only a cascading delete queues it; under any
        // other on-delete rule the tables that refer to it are not followed.
        for (const Relationship& r : referencesTo(*table, db.path(), lookup))
            reach(db.tableDefAt(r.referencingTable), r.onDelete == OnDelete::Cascade);
    }
    std::vector<std::string> names;
    names.reserve(reached.size());
    for (const auto& def : reached)
        names.push_back(def->name);
    return names;
}

void verifyStructure(Database& db, const std::vector<std::string>& tables, const VerifyProgress& progress)
{
    std::vector<std::shared_ptr<const TableDef>> defs;
    for (const std::string& name : tablesReachedByDeletion(db, tables))
        defs.push_back(db.tableDef(name));
    StructureVerifier(db.pageFile(), progress).run(defs);
}

}  // namespace jet
