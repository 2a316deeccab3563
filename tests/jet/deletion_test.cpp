// The data-page part of deleting rows, the write lock and what other
// readers (mdbtools) see afterwards -- on copies of real files.
#include <gtest/gtest.h>

#include <fstream>

#include "jet/database.h"
#include "jet/storage/data_page.h"
#include "jet/storage/journal.h"
#include "jet/table/row_deleter.h"
#include "tests/jet/mdb_export_csv.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

// Copies a test file into the temporary folder under its own name and returns the copy's path.
// Overwriting matters because nwind.mdb appears in two cases: without it the second copy would
// fail, and with it the second case starts from the untouched file. The owner gets read and write
// permission so a ReadWrite open can succeed even when the source file is read-only.
fs::path copyOf(const fs::path& original, const testsupport::TempDir& dir)
{
    const fs::path copy = dir.path() / original.filename();
    fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    return copy;
}

// Reads the whole file as bytes, so a refused deletion can be compared byte for byte with the file
// as it was before.
std::vector<uint8_t> bytesOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads the page afresh from the page file and returns the row's slot entry with its flag bits
// kept. A scan skips deleted rows, so this is the only way the test sees the deleted mark.
uint16_t rawSlot(jet::Database& db, jet::RowId id)
{
    const auto bytes = db.pageFile().read(id.page);
    return jet::DataPage(db.format(), bytes, db.path(), id.page).rawOffset(id.row);
}

// A row's id together with its decoded values, captured before a deletion so it can be compared
// with what is read afterwards.
struct LiveRow {
    jet::RowId id;
    std::vector<jet::Value> values;
};

// Collects every live row in scan order. The positions listed in Case::victims index into this
// vector.
std::vector<LiveRow> liveRows(jet::Database& db, const std::string& table)
{
    std::vector<LiveRow> rows;
    for (jet::TableScan scan = db.table(table).scan(); scan.next();)
        rows.push_back({scan.rowId(), scan.values()});
    return rows;
}

// Deletes rows of one table (overflow rows, rows with long values, Jet 3
// and Jet 4), then reopens: the rest reads unchanged, the row count agrees,
// every flagged slot carries 0xC000, and mdb-export reads the same rows.
TEST(JetRowDeletion, DeletedRowsAreGoneForUsAndForMdbtools)
{
    REQUIRE_JET_TESTDATA(dir);
    struct Case {
        const char* file;
        const char* table;
        std::vector<size_t> victims;  // positions in scan order
    };
    // Every case deletes from a fresh copy, so the two nwind.mdb cases do not see each other's
    // deletions.
    const Case cases[] = {
        {"overflowTestV2000.mdb", "Table1", {0, 2, 4, 6}},  // includes both overflow rows
        {"test2V2000.mdb", "MSP_PROJECTS", {0}},             // memo and multi-page OLE values
        {"nwind.mdb", "Employees", {0, 4, 8}},               // Jet 3, OLE photos and memo notes
        {"nwind.mdb", "Order Details", {0, 1, 500, 2154}},
        {"db-enc.mdb", "Table1", {1}},                       // encoded pages are written encoded
    };
    testsupport::TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.table);
        const fs::path copy = copyOf(dir / c.file, tmp);
        std::vector<LiveRow> before;
        std::vector<jet::RowId> victims;
        std::vector<jet::RowId> overflowTargets;
        std::vector<jet::RowId> longValueRows;
        {
            auto db = jet::Database::open(copy, jet::OpenMode::ReadWrite);
            before = liveRows(*db, c.table);
            const jet::Table table = db->table(c.table);
            jet::RowReader reader(db->pageFile(), table.def());
            for (size_t v : c.victims) {
                const jet::RowId id = before.at(v).id;
                victims.push_back(id);
                // When locate() reports data at a different row than the one asked for, the victim
                // is an overflow pointer. Its target slot must be marked too, so the target is
                // recorded for the slot check.
                const auto where = reader.locate(id);
                if (where->data != id)
                    overflowTargets.push_back(where->data);
                // Records every row that holds long-value data (memo or OLE) for the victim's
                // long-value fields, so those slots are checked for the deleted mark as well.
                for (auto field : reader.codec().longValueFields(*reader.rowBytes(id), id))
                    for (jet::RowId lval : reader.longValues().rowsOf(field, c.table, id))
                        longValueRows.push_back(lval);
            }
            // The returned values follow the order of victims. Each must equal the values scanned
            // before the deletion.
            const auto values = table.deleteRowData(victims);
            for (size_t k = 0; k < c.victims.size(); ++k)
                EXPECT_EQ(values[k], before[c.victims[k]].values);
            // The in-memory definition's row count must already have dropped by the number of rows
            // deleted, before anything is flushed.
            EXPECT_EQ(table.def().rowCount, before.size() - victims.size());
            db->flush();
        }

        auto db = jet::Database::open(copy);
        // Expected rows are the old scan minus the victim positions, kept in scan order. Comparing
        // ids as well as values shows that surviving rows were neither moved nor renumbered.
        std::vector<LiveRow> expected;
        for (size_t i = 0; i < before.size(); ++i)
            if (std::find(c.victims.begin(), c.victims.end(), i) == c.victims.end())
                expected.push_back(before[i]);
        const std::vector<LiveRow> after = liveRows(*db, c.table);
        ASSERT_EQ(after.size(), expected.size());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].id, expected[i].id);
            EXPECT_EQ(after[i].values, expected[i].values);
        }
        EXPECT_EQ(db->table(c.table).def().rowCount, expected.size());
        // After the reopen, every victim, overflow target and long-value row must have all bits of
        // the deleted mark set in its raw slot.
        for (const auto& group : {victims, overflowTargets, longValueRows})
            for (jet::RowId id : group)
                EXPECT_EQ(rawSlot(*db, id) & jet::kRowDeletedMark, jet::kRowDeletedMark)
                    << "page " << id.page << " row " << int(id.row);
        // This guard makes sure the case really covered what its comment says: both overflow rows,
        // and for the next file at least two long-value rows.
        if (std::string(c.file) == "overflowTestV2000.mdb") {
            EXPECT_EQ(overflowTargets.size(), 2u);
        }
        if (std::string(c.file) == "test2V2000.mdb") {
            EXPECT_GE(longValueRows.size(), 2u);
        }

        // The mdbtools checks are skipped when mdb-export is not installed.
        if (testsupport::haveProgram("mdb-export")) {
            const auto theirs = testsupport::mdbExport(copy, c.table);
            // mdb-export prints a header line before the rows, hence the extra one.
            EXPECT_EQ(theirs.size(), expected.size() + 1) << "mdb-export rows (with its header line)";
            const auto count = testsupport::runCommand("mdb-count " + testsupport::shellQuote(copy.string()) + " " +
                                                       testsupport::shellQuote(c.table));
            EXPECT_EQ(std::stoul(count.out), expected.size()) << "mdb-count reads the TDEF row count";
        }
    }
}

