// Compaction (jet::compact, jet-tool compact): every real file and a purged
// sample keep every row, export the same, check ok, never grow and reach a
// fixed point; a database in use is refused; a failing or interrupted disk
// step leaves the live file as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <fstream>
#include <map>
#include <typeinfo>

#include "jet/check.h"
#include "jet/compact/compact.h"
#include "jet/database.h"
#include "jet/format/error.h"
#include "jet/index/index_page.h"
#include "jet/index/key_codec.h"
#include "jet/query/session.h"
#include "os/faults.h"
#include "tests/jet/crash_harness.h"
#include "tests/jet/mdb_export_csv.h"
#include "tests/jet/oracles.h"
#include "tests/support/testdata.h"
#include "tools/sample_data.h"

namespace fs = std::filesystem;
using crashtest::copyTestFile;
using testsupport::readFile;

namespace {

// The tables whose export must not change: every user table, the Jet tables
// that hold queries, relationships and permissions, and the navigation
// pane's tables that name tables by Id.
std::vector<std::string> exportedTables(const fs::path& file)
{
    auto db = jet::Database::open(file);
    std::vector<std::string> tables = db->tableNames();
    for (const char* system : {"MSysQueries", "MSysRelationships", "MSysACEs", "MSysNavPaneObjectIDs",
                               "MSysNavPaneGroupToObjects"})
        if (db->hasTable(system))
            tables.emplace_back(system);
    return tables;
}

std::string jetTool(const std::string& arguments)
{
    const auto r = testsupport::runCommand(oracles::shellQuote(testsupport::toolPath("jet-tool").string()) + " " +
                                           arguments + " 2>&1");
    return std::to_string(r.status) + "\n" + r.out;
}

// The tables whose column holds table Ids, which a moved definition changes.
const std::map<std::string, std::string> kIdColumns = {
    {"MSysACEs", "ObjectId"},
    {"MSysNavPaneObjectIDs", "Id"},
    {"MSysNavPaneGroupToObjects", "ObjectID"},
};

// What jet-tool export prints for each table, by name. In the tables of
// kIdColumns each Id is shown as the object it names (its catalog type and
// name), the rows as parsed CSV fields.
std::map<std::string, std::string> exports(const fs::path& file, const std::vector<std::string>& tables)
{
    std::map<int32_t, std::string> objects;
    const auto db = jet::Database::open(file);
    for (const jet::CatalogEntry& entry : db->catalog().entries())
        objects[entry.id] = std::to_string(entry.type) + ":" + entry.name;
    std::map<std::string, std::string> out;
    for (const std::string& table : tables) {
        std::string csv = jetTool("export " + oracles::shellQuote(file.string()) + " " + oracles::shellQuote(table));
        const auto idColumn = kIdColumns.find(table);
        if (idColumn != kIdColumns.end() && csv.starts_with("0\n")) {
            const auto rows = testsupport::parseCsv(csv.substr(2));
            std::string named;
            size_t column = SIZE_MAX;
            for (std::vector<std::string> fields : rows) {
                if (column == SIZE_MAX) {
                    column = size_t(std::find(fields.begin(), fields.end(), idColumn->second) - fields.begin());
                } else if (column < fields.size() && !fields[column].empty()) {
                    const auto found = objects.find(int32_t(std::stol(fields[column])));
                    fields[column] = found == objects.end() ? "?" + fields[column] : found->second;
                }
                for (const std::string& field : fields)
                    named += field + "\x1f";
                named += "\n";
            }
            csv = named;
        }
        out[table] = csv;
    }
    return out;
}

// mdb-export's rows of every user table, sorted: mdbtools returns an
// overflow row where its data lies, and the copy brings that row back into
// its own slot, so only the order of such rows may change.
std::map<std::string, std::optional<std::vector<std::string>>> mdbExports(const fs::path& file)
{
    std::map<std::string, std::optional<std::vector<std::string>>> out;
    auto db = jet::Database::open(file);
    for (const std::string& table : db->tableNames()) {
        auto rows = oracles::mdbExport(file, table);
        if (rows)
            std::sort(rows->begin(), rows->end());
        out[table] = std::move(rows);
    }
    return out;
}

// Problems of the indexes that start with a table Id (MSysObjects.Id,
// MSysACEs.ObjectId): each entry's leading key must be its row's Id, which
// the check cannot see (it matches system tables' entries to rows by row
// pointer only) and a moved definition changes.
std::vector<std::string> idKeyProblems(jet::Database& db)
{
    std::vector<std::string> problems;
    for (const auto& [tableName, columnName] : {std::pair{"MSysObjects", "Id"}, std::pair{"MSysACEs", "ObjectId"}}) {
        if (!db.hasTable(tableName))
            continue;
        const jet::Table table = db.table(tableName);
        const jet::ColumnDef* column = table.def().findColumn(columnName);
        if (column == nullptr)
            continue;
        for (const jet::RealIndexDef& index : table.def().realIndexes) {
            if (index.columns.empty() || index.columns[0].columnNumber != column->number)
                continue;
            std::vector<jet::IndexEntry> entries;
            jet::IndexChecker(db.pageFile()).checkTree(table.def(), index, problems, &entries);
            for (const jet::IndexEntry& e : entries) {
                const auto row = table.readRow(e.row);
                std::vector<uint8_t> expected;
                jet::appendKeyColumn({jet::ColumnType::Long, index.columns[0].ascending}, (*row)[column->position],
                                     jet::TextCollation::GeneralLegacy, expected);
                if (!std::equal(expected.begin(), expected.end(), e.key.begin(),
                                e.key.begin() + std::min(e.key.size(), expected.size())))
                    problems.push_back(std::string(tableName) + ": the key of row " + std::to_string(e.row.page) +
                                       ":" + std::to_string(e.row.row) + " does not start with its " + columnName);
            }
        }
    }
    return problems;
}

// mdb-reader's stored count and rows (sorted, as for mdb-export) of every
// user table; nullopt for a table it cannot read (an encoded file).
std::vector<std::optional<std::pair<long, std::vector<std::string>>>> readerDumps(const fs::path& file)
{
    std::vector<oracles::ReaderRequest> requests;
    for (const std::string& table : jet::Database::open(file)->tableNames())
        requests.push_back({file, table, {}, std::nullopt});
    std::vector<std::optional<std::pair<long, std::vector<std::string>>>> out;
    for (auto& dump : oracles::mdbReader(requests)) {
        if (!dump) {
            out.emplace_back();
            continue;
        }
        std::sort(dump->rows.begin(), dump->rows.end());
        out.emplace_back(std::pair{dump->storedCount, std::move(dump->rows)});
    }
    return out;
}

// A sample CLIENTES.MDB with its invoices up to 2019 purged, as the program
// purges it: whole pages of rows and long values emptied.
fs::path purgedSample(const fs::path& dir)
{
    const fs::path file = dir / "CLIENTES.MDB";
    sample::writeClientes(file, {.invoices = 600, .seed = 3});
    auto db = jet::Database::open(file, jet::OpenMode::ReadWrite);
    jet::Session session(*db);
    const std::string upTo = " <= #12-31-2019#";
    for (const std::string& statement :
         {"Select * from factu where fecha" + upTo, "Select * from factupago where fecha" + upTo,
          "Select * from velmocont where fechaini" + upTo, "Select * from velmogastos where fecha" + upTo})
        session.deleteRows(statement);
    db->flush();
    return file;
}

// The files every property below is shown on: the real files and a purged sample.
std::vector<fs::path> filesToCompact(const fs::path& scratch)
{
    std::vector<fs::path> files;
    for (const fs::path& real : testsupport::jetTestFiles())
        files.push_back(copyTestFile(real, scratch));
    files.push_back(purgedSample(scratch));
    return files;
}

TEST(Compaction, EveryFileKeepsWhatItHoldsChecksOkAndReachesAFixedPoint)
{
    testsupport::TempDir tmp;
    const bool mdbTools = oracles::haveMdbTools();
    const bool mdbReader = oracles::haveMdbReader();
    for (const fs::path& file : filesToCompact(tmp.path())) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<std::string> tables = exportedTables(file);
        const auto before = exports(file, tables);
        const auto oracleBefore = mdbTools ? mdbExports(file) : decltype(mdbExports(file)){};
        const auto readerBefore = mdbReader ? readerDumps(file) : decltype(readerDumps(file)){};
        const uint64_t sizeBefore = fs::file_size(file);

        const std::string printed = jetTool("compact " + oracles::shellQuote(file.string()));
        ASSERT_EQ(printed.substr(0, 2), "0\n") << printed;
        std::printf("  %s: %s", file.filename().string().c_str(), printed.substr(2).c_str());
        const uint64_t sizeAfter = fs::file_size(file);
        EXPECT_LE(sizeAfter, sizeBefore);
        EXPECT_NE(printed.find("before: " + std::to_string(sizeBefore) + " bytes\nafter: " +
                               std::to_string(sizeAfter) + " bytes\n"),
                  std::string::npos)
            << printed;
        EXPECT_FALSE(fs::exists(jet::compactionCopyPath(file)));

        EXPECT_EQ(exports(file, tables), before);
        if (mdbTools) {
            EXPECT_EQ(mdbExports(file), oracleBefore);
        }
        if (mdbReader) {
            EXPECT_EQ(readerDumps(file), readerBefore);
        }
        {
            auto db = jet::Database::open(file);
            const jet::CheckReport report = jet::checkDatabase(*db);
            EXPECT_TRUE(report.consistent()) << testing::PrintToString(report.problems);
            EXPECT_EQ(idKeyProblems(*db), std::vector<std::string>{});
            for (const jet::CatalogEntry& entry : db->catalog().entries()) {
                if (!entry.isTable())
                    continue;
                ASSERT_LT(uint32_t(entry.id), db->pageFile().pageCount()) << entry.name;
                EXPECT_EQ(db->pageFile().read(entry.tdefPage())[0], uint8_t(jet::PageType::TableDefinition))
                    << entry.name;
            }
        }

        const std::string once = readFile(file);
        ASSERT_EQ(jetTool("compact " + oracles::shellQuote(file.string())).substr(0, 2), "0\n");
        EXPECT_TRUE(readFile(file) == once) << "a second compaction changed the file";
    }
}

