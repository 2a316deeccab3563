// jet::Database: an open Jet 3 / Jet 4 database file, the engine's entry point.
//
// open() first restores a file that an interrupted unit of work left behind
// (either mode), then reads the header (version, page size, encoding) and
// the catalog. The Database owns the one PageFile of the file, its rollback
// journal, and each table definition once read; tables and columns are found
// by name ignoring letter case (ASCII and Latin-1). Opening ReadWrite takes
// the file's exclusive write lock (InUseError "in use" when another writer
// has it); flush() makes every write durable and the destructor flushes.
// Statements, recordsets and whole-row deletions run in a Session
// (jet/query/session.h) over the database.
//
// Crash safety: every change is made inside a unit of work (beginWork ..
// commitWork), and a unit is all or nothing: through the rollback journal
// (jet/storage/journal.h), a crash, a killed process or a failing disk at any moment
// leaves the file either as before the unit or as after it.
//
// Errors: FormatError (not a Jet 3/4 file, ACE, truncated), IoError,
// CorruptError (file, page, table), NotFoundError for an unknown table.
// Not thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jet/storage/page_file.h"
#include "jet/table/catalog.h"
#include "jet/table/table.h"
#include "jet/table/table_def.h"
#include "jet/unit_listener.h"

namespace jet {

class RollbackJournal;

// Whether a read-write database keeps its rollback journal. Off is for
// measuring what the journal costs, and nothing else: units of work are then
// neither all or nothing nor undone on an error.
enum class Journaling { On, Off };

class Database {
public:
    static std::unique_ptr<Database> open(const std::filesystem::path& path, OpenMode mode = OpenMode::ReadOnly,
                                          Journaling journaling = Journaling::On);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& path() const { return file_->path(); }
    const Format& format() const { return file_->format(); }
    const Header& header() const { return file_->header(); }
    bool writable() const { return file_->writable(); }
    PageFile& pageFile() { return *file_; }
    const PageFile& pageFile() const { return *file_; }
    const Catalog& catalog() const { return catalog_; }

    // Names of the user tables, in catalog order.
    std::vector<std::string> tableNames() const;
    bool hasTable(std::string_view name) const { return catalog_.findTable(name) != nullptr; }

    // Any table (system tables included) by name ignoring case; NotFoundError if none.
    Table table(std::string_view name);
    std::shared_ptr<const TableDef> tableDef(std::string_view name);
    // The table whose definition starts at `tdefPage` (relationships name tables so).
    std::shared_ptr<const TableDef> tableDefAt(uint32_t tdefPage);

    // Keeps the cached definition's row count in step after `count` rows of
    // the table at `tdefPage` were deleted (the deletion writes the disk).
    void rowsDeleted(uint32_t tdefPage, uint32_t count);

    // Writes what the attached listener holds and makes every write durable
    // (fsync). No-op when read-only.
    void flush();

    // Units of work. beginWork() opens a unit, or joins the one already open
    // (only the outermost one counts). When the outermost commitWork()
    // returns, every change of the unit (the listener's included) is written
    // and on disk (fsync); if it throws, nothing of the unit is kept.
    // rollbackWork() undoes every change of the outermost unit at once, so
    // that the open database is consistent again (cached definitions are
    // read again); when it is called inside enclosing units, the unit stays
    // open but doomed: changes made in it afterwards are undone too, and the
    // outermost commitWork() undoes them and throws Error ("rolled back").
    // commitWork() or rollbackWork() with no unit open is a logic_error.
    // UnitOfWork is the scope guard for these calls. When the undo itself
    // fails (the disk refuses), the database refuses every further read and
    // write with IoError; reopening it restores it. A unit left open when the
    // database closes is undone.
    void beginWork();
    void commitWork();
    void rollbackWork();
    bool inWork() const { return workDepth_ > 0; }
    // True inside a unit whose writes a rollback undoes (the journal is on).
    bool unitUndoable() const;

    // The journal of a read-write database (nullptr read-only or Journaling::Off).
    RollbackJournal* journal() { return journal_.get(); }

    // Attaches the one listener to this database's units (nullptr detaches);
    // attaching a second one is a logic_error. The listener must detach
    // before it is destroyed.
    void attach(UnitListener* listener);

private:
    Database(std::unique_ptr<PageFile> file, Catalog catalog);

    std::unique_ptr<PageFile> file_;
    Catalog catalog_;
    std::map<uint32_t, std::shared_ptr<TableDef>> defs_;  // by TDEF page
    std::map<std::string, uint32_t, std::less<>> tdefByName_;  // TDEF page by name as asked for
    std::unique_ptr<RollbackJournal> journal_;  // after file_: goes first
    UnitListener* listener_ = nullptr;
    int workDepth_ = 0;
    bool doomed_ = false;  // rolled back while enclosing units were still open

    std::shared_ptr<TableDef> cachedDef(uint32_t tdefPage);
    void writeHeld();
    void undoUnit();  // rolls the journal back; cached definitions follow the file
};

// Scope guard of a unit of work: begins one (or joins the open one);
// commit() commits it; leaving the scope without commit() (an error)
// rolls it back (Database::rollbackWork).
class UnitOfWork {
public:
    explicit UnitOfWork(Database& database) : database_(database) { database_.beginWork(); }
    ~UnitOfWork();
    UnitOfWork(const UnitOfWork&) = delete;
    UnitOfWork& operator=(const UnitOfWork&) = delete;

    void commit();

private:
    Database& database_;
    bool open_ = true;
};

}  // namespace jet
