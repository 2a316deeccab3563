// Killing a process in the middle of deletions: after reopening, each unit of
// work is there whole or not at all, the databases check out, and nothing
// else changed (crash_harness.h).
#include <gtest/gtest.h>

#include <set>

#include "jet/check.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/journal.h"
#include "jet/recordset.h"
#include "jet/table_scan.h"
#include "tests/jet/crash_harness.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;
using crashtest::Harness;
using crashtest::Scenario;

namespace {

void expectConsistent(const fs::path& file)
{
    auto db = jet::Database::open(file);
    const std::vector<std::string> problems = jet::checkDatabase(*db);
    EXPECT_TRUE(problems.empty()) << file << ": " << (problems.empty() ? "" : problems.front());
}

// Statements run one after the other, each its own unit.
Scenario statements(std::string name, const fs::path& source, std::vector<std::string> steps)
{
    const std::string file = source.filename().string();
    Scenario s;
    s.name = std::move(name);
    s.prepare = [source](const fs::path& dir) { crashtest::copyTestFile(source, dir); };
    s.work = [file, steps](const fs::path& dir, const std::function<void()>& done) {
        auto db = jet::Database::open(dir / file, jet::OpenMode::ReadWrite);
        for (const std::string& statement : steps) {
            db->deleteRows(statement);
            done();
        }
    };
    s.check = [file](const fs::path& dir) { expectConsistent(dir / file); };
    return s;
}

// Units that rewrite and append many pages, held in memory only a few at a
// time, so the journal grows across several flushes within each unit.
Scenario manyPages(const fs::path& source)
{
    const std::string file = source.filename().string();
    Scenario s;
    s.name = "many pages, journal written in several flushes per unit";
    s.prepare = [source](const fs::path& dir) { crashtest::copyTestFile(source, dir); };
    s.work = [file](const fs::path& dir, const std::function<void()>& done) {
        auto db = jet::Database::open(dir / file, jet::OpenMode::ReadWrite);
        db->journal()->setOptions({.heldPageLimit = 8});
        jet::PageFile& pages = db->pageFile();
        // Data pages of two big tables: the catalog stays readable whatever is left.
        std::set<uint32_t> targets;
        for (jet::TableScan scan(pages, db->tableDef("Order Details")); scan.next();)
            targets.insert(scan.rowId().page);
        for (int unit = 0; unit < 2; ++unit) {
            jet::UnitOfWork work(*db);
            for (uint32_t page : targets) {
                std::vector<uint8_t> bytes = pages.read(page);
                bytes[bytes.size() - 1 - unit] ^= 0x5A;
                pages.write(page, bytes);
                pages.write(page, bytes);  // twice: journaled once
            }
            const std::vector<uint8_t> filler = pages.read(*targets.begin());
            for (int i = 0; i < 12; ++i)
                pages.write(pages.pageCount(), filler);
            work.commit();
            done();
        }
    };
    return s;
}

// The delete-all loop as the purge drives a recordset; `before` runs for
// each row before it goes (an invoice's lines).
void deleteAll(jet::Database& db, const std::string& statement,
               const std::function<void(jet::Recordset&)>& before = {})
{
    auto rs = db.openRecordset(statement);
    if (rs->eof() && rs->bof())
        return;
    rs->moveFirst();
    while (!rs->eof()) {
        if (before)
            before(*rs);
        rs->deleteCurrent();
        if (!rs->eof())
            rs->moveNext();
    }
}

const char* const kLiveDatabases[] = {"CLIENTES.MDB", "NOTAS.MDB", "PLANNING.MDB", "ALMACEN.MDB"};

// A purge of every category over a sample application folder, after the
// archive "04" was made of the live databases. Each step (one table's
// delete-all loop, the invoices with their lines) is one unit of work, made
// so by a UnitOfWork around it: a recordset opens its own unit only at its
// first deletion, so without one the first invoice's lines (deleted before
// the invoice) would be a unit of their own.
Scenario purgeOfSampleFolder(const fs::path& sample)
{
    Scenario s;
    s.name = "purge of a sample folder after its archive";
    s.prepare = [sample](const fs::path& dir) {
        fs::create_directory(dir / "04");
        for (const char* name : kLiveDatabases) {
            fs::copy_file(sample / name, dir / name);
            fs::copy_file(sample / name, dir / "04" / name);
        }
    };
    s.work = [](const fs::path& dir, const std::function<void()>& done) {
        auto open = [&](const char* name) { return jet::Database::open(dir / name, jet::OpenMode::ReadWrite); };
        auto clientes = open("CLIENTES.MDB"), planning = open("PLANNING.MDB"), almacen = open("ALMACEN.MDB");
        const std::string cutoff = "#12-31-19#";
        auto step = [&](jet::Database& db, const std::string& statement) {
            jet::UnitOfWork work(db);
            deleteAll(db, statement);
            work.commit();
            done();
        };
        {
            jet::UnitOfWork work(*clientes);
            deleteAll(*clientes, "Select * from factu where fecha <= " + cutoff, [&](jet::Recordset& invoice) {
                std::string number;  // a quote doubled, so such invoices keep the loop going
                for (char c : invoice.field("nfactu").toString())
                    number += c == '\'' ? std::string("''") : std::string(1, c);
                deleteAll(*clientes, "Select * from linfactu where nfactu = '" + number + "'");
            });
            work.commit();
            done();
        }
        step(*clientes, "Select * from factupago where fecha <= " + cutoff);
        step(*clientes, "Select * from trabajos where FECHA <= " + cutoff);
        step(*clientes, "Select * from CITAS where TRAFEC <= " + cutoff);
        step(*planning, "Select * from opedia where OPDFEC <= " + cutoff);
        step(*almacen, "Select * from almacen where fecha <= " + cutoff + " and clicod = 0");
        step(*clientes, "Select * from velmocont where fechaini <= " + cutoff);
        step(*clientes, "Select * from velmogastos where fecha <= " + cutoff);
        step(*clientes, "Select * from velmotra where fechacon <= " + cutoff);
        step(*almacen, "Select * from almacen where fecha <= " + cutoff + " and clicod <> 0");
    };
    s.check = [sample](const fs::path& dir) {
        for (const char* name : kLiveDatabases) {
            expectConsistent(dir / name);
            EXPECT_EQ(crashtest::fileBytes(dir / "04" / name), crashtest::fileBytes(sample / name))
                << "archive copy of " << name;
        }
    };
    return s;
}

constexpr int kRandomPoints = 60;

void runBoth(Harness& harness, uint32_t seed)
{
    harness.recordStates();
    if (::testing::Test::HasFatalFailure())
        return;
    const crashtest::Tally steps = harness.killAtEachFileStep();
    ::testing::Test::RecordProperty("each_file_step", steps.describe());
    std::printf("  kill at each file step: %s\n", steps.describe().c_str());
    const auto span = harness.timeFullRun();
    const crashtest::Tally random = harness.killAtRandomMoments(kRandomPoints, span, seed);
    ::testing::Test::RecordProperty("random_moments", random.describe());
    std::printf("  kill at random moments within %lld us: %s\n",
                static_cast<long long>(span.count() / 1000), random.describe().c_str());
    EXPECT_EQ(random.runs, kRandomPoints);
}

TEST(KilledDeletion, StatementsAreWholeOrAbsentAfterReopen)
{
    REQUIRE_JET_TESTDATA(dir);
    struct Case {
        const char* name;
        const char* file;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"dates with long values", "DateTestDatabase.mdb",
         {"Select * from DateTest where IDCol <= 3", "Select * from DateTest"}},
        {"overflow rows", "overflowTestV2000.mdb", {"Select * from Table1"}},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness(statements(c.name, dir / c.file, c.steps));
        runBoth(harness, seed++);
    }
}