TEST(Compaction, RefusesADatabaseInUseOrWithAJournalBesideIt)
{
    REQUIRE_JET_TESTDATA(dir);
    struct Case {
        const char* beside;  // a file laid beside the database
        const char* said;    // what the error says
    };
    const Case cases[] = {{"adox_jet4.ldb", "in use by Access"}, {"adox_jet4.mdb-journal", "journal"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.beside);
        testsupport::TempDir tmp;
        const fs::path file = copyTestFile(dir / "adox_jet4.mdb", tmp.path());
        std::ofstream(tmp.path() / c.beside) << "x";
        const std::string bytes = readFile(file);
        try {
            jet::compact(file);
            ADD_FAILURE() << "compacted";
        } catch (const jet::InUseError& e) {
            EXPECT_EQ(e.file(), file.string());
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
        }
        EXPECT_TRUE(readFile(file) == bytes);
        EXPECT_FALSE(fs::exists(jet::compactionCopyPath(file)));
    }
}

TEST(Compaction, CopyLeftByAnInterruptedRunIsRemoved)
{
    REQUIRE_JET_TESTDATA(dir);
    testsupport::TempDir tmp;
    const fs::path file = copyTestFile(dir / "adox_jet4.mdb", tmp.path());
    std::ofstream(jet::compactionCopyPath(file)) << "half a copy";
    jet::compact(file);
    EXPECT_FALSE(fs::exists(jet::compactionCopyPath(file)));
    auto db = jet::Database::open(file);
    EXPECT_TRUE(jet::checkDatabase(*db).consistent());
}

