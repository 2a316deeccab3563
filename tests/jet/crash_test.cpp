// Killing a process in the middle of deletions: after reopening, each unit of
// work is there whole or not at all, the databases check out, and nothing
// else changed (crash_harness.h).
#include <gtest/gtest.h>

#include <set>

#include "jet/check.h"
#include "jet/database.h"
#include "jet/format/error.h"
#include "jet/query/session.h"
#include "jet/storage/journal.h"
#include "jet/table/table_scan.h"
#include "tests/jet/crash_harness.h"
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

}  // namespace
