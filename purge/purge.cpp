#include "purge/purge.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "access/lock_file.h"
#include "jet/database.h"
#include "jet/format/datetime.h"
#include "jet/format/error.h"
#include "jet/recovery.h"
#include "jet/verify.h"
#include "os/file.h"
#include "purge/data_sources.h"
#include "purge/engine_fault.h"

namespace purge {

namespace fs = std::filesystem;

namespace {

// One step of a category: the data source it runs on and its statement.
struct Step {
    int source;  // Data1 .. Data11
    const char* table;
    const char* prefix;
    const char* suffix;
};

struct Category {
    std::vector<Step> steps;
};

// The steps of categories 0..5 in the order they run. Step 0a (factu) is the
// invoice cascade: the lines of each invoice go just before the invoice.
const std::array<Category, 6>& categories()
{
    static const std::array<Category, 6> kCategories = {{
        {{{2, "factu", "Select * from factu where fecha <= #", "#"},
          {4, "factupago", "Select * from factupago where fecha <= #", "#"}}},
        {{{5, "trabajos", "Select * from trabajos where FECHA <= #", "#"}}},
        {{{1, "CITAS", "Select * from CITAS where TRAFEC <= #", "#"},
          {10, "opedia", "Select * from opedia where OPDFEC <= #", "#"}}},
        {{{11, "almacen", "Select * from almacen where fecha <= #", "# and clicod = 0"}}},
        {{{6, "velmocont", "Select * from velmocont where fechaini <= #", "#"},
          {7, "velmogastos", "Select * from velmogastos where fecha <= #", "#"},
          {8, "velmotra", "Select * from velmotra where fechacon <= #", "#"}}},
        {{{11, "almacen", "Select * from almacen where fecha <= #", "# and clicod <> 0"}}},
    }};
    return kCategories;
}

constexpr int kInvoiceSource = 2;
constexpr int kLinesSource = 3;
constexpr const char* kLinesTable = "linfactu";

// The tables the ticked categories delete from, by database name (one of
// kDatabaseNames), each once: the invoice lines go with the invoices.
std::map<std::string, std::vector<std::string>> tablesDeletedFrom(const std::array<bool, 6>& ticked)
{
    std::map<std::string, std::vector<std::string>> tables;
    const auto add = [&](int source, const char* table) {
        std::vector<std::string>& list = tables[sourceDatabaseName(source)];
        if (std::find(list.begin(), list.end(), table) == list.end())
            list.push_back(table);
    };
    for (int category = 0; category < 6; ++category) {
        if (!ticked[category])
            continue;
        for (const Step& step : categories()[category].steps) {
            add(step.source, step.table);
            if (step.source == kInvoiceSource)
                add(kLinesSource, kLinesTable);
        }
    }
    return tables;
}

// A text value written between single quotes in a statement: every quote
// inside is doubled, so the value selects exactly itself.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

class StepRunner {
public:
    StepRunner(DataSources& sources, int category, const std::function<void(const PurgeProgress&)>& progress,
               uint64_t& deleted)
        : sources_(sources), category_(category), progress_(progress), deleted_(deleted)
    {
    }

    // Selects the records of `statement` on `source` and deletes them one by
    // one; with `withLines`, each invoice's lines go just before it.
    void deleteAll(int source, const std::string& table, const std::string& statement, bool withLines)
    {
        DataSource& s = sources_.Data(source);
        s.setRecordSource(statement);
        s.Refresh();
        if (s.recordset().Eof() && s.recordset().Bof())
            return;
        s.recordset().MoveFirst();
        while (!s.recordset().Eof()) {
            if (withLines) {
                const std::string number = sources_.Text1().Text();
                deleteAll(kLinesSource, kLinesTable,
                          std::string("Select * from ") + kLinesTable + " where nfactu = " + quoted(number), false);
            }
            s.recordset().Delete();
            ++deleted_;
            if (progress_)
                progress_(PurgeProgress{category_, table, deleted_});
            if (!s.recordset().Eof())
                s.recordset().MoveNext();
        }
    }

private:
    DataSources& sources_;
    int category_;
    const std::function<void(const PurgeProgress&)>& progress_;
    uint64_t& deleted_;
};

}  // namespace

std::vector<std::string> databasesPurgedBy(const std::array<bool, 6>& ticked)
{
    const std::map<std::string, std::vector<std::string>> tables = tablesDeletedFrom(ticked);
    std::vector<std::string> names;
    for (const char* name : kDatabaseNames) {
        if (tables.count(name))
            names.push_back(name);
    }
    return names;
}

std::optional<Date> parseTypedDate(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    if (begin == std::string::npos)
        return std::nullopt;
    const std::string s = text.substr(begin, end - begin + 1);

    int parts[3] = {0, 0, 0};
    size_t digits[3] = {0, 0, 0};
    int part = 0;
    char separator = 0;
    for (char c : s) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            if (++digits[part] > 4)
                return std::nullopt;
            parts[part] = parts[part] * 10 + (c - '0');
        } else if (c == '-' || c == '/' || c == '.') {
            if (separator && c != separator)
                return std::nullopt;
            separator = c;
            if (digits[part] == 0 || ++part > 2)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (part != 2 || digits[0] > 2 || digits[1] > 2 || digits[2] != 4)
        return std::nullopt;
    const Date date{parts[2], parts[1], parts[0]};
    if (!jet::isValidDate(date.year, date.month, date.day))
        return std::nullopt;
    return date;
}

std::string cutoffLiteral(const Date& date)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d-%02d-%04d", date.month % 100, date.day % 100, date.year % 10000);
    return buffer;
}

