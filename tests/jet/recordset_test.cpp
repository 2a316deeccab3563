#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "jet/check.h"
#include "jet/database.h"
#include "jet/format/error.h"
#include "jet/query/condition.h"
#include "jet/query/lookup_tables.h"
#include "jet/query/query.h"
#include "jet/query/recordset.h"
#include "jet/query/session.h"
#include "jet/table/table_scan.h"
#include "tests/jet/oracles.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

fs::path copyOf(const fs::path& dir, const testsupport::TempDir& tmp, const char* name)
{
    const fs::path copy = tmp.path() / name;
    fs::copy_file(dir / name, copy);
    return copy;
}

using testsupport::readFile;

// The purge's delete-all loop, step by step as the purge drives a recordset.
size_t deleteAllLoop(jet::Session& session, const std::string& statement)
{
    auto rs = session.openRecordset(statement);
    if (rs->eof() && rs->bof())
        return 0;
    size_t deleted = 0;
    rs->moveFirst();
    while (!rs->eof()) {
        rs->deleteCurrent();
        ++deleted;
        if (!rs->eof())
            rs->moveNext();
    }
    return deleted;
}

TEST(Recordset, EmptyAndNonEmptySelectionsAndMoves)
{
    REQUIRE_JET_TESTDATA(dir);
    auto db = jet::Database::open(dir / "nwind.mdb");
    jet::Session session(*db);

    auto none = session.openRecordset("Select * from Orders where OrderDate <= #1-1-1900#");
    EXPECT_TRUE(none->eof());
    EXPECT_TRUE(none->bof());
    EXPECT_THROW(none->field("OrderID"), jet::Error);

    auto rs = session.openRecordset("select * from ORDERS where shipvia = 3 AND freight > 100");
    ASSERT_FALSE(rs->eof());
    EXPECT_FALSE(rs->bof());
    rs->moveFirst();
    size_t seen = 0;
    std::optional<jet::RowId> previous;
    while (!rs->eof()) {
        EXPECT_EQ(rs->field("ShipVia").asInt(), 3);
        EXPECT_GT(rs->field("FREIGHT").asCurrency(), 100 * 10000);
        if (previous) {
            EXPECT_LT(*previous, rs->currentRow());  // data-page order
        }
        previous = rs->currentRow();
        ++seen;
        rs->moveNext();
    }
    EXPECT_EQ(seen, rs->selectedCount());
    EXPECT_FALSE(rs->bof());
    EXPECT_THROW(rs->moveNext(), jet::Error);
    rs->moveFirst();
    EXPECT_FALSE(rs->eof());
    EXPECT_THROW(rs->field("NoSuchColumn"), jet::NotFoundError);
    EXPECT_THROW(rs->deleteCurrent(), jet::UnsupportedError);  // opened read-only
}

// moveFirst and moveNext stand only on rows still in the table: rows this
// recordset deleted, and rows deleted through another recordset or a
// statement after this one selected them, before or after its own deletions.
TEST(Recordset, MovesPassOverRowsDeletedThroughItOrElsewhere)
{
    REQUIRE_JET_TESTDATA(dir);
    testsupport::TempDir tmp;
    auto db = jet::Database::open(copyOf(dir, tmp, "nwind.mdb"), jet::OpenMode::ReadWrite);
    jet::Session session(*db);
    const std::string lines = "Select * from [Order Details] where OrderID = 10250";  // three lines
    const std::string order = "Select * from [Order Details] where OrderID = 10248";   // three lines
    jet::UnitOfWork work(*db);
    auto rs = session.openRecordset(lines);
    ASSERT_EQ(rs->selectedCount(), 3u);
    std::vector<jet::RowId> all;
    for (; !rs->eof(); rs->moveNext())
        all.push_back(rs->currentRow());
    rs->moveFirst();

    // Its own deletion; then one elsewhere (another recordset), after it.
    rs->deleteCurrent();
    rs->moveFirst();
    ASSERT_FALSE(rs->eof());
    EXPECT_EQ(rs->currentRow(), all[1]) << "moveFirst passes over the row it deleted itself";
    {
        auto other = session.openRecordset(lines);
        EXPECT_EQ(other->currentRow(), all[1]);
        other->moveNext();
        other->deleteCurrent();
    }
    rs->moveNext();
    EXPECT_TRUE(rs->eof()) << "the last row was deleted elsewhere";
    rs->moveFirst();
    ASSERT_FALSE(rs->eof());
    EXPECT_EQ(rs->currentRow(), all[1]);
    rs->moveNext();
    EXPECT_TRUE(rs->eof());

    // Rows of another order deleted by a statement leave a recordset's rows
    // be; after its own deletion, a statement takes the rest from under it.
    auto next = session.openRecordset(order);
    session.deleteRows("Select * from [Order Details] where OrderID = 10249");
    size_t seen = 0;
    for (next->moveFirst(); !next->eof(); next->moveNext())
        ++seen;
    EXPECT_EQ(seen, 3u);
    next->moveFirst();
    next->deleteCurrent();
    session.deleteRows(order);
    next->moveNext();
    EXPECT_TRUE(next->eof());
    session.deleteRows(lines);
    rs->moveFirst();
    EXPECT_TRUE(rs->eof());
}