// Damage met while copying (an index tree of Orders overwritten) is a
// CorruptError naming the file and the table; the database stays as it was
// and no copy is left.
TEST(Compaction, DamageInTheSourceStopsItBeforeTheFileChanges)
{
    REQUIRE_JET_TESTDATA(dir);
    testsupport::TempDir tmp;
    const fs::path file = copyTestFile(dir / "nwind.mdb", tmp.path());
    uint32_t root = 0;
    uint32_t pageSize = 0;
    {
        auto db = jet::Database::open(file);
        root = db->tableDef("Orders")->realIndexes.at(0).rootPage;
        pageSize = db->format().pageSize;
    }
    {
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(std::streamoff(root) * pageSize + 4);
        const std::string garbage(64, '\xEE');
        out.write(garbage.data(), std::streamsize(garbage.size()));
    }
    const std::string bytes = readFile(file);
    try {
        jet::compact(file);
        ADD_FAILURE() << "compacted";
    } catch (const jet::CorruptError& e) {
        EXPECT_EQ(e.file(), file.string()) << e.what();
        EXPECT_EQ(e.table(), "Orders") << e.what();
    }
    EXPECT_TRUE(readFile(file) == bytes);
    EXPECT_FALSE(fs::exists(jet::compactionCopyPath(file)));
}

