// The purge on generated application folders, over the real engine: which
// rows remain in every table after each category alone and all together.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <map>
#include <strings.h>
#include <set>

#include "jet/check.h"
#include "jet/database.h"
#include "jet/format/datetime.h"
#include "os/faults.h"
#include "purge/data_sources.h"
#include "purge/purge.h"
#include "tests/support/platform.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<jet::Value>>;
// file -> table -> rows
using Snapshot = std::map<std::string, std::map<std::string, Rows>>;

// The test checks rows against midnight at the start of this day; see onOrBefore.
const purge::Date kCutoff{2018, 7, 1};

// Runs the historico-sample tool to lay out a folder. It returns false when the tool is not built
// or exits non-zero, and callers then skip the test.
bool makeSample(const fs::path& dir)
{
    const fs::path tool = testsupport::toolPath("historico-sample");
    if (!fs::exists(tool))
        return false;
    return testsupport::runCommand("'" + tool.string() + "' '" + dir.string() + "' >/dev/null").status == 0;
}

// Reads every table of every database in kDatabaseNames, keeping rows in scan order. The
// comparisons therefore also require surviving rows to keep their order.
Snapshot snapshot(const fs::path& dir)
{
    Snapshot s;
    for (const char* name : purge::kDatabaseNames) {
        auto db = jet::Database::open(dir / name);
        for (const std::string& table : db->tableNames()) {
            Rows& rows = s[name][table];
            for (auto scan = db->table(table).scan(); scan.next();)
                rows.push_back(scan.values());
        }
    }
    return s;
}

// Finds a column's index without regard to case. If the column is missing, it records a failure
// and returns 0, so the test goes on reading column 0.
size_t column(const fs::path& dir, const std::string& file, const std::string& table, const std::string& name)
{
    auto db = jet::Database::open(dir / file);
    const auto& columns = db->tableDef(table)->columns;
    for (size_t i = 0; i < columns.size(); ++i)
        if (strcasecmp(columns[i].name.c_str(), name.c_str()) == 0)
            return i;
    ADD_FAILURE() << "no column " << name << " in " << table;
    return 0;
}

// NULL dates never qualify. Dates are engine day numbers, so with the cutoff at midnight a row at
// noon on the cutoff day is larger and is spared. Only the exact midnight qualifies.
bool onOrBefore(const jet::Value& v, double cutoffDay) { return !v.isNull() && v.asDouble() <= cutoffDay; }

std::string lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// What must remain of every table after purging `ticked` up to kCutoff,
// worked out from the rows before the purge.
Snapshot expectedAfter(const fs::path& dir, const Snapshot& before, const std::array<bool, 6>& ticked)
{
    // The cutoff as the engine's day number at midnight.
    const double cutoff = jet::toJetDate({kCutoff.year, kCutoff.month, kCutoff.day, 0, 0, 0});
    Snapshot after = before;
    // std::erase_if keeps the remaining rows in their original order, matching what snapshot()
    // reads back.
    auto purgeWhere = [&](const char* file, const char* table, auto predicate) {
        Rows& rows = after[file][table];
        std::erase_if(rows, predicate);
    };
    auto byDate = [&](const char* file, const char* table, const char* field) {
        const size_t c = column(dir, file, table, field);
        purgeWhere(file, table, [&](const auto& row) { return onOrBefore(row[c], cutoff); });
    };
    if (ticked[0]) {
        const size_t fecha = column(dir, "CLIENTES.MDB", "factu", "fecha");
        const size_t number = column(dir, "CLIENTES.MDB", "factu", "nfactu");
        const size_t lineNumber = column(dir, "CLIENTES.MDB", "linfactu", "nfactu");
        // Invoice numbers are collected from `before`, lower-cased, so lines are matched without
        // regard to case. Invoices with a NULL number, and lines with a NULL number, never cause a
        // line to be removed.
        std::set<std::string> purgedInvoices;
        for (const auto& row : before.at("CLIENTES.MDB").at("factu"))
            if (onOrBefore(row[fecha], cutoff) && !row[number].isNull())
                purgedInvoices.insert(lower(row[number].asText()));
        byDate("CLIENTES.MDB", "factu", "fecha");
        // Lines are removed by their invoice's number, not by any date of their own.
        purgeWhere("CLIENTES.MDB", "linfactu", [&](const auto& row) {
            return !row[lineNumber].isNull() && purgedInvoices.count(lower(row[lineNumber].asText()));
        });
        byDate("CLIENTES.MDB", "factupago", "fecha");
    }
    if (ticked[1])
        byDate("CLIENTES.MDB", "trabajos", "FECHA");
    if (ticked[2]) {
        byDate("CLIENTES.MDB", "CITAS", "TRAFEC");
        byDate("PLANNING.MDB", "OPEDIA", "OPDFEC");
    }
    // Both almacen categories use these columns, so they are looked up whether or not either
    // category is ticked.
    const size_t fecha = column(dir, "ALMACEN.MDB", "almacen", "fecha");
    const size_t clicod = column(dir, "ALMACEN.MDB", "almacen", "clicod");
    if (ticked[3])
        purgeWhere("ALMACEN.MDB", "almacen", [&](const auto& row) {
            // The two almacen categories split rows on clicod: zero here, non-zero for tick 5. A
            // NULL clicod satisfies neither, so those rows always remain.
            return onOrBefore(row[fecha], cutoff) && !row[clicod].isNull() && row[clicod].asInt() == 0;
        });
    if (ticked[4]) {
        byDate("CLIENTES.MDB", "velmocont", "fechaini");
        byDate("CLIENTES.MDB", "velmogastos", "fecha");
        byDate("CLIENTES.MDB", "velmotra", "fechacon");
    }
    if (ticked[5])
        purgeWhere("ALMACEN.MDB", "almacen", [&](const auto& row) {
            return onOrBefore(row[fecha], cutoff) && !row[clicod].isNull() && row[clicod].asInt() != 0;
        });
    return after;
}

