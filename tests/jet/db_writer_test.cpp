// A database written by DatabaseWriter reads back, value for value, through
// our reader, Debian's mdbtools and the npm package mdb-reader; its indexes
// pass the checker, survive deletions, and its pages are what the page
// codecs produce.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "jet/check.h"
#include "jet/database.h"
#include "jet/format/datetime.h"
#include "jet/format/error.h"
#include "jet/index/index.h"
#include "jet/index/index_editor.h"
#include "jet/index/index_page.h"
#include "jet/storage/page_file.h"
#include "jet/storage/usage_map.h"
#include "jet/table/row_deleter.h"
#include "jet/write/db_writer.h"
#include "jet/write/page_writer.h"
#include "jet/write/usage_map_writer.h"
#include "tests/jet/mdb_export_csv.h"
#include "tests/jet/oracles.h"
#include "tests/support/testdata.h"

namespace {

using jet::ColumnType;
using jet::NewColumn;
using jet::NewIndex;
using jet::NewTable;
using jet::Value;

// Builds a column definition from a name, a type and a character limit that defaults to 50; every
// other NewColumn field keeps its default, so callers set autoNumber or compressText afterwards
// when they need them.
NewColumn column(const std::string& name, ColumnType type, uint16_t chars = 50)
{
    NewColumn c;
    c.name = name;
    c.type = type;
    c.maxChars = chars;
    return c;
}

// Builds an index definition over the given columns; each NewIndexColumn's second field is its
// ascending flag, as productTable's two-column index and SchemaReadsBackAsDefined show; primaryKey
// and ignoreNulls are left to the caller.
NewIndex index(const std::string& name, std::vector<jet::NewIndexColumn> columns, bool unique = false)
{
    NewIndex ix;
    ix.name = name;
    ix.columns = std::move(columns);
    ix.unique = unique;
    return ix;
}

// Turns a civil date and time into the double Jet stores, through toJetDate; the time parts
// default to midnight, and only whole seconds are ever given.
double jetDate(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0)
{
    return jet::toJetDate(jet::CivilDateTime{y, m, d, hh, mm, ss});
}

// Every column type the product stores, with the kinds of index it uses:
// AutoNumber primary key, Text (compressed and not), Date/Time, Currency,
// a two-column index with a descending part, a unique ignore-nulls one.
NewTable productTable()
{
    NewTable t;
    // The name has an accented letter, so lookups by name, including the upper-case "FACTURACIÓN"
    // in the first read-back test, and mdbtools' output must both handle non-ASCII names.
    t.name = "Facturación";
    NewColumn id = column("id", ColumnType::Long);
    id.autoNumber = true;
    // codigo is the only text column written with compression off; SchemaReadsBackAsDefined
    // expects extraFlags 0 here and the compressed flag on cliente.
    NewColumn plain = column("codigo", ColumnType::Text, 20);
    plain.compressText = false;
    t.columns = {id,
                 column("cliente", ColumnType::Text, 60),
                 plain,
                 column("unidades", ColumnType::Integer),
                 column("planta", ColumnType::Byte),
                 column("pagada", ColumnType::Boolean),
                 column("importe", ColumnType::Currency),
                 column("peso", ColumnType::Double),
                 column("factor", ColumnType::Single),
                 column("fecha", ColumnType::DateTime),
                 column("notas", ColumnType::Memo),
                 column("cuenta", ColumnType::Long)};
    // The primary key over the AutoNumber id; the writer fills id itself, so every row inserted
    // with a NULL id still gets a key.
    NewIndex pk = index("PrimaryKey", {{"id"}});
    pk.primaryKey = true;
    // Unique with nulls ignored: every fifth row leaves codigo NULL, so 500 of the 2500 rows carry
    // no key in this index, and the non-NULL codes "C-1xxxxx" are all distinct.
    NewIndex code = index("codigo", {{"codigo"}}, true);
    code.ignoreNulls = true;
    t.indexes = {pk,
                 index("cliente", {{"cliente"}}),
                 code,
                 index("fecha", {{"fecha"}}),
                 index("importe", {{"importe"}}),
                 index("unidadesFecha", {{"unidades", true}, {"fecha", false}})};
    return t;
}

// Twelve names picked for sorting and escaping: the same word in two cases, an empty string,
// quotes, an ampersand and percent sign, padding spaces and a euro sign; row i uses entry i % 12.
const char* const kCustomers[] = {"Núñez Peña, Begoña", "ÁLVAREZ", "álvarez", "O'Donnell", "Güell i Fábregas",
                                  "Zapatería «El Ñu»", "", "50% & \"comillas\"", "Ibáñez", "  espacios  ",
                                  "Café €uro", "ÿ"};

// Row i of the product table (the id column NULL: the writer numbers it).
std::vector<Value> productRow(int i)
{
    // Rows with i % 97 == 5 get a long memo. The target length is 5000 + (37 * i) % 12000 bytes;
    // for i = 5 that is 5000 + 185 = 5185, and whole lines are appended until the size reaches it.
    std::string longNote;
    if (i % 97 == 5)
        while (longNote.size() < size_t(5000 + 37 * i % 12000))
            longNote += "Línea de observación número " + std::to_string(longNote.size()) + ". ";
    Value note = Value::null(ColumnType::Memo);
    // By i % 7: remainders 0, 5 and 6 leave the memo NULL; 3 stores an empty memo, which is not
    // NULL; 2 gives 300 to 799 'm's and a final ñ; 4 mixes Chinese characters and the euro sign.
    switch (i % 7) {
    case 1: note = Value::text("corta", ColumnType::Memo); break;
    case 2: note = Value::text(std::string(300 + i % 500, 'm') + "ñ", ColumnType::Memo); break;
    case 3: note = Value::text("", ColumnType::Memo); break;
    case 4: note = Value::text("中文 y € fuera de Latin-1", ColumnType::Memo); break;
    default: break;
    }
    // The long note, when there is one, replaces whatever the switch chose.
    if (!longNote.empty())
        note = Value::text(longNote, ColumnType::Memo);
    // Every eleventh row gets a fixed negative amount. For the others, i = 3 gives 5997 cents;
    // times 100 that is 599700 units of 1/10000, which mdb-export prints as "59.9700".
    const int64_t cents = (i % 11 == 0) ? -12345678 : int64_t(i) * 1999 % 10000000;
    // Values in productTable's column order. The Integer column reaches -32768 + i for multiples
    // of three, the Long column comes within i of both 32-bit limits, and days stop at 28 so that
    // every month is valid.
    return {Value::null(ColumnType::Long),
            i % 13 == 0 ? Value::null(ColumnType::Text) : Value::text(kCustomers[i % std::size(kCustomers)]),
            i % 5 == 0 ? Value::null(ColumnType::Text) : Value::text("C-" + std::to_string(100000 + i)),
            Value::integer(int16_t(i % 3 == 0 ? -32768 + i : 32767 - i % 1000)),
            Value::byte(uint8_t(i % 256)),
            Value::boolean(i % 3 == 1),
            i % 17 == 0 ? Value::null(ColumnType::Currency) : Value::currency(cents * 100),
            Value::dbl(i % 4 == 0 ? -1234.5 + i : 0.25 * i),
            Value::single(float(i % 9) * 0.5f),
            Value::dateTime(jetDate(1995 + i % 30, 1 + i % 12, 1 + i % 28, i % 24, (i * 7) % 60, (i * 13) % 60)),
            note,
            i % 19 == 0 ? Value::null(ColumnType::Long) : Value::longInt(i % 2 ? -2147483647 + i : 2147483647 - i)};
}

constexpr int kProductRows = 2500;

// A text index of long keys over enough rows to need four levels.
NewTable deepTable()
{
    // One Text(255) column under a plain index, so long keys fill index pages quickly and the tree
    // grows several levels deep.
    NewTable t;
    t.name = "largas";
    t.columns = {column("n", ColumnType::Long), column("clave", ColumnType::Text, 255)};
    t.indexes = {index("clave", {{"clave"}})};
    return t;
}

std::string deepKey(int i)
{
    // Scattered order, long shared beginnings (prefix compression), a few
    // repeats (equal keys ordered by row).
    const int k = (i * 7919) % 20000 / 2;
    // 7919 shares no factor with 20000, so i * 7919 % 20000 visits 0 to 19999 once each, and
    // halving pairs them: every k from 0 to 9999 comes from exactly two rows (i = 1 gives 3959, i
    // = 2 gives 7919). Keys start with 180 'k's.
    return std::string(180, 'k') + "-" + std::to_string(k) + std::string(20, 'z');
}

constexpr int kDeepRows = 20000;

// The two tables, written once for the whole suite.
class WrittenDatabase : public ::testing::Test {
protected:
    // Runs once before the fixture's tests. It writes both tables into one file that every TEST_F
    // reads; the test that deletes rows works on a copy, so the other tests always see the file as
    // written.
    static void SetUpTestSuite()
    {
        // Heap-allocated so the directory outlives each single test; TearDownTestSuite deletes it.
        dir_ = new testsupport::TempDir;
        path_ = dir_->path() / "escrita.mdb";
        auto db = jet::DatabaseWriter::create(path_);
        // All product rows go in before the second table is added. The file is only complete after
        // finish().
        jet::TableWriter& product = db->addTable(productTable());
        for (int i = 0; i < kProductRows; ++i)
            product.insert(productRow(i));
        jet::TableWriter& deep = db->addTable(deepTable());
        for (int i = 0; i < kDeepRows; ++i) {
            // Column n holds the insertion number, so scan order can be checked against
            // deepKey(j).
            const Value row[] = {Value::longInt(i), Value::text(deepKey(i))};
            deep.insert(row);
        }
        db->finish();
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    // The row as our reader should give it back (AutoNumber filled in).
    static std::vector<Value> expectedRow(int i)
    {
        std::vector<Value> row = productRow(i);
        row[0] = Value::longInt(i + 1);
        if (!row[8].isNull())
            row[8] = Value::single(float(row[8].asDouble()));
        return row;
    }

    // Inline statics need no definition outside the class; path_ stays valid for the whole suite.
    static inline testsupport::TempDir* dir_ = nullptr;
    static inline std::filesystem::path path_;
};

TEST_F(WrittenDatabase, ReadsBackValueForValueThroughOurReader)
{
    auto db = jet::Database::open(path_);
    // Only the two user tables are listed, in the order they were added; the system tables are
    // left out.
    EXPECT_EQ(db->tableNames(), (std::vector<std::string>{"Facturación", "largas"}));
    // An upper-case name with an accented capital still finds the table, so name lookup folds case
    // beyond ASCII.
    jet::Table table = db->table("FACTURACIÓN");
    ASSERT_EQ(table.def().rowCount, uint32_t(kProductRows));
    // The AutoNumber counter ends at the last id handed out, 2500.
    EXPECT_EQ(table.def().autonumber, uint32_t(kProductRows));
    jet::TableScan scan = table.scan();
    int i = 0;
    // The scan returns rows in insertion order, since row i is compared with expectedRow(i).
    while (scan.next()) {
        const std::vector<Value> expected = expectedRow(i);
        ASSERT_EQ(scan.values().size(), expected.size());
        for (size_t c = 0; c < expected.size(); ++c)
            EXPECT_EQ(scan.values()[c], expected[c]) << "row " << i << " column " << table.def().columns[c].name;
        ++i;
    }
    EXPECT_EQ(i, kProductRows);

    jet::TableScan deep = db->table("largas").scan();
    int j = 0;
    while (deep.next()) {
        EXPECT_EQ(deep.values()[1].asText(), deepKey(j));
        ++j;
    }
    EXPECT_EQ(j, kDeepRows);
}

TEST_F(WrittenDatabase, SchemaReadsBackAsDefined)
{
    auto db = jet::Database::open(path_);
    const jet::TableDef& def = *db->tableDef("Facturación");
    const NewTable wanted = productTable();
    ASSERT_EQ(def.columns.size(), wanted.columns.size());
    for (size_t i = 0; i < def.columns.size(); ++i) {
        EXPECT_EQ(def.columns[i].name, wanted.columns[i].name);
        EXPECT_EQ(def.columns[i].type, wanted.columns[i].type);
    }
    EXPECT_TRUE(def.columns[0].isAutoNumber());
    // Text(60) is stored as 120: the length counts two bytes per character.
    EXPECT_EQ(def.columns[1].length, 120);
    EXPECT_EQ(def.columns[1].extraFlags, jet::kColumnExtraCompressedUnicode);
    EXPECT_EQ(def.columns[2].extraFlags, 0);
    ASSERT_EQ(def.logicalIndexes.size(), wanted.indexes.size());
    std::map<std::string, const jet::LogicalIndexDef*> byName;
    // Logical indexes are found by name, then followed to the real index that holds their flags
    // and columns.
    for (const auto& l : def.logicalIndexes)
        byName[l.name] = &l;
    const auto& pk = *def.realIndex(byName.at("PrimaryKey")->realIndex);
    EXPECT_TRUE(byName.at("PrimaryKey")->isPrimaryKey());
    EXPECT_TRUE(pk.isUnique() && pk.isRequired());
    const auto& code = *def.realIndex(byName.at("codigo")->realIndex);
    EXPECT_TRUE(code.isUnique() && code.ignoresNulls() && !code.isRequired());
    const auto& both = *def.realIndex(byName.at("unidadesFecha")->realIndex);
    ASSERT_EQ(both.columns.size(), 2u);
    EXPECT_TRUE(both.columns[0].ascending);
    EXPECT_FALSE(both.columns[1].ascending);
}

TEST_F(WrittenDatabase, EveryIndexPassesTheChecker)
{
    auto db = jet::Database::open(path_);
    const std::vector<std::string> problems = jet::checkDatabase(*db).problems;
    // gtest evaluates the streamed message only when the check fails, so front() is called only on
    // a non-empty list.
    EXPECT_TRUE(problems.empty()) << problems.front();

    // The long-key index really has node levels under node levels.
    const jet::TableDef& deep = *db->tableDef("largas");
    jet::IndexTree tree(db->pageFile(), deep, deep.realIndexes[0]);
    int depth = 0;
    // The callback gets each page with its level d counted from 0; returning true keeps the walk
    // going, and depth ends as the number of levels.
    tree.forEachPage([&](uint32_t, const jet::IndexPage&, int d) {
        depth = std::max(depth, d + 1);
        return true;
    });
    EXPECT_GE(depth, 3);
    // Each of the 20000 rows has its own entry, and the repeated keys are kept as separate
    // entries.
    EXPECT_EQ(tree.entries().size(), size_t(kDeepRows));
}

// Jet's own tables' indexes too (the checker looks at user tables only).
TEST_F(WrittenDatabase, SystemTableIndexesHoldTheirRows)
{
    auto db = jet::Database::open(path_);
    for (const char* name : {"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships"}) {
        SCOPED_TRACE(name);
        const jet::TableDef& def = *db->tableDef(name);
        for (const auto& real : def.realIndexes) {
            // The expected entries are rebuilt from the table itself: each row's key bytes,
            // computed by IndexKeyLayout, paired with its row id, leaving out the rows that layout
            // says this index skips.
            jet::IndexTree tree(db->pageFile(), def, real);
            jet::IndexKeyLayout layout(db->pageFile(), def, real);
            // Multisets, because equal keys from different rows may repeat; the comparison checks
            // content, not the order in the tree.
            std::multiset<std::pair<std::vector<uint8_t>, jet::RowId>> expected;
            jet::TableScan scan(db->pageFile(), def);
            while (scan.next())
                if (!layout.skipsRow(scan.values()))
                    expected.insert({layout.keyOf(scan.values()), scan.rowId()});
            std::multiset<std::pair<std::vector<uint8_t>, jet::RowId>> actual;
            for (const auto& e : tree.entries())
                actual.insert({e.key, e.row});
            EXPECT_EQ(actual, expected);
        }
    }
}

// Every index page we wrote is exactly what the index page codec makes of
// its decoded entries, and every leaf is as full as the next entry allows.
TEST_F(WrittenDatabase, IndexPagesAreWhatThePageCodecWrites)
{
    auto db = jet::Database::open(path_);
    for (const std::string& name : db->tableNames()) {
        const jet::TableDef& def = *db->tableDef(name);
        for (const auto& real : def.realIndexes) {
            jet::IndexTree tree(db->pageFile(), def, real);
            std::vector<jet::IndexPage> leaves;
            // Decoding a page and encoding it again must give back the stored bytes exactly, for
            // every page of every index, system tables included.
            tree.forEachPage([&](uint32_t number, const jet::IndexPage& page, int) {
                const std::vector<uint8_t> stored = db->pageFile().read(number);
                EXPECT_EQ(tree.codec().encode(page), stored) << name << " page " << number;
                if (page.isLeaf())
                    leaves.push_back(page);
                return true;
            });
            // Adding the next leaf's first entry to each leaf must overflow it; a leaf that could
            // still take that entry was closed too early. The last leaf has no successor and is
            // not checked.
            for (size_t i = 0; i + 1 < leaves.size(); ++i) {
                jet::IndexPage grown = leaves[i];
                grown.entries.push_back(leaves[i + 1].entries.front());
                EXPECT_FALSE(tree.codec().fits(grown)) << name << ": leaf " << i << " could hold one more entry";
            }
        }
    }
}

// mdb-export reads the same typed values (dates to the second, doubles to
// its eight printed digits).
TEST_F(WrittenDatabase, MdbtoolsReadsTheSameValues)
{
    // Skipped rather than failed where mdbtools is missing.
    if (!testsupport::haveProgram("mdb-export"))
        GTEST_SKIP() << "mdb-export (mdbtools) not installed";
    // With -1, mdb-tables prints one name per line, and again only the user tables.
    const auto tables = testsupport::runCommand("mdb-tables -1 " + testsupport::shellQuote(path_.string()));
    EXPECT_EQ(tables.out, "Facturación\nlargas\n");

    auto rows = testsupport::mdbExport(path_, "Facturación");
    // One header row of column names, then one row per product row.
    ASSERT_EQ(rows.size(), size_t(kProductRows + 1));
    const NewTable wanted = productTable();
    for (size_t c = 0; c < wanted.columns.size(); ++c)
        EXPECT_EQ(rows[0][c], wanted.columns[c].name);
    for (int i = 0; i < kProductRows; ++i) {
        const std::vector<Value> expected = expectedRow(i);
        const auto& cells = rows[size_t(i) + 1];
        ASSERT_EQ(cells.size(), expected.size()) << "row " << i;
        for (size_t c = 0; c < expected.size(); ++c) {
            const Value& v = expected[c];
            const std::string& cell = cells[c];
            SCOPED_TRACE("row " + std::to_string(i) + " column " + wanted.columns[c].name);
            // mdbtools reports a zero-length text or memo as NULL (it prints
            // NULL for an empty text Access wrote, too); our reader and
            // mdb-reader keep the two apart.
            const bool empty = (v.type() == ColumnType::Text || v.type() == ColumnType::Memo) && !v.isNull() &&
                               v.asText().empty();
            if (v.isNull() || empty) {
                EXPECT_EQ(cell, testsupport::kMdbNull);
                continue;
            }
            switch (wanted.columns[c].type) {
            // Units are ten-thousandths: the integer part and four fraction digits are printed
            // from the absolute value, with the sign in front. For example, -12345678 cents is
            // -1234567800 units, printed "-123456.7800".
            case ColumnType::Currency: {
                const int64_t units = v.asCurrency();
                char buf[40];
                std::snprintf(buf, sizeof buf, "%s%lld.%04lld", units < 0 ? "-" : "", std::llabs(units) / 10000,
                              std::llabs(units) % 10000);
                EXPECT_EQ(cell, buf);
                break;
            }
            case ColumnType::Double:
            case ColumnType::Single:
                // mdb-export prints doubles to a limited number of digits, so they are compared
                // within 1e-6, scaled up for values above one.
                EXPECT_NEAR(std::strtod(cell.c_str(), nullptr), v.asDouble(), 1e-6 * (1 + std::fabs(v.asDouble())));
                break;
            case ColumnType::Boolean: EXPECT_EQ(cell, v.asBool() ? "1" : "0"); break;
            // Text, integers and dates are compared with our own toString.
            default: EXPECT_EQ(cell, v.toString());
            }
        }
    }

    // mdb-schema lists the indexes we defined (its postgres output folds
    // names to small letters).
    const auto schema = testsupport::runCommand("mdb-schema --indexes " + testsupport::shellQuote(path_.string()) +
                                                " postgres 2>/dev/null");
    for (const char* expected :
         {"CREATE INDEX \"facturación_cliente_idx\"", "CREATE UNIQUE INDEX \"facturación_codigo_idx\"",
          "CREATE INDEX \"facturación_fecha_idx\"", "CREATE INDEX \"facturación_importe_idx\"",
          "ON \"facturación\" (\"unidades\", \"fecha\" DESC)", "PRIMARY KEY (\"id\")",
          "CREATE INDEX \"largas_clave_idx\""})
        EXPECT_NE(schema.out.find(expected), std::string::npos) << expected << "\n" << schema.out;
}

// The JSON line mdb-reader's dump gives for one of our values.
std::string asMdbReaderJson(const Value& v)
{
    // Builds the exact JSON token, so rows can be compared as whole strings: no spaces, booleans
    // as true or false, and integers unquoted.
    if (v.isNull())
        return "null";
    switch (v.type()) {
    case ColumnType::Boolean: return v.asBool() ? "true" : "false";
    case ColumnType::Byte:
    case ColumnType::Integer:
    case ColumnType::Long: return std::to_string(v.asInt());
    // Currency is a quoted string with four fraction digits, formatted like the mdb-export case
    // above.
    case ColumnType::Currency: {
        const int64_t units = v.asCurrency();
        char buf[40];
        std::snprintf(buf, sizeof buf, "\"%s%lld.%04lld\"", units < 0 ? "-" : "", std::llabs(units) / 10000,
                      std::llabs(units) % 10000);
        return buf;
    }
    case ColumnType::Single:
    case ColumnType::Double: return v.toString();
    // Dates become quoted UTC ISO text with zero milliseconds; the stored dates hold whole seconds
    // only.
    case ColumnType::DateTime: {
        const jet::CivilDateTime t = jet::fromJetDate(v.asDouble());
        char buf[40];
        std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02dT%02d:%02d:%02d.000Z\"", t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
        return buf;
    }
    // Text and Memo: quoted, with only double quotes and backslashes escaped.
    default: {
        std::string out = "\"";
        for (char c : v.asText()) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        return out + "\"";
    }
    }
}

TEST_F(WrittenDatabase, MdbReaderReadsTheSameValues)
{
    const auto script = oracles::oracleDir() / "mdb_reader_tables.mjs";
    if (!oracles::haveMdbReader())
        GTEST_SKIP() << "mdb-reader not installed (npm ci in tests/oracle)";
    const auto dump = testsupport::runCommand("node " + testsupport::shellQuote(script.string()) + " " +
                                              testsupport::shellQuote(path_.string()) + " Facturación");
    ASSERT_EQ(dump.status, 0);
    std::istringstream lines(dump.out);
    std::string line;
    // The first line is a header that must carry the row count; each later line is one row, in
    // table order.
    std::getline(lines, line);
    EXPECT_NE(line.find("\"rowCount\":" + std::to_string(kProductRows)), std::string::npos) << line;
    int i = 0;
    while (std::getline(lines, line)) {
        const std::vector<Value> expected = expectedRow(i);
        std::string json = "{\"row\":[";
        for (size_t c = 0; c < expected.size(); ++c)
            json += (c ? "," : "") + asMdbReaderJson(expected[c]);
        json += "]}";
        // An exact match, so field order, number formatting and escaping must all agree with the
        // script's output.
        EXPECT_EQ(line, json) << "row " << i;
        ++i;
    }
    EXPECT_EQ(i, kProductRows);
}

// Deleting rows (data pages and every index entry, as the purge does) from
// a written file leaves it consistent.
TEST_F(WrittenDatabase, StaysConsistentAfterDeletions)
{
    testsupport::TempDir dir;
    const auto copy = dir.path() / "copia.mdb";
    // Works on a copy, so the shared file stays as written for the other tests.
    std::filesystem::copy_file(path_, copy);
    {
        auto db = jet::Database::open(copy, jet::OpenMode::ReadWrite);
        for (const char* name : {"Facturación", "largas"}) {
            const jet::TableDef& def = *db->tableDef(name);
            std::vector<jet::RowId> doomed;
            jet::TableScan scan(db->pageFile(), def);
            int i = 0;
            while (scan.next())
                if (i++ % 3 != 1)  // two rows in three, whole leaves emptied on the way
                    doomed.push_back(scan.rowId());
            // Row data goes first, then every real index drops the same row ids, as one purge
            // would.
            jet::deleteRowData(db->pageFile(), def, doomed);
            for (const auto& real : def.realIndexes)
                jet::IndexEditor(db->pageFile(), def, real).removeRows(doomed);
        }
        // Flushes before the scope closes the database; the file is then reopened read-only for
        // checking.
        db->flush();
    }
    auto db = jet::Database::open(copy);
    const std::vector<std::string> problems = jet::checkDatabase(*db).problems;
    EXPECT_TRUE(problems.empty()) << problems.front();
    // For 20000 rows the kept indices are 1, 4, …, 19999, that is (20000 + 1) / 3 = 6667 rows.
    EXPECT_EQ(db->tableDef("largas")->rowCount, uint32_t((kDeepRows + 1) / 3));
}

TEST(DatabaseWriter, SameCallsWriteTheSameBytes)
{
    testsupport::TempDir dir;
    // Writes 300 product rows to a fresh file and returns its bytes; two runs with the same calls
    // must match byte for byte, so the output depends only on the calls.
    auto write = [&](const std::string& name) {
        auto db = jet::DatabaseWriter::create(dir.path() / name);
        jet::TableWriter& t = db->addTable(productTable());
        for (int i = 0; i < 300; ++i)
            t.insert(productRow(i));
        db->finish();
        std::ifstream in(dir.path() / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string a = write("a.mdb");
    const std::string b = write("b.mdb");
    EXPECT_GT(a.size(), 0u);
    // EXPECT_TRUE on the comparison keeps gtest from printing two whole files when they differ.
    EXPECT_TRUE(a == b);
}

// Every kind of value or definition the writer refuses, and what it says.
TEST(DatabaseWriter, RefusesWhatJetCannotHold)
{
    // Each case runs against a fresh writer; message only needs to be a substring of what().
    struct Case {
        const char* what;
        std::function<void(jet::DatabaseWriter&)> run;
        const char* message;  // part of what()
    };
    // A table with an AutoNumber id, a Text(5) column under a unique index, and a Byte column;
    // each case that needs it adds it again to its own writer.
    auto table = [](jet::DatabaseWriter& db) -> jet::TableWriter& {
        NewTable t;
        t.name = "t";
        NewColumn id = column("id", ColumnType::Long);
        id.autoNumber = true;
        t.columns = {id, column("nombre", ColumnType::Text, 5), column("n", ColumnType::Byte)};
        NewIndex pk = index("PrimaryKey", {{"id"}});
        pk.primaryKey = true;
        t.indexes = {pk, index("nombre", {{"nombre"}}, true)};
        return db.addTable(t);
    };
    auto row = [](Value id, Value name, Value n) { return std::vector<Value>{id, name, n}; };
    const Case cases[] = {
        {"text longer than its column",
         [&](jet::DatabaseWriter& db) { table(db).insert(row(Value(), Value::text("seis!!"), Value::byte(1))); },
         "longer than its 5 allowed"},
        {"a number out of range",
         [&](jet::DatabaseWriter& db) { table(db).insert(row(Value(), Value::text("a"), Value::longInt(256))); },
         "out of range"},
        {"text in a number column",
         [&](jet::DatabaseWriter& db) { table(db).insert(row(Value(), Value::text("a"), Value::text("1"))); },
         "takes whole numbers"},
        {"a wrong number of values",
         [&](jet::DatabaseWriter& db) {
             std::vector<Value> two{Value(), Value::text("a")};
             table(db).insert(two);
         },
         "needs 3 values"},
        {"a repeated key in a unique index",
         [&](jet::DatabaseWriter& db) {
             jet::TableWriter& t = table(db);
             t.insert(row(Value(), Value::text("Peña"), Value::byte(1)));
             t.insert(row(Value(), Value::text("PEÑA"), Value::byte(2)));  // General order folds case
             // The duplicate might be reported at insert or at finish(); calling finish() makes
             // sure the check runs in any case.
             db.finish();
         },
         "would hold the same key twice"},
        {"two tables of one name",
         [&](jet::DatabaseWriter& db) {
             table(db);
             // Adding the same definition twice clashes on the table name "t".
             table(db);
         },
         "already exists"},
        {"an index on a missing column",
         [&](jet::DatabaseWriter& db) {
             NewTable t{"x", {column("a", ColumnType::Long)}, {index("b", {{"b"}})}};
             db.addTable(t);
         },
         "no column b"},
        {"an AutoNumber that is not Long",
         [&](jet::DatabaseWriter& db) {
             NewColumn c = column("a", ColumnType::Text);
             c.autoNumber = true;
             db.addTable(NewTable{"x", {c}, {}});
         },
         "only a Long column"},
        {"a row longer than a page",
         [&](jet::DatabaseWriter& db) {
             NewTable t{"x", {}, {}};
             for (int i = 0; i < 20; ++i)
                 t.columns.push_back(column("c" + std::to_string(i), ColumnType::Text, 255));
             // Twenty full Text(255) values add up to 5100 characters in a single row.
             std::vector<Value> values(20, Value::text(std::string(255, '\x01')));
             db.addTable(t).insert(values);
         },
         "does not fit a page"},
    };
    // Each case gets its own directory; the writer is destroyed at the end of the inner scope,
    // whether or not run threw.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const auto path = dir.path() / "x.mdb";
        {
            auto db = jet::DatabaseWriter::create(path);
            try {
                c.run(*db);
                // Reached only if run returned without throwing.
                ADD_FAILURE() << "no error";
            } catch (const jet::Error& e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
        }
        // A writer destroyed without a successful finish() leaves no file behind.
        EXPECT_FALSE(std::filesystem::exists(path)) << "an unfinished file is removed";
    }
}

// A row refused while it is being laid on its page leaves no trace: the
// rows around it read back alone, in order, and the indexes hold them only.
TEST(DatabaseWriter, RefusedRowLeavesTheTableAsItWas)
{
    testsupport::TempDir dir;
    const auto path = dir.path() / "x.mdb";
    {
        auto db = jet::DatabaseWriter::create(path);
        jet::TableWriter& t = db->addTable(NewTable{
            "t", {column("n", ColumnType::Byte), column("s", ColumnType::Text)}, {index("s", {{"s"}})}});
        // Each good row is followed by a refused one, with 300 + i in the Byte column, so a
        // refusal falls between rows on the same page and the same index.
        for (int i = 0; i < 3; ++i) {
            const Value good[] = {Value::byte(uint8_t(i)), Value::text("fila " + std::to_string(i))};
            t.insert(good);
            const Value bad[] = {Value::longInt(300 + i), Value::text("rechazada")};
            EXPECT_THROW(t.insert(bad), jet::ConstraintError);
        }
        db->finish();
    }
    auto db = jet::Database::open(path);
    // Neither the index nor the page keeps a trace of the refused rows: the checker finds nothing,
    // and the scan sees exactly the three good rows in order.
    EXPECT_TRUE(jet::checkDatabase(*db).problems.empty());
    jet::TableScan scan = db->table("t").scan();
    int i = 0;
    for (; scan.next(); ++i) {
        EXPECT_EQ(scan.values()[0], Value::byte(uint8_t(i)));
        EXPECT_EQ(scan.values()[1], Value::text("fila " + std::to_string(i)));
    }
    EXPECT_EQ(i, 3);
}

// Pages put after their batch went to the disk (filled slowly while the
// file grew) land where they belong, the last put of a page winning, with
// batches of two pages so that most puts come late.
TEST(PageWriter, LatePutsLandOnTheirPages)
{
    testsupport::TempDir dir;
    const auto path = dir.path() / "p.mdb";
    const uint32_t size = jet::kJet4Format.pageSize;
    const uint32_t count = 40;
    {
        // A bare page file with no database pages in it; sync on close is turned off.
        auto file = jet::PageFile::create(path, jet::kJet4Format);
        file->setSyncOnClose(false);
        // Batches of two pages, so most later puts target pages whose batch has already been
        // written.
        jet::PageWriter writer(*file, 2);
        std::vector<uint32_t> numbers;
        for (uint32_t i = 0; i < count; ++i) {
            numbers.push_back(writer.allocate());
            // Every page first gets 0xEE, and three steps later its final content, the byte of its
            // own index. For i = 5, page 2 is overwritten with 2s.
            if (i >= 3)  // pages three behind, and the newest twice
                writer.put(numbers[i - 3], std::vector<uint8_t>(size, uint8_t(i - 3)));
            writer.put(numbers[i], std::vector<uint8_t>(size, 0xEE));
        }
        // The last three pages never got their late put inside the loop, so they get it here.
        for (uint32_t i = count - 3; i < count; ++i)
            writer.put(numbers[i], std::vector<uint8_t>(size, uint8_t(i)));
        writer.flush();
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The file holds exactly the 40 allocated pages, and the checks below find page i at offset i
    // * size, so allocate handed out 0 to 39 in order.
    ASSERT_EQ(bytes.size(), size_t(count) * size);
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(bytes.substr(size_t(i) * size, size), std::string(size, char(i))) << "page " << i;
}

// The insert itself throws: a NULL in a primary-key column is refused at once.
TEST(DatabaseWriter, NullInAPrimaryKeyIsRefused)
{
    testsupport::TempDir dir;
    auto db = jet::DatabaseWriter::create(dir.path() / "x.mdb");
    NewIndex pk = index("PrimaryKey", {{"codigo"}});
    pk.primaryKey = true;
    jet::TableWriter& t = db->addTable(NewTable{"x", {column("codigo", ColumnType::Text)}, {pk}});
    const Value row[] = {Value::null(ColumnType::Text)};
    EXPECT_THROW(t.insert(row), jet::ConstraintError);
}

// Usage maps round-trip through the reader: inline rows while the pages
// lie within reach, reference rows with bitmap pages beyond.
TEST(UsageMapWriter, MapsReadBackAsTheirPages)
{
    testsupport::TempDir dir;
    // A real file to decode against (UsageMap reads bitmap pages through it).
    const auto path = dir.path() / "m.mdb";
    {
        auto db = jet::DatabaseWriter::create(path);
        db->finish();
    }
    auto file = jet::PageFile::open(path, jet::OpenMode::ReadWrite);
    const jet::UsageMapWriter maps(file->format());
    // Page sets from empty up to pages far beyond the file's end; each one is encoded inline when
    // fitsInline allows it, and as a reference map otherwise.
    const std::vector<std::vector<uint32_t>> cases = {
        {}, {7}, {8, 9, 300, 519}, {1000, 1001, 1511}, {3, 40000, 40001, 200000}};
    for (const auto& pages : cases) {
        std::vector<uint8_t> row;
        if (maps.fitsInline(pages)) {
            row = maps.inlineRow(pages);
            EXPECT_EQ(row.size(), jet::UsageMapWriter::kRowLength);
        } else {
            // Each bitmap page the reference row needs goes at the current end of the file,
            // written through the callback, so UsageMap::decode can read it back.
            row = maps.referenceRow(
                pages, [&](uint32_t) { return file->pageCount(); },
                [&](uint32_t number, std::span<const uint8_t> bytes) { file->write(number, bytes); });
            EXPECT_EQ(row[0], jet::kUsageMapReference);
        }
        // Decoding must give back exactly the page numbers that were encoded, in the same order.
        EXPECT_EQ(jet::UsageMap::decode(*file, row, jet::RowId{1, 0}).pages(), pages);
    }
}

TEST(DatabaseWriter, GlobalMapMarksEveryPageOfTheFileInUse)
{
    testsupport::TempDir dir;
    const auto path = dir.path() / "g.mdb";
    {
        auto db = jet::DatabaseWriter::create(path);
        jet::TableWriter& t = db->addTable(productTable());
        for (int i = 0; i < 3000; ++i)
            t.insert(productRow(i));
        db->finish();
    }
    auto file = jet::PageFile::open(path, jet::OpenMode::ReadOnly);
    // In the global map, contains(p) means page p is free.
    const jet::UsageMap global = jet::UsageMap::global(*file);
    for (uint32_t p = 0; p < file->pageCount(); ++p)
        EXPECT_FALSE(global.contains(p)) << "page " << p << " is marked free";
    // The first page past the end is reported free.
    EXPECT_TRUE(global.contains(file->pageCount())) << "the pages past the end are free";
}


// Whatever order the rows come in (sorted, reversed, sorted but for keys
// out of place either way, shuffled, all equal), each index comes out in
// key order and holds every row; the text keys share their first 20
// characters, so that their order is decided past the bytes kept inline.
TEST(DatabaseWriter, IndexesComeOutSortedWhateverTheInsertOrder)
{
    // Each case inserts 5000 rows whose keys come from its function; both a Long index and a Text
    // index are built over them.
    const int n = 5000;
    struct Case {
        const char* name;
        std::function<int(int)> key;
    };
    const Case cases[] = {
        {"sorted", [](int i) { return i; }},
        {"reversed", [](int i) { return -i; }},
        {"a few far too large", [](int i) { return i % 500 == 7 ? 1000000 + i : i; }},
        {"a few far too small", [](int i) { return i % 500 == 7 ? -1000000 - i : i; }},
        {"pairs swapped", [](int i) { return i % 2 ? i - 1 : i + 1; }},
        {"shuffled", [](int i) { return int((uint32_t(i) * 2654435761u) % 7919u); }},
        {"all equal", [](int) { return 42; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const auto path = dir.path() / "orden.mdb";
        {
            auto db = jet::DatabaseWriter::create(path);
            jet::TableWriter& t = db->addTable(NewTable{
                "t", {column("k", ColumnType::Long), column("s", ColumnType::Text)}, {index("k", {{"k"}}), index("s", {{"s"}})}});
            for (int i = 0; i < n; ++i) {
                // The text keys share a 27-character prefix before the number.
                const Value row[] = {Value::longInt(c.key(i)), Value::text("clave con un prefijo comun " + std::to_string(c.key(i)))};
                t.insert(row);
            }
            db->finish();
        }
        auto db = jet::Database::open(path);
        const std::vector<std::string> problems = jet::checkDatabase(*db).problems;
        // The checker finds no problem with either index, and each holds all 5000 rows, however
        // the rows arrived.
        EXPECT_TRUE(problems.empty()) << problems.front();
        const jet::TableDef& def = *db->tableDef("t");
        for (const auto& real : def.realIndexes)
            EXPECT_EQ(jet::IndexTree(db->pageFile(), def, real).entries().size(), size_t(n));
    }
}

// A file past what an inline row can map (about 62 MB) gets a reference
// global map, which still marks every page of the file in use.
TEST(DatabaseWriter, GlobalMapOfALargeFileIsAReferenceMap)
{
    testsupport::TempDir dir;
    const auto path = dir.path() / "grande.mdb";
    {
        auto db = jet::DatabaseWriter::create(path);
        jet::TableWriter& t =
            db->addTable(NewTable{"blobs", {column("n", ColumnType::Long), column("datos", ColumnType::Ole)}, {}});
        // 16500 blobs of 4000 bytes, one long-value page each, push the file past 16000 pages.
        const std::vector<uint8_t> blob(4000, 0xAB);  // one LVAL page each
        for (int i = 0; i < 16500; ++i) {
            const Value row[] = {Value::longInt(i), Value::binary(blob, ColumnType::Ole)};
            t.insert(row);
        }
        db->finish();
    }
    auto file = jet::PageFile::open(path, jet::OpenMode::ReadOnly);
    ASSERT_GT(file->pageCount(), 16000u);
    // The last kRowLength bytes of page 1 hold the global map row; its first byte must mark a
    // reference map.
    EXPECT_EQ(file->read(1)[file->format().pageSize - jet::UsageMapWriter::kRowLength], jet::kUsageMapReference);
    const jet::UsageMap global = jet::UsageMap::global(*file);
    for (uint32_t p = 0; p < file->pageCount(); ++p)
        ASSERT_FALSE(global.contains(p)) << "page " << p << " is marked free";
    EXPECT_TRUE(global.contains(file->pageCount()));

    auto db = jet::Database::open(path);
    jet::TableScan scan = db->table("blobs").scan();
    size_t rows = 0;
    while (scan.next())
        EXPECT_EQ(scan.values()[1].asBytes().size(), 4000u) << ++rows;
}

// A table of many columns has a definition longer than a page: it is
// chained over continuation pages and reads back whole.
TEST(DatabaseWriter, WideTableDefinitionSpansPages)
{
    testsupport::TempDir dir;
    const auto path = dir.path() / "ancha.mdb";
    // Two hundred columns with long names, alternating Text(10) and Long, make a table definition
    // too long for one page.
    NewTable t{"ancha", {}, {}};
    for (int i = 0; i < 200; ++i)
        t.columns.push_back(column("columna_de_nombre_largo_" + std::to_string(i),
                                   i % 2 ? ColumnType::Long : ColumnType::Text, 10));
    std::vector<Value> row;
    for (int i = 0; i < 200; ++i)
        row.push_back(i % 2 ? Value::longInt(i) : Value::text("v" + std::to_string(i)));
    {
        auto db = jet::DatabaseWriter::create(path);
        db->addTable(t).insert(row);
        db->finish();
    }
    auto db = jet::Database::open(path);
    const jet::TableDef& def = *db->tableDef("ancha");
    // The definition spans at least three pages.
    EXPECT_GE(def.tdefPages.size(), 3u);
    ASSERT_EQ(def.columns.size(), 200u);
    EXPECT_EQ(def.columns[199].name, "columna_de_nombre_largo_199");
    jet::TableScan scan = db->table("ancha").scan();
    ASSERT_TRUE(scan.next());
    EXPECT_EQ(scan.values(), row);
    if (testsupport::haveProgram("mdb-export")) {
        const auto rows = testsupport::mdbExport(path, "ancha");
        ASSERT_EQ(rows.size(), 2u);
        // In the exported row, the even column 198 holds the text "v198", and the odd column 199
        // holds the number 199.
        EXPECT_EQ(rows[1][198], "v198");
        EXPECT_EQ(rows[1][199], "199");
    }
}

}  // namespace
