// The purge of the live databases by category, and what the new-archive
// dialog needs around it.
//
// A Purger belongs to one application folder for the whole run. A purge that
// reaches a ticked category opens the four databases through the eleven data
// sources (all of them, whatever is ticked) and closes them again before it
// returns or throws, so no lock outlives it. A purge with nothing ticked
// opens nothing.
//
// Categories, in the order they run: 0 invoices (each with its lines first)
// and invoice payments; 1 jobs done; 2 planning (appointments of CLIENTES.MDB,
// then OPEDIA of PLANNING.MDB); 3 stock not tied to a client (clicod = 0);
// 4 three tables of client records; 5 stock tied to a client (clicod <> 0).
// Every record dated on or before the cutoff day is deleted.
//
// Every change is on disk when purge() returns. Each step (one table of a
// category) is all or nothing, and does not start while Access's lock file
// stands beside its database (Access opened it since the command's checks:
// where the system cannot keep other writers out, the only sign of it);
// the purge then stops there as on a failure, with the in-use message. A failure stops the purge where it stands and
// throws PurgeError: the failing step is undone, what the steps before
// deleted stays deleted, and PurgeError::stop() says which those were.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace purge {

// A day of the calendar.
struct Date {
    int year = 0;
    int month = 0;
    int day = 0;
    auto operator<=>(const Date&) const = default;
};

// Reads a typed date as day-month-year: "dd-mm-yyyy", also "d-m-yyyy", with
// "-", "/" or "." between the parts (leading and trailing blanks ignored).
// nullopt for anything that is not a real calendar day with a 4-digit year.
std::optional<Date> parseTypedDate(const std::string& text);

// The cutoff as the statements write it: "mm-dd-yyyy".
std::string cutoffLiteral(const Date& date);

// Records deleted by one purge, per category (index 0..5; 0 where not
// ticked). An invoice's lines count with the invoices.
struct PurgeReport {
    std::array<uint64_t, 6> deleted{};
};

// Where a purge stopped on a failure.
struct PurgeStop {
    std::vector<int> completedCategories;     // ticked categories purged completely, in order
    int category = -1;                         // the category that was running when it failed
    std::vector<std::string> completedTables;  // that category's tables purged before the failure (they stay purged)
    std::string table;  // the table that failed; its step was undone, so it is as it was ("" when
                        // the databases could not be opened and nothing was deleted)
    PurgeReport report;  // what stays deleted: the completed categories and tables
};

// What failed, for the controller to word (commands/): the database (as it
// is shown: a path or a bare name), and per kind the table and one more name.
enum class PurgeFault {
    // Before the purge (checkDatabases): the database
    Missing,            // does not exist
    NotADatabaseFile,   // is not a plain file
    AwaitingRecovery,   // still waits for its journal
    Unreadable,         // cannot be read (`engine`: why, None when the engine did not say)
    ReadOnly,           // may not be written
    FolderNotWritable,  // its folder, `name`, may not be written
    Damaged,            // has pages that cannot be read
    // Another program has the database (databaseInUse, findDatabaseInUse)
    InUse,              // open
    InUseByAccess,      // open in Access: its lock file `name` stands beside it
    CannotRead,         // cannot be read to tell
    // While purging: `engine` says why (None: the engine did not say)
    Unexpected,         // the table failed on something that is no engine error
    OpenDatabase,
    OpenTable,
    SelectRecords,      // of the table
    ReadRecords,        // of the table
    DeleteRecord,       // of the table
    ReadField,          // `name` of the table
    SaveTable,          // the changes of the table
    SaveDatabase,       // the changes of the database
    DatabaseNotOpen,
    TableNotOpen,
    // Recovery (recoverDatabases)
    ReadFolder,         // the folder `name` could not be read
    Recovery,           // the journal `name` could not be applied: `engine` says why
};

// Why the engine failed, for the end of a purge's message.
enum class EngineFault {
    None,
    InUse,         // another program uses the database
    NoSpace,       // the disk is full
    FileMissing,   // the file does not exist
    NoPermission,  // the file, its folder or the disk may not be written
    DiskError,     // the disk could not read or write (EIO)
    DiskOther,     // any other failure of a read or write
    NotFound,      // a table or field is not in the database
    NotAccess,     // damaged, incomplete, or no Access database
    Damaged,       // the database is damaged
    Relationship,  // a relationship keeps the record
    Query,         // the statement is not valid
    Unsupported,   // the database uses what the engine cannot change
    Refused,       // any other engine error
    // Only for a journal that cannot be applied (PurgeFault::Recovery):
    RecoveryInUse,      // another program uses the database
    JournalMismatch,    // the journal `name` is not this database's, or the database changed since
    JournalUnreadable,  // the journal `name` cannot be read
    DatabaseReadOnly,   // the database may not be written
    JournalNotRenamed,  // the journal could not take the database's name
};

// A purge's failure: its kind, the names it involves, and the engine's reason.
struct PurgeFailure {
    PurgeFault fault = PurgeFault::Unexpected;
    std::string database = {};
    std::string table = {};
    std::string name = {};  // the field, folder, lock file or journal the kind names
    EngineFault engine = EngineFault::None;
    bool operator==(const PurgeFailure&) const = default;
};

