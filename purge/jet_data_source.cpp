// Data sources over our Jet engine.
//
// Sources of one file share one open jet::Database and its jet::Session (the
// engine holds an exclusive write lock per open file, and the purge's sources
// must see each other's deletions). The database opens at the first Refresh
// of a source that names it and stays open while any source of the factory
// holds it.
// Engine failures become PurgeError naming the operation, the database, the
// table and the engine's kind of failure; the engine's own text is the
// error's detail.
#include <algorithm>
#include <cctype>
#include <map>

#include "jet/database.h"
#include "jet/format/error.h"
#include "jet/query/query.h"
#include "jet/query/recordset.h"
#include "jet/query/session.h"
#include "jet/query/sql.h"
#include "purge/database_access.h"
#include "purge/jet_data_source.h"
#include "purge/engine_fault.h"
#include "purge/purge.h"

namespace purge {

namespace {

bool startsWithSelect(const std::string& text)
{
    size_t i = text.find_first_not_of(" \t\r\n");
    if (i == std::string::npos || text.size() - i < 6)
        return false;
    std::string word = text.substr(i, 6);
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    return word == "select";
}

// The table a record source names: the source itself when it is a table's
// name, else the table its statement selects from. A statement the engine
// cannot parse is named as written; preparing it then reports why.
std::string tableOf(const std::string& source)
{
    if (!startsWithSelect(source))
        return source;
    try {
        return jet::parseSelect(source).table;
    } catch (const jet::SqlError&) {
        return source;
    }
}

// One open database file and the session its sources run statements in.
struct Connection {
    explicit Connection(std::unique_ptr<jet::Database> opened) : database(std::move(opened)), session(*database) {}

    std::unique_ptr<jet::Database> database;
    jet::Session session;  // after the database: ends first
};

class Connections {
public:
    explicit Connections(jet::Journaling journaling) : journaling_(journaling) {}

    std::shared_ptr<Connection> open(const std::string& path)
    {
        if (auto it = open_.find(path); it != open_.end())
            if (auto connection = it->second.lock())
                return connection;
        auto connection =
            std::make_shared<Connection>(jet::Database::open(path, jet::OpenMode::ReadWrite, journaling_));
        open_[path] = connection;
        return connection;
    }

private:
    jet::Journaling journaling_;
    std::map<std::string, std::weak_ptr<Connection>> open_;
};

// The records of one statement. The statement is checked when the source
// is refreshed (a missing table or column is reported then), but its rows are
// selected the first time the recordset is used: the sources opened on whole
// tables when the purge starts are never read, and selecting them would read
// every page of their tables and hold every row's position.
class JetRecordset : public Recordset {
public:
    JetRecordset(const std::string& database, const std::string& table, std::shared_ptr<Connection> connection,
                 jet::PreparedStatement statement)
        : database_(database), table_(table), connection_(std::move(connection)), statement_(std::move(statement))
    {
    }

    bool Eof() const override { return !open() || rs_->eof(); }
    bool Bof() const override { return !open() || rs_->bof(); }
    void MoveFirst() override { guarded(PurgeFault::ReadRecords, [&] { rs_->moveFirst(); }); }
    void MoveNext() override { guarded(PurgeFault::ReadRecords, [&] { rs_->moveNext(); }); }
    void Delete() override { guarded(PurgeFault::DeleteRecord, [&] { rs_->deleteCurrent(); }); }

    std::string FieldText(const std::string& field) const override
    {
        std::string text;
        guarded(PurgeFault::ReadField, [&] { text = rs_->field(field).toString(); }, field);
        return text;
    }

    // Commits the recordset's unit of work (its deletions reach the disk).
    void close()
    {
        if (rs_)
            guarded(PurgeFault::SaveTable, [&] { rs_->close(); });
    }

private:
    // Selects the rows now if they were not yet; false when that failed
    // before (the error was reported then).
    bool open() const
    {
        if (!rs_) {
            try {
                rs_ = std::make_unique<jet::Recordset>(connection_->session, statement_);
            } catch (const jet::Error& e) {
                throw PurgeError(PurgeFailure{PurgeFault::SelectRecords, database_, table_, {}, engineFault(e)},
                                 e.what());
            }
        }
        return rs_ != nullptr;
    }

    // Runs `f`, an operation of kind `fault` on the table (on its field
    // `field`, if any), an engine failure becoming a PurgeError.
    template <typename F>
    void guarded(PurgeFault fault, F&& f, const std::string& field = {}) const
    {
        open();
        try {
            f();
        } catch (const jet::Error& e) {
            throw PurgeError(PurgeFailure{fault, database_, table_, field, engineFault(e)}, e.what());
        }
    }

