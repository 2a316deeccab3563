// Whole-row deletion on copies of the real files: for every table that has
// indexes, rows are deleted (d) one at a time, the rows that stand first and
// last on index pages, (a) by a date condition, (c) every other row through
// a recordset as the purge does it, and (b) all the rest through
// `jet-tool delete`; and, on a second copy, (b) every row at once. After each step the index checker finds nothing wrong
// and three other readers see exactly the rows expected: mdb-count the
// stored count, mdb-export the rows, mdb-reader the rows and their keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "jet/check.h"
#include "jet/database.h"
#include "jet/delete/deleted_rows.h"
#include "jet/format/error.h"
#include "jet/index/index.h"
#include "jet/query/lookup_tables.h"
#include "jet/query/recordset.h"
#include "jet/query/session.h"
#include "jet/table/relationships.h"
#include "jet/table/table_scan.h"
#include "tests/jet/index_test_support.h"
#include "tests/jet/oracles.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

// Rows deleted one by one arrive out of page order; without values they are
// sorted as row pointers, long lists by radix: every page bit and the slot
// byte must count, and duplicates of a digit must keep their place.
TEST(DeletedRowsOrder, ShortAndLongListsSortIntoPageOrder)
{
    std::mt19937 random(7);
    for (const size_t count : {size_t{50}, size_t{20000}}) {
        jet::DeletedRows rows;
        for (size_t i = 0; i < count; ++i)
            rows.ids.push_back(jet::RowId{static_cast<uint32_t>(random() % 0xFFFFFF), static_cast<uint8_t>(random())});
        rows.ids.push_back(jet::RowId{0xFFFFFF, 255});
        rows.ids.push_back(jet::RowId{1, 0});
        std::vector<jet::RowId> expected(rows.ids.begin(), rows.ids.end());
        std::sort(expected.begin(), expected.end());
        rows.sortByRow();
        EXPECT_EQ(std::vector<jet::RowId>(rows.ids.begin(), rows.ids.end()), expected) << count;
    }
}

// Rows close together (a unit's lines, handed over interleaved) sort through
// a bitmap of their span: the span's first and last row and every slot byte
// must come back, and a row listed twice must keep both copies.
TEST(DeletedRowsOrder, CloseRowsSortIntoPageOrderWithCopiesKept)
{
    for (const bool withCopy : {false, true}) {
        jet::DeletedRows rows;
        // Five interleaved runs over pages 5000..5999, every slot 0..39.
        for (uint32_t i = 0; i < 200 * 40; ++i)
            for (uint32_t run = 0; run < 5; ++run)
                rows.ids.push_back(jet::RowId{5000 + run * 200 + i / 40, static_cast<uint8_t>(39 - i % 40)});
        if (withCopy)
            rows.ids.push_back(jet::RowId{5300, 7});
        std::vector<jet::RowId> expected(rows.ids.begin(), rows.ids.end());
        std::sort(expected.begin(), expected.end());
        rows.sortByRow();
        EXPECT_EQ(std::vector<jet::RowId>(rows.ids.begin(), rows.ids.end()), expected) << withCopy;
    }
}

std::string bracket(const std::string& name) { return "[" + name + "]"; }

std::vector<std::string> checkProblems(const fs::path& file)
{
    auto db = jet::Database::open(file);
    return jet::checkDatabase(*db).problems;
}

// The table's rows as our engine reads them: RowId -> values.
std::map<jet::RowId, std::vector<jet::Value>> liveRows(jet::Database& db, const std::string& table)
{
    std::map<jet::RowId, std::vector<jet::Value>> rows;
    jet::TableScan scan(db.pageFile(), db.tableDef(table));
    while (scan.next())
        rows.emplace(scan.rowId(), scan.values());
    return rows;
}

// Columns that identify rows in the oracles' output: the primary key's, else
// the first index's whose types print alike in both readers, else every
// such column.
std::vector<size_t> keyColumns(const jet::TableDef& table)
{
    auto printable = [&](size_t position) { return oracles::readerPrintsAlike(table.columns[position].type); };
    std::vector<const jet::RealIndexDef*> candidates;
    for (const jet::LogicalIndexDef& logical : table.logicalIndexes)
        if (logical.isPrimaryKey())
            candidates.push_back(table.realIndex(logical.realIndex));
    for (const jet::RealIndexDef& real : table.realIndexes)
        candidates.push_back(&real);
    for (const jet::RealIndexDef* real : candidates) {
        std::vector<size_t> positions;
        for (const jet::IndexColumn& column : real->columns)
            positions.push_back(*table.columnIndexByNumber(column.columnNumber));
        if (std::all_of(positions.begin(), positions.end(), printable))
            return positions;
    }
    std::vector<size_t> positions;
    for (size_t i = 0; i < table.columns.size(); ++i)
        if (printable(i))
            positions.push_back(i);
    return positions;
}

