// Killing the program's own work - the archive copy, then the purge of every
// category - at many moments: after reopening, every live database checks
// out, each step's deletions are there whole or not at all, and the archive
// made before the purge holds the databases exactly as they were.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "archive/archive_list.h"
#include "archive/archive_store.h"
#include "jet/check.h"
#include "jet/database.h"
#include "jet/query/session.h"
#include "purge/data_sources.h"
#include "purge/purge.h"
#include "tests/jet/crash_harness.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;
using crashtest::Harness;
using crashtest::Scenario;

namespace {

const purge::Date kCutoff{2019, 12, 31};
constexpr std::array<bool, 6> kEveryCategory = {true, true, true, true, true, true};

// Each step's selection, per database: a table holds all or none of a
// step's deletions when its count is either what it was or zero.
std::map<std::string, std::vector<std::string>> stepSelections()
{
    const std::string c = "#" + purge::cutoffLiteral(kCutoff) + "#";
    return {
        {"CLIENTES.MDB",
         {"Select * from factu where fecha <= " + c, "Select * from factupago where fecha <= " + c,
          "Select * from trabajos where FECHA <= " + c, "Select * from CITAS where TRAFEC <= " + c,
          "Select * from velmocont where fechaini <= " + c, "Select * from velmogastos where fecha <= " + c,
          "Select * from velmotra where fechacon <= " + c}},
        {"PLANNING.MDB", {"Select * from opedia where OPDFEC <= " + c}},
        {"ALMACEN.MDB",
         {"Select * from almacen where fecha <= " + c + " and clicod = 0",
          "Select * from almacen where fecha <= " + c + " and clicod <> 0"}},
    };
}

// The count of every step's selection, and the invoice lines (which go with
// their invoices, in the invoices' step).
std::map<std::string, size_t> stepCounts(const fs::path& folder)
{
    std::map<std::string, size_t> counts;
    for (const auto& [file, selections] : stepSelections()) {
        auto db = jet::Database::open(folder / file);
        jet::Session session(*db);
        for (const std::string& selection : selections)
            counts[selection] = session.countRows(selection);
        if (file == "CLIENTES.MDB")
            counts["linfactu"] = session.countRows("Select * from linfactu");
    }
    return counts;
}

// The program's work on the application folder `dir`: the next archive, then
// the purge of every category. done() after the archive and after each step:
// a report that follows no deletion starts a step, and the step before it
// has committed its unit by then.
void archiveThenPurge(const fs::path& dir, const std::function<void()>& done)
{
    archive::ArchiveList list;
    list.rebuild(dir);
    archive::createArchive(dir, list);
    done();
    {
        purge::Purger purger(dir);
        std::optional<uint64_t> reported;
        purger.purge(kEveryCategory, kCutoff, [&](const purge::PurgeProgress& p) {
            if (reported == p.deleted)
                done();
            reported = p.deleted;
        });
    }
    done();
}

struct SampleFolder {
    fs::path folder;
    std::map<std::string, std::string> bytes;  // the live databases as made
    std::map<std::string, size_t> counts;      // stepCounts before the purge
    std::map<std::string, size_t> purgedCounts;  // and after a whole purge
};

Scenario killedPurge(const SampleFolder& sample)
{
    Scenario s;
    s.name = "archive and purge of a sample folder";
    s.prepare = [&sample](const fs::path& dir) {
        for (const char* name : purge::kDatabaseNames)
            fs::copy_file(sample.folder / name, dir / name);
    };
    s.work = archiveThenPurge;
    // The live databases (and any journal beside them); the archive is
    // judged by check(), since a kill in the middle of the copy leaves it
    // unfinished, as the program would have if the copy had failed.
    s.observe = crashtest::topLevelSnapshot;
    s.check = [&sample](const fs::path& dir, size_t state) {
        for (const char* name : purge::kDatabaseNames) {
            auto db = jet::Database::open(dir / name);
            EXPECT_EQ(jet::checkDatabase(*db).problems, std::vector<std::string>{}) << name;
        }
        for (const auto& [what, count] : stepCounts(dir))
            EXPECT_TRUE(count == sample.counts.at(what) || count == sample.purgedCounts.at(what))
                << what << ": " << count << " rows, neither " << sample.counts.at(what) << " nor "
                << sample.purgedCounts.at(what);

        const fs::path archived = dir / "01";
        if (state > 0) {
            // Something was deleted: the archive was complete before that.
            EXPECT_EQ(crashtest::snapshot(archived), sample.bytes) << "the archive";
            return;
        }
        // Nothing deleted yet; the copy may have been cut off. Every file
        // under a database's name is then a whole copy; at most one hidden
        // partial file holds the start of the database being copied.
        if (!fs::exists(archived))
            return;
        int partial = 0;
        for (const auto& [name, bytes] : crashtest::snapshot(archived)) {
            if (name.front() == '.') {
                ++partial;
                const std::string database = name.substr(1, name.size() - 1 - std::string(".parcial").size());
                ASSERT_TRUE(sample.bytes.count(database)) << "the archive holds " << name;
                const std::string& original = sample.bytes.at(database);
                EXPECT_TRUE(bytes.size() <= original.size() && original.compare(0, bytes.size(), bytes) == 0)
                    << "the archive's " << name << " is not a start of the database";
                continue;
            }
            ASSERT_TRUE(sample.bytes.count(name)) << "the archive holds " << name;
            EXPECT_EQ(bytes, sample.bytes.at(name)) << "the archive's " << name << " is not whole";
        }
        EXPECT_LE(partial, 1) << "partial copies in the archive";
    };
    return s;
}

TEST(KilledPurge, EveryStepIsWholeOrAbsentAndTheArchiveHoldsTheDatabasesAsTheyWere)
{
    const fs::path tool = testsupport::toolPath("historico-sample");
    if (!fs::exists(tool))
        GTEST_SKIP() << "historico-sample is not built";
    testsupport::TempDir tmp;
    SampleFolder sample;
    sample.folder = tmp.path() / "sample";
    ASSERT_EQ(testsupport::runCommand("'" + tool.string() + "' '" + sample.folder.string() +
                                      "' --invoices 1500 >/dev/null")
                  .status,
              0);
    for (const char* name : purge::kDatabaseNames)
        sample.bytes[name] = testsupport::readFile(sample.folder / name);
    sample.counts = stepCounts(sample.folder);
    {
        // What a whole purge leaves, on a copy.
        const fs::path copy = tmp.path() / "purged";
        fs::create_directory(copy);
        for (const char* name : purge::kDatabaseNames)
            fs::copy_file(sample.folder / name, copy / name);
        archiveThenPurge(copy, [] {});
        sample.purgedCounts = stepCounts(copy);
    }
    for (const auto& [what, count] : sample.counts) {
        if (what.find("linfactu") == std::string::npos) {
            EXPECT_EQ(sample.purgedCounts.at(what), 0u) << what;
        }
        EXPECT_GT(count, sample.purgedCounts.at(what)) << what << ": the sample gives this step nothing to delete";
    }

    Harness harness(killedPurge(sample));
    crashtest::killEverywhere(harness, 20261213, 60);
    EXPECT_GE(harness.states().size(), 11u) << "every step deletes something";
}

}  // namespace
