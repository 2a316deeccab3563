#include "jet/database.h"

#include "jet/format/error.h"
#include "jet/storage/journal.h"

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
    if (listener_)
        listener_->databaseClosed();
}

namespace {

// The journal writes what a unit holds in batches of this many pages (2 MB
// of 4 KB pages), which bounds the memory a unit holds.
constexpr uint32_t kJournalBatchPages = 512;

}  // namespace

std::unique_ptr<Database> Database::open(const std::filesystem::path& path, OpenMode mode, Journaling journaling)
{
    RollbackJournal::recover(path);  // an interrupted unit is undone before anything is read
    std::unique_ptr<PageFile> file = PageFile::open(path, mode);
    Catalog catalog = Catalog::read(*file);
    std::unique_ptr<Database> db(new Database(std::move(file), std::move(catalog)));
    if (mode == OpenMode::ReadWrite && journaling == Journaling::On)
        db->journal_ = std::make_unique<RollbackJournal>(
            *db->file_, RollbackJournal::Options{.heldPageLimit = kJournalBatchPages});
    return db;
}

std::vector<std::string> Database::tableNames() const
{
    std::vector<std::string> names;
    for (const CatalogEntry* e : catalog_.userTables())
        names.push_back(e->name);
    return names;
}

std::shared_ptr<const TableDef> Database::tableDefAt(uint32_t tdefPage) { return cachedDef(tdefPage); }

std::shared_ptr<TableDef> Database::cachedDef(uint32_t tdefPage)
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
        return cachedDef(known->second);
    const CatalogEntry* entry = catalog_.findTable(name);
    if (!entry)
        throw NotFoundError("no table named \"" + std::string(name) + "\"", path());
    tdefByName_.emplace(std::string(name), entry->tdefPage());
    return cachedDef(entry->tdefPage());
}

Table Database::table(std::string_view name)
{
    return Table(*file_, cachedDef(tableDef(name)->tdefPage));
}

void Database::rowsDeleted(uint32_t tdefPage, uint32_t count)
{
    const auto it = defs_.find(tdefPage);
    if (it != defs_.end())
        it->second->rowCount = it->second->rowCount > count ? it->second->rowCount - count : 0;
}

void Database::flush()
{
    if (file_ && file_->writable()) {
        writeHeld();
        file_->sync();
    }
}

void Database::writeHeld()
{
    if (listener_)
        listener_->writeHeld();
}

void Database::attach(UnitListener* listener)
{
    if (listener && listener_ && listener != listener_)
        throw std::logic_error("jet::Database::attach: a listener is attached already");
    listener_ = listener;
}

bool Database::unitUndoable() const { return journal_ && journal_->active(); }

void Database::beginWork()
{
    if (workDepth_ == 0 && journal_)
        journal_->begin();
    ++workDepth_;
}

void Database::commitWork()
{
    if (workDepth_ == 0)
        throw std::logic_error("jet::Database::commitWork without beginWork");
    if (--workDepth_ > 0)
        return;
    if (doomed_) {
        undoUnit();
        throw Error("the unit of work was rolled back after an error: none of its changes were kept", path());
    }
    try {
        writeHeld();  // every change of the unit is written
        if (journal_)
            journal_->commit();
        else
            flush();
    } catch (const Error&) {
        undoUnit();
        throw;
    }
    if (listener_)
        listener_->unitKept();
}

void Database::rollbackWork()
{
    if (workDepth_ == 0)
        throw std::logic_error("jet::Database::rollbackWork without beginWork");
    --workDepth_;
    if (workDepth_ > 0 && doomed_)
        return;  // already undone; the enclosing units go on doomed
    undoUnit();
    if (workDepth_ > 0) {
        doomed_ = true;
        if (journal_)
            journal_->begin();  // what the enclosing units still change is undone at their end
    }
}

void Database::undoUnit()
{
    doomed_ = false;
    if (!journal_) {
        flush();  // no journal: what was written stays written, the listener's included
        if (listener_)
            listener_->unitKept();
        return;
    }
    if (listener_)
        listener_->unitUndone();  // what it held is in the file again
    journal_->rollback();
    for (auto& [page, def] : defs_)
        *def = TableDef::read(*file_, page, def->name);  // in place: holders of a definition see the file's
}

UnitOfWork::~UnitOfWork()
{
    if (!open_)
        return;
    try {
        database_.rollbackWork();
    } catch (const Error&) {
        // The database now refuses to be used (journal kept for the next open).
    }
}

void UnitOfWork::commit()
{
    open_ = false;
    database_.commitWork();
}

}  // namespace jet
