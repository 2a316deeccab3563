// The rollback journal: what a unit leaves on disk, recovery at open, torn
// and foreign journals, and rollback inside the running process.
#include <gtest/gtest.h>

#include <fstream>
#include <cstring>
#include <optional>

#include "jet/check.h"
#include "jet/database.h"
#include "jet/format/crc32.h"
#include "jet/format/error.h"
#include "jet/query/session.h"
#include "jet/storage/journal.h"
#include "jet/storage/journal_format.h"
#include "os/faults.h"
#include "os/file.h"
#include "tests/jet/crash_harness.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;
using crashtest::copyTestFile;
using testsupport::readFile;
using jet::RollbackJournal;

namespace {

std::string pageOf(const std::string& file, uint32_t page, uint32_t pageSize)
{
    return file.substr(size_t(page) * pageSize, pageSize);
}

// Rewrites `pages` (each changed in one byte, written twice) and appends
// `appended` pages, in one unit.
void rewritePages(jet::Database& db, const std::vector<uint32_t>& pages, int appended)
{
    jet::PageFile& file = db.pageFile();
    jet::UnitOfWork work(db);
    for (uint32_t page : pages) {
        std::vector<uint8_t> bytes = file.read(page);
        bytes[100] ^= 0xFF;
        file.write(page, bytes);
        file.write(page, bytes);
    }
    const std::vector<uint8_t> filler(file.pageSize(), 0x11);
    for (int i = 0; i < appended; ++i)
        file.write(file.pageCount(), filler);
    work.commit();
}

// Runs `work` in a child that stops just before it first flushes the
// database file: the journal is complete and flushed, the database changed
// but not yet flushed, as a power cut or a kill there would leave them.
void leaveHotJournal(const fs::path& database, const std::function<void(jet::Database&)>& work)
{
    struct StopBeforeDatabaseFlush : os::FileFaults {
        std::string path;
        int before(os::FileOp op, const std::string& file) override
        {
            if (op == os::FileOp::Sync && file == path)
                return testsupport::stopHere();
            return 0;
        }
    } stop;
    stop.path = database.string();
    const long child = testsupport::startChild(database.parent_path(), [&] {
        os::setFileFaults(&stop);
        try {
            auto db = jet::Database::open(database, jet::OpenMode::ReadWrite);
            work(*db);
        } catch (...) {
        }
        return 0;
    });
    const testsupport::ChildEnd end = testsupport::waitForChild(child);
    ASSERT_TRUE(end.killed) << "the work never flushed the database";
    ASSERT_TRUE(fs::exists(RollbackJournal::pathFor(database)));
}

// The journal tests' set-up: the real test files' folder (without it the
// test is skipped) and a folder of the test's own for copies of them.
class Journal : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::optional<fs::path> found = testsupport::jetTestDataDir();
        if (!found)
            GTEST_SKIP() << "real .mdb test files not found";
        dir = *found;
    }

    // A copy of the test file `name` in the test's folder; `before` holds its bytes.
    fs::path copy(const char* name)
    {
        const fs::path db = copyTestFile(dir / name, tmp.path());
        before = readFile(db);
        return db;
    }

    fs::path dir;
    testsupport::TempDir tmp;
    std::string before;
};

