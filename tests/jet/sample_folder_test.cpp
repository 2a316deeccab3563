// build/bin/historico-sample writes an application folder the purge can work
// on: the four databases with the tables and columns the purge statements
// name, the awkward cases they must meet, three archives, the same bytes for
// the same seed, and files that every reader reads alike.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <set>

#include "jet/database.h"
#include "jet/format/bytes.h"
#include "jet/format/datetime.h"
#include "jet/format/format.h"
#include "jet/table/table_scan.h"
#include "tests/jet/mdb_export_csv.h"
#include "tests/jet/oracles.h"
#include "tests/support/testdata.h"

namespace {

namespace fs = std::filesystem;
using jet::ColumnType;

// The invoice count handed to the tool as --invoices for the one folder the suite builds; it is
// kept as text because it is spliced straight into the command line.
constexpr const char* kInvoices = "2000";

// Runs the sample tool with arguments the caller has already shell-quoted; the 2>&1 suffix merges
// stderr into stdout, so a test can search one string, result.out, for usage and refusal messages.
testsupport::CommandResult runSample(const std::string& arguments)
{
    return testsupport::runCommand(testsupport::shellQuote((testsupport::toolPath("historico-sample")).string()) +
                                   " " + arguments + " 2>&1");
}

// Reads a whole file into a string so tests can compare files byte for byte.
std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // Binary mode plus istreambuf_iterator keeps every byte, including zero bytes and carriage
    // returns, so string equality means identical files.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// All TEST_F cases share one generated folder: SetUpTestSuite builds it once, the static helpers
// reopen its databases on every call, and TearDownTestSuite removes it.
class SampleFolder : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so the tool runs a single time for every
    // SampleFolder test; on failure the tool's own output is printed with the status.
    static void SetUpTestSuite()
    {
        // Held through a pointer so the temporary directory is created here and destroyed in
        // TearDownTestSuite, not at program exit.
        dir_ = new testsupport::TempDir;
        folder_ = dir_->path() / "muestra";
        // The target is a fresh subfolder, "muestra", because the tool refuses a folder that
        // already exists with something in it (see the last test).
        const auto result = runSample(testsupport::shellQuote(folder_.string()) + " --invoices " + kInvoices);
        ASSERT_EQ(result.status, 0) << result.out;
    }
    static void TearDownTestSuite()
    {
        // Cleared after delete so the static never points at a destroyed directory.
        delete dir_;
        dir_ = nullptr;
    }

    // Every row of a table.
    static std::vector<std::vector<jet::Value>> rows(const std::string& file, const std::string& table)
    {
        // Each call opens the database anew, so no handle outlives the call and the rows reflect
        // the file on disk.
        auto db = jet::Database::open(folder_ / file);
        std::vector<std::vector<jet::Value>> out;
        jet::TableScan scan = db->table(table).scan();
        // values() is read after each successful next(); rows come back in scan order.
        while (scan.next())
            out.push_back(scan.values());
        return out;
    }
    // Index of a named column inside a row returned by rows(); a missing column records a failure
    // and returns 0, so the caller carries on reading column 0.
    static size_t position(const std::string& file, const std::string& table, const std::string& column)
    {
        auto db = jet::Database::open(folder_ / file);
        const jet::ColumnDef* c = db->tableDef(table)->findColumn(column);
        EXPECT_NE(c, nullptr) << table << "." << column;
        return c ? c->position : 0;
    }

    // inline static members, so the in-class initialisers are their definitions.
    static inline testsupport::TempDir* dir_ = nullptr;
    static inline fs::path folder_;
};

// The four database names; the top folder and each archive subfolder must hold all four.
const char* const kFiles[] = {"CLIENTES.MDB", "NOTAS.MDB", "PLANNING.MDB", "ALMACEN.MDB"};

