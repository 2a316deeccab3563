// The index keys our writer stores equal the keys Access stored for the
// same values: every index of every Jet 4 test file is rebuilt in a new
// database from the rows of its table, and each row's entry is compared
// with Access's entry for the same row. Jet's own catalog index (ParentId,
// Name) is compared with the one of the empty database Jet made.
#include <gtest/gtest.h>

#include <map>

#include "jet/database.h"
#include "jet/format/error.h"
#include "jet/index/index.h"
#include "jet/write/db_writer.h"
#include "tests/support/testdata.h"

namespace {

using KeysByRow = std::map<jet::RowId, std::vector<uint8_t>>;

// Walks the whole index tree and maps each row to its key; if two entries named one row, the later
// one would win.
KeysByRow keysOf(const jet::PageFile& file, const jet::TableDef& def, const jet::RealIndexDef& real)
{
    KeysByRow keys;
    for (const jet::IndexEntry& e : jet::IndexTree(file, def, real).entries())
        keys[e.row] = e.key;
    return keys;
}

using testsupport::hex;

// Indexes that touch a Memo, Ole or Numeric column are skipped rather than rebuilt.
bool writable(jet::ColumnType t)
{
    return t != jet::ColumnType::Memo && t != jet::ColumnType::Ole && t != jet::ColumnType::Numeric;
}

TEST(AccessKeys, KeysWeWriteEqualTheKeysAccessWrote)
{
    REQUIRE_JET_TESTDATA(data);
    testsupport::TempDir dir;
    size_t compared = 0;
    size_t textKeys = 0;
    for (const auto& path : testsupport::jetTestFiles()) {
        auto source = jet::Database::open(path);
        if (source->format().version != jet::JetVersion::Jet4)
            continue;  // our writer writes Jet 4; Jet 3 keys use another collation
        for (const std::string& tableName : source->tableNames()) {
            const jet::TableDef& def = *source->tableDef(tableName);
            for (const jet::RealIndexDef& real : def.realIndexes) {
                SCOPED_TRACE(path.filename().string() + " / " + tableName + " / real index " +
                             std::to_string(real.number));
                // The index's columns, as a table of their own.
                jet::NewTable copy;
                copy.name = "copia";
                jet::NewIndex index;
                index.name = "indice";
                // Uniqueness and null handling are copied so the writer builds the same kind of
                // index.
                index.unique = real.isUnique();
                index.ignoreNulls = real.ignoresNulls();
                std::vector<size_t> positions;
                bool text = false;
                bool ok = true;
                for (const jet::IndexColumn& ic : real.columns) {
                    // Index columns name table columns by number, not by position, so the position
                    // is looked up.
                    const auto pos = def.columnIndexByNumber(ic.columnNumber);
                    ASSERT_TRUE(pos.has_value());
                    const jet::ColumnDef& c = def.columns[*pos];
                    ok = ok && writable(c.type);
                    text = text || c.type == jet::ColumnType::Text;
                    jet::NewColumn nc;
                    nc.name = c.name;
                    nc.type = c.type;
                    // Half the source length, but at least 1, becomes maxChars: a length of 100
                    // gives 50, and a length of 1 gives 0 raised to 1.
                    nc.maxChars = uint16_t(std::max(1, c.length / 2));
                    copy.columns.push_back(nc);
                    index.columns.push_back({c.name, ic.ascending});
                    positions.push_back(*pos);
                }
                if (!ok)
                    continue;
                copy.indexes = {index};

                // compared numbers each copy, so every rebuilt index gets a file of its own.
                const auto target = dir.path() / ("copia" + std::to_string(compared) + ".mdb");
                std::vector<jet::RowId> theirRows;
                std::vector<jet::RowId> ourRows;
                {
                    auto writer = jet::DatabaseWriter::create(target);
                    jet::TableWriter& t = writer->addTable(copy);
                    jet::TableScan scan = source->table(tableName).scan();
                    while (scan.next()) {
                        std::vector<jet::Value> values;
                        for (size_t p : positions)
                            values.push_back(scan.values()[p]);
                        // theirRows and ourRows stay parallel: position i holds the same source
                        // row in both databases.
                        theirRows.push_back(scan.rowId());
                        ourRows.push_back(t.insert(values));
                    }
                    writer->finish();
                }
                auto ours = jet::Database::open(target);
                const jet::TableDef& ourDef = *ours->tableDef("copia");
                const KeysByRow theirKeys = keysOf(source->pageFile(), def, real);
                // The copy has exactly one index, so it is realIndexes[0].
                const KeysByRow ourKeys = keysOf(ours->pageFile(), ourDef, ourDef.realIndexes[0]);
                EXPECT_EQ(ourKeys.size(), theirKeys.size());
                for (size_t i = 0; i < theirRows.size(); ++i) {
                    const auto theirs = theirKeys.find(theirRows[i]);
                    const auto mine = ourKeys.find(ourRows[i]);
                    // A row left out of one index must be left out of the other too.
                    ASSERT_EQ(theirs == theirKeys.end(), mine == ourKeys.end()) << "row " << i;
                    if (theirs != theirKeys.end()) {
                        // Comparing hex strings makes a failure show the differing bytes.
                        EXPECT_EQ(hex(mine->second), hex(theirs->second)) << "row " << i;
                    }
                }
                ++compared;
                if (text)
                    textKeys += theirRows.size();
            }
        }
    }
    // These floors keep the test from passing while skipping nearly every index.
    EXPECT_GE(compared, 10u);
    EXPECT_GE(textKeys, 40u);
}

// Our catalog's (ParentId, Name) entries for Jet's fixed objects are those
// of the empty database Jet wrote itself.
TEST(AccessKeys, CatalogKeysEqualThoseOfJetsOwnEmptyDatabase)
{
    REQUIRE_JET_TESTDATA(data);
    testsupport::TempDir dir;
    const auto ourPath = dir.path() / "vacia.mdb";
    // A new database written without tables holds only the catalog objects the writer creates
    // itself.
    jet::DatabaseWriter::create(ourPath)->finish();

    auto keysByName = [](jet::Database& db) {
        const jet::TableDef& def = *db.tableDef("MSysObjects");
        const jet::RealIndexDef* parentName = nullptr;
        for (const auto& l : def.logicalIndexes)
            if (l.name == "ParentIdName")
                parentName = def.realIndex(l.realIndex);
        EXPECT_NE(parentName, nullptr);
        const KeysByRow keys = keysOf(db.pageFile(), def, *parentName);
        std::map<std::string, std::string> byName;
        const size_t name = def.findColumn("Name")->position;
        jet::TableScan scan(db.pageFile(), def);
        while (scan.next())
            byName[scan.values()[name].asText()] = hex(keys.at(scan.rowId()));
        return byName;
    };
    auto jets = jet::Database::open(data / "adox_jet4.mdb");
    auto ours = jet::Database::open(ourPath);
    const auto expected = keysByName(*jets);
    // Jet's empty database is expected to hold 8 catalog rows, and ours must match all of them by
    // name and key.
    EXPECT_EQ(expected.size(), 8u);
    EXPECT_EQ(keysByName(*ours), expected);
}

}  // namespace
