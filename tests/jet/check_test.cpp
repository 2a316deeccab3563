// jet::checkDatabase beyond the indexes: system tables, owned-page maps,
// long-value pointers, foreign keys and the global page map. Each damage
// is done to a copy of a real Access file, through PageFile, and must show
// as the problem (or warning) line that names it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "jet/check.h"
#include "jet/database.h"
#include "jet/format/bytes.h"
#include "jet/format/format.h"
#include "jet/storage/data_page.h"
#include "jet/storage/page_file.h"
#include "jet/storage/usage_map.h"
#include "jet/table/table_scan.h"
#include "tests/jet/index_test_support.h"
#include "tests/support/testdata.h"

namespace {

namespace fs = std::filesystem;

// Adds a newline after each line, so an empty list gives an empty string and a test can search one
// string.
std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

// Changes pages of one copied file; every change goes through PageFile.
class Damage {
public:
    explicit Damage(const fs::path& file) : file_(file) {}

    // Each edit reopens the file for writing and writes the whole page back, so a later open sees
    // the change.
    void change(uint32_t page, const std::function<void(std::vector<uint8_t>&)>& edit) const
    {
        auto file = jet::PageFile::open(file_, jet::OpenMode::ReadWrite);
        std::vector<uint8_t> bytes = file->read(page);
        edit(bytes);
        file->write(page, bytes);
    }

    // Sets (free) or clears (used) `page`'s bit in the inline map stored at `where`.
    void setMapBit(jet::RowId where, uint32_t page, bool set) const
    {
        // The format is read through a separate read-only open, because the lambda needs it to
        // parse the row.
        const jet::Format format = jet::PageFile::open(file_, jet::OpenMode::ReadOnly)->format();
        change(where.page, [&](std::vector<uint8_t>& bytes) {
            const jet::DataPage data(format, bytes, file_.string(), where.page);
            // The offset of the row's bytes within the page.
            const size_t at = size_t(data.row(where.row).data() - bytes.data());
            ASSERT_EQ(bytes[at], 0) << "not an inline map";
            // The layout used here is: byte 0 is 0 for an inline map, bytes 1 to 4 hold the first
            // page covered, and the bitmap starts at byte 5. With a start of 100, page 110 is bit
            // 10, which is bit 2 of byte at+6.
            const uint32_t bit = page - jet::loadU32(bytes.data() + at + 1);
            uint8_t& byte = bytes.at(at + 5 + bit / 8);
            byte = set ? uint8_t(byte | (1 << (bit % 8))) : uint8_t(byte & ~(1 << (bit % 8)));
        });
    }

