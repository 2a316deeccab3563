// The purge of the live databases by category, and what the new-archive
// dialog needs around it.
//
// A Purger belongs to one application folder for the whole run. The first
// purge that reaches a ticked category opens the four databases through the
// eleven data sources (all of them, whatever is ticked); they stay open until
// the Purger is destroyed. A purge with nothing ticked opens nothing.
//
// Categories, in the order they run: 0 invoices (each with its lines first)
// and invoice payments; 1 jobs done; 2 planning (appointments of CLIENTES.MDB,
// then OPEDIA of PLANNING.MDB); 3 stock not tied to a client (clicod = 0);
// 4 three tables of client records; 5 stock tied to a client (clicod <> 0).
// Every record dated on or before the cutoff day is deleted.
//
// Every change is on disk when purge() returns. A failure stops the purge
// where it stands and throws PurgeError; what was deleted before stays deleted.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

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

// A failure of the purge, in Spanish: names the database file, the table and
// the operation, and the engine's reason.
class PurgeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the purge is, for a progress display.
struct PurgeProgress {
    int category = 0;          // 0..5
    std::string table;         // table being purged
    uint64_t deleted = 0;      // records deleted so far in this purge
};

// A database of the application folder that another program has open.
struct DatabaseInUse {
    std::filesystem::path file;
    std::string message;  // Spanish, ready to show
};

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

    // Deletes, for each ticked category, every record dated up to `cutoff`.
    void purge(const std::array<bool, 6>& ticked, const Date& cutoff,
               const std::function<void(const PurgeProgress&)>& progress = {});

    // The first of the four databases that another program is using (an
    // Access lock file beside it, or the file cannot be opened for exclusive
    // writing), or nullopt. Databases this Purger holds open do not count.
    std::optional<DatabaseInUse> findDatabaseInUse() const;

    // True once the data sources exist (the first purge that reached a
    // ticked category created them).
    bool sourcesOpen() const;

private:
    DataSources& sources();

    std::filesystem::path appFolder_;
    DataSourceFactory factory_;
    std::unique_ptr<DataSources> sources_;
};

}  // namespace purge