TEST(Recordset, UnknownNamesAndBadStatementsNameTheCulprit)
{
    REQUIRE_JET_TESTDATA(dir);
    auto db = jet::Database::open(dir / "nwind.mdb");
    jet::Session session(*db);
    struct Case {
        const char* statement;
        const char* messagePart;
    };
    const Case cases[] = {
        {"select * from Pedidos", "no table named \"Pedidos\""},
        {"select * from Orders where Fecha <= #1-1-00#", "no column named \"Fecha\" in table Orders"},
        {"select * from Orders order by Nada", "no column named \"Nada\""},
        {"select * from Orders where OrderDate <= 'mañana'", "column OrderDate (Date/Time) compared with 'mañana'"},
        {"select * from Orders where CustomerID = #1-1-00#", "a date cannot be compared with a text"},
        {"select * from Employees order by Photo", "cannot order by column Photo"},
        {"select * Orders", "expected FROM, found 'Orders'"},
    };
    for (const Case& c : cases) {
        try {
            session.countRows(c.statement);
            ADD_FAILURE() << c.statement;
        } catch (const jet::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
    }
}

TEST(Query, OrderByIsStableAndPutsNullFirst)
{
    REQUIRE_JET_TESTDATA(dir);
    auto db = jet::Database::open(dir / "nwind.mdb");
    jet::Session session(*db);
    for (const bool descending : {false, true}) {
        auto rs = session.openRecordset(std::string("select * from Orders order by ShippedDate") +
                                        (descending ? " desc" : ""));
        ASSERT_EQ(rs->selectedCount(), 830u);
        std::optional<jet::Value> previous;
        jet::RowId previousRow;
        bool sawNull = false;
        size_t ties = 0;
        for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
            const jet::Value date = rs->field("ShippedDate");
            sawNull = sawNull || date.isNull();
            if (previous) {
                const int c = jet::compareColumnValues(*previous, date);
                EXPECT_TRUE(descending ? c >= 0 : c <= 0);
                if (c == 0) {
                    EXPECT_LT(previousRow, rs->currentRow()) << "ties keep data-page order";
                    ++ties;
                }
            }
            previous = date;
            previousRow = rs->currentRow();
        }
        EXPECT_GT(ties, 100u);
        EXPECT_TRUE(sawNull);  // nwind has unshipped orders
        EXPECT_EQ(previous->isNull(), descending);
    }
}

