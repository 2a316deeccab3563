// Killing a process in the middle of deletions: after reopening, each unit of
// work is there whole or not at all, the databases check out, and nothing
// else changed (crash_harness.h).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "jet/check.h"
#include "jet/database.h"
#include "jet/format/error.h"
#include "jet/query/session.h"
#include "jet/storage/journal.h"
#include "jet/table/table_scan.h"
#include "tests/jet/crash_harness.h"
#include "tests/jet/mdb_export_csv.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;
using crashtest::Harness;
using crashtest::Scenario;

namespace {

void expectConsistent(const fs::path& file)
{
    auto db = jet::Database::open(file);
    const std::vector<std::string> problems = jet::checkDatabase(*db).problems;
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
        jet::Session session(*db);
        for (const std::string& statement : steps) {
            session.deleteRows(statement);
            done();
        }
    };
    s.check = [file](const fs::path& dir, size_t) { expectConsistent(dir / file); };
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
        crashtest::killEverywhere(harness, seed++);
    }
}

TEST(KilledDeletion, LargeUnitsWrittenInSeveralFlushesAreWholeOrAbsent)
{
    REQUIRE_JET_TESTDATA(dir);
    Harness harness(manyPages(dir / "nwind.mdb"));
    crashtest::killEverywhere(harness, 7);
}

TEST(KilledDeletion, IndexedTableDeletionIsWholeOrAbsent)
{
    REQUIRE_JET_TESTDATA(dir);
    {
        // Until index entries can be removed, an indexed table cannot lose rows.
        testsupport::TempDir probe;
        auto db = jet::Database::open(crashtest::copyTestFile(dir / "nwind.mdb", probe.path()),
                                      jet::OpenMode::ReadWrite);
        jet::Session session(*db);
        try {
            session.deleteRows("Select * from [Order Details] where OrderID = 10248");
        } catch (const jet::UnsupportedError& e) {
            GTEST_SKIP() << "deletion from an indexed table is not available yet: " << e.what();
        }
    }
    Harness harness(statements("indexed table", dir / "nwind.mdb",
                               {"Select * from [Order Details] where OrderID <= 10400",
                                "Select * from Orders where OrderID <= 10300"}));
    crashtest::killEverywhere(harness, 11);
}

// `jet-tool delete` as a user runs it, killed from outside while its unit is
// being written, at several moments after its journal first holds the unit:
// the next `jet-tool check` puts the unit back and finds the database sound,
// and the file is then byte for byte as before the statement or as after it,
// with no journal left. Run on whatever file system holds the test folders
// (scripts/test-file-systems.sh puts them on exFAT and on a Samba share).
TEST(KilledDeletion, JetToolKilledWhileWritingIsWholeOrAbsentAfterCheck)
{
    if (const std::string why = testsupport::whyNoOutsideKills(); !why.empty())
        GTEST_SKIP() << why;
    const fs::path tool = testsupport::toolPath("jet-tool");
    const fs::path sampleTool = testsupport::toolPath("historico-sample");
    if (!fs::exists(tool) || !fs::exists(sampleTool))
        GTEST_SKIP() << "jet-tool or historico-sample is not built";
    testsupport::TempDir tmp;
    const fs::path sample = tmp.path() / "muestra";
    ASSERT_EQ(testsupport::runCommand(testsupport::shellQuote(sampleTool.string()) + " " +
                                      testsupport::shellQuote(sample.string()) + " --invoices 1500 >/dev/null")
                  .status,
              0);
    const std::string statement = "Select * from factu where fecha <= #12-31-2019#";
    auto deleteIn = [&](const fs::path& dir) {
        fs::create_directory(dir);
        fs::copy_file(sample / "CLIENTES.MDB", dir / "CLIENTES.MDB");
        return testsupport::startProgram(tool, {"delete", (dir / "CLIENTES.MDB").string(), statement});
    };
    const std::string before = testsupport::readFile(sample / "CLIENTES.MDB");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(testsupport::waitForChild(deleteIn(tmp.path() / "entera")).code, 0);
    const auto fullRun = std::chrono::steady_clock::now() - started;
    const std::string after = testsupport::readFile(tmp.path() / "entera" / "CLIENTES.MDB");
    ASSERT_NE(after, before) << "the statement deleted nothing";

    constexpr int kRuns = 4;
    int killedInUnit = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const fs::path dir = tmp.path() / ("corrida" + std::to_string(run));
        const fs::path file = dir / "CLIENTES.MDB";
        const fs::path journal = jet::RollbackJournal::pathFor(file);
        const long child = deleteIn(dir);
        std::optional<testsupport::ChildEnd> end;
        while (!(end = testsupport::childEnded(child)) && !jet::RollbackJournal::holdsAUnit(journal))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (!end) {
            std::this_thread::sleep_for(fullRun * run / (4 * kRuns));
            testsupport::killChild(child);
            end = testsupport::waitForChild(child);
            killedInUnit += end->killed && jet::RollbackJournal::holdsAUnit(journal);
        }
        const auto check = testsupport::runCommand(testsupport::shellQuote(tool.string()) + " check " +
                                                   testsupport::shellQuote(file.string()) + " 2>&1");
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_TRUE(check.out.ends_with("ok\n")) << check.out;
        const std::string now = testsupport::readFile(file);
        EXPECT_TRUE(now == before || now == after) << "the database is neither as before the statement nor as after";
        EXPECT_FALSE(fs::exists(journal));
    }
    std::printf("  killed with the unit half-written: %d of %d runs\n", killedInUnit, kRuns);
    EXPECT_GT(killedInUnit, 0) << "every run ended before its kill";
}

}  // namespace
