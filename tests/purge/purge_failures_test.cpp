// What the user is told when a purge cannot start or stops part-way, what
// stays deleted then, and that a purge leaves no database locked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "jet/database.h"
#include "jet/query/session.h"
#include "jet/storage/page_file.h"
#include "jet/storage/usage_map.h"
#include "os/faults.h"
#include "os/file.h"
#include "purge/data_sources.h"
#include "purge/purge.h"
#include "tests/support/platform.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

// Purge cutoff shared by every test here; StopPartWay builds its selections as `<= #cutoff#`, so
// rows dated on this day are counted as purgeable.
const purge::Date kCutoff{2018, 7, 1};
// All six categories ticked. Across these tests, index 0 is the invoices (factu, factupago, with
// their lines), 3 is stock and 4 holds velmocont, velmogastos and velmotra.
const std::array<bool, 6> kAll = {true, true, true, true, true, true};

// Returns false both when the sample tool is not built and when it exits non-zero, and every
// caller then skips rather than fails.
bool makeSample(const fs::path& dir)
{
    const fs::path tool = testsupport::toolPath("historico-sample");
    return fs::exists(tool) &&
           testsupport::runCommand("'" + tool.string() + "' '" + dir.string() + "' >/dev/null").status == 0;
}

// Every database of the folder (but a damaged one) can be locked and
// opened for writing by someone else.
void expectNoneLocked(const fs::path& dir, const fs::path& damaged = {})
{
    // Files the missing-database case removed are skipped, as is the damaged one, which the engine
    // would refuse to open.
    for (const char* name : purge::kDatabaseNames) {
        const fs::path file = dir / name;
        if (!fs::exists(file) || file == damaged)
            continue;
        {
            os::File other;
            ASSERT_EQ(os::File::open(file.string(), os::OpenMode::Read, other), 0);
            EXPECT_EQ(other.tryLockExclusive(), 0) << name << " is still locked";
        }
        EXPECT_NO_THROW(jet::Database::open(file, jet::OpenMode::ReadWrite)) << name;
    }
}

// Fails the writes of the journal of `database` with `error` while armed.
class FailJournalWrites : public os::FileFaults {
public:
    // The journal is matched by the database's full path plus "-journal", e.g.
    // "/tmp/x/CLIENTES.MDB-journal".
    FailJournalWrites(std::string database, int error) : journal_(database + "-journal"), error_(error) {}
    // Public so a test can arm it part-way, from a purge progress callback.
    bool armed = true;
    // Returns `error_` only for a Write whose path ends with `journal_` and only while armed, and
    // 0 for every other operation. Reads of the journal and writes to the database itself get 0.
    int before(os::FileOp op, const std::string& path) override
    {
        return armed && op == os::FileOp::Write && path.size() >= journal_.size() &&
                       path.compare(path.size() - journal_.size(), journal_.size(), journal_) == 0
                   ? error_
                   : 0;
    }

private:
    std::string journal_;
    int error_;
};

// Shrinks the file to `size` bytes, keeping only its start.
void truncateTo(const fs::path& file, size_t size) { fs::resize_file(file, size); }