    // Overwrites the first 4-byte little-endian `from` after `after` with `to`.
    void replaceU32(uint32_t page, std::span<const uint8_t> after, uint32_t from, uint32_t to) const
    {
        change(page, [&](std::vector<uint8_t>& bytes) {
            // The pattern is `after` followed by `from` in little-endian order, so only an
            // occurrence preceded by `after` is replaced.
            std::vector<uint8_t> pattern(after.begin(), after.end());
            for (int i = 0; i < 4; ++i)
                pattern.push_back(uint8_t(from >> (8 * i)));
            const auto it = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
            ASSERT_NE(it, bytes.end()) << "pattern not found on page " << page;
            for (int i = 0; i < 4; ++i)
                *(it + after.size() + i) = uint8_t(to >> (8 * i));
        });
    }

private:
    fs::path file_;
};

// Pages and row ids found in an undamaged copy. They are used both to damage the copy and to build
// the expected problem text.
struct Facts {
    uint32_t ordersPage = 0;          // TDEF of Orders
    uint32_t ordersDataPage = 0;      // one data page of Orders
    jet::RowId ordersOwnedMap;
    jet::LogicalIndexDef customersOrders;  // Orders' foreign key to Customers
    uint32_t notesPage = 0;           // LVAL page a row of Employees.Notes points at
    jet::RowId notesRow;              // that row
    jet::RowId notesMap;              // the Notes column's own map
    uint32_t photoSecondPage = 0;     // second LVAL page of a photo's chain
    jet::RowId photoRow;              // the photo's row
    uint32_t unusedPage = 0;          // a page the global map marks free, not a data page
    uint32_t acesRoot = 0;            // root of MSysACEs' first index
};

Facts factsOf(const fs::path& file)
{
    Facts f;
    auto db = jet::Database::open(file);
    const jet::PageFile& pages = db->pageFile();
    const auto orders = db->tableDef("Orders");
    f.ordersPage = orders->tdefPage;
    f.ordersOwnedMap = orders->ownedMap;
    // The third page of the owned map is taken as the data page to damage; at throws if the map
    // lists fewer.
    f.ordersDataPage = jet::UsageMap::read(pages, orders->ownedMap).pages().at(2);
    for (const jet::LogicalIndexDef& l : orders->logicalIndexes)
        if (l.name == "CustomersOrders")
            f.customersOrders = l;

    const auto employees = db->tableDef("Employees");
    const jet::ColumnDef& notes = *employees->findColumn("Notes");
    const size_t column = *employees->columnIndexByNumber(notes.number);
    for (const jet::ColumnUsageMaps& m : employees->columnMaps)
        if (m.columnNumber == notes.number)
            f.notesMap = m.ownedMap;
    jet::TableScan scan(pages, *employees);
    std::vector<jet::RowCell> cells;
    while (f.notesPage == 0 && scan.next()) {
        scan.codec().cells(scan.rowBytes(), scan.rowId(), cells);
        const auto& bytes = cells[column].bytes;
        // Wants a stored value of at least 12 bytes without the inline flag. Its bytes 4 to 7 hold
        // a pointer whose page is the value shifted right by 8.
        if (cells[column].kind == jet::RowCell::Kind::Bytes && bytes.size() >= 12 &&
            (jet::loadU32(bytes.data()) & jet::kLongValueInline) == 0)
            f.notesPage = jet::loadU32(bytes.data() + 4) >> 8, f.notesRow = scan.rowId();
    }
    const size_t photo = *employees->columnIndexByNumber(employees->findColumn("Photo")->number);
    jet::TableScan photos(pages, *employees);
    while (f.photoSecondPage == 0 && photos.next()) {
        photos.codec().cells(photos.rowBytes(), photos.rowId(), cells);
        const auto& bytes = cells[photo].bytes;
        // Inline and single-page values are skipped, so the value found has a chain with a second
        // page.
        if (cells[photo].kind != jet::RowCell::Kind::Bytes || bytes.size() < 12 ||
            (jet::loadU32(bytes.data()) & (jet::kLongValueInline | jet::kLongValueSingle)) != 0)
            continue;
        const uint32_t first = jet::loadU32(bytes.data() + 4);
        const std::vector<uint8_t> page = pages.read(first >> 8);
        const jet::DataPage data(pages.format(), page, file.string(), first >> 8);
        // The first long-value row begins with the pointer to the next one, whose page is again
        // that value shifted right by 8.
        f.photoSecondPage = jet::loadU32(data.row(uint16_t(first & 0xFF)).data()) >> 8;
        f.photoRow = photos.rowId();
    }
    const jet::UsageMap global = jet::UsageMap::global(pages);
    for (uint32_t p = 2; p < pages.pageCount() && f.unusedPage == 0; ++p)
        if (global.contains(p) && pages.read(p)[0] != uint8_t(jet::PageType::Data))
            f.unusedPage = p;  // a stale data page would name its old table
    // The root page of MSysACEs' first real index, zeroed by the last case.
    f.acesRoot = db->tableDef("MSysACEs")->realIndexes.at(0).rootPage;
    return f;
}

// The start of a problem line about that note's pointer.
std::string notesLine(const Facts& f)
{
    // The expected lines continue straight after "long value ", so the cases append their own
    // endings.
    return "table Employees: page " + std::to_string(f.notesPage) + ": row " + std::to_string(f.notesRow.page) + ":" +
           std::to_string(f.notesRow.row) + ": column Notes: long value ";
}

// Every real file and a written sample are consistent; what they show as
// warnings is allowed.
TEST(DatabaseCheck, RealFilesAreConsistent)
{
    const auto files = testsupport::jetTestFiles();
    if (files.empty())
        GTEST_SKIP() << "real .mdb test files not found";
    for (const fs::path& file : files) {
        auto db = jet::Database::open(file);
        // Only problems must be empty; warnings on real files are allowed.
        EXPECT_EQ(joined(jet::checkDatabase(*db).problems), "") << file;
    }
}

// One damage per rule, each on a fresh copy of nwind.mdb.
TEST(DatabaseCheck, NamesEachBrokenRule)
{
    REQUIRE_JET_TESTDATA(data);
    struct Case {
        const char* what;
        std::function<void(const Damage&, const Facts&)> apply;
        std::function<std::string(const Facts&)> expected;  // a problem line holds this
    };
    const Case cases[] = {
        {"a data page of Orders handed to another table",
         [](const Damage& d, const Facts& f) {
             // The owner field at bytes 4 to 7 is set to page 2, so the page no longer names
             // Orders.
             d.change(f.ordersDataPage, [](std::vector<uint8_t>& p) { p[4] = 2, p[5] = p[6] = p[7] = 0; });
         },
         [](const Facts& f) {
             return "table Orders: page " + std::to_string(f.ordersDataPage) +
                    ": in the table's usage map but not a data page of the table";
         }},
        {"a data page of Orders left out of its map",
         [](const Damage& d, const Facts& f) { d.setMapBit(f.ordersOwnedMap, f.ordersDataPage, false); },
         [](const Facts& f) {
             return "table Orders: page " + std::to_string(f.ordersDataPage) +
                    ": data page naming the table as owner is missing from the table's usage map";
         }},
        {"the long-value page of a note given an owner",
         [](const Damage& d, const Facts& f) {
             d.change(f.notesPage, [&](std::vector<uint8_t>& p) {
                 // The owner becomes the Orders TDEF page, stored little-endian, and the expected
                 // line reports that owner and the page's type 1.
                 p[4] = uint8_t(f.ordersPage), p[5] = uint8_t(f.ordersPage >> 8), p[6] = p[7] = 0;
             });
         },
         [](const Facts& f) {
             return notesLine(f) + "points at a page that is not a long-value page (of type 1, owner " +
                    std::to_string(f.ordersPage) + ")";
         }},
        {"the long-value page of a note left out of the column's map",
         [](const Damage& d, const Facts& f) { d.setMapBit(f.notesMap, f.notesPage, false); },
         [](const Facts& f) { return notesLine(f) + "points at a page missing from the column's usage map"; }},
        {"the second page of a photo's chain given an owner",
         [](const Damage& d, const Facts& f) {
             // The bytes 45 23 01 00 read little-endian as 0x012345, the owner that the expected
             // line prints.
             d.change(f.photoSecondPage, [](std::vector<uint8_t>& p) { p[4] = 0x45, p[5] = 0x23, p[6] = 1, p[7] = 0; });
         },
         [](const Facts& f) {
             return "table Employees: page " + std::to_string(f.photoSecondPage) + ": row " +
                    std::to_string(f.photoRow.page) + ":" + std::to_string(f.photoRow.row) +
                    ": column Photo: long value points at a page that is not a long-value page (of type 1, owner " +
                    std::to_string(0x012345) + ")";
         }},
        {"a foreign key naming a data page",
         [](const Damage& d, const Facts& f) {
             // The bytes just before the other table's page in Orders' definition are the relation
             // side and the other index as a little-endian u32, so replaceU32 rewrites this key's
             // page only.
             const uint8_t side[] = {f.customersOrders.relationSide, uint8_t(f.customersOrders.otherIndex),
                                     uint8_t(f.customersOrders.otherIndex >> 8),
                                     uint8_t(f.customersOrders.otherIndex >> 16),
                                     uint8_t(f.customersOrders.otherIndex >> 24)};
             d.replaceU32(f.ordersPage, side, f.customersOrders.otherTablePage, f.ordersDataPage);
         },
         [](const Facts& f) {
             return "table Orders: page " + std::to_string(f.ordersDataPage) +
                    ": index CustomersOrders: foreign key names this page as the other table's definition, but it "
                    "is a page of type 1";
         }},
        {"a data page of Orders marked free in the global map",
         [](const Damage& d, const Facts& f) { d.setMapBit(jet::RowId{1, 0}, f.ordersDataPage, true); },
         [](const Facts& f) {
             return "page " + std::to_string(f.ordersDataPage) +
                    ": a data page of table Orders is marked free in the global page map";
         }},
        {"a system table's index root zeroed",
         [](const Damage& d, const Facts& f) {
             d.change(f.acesRoot, [](std::vector<uint8_t>& p) { std::fill(p.begin(), p.end(), 0); });
         },
         [](const Facts&) { return "table MSysACEs: index"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        // A fresh copy for each case keeps the damages independent of one another.
        const fs::path file = indextest::copyOf(data, "nwind.mdb", dir);
        const Facts facts = factsOf(file);
        // Both must have been found, or the notes and photo cases would edit page 0.
        ASSERT_NE(facts.notesPage, 0u);
        ASSERT_NE(facts.photoSecondPage, 0u);
        c.apply(Damage(file), facts);
        auto db = jet::Database::open(file);
        const std::string problems = joined(jet::checkDatabase(*db).problems);
        EXPECT_NE(problems.find(c.expected(facts)), std::string::npos) << problems;
    }
}

// A page marked used that nothing uses is a warning: `jet-tool check`
// prints it and still says "ok" with exit status 0.
TEST(DatabaseCheck, AnUnusedPageMarkedUsedIsOnlyAWarning)
{
    REQUIRE_JET_TESTDATA(data);
    testsupport::TempDir dir;
    const fs::path file = indextest::copyOf(data, "nwind.mdb", dir);
    const Facts facts = factsOf(file);
    ASSERT_NE(facts.unusedPage, 0u);
    // Clearing the bit marks the unused page as used.
    Damage(file).setMapBit(jet::RowId{1, 0}, facts.unusedPage, false);

    auto db = jet::Database::open(file);
    const jet::CheckReport report = jet::checkDatabase(*db);
    // The damage must not count as a problem, only as a warning.
    EXPECT_EQ(joined(report.problems), "");
    const std::string line = "page " + std::to_string(facts.unusedPage) + ": marked used in the global page map";
    EXPECT_NE(joined(report.warnings).find(line), std::string::npos) << joined(report.warnings);

    const auto result =
        testsupport::runCommand(testsupport::toolPath("jet-tool").string() + " check '" + file.string() + "'");
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("warning: " + line), std::string::npos) << result.out;
    // The output must end with ok.
    EXPECT_EQ(result.out.substr(result.out.size() - 3), "ok\n");
}

}  // namespace