// Runs the engine's consistency check on each database and expects an empty list of problems.
void expectIndexesConsistent(const fs::path& dir)
{
    for (const char* name : purge::kDatabaseNames) {
        auto db = jet::Database::open(dir / name);
        EXPECT_EQ(jet::checkDatabase(*db).problems, std::vector<std::string>{}) << name;
    }
}

// Each category alone and all six together, one case per row, named by the
// ticks ("Ticked111111" is every category: the case scripts/
// test-file-systems.sh runs on exFAT and on a Samba share).
class PurgeCategories : public ::testing::TestWithParam<std::array<bool, 6>> {};

// Builds a label with one digit per tick, such as "010000" for jobs alone.
std::string ticks(const std::array<bool, 6>& ticked)
{
    std::string label;
    for (bool t : ticked)
        label += t ? '1' : '0';
    return label;
}

TEST_P(PurgeCategories, LeaveExactlyTheExpectedRows)
{
    const std::array<bool, 6>& ticked = GetParam();
    testsupport::TempDir dir;
    if (!makeSample(dir.path()))
        GTEST_SKIP() << "historico-sample is not built";
    const Snapshot before = snapshot(dir.path());
    const Snapshot expected = expectedAfter(dir.path(), before, ticked);
    uint64_t deleted = 0;
    {
        purge::Purger purger(dir.path());
        // The progress callback keeps the last reported `deleted` count.
        purger.purge(ticked, kCutoff, [&](const purge::PurgeProgress& p) { deleted = p.deleted; });
        // Every change is on disk when purge() returns, sources still open.
        EXPECT_EQ(snapshot(dir.path()), expected);
        EXPECT_GT(deleted, 0u);

        // The same cutoff again selects nothing.
        purger.purge(ticked, kCutoff, [&](const purge::PurgeProgress& p) { deleted = p.deleted; });
        EXPECT_EQ(deleted, 0u);
    }
    // After the Purger is destroyed the files are unchanged, and the engine's check finds the
    // indexes consistent.
    EXPECT_EQ(snapshot(dir.path()), expected);
    expectIndexesConsistent(dir.path());
}

INSTANTIATE_TEST_SUITE_P(
    PurgeSample, PurgeCategories,
    ::testing::Values(std::array<bool, 6>{true, false, false, false, false, false},
                      std::array<bool, 6>{false, true, false, false, false, false},
                      std::array<bool, 6>{false, false, true, false, false, false},
                      std::array<bool, 6>{false, false, false, true, false, false},
                      std::array<bool, 6>{false, false, false, false, true, false},
                      std::array<bool, 6>{false, false, false, false, false, true},
                      std::array<bool, 6>{true, true, true, true, true, true}),
    [](const ::testing::TestParamInfo<std::array<bool, 6>>& info) { return "Ticked" + ticks(info.param); });

