// Damaged copies of real files: every broken offset, count, link or page
// reference is a CorruptError naming the file, the page and (where known)
// the table -- never a crash or a read outside memory.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "jet/database.h"
#include "jet/format/bytes.h"
#include "jet/storage/data_page.h"
#include "jet/storage/usage_map.h"
#include "jet/verify.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

// Writes raw bytes into a fresh copy of a test file. Each instance recopies the original over the
// target, so every case below starts from undamaged bytes, and damage from one case never carries
// into the next.
class Damage {
public:
    Damage(const fs::path& original, const fs::path& copy) : path_(copy)
    {
        // overwrite_existing lets the same copy path be reused for case after case without
        // removing it first.
        fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
        // Owner read and write are set so that the later put calls can open the copy for writing,
        // whatever mode the original had.
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
        // The copy is opened once, before any damage, only to learn its page size. Damage placed
        // later is addressed as page and offset, and the format decides how many bytes a page
        // spans.
        auto db = jet::Database::open(copy);
        pageSize_ = db->format().pageSize;
    }
    // Overwrites bytes.size() bytes in place, starting at `offset` within `page`. The file keeps
    // its length unless the write runs past its end.
    void put(uint32_t page, uint32_t offset, std::vector<uint8_t> bytes)
    {
        // Opening with in|out keeps the existing contents; opening with out alone would truncate
        // the file to nothing.
        std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
        // The byte position is page * pageSize + offset, widened before multiplying. For example,
        // page 5 with 4096-byte pages and offset 2 lands at byte 20482.
        f.seekp(static_cast<std::streamoff>(page) * pageSize_ + offset);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Stores the value little-endian, low byte first: 0x1234 is written as {0x34, 0x12}. put32
    // does the same over four bytes.
    void put16(uint32_t page, uint32_t offset, uint16_t v) { put(page, offset, {uint8_t(v), uint8_t(v >> 8)}); }
    void put32(uint32_t page, uint32_t offset, uint32_t v)
    {
        put(page, offset, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }

private:
    fs::path path_;
    uint32_t pageSize_ = 0;
};

// Opens the file and reads every row of `table`.
void readEverything(const fs::path& path, const std::string& table)
{
    auto db = jet::Database::open(path);
    // values() decodes each row, not just its slot. Damage inside rows, overflow pointers and long
    // values therefore surfaces here, and any error propagates to the caller's catch.
    for (jet::TableScan scan = db->table(table).scan(); scan.next();)
        scan.values();
}

// Where in Table1's file the damage cases aim: the definition, the first data page, and the owned
// usage map row.
struct Where {
    uint32_t tdefPage;
    uint32_t firstDataPage;
    jet::RowId ownedMap;
    uint32_t ownedMapRowStart;  // offset of the map row within its page
};

// Reads the undamaged original, so the positions it returns are the same in every fresh copy
// Damage makes from it.
Where locate(const fs::path& path, const std::string& table)
{
    auto db = jet::Database::open(path);
    const jet::TableDef& def = db->table(table).def();
    Where w{def.tdefPage, 0, def.ownedMap, 0};
    // Takes the first page the owned map lists from page 1 on. The data page cases overwrite that
    // page's header fields.
    w.firstDataPage = jet::UsageMap::read(db->pageFile(), def.ownedMap).nextFrom(1);
    const auto bytes = db->pageFile().read(def.ownedMap.page);
    const jet::DataPage page(db->format(), bytes, db->path(), def.ownedMap.page);
    // The raw slot value carries flag bits above the offset. Masking leaves the byte position of
    // the map row, where the map cases write its kind byte and, one byte after it, a page number.
    w.ownedMapRowStart = page.rawOffset(def.ownedMap.row) & jet::kRowOffsetMask;
    return w;
}

// Every case must raise a CorruptError that names the copy's path, carries a page, and contains
// the case's message. Some cases must also name Table1.
TEST(JetCorruption, DamagedStructuresNameFilePageAndTable)
{
    REQUIRE_JET_TESTDATA(dir);
    const fs::path original = dir / "overflowTestV2000.mdb";  // Jet 4, not encoded
    // The offsets come from the Jet 4 layout because the original is a Jet 4 file. Applying them
    // to a Jet 3 file would damage the wrong bytes.
    const jet::Format& f = jet::kJet4Format;
    const Where w = locate(original, "Table1");
    testsupport::TempDir tmp;
    const fs::path copy = tmp.path() / "damaged.mdb";

    struct Case {
        const char* what;
        std::function<void(Damage&)> damage;
        uint32_t page;  // the page the error names (for a map: the first page it covers, or later)
        const char* message;
        bool namesTable = false;  // the error names Table1
    };
    const Case cases[] = {
        {"column count larger than the definition",
         [&](Damage& d) { d.put16(w.tdefPage, f.tdef.columnCountOffset, 0xFFFF); }, w.tdefPage, "do not fit"},
        {"definition chain loops", [&](Damage& d) { d.put32(w.tdefPage, f.tdef.nextPageOffset, w.tdefPage); },
         w.tdefPage, "loops"},
        {"definition chain leaves the file",
         [&](Damage& d) { d.put32(w.tdefPage, f.tdef.nextPageOffset, 0x00FFFFF0); }, 0x00FFFFF0, "past the end"},
        {"row count larger than the page",
         [&](Damage& d) { d.put16(w.firstDataPage, f.dataPage.rowCountOffset, 3000); }, w.firstDataPage,
         "does not fit"},
        {"row starts inside the page header",
         [&](Damage& d) { d.put16(w.firstDataPage, f.dataPage.rowTableOffset, 0x0003); }, w.firstDataPage,
         "outside the row area", true},
        // A page the owned map lists that is not a data page of the table is
        // damage, never skipped: its rows would silently go missing.
        {"data page overwritten with 0xFF",
         [&](Damage& d) { d.put(w.firstDataPage, 0, std::vector<uint8_t>(f.pageSize, 0xFF)); }, w.firstDataPage,
         "not a data page (type byte 255)", true},
        {"data page zeroed", [&](Damage& d) { d.put(w.firstDataPage, 0, std::vector<uint8_t>(f.pageSize, 0)); },
         w.firstDataPage, "not a data page (type byte 0)", true},
        {"data page owned by another table",
         [&](Damage& d) { d.put32(w.firstDataPage, f.dataPage.ownerOffset, 2); }, w.firstDataPage,
         "belongs to the table defined on page 2", true},
        {"more rows than a row pointer can name",
         [&](Damage& d) { d.put16(w.firstDataPage, f.dataPage.rowCountOffset, 300); }, w.firstDataPage,
         "more than 256", true},
        {"row starts past the page end",
         [&](Damage& d) { d.put16(w.firstDataPage, f.dataPage.rowTableOffset, 0x1FF0); }, w.firstDataPage,
         "outside the row area", true},
        {"rows not packed downward",
         [&](Damage& d) {
             // Two slots are declared, the second starting above the first (0x0F00, then 0x0F80).
             // That breaks the downward packing the reader expects.
             d.put16(w.firstDataPage, f.dataPage.rowCountOffset, 2);
             d.put16(w.firstDataPage, f.dataPage.rowTableOffset, 0x0F00);
             d.put16(w.firstDataPage, f.dataPage.rowTableOffset + 2, 0x0F80);
         },
         w.firstDataPage, "outside the row area", true},
        {"owned map names pages past the end",
         [&](Damage& d) { d.put32(w.ownedMap.page, w.ownedMapRowStart + 1, 0x00FFFF00); }, 0x00FFFF00,
         "outside the file"},
        {"usage map of an unknown kind", [&](Damage& d) { d.put(w.ownedMap.page, w.ownedMapRowStart, {7}); },
         w.ownedMap.page, "unknown kind"},
        {"overflow pointer to itself",
         [&](Damage& d) {
             // Slot 0 becomes an overflow row pointing at page firstDataPage,
             // row 0: its last 4 bytes, so the rows stay packed downward.
             const auto start = static_cast<uint16_t>(f.pageSize - 4);
             // The slot is flagged as an overflow row that starts at the page's last four bytes,
             // exactly enough room for one row pointer.
             d.put16(w.firstDataPage, f.dataPage.rowTableOffset, start | jet::kRowOverflow);
             // The pointer names the very row it sits in. Following it returns to the same slot
             // forever unless the reader detects the loop.
             d.put32(w.firstDataPage, start, jet::RowId{w.firstDataPage, 0}.toPointer());
         },
         w.firstDataPage, "loops"},
    };
    // A new Damage per case recopies the original, so only this case's bytes differ from it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Damage damage(original, copy);
        c.damage(damage);
        try {
            readEverything(copy, "Table1");
            ADD_FAILURE() << "no error";
        } catch (const jet::CorruptError& e) {
            EXPECT_EQ(e.file(), copy.string());
            ASSERT_TRUE(e.page().has_value()) << e.what();
            // When the map's start page is pushed near the end of the numbering, the error may
            // name any page it covers. This accepts any page from 0x00FFFF00 up to 0x00FFFFFF, and
            // every other case needs the exact page.
            if (c.page == 0x00FFFF00)
                EXPECT_TRUE(*e.page() >= c.page && *e.page() <= 0x00FFFFFF) << e.what();
            else
                EXPECT_EQ(*e.page(), c.page) << e.what();
            // Messages are matched by substring, so extra detail in an error's text does not fail
            // a case.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            if (c.namesTable) {
                EXPECT_EQ(e.table(), "Table1") << e.what();
            }
        }
    }
}

