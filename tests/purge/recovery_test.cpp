// A purge killed while it writes a database, then the next command: the
// databases are put back before anything copies them, so the archive holds
// whole databases; a journal that cannot be applied stops the command and
// stays where it is.
#include <gtest/gtest.h>

#include <fstream>

#include "archive/archive_list.h"
#include "archive/archive_store.h"
#include "jet/check.h"
#include "jet/database.h"
#include "jet/format/crc32.h"
#include "jet/storage/journal.h"
#include "os/faults.h"
#include "purge/data_sources.h"
#include "purge/purge.h"
#include "tests/jet/crash_harness.h"
#include "tests/support/killed_purge.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;
using testsupport::readFile;
using jet::RollbackJournal;

namespace {

// False when the sample tool is not built or exits non-zero, which SetUp turns into a skip; the
// tool's output is dropped.
bool makeSample(const fs::path& dir)
{
    const fs::path tool = testsupport::toolPath("historico-sample");
    return fs::exists(tool) &&
           testsupport::runCommand("'" + tool.string() + "' '" + dir.string() + "' >/dev/null").status == 0;
}

void copyFolder(const fs::path& from, const fs::path& to)
{
    // Entry by entry: std::filesystem on Windows refuses to copy a folder
    // into one that exists.
    fs::create_directories(to);
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        // Maps each entry to the same relative place under to, e.g. from/sub/a.mdb goes to
        // to/sub/a.mdb; a folder is listed before what it holds, so its target exists before its
        // files are copied.
        const fs::path target = to / fs::relative(entry.path(), from);
        if (entry.is_directory())
            fs::create_directories(target);
        else
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
    }
}

void writeFile(const fs::path& file, const std::string& bytes)
{
    // Truncates first, so the file ends up holding exactly bytes; an open or write failure is not
    // reported.
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// Each test gets the untouched sample (original_) and the same sample after a killed purge
// (torn_); tests only change copies made by tornCopy, so torn_ stays as the kill left it.
class Recovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        original_ = tmp_.path() / "original";
        torn_ = tmp_.path() / "torn";
        if (!makeSample(original_))
            GTEST_SKIP() << "historico-sample is not built";
        copyFolder(original_, torn_);
        // ASSERT_* inside a helper only returns from that helper, so the next line checks the
        // journal again to stop SetUp itself when the kill did not happen.
        testsupport::killPurgeWritingClientes(torn_, purge::Date{2019, 12, 31});
        ASSERT_TRUE(RollbackJournal::holdsAUnit(RollbackJournal::pathFor(torn_ / "CLIENTES.MDB")));
        // The database must differ from the original, proving a page reached disk before the kill,
        // so recovery has something to undo.
        ASSERT_NE(readFile(torn_ / "CLIENTES.MDB"), readFile(original_ / "CLIENTES.MDB"));
    }

    // A fresh copy of the folder the kill left.
    fs::path tornCopy(const std::string& name)
    {
        // Each name gives a separate folder; reusing a name would copy over the earlier copy and
        // keep any extra files in it.
        const fs::path dir = tmp_.path() / name;
        copyFolder(torn_, dir);
        return dir;
    }

    testsupport::TempDir tmp_;
    fs::path original_, torn_;
};

TEST_F(Recovery, KilledPurgeIsPutBackBeforeTheArchiveCopiesIt)
{
    const fs::path dir = tornCopy("app");
    // A journal whose name differs in letter case from the database's is found too.
    fs::rename(RollbackJournal::pathFor(dir / "CLIENTES.MDB"), dir / "clientes.mdb-JOURNAL");

    // Recovery runs before anything reads the folder, as the next command does.
    purge::recoverDatabases(dir);

    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().string().find("journal"), std::string::npos) << entry.path();
    // The kill came in the first step, which is undone whole.
    EXPECT_EQ(readFile(dir / "CLIENTES.MDB"), readFile(original_ / "CLIENTES.MDB"));

    // The list is rebuilt from the recovered folder before the archive copies it, so the archive
    // can only see the database after it was put back.
    archive::ArchiveList list;
    list.rebuild(dir);
    const archive::CreatedArchive made = archive::createArchive(dir, list);
    const fs::path archived = made.folder / "CLIENTES.MDB";
    // The archived copy must match the recovered file byte for byte and pass checkDatabase with no
    // problems.
    EXPECT_EQ(readFile(archived), readFile(dir / "CLIENTES.MDB"));
    auto db = jet::Database::open(archived);
    EXPECT_EQ(jet::checkDatabase(*db).problems, std::vector<std::string>{});
}