TEST(KilledDeletion, LargeUnitsWrittenInSeveralFlushesAreWholeOrAbsent)
{
    REQUIRE_JET_TESTDATA(dir);
    Harness harness(manyPages(dir / "nwind.mdb"));
    runBoth(harness, 7);
}

TEST(KilledDeletion, IndexedTableDeletionIsWholeOrAbsent)
{
    REQUIRE_JET_TESTDATA(dir);
    {
        // Until index entries can be removed, an indexed table cannot lose rows.
        testsupport::TempDir probe;
        auto db = jet::Database::open(crashtest::copyTestFile(dir / "nwind.mdb", probe.path()),
                                      jet::OpenMode::ReadWrite);
        try {
            db->deleteRows("Select * from [Order Details] where OrderID = 10248");
        } catch (const jet::UnsupportedError& e) {
            GTEST_SKIP() << "deletion from an indexed table is not available yet: " << e.what();
        }
    }
    Harness harness(statements("indexed table", dir / "nwind.mdb",
                               {"Select * from [Order Details] where OrderID <= 10400",
                                "Select * from Orders where OrderID <= 10300"}));
    runBoth(harness, 11);
}

TEST(KilledPurge, EveryStepIsWholeOrAbsentAndTheArchiveIsUntouched)
{
    const fs::path tool = testsupport::binDir() / "historico-sample";
    if (!fs::exists(tool))
        GTEST_SKIP() << "historico-sample not built";
    testsupport::TempDir tmp;
    const fs::path sample = tmp.path() / "sample";
    ASSERT_EQ(testsupport::runCommand(tool.string() + " '" + sample.string() + "' --invoices 60").status, 0);
    Harness harness(purgeOfSampleFolder(sample));
    runBoth(harness, 23);
    EXPECT_GE(harness.states().size(), 8u) << "most steps delete something";
}

}  // namespace
