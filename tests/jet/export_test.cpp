// `jet-tool export` and the CSV it writes.
#include <gtest/gtest.h>

#include <cstdio>

#include "jet/database.h"
#include "jet/export.h"
#include "tests/support/testdata.h"

namespace {

// What exportCsv writes to a file, read back (a file in a temporary folder:
// POSIX's memory streams are not everywhere).
std::string exportToString(const jet::Table& table)
{
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "export.csv").string();
    std::FILE* out = std::fopen(path.c_str(), "w+b");
    if (!out)
        return "(cannot write " + path + ")";
    jet::exportCsv(table, out);
    std::rewind(out);
    std::string text;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        text.append(buffer, n);
    std::fclose(out);
    return text;
}

// The export formats cells straight from the row bytes; it must write
// exactly what the typed values give, for every table of every file.
TEST(JetExport, FastPathWritesWhatTheValuesSay)
{
    REQUIRE_JET_TESTDATA(dir);
    for (const auto& path : testsupport::jetTestFiles()) {
        auto db = jet::Database::open(path);
        for (const std::string& name : db->tableNames()) {
            SCOPED_TRACE(path.filename().string() + " / " + name);
            const jet::Table table = db->table(name);
            std::string expected;
            for (size_t i = 0; i < table.def().columns.size(); ++i)
                expected += (i ? ",\"" : "\"") + table.def().columns[i].name + "\"";
            expected += "\r\n";
            for (jet::TableScan scan = table.scan(); scan.next();) {
                const auto& values = scan.values();
                for (size_t i = 0; i < values.size(); ++i) {
                    if (i)
                        expected += ',';
                    jet::appendCsvField(expected, values[i]);
                }
                expected += "\r\n";
            }
            EXPECT_EQ(exportToString(table), expected);
        }
    }
}

TEST(JetExport, CsvFieldsFollowTheExportRules)
{
    struct Case {
        jet::Value value;
        const char* csv;
    };
    const Case cases[] = {
        {jet::Value::null(jet::ColumnType::Text), ""},
        {jet::Value::text(""), "\"\""},
        {jet::Value::text("say \"hi\", then\r\nleave"), "\"say \"\"hi\"\", then\r\nleave\""},
        {jet::Value::boolean(true), "1"},
        {jet::Value::boolean(false), "0"},
        {jet::Value::longInt(-2147483647 - 1), "-2147483648"},
        {jet::Value::currency(-35000), "-3.5"},
        {jet::Value::dbl(0.1), "0.1"},
        {jet::Value::single(0.15f), "0.15"},
        {jet::Value::dateTime(34550.5), "1994-08-04 12:00:00"},
        {jet::Value::binary({0x00, 0xAB, 0x10}, jet::ColumnType::Ole), "00ab10"},
    };
    for (const Case& c : cases) {
        std::string line;
        jet::appendCsvField(line, c.value);
        EXPECT_EQ(line, c.csv);
    }
}

TEST(JetTool, ListsExportsAndDescribesTables)
{
    REQUIRE_JET_TESTDATA(dir);
    const std::string tool = (testsupport::toolPath("jet-tool")).string();
    const std::string nwind = "'" + (dir / "nwind.mdb").string() + "'";

    const auto tables = testsupport::runCommand(tool + " tables " + nwind);
    EXPECT_EQ(tables.status, 0);
    EXPECT_EQ(tables.out.substr(0, 30), "Categories\nCustomers\nEmployees");

    const auto csv = testsupport::runCommand(tool + " export " + nwind + " Customers");
    EXPECT_EQ(csv.status, 0);
    EXPECT_EQ(csv.out.substr(0, csv.out.find("\r\n", csv.out.find("\r\n") + 2)),
              "\"CustomerID\",\"CompanyName\",\"ContactName\",\"ContactTitle\",\"Address\",\"City\",\"Region\","
              "\"PostalCode\",\"Country\",\"Phone\",\"Fax\"\r\n"
              "\"ALFKI\",\"Alfreds Futterkiste\",\"Maria Anders\",\"Sales Representative\",\"Obere Str. 57\","
              "\"Berlin\",,\"12209\",\"Germany\",\"030-0074321\",\"030-0076545\"");

    const auto schema = testsupport::runCommand(tool + " schema " + nwind + " 'order details'");
    EXPECT_EQ(schema.status, 0);
    EXPECT_NE(schema.out.find("UnitPrice: Currency"), std::string::npos) << schema.out;
    EXPECT_NE(schema.out.find("PrimaryKey (OrderID, ProductID) primary key unique required"), std::string::npos)
        << schema.out;

    const auto missing = testsupport::runCommand(tool + " export " + nwind + " Nothing 2>&1");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("no table named \"Nothing\""), std::string::npos) << missing.out;
}

}  // namespace