// A date column of the table and a cutoff that leaves rows on both sides.
std::optional<std::pair<std::string, jet::CivilDateTime>> dateCut(const jet::TableDef& table,
                                                                  const std::map<jet::RowId, std::vector<jet::Value>>& rows)
{
    for (size_t c = 0; c < table.columns.size(); ++c) {
        if (table.columns[c].type != jet::ColumnType::DateTime)
            continue;
        std::vector<double> days;
        for (const auto& [id, values] : rows)
            if (!values[c].isNull())
                days.push_back(values[c].asDouble());
        std::sort(days.begin(), days.end());
        if (days.size() < 2 || days.front() == days.back())
            continue;
        jet::CivilDateTime cut = jet::fromJetDate(days[days.size() / 2]);
        if (cut.year < 1000 || cut.year > 9999)
            continue;
        cut.hour = cut.minute = cut.second = 0;
        return std::make_pair(table.columns[c].name, cut);
    }
    return std::nullopt;
}

// The rows whose entries stand first and last on the first, a middle and the
// last leaf page of each index of the table.
std::vector<jet::RowId> pageEdgeRows(jet::Database& db, const jet::TableDef& table)
{
    std::set<jet::RowId> rows;
    for (const jet::RealIndexDef& index : table.realIndexes) {
        std::vector<std::pair<jet::RowId, jet::RowId>> leaves;
        jet::IndexTree(db.pageFile(), table, index).forEachLeaf([&](uint32_t, const jet::IndexPage& page) {
            if (!page.entries.empty())
                leaves.emplace_back(page.entries.front().row, page.entries.back().row);
            return true;
        });
        if (leaves.empty())
            continue;
        for (size_t at : {size_t{0}, leaves.size() / 2, leaves.size() - 1}) {
            rows.insert(leaves[at].first);
            rows.insert(leaves[at].second);
        }
    }
    return {rows.begin(), rows.end()};
}

class TableDeletion {
public:
    TableDeletion(const fs::path& original, const std::string& table, const fs::path& folder)
        : table_(table), work_(folder / original.filename()), folder_(folder)
    {
        fs::copy_file(original, work_);
    }

    const fs::path& file() const { return work_; }

    // Deletes every row of the tables whose rows refer to this one's through
    // relationships that refuse, so that its own rows can go.
    void clearReferringTables()
    {
        auto db = jet::Database::open(work_, jet::OpenMode::ReadWrite);
        jet::Session session(*db);
        std::set<uint32_t> cleared;
        std::function<void(uint32_t)> clear = [&](uint32_t page) {
            const auto def = db->tableDefAt(page);
            auto tableAt = [&](uint32_t p) -> const jet::TableDef& { return *db->tableDefAt(p); };
            for (const jet::Relationship& r : jet::referencesTo(*def, db->path(), tableAt)) {
                if (r.onDelete != jet::OnDelete::Refuse || r.referencingTable == page ||
                    !cleared.insert(r.referencingTable).second)
                    continue;
                clear(r.referencingTable);
                session.deleteRows("select * from " + bracket(db->tableDefAt(r.referencingTable)->name));
            }
        };
        clear(db->tableDef(table_)->tdefPage);
    }

    void start()
    {
        auto db = jet::Database::open(work_);
        const auto def = db->tableDef(table_);
        keyPositions_ = keyColumns(*def);
        ASSERT_FALSE(keyPositions_.empty()) << table_;
        for (size_t p : keyPositions_)
            keyNames_.push_back(def->columns[p].name);
        for (const auto& [id, values] : liveRows(*db, table_))
            keys_.push_back(keyOf(values));
        snapshot("start");
    }

    std::vector<std::string>& keys() { return keys_; }

    std::string keyOf(const std::vector<jet::Value>& values) const
    {
        std::string key = "[";
        for (size_t i = 0; i < keyPositions_.size(); ++i)
            key += (i ? "," : "") + *oracles::readerJson(values[keyPositions_[i]]);
        return key + "]";
    }

    void forget(const std::vector<std::string>& deletedKeys)
    {
        auto left = oracles::minus(keys_, deletedKeys);
        ASSERT_TRUE(left) << "a deleted row was not expected to be there";
        keys_ = *left;
    }