TEST(PurgeSample, RowsTheStatementsMustSpareRemain)
{
    testsupport::TempDir dir;
    if (!makeSample(dir.path()))
        GTEST_SKIP() << "historico-sample is not built";
    const Snapshot before = snapshot(dir.path());
    // The sample has what these checks need: rows at exactly the cutoff's
    // midnight, NULL clicod in almacen, quotes in invoice numbers.
    const double cutoff = jet::toJetDate({kCutoff.year, kCutoff.month, kCutoff.day, 0, 0, 0});
    const size_t fecha = column(dir.path(), "CLIENTES.MDB", "factu", "fecha");
    const size_t number = column(dir.path(), "CLIENTES.MDB", "factu", "nfactu");
    bool atCutoff = false, quotedPurged = false;
    for (const auto& row : before.at("CLIENTES.MDB").at("factu")) {
        // The comparison must be exact: a row at the cutoff's midnight is the edge case that `<=`
        // must include.
        atCutoff |= !row[fecha].isNull() && row[fecha].asDouble() == cutoff;
        quotedPurged |= onOrBefore(row[fecha], cutoff) && row[number].asText().find('\'') != std::string::npos;
    }
    EXPECT_TRUE(atCutoff) << "no invoice dated exactly at the cutoff";
    EXPECT_TRUE(quotedPurged) << "no purged invoice with a quote in its number";

    purge::Purger purger(dir.path());
    purger.purge({true, true, true, true, true, true}, kCutoff);
    const Snapshot after = snapshot(dir.path());

    // Notes and factupen belong to no category, so every category together must leave them as they
    // were.
    EXPECT_EQ(after.at("NOTAS.MDB"), before.at("NOTAS.MDB"));
    EXPECT_EQ(after.at("CLIENTES.MDB").at("factupen"), before.at("CLIENTES.MDB").at("factupen"));
    const size_t clicod = column(dir.path(), "ALMACEN.MDB", "almacen", "clicod");
    size_t nullsBefore = 0, nullsAfter = 0;
    for (const auto& row : before.at("ALMACEN.MDB").at("almacen"))
        nullsBefore += row[clicod].isNull();
    for (const auto& row : after.at("ALMACEN.MDB").at("almacen"))
        nullsAfter += row[clicod].isNull();
    EXPECT_GT(nullsBefore, 0u);
    EXPECT_EQ(nullsAfter, nullsBefore);
    // The invoice dated exactly at the cutoff must be gone, so every remaining invoice is strictly
    // later.
    for (const auto& row : after.at("CLIENTES.MDB").at("factu"))
        EXPECT_GT(row[fecha].asDouble(), cutoff);
}

size_t rowCount(const fs::path& file, const std::string& table)
{
    auto db = jet::Database::open(file);
    size_t n = 0;
    for (auto scan = db->table(table).scan(); scan.next();)
        ++n;
    return n;
}

// Only invoices are ticked, but the whole opening sequence needs PLANNING.MDB. The error names
// that file and no invoice is deleted.
TEST(PurgeSample, MissingPlanningDatabaseFailsBeforeAnyDeletion)
{
    testsupport::TempDir dir;
    if (!makeSample(dir.path()))
        GTEST_SKIP() << "historico-sample is not built";
    fs::remove(dir.path() / "PLANNING.MDB");
    const size_t invoices = rowCount(dir.path() / "CLIENTES.MDB", "factu");
    purge::Purger purger(dir.path());
    try {
        purger.purge({true, false, false, false, false, false}, kCutoff);
        FAIL() << "the purge ran without PLANNING.MDB";
    } catch (const purge::PurgeError& e) {
        EXPECT_NE(std::string(e.what()).find("PLANNING.MDB"), std::string::npos) << e.what();
    }
    EXPECT_EQ(rowCount(dir.path() / "CLIENTES.MDB", "factu"), invoices);
}

// Fails every write to CLIENTES.MDB (and its journal) while armed.
class FailClientesWrites : public os::FileFaults {
public:
    bool armed = true;
    int before(os::FileOp op, const std::string& path) override
    {
        return armed && op == os::FileOp::Write && path.find("CLIENTES.MDB") != std::string::npos ? EIO : 0;
    }
};

TEST(PurgeSample, FailedStepLeavesItsTablesWholeAndTheSourcesUsable)
{
    testsupport::TempDir dir;
    if (!makeSample(dir.path()))
        GTEST_SKIP() << "historico-sample is not built";
    const Snapshot before = snapshot(dir.path());
    const std::array<bool, 6> invoices = {true, false, false, false, false, false};
    purge::Purger purger(dir.path());
    FailClientesWrites faults;
    os::FileFaults* previous = os::setFileFaults(&faults);
    try {
        purger.purge(invoices, kCutoff);
        ADD_FAILURE() << "the purge reported success with the disk failing";
    } catch (const purge::PurgeError& e) {
        EXPECT_NE(std::string(e.what()).find("CLIENTES.MDB"), std::string::npos) << e.what();
    }
    faults.armed = false;
    os::setFileFaults(previous);
    // The invoice step, lines included, is all or nothing.
    EXPECT_EQ(snapshot(dir.path()), before);
    expectIndexesConsistent(dir.path());

    // The same sources then purge as if nothing had happened.
    purger.purge(invoices, kCutoff);
    EXPECT_EQ(snapshot(dir.path()), expectedAfter(dir.path(), before, invoices));
    expectIndexesConsistent(dir.path());
}