TEST(JetCorruption, BrokenLongValueIsAnErrorOfItsRow)
{
    REQUIRE_JET_TESTDATA(dir);
    const fs::path original = dir / "test2V2000.mdb";  // a multi-page OLE chain
    testsupport::TempDir tmp;
    const fs::path copy = tmp.path() / "damaged.mdb";
    // The copy is made before the chain is located in the original. This works because the two
    // files are byte for byte equal until put32 writes.
    Damage damage(original, copy);

    // Point the first LVAL chain row's next pointer at the header page.
    auto db = jet::Database::open(original);
    const jet::Table table = db->table("MSP_PROJECTS");
    jet::TableScan scan = table.scan();
    ASSERT_TRUE(scan.next());
    jet::RowReader reader(db->pageFile(), table.def());
    const auto row = reader.rowBytes(scan.rowId());
    ASSERT_TRUE(row);
    std::vector<jet::RowId> chain;
    // Of the first row's long value fields, the one with the most chain rows is kept. At least two
    // rows are needed, so the first row really links onward.
    for (const auto field : reader.codec().longValueFields(*row, scan.rowId())) {
        auto rows = reader.longValues().rowsOf(field, table.name(), scan.rowId());
        if (rows.size() > chain.size())
            chain = rows;
    }
    ASSERT_GE(chain.size(), 2u) << "expected a multi-page long value";
    const auto bytes = db->pageFile().read(chain[0].page);
    const jet::DataPage page(db->format(), bytes, db->path(), chain[0].page);
    // The first chain row's start is found the same way as in locate: the raw slot value masked to
    // its offset.
    const uint32_t start = page.rawOffset(chain[0].row) & jet::kRowOffsetMask;
    // A pointer to page 0, row 0 replaces the row's first four bytes. Following the chain then
    // leads off the long value pages, which must fail as an error of MSP_PROJECTS.
    damage.put32(chain[0].page, start, jet::RowId{0, 0}.toPointer());

    try {
        readEverything(copy, "MSP_PROJECTS");
        ADD_FAILURE() << "no error";
    } catch (const jet::CorruptError& e) {
        EXPECT_EQ(e.table(), "MSP_PROJECTS");
        EXPECT_NE(std::string(e.what()).find("long value"), std::string::npos) << e.what();
    }
}