// Every value of a column looked up by equality gives what a scan gives:
// through the table's index on that column alone, with nothing built, for an
// integer column (Order Details.OrderID) and for ASCII values of a text
// column (Orders.CustomerID: candidates checked against the rows); through
// the in-memory index, built by the first lookup only, for a column without
// an index of its own (Orders.ShipCity) and for other texts.
TEST(Query, EqualityLookupsMatchAScanAndBuildOnce)
{
    REQUIRE_JET_TESTDATA(dir);
    auto db = jet::Database::open(dir / "nwind.mdb");
    jet::Session session(*db);
    std::map<int64_t, size_t> lines;
    std::map<std::string, size_t> ordersOf, ordersTo;
    {
        jet::TableScan scan(db->pageFile(), db->tableDef("Order Details"));
        while (scan.next())
            ++lines[scan.values()[0].asInt()];
        const auto orders = db->tableDef("Orders");
        const size_t customer = jet::columnPosition(session, *orders, "CustomerID");
        const size_t city = jet::columnPosition(session, *orders, "ShipCity");
        jet::TableScan orderScan(db->pageFile(), orders);
        while (orderScan.next()) {
            if (!orderScan.values()[customer].isNull())
                ++ordersOf[orderScan.values()[customer].toString()];
            if (!orderScan.values()[city].isNull())
                ++ordersTo[orderScan.values()[city].toString()];
        }
    }
    ASSERT_GT(lines.size(), 800u);
    ASSERT_GT(ordersOf.size(), 80u);
    ASSERT_GT(ordersTo.size(), 50u);
    for (const auto& [orderId, count] : lines)
        ASSERT_EQ(
            session.countRows("Select * from [order details] where OrderID = '" + std::to_string(orderId) + "'"),
            count)
            << orderId;
    EXPECT_EQ(session.countRows("Select * from [order details] where OrderID = 1"), 0u);
    EXPECT_EQ(session.countRows("Select * from [order details] where OrderID = 10248.5"), 0u);
    EXPECT_EQ(session.countRows("Select * from [order details] where OrderID = 99999999"), 0u);
    for (const auto& [customerId, count] : ordersOf)
        ASSERT_EQ(session.countRows("Select * from Orders where CustomerID = '" + customerId + "'"), count)
            << customerId;
    EXPECT_EQ(session.lookupTables().builtCount(), 0u) << "answered by the tables' indexes";

    // The index's key ignores trailing spaces; statements do not.
    EXPECT_EQ(session.countRows("select * from Orders where CustomerID = 'ALFKI '"),
              session.countRows("select * from Orders where CustomerID >= 'ALFKI ' and CustomerID <= 'ALFKI '"));
    // Texts: letter case does not count, through the lookup as in a scan.
    EXPECT_EQ(session.countRows("select * from Customers where CustomerID = 'alfki'"), 1u);
    EXPECT_EQ(session.countRows("select * from Orders where CustomerID = 'alfki' and ShipVia = 1"),
              session.countRows("select * from Orders where ShipVia = 1 and CustomerID = 'ALFKI'"));
    EXPECT_EQ(session.lookupTables().builtCount(), 0u);

    for (const auto& [city, count] : ordersTo)
        ASSERT_EQ(session.countRows("Select * from Orders where ShipCity = '" + city + "'"), count) << city;
    EXPECT_EQ(session.lookupTables().builtCount(), 1u);
    // A text outside ASCII goes by value, not by the index's key.
    EXPECT_EQ(session.countRows("Select * from Orders where CustomerID = '\xC3\x81LFKI'"), 0u);
    EXPECT_EQ(session.lookupTables().builtCount(), 2u);
}