TEST_F(SampleFolder, HoldsTheFourDatabasesAndThreeArchives)
{
    for (const char* file : kFiles)
        EXPECT_TRUE(fs::is_regular_file(folder_ / file)) << file;
    std::vector<fs::file_time_type> dates;
    for (const char* archive : {"01", "02", "03"}) {
        for (const char* file : kFiles) {
            // ASSERT stops the test before contents() would read a missing file as an empty
            // string.
            ASSERT_TRUE(fs::is_regular_file(folder_ / archive / file)) << archive << "/" << file;
            // Each archived database must be byte-identical to the one in the top folder.
            EXPECT_EQ(contents(folder_ / archive / file), contents(folder_ / file)) << archive << "/" << file;
        }
        // Only CLIENTES.MDB's modification time is taken as the date of each archive.
        dates.push_back(fs::last_write_time(folder_ / archive / "CLIENTES.MDB"));
    }
    // Archives 01, 02 and 03 must be dated strictly in that order, and all of them before now.
    EXPECT_LT(dates[0], dates[1]);
    EXPECT_LT(dates[1], dates[2]);
    EXPECT_LT(dates[2], fs::file_time_type::clock::now());
}

// Each table and the column each purge statement names, with its type.
TEST_F(SampleFolder, HasTheTablesAndColumnsThePurgeUses)
{
    // One expected column: the file and table that hold it, and the Jet type the purge comparisons
    // rely on.
    struct Column {
        const char* file;
        const char* table;
        const char* column;
        ColumnType type;
    };
    const Column columns[] = {
        {"CLIENTES.MDB", "CITAS", "TRAFEC", ColumnType::DateTime},
        {"CLIENTES.MDB", "factu", "fecha", ColumnType::DateTime},
        {"CLIENTES.MDB", "factu", "nfactu", ColumnType::Text},
        {"CLIENTES.MDB", "linfactu", "nfactu", ColumnType::Text},
        {"CLIENTES.MDB", "factupago", "fecha", ColumnType::DateTime},
        {"CLIENTES.MDB", "trabajos", "FECHA", ColumnType::DateTime},
        {"CLIENTES.MDB", "velmocont", "fechaini", ColumnType::DateTime},
        {"CLIENTES.MDB", "velmogastos", "fecha", ColumnType::DateTime},
        {"CLIENTES.MDB", "velmotra", "fechacon", ColumnType::DateTime},
        {"CLIENTES.MDB", "factupen", "fechafac", ColumnType::DateTime},
        {"NOTAS.MDB", "notas", "dia", ColumnType::DateTime},
        {"PLANNING.MDB", "OPEDIA", "OPDFEC", ColumnType::DateTime},
        {"ALMACEN.MDB", "almacen", "fecha", ColumnType::DateTime},
        {"ALMACEN.MDB", "almacen", "clicod", ColumnType::Long},
    };
    for (const Column& c : columns) {
        SCOPED_TRACE(std::string(c.file) + " " + c.table + "." + c.column);
        auto db = jet::Database::open(folder_ / c.file);
        // ASSERT ends the whole test at the first missing table, since def is dereferenced next.
        ASSERT_TRUE(db->hasTable(c.table));
        const jet::TableDef& def = *db->tableDef(c.table);
        const jet::ColumnDef* col = def.findColumn(c.column);
        ASSERT_NE(col, nullptr);
        EXPECT_EQ(col->type, c.type);
        // Every named table must hold rows, or a purge over it would have nothing to remove.
        EXPECT_GT(def.rowCount, 0u);
    }
    auto clientes = jet::Database::open(folder_ / "CLIENTES.MDB");
    // The comparison is exact, so both the set of tables and the order tableNames returns are
    // checked.
    EXPECT_EQ(clientes->tableNames(), (std::vector<std::string>{"factu", "linfactu", "factupago", "CITAS", "trabajos",
                                                                "velmocont", "velmogastos", "velmotra",
                                                                "factupen"}));
    // nfactu: a unique index on the invoices, an index on their lines.
    auto indexOn = [&](const std::string& table, const std::string& column) -> const jet::RealIndexDef* {
        // Returns the first real index with exactly one column whose name matches, or nullptr;
        // multi-column indexes are skipped even when they start with that column.
        const jet::TableDef& def = *clientes->tableDef(table);
        for (const auto& real : def.realIndexes)
            if (real.columns.size() == 1 && def.columnByNumber(real.columns[0].columnNumber)->name == column)
                return &real;
        return nullptr;
    };
    ASSERT_NE(indexOn("factu", "nfactu"), nullptr);
    // Unique on the invoices, not on their lines, since several lines carry the same invoice
    // number.
    EXPECT_TRUE(indexOn("factu", "nfactu")->isUnique());
    ASSERT_NE(indexOn("linfactu", "nfactu"), nullptr);
    EXPECT_FALSE(indexOn("linfactu", "nfactu")->isUnique());
}