    // Checks the file as it is now and keeps a copy for mdb-reader.
    void snapshot(const std::string& step, std::optional<std::pair<std::string, std::string>> dropDateLe = {})
    {
        SCOPED_TRACE(table_ + ": after " + step);
        EXPECT_EQ(checkProblems(work_), std::vector<std::string>{});
        const auto tool = testsupport::runCommand(oracles::shellQuote((testsupport::toolPath("jet-tool")).string()) +
                                                  " check " + oracles::shellQuote(work_.string()));
        EXPECT_EQ(indextest::withoutWarnings(tool.out), "ok\n") << tool.out;
        if (oracles::haveMdbTools()) {
            EXPECT_EQ(oracles::mdbCount(work_, table_), static_cast<long>(keys_.size()));
            const auto rows = oracles::mdbExport(work_, table_);
            ASSERT_TRUE(rows);
            EXPECT_EQ(rows->size(), keys_.size());
            if (!exported_.empty()) {
                EXPECT_TRUE(oracles::minus(exported_, *rows)) << "mdb-export shows a row that was not there before";
            }
            exported_ = *rows;
        }
        const fs::path copy = folder_ / (std::to_string(steps_.size()) + "-" + work_.filename().string());
        fs::copy_file(work_, copy);
        Step s{step, copy, keys_, {}};
        if (dropDateLe && !steps_.empty())
            s.dropDateLe = dropDateLe;
        steps_.push_back(std::move(s));
    }

    // What mdb-reader must show after each step, for one batch run.
    void addReaderRequests(std::vector<oracles::ReaderRequest>& requests) const
    {
        for (size_t i = 0; i < steps_.size(); ++i) {
            requests.push_back({steps_[i].file, table_, {}, {}});
            requests.push_back({steps_[i].file, table_, keyNames_, {}});
            if (steps_[i].dropDateLe)
                requests.push_back({steps_[i - 1].file, table_, {}, steps_[i].dropDateLe});
        }
    }

    // Checks the answers to addReaderRequests, consuming them from `at`.
    void checkReader(const std::vector<std::optional<oracles::ReaderDump>>& dumps, size_t& at) const
    {
        std::optional<oracles::ReaderDump> previous;
        for (const Step& step : steps_) {
            SCOPED_TRACE(table_ + ": mdb-reader after " + step.name);
            const auto& full = dumps.at(at++);
            const auto& keyed = dumps.at(at++);
            ASSERT_TRUE(full && keyed);
            EXPECT_EQ(full->storedCount, static_cast<long>(step.keys.size()));
            EXPECT_EQ(oracles::sorted(keyed->rows), oracles::sorted(step.keys));
            if (previous) {
                EXPECT_TRUE(oracles::minus(previous->rows, full->rows)) << "a row appeared";
            }
            if (step.dropDateLe) {
                const auto& expected = dumps.at(at++);
                ASSERT_TRUE(expected);
                EXPECT_EQ(oracles::sorted(full->rows), oracles::sorted(expected->rows));
            }
            previous = full;
        }
    }

private:
    struct Step {
        std::string name;
        fs::path file;
        std::vector<std::string> keys;
        std::optional<std::pair<std::string, std::string>> dropDateLe;
    };

    std::string table_;
    fs::path work_;
    fs::path folder_;
    std::vector<size_t> keyPositions_;
    std::vector<std::string> keyNames_;
    std::vector<std::string> keys_;      // keys of the rows expected now
    std::vector<std::string> exported_;  // mdb-export's rows at the last step
    std::vector<Step> steps_;
};

std::string allOf(const std::string& table) { return "select * from " + bracket(table); }

// (a) by a date condition that leaves rows on both sides
void deleteByDate(TableDeletion& t, const std::string& table)
{
    auto db = jet::Database::open(t.file(), jet::OpenMode::ReadWrite);
    jet::Session session(*db);
    const auto def = db->tableDef(table);
    const auto rows = liveRows(*db, table);
    const auto cut = dateCut(*def, rows);
    if (!cut)
        return;
    const auto& [column, day] = *cut;
    const std::string statement = allOf(table) + " where " + bracket(column) + " <= #" + std::to_string(day.month) +
                                  "/" + std::to_string(day.day) + "/" + std::to_string(day.year) + "#";
    std::vector<std::string> deleted;
    const size_t c = static_cast<size_t>(def->findColumn(column) - def->columns.data());
    for (const auto& [id, values] : rows)
        if (!values[c].isNull() && values[c].asDouble() < jet::toJetDate(day) + 1e-9)
            deleted.push_back(t.keyOf(values));
    EXPECT_EQ(session.deleteRows(statement), deleted.size()) << statement;
    EXPECT_EQ(session.countRows(statement), 0u) << statement;
    db.reset();
    t.forget(deleted);
    char iso[16];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", day.year, day.month, day.day);
    t.snapshot("(a) " + statement, std::make_pair(column, std::string(iso)));
}