// Statements of one shape are parsed once and only their text literals bound
// again: each must still select by its own literals ('' included) and report
// its own errors at its own characters, and a failed one must not spoil the
// next of its shape.
TEST(Query, StatementsOfOneShapeEachBindTheirOwnLiterals)
{
    REQUIRE_JET_TESTDATA(dir);
    auto db = jet::Database::open(dir / "nwind.mdb");
    jet::Session session(*db);
    const std::string shape = "select * from Orders where CustomerID = '%' and ShipCity <> '%'";
    const auto statement = [&](const std::string& customer, const std::string& city) {
        std::string text = shape;
        text.replace(text.find('%'), 1, customer);
        text.replace(text.find('%'), 1, city);
        return text;
    };
    struct Case {
        std::string customer, city;
        size_t expected;
    };
    const auto countOf = [&](const std::string& customer, const std::string& city) {
        size_t n = 0;
        jet::TableScan scan(db->pageFile(), db->tableDef("Orders"));
        const auto orders = db->tableDef("Orders");
        const size_t c = jet::columnPosition(session, *orders, "CustomerID");
        const size_t s = jet::columnPosition(session, *orders, "ShipCity");
        while (scan.next()) {
            const jet::Value& id = scan.values()[c];
            const jet::Value& to = scan.values()[s];
            n += !id.isNull() && !to.isNull() && id.toString() == customer && to.toString() != city;
        }
        return n;
    };
    const Case cases[] = {
        {"ALFKI", "Berlin", countOf("ALFKI", "Berlin")},
        {"ALFKI", "Nowhere", countOf("ALFKI", "Nowhere")},
        {"BONAP", "Nowhere", countOf("BONAP", "Nowhere")},
        {"BONAP", "O''Brien", countOf("BONAP", "O'Brien")},
        {"ALFKI", "Berlin", countOf("ALFKI", "Berlin")},
    };
    ASSERT_NE(cases[0].expected, cases[1].expected);
    ASSERT_NE(cases[1].expected, cases[2].expected);
    for (const Case& c : cases) {
        EXPECT_EQ(session.countRows(statement(c.customer, c.city)), c.expected) << statement(c.customer, c.city);
        EXPECT_EQ(session.openRecordset(statement(c.customer, c.city))->selectedCount(), c.expected);
    }

    // A literal that does not fit its column, after a longer first literal
    // than the statement of this shape prepared before: the error names the
    // second condition where this statement has it.
    const std::string dated = "select * from Orders where CustomerID = '%' and OrderDate <= '%'";
    auto datedStatement = [&](const std::string& customer, const std::string& date) {
        std::string text = dated;
        text.replace(text.find('%'), 1, customer);
        text.replace(text.find('%'), 1, date);
        return text;
    };
    const size_t before = session.countRows(datedStatement("ALFKI", "12-31-97"));
    const std::string bad = datedStatement("ALFKI-LONGER", "ma\xC3\xB1" "ana");
    try {
        session.countRows(bad);
        ADD_FAILURE() << bad;
    } catch (const jet::SqlError& e) {
        const std::string where = "at character " + std::to_string(bad.find("OrderDate") + 1) + ":";
        EXPECT_NE(std::string(e.what()).find(where), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("'ma\xC3\xB1" "ana'"), std::string::npos) << e.what();
    }
    EXPECT_EQ(session.countRows(datedStatement("ALFKI", "12-31-97")), before);
    EXPECT_EQ(session.countRows(datedStatement("ALFKI", "1-1-1900")), 0u);
    EXPECT_EQ(session.countRows(datedStatement("ALFKI", "12-31-2099")),
              session.countRows("select * from Orders where CustomerID = 'ALFKI'"));
}

// A lookup through the table's own index leaves out the rows a unit of work
// deleted before its commit wrote them, keeps them out after the commit
// rewrote the index, and sees them again when the unit is rolled back.
TEST(Query, IndexLookupFollowsTheUnitOfWork)
{
    REQUIRE_JET_TESTDATA(dir);
    testsupport::TempDir tmp;
    const fs::path file = copyOf(dir, tmp, "nwind.mdb");
    auto db = jet::Database::open(file, jet::OpenMode::ReadWrite);
    jet::Session session(*db);
    const auto count = [&](int order) {
        return session.countRows("Select * from [Order Details] where OrderID = " + std::to_string(order));
    };
    const size_t first = count(10248), second = count(10249), third = count(10250);
    ASSERT_GT(first, 1u);
    ASSERT_GT(second, 1u);
    ASSERT_GT(third, 1u);
    {
        jet::UnitOfWork work(*db);
        EXPECT_EQ(deleteAllLoop(session, "Select * from [Order Details] where OrderID = 10248"), first);
        EXPECT_EQ(count(10248), 0u) << "deleted, its entries not yet written";
        {
            auto rs = session.openRecordset("Select * from [Order Details] where OrderID = 10249");
            rs->deleteCurrent();  // one line of the order
        }
        EXPECT_EQ(count(10249), second - 1);
        work.commit();
    }
    EXPECT_EQ(count(10248), 0u);
    EXPECT_EQ(count(10249), second - 1);
    {
        jet::UnitOfWork work(*db);
        session.deleteRows("Select * from [Order Details] where OrderID = 10250");
        EXPECT_EQ(count(10250), 0u);
        session.applyPendingDeletions();  // the index pages change inside the unit
        EXPECT_EQ(count(10250), 0u);
        EXPECT_EQ(count(10251),
                  session.countRows("Select * from [Order Details] where OrderID = 10251 and Quantity > -1"));
    }  // rolled back
    EXPECT_EQ(count(10250), third);
    EXPECT_EQ(count(10249), second - 1);
    EXPECT_EQ(session.lookupTables().builtCount(), 0u);
    EXPECT_EQ(jet::checkDatabase(*db).problems, std::vector<std::string>{});
}