// Fails the `failAt`-th file step with `error`; counts the steps.
class FailingDisk : public os::FileFaults {
public:
    FailingDisk(int failAt, int error) : failAt_(failAt), error_(error) { previous_ = os::setFileFaults(this); }
    ~FailingDisk() override { os::setFileFaults(previous_); }
    int before(os::FileOp, const std::string&) override { return ++seen_ == failAt_ ? error_ : 0; }
    bool failed() const { return seen_ >= failAt_; }

private:
    int failAt_, error_, seen_ = 0;
    os::FileFaults* previous_;
};

// Every write, flush, creation, removal and the rename failing in turn (one
// Jet 4 file, one encoded Jet 3 file): an IoError, the live file byte for
// byte as it was, no copy left. Only the folder's flush comes after the
// rename: its failure is reported with the compacted file in place.
TEST(Compaction, EveryFailingFileStepLeavesTheDatabaseAsItWas)
{
    REQUIRE_JET_TESTDATA(dir);
    for (const char* name : {"adox_jet4.mdb", "db97-enc.mdb"}) {
        SCOPED_TRACE(name);
        testsupport::TempDir tmp;
        const fs::path file = copyTestFile(dir / name, tmp.path());
        const std::string bytes = readFile(file);
        int step = 1;
        for (;; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            FailingDisk disk(step, EIO);
            try {
                jet::compact(file);
            } catch (const jet::IoError& e) {
                EXPECT_TRUE(disk.failed()) << e.what();
                EXPECT_NE(std::string(e.what()).find(tmp.path().string()), std::string::npos) << e.what();
                EXPECT_FALSE(fs::exists(jet::compactionCopyPath(file)));
                if (std::string(e.what()).find("cannot flush the folder") != std::string::npos)
                    break;  // after the rename: the compacted file is in place, its name maybe not yet durable
                ASSERT_TRUE(readFile(file) == bytes);
                continue;
            }
            EXPECT_FALSE(disk.failed()) << "a failing step went unnoticed";
            break;
        }
        EXPECT_GT(step, 5);
        auto db = jet::Database::open(file);
        EXPECT_TRUE(jet::checkDatabase(*db).consistent());
    }
}