TEST(PurgeFailures, FailuresNameTheFileAndWhyAndNoDatabaseStaysLocked)
{
    using purge::EngineFault;
    using purge::PurgeFault;
    // One way a purge can fail, with what checkDatabases() and purge() must each report for it.
    struct Case {
        const char* what;
        const char* file;
        std::function<void(const fs::path&)> damage;
        PurgeFault checked;   // what checkDatabases() says
        EngineFault why;      // why the purge failed (and the check, when the engine said)
        bool checkRefuses;    // checkDatabases() refuses it before any archive
    };
    // The first four damage a file before the Purger exists and are refused by the check. The last
    // damages nothing and fails only through the journal fault, so the check lets it through.
    const Case cases[] = {
        {"missing database", "NOTAS.MDB", [](const fs::path& f) { fs::remove(f); }, PurgeFault::Missing,
         EngineFault::FileMissing, true},
        {"file cut short", "CLIENTES.MDB", [](const fs::path& f) { truncateTo(f, 3000); }, PurgeFault::Unreadable,
         EngineFault::NotAccess, true},
        {"file cut within its pages", "ALMACEN.MDB", [](const fs::path& f) { truncateTo(f, 4096 * 3 + 100); },
         PurgeFault::Unreadable, EngineFault::NotAccess, true},
        {"garbage header", "PLANNING.MDB",
         [](const fs::path& f) {
             // Overwrites the first 512 bytes with 'x' and leaves the file's length as it was.
             std::fstream(f, std::ios::binary | std::ios::in | std::ios::out).write(std::string(512, 'x').data(), 512);
         },
         PurgeFault::Unreadable, EngineFault::NotAccess, true},
        {"full disk while the journal is written", "CLIENTES.MDB", {}, PurgeFault::Unexpected, EngineFault::NoSpace,
         false},
    };
    // Each case gets its own fresh sample folder, so one case's damage never reaches the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        if (!makeSample(dir.path()))
            GTEST_SKIP() << "historico-sample is not built";
        const fs::path file = dir.path() / c.file;
        if (c.damage)
            c.damage(file);
        purge::Purger purger(dir.path());

        // The refusal must name the damaged file by its full path. The engine's reason is compared
        // only for unreadable files.
        if (c.checkRefuses) {
            try {
                purger.checkDatabases(kAll);
                ADD_FAILURE() << "checkDatabases() let it through";
            } catch (const purge::PurgeError& e) {
                EXPECT_EQ(e.failure().database, file.string()) << e.what();
                EXPECT_EQ(e.fault(), c.checked) << e.what();
                if (c.checked == PurgeFault::Unreadable) {
                    EXPECT_EQ(e.failure().engine, c.why) << e.what();
                }
            }
        } else {
            EXPECT_NO_THROW(purger.checkDatabases(kAll));
        }

        // Armed only when nothing was damaged, so the damaged cases fail on their damage and not
        // on the journal.
        FailJournalWrites full(file.string(), ENOSPC);
        full.armed = !c.damage;
        // The previous hook is put back once the purge has thrown, so later cases and tests run
        // without this fault.
        os::FileFaults* previous = os::setFileFaults(&full);
        try {
            // Only category 0 is ticked, yet each case expects the purge to fail naming the case's
            // own file with the case's engine reason.
            purger.purge({true, false, false, false, false, false}, kCutoff);
            ADD_FAILURE() << "the purge went through";
        } catch (const purge::PurgeError& e) {
            EXPECT_EQ(e.failure().database, file.string()) << e.what();
            EXPECT_EQ(e.failure().engine, c.why) << e.what();
            EXPECT_FALSE(e.detail().empty());
        }
        os::setFileFaults(previous);
        // After a failure the sources must be closed, and no database may be left locked.
        EXPECT_FALSE(purger.sourcesOpen());
        expectNoneLocked(dir.path(), c.damage ? file : fs::path());
    }
}

// A fresh sample passes the check. Making NOTAS.MDB read-only then makes the same purger refuse it
// with ReadOnly and its path, and the file is made writable again afterwards.
TEST(PurgeFailures, CheckPassesWholeDatabasesAndRefusesReadOnlyOnes)
{
    testsupport::TempDir dir;
    if (!makeSample(dir.path()))
        GTEST_SKIP() << "historico-sample is not built";
    purge::Purger purger(dir.path());
    EXPECT_NO_THROW(purger.checkDatabases(kAll));

    const fs::path notas = dir.path() / "NOTAS.MDB";
    if (!testsupport::makeReadOnly(notas, true))
        GTEST_SKIP() << "cannot make a file read-only here";
    try {
        purger.checkDatabases(kAll);
        ADD_FAILURE() << "a read-only database passed the check before a purge";
    } catch (const purge::PurgeError& e) {
        EXPECT_EQ(e.failure(), (purge::PurgeFailure{purge::PurgeFault::ReadOnly, notas.string()})) << e.what();
    }
    testsupport::makeReadOnly(notas, false);
}