// (c) every other row, through a recordset
void deleteEveryOtherRow(TableDeletion& t, const std::string& table)
{
    auto db = jet::Database::open(t.file(), jet::OpenMode::ReadWrite);
    jet::Session session(*db);
    auto rs = session.openRecordset(allOf(table));
    std::vector<std::string> deleted;
    if (!(rs->eof() && rs->bof())) {
        rs->moveFirst();
        while (!rs->eof()) {
            deleted.push_back(t.keyOf(rs->values()));
            rs->deleteCurrent();
            rs->moveNext();
            if (!rs->eof())
                rs->moveNext();
        }
    }
    EXPECT_TRUE(rs->eof());
    rs.reset();
    db.reset();
    t.forget(deleted);
    t.snapshot("(c) every other row");
}

// (d) single rows standing first and last on index pages, one at a time
void deletePageEdges(TableDeletion& t, const std::string& table)
{
    auto db = jet::Database::open(t.file(), jet::OpenMode::ReadWrite);
    jet::Session session(*db);
    const auto def = db->tableDef(table);
    std::vector<std::string> deleted;
    for (jet::RowId id : pageEdgeRows(*db, *def)) {
        const auto values = db->table(table).readRow(id);
        ASSERT_TRUE(values);
        session.deleteRow(def, id);
        deleted.push_back(t.keyOf(*values));
        EXPECT_EQ(jet::checkDatabase(*db).problems, std::vector<std::string>{})
            << "after deleting row " << id.page << ":" << int(id.row);
    }
    db.reset();
    t.forget(deleted);
    t.snapshot("(d) first and last rows of index pages");
}

// (b) every row, through jet-tool
void deleteEveryRow(TableDeletion& t, const std::string& table)
{
    const auto r = testsupport::runCommand(oracles::shellQuote((testsupport::toolPath("jet-tool")).string()) +
                                           " delete " + oracles::shellQuote(t.file().string()) + " " +
                                           oracles::shellQuote(allOf(table)) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, std::to_string(t.keys().size()) + "\n");
    t.forget(t.keys());
    auto db = jet::Database::open(t.file());
    jet::Session session(*db);
    EXPECT_EQ(session.countRows(allOf(table)), 0u);
    EXPECT_EQ(db->tableDef(table)->rowCount, 0u);
    db.reset();
    t.snapshot("(b) every row");
}

class DeletionOnRealFile : public testing::TestWithParam<std::string> {};

TEST_P(DeletionOnRealFile, EveryIndexedTableEveryWay)
{
    REQUIRE_JET_TESTDATA(dir);
    const fs::path original = dir / GetParam();
    std::vector<std::string> tables;
    {
        auto db = jet::Database::open(original);
        for (const std::string& name : db->tableNames())
            if (!db->tableDef(name)->realIndexes.empty())
                tables.push_back(name);
    }
    if (tables.empty())
        GTEST_SKIP() << "no table with indexes";

    testsupport::TempDir tmp;
    std::vector<std::unique_ptr<TableDeletion>> runs;
    auto begin = [&](const std::string& table) -> TableDeletion& {
        const fs::path folder = tmp.path() / std::to_string(runs.size());
        fs::create_directory(folder);
        runs.push_back(std::make_unique<TableDeletion>(original, table, folder));
        runs.back()->clearReferringTables();
        runs.back()->start();
        return *runs.back();
    };
    for (const std::string& table : tables) {
        SCOPED_TRACE(table);
        // Single rows while the pages are as Access wrote them, then by
        // date, every other row, and what is left.
        TableDeletion& stepwise = begin(table);
        deletePageEdges(stepwise, table);
        deleteByDate(stepwise, table);
        deleteEveryOtherRow(stepwise, table);
        deleteEveryRow(stepwise, table);
        // Every row at once, from a full table.
        deleteEveryRow(begin(table), table);
    }
    if (!oracles::haveMdbReader()) {
        std::cerr << "mdb-reader not installed (npm ci in tests/oracle): its checks are left out\n";
        return;
    }
    std::vector<oracles::ReaderRequest> requests;
    for (const auto& run : runs)
        run->addReaderRequests(requests);
    const auto dumps = oracles::mdbReader(requests);
    size_t at = 0;
    for (const auto& run : runs)
        run->checkReader(dumps, at);
}