// The purge's loop over a table without indexes, on a file with overflow rows.
TEST(Recordset, DeleteAllLoopEmptiesTheTableForEveryReader)
{
    REQUIRE_JET_TESTDATA(dir);
    testsupport::TempDir tmp;
    const fs::path file = copyOf(dir, tmp, "overflowTestV2000.mdb");
    {
        auto db = jet::Database::open(file, jet::OpenMode::ReadWrite);
        jet::Session session(*db);
        auto rs = session.openRecordset("select * from Table1");
        ASSERT_EQ(rs->selectedCount(), 7u);
        rs->moveFirst();
        const jet::Value first = rs->field("data1");
        rs->deleteCurrent();
        EXPECT_FALSE(rs->eof());
        EXPECT_FALSE(rs->bof());
        EXPECT_THROW(rs->field("data1"), jet::Error);  // the record is deleted
        EXPECT_THROW(rs->deleteCurrent(), jet::Error);
        rs->moveNext();
        EXPECT_NE(rs->field("data1"), first);
        rs.reset();
        EXPECT_EQ(deleteAllLoop(session, "select * from Table1"), 6u);
        EXPECT_EQ(session.countRows("select * from Table1"), 0u);
        EXPECT_EQ(deleteAllLoop(session, "select * from Table1"), 0u);
    }
    auto db = jet::Database::open(file);
    jet::Session session(*db);
    EXPECT_EQ(session.countRows("select * from Table1"), 0u);
    EXPECT_EQ(db->tableDef("Table1")->rowCount, 0u);
    if (oracles::haveMdbTools()) {
        EXPECT_EQ(oracles::mdbCount(file, "Table1"), 0);
        EXPECT_EQ(oracles::mdbExport(file, "Table1")->size(), 0u);
    }
    if (oracles::haveMdbReader()) {
        const auto dump = oracles::mdbReader(file, "Table1");
        ASSERT_TRUE(dump);
        EXPECT_EQ(dump->storedCount, 0);
        EXPECT_TRUE(dump->rows.empty());
    }
}

TEST(Relationships, RefusedDeletionNamesTheRelationshipAndChangesNothing)
{
    REQUIRE_JET_TESTDATA(dir);
    testsupport::TempDir tmp;
    const fs::path file = copyOf(dir, tmp, "nwind.mdb");
    const std::string before = readFile(file);
    {
        auto db = jet::Database::open(file, jet::OpenMode::ReadWrite);
        jet::Session session(*db);
        struct Case {
            const char* statement;
            const char* relationship;
        };
        const Case cases[] = {
            {"select * from Customers where CustomerID = 'ALFKI'", "CustomersOrders"},       // cascades updates only
            {"select * from Products where ProductID = 11", "ProductsOrder Details"},
            {"select * from Shippers", "ShippersOrders"},
            {"select * from Employees where EmployeeID = 5", "EmployeesOrders"},
        };
        for (const Case& c : cases) {
            try {
                session.deleteRows(c.statement);
                ADD_FAILURE() << c.statement;
            } catch (const jet::ConstraintError& e) {
                EXPECT_NE(std::string(e.what()).find(std::string("relationship ") + c.relationship),
                          std::string::npos)
                    << e.what();
            }
        }
        // A Recordset's Delete is refused the same way and stays on the row.
        auto rs = session.openRecordset("select * from Categories");
        EXPECT_THROW(rs->deleteCurrent(), jet::ConstraintError);
        EXPECT_EQ(rs->field("CategoryID").asInt(), 1);
    }
    EXPECT_TRUE(readFile(file) == before);
}

}  // namespace