    std::string database_;
    std::string table_;
    std::shared_ptr<Connection> connection_;
    jet::PreparedStatement statement_;
    mutable std::unique_ptr<jet::Recordset> rs_;
};

class JetDataSource : public DataSource {
public:
    explicit JetDataSource(std::shared_ptr<Connections> connections) : connections_(std::move(connections)) {}

    ~JetDataSource() override
    {
        try {
            if (recordset_)
                recordset_->close();
        } catch (...) {
            // The destructor cannot report; the database's own close flushes.
        }
    }

    void setDatabaseName(const std::string& path) override { databaseName_ = path; }
    const std::string& DatabaseName() const override { return databaseName_; }
    void setRecordSource(const std::string& source) override { recordSource_ = source; }
    const std::string& RecordSource() const override { return recordSource_; }

    void Refresh() override
    {
        // A source refreshed once per record of another keeps its text:
        // its table is found again only when the text changes.
        if (tableFor_ != recordSource_ || table_.empty()) {
            table_ = tableOf(recordSource_);
            tableFor_ = recordSource_;
        }
        const std::string& table = table_;
        if (recordset_) {
            recordset_->close();
            recordset_.reset();
        }
        if (!connection_ || connection_->database->path() != databaseName_) {
            try {
                connection_ = connections_->open(databaseName_);
            } catch (const jet::Error& e) {
                throw PurgeError(PurgeFailure{PurgeFault::OpenDatabase, databaseName_, {}, {}, engineFault(e)},
                                 e.what());
            } catch (const std::exception& e) {
                throw PurgeError(PurgeFailure{PurgeFault::OpenDatabase, databaseName_}, e.what());
            }
        }
        const std::string statement =
            startsWithSelect(recordSource_) ? recordSource_ : "Select * from [" + recordSource_ + "]";
        std::unique_ptr<JetRecordset> rs;
        try {
            rs = std::make_unique<JetRecordset>(databaseName_, table, connection_,
                                                jet::prepareStatement(connection_->session, statement));
        } catch (const jet::NotFoundError& e) {
            throw PurgeError(PurgeFailure{PurgeFault::OpenTable, databaseName_, table, {}, engineFault(e)}, e.what());
        } catch (const jet::Error& e) {
            throw PurgeError(PurgeFailure{PurgeFault::SelectRecords, databaseName_, table, {}, engineFault(e)},
                             e.what());
        }
        recordset_ = std::move(rs);
    }

    void BeginWork() override
    {
        if (!connection_)
            throw PurgeError(PurgeFailure{PurgeFault::DatabaseNotOpen, databaseName_});
        work_.push_back(std::make_unique<jet::UnitOfWork>(*connection_->database));
    }

    void CommitWork() override
    {
        if (work_.empty())
            return;
        if (recordset_)
            recordset_->close();
        try {
            work_.back()->commit();
        } catch (const jet::Error& e) {
            work_.pop_back();
            throw PurgeError(PurgeFailure{PurgeFault::SaveDatabase, databaseName_, {}, {}, engineFault(e)}, e.what());
        }
        work_.pop_back();
    }

    // Drops this source's recordset (a recordset that deleted rows holds a
    // share of the open unit), then undoes the unit this source began, if any.
    void RollbackWork() override
    {
        recordset_.reset();
        if (!work_.empty())
            work_.pop_back();  // leaving a unit uncommitted undoes it
    }

    void Flush() override
    {
        if (recordset_)
            recordset_->close();
        if (!connection_)
            return;
        try {
            connection_->database->flush();
        } catch (const jet::Error& e) {
            throw PurgeError(PurgeFailure{PurgeFault::SaveDatabase, databaseName_, {}, {}, engineFault(e)}, e.what());
        }
    }

    Recordset& recordset() override
    {
        if (!recordset_)
            throw PurgeError(PurgeFailure{PurgeFault::TableNotOpen, databaseName_, tableOf(recordSource_)});
        return *recordset_;
    }

private:
    std::shared_ptr<Connections> connections_;
    std::shared_ptr<Connection> connection_;
    std::string databaseName_;
    std::string recordSource_;
    std::string tableFor_;  // the record source table_ was found for
    std::string table_;
    std::unique_ptr<JetRecordset> recordset_;
    std::vector<std::unique_ptr<jet::UnitOfWork>> work_;
};

}  // namespace

DataSourceFactory jetDataSourceFactory() { return jetDataSourceFactory(jet::Journaling::On); }

DataSourceFactory jetDataSourceFactory(jet::Journaling journaling)
{
    auto connections = std::make_shared<Connections>(journaling);
    return [connections]() -> std::unique_ptr<DataSource> { return std::make_unique<JetDataSource>(connections); };
}

}  // namespace purge