TEST_F(Recovery, JournalThatCannotBeAppliedStopsWithTheJournalLeftInPlace)
{
    // Each case damages a fresh torn copy in one way; database names the file whose journal the
    // error must report.
    struct Case {
        const char* what;
        const char* database;  // the one the message names
        std::function<bool(const fs::path& dir)> make;  // false: cannot be set up here
    };
    const Case cases[] = {
        {"database grown since", "CLIENTES.MDB",
         [](const fs::path& dir) {
             // Grown without O_APPEND, which a Samba share through smbnetfs refuses.
             fs::resize_file(dir / "CLIENTES.MDB", fs::file_size(dir / "CLIENTES.MDB") + 4096);
             // resize_file pads with zero bytes, so the file's length no longer matches the one it
             // had when the journal was written.
             return true;
         }},
        {"journal of another database", "NOTAS.MDB",
         [](const fs::path& dir) {
             // The journal now sits under NOTAS.MDB's journal name although it was written for
             // CLIENTES.MDB, so the error must name NOTAS.MDB.
             fs::rename(RollbackJournal::pathFor(dir / "CLIENTES.MDB"), RollbackJournal::pathFor(dir / "NOTAS.MDB"));
             return true;
         }},
        {"journal of an unknown layout", "CLIENTES.MDB",
         [](const fs::path& dir) {
             const fs::path journal = RollbackJournal::pathFor(dir / "CLIENTES.MDB");
             std::string bytes = readFile(journal);
             // Only the version byte changes: the checksum is recomputed over every byte before
             // kChecksumAt and stored low byte first (0x11223344 is stored as 44 33 22 11), so the
             // header is refused for its version alone.
             bytes[jet::JournalHeader::kVersionAt] = 99;
             const uint32_t crc = jet::crc32(
                 std::span(reinterpret_cast<const uint8_t*>(bytes.data()), jet::JournalHeader::kChecksumAt));
             for (int i = 0; i < 4; ++i)
                 bytes[jet::JournalHeader::kChecksumAt + i] = char(crc >> (8 * i));
             writeFile(journal, bytes);
             return true;
         }},
        {"journal that cannot be read", "CLIENTES.MDB",
         [](const fs::path& dir) {
             const fs::path journal = RollbackJournal::pathFor(dir / "CLIENTES.MDB");
             // A folder under the journal's name exists but cannot be read as a file; this is the
             // case where journalIsFile is false.
             fs::remove(journal);
             fs::create_directory(journal);
             return true;
         }},
        {"database that cannot be written", "CLIENTES.MDB",
         [](const fs::path& dir) {
             const fs::path database = dir / "CLIENTES.MDB";
             if (!testsupport::makeReadOnly(database, true))
                 return false;
             // A process that can still open the read-only file for writing cannot produce this
             // case, so the flag is cleared again and the case is skipped.
             if (testsupport::writesRefused(database))
                 return true;
             testsupport::makeReadOnly(database, false);
             return false;
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // n numbers the copies case1, case2, and so on, one fresh folder per case.
        const fs::path dir = tornCopy("case" + std::to_string(++n));
        if (!c.make(dir)) {
            std::cout << "skipped (cannot be set up here): " << c.what << "\n";
            continue;
        }
        const fs::path database = dir / c.database;
        const fs::path journal = RollbackJournal::pathFor(database);
        // Both files are captured before recovery so the test can show that recovery changed
        // neither.
        const std::string databaseBefore = readFile(database);
        const bool journalIsFile = fs::is_regular_file(journal);
        const std::string journalBefore = journalIsFile ? readFile(journal) : "";
        try {
            purge::recoverDatabases(dir);
            // Recovery must throw; returning normally means it applied a journal it should have
            // refused.
            ADD_FAILURE() << "recovered";
        } catch (const purge::PurgeError& e) {
            EXPECT_EQ(e.fault(), purge::PurgeFault::Recovery) << e.what();
            EXPECT_EQ(e.failure().database, database.string());
            // The failure names the database by full path and the journal by file name, the file
            // that is to stay.
            EXPECT_EQ(e.failure().name, journal.filename().string()) << "the journal not to delete";
            EXPECT_FALSE(e.detail().empty());
        }
        // Cleared for every case, since a file left read-only would also block later reads and
        // removal of the temporary folder.
        testsupport::makeReadOnly(database, false);
        EXPECT_EQ(readFile(database), databaseBefore);
        // ASSERT ends the loop at the first case whose journal vanished, since comparing its bytes
        // would mean nothing.
        ASSERT_TRUE(fs::exists(journal));
        if (journalIsFile) {
            EXPECT_EQ(readFile(journal), journalBefore);
        }
    }
}

}  // namespace