// The cases the purge must get right are all there.
TEST_F(SampleFolder, HoldsTheCasesThePurgeMustMeet)
{
    // Dates over several years, rows on the first of a month at midnight.
    struct Dated {
        const char* file;
        const char* table;
        const char* column;
    };
    // The same eleven DateTime columns checked by the previous test.
    const Dated dated[] = {{"CLIENTES.MDB", "CITAS", "TRAFEC"},       {"CLIENTES.MDB", "factu", "fecha"},
                           {"CLIENTES.MDB", "factupago", "fecha"},    {"CLIENTES.MDB", "trabajos", "FECHA"},
                           {"CLIENTES.MDB", "velmocont", "fechaini"}, {"CLIENTES.MDB", "velmogastos", "fecha"},
                           {"CLIENTES.MDB", "velmotra", "fechacon"},  {"CLIENTES.MDB", "factupen", "fechafac"},
                           {"NOTAS.MDB", "notas", "dia"},             {"PLANNING.MDB", "OPEDIA", "OPDFEC"},
                           {"ALMACEN.MDB", "almacen", "fecha"}};
    for (const Dated& d : dated) {
        SCOPED_TRACE(std::string(d.table) + "." + d.column);
        // The column index is resolved once per table; rows() opens the database again.
        const size_t at = position(d.file, d.table, d.column);
        std::set<int> years;
        std::set<int> months;        // months with a row
        std::set<int> firstOfMonth;  // months with a row at 00:00:00 on day 1
        size_t count = 0;
        for (const auto& row : rows(d.file, d.table)) {
            ++count;
            // Rows with a NULL date still count toward count, but not toward years or months.
            if (row[at].isNull())
                continue;
            const jet::CivilDateTime t = jet::fromJetDate(row[at].asDouble());
            years.insert(t.year);
            // year * 12 + month gives every calendar month its own consecutive key: December 2000
            // is 24012, January 2001 is 24013.
            months.insert(t.year * 12 + t.month);
            // A serial equal to its floor has no fraction, so the time of day is midnight.
            if (t.day == 1 && row[at].asDouble() == std::floor(row[at].asDouble()))
                firstOfMonth.insert(t.year * 12 + t.month);
        }
        // Large tables may lack first-of-month rows in at most three months: 130 rows over 40
        // months passes the 3 * 40 test, so at least 37 months need one. Smaller tables need
        // first-of-month months numbering a quarter of their rows, e.g. 5 for 20 rows.
        EXPECT_GE(years.size(), 5u);
        // Every month has its midnight-of-the-first rows where the table is
        // large enough (payments spill a month or two past the invoices).
        if (count >= 3 * months.size())
            EXPECT_GE(firstOfMonth.size() + 3, months.size());
        else
            EXPECT_GE(firstOfMonth.size(), count / 4);
    }

    // Invoices without lines, and lines whose invoice number holds a quote.
    const size_t invoiceNumber = position("CLIENTES.MDB", "factu", "nfactu");
    // Both tables call the column nfactu, but its position is looked up in each table separately.
    const size_t lineNumber = position("CLIENTES.MDB", "linfactu", "nfactu");
    // Every invoice is seeded with 0 lines, so invoices that no line names keep a zero count.
    std::map<std::string, int> linesPerInvoice;
    for (const auto& row : rows("CLIENTES.MDB", "factu"))
        linesPerInvoice[row[invoiceNumber].asText()] = 0;
    int quoted = 0;
    for (const auto& row : rows("CLIENTES.MDB", "linfactu")) {
        const std::string& number = row[lineNumber].asText();
        // Every line must name an existing invoice; the ASSERT stops at the first line that names
        // none.
        ASSERT_TRUE(linesPerInvoice.count(number)) << "a line of no invoice: " << number;
        ++linesPerInvoice[number];
        // The bool adds 0 or 1, counting numbers that contain a single quote, which a text literal
        // must write doubled ('O''Brien' in the SQL tests).
        quoted += number.find('\'') != std::string::npos;
    }
    EXPECT_GT(quoted, 0);
    // More than ten invoices must have no lines at all.
    EXPECT_GT(std::count_if(linesPerInvoice.begin(), linesPerInvoice.end(), [](const auto& p) { return p.second == 0; }),
              10);

    // almacen.clicod: 0, another client, NULL.
    const size_t clicod = position("ALMACEN.MDB", "almacen", "clicod");
    // NULL is tested first; only non-NULL codes are read as integers and split into zero and other
    // clients.
    int zero = 0, client = 0, null = 0;
    for (const auto& row : rows("ALMACEN.MDB", "almacen")) {
        if (row[clicod].isNull())
            ++null;
        else if (row[clicod].asInt() == 0)
            ++zero;
        else
            ++client;
    }
    // All three kinds of clicod must appear.
    EXPECT_GT(zero, 0);
    EXPECT_GT(client, 0);
    EXPECT_GT(null, 0);
}