namespace {

// jet-tool count and delete as a user runs them, and a delete refused while
// another writer holds the file.
TEST(JetTool, CountDeleteAndAFileInUse)
{
    REQUIRE_JET_TESTDATA(dir);
    testsupport::TempDir tmp;
    const fs::path file = copyOf(dir, tmp, "nwind.mdb");
    auto tool = [&](const std::string& command, const std::string& statement) {
        return testsupport::runCommand(oracles::shellQuote((testsupport::toolPath("jet-tool")).string()) + " " +
                                       command + " " + oracles::shellQuote(file.string()) + " " +
                                       oracles::shellQuote(statement) + " 2>&1");
    };
    const std::string statement = "Select * from Orders where OrderDate <= #12-31-94# and ShipVia <> 2";
    const auto count = tool("count", statement);
    EXPECT_EQ(count.status, 0);
    EXPECT_EQ(count.out, "73\n");  // as mdb-reader counts them
    {
        auto writer = jet::Database::open(file, jet::OpenMode::ReadWrite);
        const auto refused = tool("delete", statement);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.out.find("in use"), std::string::npos) << refused.out;
    }
    const auto deleted = tool("delete", statement);
    EXPECT_EQ(deleted.status, 0) << deleted.out;
    EXPECT_EQ(deleted.out, "73\n");
    EXPECT_EQ(tool("count", statement).out, "0\n");
    const auto bad = tool("count", "Select * from Orders where OrderDate <= #13-31-94#");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("invalid date literal #13-31-94#"), std::string::npos) << bad.out;
}

}  // namespace

namespace {

// Inside a unit of work a deleted row is gone at once for statements,
// recordsets and lookups of this database; the file changes when the unit
// commits, and is consistent before and after.
TEST(UnitOfWork, DeletedRowsVanishAtOnceAndReachTheFileAtCommit)
{
    REQUIRE_JET_TESTDATA(dir);
    testsupport::TempDir tmp;
    const fs::path file = copyOf(dir, tmp, "nwind.mdb");
    const std::string lines = "select * from [Order Details] where OrderID = 10250";
    auto db = jet::Database::open(file, jet::OpenMode::ReadWrite);
    jet::Session session(*db);
    ASSERT_EQ(session.countRows(lines), 3u);

    db->beginWork();
    auto rs = session.openRecordset(lines);
    rs->deleteCurrent();
    EXPECT_EQ(session.countRows(lines), 2u);
    auto again = session.openRecordset(lines);
    EXPECT_EQ(again->selectedCount(), 2u);
    EXPECT_THROW(session.deleteRow(db->tableDef("Order Details"), rs->currentRow()), jet::Error);
    {
        auto reader = jet::Database::open(file);  // another reader of the file, mid-unit
        EXPECT_EQ(jet::Session(*reader).countRows(lines), 3u);
        EXPECT_EQ(jet::checkDatabase(*reader).problems, std::vector<std::string>{});
    }
    rs.reset();
    again.reset();
    db->commitWork();
    auto reader = jet::Database::open(file);
    EXPECT_EQ(jet::Session(*reader).countRows(lines), 2u);
    EXPECT_EQ(reader->tableDef("Order Details")->rowCount, 2154u);
    EXPECT_EQ(jet::checkDatabase(*reader).problems, std::vector<std::string>{});
}

// A database has one session at a time. Rows a session deleted inside a unit
// that outlives it are written when it ends, so the unit's commit keeps
// them; a session whose database closed first is destroyed without harm.
TEST(Session, OnePerDatabaseAndItsDeletionsOutliveIt)
{
    REQUIRE_JET_TESTDATA(dir);
    testsupport::TempDir tmp;
    const fs::path file = copyOf(dir, tmp, "nwind.mdb");
    const std::string lines = "select * from [Order Details] where OrderID = 10250";
    auto db = jet::Database::open(file, jet::OpenMode::ReadWrite);
    {
        jet::UnitOfWork work(*db);
        {
            jet::Session session(*db);
            EXPECT_THROW(jet::Session second(*db), std::logic_error);
            EXPECT_EQ(session.deleteRows(lines), 3u);  // waits for the unit's commit
        }
        work.commit();
    }
    {
        jet::Session session(*db);
        EXPECT_EQ(session.countRows(lines), 0u);
        db.reset();
    }
    auto reader = jet::Database::open(file);
    EXPECT_EQ(jet::Session(*reader).countRows(lines), 0u);
    EXPECT_EQ(reader->tableDef("Order Details")->rowCount, 2152u);
    EXPECT_EQ(jet::checkDatabase(*reader).problems, std::vector<std::string>{});
}

}  // namespace
