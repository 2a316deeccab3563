// `jet-tool export` and the CSV it writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "jet/database.h"
#include "jet/export.h"
#include "tests/jet/oracles.h"
#include "tests/support/testdata.h"

namespace {

// What exportCsv writes to a file, read back (a file in a temporary folder:
// POSIX's memory streams are not everywhere).
std::string exportToString(const jet::Table& table)
{
    // The temporary folder is removed when the function returns, after the stream was closed.
    // Opening with "w+b" allows writing, then rewinding and reading back, and keeps the "\r\n"
    // line ends byte for byte.
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "export.csv").string();
    std::FILE* out = std::fopen(path.c_str(), "w+b");
    // A failed open returns a message that cannot equal any expected CSV, so the comparison fails
    // and shows the path.
    if (!out)
        return "(cannot write " + path + ")";
    jet::exportCsv(table, out);
    std::rewind(out);
    std::string text;
    char buffer[65536];
    // Reads the export back in 64 KiB chunks until fread returns 0.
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
                    // The expected rows come from the typed values through appendCsvField.
                    // exportCsv must match them byte for byte although it formats cells straight
                    // from the row bytes.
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
    // A null writes an empty field, while empty text writes "", so the two can be told apart. Text
    // is always quoted, inner quotes are doubled, and line breaks inside it are kept. The smallest
    // Long is written as -2147483647 - 1 because 2147483648 does not fit in an int. Currency
    // -35000 comes out as -3.5, so the stored integer counts ten-thousandths and trailing zeros
    // are dropped. The Single 0.15f prints as 0.15, not as its widened double. The .5 fraction of
    // the date gives 12:00:00, and bytes print as two lower-case hex digits each.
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
    // The first 30 characters are exactly the first three table names, each followed by a newline:
    // 10 + 1 + 9 + 1 + 9.
    EXPECT_EQ(tables.out.substr(0, 30), "Categories\nCustomers\nEmployees");

    const auto csv = testsupport::runCommand(tool + " export " + nwind + " Customers");
    EXPECT_EQ(csv.status, 0);
    // The inner find locates the end of the header line, and the outer one the end of the first
    // data row, so the comparison covers the header and the first row. Region is null there and so
    // appears as an empty field.
    EXPECT_EQ(csv.out.substr(0, csv.out.find("\r\n", csv.out.find("\r\n") + 2)),
              "\"CustomerID\",\"CompanyName\",\"ContactName\",\"ContactTitle\",\"Address\",\"City\",\"Region\","
              "\"PostalCode\",\"Country\",\"Phone\",\"Fax\"\r\n"
              "\"ALFKI\",\"Alfreds Futterkiste\",\"Maria Anders\",\"Sales Representative\",\"Obere Str. 57\","
              "\"Berlin\",,\"12209\",\"Germany\",\"030-0074321\",\"030-0076545\"");

    // The table is named in lower case, so the schema command must find tables regardless of case.
    const auto schema = testsupport::runCommand(tool + " schema " + nwind + " 'order details'");
    EXPECT_EQ(schema.status, 0);
    EXPECT_NE(schema.out.find("UnitPrice: Currency"), std::string::npos) << schema.out;
    EXPECT_NE(schema.out.find("PrimaryKey (OrderID, ProductID) primary key unique required"), std::string::npos)
        << schema.out;

    // "2>&1" brings the error message into out, and an unknown table must end with status 1.
    const auto missing = testsupport::runCommand(tool + " export " + nwind + " Nothing 2>&1");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("no table named \"Nothing\""), std::string::npos) << missing.out;
}


// Column kinds as `mdb-schema FILE postgres` words them: its SERIAL is an
// autonumber. One line "name: KIND" per column, names in lower case.
std::map<std::string, std::string> mdbSchemaKinds(const std::filesystem::path& file, const std::string& table)
{
    // -T picks the one table, and the postgres dialect gives the kind words compared below.
    // mdb-schema's stderr is thrown away.
    const auto r = testsupport::runCommand("mdb-schema -T " + oracles::shellQuote(table) + " " +
                                           oracles::shellQuote(file.string()) + " postgres 2>/dev/null");
    std::map<std::string, std::string> kinds;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // Only lines that begin with a tab and a quote are column lines, because find then returns
        // 0. Example: in a line with "unitprice" in quotes followed by tabs and NUMERIC(15,2), the
        // name is taken from between the quotes and the kind is cut at "(", giving NUMERIC.
        const size_t open = line.find("\t\"");
        if (open != 0)
            continue;
        const size_t close = line.find('"', open + 2);
        std::string kind = line.substr(line.find_first_not_of('\t', close + 1));
        kind = kind.substr(0, kind.find_first_of(" (,"));
        kinds[line.substr(open + 2, close - open - 2)] = kind;
    }
    return kinds;
}