std::vector<std::string> testFileNames()
{
    std::vector<std::string> names;
    for (const fs::path& file : testsupport::jetTestFiles())
        names.push_back(file.filename().string());
    return names;
}

INSTANTIATE_TEST_SUITE_P(RealFiles, DeletionOnRealFile, testing::ValuesIn(testFileNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(0, info.param.rfind('.'));
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DeletionOnRealFile);

}  // namespace

namespace {

// Orders -> Order Details cascades deletes in nwind. Deleting orders by date
// takes their lines with them; the purge's own invoice loop (lines first,
// found by equality, then the order) leaves the same file contents.
TEST(Relationships, CascadeAndThePurgeInvoiceLoopLeaveTheSameRows)
{
    REQUIRE_JET_TESTDATA(dir);
    testsupport::TempDir tmp;
    const fs::path cascaded = tmp.path() / "cascaded.mdb";
    const fs::path looped = tmp.path() / "looped.mdb";
    fs::copy_file(dir / "nwind.mdb", cascaded);
    fs::copy_file(dir / "nwind.mdb", looped);
    const std::string orders = "Select * from Orders where OrderDate <= #6-30-95#";

    size_t ordersDeleted = 0;
    {
        auto db = jet::Database::open(cascaded, jet::OpenMode::ReadWrite);
        jet::Session session(*db);
        const size_t linesBefore = session.countRows("select * from [Order Details]");
        ordersDeleted = session.deleteRows(orders);
        EXPECT_GT(ordersDeleted, 100u);
        EXPECT_LT(session.countRows("select * from [Order Details]"), linesBefore);
        EXPECT_EQ(jet::checkDatabase(*db).problems, std::vector<std::string>{});
    }
    {
        auto db = jet::Database::open(looped, jet::OpenMode::ReadWrite);
        jet::Session session(*db);
        auto invoices = session.openRecordset(orders);
        size_t n = 0;
        if (!(invoices->eof() && invoices->bof())) {
            invoices->moveFirst();
            while (!invoices->eof()) {
                const std::string number = std::to_string(invoices->field("OrderID").asInt());
                auto lines = session.openRecordset("Select * from [Order Details] where OrderID = '" + number + "'");
                EXPECT_GT(lines->selectedCount(), 0u) << number;
                if (!(lines->eof() && lines->bof())) {
                    lines->moveFirst();
                    while (!lines->eof()) {
                        lines->deleteCurrent();
                        if (!lines->eof())
                            lines->moveNext();
                    }
                }
                invoices->deleteCurrent();
                ++n;
                if (!invoices->eof())
                    invoices->moveNext();
            }
        }
        EXPECT_EQ(n, ordersDeleted);
        EXPECT_EQ(session.lookupTables().builtCount(), 0u) << "the lines found through the table's index on OrderID";
    }
    EXPECT_EQ(checkProblems(looped), std::vector<std::string>{});
    for (const char* table : {"Orders", "Order Details"}) {
        if (oracles::haveMdbTools()) {
            EXPECT_EQ(oracles::mdbCount(cascaded, table), oracles::mdbCount(looped, table));
            EXPECT_EQ(oracles::sorted(*oracles::mdbExport(cascaded, table)),
                      oracles::sorted(*oracles::mdbExport(looped, table)));
        }
    }
    if (!oracles::haveMdbReader())
        return;
    // Independently of our engine: the lines left are exactly those of the
    // orders mdb-reader sees dated after the cutoff.
    const auto dumps = oracles::mdbReader({
        {dir / "nwind.mdb", "Orders", {"OrderID"}, std::make_pair(std::string("OrderDate"), std::string("1995-06-30"))},
        {dir / "nwind.mdb", "Order Details", {"OrderID", "ProductID"}, {}},
        {cascaded, "Order Details", {"OrderID", "ProductID"}, {}},
        {cascaded, "Orders", {"OrderID"}, {}},
    });
    ASSERT_TRUE(dumps[0] && dumps[1] && dumps[2] && dumps[3]);
    std::set<std::string> keptOrders;
    for (const std::string& row : dumps[0]->rows)
        keptOrders.insert(row.substr(1, row.size() - 2));
    std::vector<std::string> expectedLines;
    for (const std::string& row : dumps[1]->rows)
        if (keptOrders.count(row.substr(1, row.find(',') - 1)))
            expectedLines.push_back(row);
    EXPECT_EQ(oracles::sorted(dumps[2]->rows), oracles::sorted(expectedLines));
    EXPECT_EQ(oracles::sorted(dumps[3]->rows), oracles::sorted(dumps[0]->rows));
}

}  // namespace