// Memo values of every storage kind: inline, one LVAL row, a chain of pages.
TEST_F(SampleFolder, MemosComeInEveryStorageKind)
{
    auto db = jet::Database::open(folder_ / "CLIENTES.MDB");
    std::set<uint32_t> kinds;
    for (const char* table : {"factu", "trabajos", "CITAS", "velmocont"}) {
        const jet::TableDef& def = *db->tableDef(table);
        // The RowReader supplies the raw row bytes and the codec; the TableScan only supplies row
        // ids.
        jet::RowReader reader(db->pageFile(), def);
        jet::TableScan scan(db->pageFile(), def);
        while (scan.next()) {
            // A row the scan yields must have readable bytes.
            const auto bytes = reader.rowBytes(scan.rowId());
            ASSERT_TRUE(bytes.has_value());
            // For each long-value field, clearing the bits of kLongValueLengthMask in its first
            // four bytes leaves only the flag bits that tell how the value is stored.
            for (const auto& field : reader.codec().longValueFields(*bytes, scan.rowId()))
                kinds.insert(jet::loadU32(field.data()) & ~jet::kLongValueLengthMask);
        }
    }
    // Across the four tables there must be exactly these three flag values, inline, single and 0,
    // and no other.
    EXPECT_EQ(kinds, (std::set<uint32_t>{jet::kLongValueInline, jet::kLongValueSingle, 0u}));
}