// A process stopped before each file step in turn leaves the database as it
// was or compacted, never anything between; the next compaction clears what
// the stopped one left. One file keeps its definitions in place, the other
// (Jet 3) has one moved, which takes a second copy.
TEST(Compaction, KilledAtEachFileStepLeavesTheOldFileOrTheNew)
{
    REQUIRE_JET_TESTDATA(dir);
    for (const std::string name : {"db-enc.mdb", "db97-enc.mdb"}) {
        SCOPED_TRACE(name);
        crashtest::Scenario s;
        s.name = "compaction of " + name;
        s.prepare = [&](const fs::path& at) { copyTestFile(dir / name, at); };
        s.work = [name](const fs::path& at, const std::function<void()>& done) {
            jet::compact(at / name);
            done();
        };
        s.observe = [name](const fs::path& at) { return crashtest::Snapshot{{name, readFile(at / name)}}; };
        s.check = [name](const fs::path& at, size_t) {
            jet::compact(at / name);
            EXPECT_FALSE(fs::exists(jet::compactionCopyPath(at / name)));
        };
        crashtest::Harness harness(s);
        harness.recordStates();
        ASSERT_FALSE(HasFatalFailure());
        const crashtest::Tally tally = harness.killAtEachFileStep();
        std::printf("  %s, kill at each file step: %s\n", name.c_str(), tally.describe().c_str());
        EXPECT_GT(tally.atState[0], 0);
    }
}

}  // namespace

namespace {

// What a deletion statement did to a file: the error it was refused with
// (type, message and table; the page is where the row lies, which the
// compaction moves), or every table's export after it.
struct DeletionOutcome {
    size_t deleted = 0;
    std::string refusal;
    std::map<std::string, std::string> tables;
    bool operator==(const DeletionOutcome&) const = default;
};

DeletionOutcome deleteFrom(const fs::path& file, const std::string& statement)
{
    DeletionOutcome outcome;
    const std::string bytes = readFile(file);
    {
        auto db = jet::Database::open(file, jet::OpenMode::ReadWrite);
        jet::Session session(*db);
        try {
            outcome.deleted = session.deleteRows(statement);
        } catch (const jet::Error& e) {
            outcome.refusal = std::string(typeid(e).name()) + ": table " + e.table() + ": " + e.message();
        }
    }
    if (!outcome.refusal.empty()) {
        EXPECT_TRUE(readFile(file) == bytes) << "a refused deletion changed the file";
    }
    auto db = jet::Database::open(file);
    EXPECT_EQ(jet::checkDatabase(*db).problems, std::vector<std::string>{});
    outcome.tables = exports(file, exportedTables(file));
    return outcome;
}

// nwind's relationships hold each table's Id (its definition page), which a
// compaction may move: after it, a deletion that cascades (Orders -> Order
// Details) and deletions a relationship refuses behave exactly as on the
// original file.
TEST(Compaction, RelationshipsCascadeAndRefuseAsBefore)
{
    REQUIRE_JET_TESTDATA(dir);
    const std::string statements[] = {
        "Select * from Orders where OrderDate <= #6-30-95#",           // cascades to Order Details
        "select * from Customers where CustomerID = 'ALFKI'",          // refused: CustomersOrders
        "select * from Products where ProductID = 11",                 // refused: ProductsOrder Details
        "select * from Employees where EmployeeID = 5",                // refused: EmployeesOrders
    };
    for (const std::string& statement : statements) {
        SCOPED_TRACE(statement);
        testsupport::TempDir original;
        testsupport::TempDir compacted;
        const fs::path plain = copyTestFile(dir / "nwind.mdb", original.path());
        const fs::path copy = copyTestFile(dir / "nwind.mdb", compacted.path());
        jet::compact(copy);
        ASSERT_FALSE(readFile(copy) == readFile(plain)) << "the compaction changed nothing";
        const DeletionOutcome expected = deleteFrom(plain, statement);
        EXPECT_TRUE(expected.deleted > 0 || !expected.refusal.empty());
        EXPECT_EQ(deleteFrom(copy, statement), expected);
    }
}

}  // namespace