// The same on a real disk that is full (a small file system of the test's
// own, filled up once the folder is laid out): the first step that changes
// anything cannot write its journal, the purge stops with an error naming
// the database, and every table is as it was; with room again, the same
// sources purge it all.
TEST(PurgeSample, FullDiskStopsThePurgeWithNothingHalfDone)
{
    testsupport::TempDir holder;
    std::string why;
    // A 64 MB file system belonging to the test. When it cannot be mounted, `why` holds the reason
    // for skipping.
    std::optional<testsupport::SmallDisk> disk =
        testsupport::SmallDisk::mount(holder.path() / "disco", "size=64m", why);
    if (!disk)
        GTEST_SKIP() << why;
    const fs::path& dir = disk->path();
    if (!makeSample(dir))
        GTEST_SKIP() << "historico-sample is not built";
    const Snapshot before = snapshot(dir);
    const std::array<bool, 6> all = {true, true, true, true, true, true};
    {
        // Writes 64 KiB blocks (1 << 16 bytes), flushing each one, until a write fails, which
        // leaves the disk full.
        std::ofstream filler(dir / "relleno", std::ios::binary);
        const std::string block(1 << 16, 'r');
        while (filler.write(block.data(), std::streamsize(block.size())))
            filler.flush();
    }
    purge::Purger purger(dir);
    try {
        purger.purge(all, kCutoff);
        ADD_FAILURE() << "the purge reported success on a full disk";
    } catch (const purge::PurgeError& e) {
        // The invoice category is the first step that changes anything, and its tables are in
        // CLIENTES.MDB.
        EXPECT_EQ(fs::path(e.failure().database).filename(), "CLIENTES.MDB") << e.what();
        EXPECT_EQ(e.failure().engine, purge::EngineFault::NoSpace) << e.what();
        EXPECT_NE(e.detail().find("No space left on device"), std::string::npos) << e.detail();
    }
    EXPECT_EQ(snapshot(dir), before);
    expectIndexesConsistent(dir);

    // Deleting the filler frees space, so the same Purger can then purge all six categories.
    fs::remove(dir / "relleno");
    purger.purge(all, kCutoff);
    EXPECT_EQ(snapshot(dir), expectedAfter(dir, before, all));
    expectIndexesConsistent(dir);
}

TEST(PurgeSample, NothingTickedNeedsNoDatabase)
{
    testsupport::TempDir dir;
    // The folder is empty, with no databases at all, and an empty purge must still succeed.
    purge::Purger purger(dir.path());
    purger.purge({false, false, false, false, false, false}, kCutoff);
    EXPECT_FALSE(purger.sourcesOpen());
}

TEST(PurgeSample, DatabaseInUseIsFoundAndAPurgeLeavesNoneInUse)
{
    testsupport::TempDir dir;
    if (!makeSample(dir.path()))
        GTEST_SKIP() << "historico-sample is not built";
    purge::Purger purger(dir.path());
    EXPECT_EQ(purger.findDatabaseInUse(), std::nullopt);

    // Access's lock file beside a database.
    std::ofstream(dir.path() / "NOTAS.ldb") << "PC1";
    auto inUse = purger.findDatabaseInUse();
    ASSERT_TRUE(inUse);
    EXPECT_EQ(inUse->file.filename(), "NOTAS.MDB");
    EXPECT_EQ(inUse->failure, (purge::PurgeFailure{purge::PurgeFault::InUseByAccess, "NOTAS.MDB", {}, "NOTAS.ldb"}));
    fs::remove(dir.path() / "NOTAS.ldb");

    // Another writer holding the file.
    {
        // A second read-write open of ALMACEN.MDB is held until the end of this block, and the
        // Purger must detect it.
        auto other = jet::Database::open(dir.path() / "ALMACEN.MDB", jet::OpenMode::ReadWrite);
        inUse = purger.findDatabaseInUse();
        ASSERT_TRUE(inUse);
        EXPECT_EQ(inUse->file.filename(), "ALMACEN.MDB");
    }

    // A purge closes what it opened.
    purger.purge({false, true, false, false, false, false}, kCutoff);
    EXPECT_EQ(purger.findDatabaseInUse(), std::nullopt);
}

}  // namespace
