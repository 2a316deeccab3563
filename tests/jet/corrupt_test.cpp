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
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

class Damage {
public:
    Damage(const fs::path& original, const fs::path& copy) : path_(copy)
    {
        fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
        auto db = jet::Database::open(copy);
        pageSize_ = db->format().pageSize;
    }
    void put(uint32_t page, uint32_t offset, std::vector<uint8_t> bytes)
    {
        std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(page) * pageSize_ + offset);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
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
    for (jet::TableScan scan = db->table(table).scan(); scan.next();)
        scan.values();
}

struct Where {
    uint32_t tdefPage;
    uint32_t firstDataPage;
    jet::RowId ownedMap;
    uint32_t ownedMapRowStart;  // offset of the map row within its page
};

Where locate(const fs::path& path, const std::string& table)
{
    auto db = jet::Database::open(path);
    const jet::TableDef& def = db->table(table).def();
    Where w{def.tdefPage, 0, def.ownedMap, 0};
    w.firstDataPage = jet::UsageMap::read(db->pageFile(), def.ownedMap).nextFrom(1);
    const auto bytes = db->pageFile().read(def.ownedMap.page);
    const jet::DataPage page(db->format(), bytes, db->path(), def.ownedMap.page);
    w.ownedMapRowStart = page.rawOffset(def.ownedMap.row) & jet::kRowOffsetMask;
    return w;
}

TEST(JetCorruption, DamagedStructuresNameFilePageAndTable)
{
    REQUIRE_JET_TESTDATA(dir);
    const fs::path original = dir / "overflowTestV2000.mdb";  // Jet 4, not encoded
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
             d.put16(w.firstDataPage, f.dataPage.rowTableOffset, start | jet::kRowOverflow);
             d.put32(w.firstDataPage, start, jet::RowId{w.firstDataPage, 0}.toPointer());
         },
         w.firstDataPage, "loops"},
    };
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
            if (c.page == 0x00FFFF00)
                EXPECT_TRUE(*e.page() >= c.page && *e.page() <= 0x00FFFFFF) << e.what();
            else
                EXPECT_EQ(*e.page(), c.page) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            if (c.namesTable)
                EXPECT_EQ(e.table(), "Table1") << e.what();
        }
    }
}

TEST(JetCorruption, BrokenLongValueIsAnErrorOfItsRow)
{
    REQUIRE_JET_TESTDATA(dir);
    const fs::path original = dir / "test2V2000.mdb";  // a multi-page OLE chain
    testsupport::TempDir tmp;
    const fs::path copy = tmp.path() / "damaged.mdb";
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
    for (const auto field : reader.codec().longValueFields(*row, scan.rowId())) {
        auto rows = reader.longValues().rowsOf(field, table.name(), scan.rowId());
        if (rows.size() > chain.size())
            chain = rows;
    }
    ASSERT_GE(chain.size(), 2u) << "expected a multi-page long value";
    const auto bytes = db->pageFile().read(chain[0].page);
    const jet::DataPage page(db->format(), bytes, db->path(), chain[0].page);
    const uint32_t start = page.rawOffset(chain[0].row) & jet::kRowOffsetMask;
    damage.put32(chain[0].page, start, jet::RowId{0, 0}.toPointer());

    try {
        readEverything(copy, "MSP_PROJECTS");
        ADD_FAILURE() << "no error";
    } catch (const jet::CorruptError& e) {
        EXPECT_EQ(e.table(), "MSP_PROJECTS");
        EXPECT_NE(std::string(e.what()).find("long value"), std::string::npos) << e.what();
    }
}

// Random damage to every file: whatever the bytes, opening and reading
// every table ends normally or with a jet::Error.
TEST(JetCorruption, RandomDamageNeverEscapesAsAnythingButAnError)
{
    REQUIRE_JET_TESTDATA(dir);
    testsupport::TempDir tmp;
    std::mt19937 random(20240611);
    int errors = 0, runs = 0;
    for (const fs::path& original : testsupport::jetTestFiles()) {
        const std::vector<uint8_t> clean = [&] {
            std::ifstream in(original, std::ios::binary);
            return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        }();
        for (int round = 0; round < 12; ++round) {
            std::vector<uint8_t> bytes = clean;
            for (int k = 0; k < 40; ++k)
                bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
            const fs::path copy = tmp.path() / "random.mdb";
            {
                std::ofstream out(copy, std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            }
            ++runs;
            try {
                auto db = jet::Database::open(copy);
                for (const auto& entry : db->catalog().entries()) {
                    if (!entry.isTable())
                        continue;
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
    EXPECT_GT(runs, 0);
    RecordProperty("errors", errors);
}

}  // namespace
