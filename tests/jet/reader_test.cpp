// Opening real Access-made files and reading their tables: version and
// encoding detection, what a scan yields (overflow rows, deleted slots),
// reading by RowId, and the clear errors for files that are not databases.
#include <gtest/gtest.h>

#include <fstream>

#include "jet/database.h"
#include "jet/storage/data_page.h"
#include "jet/storage/usage_map.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. Binary mode keeps every byte unchanged, so the copies built
// from it differ from the sample only where a case edits them.
std::vector<uint8_t> readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncates before writing, so each case fully replaces the previous case's bytes at the same
// path. An empty vector leaves a zero-byte file.
void writeAll(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Page size follows from the version alone: 2048 bytes for Jet3 and 4096 for Jet4. A nonzero
// header key is taken as the mark of an encoded file.
TEST(JetOpen, DetectsVersionAndEncodingOfEveryTestFile)
{
    REQUIRE_JET_TESTDATA(dir);
    struct Case {
        const char* file;
        jet::JetVersion version;
        bool encoded;
        std::vector<std::string> tables;
    };
    // Table names are compared as UTF-8 bytes in the order tableNames gives them. The
    // password-protected sample is expected to have a zero key, and adox_jet4 to have no user
    // tables at all.
    const Case cases[] = {
        {"nwind.mdb", jet::JetVersion::Jet3, false,
         {"Categories", "Customers", "Employees", "Order Details", "Orders", "Products", "Shippers", "Suppliers",
          "Ums\xC3\xA4tze"}},
        {"db97-enc.mdb", jet::JetVersion::Jet3, true, {"Table1"}},
        {"db-enc.mdb", jet::JetVersion::Jet4, true, {"Table1"}},
        {"V2000_with-password.mdb", jet::JetVersion::Jet4, false, {"Table1"}},
        {"adox_jet4.mdb", jet::JetVersion::Jet4, false, {}},
        {"delTestV2003.mdb", jet::JetVersion::Jet4, false, {"Table"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto db = jet::Database::open(dir / c.file);
        EXPECT_EQ(db->format().version, c.version);
        EXPECT_EQ(db->format().pageSize, c.version == jet::JetVersion::Jet3 ? 2048u : 4096u);
        EXPECT_EQ(db->header().dbKey != 0, c.encoded);
        EXPECT_EQ(db->tableNames(), c.tables);
    }
}

TEST(JetOpen, TablesAndColumnsAreFoundIgnoringCase)
{
    REQUIRE_JET_TESTDATA(dir);
    auto db = jet::Database::open(dir / "nwind.mdb");
    // The lookup name differs from the stored one in a non-ASCII letter as well as in ASCII
    // letters, so matching must fold case beyond ASCII. The table still reports its stored
    // spelling.
    const jet::Table table = db->table("UMS\xC3\x84TZE");
    EXPECT_EQ(table.name(), "Ums\xC3\xA4tze");
    ASSERT_NE(table.def().findColumn("orderid"), nullptr);
    EXPECT_EQ(table.def().findColumn("orderid")->name, "OrderID");
    EXPECT_THROW(db->table("No such table"), jet::NotFoundError);
}

TEST(JetOpen, FilesThatAreNotJetDatabasesAreFormatErrors)
{
    REQUIRE_JET_TESTDATA(dir);
    // Copies a real Jet4 file and changes only the signature text at offset 4 and byte 0x14. The
    // result is a well-formed file whose header alone must lead to the ACE refusal.
    const std::vector<uint8_t> jet4 = readAll(dir / "adox_jet4.mdb");
    std::vector<uint8_t> ace = jet4;
    std::memcpy(ace.data() + 4, "Standard ACE DB", 15);
    ace[0x14] = 2;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // The empty and text files lack the signature, and 100 bytes ends inside the header. 4096 * 3
    // + 100 = 12388 bytes leaves the fourth page with just 100 of its 4096 bytes, which must be
    // reported as truncated.
    const Case cases[] = {
        {"empty file", {}, "not a Jet database"},
        {"text file", std::vector<uint8_t>(5000, 'x'), "not a Jet database"},
        {"ACE database", ace, "ACE"},
        {"header cut short", std::vector<uint8_t>(jet4.begin(), jet4.begin() + 100), "truncated"},
        {"cut inside a page", std::vector<uint8_t>(jet4.begin(), jet4.begin() + 4096 * 3 + 100), "truncated"},
    };
    testsupport::TempDir tmp;
    for (const Case& c : cases) {
        const fs::path path = tmp.path() / "bad.mdb";
        writeAll(path, c.bytes);
        try {
            // An open that succeeds fails the case. Each FormatError must carry the bad file's
            // path and contain the expected message part.
            jet::Database::open(path);
            ADD_FAILURE() << c.what << ": opened";
        } catch (const jet::FormatError& e) {
            EXPECT_EQ(e.file(), path.string()) << c.what;
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
    // A file that does not exist is expected to raise IoError rather than FormatError.
    EXPECT_THROW(jet::Database::open(tmp.path() / "missing.mdb"), jet::IoError);
}

// overflowTestV2000's Table1 has two rows whose header slot (0x4000) points
// at the real bytes (0x8000) on another page: the scan yields them once,
// under the header slot, as the indexes address them.
TEST(JetScan, OverflowRowsAreYieldedOnceUnderTheirHeaderSlot)
{
    REQUIRE_JET_TESTDATA(dir);
    auto db = jet::Database::open(dir / "overflowTestV2000.mdb");
    const jet::Table table = db->table("Table1");
    // Each scanned RowId is checked twice: once against the raw data page (live slot, overflow
    // header or not), and once through readRow, which must give the scan's own values.
    jet::TableScan scan = table.scan();
    int rows = 0, overflow = 0;
    std::vector<std::string> names;
    while (scan.next()) {
        ++rows;
        const jet::RowId id = scan.rowId();
        const auto bytes = db->pageFile().read(id.page);
        const jet::DataPage page(db->format(), bytes, db->path(), id.page);
        EXPECT_FALSE(page.isDeleted(id.row));
        if (page.isOverflow(id.row))
            ++overflow;
        const auto again = table.readRow(id);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, scan.values());
    }
    // Seven rows with two overflow headers among them. The bytes those headers point at are never
    // counted as rows of their own.
    EXPECT_EQ(rows, 7);
    EXPECT_EQ(overflow, 2);
}

// Deleted slots stay in the offset table (0xC000), some with their bytes
// left in place: a scan and readRow skip them.
TEST(JetScan, DeletedSlotsAreSkipped)
{
    REQUIRE_JET_TESTDATA(dir);
    struct Case {
        const char* file;
        const char* table;
        uint32_t live;
        uint32_t deleted;
    };
    const Case cases[] = {
        {"testIndexPropertiesV2000.mdb", "TableUnique1_temp", 10, 15},
        {"testIndexPropertiesV2000.mdb", "TableIgnoreNulls2", 11, 2},
        {"delTestV2003.mdb", "Table", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.table);
        auto db = jet::Database::open(dir / c.file);
        const jet::Table table = db->table(c.table);
        // The live count from a scan must equal the rowCount stored in the table definition.
        uint32_t live = 0;
        for (jet::TableScan scan = table.scan(); scan.next();)
            ++live;
        EXPECT_EQ(live, c.live);
        EXPECT_EQ(table.def().rowCount, c.live);

        uint32_t deleted = 0;
        // Walks every page of the table's owned-pages map. Only pages whose type is 1 and whose
        // owner is this table's definition page are inspected.
        for (uint32_t p : jet::UsageMap::read(db->pageFile(), table.def().ownedMap).pages()) {
            const auto bytes = db->pageFile().read(p);
            const jet::DataPage page(db->format(), bytes, db->path(), p);
            if (page.type() != 1 || page.owner() != table.def().tdefPage)
                continue;
            for (uint16_t slot = 0; slot < page.rowCount(); ++slot) {
                // A slot counts as deleted when all bits of kRowDeletedMark are set in its raw
                // offset. readRow on such a slot must return no value instead of throwing.
                if ((page.rawOffset(slot) & jet::kRowDeletedMark) == jet::kRowDeletedMark) {
                    ++deleted;
                    EXPECT_FALSE(table.readRow({p, static_cast<uint8_t>(slot)}).has_value());
                }
            }
        }
        EXPECT_EQ(deleted, c.deleted);
    }
}

// A row pointer into another table's page is damage (an index entry or a
// caller pointing at the wrong table), not a missing row.
TEST(JetScan, ReadRowRefusesSlotsOfOtherTablesAsCorrupt)
{
    REQUIRE_JET_TESTDATA(dir);
    auto db = jet::Database::open(dir / "nwind.mdb");
    const jet::Table orders = db->table("Orders");
    // The first Customers row id is handed to Orders. The error must name Orders and the page of
    // that row.
    jet::TableScan scan = db->table("Customers").scan();
    ASSERT_TRUE(scan.next());
    try {
        orders.readRow(scan.rowId());
        ADD_FAILURE() << "a row of Customers was read as a row of Orders";
    } catch (const jet::CorruptError& e) {
        EXPECT_EQ(e.table(), "Orders");
        EXPECT_EQ(e.page(), scan.rowId().page);
        EXPECT_NE(std::string(e.what()).find("belongs to the table defined on page"), std::string::npos) << e.what();
    }
    // The same id read through its own table succeeds, so the refusal comes from the ownership
    // check and not from the slot itself.
    EXPECT_TRUE(db->table("Customers").readRow(scan.rowId()).has_value());
}

TEST(JetSchema, DecodesColumnsAndIndexesOfATable)
{
    REQUIRE_JET_TESTDATA(dir);
    auto db = jet::Database::open(dir / "nwind.mdb");
    const jet::TableDef& def = db->table("Order Details").def();
    ASSERT_EQ(def.columns.size(), 5u);
    EXPECT_EQ(def.columns[2].name, "UnitPrice");
    EXPECT_EQ(def.columns[2].type, jet::ColumnType::Currency);
    // Three real indexes serve five logical ones, so some logical indexes share a real index. The
    // primary key and the foreign key are found by scanning the logical list.
    EXPECT_EQ(def.realIndexes.size(), 3u);
    EXPECT_EQ(def.logicalIndexes.size(), 5u);
    const jet::LogicalIndexDef* pk = nullptr;
    const jet::LogicalIndexDef* fk = nullptr;
    for (const auto& l : def.logicalIndexes) {
        if (l.isPrimaryKey())
            pk = &l;
        if (l.name == "OrdersOrder Details")
            fk = &l;
    }
    ASSERT_TRUE(pk && fk);
    // The key's columns keep their index order (OrderID, then ProductID), mapped back through
    // columnByNumber.
    const jet::RealIndexDef& pkReal = def.realIndexes[pk->realIndex];
    ASSERT_EQ(pkReal.columns.size(), 2u);
    EXPECT_EQ(def.columnByNumber(pkReal.columns[0].columnNumber)->name, "OrderID");
    EXPECT_EQ(def.columnByNumber(pkReal.columns[1].columnNumber)->name, "ProductID");
    EXPECT_TRUE(pkReal.isUnique() && pkReal.isRequired());
    // The foreign key's otherTablePage must equal the definition page of Orders, the table at the
    // other end of the relationship.
    EXPECT_EQ(fk->relationSide, 2);
    EXPECT_TRUE(fk->cascadeDeletes);
    EXPECT_EQ(fk->otherTablePage, db->table("Orders").def().tdefPage);

    // test2V2000's definition spans two TDEF pages.
    auto test2 = jet::Database::open(dir / "test2V2000.mdb");
    const jet::TableDef& wide = test2->table("MSP_PROJECTS").def();
    // All 74 columns must be decoded across both definition pages, not only from the first.
    EXPECT_EQ(wide.tdefPages.size(), 2u);
    EXPECT_EQ(wide.columns.size(), 74u);
}

}  // namespace