// Damages pages of `table` in `file` through the engine's page writes (the
// pages stay readable as pages whatever the file's encoding).
class PageDamage {
public:
    // Keeps the table's definition and the pages its owned usage map lists, in the order pages()
    // gives them. fillDataPages and giveDataPageTo pick their pages by position in that list.
    PageDamage(const fs::path& file, const std::string& table) : file_(file)
    {
        auto db = jet::Database::open(file);
        def_ = *db->tableDef(table);
        dataPages_ = jet::UsageMap::read(db->pageFile(), def_.ownedMap).pages();
    }
    const jet::TableDef& def() const { return def_; }
    // `count` data pages from a tenth of the way through the table (rows
    // dated before the cutoff), each overwritten with `byte`.
    void fillDataPages(size_t count, uint8_t byte)
    {
        // Picks pages by position: for a table of 50 pages and count 3, those at positions 5, 6
        // and 7. at() throws if the table is too short.
        for (size_t i = 0; i < count; ++i)
            change(dataPages_.at(dataPages_.size() / 10 + i), [&](std::vector<uint8_t>& p) {
                std::fill(p.begin(), p.end(), byte);
            });
    }
    void zeroIndexRoot()
    {
        // Zeroes the root page of the table's first real index.
        change(def_.realIndexes.at(0).rootPage, [](std::vector<uint8_t>& p) { std::fill(p.begin(), p.end(), 0); });
    }
    // A data page's owner field set to another table's definition page.
    void giveDataPageTo(uint32_t tdefPage)
    {
        // Writes `tdefPage` into bytes 4..7, low byte first: tdefPage 0x0102 gives 0x02, 0x01, 0,
        // 0.
        change(dataPages_.at(dataPages_.size() / 10), [&](std::vector<uint8_t>& p) {
            for (int i = 0; i < 4; ++i)
                p[4 + i] = uint8_t(tdefPage >> (8 * i));
        });
    }

private:
    // Each change opens the page file read-write, reads the whole page, edits it and writes it
    // back.
    void change(uint32_t page, const std::function<void(std::vector<uint8_t>&)>& edit)
    {
        auto file = jet::PageFile::open(file_, jet::OpenMode::ReadWrite);
        std::vector<uint8_t> bytes = file->read(page);
        edit(bytes);
        file->write(page, bytes);
    }

    fs::path file_;
    jet::TableDef def_;
    std::vector<uint32_t> dataPages_;
};

// The definition page number of `table`; giveDataPageTo writes it so another table's data page
// appears owned by this table.
uint32_t tdefPageOf(const fs::path& file, const std::string& table)
{
    return jet::Database::open(file)->tableDef(table)->tdefPage;
}

