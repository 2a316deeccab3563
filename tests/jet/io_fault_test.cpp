// A disk that refuses: every file step of a deletion failing in turn, a
// rollback that cannot finish, a full file system and a read-only one.
// Each gives a clear error and leaves nothing half-done.
#include <gtest/gtest.h>

#include <cstring>

#include "jet/check.h"
#include "jet/database.h"
#include "jet/format/error.h"
#include "jet/query/session.h"
#include "jet/storage/journal.h"
#include "os/faults.h"
#include "tests/jet/crash_harness.h"
#include "tests/jet/oracles.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;
using crashtest::copyTestFile;
using testsupport::readFile;
using jet::RollbackJournal;

namespace {

// Fails file steps from the `first`-th on (`count` of them) with `error`;
// records every step it sees.
class FailingDisk : public os::FileFaults {
public:
    FailingDisk(int first, int count, int error) : first_(first), count_(count), error_(error)
    {
        previous_ = os::setFileFaults(this);
    }
    ~FailingDisk() override { os::setFileFaults(previous_); }

    int before(os::FileOp op, const std::string& path) override
    {
        ++seen_;
        const std::string name = fs::is_directory(path) ? "folder" : fs::path(path).filename().string();
        steps.push_back(std::string(os::fileOpName(op)) + " " + name);
        return seen_ >= first_ && seen_ < first_ + count_ ? error_ : 0;
    }
    std::vector<std::string> steps;

private:
    int first_, count_, error_, seen_ = 0;
    os::FileFaults* previous_;
};

const char* const kFile = "DateTestDatabase.mdb";
const char* const kStatement = "Select * from DateTest where IDCol <= 4";

TEST(DiskErrors, EveryFailingFileStepOfADeletionLeavesTheDatabaseAsItWas)
{
    REQUIRE_JET_TESTDATA(dir);
    struct Case {
        const char* file;
        const char* statement;
        uint32_t heldPageLimit;  // small: the journal is written in several flushes within the unit
        std::vector<int> errors;
    };
    const Case cases[] = {
        {kFile, kStatement, 4096, {ENOSPC, EIO}},
        {"nwind.mdb", "Select * from Orders where OrderID <= 10255", 3, {EIO}},  // cascades, indexes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto open = [&](const fs::path& db) {
            auto database = jet::Database::open(db, jet::OpenMode::ReadWrite);
            database->journal()->setOptions({.heldPageLimit = c.heldPageLimit});
            return database;
        };
        // The reference: the steps of the deletion, and the bytes it leaves.
        std::vector<std::string> steps;
        std::string after;
        size_t deleted = 0;
        {
            crashtest::ScratchDir tmp;
            const fs::path db = copyTestFile(dir / c.file, tmp.path());
            auto database = open(db);
            jet::Session session(*database);
            FailingDisk counting(0, 0, 0);
            deleted = session.deleteRows(c.statement);
            steps = counting.steps;
            after = readFile(db);
        }
        // journal create, write, flush, folder flush, page writes, flush, header cleared, flush
        ASSERT_GE(steps.size(), 8u);
        const std::string before = readFile(dir / c.file);

        for (int error : c.errors) {
            for (size_t step = 1; step <= steps.size(); ++step) {
                SCOPED_TRACE(std::string(std::strerror(error)) + " at step " + std::to_string(step) + ": " +
                             steps[step - 1]);
                crashtest::ScratchDir tmp;  // the failures are made up: no need for a disk
                const fs::path db = copyTestFile(dir / c.file, tmp.path());
                auto database = open(db);
                jet::Session session(*database);
                bool failed = false;
                {
                    FailingDisk disk(int(step), 1, error);
                    try {
                        session.deleteRows(c.statement);
                    } catch (const jet::IoError& e) {
                        failed = true;
                        const std::string what = e.what();
                        EXPECT_NE(what.find(std::strerror(error)), std::string::npos) << what;
                        EXPECT_NE(what.find(tmp.path().string()), std::string::npos) << what;
                    }
                }
                EXPECT_FALSE(RollbackJournal::holdsAUnit(RollbackJournal::pathFor(db)));
                if (!failed) {
                    // Only the flush of the cleared header may fail unreported:
                    // the unit was already done.
                    EXPECT_EQ(steps[step - 1], "sync " + RollbackJournal::pathFor(db).filename().string());
                    EXPECT_EQ(step, steps.size());
                    EXPECT_EQ(readFile(db), after);
                    continue;
                }
                EXPECT_EQ(readFile(db), before);
                const std::vector<std::string> problems = jet::checkDatabase(*database).problems;
                EXPECT_TRUE(problems.empty()) << problems.front();
                // The program goes on: the same deletion now succeeds.
                EXPECT_EQ(session.deleteRows(c.statement), deleted);
                EXPECT_EQ(readFile(db), after);
            }
        }
    }
}