TEST_F(Journal, CommittedUnitLeavesNoJournalAndTheSameBytesAsWritingWithoutOne)
{
    struct Case {
        const char* file;
        std::function<void(jet::Database&)> work;
    };
    const Case cases[] = {
        {"DateTestDatabase.mdb",
         [](jet::Database& db) { jet::Session(db).deleteRows("Select * from DateTest where IDCol > 2"); }},
        // Encoded databases: pages are journaled and written as stored.
        {"db-enc.mdb", [](jet::Database& db) { rewritePages(db, {3, 5, 6}, 2); }},
        {"db97-enc.mdb", [](jet::Database& db) { rewritePages(db, {3, 5, 6}, 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        testsupport::TempDir with, without;
        const fs::path a = copyTestFile(dir / c.file, with.path());
        const fs::path b = copyTestFile(dir / c.file, without.path());
        {
            auto db = jet::Database::open(a, jet::OpenMode::ReadWrite);
            c.work(*db);
        }
        {
            auto db = jet::Database::open(b, jet::OpenMode::ReadWrite, jet::Journaling::Off);
            c.work(*db);
        }
        EXPECT_FALSE(fs::exists(RollbackJournal::pathFor(a)));
        EXPECT_NE(readFile(a), readFile(dir / c.file));
        EXPECT_EQ(readFile(a), readFile(b));
    }
}

TEST_F(Journal, InterruptedUnitIsUndoneByTheNextOpenInEitherMode)
{
    struct Case {
        const char* file;
        jet::OpenMode reopen;
        std::vector<uint32_t> pages;
        int appended;
    };
    const Case cases[] = {
        {"DateTestDatabase.mdb", jet::OpenMode::ReadOnly, {18, 20, 21}, 0},
        {"nwind.mdb", jet::OpenMode::ReadWrite, {0, 2, 415, 416, 1000}, 7},  // page 0 and growth
        {"db-enc.mdb", jet::OpenMode::ReadOnly, {1, 3, 4}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        testsupport::TempDir tmp;
        const fs::path db = copyTestFile(dir / c.file, tmp.path());
        const std::string before = readFile(db);
        leaveHotJournal(db, [&](jet::Database& d) { rewritePages(d, c.pages, c.appended); });
        const uint32_t pageSize = jet::Database::open(dir / c.file)->pageFile().pageSize();
        EXPECT_EQ(readFile(db).size(), before.size() + size_t(c.appended) * pageSize);
        // One record per page changed, however often it was written, holding
        // the one byte changed, and its fingerprint; none for appended pages,
        // only the extent they reach.
        constexpr size_t mark = jet::JournalRecord::kHeaderSize + jet::JournalRecord::kMarkSize;
        EXPECT_EQ(fs::file_size(RollbackJournal::pathFor(db)),
                  jet::JournalHeader::kSize + c.pages.size() * (jet::JournalRecord::size(1) + mark) +
                      (c.appended ? mark : 0));

        auto reopened = jet::Database::open(db, c.reopen);
        EXPECT_FALSE(fs::exists(RollbackJournal::pathFor(db)));
        EXPECT_EQ(readFile(db), before);
        EXPECT_EQ(reopened->pageFile().pageCount(), before.size() / pageSize);
    }
}

TEST_F(Journal, TornJournalIsAppliedUpToItsLastCompleteRecord)
{
    const fs::path db = copy("DateTestDatabase.mdb");
    const std::vector<uint32_t> pages = {18, 20, 21, 22};
    leaveHotJournal(db, [&](jet::Database& d) { rewritePages(d, pages, 0); });
    const std::string changed = readFile(db);
    const std::string journal = readFile(RollbackJournal::pathFor(db));
    const size_t header = jet::JournalHeader::kSize;
    // Per page the one byte it changed, then its fingerprint.
    const size_t run = jet::JournalRecord::size(1);
    const size_t record = run + jet::JournalRecord::kHeaderSize + jet::JournalRecord::kMarkSize;
    ASSERT_EQ(journal.size(), header + pages.size() * record);

    struct Case {
        const char* what;
        std::string journal;
        size_t restored;  // records applied; SIZE_MAX: journal discarded, file untouched
    };
    std::string flipped = journal;
    flipped[header + 2 * record + jet::JournalRecord::kBytesAt] ^= 0x01;
    std::string badChecksum = journal;
    badChecksum[header + record + jet::JournalRecord::kChecksumAt] ^= 0x01;
    const Case cases[] = {
        {"empty", "", SIZE_MAX},
        {"header cut short", journal.substr(0, header - 1), SIZE_MAX},
        {"header only", journal.substr(0, header), 0},
        {"first run cut short", journal.substr(0, header + run - 1), 0},
        {"first fingerprint cut short", journal.substr(0, header + record - 1), 1},
        {"one page", journal.substr(0, header + record), 1},
        {"third run half written", journal.substr(0, header + 2 * record + run / 2), 2},
        {"third run's bytes damaged", flipped, 2},
        {"second run's checksum damaged", badChecksum, 1},
        {"complete", journal, pages.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(db, std::ios::binary | std::ios::trunc).write(changed.data(), std::streamsize(changed.size()));
        std::ofstream(RollbackJournal::pathFor(db), std::ios::binary | std::ios::trunc)
            .write(c.journal.data(), std::streamsize(c.journal.size()));
        const RollbackJournal::Recovery recovery = RollbackJournal::recover(db);
        EXPECT_TRUE(recovery.journalFound);
        EXPECT_FALSE(fs::exists(RollbackJournal::pathFor(db)));
        const std::string now = readFile(db);
        if (c.restored == SIZE_MAX) {
            EXPECT_EQ(now, changed);
            continue;
        }
        EXPECT_EQ(recovery.recordsApplied, c.restored);
        ASSERT_EQ(now.size(), before.size());
        for (size_t i = 0; i < pages.size(); ++i)
            EXPECT_EQ(pageOf(now, pages[i], 4096), pageOf(i < c.restored ? before : changed, pages[i], 4096))
                << "page " << pages[i];
    }
}

// A page written out twice in one unit, its second change overlapping the
// first: the journal holds the stored bytes of each write-out, and recovery
// applies the latest first, so the bytes from before the unit win.
TEST_F(Journal, PageChangedAgainAfterItWasWrittenOutIsRestoredAsBeforeTheUnit)
{
    const fs::path db = copy("DateTestDatabase.mdb");
    leaveHotJournal(db, [](jet::Database& d) {
        d.journal()->setOptions({.heldPageLimit = 0});  // every write goes out at once
        jet::PageFile& file = d.pageFile();
        jet::UnitOfWork work(d);
        std::vector<uint8_t> page = file.read(20);
        for (size_t i = 100; i < 110; ++i)
            page[i] ^= 0x0F;
        file.write(20, page);
        for (size_t i = 105; i < 140; ++i)
            page[i] ^= 0xF0;
        file.write(20, page);
        work.commit();
    });
    // Two runs: 10 bytes, then 35 bytes of which 5 were already changed;
    // the page's fingerprint once, with the first.
    EXPECT_EQ(fs::file_size(RollbackJournal::pathFor(db)),
              jet::JournalHeader::kSize + jet::JournalRecord::kHeaderSize + jet::JournalRecord::kMarkSize +
                  jet::JournalRecord::size(10) + jet::JournalRecord::size(35));
    jet::Database::open(db);
    EXPECT_EQ(readFile(db), before);
}

// The journal stays from unit to unit while its writer has the database
// open, its header cleared after each commit: another open (which cannot
// take the write lock) leaves it to the writer and reads the committed
// database; the writer removes it when it closes.
TEST_F(Journal, ClearedJournalIsLeftToItsWriterAndRemovedAtClose)
{
    const fs::path db = copy("DateTestDatabase.mdb");
    const fs::path journal = RollbackJournal::pathFor(db);
    {
        auto writer = jet::Database::open(db, jet::OpenMode::ReadWrite);
        jet::Session session(*writer);
        const size_t rows = session.countRows("Select * from DateTest");
        session.deleteRows("Select * from DateTest where IDCol <= 2");
        ASSERT_TRUE(fs::exists(journal));
        EXPECT_FALSE(RollbackJournal::holdsAUnit(journal));
        {
            auto reader = jet::Database::open(db);
            EXPECT_EQ(jet::Session(*reader).countRows("Select * from DateTest"), rows - 2);
        }
        EXPECT_TRUE(fs::exists(journal));
        session.deleteRows("Select * from DateTest where IDCol = 3");  // written over the cleared one
        EXPECT_EQ(session.countRows("Select * from DateTest"), rows - 3);
    }
    EXPECT_FALSE(fs::exists(journal));
}

// A journal is applied only to the file its unit left: another database,
// or this one changed by someone else since (grown, or a page the unit
// changed changed elsewhere), is refused and both files stay as they are.
TEST_F(Journal, JournalOfAnotherDatabaseOrOfAChangedOneIsNeverApplied)
{
    const fs::path source = copy("DateTestDatabase.mdb");
    leaveHotJournal(source, [](jet::Database& d) { rewritePages(d, {18, 20}, 0); });
    const std::string hot = readFile(source);
    const std::string journal = readFile(RollbackJournal::pathFor(source));
    struct Case {
        const char* what;
        const char* other;  // another test file, or nullptr: the journaled one, changed by `change`
        std::function<void(std::string&)> change;
    };
    const Case cases[] = {
        {"another Jet 4 file", "V2000_with-password.mdb", {}},
        {"a file shorter than the one journaled", "overflowTestV2000.mdb", {}},
        {"a page added since", nullptr, [](std::string& f) { f.append(4096, '\0'); }},
        {"a changed page changed elsewhere since", nullptr, [](std::string& f) { f[20 * 4096 + 3000] ^= 0x01; }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path other;
        if (c.other) {
            other = copyTestFile(dir / c.other, tmp.path());
        } else {
            other = tmp.path() / ("changed" + std::to_string(++n) + ".mdb");
            std::string bytes = hot;
            c.change(bytes);
            std::ofstream(other, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        }
        std::ofstream(RollbackJournal::pathFor(other), std::ios::binary)
            .write(journal.data(), std::streamsize(journal.size()));
        const std::string otherBefore = readFile(other);
        try {
            jet::Database::open(other);
            ADD_FAILURE() << "opened with a foreign journal";
        } catch (const jet::CorruptError& e) {
            EXPECT_NE(std::string(e.what()).find("not written for this database"), std::string::npos) << e.what();
        }
        EXPECT_EQ(readFile(other), otherBefore);
        EXPECT_EQ(readFile(RollbackJournal::pathFor(other)), journal);
    }
    // The journaled file as the unit left it still takes its journal.
    jet::Database::open(source);
    EXPECT_EQ(readFile(source), readFile(dir / "DateTestDatabase.mdb"));
}

// A journal of the layout before marks (runs only) is still applied.
TEST_F(Journal, JournalOfTheRunsOnlyLayoutIsStillApplied)
{
    const fs::path db = copy("DateTestDatabase.mdb");
    std::string changed = before;
    changed[20 * 4096 + 100] ^= 0xFF;
    changed.append(4096, '\x11');  // a page the unit appended
    std::ofstream(db, std::ios::binary | std::ios::trunc).write(changed.data(), std::streamsize(changed.size()));

    jet::JournalHeader header;
    header.version = jet::JournalHeader::kRunsOnlyVersion;
    header.pageSize = 4096;
    header.originalPageCount = uint32_t(before.size() / 4096);
    header.salt = 12345;
    header.identity = jet::crc32(std::span(reinterpret_cast<const uint8_t*>(before.data()), 4096));
    jet::BulkVector<uint8_t> bytes;
    header.encode(bytes);
    const auto run = reinterpret_cast<const uint8_t*>(before.data()) + 20 * 4096 + 100;
    jet::JournalRecord::append(bytes, header, 20, 100, std::span(run, 1));
    std::ofstream(RollbackJournal::pathFor(db), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    EXPECT_EQ(RollbackJournal::recover(db).recordsApplied, 1u);
    EXPECT_EQ(readFile(db), before);
    EXPECT_FALSE(fs::exists(RollbackJournal::pathFor(db)));
}

TEST_F(Journal, OpenRefusesAHalfChangedFileItCannotRepair)
{
    const fs::path db = copy("DateTestDatabase.mdb");
    leaveHotJournal(db, [](jet::Database& d) { rewritePages(d, {18, 20}, 1); });
    const std::string changed = readFile(db);

    // Another process still inside its unit holds the write lock: its journal is not ours to apply.
    {
        os::File other;
        ASSERT_EQ(os::File::open(db.string(), os::OpenMode::Read, other), 0);
        ASSERT_EQ(other.tryLockExclusive(), 0);
        EXPECT_THROW(jet::Database::open(db), jet::InUseError);
        ASSERT_EQ(other.close(), 0);
        EXPECT_EQ(readFile(db), changed);
    }
    // A file that cannot be written (immutable even to root): a clear error, nothing read.
    if (testsupport::makeReadOnly(db, true)) {
        if (testsupport::writesRefused(db)) {  // not so for root under Wine
            try {
                jet::Database::open(db);
                ADD_FAILURE() << "a half-changed file was opened for reading";
            } catch (const jet::IoError& e) {
                EXPECT_NE(std::string(e.what()).find("half-changed"), std::string::npos) << e.what();
            }
        }
        testsupport::makeReadOnly(db, false);
        EXPECT_EQ(readFile(db), changed);
    }
    jet::Database::open(db);
    EXPECT_EQ(readFile(db), before);
}

TEST_F(Journal, FailedUnitIsUndoneInProcessAndTheDatabaseStaysUsable)
{
    const fs::path db = copy("DateTestDatabase.mdb");
    auto database = jet::Database::open(db, jet::OpenMode::ReadWrite);
    jet::Session session(*database);
    database->journal()->setOptions({.heldPageLimit = 1});  // the file changes before the unit ends
    const uint32_t pages = database->pageFile().pageCount();

    struct Case {
        const char* what;
        std::function<void()> failingWork;
    };
    const Case cases[] = {
        {"error after a deletion and page growth",
         [&] {
             jet::UnitOfWork work(*database);
             session.deleteRows("Select * from DateTest where IDCol <= 4");
             rewritePages(*database, {18, 22}, 3);
             throw std::runtime_error("failed");
         }},
        {"inner unit fails, outer goes on and commits",
         [&] {
             jet::UnitOfWork outer(*database);
             session.deleteRows("Select * from DateTest where IDCol = 1");
             try {
                 jet::UnitOfWork inner(*database);
                 session.deleteRows("Select * from DateTest where IDCol = 2");
                 throw std::runtime_error("inner failed");
             } catch (const std::runtime_error&) {
             }
             session.deleteRows("Select * from DateTest where IDCol = 3");
             outer.commit();  // throws: the unit was rolled back
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_ANY_THROW(c.failingWork());
        EXPECT_FALSE(database->inWork());
        EXPECT_FALSE(fs::exists(RollbackJournal::pathFor(db)));
        EXPECT_EQ(readFile(db), before);
        EXPECT_EQ(database->pageFile().pageCount(), pages);
        EXPECT_EQ(database->tableDef("DateTest")->rowCount, 6u);
        EXPECT_EQ(session.countRows("Select * from DateTest"), 6u);
    }
    EXPECT_EQ(session.deleteRows("Select * from DateTest where IDCol <= 4"), 4u);
    EXPECT_EQ(session.countRows("Select * from DateTest"), 2u);
}

// With a batch of one page every write sends the one before out, its
// journal flushed while the unit goes on: pages whose flush is still running
// are on disk neither in the journal's sense nor in the file's, and must
// still read back as written, be written again, reach the file at commit,
// and vanish on a rollback.
TEST_F(Journal, PagesWaitingForTheirJournalFlushReadAsWrittenAndFollowTheUnit)
{
    const fs::path db = copy("DateTestDatabase.mdb");
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        auto database = jet::Database::open(db, jet::OpenMode::ReadWrite);
        database->journal()->setOptions({.heldPageLimit = 1});
        jet::PageFile& file = database->pageFile();
        const uint32_t size = file.pageSize();
        std::string expected = before;
        {
            jet::UnitOfWork work(*database);
            for (const uint32_t page : {18u, 19u, 20u, 19u, 18u, 21u}) {
                std::vector<uint8_t> bytes = file.read(page);
                EXPECT_EQ(std::string(bytes.begin(), bytes.end()), pageOf(expected, page, size)) << page;
                bytes[64 + page] ^= 0x5A;
                file.write(page, bytes);
                expected.replace(size_t(page) * size, size, std::string(bytes.begin(), bytes.end()));
            }
            for (const uint32_t page : {18u, 19u, 20u, 21u}) {
                const std::vector<uint8_t> bytes = file.read(page);
                EXPECT_EQ(std::string(bytes.begin(), bytes.end()), pageOf(expected, page, size)) << page;
            }
            if (commit)
                work.commit();
        }
        database.reset();
        EXPECT_EQ(readFile(db), commit ? expected : before);
    }
}

// The pages a write-out put in the database are sent to the disk while the
// unit goes on: a failure there is the unit's, reported at the next
// write-out (not left for the commit to find), and the unit is undone.
TEST_F(Journal, DatabaseFlushFailingWhileTheUnitGoesOnFailsAndUndoesTheUnit)
{
    const fs::path db = copy("DateTestDatabase.mdb");
    auto database = jet::Database::open(db, jet::OpenMode::ReadWrite);
    jet::Session session(*database);
    database->journal()->setOptions({.heldPageLimit = 1});
    jet::PageFile& file = database->pageFile();

    struct FailFirstDatabaseFlush : os::FileFaults {
        std::string path;
        bool failed = false;
        int before(os::FileOp op, const std::string& f) override
        {
            if (op != os::FileOp::Sync || f != path || failed)
                return 0;
            failed = true;
            return EIO;
        }
    } fault;
    fault.path = db.string();
    os::FileFaults* previous = os::setFileFaults(&fault);
    bool committing = false;
    std::string error;
    try {
        jet::UnitOfWork work(*database);
        for (const uint32_t page : {18u, 19u, 20u, 21u}) {
            std::vector<uint8_t> bytes = file.read(page);
            bytes[64] ^= 0x5A;
            file.write(page, bytes);
        }
        committing = true;
        work.commit();
    } catch (const jet::IoError& e) {
        error = e.what();
    }
    os::setFileFaults(previous);
    EXPECT_TRUE(fault.failed);
    EXPECT_FALSE(committing);
    EXPECT_NE(error.find(db.string()), std::string::npos) << error;
    EXPECT_NE(error.find(std::strerror(EIO)), std::string::npos) << error;
    EXPECT_FALSE(database->journal()->failed());
    EXPECT_FALSE(fs::exists(RollbackJournal::pathFor(db)));
    EXPECT_EQ(readFile(db), before);
    EXPECT_EQ(session.countRows("Select * from DateTest"), 6u);
}

TEST_F(Journal, FailedUnitOnIndexedTablesLeavesNoIndexWorkBehind)
{
    const fs::path db = copy("nwind.mdb");
    auto database = jet::Database::open(db, jet::OpenMode::ReadWrite);
    jet::Session session(*database);
    try {
        jet::UnitOfWork work(*database);
        session.deleteRows("Select * from Orders where OrderID <= 10300");  // cascades to Order Details
        throw std::runtime_error("failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(readFile(db), before);
    // Index entries of the rows given back must not go with the next unit.
    EXPECT_EQ(session.deleteRows("Select * from [Order Details] where OrderID = 10400"), 3u);
    const std::vector<std::string> problems = jet::checkDatabase(*database).problems;
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(session.countRows("Select * from Orders where OrderID <= 10300"), 53u);
}

// The bytes of the test pages below: the same at every run.
std::vector<uint8_t> patternBytes(size_t n)
{
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 37 + 11 + i / 251);
    return data;
}

TEST(Crc32, KnownValuesAndContinuation)
{
    const std::string text = "123456789";
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    EXPECT_EQ(jet::crc32(bytes), 0xCBF43926u);  // the standard check value
    EXPECT_EQ(jet::crc32(bytes.subspan(4), jet::crc32(bytes.first(4))), 0xCBF43926u);
    EXPECT_EQ(jet::crc32({}), 0u);
    EXPECT_EQ(jet::crc32({}, 0x12345678u), 0x12345678u);  // nothing added keeps the CRC
    // Short lengths, a page and more, from unaligned starts, agree with a
    // bit-by-bit reference, whole and in two parts.
    const std::vector<uint8_t> data = patternBytes(4200);
    auto slowCrc = [&](size_t from, size_t n) {
        uint32_t slow = 0xFFFFFFFFu;
        for (size_t i = from; i < from + n; ++i) {
            slow ^= data[i];
            for (int bit = 0; bit < 8; ++bit)
                slow = (slow & 1) ? 0xEDB88320u ^ (slow >> 1) : slow >> 1;
        }
        return ~slow;
    };
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n)
        lengths.push_back(n);
    for (size_t n : {4095, 4096, 4097, 4111, 4160, 4196})
        lengths.push_back(n);
    for (size_t from : {0, 3})
        for (size_t n : lengths) {
            const std::span<const uint8_t> bytes(data.data() + from, n);
            EXPECT_EQ(jet::crc32(bytes), slowCrc(from, n)) << n << " bytes from " << from;
            EXPECT_EQ(jet::crc32(bytes.subspan(n / 3), jet::crc32(bytes.first(n / 3))), slowCrc(from, n))
                << n << " bytes in two from " << from;
        }
}

// A journal's first bytes as earlier builds of the engine wrote them (its
// own CRC-32 code): header, a page fingerprint and a run of 100 bytes. They
// must still decode and pass their checksums, and be written the same today,
// or a journal left by an older program would never be recovered.
TEST(Crc32, JournalBytesOfEarlierBuildsStillPassTheirChecksums)
{
    const std::string hex =
        "4a657452624a6e6c03000000001000000c0000003412ed5e04d91764cc48d40e"
        "03000000010000008a87f99dea02e43203000000c80064000f9818f8f3183d62"
        "87acd1f61b40658aafd4f91e43688db2d7fc21466b90b5daff24496e93b8dd02"
        "274c7196bbe0052a4f7499bee3082d53789dc2e70c31567ba0c5ea0f34597ea3"
        "c8ed12375c81a6cbf0153a5f84a9cef3183d6287acd1f61b40658aafd4f91e43";
    std::vector<uint8_t> stored;
    for (size_t i = 0; i < hex.size(); i += 2)
        stored.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    const std::vector<uint8_t> page = patternBytes(4096);
    const std::span<const uint8_t> bytes(stored);

    const auto header = jet::JournalHeader::decode(bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->salt, 0x5EED1234u);
    EXPECT_EQ(header->identity, jet::crc32(page));
    constexpr size_t mark = jet::JournalRecord::kHeaderSize + jet::JournalRecord::kMarkSize;
    const auto fingerprint = jet::JournalRecord::decodeHead(*header, bytes.subspan(jet::JournalHeader::kSize));
    ASSERT_TRUE(fingerprint);
    EXPECT_TRUE(jet::JournalRecord::intact(*header, *fingerprint, bytes.subspan(jet::JournalHeader::kSize, mark)));
    EXPECT_EQ(jet::JournalRecord::markValue(bytes.subspan(jet::JournalHeader::kSize, mark)),
              jet::crc32(std::span(page).subspan(7, 4000)));
    const auto run = jet::JournalRecord::decodeHead(*header, bytes.subspan(jet::JournalHeader::kSize + mark));
    ASSERT_TRUE(run);
    EXPECT_TRUE(jet::JournalRecord::intact(*header, *run, bytes.subspan(jet::JournalHeader::kSize + mark)));

    jet::BulkVector<uint8_t> written;
    header->encode(written);
    jet::JournalRecord::appendMark(written, *header, jet::JournalRecord::Kind::PageFingerprint, 3,
                                   jet::crc32(std::span(page).subspan(7, 4000)));
    jet::JournalRecord::append(written, *header, 3, 200, std::span(page).subspan(200, 100));
    EXPECT_TRUE(std::equal(written.begin(), written.end(), stored.begin(), stored.end()));
}

}  // namespace