namespace {

// The English diagnostic of what(): the kind, the database and table, the detail.
std::string diagnostic(const PurgeFailure& failure, const std::string& detail)
{
    std::string text = "purge: fault " + std::to_string(static_cast<int>(failure.fault)) + " on " + failure.database;
    if (!failure.table.empty())
        text += " table " + failure.table;
    if (!failure.name.empty())
        text += " (" + failure.name + ")";
    return detail.empty() ? text : text + ": " + detail;
}

}  // namespace

PurgeError::PurgeError(PurgeFailure failure, std::string detail)
    : std::runtime_error(diagnostic(failure, detail)), failure_(std::move(failure)), detail_(std::move(detail))
{
}

PurgeError::PurgeError(PurgeFailure failure, std::string detail, PurgeStop stop)
    : PurgeError(std::move(failure), std::move(detail))
{
    stop_ = std::move(stop);
}

Purger::Purger(fs::path appFolder) : Purger(std::move(appFolder), jetDataSourceFactory()) {}

Purger::Purger(fs::path appFolder, DataSourceFactory factory)
    : appFolder_(std::move(appFolder)), factory_(std::move(factory))
{
}

Purger::~Purger() = default;

bool Purger::sourcesOpen() const { return sources_ != nullptr; }

void Purger::openDatabases() { sources(); }

void Purger::closeDatabases() { sources_.reset(); }

DataSources& Purger::sources()
{
    if (!sources_)
        sources_ = std::make_unique<DataSources>(appFolder_, factory_);
    return *sources_;
}

PurgeReport Purger::purge(const std::array<bool, 6>& ticked, const Date& cutoff,
                          const std::function<void(const PurgeProgress&)>& progress)
{
    // Whatever happens, the databases are closed when the purge is over: no
    // lock or open file outlives it.
    struct CloseSources {
        std::unique_ptr<DataSources>& sources;
        ~CloseSources() { sources.reset(); }
    } closeSources{sources_};

    const std::string literal = cutoffLiteral(cutoff);
    PurgeReport report;
    PurgeStop stop;
    uint64_t deleted = 0;
    for (int category = 0; category < 6; ++category) {
        if (!ticked[category])
            continue;
        stop.category = category;
        stop.completedTables.clear();
        stop.table.clear();
        DataSources* opened = nullptr;
        try {
            opened = &sources();
        } catch (PurgeError& e) {
            stop.report = report;
            throw PurgeError(e.failure(), e.detail(), stop);
        }
        DataSources& s = *opened;
        StepRunner runner(s, category, progress, deleted);
        for (const Step& step : categories()[category].steps) {
            stop.table = step.table;
            const fs::path& file = s.databaseFile(step.source);
            if (const std::optional<fs::path> lock = msaccess::lockFile(file)) {
                stop.report = report;
                throw PurgeError(databaseInUse(file, lock).failure,
                                 "Access's lock file " + lock->filename().string() + " appeared during the purge",
                                 stop);
            }
            if (progress)
                progress(PurgeProgress{category, step.table, deleted});
            const std::string statement = step.prefix + literal + step.suffix;
            const uint64_t deletedBefore = deleted;
            // One step is all or nothing: a failure (or a crash) part-way
            // leaves its table as it was; the steps before stay done.
            DataSource& source = s.Data(step.source);
            try {
                source.BeginWork();
                runner.deleteAll(step.source, step.table, statement, step.source == kInvoiceSource);
                source.CommitWork();
            } catch (const std::exception& failure) {
                try {
                    // The lines' recordset joined the invoices' unit: let go
                    // of it first, so the whole unit is undone.
                    if (step.source == kInvoiceSource)
                        s.Data(kLinesSource).RollbackWork();
                    source.RollbackWork();
                } catch (...) {
                    // The engine restores the unit when the database next opens.
                }
                stop.report = report;
                if (const auto* e = dynamic_cast<const PurgeError*>(&failure))
                    throw PurgeError(e->failure(), e->detail(), stop);
                throw PurgeError(PurgeFailure{PurgeFault::Unexpected, s.databaseFile(step.source).string(), step.table},
                                 failure.what(), stop);
            }
            report.deleted[category] += deleted - deletedBefore;
            stop.completedTables.push_back(step.table);
        }
        stop.completedCategories.push_back(category);
    }
    return report;
}