TEST(DiskErrors, RollbackThatCannotFinishKeepsTheJournalAndRefusesUse)
{
    REQUIRE_JET_TESTDATA(dir);
    const std::string before = readFile(dir / kFile);
    std::vector<std::string> steps;  // the order of the steps, from a run that succeeds
    {
        testsupport::TempDir probe;
        auto database = jet::Database::open(copyTestFile(dir / kFile, probe.path()), jet::OpenMode::ReadWrite);
        jet::Session session(*database);
        FailingDisk counting(0, 0, 0);
        session.deleteRows(kStatement);
        steps = counting.steps;
    }
    const auto firstDatabaseWrite = std::find(steps.begin(), steps.end(), std::string("write ") + kFile);
    ASSERT_NE(firstDatabaseWrite, steps.end());

    testsupport::TempDir tmp;
    const fs::path db = copyTestFile(dir / kFile, tmp.path());
    auto database = jet::Database::open(db, jet::OpenMode::ReadWrite);
    jet::Session session(*database);
    {
        // The database has been written to; from then on the disk refuses everything, the undo too.
        FailingDisk disk(int(firstDatabaseWrite - steps.begin()) + 2, 1000, EIO);
        EXPECT_THROW(session.deleteRows(kStatement), jet::IoError);
    }
    EXPECT_TRUE(fs::exists(RollbackJournal::pathFor(db)));
    EXPECT_NE(readFile(db), before);
    try {
        session.countRows("Select * from DateTest");
        ADD_FAILURE() << "a half-changed database was read";
    } catch (const jet::IoError& e) {
        EXPECT_NE(std::string(e.what()).find("could not be undone"), std::string::npos) << e.what();
    }
    EXPECT_THROW(session.deleteRows(kStatement), jet::IoError);
    database.reset();
    jet::Database::open(db);  // the next open restores it
    EXPECT_EQ(readFile(db), before);
    EXPECT_FALSE(fs::exists(RollbackJournal::pathFor(db)));
}

// Runs a shell script in a private mount namespace (a tmpfs there is seen by
// nobody else and goes away with it); false when this machine does not allow one.
bool runIsolated(const std::string& script, testsupport::CommandResult& result)
{
    if (!testsupport::haveProgram("unshare") ||
        testsupport::runCommand("unshare -rm true 2>/dev/null").status != 0)
        return false;
    result = testsupport::runCommand("unshare -rm sh -c " + oracles::shellQuote(script) + " 2>&1");
    return true;
}

TEST(DiskErrors, FullAndReadOnlyFileSystemsGiveAClearErrorAndChangeNothing)
{
    REQUIRE_JET_TESTDATA(dir);
    testsupport::TempDir tmp;
    const fs::path mount = tmp.path() / "disk";
    fs::create_directory(mount);
    const std::string tool = (testsupport::toolPath("jet-tool")).string();
    const std::string source = (dir / kFile).string();
    const std::string q = oracles::shellQuote(kStatement);
    struct Case {
        const char* what;
        std::string setup;  // run on the mounted tmpfs, database at $M/db.mdb
        std::string run;
        std::string error;
        bool fileChangedBefore;  // the setup itself leaves a half-changed file and its journal
    };
    const Case cases[] = {
        {"full file system: no room for the journal",
         "cat /dev/zero > $M/filler 2>/dev/null; true", "$T delete $M/db.mdb " + q, "No space left on device", false},
        {"read-only file system", "mount -o remount,ro $M", "$T delete $M/db.mdb " + q, "Read-only file system", false},
        {"read-only file system holding a half-changed database and its journal",
         "cp $J $M/db.mdb-journal; printf X | dd of=$M/db.mdb bs=1 seek=80000 conv=notrunc 2>/dev/null; "
         "mount -o remount,ro $M",
         "$T export $M/db.mdb DateTest", "half-changed", true},
    };
    // A journal of the same database, as a kill before its flush would leave.
    const fs::path hot = tmp.path() / "hot";
    fs::create_directory(hot);
    const fs::path hotDb = copyTestFile(dir / kFile, hot);
    {
        auto database = jet::Database::open(hotDb, jet::OpenMode::ReadWrite);
        database->journal()->setOptions({.heldPageLimit = 0});
        jet::UnitOfWork work(*database);
        jet::PageFile& file = database->pageFile();
        std::vector<uint8_t> page = file.read(20);
        page[100] ^= 0xFF;
        file.write(20, page);  // written out at once: the journal is on disk
        fs::copy_file(RollbackJournal::pathFor(hotDb), hot / "saved-journal");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string script = "set -u; M=" + oracles::shellQuote(mount.string()) +
                                   "; T=" + oracles::shellQuote(tool) + "; J=" +
                                   oracles::shellQuote((hot / "saved-journal").string()) +
                                   "; mount -t tmpfs -o size=512k tmpfs $M || exit 99; cp " +
                                   oracles::shellQuote(source) + " $M/db.mdb; cp $M/db.mdb $M/.before; " + c.setup +
                                   "; " + c.run + " >/dev/null; echo \"status=$?\"; "
                                   "if [ -e $M/db.mdb-journal ]; then echo journal-left; fi; "
                                   "cmp -s $M/db.mdb $M/.before && echo unchanged; ls $M";
        testsupport::CommandResult result;
        if (!runIsolated(script, result) || result.status == 99)
            GTEST_SKIP() << "no private mount namespace with tmpfs on this machine";
        EXPECT_NE(result.out.find("status=1"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(c.error), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("jet-tool: "), std::string::npos) << result.out;
        // Nothing half-done: the file as it was, no journal; a half-changed
        // file that cannot be repaired stays as it is, journal included, for
        // an open that can write.
        EXPECT_EQ(result.out.find("unchanged") != std::string::npos, !c.fileChangedBefore) << result.out;
        EXPECT_EQ(result.out.find("journal-left") != std::string::npos, c.fileChangedBefore) << result.out;
    }
}

}  // namespace