// Our reader, mdbtools and mdb-reader see the same rows; the indexes check.
TEST_F(SampleFolder, EveryReaderReadsItAndItsIndexesCheck)
{
    // Each outside reader is used only when it is installed; the jet-tool check and the scan
    // comparison run either way.
    const bool mdbtools = testsupport::haveProgram("mdb-export");
    const bool mdbReader = oracles::haveMdbReader();
    for (const char* file : kFiles) {
        SCOPED_TRACE(file);
        const fs::path path = folder_ / file;
        // jet-tool check must exit with 0 and print exactly "ok\n".
        const auto check = testsupport::runCommand(
            testsupport::shellQuote((testsupport::toolPath("jet-tool")).string()) + " check " +
            testsupport::shellQuote(path.string()));
        EXPECT_EQ(check.status, 0);
        EXPECT_EQ(check.out, "ok\n");

        auto db = jet::Database::open(path);
        std::string dump;
        // One node run per file dumps every table; the tests search that output as plain text and
        // never parse it.
        if (mdbReader)
            dump = testsupport::runCommand(
                       "node " + testsupport::shellQuote((oracles::oracleDir() / "mdb_reader_tables.mjs").string()) +
                       " " + testsupport::shellQuote(path.string()))
                       .out;
        for (const std::string& table : db->tableNames()) {
            SCOPED_TRACE(table);
            // The row count stored in the table definition must equal the rows a full scan yields.
            const uint32_t count = db->tableDef(table)->rowCount;
            size_t scanned = 0;
            jet::TableScan scan = db->table(table).scan();
            while (scan.next())
                ++scanned;
            EXPECT_EQ(scanned, count);
            if (mdbtools) {
                // mdb-export must give one entry more than the row count.
                EXPECT_EQ(testsupport::mdbExport(path, table).size(), size_t(count) + 1);
            }
            if (mdbReader) {
                // Matches the exact start of the table's record including rowCount; the trailing
                // comma keeps a count of 12 from matching 120.
                EXPECT_NE(dump.find("{\"table\":\"" + table + "\",\"rowCount\":" + std::to_string(count) + ","),
                          std::string::npos);
            }
        }
        if (mdbReader) {
            size_t rowLines = 0;
            // Counts every {"row": record in the dump, resuming one past each hit; the total must
            // equal the sum of row counts over all tables.
            for (size_t at = dump.find("{\"row\":"); at != std::string::npos; at = dump.find("{\"row\":", at + 1))
                ++rowLines;
            size_t total = 0;
            for (const std::string& table : db->tableNames())
                total += db->tableDef(table)->rowCount;
            EXPECT_EQ(rowLines, total);
        }
    }
}

// Runs a and b differ only in option order, so option order must not change the output, while seed
// 8 in run c must change every file.
TEST(SampleTool, SameSeedSameBytesOtherSeedOtherBytes)
{
    testsupport::TempDir dir;
    const auto a = dir.path() / "a";
    const auto b = dir.path() / "b";
    const auto c = dir.path() / "c";
    ASSERT_EQ(runSample(testsupport::shellQuote(a.string()) + " --invoices 300 --seed 7").status, 0);
    ASSERT_EQ(runSample(testsupport::shellQuote(b.string()) + " --seed 7 --invoices 300").status, 0);
    ASSERT_EQ(runSample(testsupport::shellQuote(c.string()) + " --invoices 300 --seed 8").status, 0);
    for (const char* file : kFiles) {
        // EXPECT_TRUE on == keeps whole database files out of the failure message, which EXPECT_EQ
        // would print.
        EXPECT_TRUE(contents(a / file) == contents(b / file)) << file;
        EXPECT_FALSE(contents(a / file) == contents(c / file)) << file;
    }
}

TEST(SampleTool, UsageMistakesAndAFolderInUseAreRefused)
{
    testsupport::TempDir dir;
    struct Case {
        std::string arguments;
        int status;
        const char* message;
    };
    // A folder holding one file, so it exists and is not empty.
    fs::create_directories(dir.path() / "llena");
    std::ofstream(dir.path() / "llena" / "algo.txt") << "x";
    // Usage mistakes must exit with 2, a folder already in use with 1; each message must appear in
    // the merged output.
    const Case cases[] = {
        {"", 2, "uso: historico-sample CARPETA"},
        {testsupport::shellQuote((dir.path() / "x").string()) + " --invoices", 2, "uso:"},
        {testsupport::shellQuote((dir.path() / "x").string()) + " --invoices cero", 2, "uso:"},
        {testsupport::shellQuote((dir.path() / "x").string()) + " --invoices 0", 2, "uso:"},
        {testsupport::shellQuote((dir.path() / "x").string()) + " --otra", 2, "uso:"},
        {testsupport::shellQuote((dir.path() / "llena").string()), 1, "ya existe y no está vacía"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto result = runSample(c.arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
    }
    // None of the refused runs may have created the target folder.
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

}  // namespace