// Rows deleted while a scan runs over their page are not yielded afterwards:
// neither the row just yielded nor a later row of the same page.
TEST(JetRowDeletion, AScanDoesNotYieldRowsDeletedUnderIt)
{
    REQUIRE_JET_TESTDATA(dir);
    testsupport::TempDir tmp;
    const fs::path copy = copyOf(dir / "nwind.mdb", tmp);
    auto db = jet::Database::open(copy, jet::OpenMode::ReadWrite);
    const jet::Table table = db->table("Order Details");
    const std::vector<LiveRow> all = liveRows(*db, "Order Details");

    // Counts every row the scan yields. Each yielded row is deleted at once, while the scan still
    // stands on it.
    size_t seen = 0;
    jet::TableScan scan = table.scan();
    std::vector<jet::RowId> deletedAhead;
    while (scan.next()) {
        ++seen;
        const jet::RowId id = scan.rowId();
        EXPECT_TRUE(std::find(deletedAhead.begin(), deletedAhead.end(), id) == deletedAhead.end())
            << "yielded a row deleted ahead of the scan";
        table.deleteRowData(id);
        if (id.row + 1u < 20u) {  // also delete the next slot of the page, if it holds a live row
            const jet::RowId next{id.page, static_cast<uint8_t>(id.row + 1)};
            // readRow gives nothing for a slot without a live row, so only live rows are deleted
            // ahead and recorded.
            if (table.readRow(next)) {
                table.deleteRowData(next);
                deletedAhead.push_back(next);
            }
        }
    }
    // Every row is either yielded or deleted ahead, and never both. Example: a page with rows 0 to
    // 3 yields 0 (deleting 0 and 1), skips 1, then yields 2 (deleting 2 and 3), so seen is 2 and
    // ahead is 2, a total of 4.
    EXPECT_EQ(seen + deletedAhead.size(), all.size());
    EXPECT_EQ(table.def().rowCount, 0u);
    EXPECT_EQ(liveRows(*db, "Order Details").size(), 0u);
}