// Damage on a page the purge of the ticked categories touches is refused
// by checkDatabases() before any archive, in the user's words, with the
// table and page kept for the log; and the purge itself no longer passes
// over it. Damage where no ticked category deletes lets the check through.
TEST(PurgeFailures, CheckRefusesDamageWhereTheTickedCategoriesDelete)
{
    // Tick patterns for single categories: 0 for the invoices, 4 for velmocont, velmogastos and
    // velmotra, 3 for stock.
    const std::array<bool, 6> invoices = {true, false, false, false, false, false};
    const std::array<bool, 6> records = {false, false, false, false, true, false};
    const std::array<bool, 6> stock = {false, false, false, true, false, false};
    struct Case {
        const char* what;
        const char* file;
        const char* table;  // damaged, and named in detail() when refused
        std::function<void(PageDamage&, const fs::path& folder)> damage;
        std::array<bool, 6> ticked;
        bool refused;
    };
    // The first three damage tables the ticked category deletes from and are refused. The rest
    // damage tables outside the ticked categories, or ones no category deletes from, and pass.
    const Case cases[] = {
        {"three invoice pages overwritten with 0xFF", "CLIENTES.MDB", "factu",
         [](PageDamage& d, const fs::path&) { d.fillDataPages(3, 0xFF); }, invoices, true},
        {"an index root of the invoice lines zeroed", "CLIENTES.MDB", "linfactu",
         [](PageDamage& d, const fs::path&) { d.zeroIndexRoot(); }, invoices, true},
        {"a page of velmotra owned by factu", "CLIENTES.MDB", "velmotra",
         [](PageDamage& d, const fs::path& folder) { d.giveDataPageTo(tdefPageOf(folder / "CLIENTES.MDB", "factu")); },
         records, true},
        {"invoices damaged, only stock ticked", "CLIENTES.MDB", "factu",
         [](PageDamage& d, const fs::path&) { d.fillDataPages(3, 0xFF); }, stock, false},
        {"a table no category deletes from, all ticked", "CLIENTES.MDB", "factupen",
         [](PageDamage& d, const fs::path&) { d.fillDataPages(1, 0xFF); }, kAll, false},
        {"the notes, which no category deletes from, all ticked", "NOTAS.MDB", "notas",
         [](PageDamage& d, const fs::path&) { d.fillDataPages(1, 0xFF); }, kAll, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        if (!makeSample(dir.path()))
            GTEST_SKIP() << "historico-sample is not built";
        const fs::path file = dir.path() / c.file;
        {
            PageDamage damage(file, c.table);
            c.damage(damage, dir.path());
        }
        purge::Purger purger(dir.path());
        std::vector<std::string> checked;
        // Records the file name of each database the check reads, in order.
        const auto checking = [&](const std::string& f) { checked.push_back(fs::path(f).filename().string()); };
        // A passing check must never read NOTAS.MDB, even with every category ticked.
        if (!c.refused) {
            EXPECT_NO_THROW(purger.checkDatabases(c.ticked, checking));
            EXPECT_EQ(std::find(checked.begin(), checked.end(), "NOTAS.MDB"), checked.end());
            continue;
        }
        try {
            purger.checkDatabases(c.ticked, checking);
            ADD_FAILURE() << "checkDatabases() let a damaged database through";
        } catch (const purge::PurgeError& e) {
            // Refused as Damaged with the file's path. The detail names the table and page for the
            // log, and stop() is empty because nothing was purged.
            EXPECT_EQ(e.failure(), (purge::PurgeFailure{purge::PurgeFault::Damaged, file.string()})) << e.what();
            EXPECT_NE(e.detail().find(std::string("table ") + c.table + ": page "), std::string::npos) << e.detail();
            EXPECT_FALSE(e.stop());
        }
        // The check stops at the damaged database: it is the only file read.
        EXPECT_EQ(checked, std::vector<std::string>{c.file});
        EXPECT_FALSE(purger.sourcesOpen());
        // The purge must refuse the same damage on its own, not only through the check.
        EXPECT_THROW(purger.purge(c.ticked, kCutoff), purge::PurgeError) << "the purge passed over the damage";
    }
}

// What checkDatabases() reads, and in which order: only the databases
// the ticked categories delete from.
TEST(PurgeFailures, CheckReadsOnlyTheDatabasesTheTickedCategoriesDeleteFrom)
{
    testsupport::TempDir dir;
    if (!makeSample(dir.path()))
        GTEST_SKIP() << "historico-sample is not built";
    purge::Purger purger(dir.path());
    // Each tick pattern maps to the databases the check reads, in order. Category 2 reads CLIENTES
    // and PLANNING, category 5 only ALMACEN, and no ticks read nothing.
    const std::pair<std::array<bool, 6>, std::vector<std::string>> cases[] = {
        {kAll, {"CLIENTES.MDB", "PLANNING.MDB", "ALMACEN.MDB"}},
        {{false, false, true, false, false, false}, {"CLIENTES.MDB", "PLANNING.MDB"}},
        {{false, false, false, false, false, true}, {"ALMACEN.MDB"}},
        {{false, false, false, false, false, false}, {}},
    };
    for (const auto& [ticked, files] : cases) {
        std::vector<std::string> checked;
        purger.checkDatabases(ticked, [&](const std::string& f) { checked.push_back(fs::path(f).filename().string()); });
        EXPECT_EQ(checked, files);
    }
}

// Read-only files can be copied: an archive of them is not refused as "in
// use". Access's lock file beside one still means in use.
TEST(PurgeFailures, ReadOnlyDatabasesAreNotInUseUnlessAccessHasThem)
{
    testsupport::TempDir dir;
    if (!makeSample(dir.path()))
        GTEST_SKIP() << "historico-sample is not built";
    // Returns true only if every file changed. Calling makeReadOnly before `&& ok` still tries
    // every file after a failure.
    auto readOnly = [&](bool on) {
        bool ok = true;
        for (const char* name : purge::kDatabaseNames)
            ok = testsupport::makeReadOnly(dir.path() / name, on) && ok;
        return ok;
    };
    // Undoes any files that did change before skipping.
    if (!readOnly(true)) {
        readOnly(false);
        GTEST_SKIP() << "cannot make a file read-only here";
    }
    purge::Purger purger(dir.path());
    EXPECT_EQ(purger.findDatabaseInUse(), std::nullopt);
    // The lock file beside PLANNING.MDB; the case of its extension differs from the database's.
    std::ofstream(dir.path() / "PLANNING.ldb") << "PC1";
    const auto inUse = purger.findDatabaseInUse();
    // Made writable again before the ASSERT, so a failing assertion cannot leave the files
    // read-only.
    readOnly(false);
    ASSERT_TRUE(inUse);
    EXPECT_EQ(inUse->file.filename(), "PLANNING.MDB");
}

// A source whose table is missing is named in the message whether it is
// given as a table's name or as a statement over it.
TEST(PurgeFailures, MissingTableIsNamedAsTheSourceWritesIt)
{
    testsupport::TempDir dir;
    if (!makeSample(dir.path()))
        GTEST_SKIP() << "historico-sample is not built";
    // Each source is paired with the table name the error must carry: a bare name, a statement,
    // and one with leading spaces, upper-case keywords and a bracketed name with a space.
    const std::pair<const char*, const char*> cases[] = {
        {"sinfactu", "sinfactu"},
        {"Select * from sinfactu where fecha <= #07-01-2018#", "sinfactu"},
        {"  SELECT * FROM [sin pagos] ORDER BY fecha", "sin pagos"},
    };
    for (const auto& [source, named] : cases) {
        SCOPED_TRACE(source);
        auto data = purge::jetDataSourceFactory()();
        data->setDatabaseName((dir.path() / "CLIENTES.MDB").string());
        data->setRecordSource(source);
        try {
            data->Refresh();
            ADD_FAILURE() << "a missing table opened";
        } catch (const purge::PurgeError& e) {
            EXPECT_EQ(e.fault(), purge::PurgeFault::OpenTable) << e.what();
            EXPECT_EQ(e.failure().table, named);
        }
    }
}

// Opens CLIENTES.MDB anew on each call, so each count sees what the purge has written so far.
size_t count(const fs::path& dir, const std::string& statement)
{
    auto db = jet::Database::open(dir / "CLIENTES.MDB");
    return jet::Session(*db).countRows(statement);
}

// A failure in the second ticked category: the first category and the
// tables of the second done before it stay purged, the failing table is as
// it was, and the error says so; the counts returned are the rows deleted.
TEST(PurgeFailures, StopPartWaySaysWhatWasPurgedAndWhatWasLeft)
{
    testsupport::TempDir dir;
    if (!makeSample(dir.path()))
        GTEST_SKIP() << "historico-sample is not built";
    const std::string upTo = " <= #" + purge::cutoffLiteral(kCutoff) + "#";
    const std::string invoices = "Select * from factu where fecha" + upTo;
    const std::string payments = "Select * from factupago where fecha" + upTo;
    const std::string contacts = "Select * from velmocont where fechaini" + upTo;
    const std::string expenses = "Select * from velmogastos where fecha" + upTo;
    const std::string visits = "Select * from velmotra where fechacon" + upTo;
    // linfactu is counted whole; its lines are deleted with their invoices in category 0.
    const size_t lines = count(dir.path(), "Select * from linfactu");
    const size_t category0 = count(dir.path(), invoices) + count(dir.path(), payments);
    const size_t contactsBefore = count(dir.path(), contacts);
    const size_t expensesBefore = count(dir.path(), expenses);
    const size_t visitsBefore = count(dir.path(), visits);
    // Fails unless all three record tables have rows to delete, so the stop really falls between
    // velmocont and velmogastos.
    ASSERT_GT(contactsBefore * expensesBefore * visitsBefore, 0u);
    const std::array<bool, 6> ticked = {true, false, false, false, true, false};

    FailJournalWrites full((dir.path() / "CLIENTES.MDB").string(), ENOSPC);
    // Unarmed at first so category 0 and velmocont complete. The callback arms it on the first
    // progress report for velmogastos, so that table's journal writes fail with ENOSPC.
    full.armed = false;
    os::FileFaults* previous = os::setFileFaults(&full);
    purge::Purger purger(dir.path());
    try {
        purger.purge(ticked, kCutoff, [&](const purge::PurgeProgress& p) {
            if (p.table == "velmogastos")
                full.armed = true;
        });
        ADD_FAILURE() << "the purge went through";
    } catch (const purge::PurgeError& e) {
        ASSERT_TRUE(e.stop());
        const purge::PurgeStop& stop = *e.stop();
        EXPECT_EQ(stop.completedCategories, std::vector<int>{0});
        EXPECT_EQ(stop.category, 4);
        EXPECT_EQ(stop.completedTables, std::vector<std::string>{"velmocont"});
        EXPECT_EQ(stop.table, "velmogastos");
        const size_t linesDeleted = lines - count(dir.path(), "Select * from linfactu");
        // Category 0's count includes the invoice lines deleted with the invoices, as well as the
        // invoices and payments.
        EXPECT_EQ(stop.report.deleted[0], category0 + linesDeleted);
        EXPECT_EQ(stop.report.deleted[4], contactsBefore);
        EXPECT_EQ(e.failure().engine, purge::EngineFault::NoSpace) << e.what();
    }
    os::setFileFaults(previous);
    // Completed work stays deleted, while the failing table and the one after it keep every row.
    EXPECT_EQ(count(dir.path(), invoices), 0u);
    EXPECT_EQ(count(dir.path(), contacts), 0u);
    EXPECT_EQ(count(dir.path(), expenses), expensesBefore);
    EXPECT_EQ(count(dir.path(), visits), visitsBefore);

    // With room again the rest goes, and the counts say what went this time.
    const purge::PurgeReport report = purger.purge(ticked, kCutoff);
    EXPECT_EQ(report.deleted, (std::array<uint64_t, 6>{0, 0, 0, 0, expensesBefore + visitsBefore, 0}));
    // No database may stay locked after the second, complete purge.
    expectNoneLocked(dir.path());
}

}  // namespace