void Purger::checkDatabases(const std::array<bool, 6>& ticked,
                            const std::function<void(const std::string& file)>& checking) const
{
    for (const char* name : kDatabaseNames) {
        const fs::path file = findDatabaseFile(appFolder_, name);
        const std::string display = file.string();
        std::error_code ec;
        if (!fs::exists(file, ec))
            throw PurgeError(PurgeFailure{PurgeFault::Missing, display});
        if (!fs::is_regular_file(file, ec))
            throw PurgeError(PurgeFailure{PurgeFault::NotADatabaseFile, display});
        if (jet::recovery::holdsAUnit(jet::recovery::pathFor(file)))
            throw PurgeError(PurgeFailure{PurgeFault::AwaitingRecovery, display});
        try {
            jet::Database::open(file, jet::OpenMode::ReadOnly);
        } catch (const jet::Error& e) {
            throw PurgeError(PurgeFailure{PurgeFault::Unreadable, display, {}, {}, engineFault(e)}, e.what());
        } catch (const std::exception& e) {
            throw PurgeError(PurgeFailure{PurgeFault::Unreadable, display}, e.what());
        }
        // The purge writes the file and, beside it, its journal.
        if (const int err = os::checkAccess(file.string(), os::Access::Write))
            throw PurgeError(PurgeFailure{PurgeFault::ReadOnly, display},
                             std::string("access(W_OK): ") + std::strerror(err));
        const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
        if (const int err = os::checkAccess(folder.string(), os::Access::Write))
            throw PurgeError(PurgeFailure{PurgeFault::FolderNotWritable, display, {}, folder.string()},
                             std::string("access(W_OK): ") + std::strerror(err));
    }

    // Every page the purge will touch, read before the archive is made: a
    // damaged page found part-way would stop the purge after the archive.
    const std::map<std::string, std::vector<std::string>> deletedFrom = tablesDeletedFrom(ticked);
    for (const char* name : kDatabaseNames) {
        const auto tables = deletedFrom.find(name);
        if (tables == deletedFrom.end())
            continue;
        const fs::path file = findDatabaseFile(appFolder_, name);
        const std::string display = file.string();
        if (checking)
            checking(display);
        try {
            const auto db = jet::Database::open(file, jet::OpenMode::ReadOnly);
            jet::verifyStructure(*db, tables->second);
        } catch (const jet::CorruptError& e) {
            throw PurgeError(PurgeFailure{PurgeFault::Damaged, display}, e.what());
        } catch (const jet::Error& e) {
            throw PurgeError(PurgeFailure{PurgeFault::Unreadable, display, {}, {}, engineFault(e)}, e.what());
        }
    }
}

DatabaseInUse databaseInUse(const fs::path& file, const std::optional<fs::path>& accessLock)
{
    const std::string display = file.filename().string();
    if (accessLock)
        return DatabaseInUse{file, {PurgeFault::InUseByAccess, display, {}, accessLock->filename().string()}};
    return DatabaseInUse{file, {PurgeFault::InUse, display}};
}

std::optional<DatabaseInUse> Purger::findDatabaseInUse() const
{
    for (const char* name : kDatabaseNames) {
        const fs::path file = findDatabaseFile(appFolder_, name);
        std::error_code ec;
        if (!fs::exists(file, ec))
            continue;  // a missing database is reported by the purge itself
        const std::string display = file.filename().string();
        // The files our own data sources hold open are ours, not another
        // user's: only Access's lock file counts for them. Read-only access is
        // enough to see another holder's lock: a read-only file is not in
        // use, and an archive can still copy it.
        fs::path lock;
        const msaccess::InUse use = msaccess::probeInUse(file, &lock);
        if (use == msaccess::InUse::ByAccess)
            return databaseInUse(file, lock);
        if (sources_)
            continue;
        if (use == msaccess::InUse::Unreadable)
            return DatabaseInUse{file, {PurgeFault::CannotRead, display}};
        if (use == msaccess::InUse::ByAnotherWriter)
            return databaseInUse(file);
    }
    return std::nullopt;
}

}  // namespace purge