// The structural pass before a deletion passes every real file whole and a
// generated sample folder, and its progress ends at its total.
TEST(JetVerify, SoundFilesPass)
{
    std::vector<fs::path> files = testsupport::jetTestFiles();
    testsupport::TempDir tmp;
    // When the historico-sample tool exists and exits with 0, its four generated files join the
    // real ones. Its output is discarded.
    const fs::path sample = testsupport::toolPath("historico-sample");
    if (fs::exists(sample) &&
        testsupport::runCommand("'" + sample.string() + "' '" + tmp.path().string() + "' >/dev/null").status == 0)
        for (const char* name : {"CLIENTES.MDB", "NOTAS.MDB", "PLANNING.MDB", "ALMACEN.MDB"})
            files.push_back(tmp.path() / name);
    if (files.empty())
        GTEST_SKIP() << "neither real files nor historico-sample";
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        auto db = jet::Database::open(file);
        std::vector<std::string> tables;
        // Every catalog table is verified, system tables included, not just user tables.
        for (const auto& entry : db->catalog().entries())
            if (entry.isTable())
                tables.push_back(entry.name);
        uint64_t done = 0, total = 0;
        // Each progress report must have done at most total. The last report seen is kept so its
        // numbers can be checked after the pass.
        EXPECT_NO_THROW(jet::verifyStructure(*db, tables, [&](uint64_t d, uint64_t t, const std::string&) {
            EXPECT_LE(d, t);
            done = d;
            total = t;
        }));
        // The final report must show work done and equal to the total, so progress both moves and
        // finishes.
        EXPECT_GT(done, 0u);
        EXPECT_EQ(done, total);
    }
}