TEST(JetRowDeletion, RefusedDeletionsWriteNothing)
{
    REQUIRE_JET_TESTDATA(dir);
    testsupport::TempDir tmp;
    const fs::path copy = copyOf(dir / "testIndexPropertiesV2000.mdb", tmp);
    const std::vector<uint8_t> original = bytesOf(copy);
    jet::RowId live, deleted, otherTable;
    {
        // Opened without a mode, the database is read-only, which is why the deletion at the end
        // of this block must throw UnsupportedError.
        auto db = jet::Database::open(copy);
        live = liveRows(*db, "TableUnique1_temp").front().id;
        otherTable = liveRows(*db, "TableIgnoreNulls1").front().id;
        const auto bytes = db->pageFile().read(live.page);
        const jet::DataPage page(db->format(), bytes, db->path(), live.page);
        // Looks for a slot on the live row's page that is already marked deleted. The last such
        // slot found is the one used.
        for (uint16_t s = 0; s < page.rowCount(); ++s)
            if (page.isDeleted(s))
                deleted = {live.page, static_cast<uint8_t>(s)};
        ASSERT_NE(deleted, jet::RowId{});
        EXPECT_THROW(db->table("TableUnique1_temp").deleteRowData(live), jet::UnsupportedError) << "read-only";
    }
    struct Case {
        const char* what;
        std::vector<jet::RowId> rows;
        bool corrupt;  // refused as damage (CorruptError) rather than as a missing row (NotFoundError)
    };
    // Every case puts a live row first, so the refusal comes only after one row passed its checks.
    // The file must still come out unchanged.
    const Case cases[] = {
        {"a deleted row after a live one", {live, deleted}, false},
        {"the same row twice", {live, live}, false},
        {"a row of another table", {live, otherTable}, true},
        {"a slot past the page's rows", {live, {live.page, 250}}, false},
    };
    for (const Case& c : cases) {
        {
            // Each attempt has its own writer, which is closed before the bytes are compared. What
            // is compared is the file itself, not the open session.
            auto db = jet::Database::open(copy, jet::OpenMode::ReadWrite);
            if (c.corrupt)
                EXPECT_THROW(db->table("TableUnique1_temp").deleteRowData(c.rows), jet::CorruptError) << c.what;
            else
                EXPECT_THROW(db->table("TableUnique1_temp").deleteRowData(c.rows), jet::NotFoundError) << c.what;
        }
        EXPECT_TRUE(bytesOf(copy) == original) << c.what << ": the file changed";
    }
}

// Inside a unit the rows are checked page by page as their pages are
// marked: a refusal on a later page comes after earlier pages were written,
// and those go back with the unit.
TEST(JetRowDeletion, RefusalAfterPagesMarkedInAUnitGoesBackWithIt)
{
    REQUIRE_JET_TESTDATA(dir);
    testsupport::TempDir tmp;
    const fs::path copy = copyOf(dir / "nwind.mdb", tmp);
    const std::vector<uint8_t> original = bytesOf(copy);
    auto db = jet::Database::open(copy, jet::OpenMode::ReadWrite);
    db->journal()->setOptions({.heldPageLimit = 0});  // marked pages reach the file before the refusal
    const auto rows = liveRows(*db, "Order Details");
    const jet::RowId first = rows.front().id, last = rows.back().id;
    // The rows must lie on different pages so that the bad slot on the last page is refused after
    // the first row's page was already marked and written.
    ASSERT_NE(first.page, last.page);
    const auto def = db->tableDef("Order Details");
    // The exception leaves the unit without reaching commit(), and ending the unit must restore
    // the page that was already written.
    EXPECT_THROW(
        {
            jet::UnitOfWork work(*db);
            jet::deleteRowDataUndoable(db->pageFile(), *def, std::vector<jet::RowId>{first, last, {last.page, 250}});
            work.commit();
        },
        jet::NotFoundError);
    EXPECT_TRUE(bytesOf(copy) == original) << "the file changed";
    // The same open database must still scan every row, so the rollback also reaches what this
    // session reads.
    EXPECT_EQ(liveRows(*db, "Order Details").size(), rows.size());
}

TEST(JetWriteLock, ASecondWriterIsRefusedAsInUse)
{
    REQUIRE_JET_TESTDATA(dir);
    testsupport::TempDir tmp;
    const fs::path copy = copyOf(dir / "delTestV2003.mdb", tmp);
    {
        auto writer = jet::Database::open(copy, jet::OpenMode::ReadWrite);
        try {
            // While a writer is open, a second ReadWrite open in the same process must throw
            // InUseError. Its message must contain "in use", and file() must give the database
            // path.
            jet::Database::open(copy, jet::OpenMode::ReadWrite);
            ADD_FAILURE() << "second writer opened";
        } catch (const jet::InUseError& e) {
            EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
            EXPECT_EQ(e.file(), copy.string());
        }
        // Another process is refused the same way.
        const auto other = testsupport::runCommand("flock -n " + testsupport::shellQuote(copy.string()) + " true");
        // flock -n asks for an exclusive lock without waiting. A nonzero status means the writer's
        // lock on the file blocked it.
        EXPECT_NE(other.status, 0);
        EXPECT_NO_THROW(jet::Database::open(copy)) << "readers are not locked out";
    }
    // The writer was destroyed at the end of the block, so a new writer is accepted.
    EXPECT_NO_THROW(jet::Database::open(copy, jet::OpenMode::ReadWrite)) << "the lock goes with the writer";

    // Access's lock file beside the database means Access may have it open.
    std::ofstream(tmp.path() / "DELTESTV2003.LDB") << "PC1";
    // Only the lock file's presence changed, and its name differs from the database's in case.
    // That presence alone must refuse a writer while still letting a reader in.
    EXPECT_THROW(jet::Database::open(copy, jet::OpenMode::ReadWrite), jet::InUseError);
    EXPECT_NO_THROW(jet::Database::open(copy));
}

}  // namespace