// The same from `jet-tool schema`, its type names put in mdb-schema's words.
std::map<std::string, std::string> jetToolKinds(const std::filesystem::path& file, const std::string& table)
{
    // Translates jet-tool's type names into the words mdb-schema uses for postgres. Any type not
    // in this map is kept as written, so the mismatch shows up in the comparison.
    static const std::map<std::string, std::string> kPostgres = {
        {"Byte", "INTEGER"},       {"Integer", "INTEGER"},  {"Long Integer", "INTEGER"},
        {"Currency", "NUMERIC"},   {"Double", "DOUBLE"},    {"Single", "REAL"},
        {"Date/Time", "TIMESTAMP"}, {"Text", "VARCHAR"},    {"Memo", "TEXT"},
        {"OLE Object", "BYTEA"},   {"Yes/No", "BOOLEAN"},
    };
    const auto r = testsupport::runCommand(testsupport::toolPath("jet-tool").string() + " schema " +
                                           oracles::shellQuote(file.string()) + " " + oracles::shellQuote(table));
    std::map<std::string, std::string> kinds;
    // Only the text before "Indexes:" is parsed, so index lines, which also contain ": ", are
    // never read as columns.
    std::istringstream lines(r.out.substr(0, r.out.find("Indexes:")));
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": ");
        // Column lines start with two spaces and hold ": ". Names are lower-cased to match
        // mdb-schema's output.
        if (line.rfind("  ", 0) != 0 || colon == std::string::npos)
            continue;
        std::string name = line.substr(2, colon - 2);
        for (char& c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        // The type runs from after ": " up to the first "(" or ","; trailing spaces are trimmed
        // before the lookup. Example: "  OrderID: Long Integer, autonumber" gives type "Long
        // Integer", but the ", autonumber" check turns it into SERIAL.
        const std::string type = line.substr(colon + 2, line.find_first_of("(,", colon) - colon - 2);
        const auto known = kPostgres.find(type.substr(0, type.find_last_not_of(' ') + 1));
        kinds[name] = line.find(", autonumber") != std::string::npos ? "SERIAL"
                      : known != kPostgres.end()                      ? known->second
                                                                      : type;
    }
    return kinds;
}

// A Jet 3 column's flag 0x40 is not "GUID autonumber" (it is set on
// ordinary text, date and currency columns): only the true autonumber
// columns may be called so, in Jet 3 files and Jet 4 files alike.
TEST(JetTool, SchemaColumnKindsAgreeWithMdbSchema)
{
    REQUIRE_JET_TESTDATA(dir);
    if (!testsupport::haveProgram("mdb-schema"))
        GTEST_SKIP() << "mdb-schema (mdbtools) is not installed";
    const struct {
        const char* file;
        const char* table;
    } cases[] = {
        {"nwind.mdb", "Orders"},   {"nwind.mdb", "Employees"}, {"nwind.mdb", "Products"},
        {"testIndexCodesV1997.mdb", "Table1"}, {"test2V2000.mdb", "MSP_PROJECTS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.table);
        const auto truth = mdbSchemaKinds(dir / c.file, c.table);
        // Requiring some parsed columns keeps two empty maps from comparing equal and passing.
        ASSERT_FALSE(truth.empty());
        EXPECT_EQ(jetToolKinds(dir / c.file, c.table), truth);
    }
}

// MSysAccessObjects' Data column has Jet 4's type 0x11 (3,992 fixed bytes),
// which no typed value reads: it is exported as its bytes in hex, as OLE is.
// The bytes must be the row's own: each row's Data is found in the file.
TEST(JetTool, ExportsAnUnknownColumnTypeAsItsBytes)
{
    REQUIRE_JET_TESTDATA(dir);
    const auto file = dir / "fixedTextTestV2000.mdb";  // Jet 4, not encoded
    const auto r = testsupport::runCommand(testsupport::toolPath("jet-tool").string() + " export " +
                                           oracles::shellQuote(file.string()) + " MSysAccessObjects");
    ASSERT_EQ(r.status, 0) << r.out;
    std::ifstream in(file, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    // getline splits only at "\n", so each line keeps the "\r" of its "\r\n" ending.
    EXPECT_EQ(line, "\"Data\",\"ID\"\r");
    size_t rows = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE("row " + std::to_string(rows));
        // Data is the first field. Each pair of hex digits is turned back into one byte, and the
        // whole byte run must occur somewhere in the raw file.
        const std::string hex = line.substr(0, line.find(','));
        ASSERT_EQ(hex.size(), 2u * 3992);
        std::string bytes;
        for (size_t i = 0; i < hex.size(); i += 2)
            bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        EXPECT_NE(raw.find(bytes), std::string::npos);
        ++rows;
    }
    EXPECT_GT(rows, 0u);
    if (oracles::haveMdbTools()) {  // not on Windows
        // The number of exported rows must equal mdbtools' count of the same table.
        EXPECT_EQ(long(rows), oracles::mdbCount(file, "MSysAccessObjects"));
    }
}

}  // namespace