// A deletion from Orders cascades to Order Details; one from Customers is
// refused while orders refer to it, so Orders is looked up but its rows
// never go, and Order Details is not reached.
TEST(JetVerify, TablesReachedFollowCascadesOnly)
{
    REQUIRE_JET_TESTDATA(dir);
    auto db = jet::Database::open(dir / "nwind.mdb");
    // The lookup accepts "orders" in lower case, while the result uses the catalog's spelling,
    // "Orders". The order is the deleted table first, then what it cascades to.
    EXPECT_EQ(jet::tablesReachedByDeletion(*db, {"orders"}), (std::vector<std::string>{"Orders", "Order Details"}));
    const std::vector<std::string> fromCustomers = jet::tablesReachedByDeletion(*db, {"Customers"});
    EXPECT_EQ(fromCustomers.front(), "Customers");
    EXPECT_NE(std::find(fromCustomers.begin(), fromCustomers.end(), "Orders"), fromCustomers.end());
    EXPECT_EQ(std::find(fromCustomers.begin(), fromCustomers.end(), "Order Details"), fromCustomers.end());
    // A name not in the catalog is a NotFoundError, not an empty list.
    EXPECT_THROW(jet::tablesReachedByDeletion(*db, {"NoSuchTable"}), jet::NotFoundError);
}