// A failure of the purge: what failed, on which database and table, and why
// (failure()), for the controller to word for the user. detail() keeps the
// engine's technical text (English, with the system's reason and the page)
// for a log; it may be empty. what() is an English diagnostic.
class PurgeError : public std::runtime_error {
public:
    explicit PurgeError(PurgeFailure failure, std::string detail = {});
    PurgeError(PurgeFailure failure, std::string detail, PurgeStop stop);

    const PurgeFailure& failure() const { return failure_; }
    PurgeFault fault() const { return failure_.fault; }
    const std::string& detail() const { return detail_; }
    // Set when purge() failed part-way (after it began on a ticked category).
    const std::optional<PurgeStop>& stop() const { return stop_; }

private:
    PurgeFailure failure_;
    std::string detail_;
    std::optional<PurgeStop> stop_;
};

// Puts back every database of `appFolder` that an interrupted change left
// half-changed: each *.mdb (any letter case) with its journal beside it
// ("<name>-journal", any case) goes through the engine's recovery, which
// restores it as before the change and removes the journal. No journal:
// does nothing. Returns the names of the databases a journal put back.
// Throws PurgeError (Recovery, naming the database and its journal) when a
// journal cannot be applied (not written for this database or the database
// changed since, unreadable, the database read-only or held by another
// program); the files are then left as they are, and so are the databases
// after it.
std::vector<std::string> recoverDatabases(const std::filesystem::path& appFolder);

// The databases a purge of `ticked` deletes from: names of kDatabaseNames
// (purge/data_sources.h), in that order; none when nothing is ticked.
std::vector<std::string> databasesPurgedBy(const std::array<bool, 6>& ticked);

// Where the purge is, for a progress display.
struct PurgeProgress {
    int category = 0;          // 0..5
    std::string table;         // table being purged
    uint64_t deleted = 0;      // records deleted so far in this purge
};

// A database of the application folder that another program has open.
struct DatabaseInUse {
    std::filesystem::path file;
    PurgeFailure failure;  // InUse, InUseByAccess or CannotRead, naming the file
};

// The database `file` when another program has it open: Access, when
// `accessLock` names the lock file it keeps beside it.
DatabaseInUse databaseInUse(const std::filesystem::path& file,
                            const std::optional<std::filesystem::path>& accessLock = std::nullopt);

class DataSource;
class DataSources;  // the eleven data sources and the invoice number reader
using DataSourceFactory = std::function<std::unique_ptr<DataSource>()>;

// Data sources over our Jet engine; sources of one file share one open database.
DataSourceFactory jetDataSourceFactory();

class Purger {
public:
    explicit Purger(std::filesystem::path appFolder);
    Purger(std::filesystem::path appFolder, DataSourceFactory factory);
    ~Purger();
    Purger(const Purger&) = delete;
    Purger& operator=(const Purger&) = delete;

    // Opens the four databases through the eleven data sources now, so that
    // they are held (the engine's locks and open files) from before the
    // archive is made until the purge that follows ends. Throws PurgeError
    // naming the database when one cannot be opened (in use by another
    // program included); nothing is held then.
    void openDatabases();
    // Closes what openDatabases() opened, when a purge does not follow.
    void closeDatabases();

    // Deletes, for each ticked category, every record dated up to `cutoff`,
    // and returns how many went per category. Uses the databases
    // openDatabases() opened, or opens them. Closes every database (the
    // engine's locks and open files) before it returns or throws.
    PurgeReport purge(const std::array<bool, 6>& ticked, const Date& cutoff,
                      const std::function<void(const PurgeProgress&)>& progress = {});

    // Before an archive when any category is ticked: the four databases
    // exist, open read-only, their headers and catalogs are sane, and the
    // files and their folder may be written. Then each database that a
    // ticked category deletes from is opened read-only again and every page
    // the purge of `ticked` will touch there is checked
    // (jet::verifyStructure: the tables of the ticked categories, the
    // invoice lines with the invoices, and the tables their enforced
    // relationships reach); `checking` is called with the file's path
    // before each such database. Throws PurgeError naming the file and the
    // fault (Missing, Damaged, ...), with the engine's text (table, page) in
    // detail(). Opens nothing for writing. A database
    // still waiting for its journal (recoverDatabases) is refused too.
    void checkDatabases(const std::array<bool, 6>& ticked,
                        const std::function<void(const std::string& file)>& checking = {}) const;

    // The first of the four databases that another program is using (an
    // Access lock file beside it, or another process holds the file's
    // lock), or that cannot be read, or nullopt. A read-only file is not in
    // use: it can still be copied. Databases this Purger holds open (while
    // a purge runs) do not count.
    std::optional<DatabaseInUse> findDatabaseInUse() const;

    // True while a purge holds the data sources open.
    bool sourcesOpen() const;

private:
    DataSources& sources();

    std::filesystem::path appFolder_;
    DataSourceFactory factory_;
    std::unique_ptr<DataSources> sources_;
};

}  // namespace purge
