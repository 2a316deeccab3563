#include "jet/database.h"

#include "jet/error.h"
#include "jet/journal.h"
#include "jet/lookup_tables.h"  // complete types for the destructor
#include "jet/pending_deletions.h"
#include "jet/statement_cache.h"

namespace jet {

Database::Database(std::unique_ptr<PageFile> file, Catalog catalog)
    : file_(std::move(file)), catalog_(std::move(catalog))
{
}

Database::~Database()
{
    try {
        if (workDepth_ > 0) {
            workDepth_ = 0;
            undoUnit();  // a unit left open is not kept
        }
        flush();
    } catch (const Error&) {
        // A destructor cannot report; callers that care call flush() first.
    }
}

namespace {

// The journal writes what a unit holds in batches of this many pages (2 MB
// of 4 KB pages), which bounds the memory a unit holds.
constexpr uint32_t kJournalBatchPages = 512;

}  // namespace

std::unique_ptr<RollbackJournal> Database::makeJournal(PageFile& file)
{
    return std::make_unique<RollbackJournal>(file, RollbackJournal::Options{.heldPageLimit = kJournalBatchPages});
}

std::unique_ptr<Database> Database::open(const std::filesystem::path& path, OpenMode mode)
{
    RollbackJournal::recover(path);  // an interrupted unit is undone before anything is read
    std::unique_ptr<PageFile> file = PageFile::open(path, mode);
    Catalog catalog = Catalog::read(*file);
    std::unique_ptr<Database> db(new Database(std::move(file), std::move(catalog)));
    if (mode == OpenMode::ReadWrite)
        db->journal_ = makeJournal(*db->file_);
    return db;
}

std::vector<std::string> Database::tableNames() const
{
    std::vector<std::string> names;
    for (const CatalogEntry* e : catalog_.userTables())
        names.push_back(e->name);
    return names;
}

std::shared_ptr<const TableDef> Database::tableDefAt(uint32_t tdefPage)
{
    auto it = defs_.find(tdefPage);
    if (it != defs_.end())
        return it->second;
    std::string name;
    for (const CatalogEntry& e : catalog_.entries())
        if (e.isTable() && e.tdefPage() == tdefPage)
            name = e.name;
    if (name.empty())
        throw NotFoundError("no table has its definition on page " + std::to_string(tdefPage), path(), tdefPage);
    auto def = std::make_shared<TableDef>(TableDef::read(*file_, tdefPage, name));
    defs_.emplace(tdefPage, def);
    return def;
}

std::shared_ptr<const TableDef> Database::tableDef(std::string_view name)
{
    // A statement run once per invoice names its table each time: the name
    // as spelled is remembered, so the catalog is searched once per spelling.
    if (const auto known = tdefByName_.find(name); known != tdefByName_.end())
        return tableDefAt(known->second);
    const CatalogEntry* entry = catalog_.findTable(name);
    if (!entry)
        throw NotFoundError("no table named \"" + std::string(name) + "\"", path());
    tdefByName_.emplace(std::string(name), entry->tdefPage());
    return tableDefAt(entry->tdefPage());
}

Table Database::table(std::string_view name) { return Table(*this, tableDef(name)); }

void Database::rowsDeleted(uint32_t tdefPage, uint32_t count)
{
    const auto it = defs_.find(tdefPage);
    if (it != defs_.end())
        it->second->rowCount = it->second->rowCount > count ? it->second->rowCount - count : 0;
}

void Database::flush()
{
    if (file_ && file_->writable()) {
        applyPendingDeletions();  // the statement layer's deletions (database_statements.cpp)
        file_->sync();
    }
}

}  // namespace jet