// Each kind of damage to a page a deletion from Orders touches -- its
// own data and index pages, and those of Order Details, where the
// deletion cascades -- is found before anything changes, naming the file,
// the table and the page. Damage to a table the deletion does not reach
// passes.
TEST(JetVerify, DamageOnAPageADeletionTouchesIsFound)
{
    REQUIRE_JET_TESTDATA(dir);
    const fs::path original = dir / "nwind.mdb";  // Jet 3, not encoded
    // nwind.mdb is Jet 3, so every offset below comes from the Jet 3 layout.
    const jet::Format& f = jet::kJet3Format;
    struct Target {
        uint32_t dataPage;  // a page of the owned map, not the first
        uint32_t leaf;      // a leaf of the first real index, not its root
        uint32_t root;
        uint32_t tdefPage;
    };
    // Each call reads the original. The data page taken is the middle of the owned map's list, so
    // it is not the first page.
    const auto target = [&](const std::string& name) {
        auto db = jet::Database::open(original);
        const auto def = db->tableDef(name);
        const std::vector<uint32_t> pages = jet::UsageMap::read(db->pageFile(), def->ownedMap).pages();
        Target t{pages.at(pages.size() / 2), 0, def->realIndexes.at(0).rootPage, def->tdefPage};
        const auto root = db->pageFile().read(t.root);
        // Only a root whose first byte is 0x03 has its tail page read as a leaf. Otherwise leaf
        // stays 0, and the asserts below stop the test.
        if (root[0] == 0x03)
            t.leaf = jet::loadU32(root.data() + f.indexPage.tailPageOffset);  // the last leaf
        return t;
    };
    const Target orders = target("Orders");
    const Target details = target("Order Details");
    ASSERT_NE(orders.leaf, 0u) << "expected a node root over leaves";
    ASSERT_NE(details.leaf, 0u) << "expected a node root over leaves";
    // Customers serves only as the owner written into the wrong-owner cases and as the table the
    // Orders deletion never reaches.
    const Target customers = target("Customers");
    testsupport::TempDir tmp;
    const fs::path copy = tmp.path() / "damaged.mdb";

    struct Case {
        const char* what;
        std::function<void(Damage&)> damage;
        const char* table;  // the table the error names; nullptr: the pass finds nothing
        uint32_t page;
        const char* message;
    };
    // Full-page fills sized for Jet 3, used to wipe a data page or an index leaf whole.
    const std::vector<uint8_t> ff(f.pageSize, 0xFF), zero(f.pageSize, 0);
    const Case cases[] = {
        {"data page overwritten with 0xFF", [&](Damage& d) { d.put(orders.dataPage, 0, ff); }, "Orders",
         orders.dataPage, "not a data page"},
        {"data page of another table",
         [&](Damage& d) { d.put32(orders.dataPage, f.dataPage.ownerOffset, customers.tdefPage); }, "Orders",
         orders.dataPage, "belongs to the table defined on page"},
        {"row offset inside the page header",
         [&](Damage& d) { d.put16(orders.dataPage, f.dataPage.rowTableOffset, 4); }, "Orders", orders.dataPage,
         "outside the row area"},
        {"index leaf zeroed", [&](Damage& d) { d.put(orders.leaf, 0, zero); }, "Orders", orders.leaf,
         "not an index page"},
        {"index root of another table",
         [&](Damage& d) { d.put32(orders.root, f.indexPage.ownerOffset, customers.tdefPage); }, "Orders",
         orders.root, "index page belongs to the table defined on page"},
        {"index free-space field off", [&](Damage& d) { d.put16(orders.leaf, f.indexPage.freeSpaceOffset, 1); },
         "Orders", orders.leaf, "free space field is 1"},
        {"index child outside the file",
         [&](Damage& d) { d.put32(orders.root, f.indexPage.tailPageOffset, 0x00FFFFF0); }, "Orders", orders.root,
         "outside the file"},
        {"leaf unlinked from its neighbour",
         [&](Damage& d) { d.put32(orders.leaf, f.indexPage.prevPageOffset, 0); }, "Orders", orders.leaf,
         "leaf linked to pages"},
        {"cascade target's data page overwritten", [&](Damage& d) { d.put(details.dataPage, 0, ff); },
         "Order Details", details.dataPage, "not a data page"},
        {"cascade target's index leaf zeroed", [&](Damage& d) { d.put(details.leaf, 0, zero); }, "Order Details",
         details.leaf, "not an index page"},
        {"a table the deletion does not reach", [&](Damage& d) { d.put(customers.dataPage, 0, ff); }, nullptr, 0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Damage damage(original, copy);
            c.damage(damage);
        }
        auto db = jet::Database::open(copy);
        // A null table marks the case whose damage lies outside the deletion's reach. The pass
        // over Orders must then succeed.
        if (!c.table) {
            EXPECT_NO_THROW(jet::verifyStructure(*db, {"Orders"}));
            continue;
        }
        try {
            // Only Orders is named here; checking Order Details relies on the pass following the
            // cascade by itself.
            jet::verifyStructure(*db, {"Orders"});
            ADD_FAILURE() << "no error";
        } catch (const jet::CorruptError& e) {
            EXPECT_EQ(e.file(), copy.string());
            EXPECT_EQ(e.table(), c.table) << e.what();
            // Comparing with the optional page also fails when the error carries no page at all.
            EXPECT_EQ(e.page(), c.page) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Random damage to every file: whatever the bytes, opening and reading
// every table ends normally or with a jet::Error.
TEST(JetCorruption, RandomDamageNeverEscapesAsAnythingButAnError)
{
    REQUIRE_JET_TESTDATA(dir);
    testsupport::TempDir tmp;
    // A fixed seed makes every round's damage the same on each run, so a failure can be
    // reproduced.
    std::mt19937 random(20240611);
    int errors = 0, runs = 0;
    for (const fs::path& original : testsupport::jetTestFiles()) {
        // Reads the whole original into memory once. Each of its 12 rounds damages a fresh copy of
        // these bytes.
        const std::vector<uint8_t> clean = [&] {
            std::ifstream in(original, std::ios::binary);
            return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        }();
        for (int round = 0; round < 12; ++round) {
            std::vector<uint8_t> bytes = clean;
            // Forty random positions per round get random values. A position may be hit more than
            // once.
            for (int k = 0; k < 40; ++k)
                bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
            const fs::path copy = tmp.path() / "random.mdb";
            {
                // trunc discards the previous round's file before the new bytes are written.
                std::ofstream out(copy, std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            }
            ++runs;
            try {
                auto db = jet::Database::open(copy);
                for (const auto& entry : db->catalog().entries()) {
                    if (!entry.isTable())
                        continue;
                    // Errors are caught per table, so one broken table does not keep the rest of
                    // the file from being read. Any exception other than jet::Error, or a crash,
                    // fails the test.
                    try {
                        for (jet::TableScan scan = db->table(entry.name).scan(); scan.next();)
                            scan.values();
                    } catch (const jet::Error&) {
                        ++errors;
                    }
                }
            } catch (const jet::Error&) {
                ++errors;
            }
        }
    }
    // runs being above 0 shows that at least one test file was present.
    EXPECT_GT(runs, 0);
    // The error count is recorded in the test output rather than asserted, since which rounds fail
    // depends on where the random bytes land.
    RecordProperty("errors", errors);
}

}  // namespace
