// Compaction after the program's purge: it commutes with the purge, and a
// purged CLIENTES.MDB shrinks to about the pages its live contents need.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>

#include "jet/compact/compact.h"
#include "jet/database.h"
#include "jet/export.h"
#include "jet/format/bytes.h"
#include "jet/index/index.h"
#include "jet/table/table_scan.h"
#include "jet/write/usage_map_writer.h"
#include "purge/data_sources.h"
#include "purge/purge.h"
#include "tests/support/testdata.h"
#include "tools/sample_data.h"

namespace fs = std::filesystem;

namespace {

// The sample's dates run from 2015 to the end of 2024.
const purge::Date kMiddle{2019, 12, 31};
const std::array<bool, 6> kAll = {true, true, true, true, true, true};

void purgeAll(const fs::path& folder) { purge::Purger(folder).purge(kAll, kMiddle); }

void compactAll(const fs::path& folder)
{
    for (const char* name : purge::kDatabaseNames)
        jet::compact(folder / name);
}

// jet::exportCsv of every table of the four databases, by file and table
// (written through `scratch`).
std::map<std::string, std::string> exports(const fs::path& folder, const fs::path& scratch)
{
    std::map<std::string, std::string> out;
    for (const char* name : purge::kDatabaseNames) {
        auto db = jet::Database::open(folder / name);
        for (const std::string& table : db->tableNames()) {
            std::FILE* csv = std::fopen(scratch.string().c_str(), "wb");
            if (csv == nullptr)
                throw std::runtime_error("cannot write " + scratch.string());
            jet::exportCsv(db->table(table), csv);
            std::fclose(csv);
            std::ifstream in(scratch, std::ios::binary);
            out[std::string(name) + "/" + table].assign(std::istreambuf_iterator<char>(in), {});
        }
    }
    return out;
}

TEST(CompactionAndPurge, CompactingBeforeOrAfterThePurgeLeavesTheSameTables)
{
    testsupport::TempDir tmp;
    const fs::path purgedFirst = tmp.path() / "purged-first";
    const fs::path compactedFirst = tmp.path() / "compacted-first";
    for (const fs::path& folder : {purgedFirst, compactedFirst}) {
        fs::create_directories(folder);
        sample::writeDatabases(folder, {.invoices = 800, .seed = 7});
    }
    const auto untouched = exports(purgedFirst, tmp.path() / "export.csv");

    purgeAll(purgedFirst);
    compactAll(purgedFirst);
    compactAll(compactedFirst);
    purgeAll(compactedFirst);

    const auto expected = exports(purgedFirst, tmp.path() / "export.csv");
    EXPECT_NE(expected, untouched) << "the purge deleted nothing";
    EXPECT_EQ(exports(compactedFirst, tmp.path() / "export.csv"), expected);
}

// The pages a dense repack of `file`'s live contents takes, worked out from
// the file (not from the compaction's own code):
//   - page 0 (header) and page 1 (global usage map);
//   - each table's definition pages, as stored (system tables included);
//   - per table, ceil(sum of (live row bytes + 2 for its slot) / usable
//     bytes of a data page), usable = page size - data page header - the
//     row count (Format::dataPage.rowTableOffset);
//   - per Memo / OLE column, its values not stored inline packed the same
//     way: each one row of its bytes + 2, or, longer than a page row, one
//     piece per page with a 4-byte next pointer and a slot each;
//   - per real index, ceil(entry bytes its leaves store (page capacity less
//     stored free space: the source's own prefix compression) / leaf
//     capacity) leaves at 100 % fill, and above them node levels at 100 %
//     fill, each node entry the leaves' average entry plus a 4-byte child;
//   - the usage maps: one Jet map row (UsageMapWriter::kRowLength + 2) for
//     each table's owned and free pages, each real index and each long-value
//     column's two, packed on data pages, plus a bitmap page per range of
//     (page size - 4) * 8 pages of a structure too wide for an inline row.
uint64_t densePages(const fs::path& file)
{
    auto db = jet::Database::open(file);
    const jet::Format& format = db->format();
    const uint64_t dataUsable = format.pageSize - format.dataPage.rowTableOffset;
    const uint64_t indexUsable = format.indexEntryAreaSize();
    const uint64_t bitmapReach = (format.pageSize - 4) * 8ull;
    auto pagesFor = [](uint64_t bytes, uint64_t perPage) { return (bytes + perPage - 1) / perPage; };

    uint64_t pages = 2;
    uint64_t mapRows = 0;
    uint64_t bitmapPages = 0;
    auto map = [&](uint64_t spanned) {
        ++mapRows;
        if (spanned > jet::UsageMapWriter::kInlineBitmapBytes * 8)
            bitmapPages += pagesFor(spanned, bitmapReach);
    };
    std::set<uint32_t> seen;
    for (const jet::CatalogEntry& entry : db->catalog().entries()) {
        if (!entry.isTable() || !seen.insert(entry.tdefPage()).second)
            continue;
        const jet::TableDef def = jet::TableDef::read(db->pageFile(), entry.tdefPage(), entry.name);
        pages += def.tdefPages.size();

        uint64_t rowBytes = 0;
        std::map<uint16_t, uint64_t> longValueBytes;
        std::vector<jet::RowCell> cells;
        jet::TableScan scan(db->pageFile(), def);
        while (scan.next()) {
            rowBytes += scan.rowBytes().size() + 2;
            scan.codec().cells(scan.rowBytes(), scan.rowId(), cells);
            for (size_t i = 0; i < def.columns.size(); ++i) {
                const jet::RowCell& cell = cells[i];
                if (!def.columns[i].isLongValue() || cell.kind != jet::RowCell::Kind::Bytes ||
                    (jet::loadU32(cell.bytes.data()) & jet::kLongValueInline) != 0)
                    continue;
                const uint64_t length = scan.longValues().read(cell.bytes, def.name, scan.rowId()).size();
                const uint64_t pieces = length + 2 <= dataUsable ? 0 : pagesFor(length, dataUsable - 6);
                longValueBytes[def.columns[i].number] += pieces == 0 ? length + 2 : length + 6 * pieces;
            }
        }
        const uint64_t dataPages = pagesFor(rowBytes, dataUsable);
        pages += dataPages;
        map(dataPages);
        map(0);
        for (const jet::ColumnUsageMaps& column : def.columnMaps) {
            const uint64_t lvalPages = pagesFor(longValueBytes[column.columnNumber], dataUsable);
            pages += lvalPages;
            map(lvalPages);
            map(0);
        }
        for (const jet::RealIndexDef& index : def.realIndexes) {
            uint64_t used = 0;
            uint64_t entries = 0;
            jet::IndexTree(db->pageFile(), def, index).forEachLeaf([&](uint32_t, const jet::IndexPage& leaf) {
                used += indexUsable - leaf.storedFreeSpace;
                entries += leaf.entries.size();
                return true;
            });
            uint64_t level = std::max<uint64_t>(1, pagesFor(used, indexUsable));
            uint64_t indexPages = level;
            if (level > 1) {
                const uint64_t fanout = indexUsable / (used / entries + 4);
                while (level > 1) {
                    level = pagesFor(level, fanout);
                    indexPages += level;
                }
            }
            pages += indexPages;
            map(indexPages);
        }
    }
    return pages + pagesFor(mapRows * (jet::UsageMapWriter::kRowLength + 2), dataUsable) + bitmapPages;
}

// A sample folder purged by the program (every category, the cutoff in the
// middle of its dates) leaves CLIENTES.MDB with most pages half empty; the
// compaction brings it within 10 % of a dense repack of what is left.
TEST(CompactionAndPurge, PurgedClientesEndsNearADenseRepack)
{
    testsupport::TempDir tmp;
    sample::writeDatabases(tmp.path(), {.invoices = 3000, .seed = 11});
    purgeAll(tmp.path());
    const fs::path clientes = tmp.path() / "CLIENTES.MDB";
    auto dense = densePages(clientes);
    const uint32_t pageSize = jet::Database::open(clientes)->format().pageSize;
    const jet::CompactResult result = jet::compact(clientes);
    const double after = double(result.bytesAfter) / pageSize;
    std::printf("  CLIENTES.MDB: %llu pages purged, %.0f compacted, %llu dense\n",
                static_cast<unsigned long long>(result.bytesBefore / pageSize), after,
                static_cast<unsigned long long>(dense));
    EXPECT_LT(result.bytesAfter, result.bytesBefore * 3 / 4) << "the purge left little to compact";
    EXPECT_LE(after, dense * 1.10);
    EXPECT_GE(after, dense * 0.90);
}

// The estimate the program asks before it offers a compaction: near what
// compacting then takes off each purged database, and next to nothing for
// a database just compacted. Nothing is written for it.
TEST(CompactionAndPurge, TheEstimateIsNearWhatCompactingTakesOff)
{
    testsupport::TempDir tmp;
    sample::writeDatabases(tmp.path(), {.invoices = 1500, .seed = 5});
    purgeAll(tmp.path());
    for (const char* name : purge::kDatabaseNames) {
        const fs::path file = tmp.path() / name;
        const auto before = fs::last_write_time(file);
        const jet::SpaceEstimate estimate = jet::estimateReclaimable(file);
        EXPECT_EQ(fs::last_write_time(file), before) << name;
        EXPECT_EQ(estimate.fileBytes, fs::file_size(file)) << name;
        const jet::CompactResult result = jet::compact(file);
        const double gained = double(result.bytesBefore - result.bytesAfter);
        std::printf("  %s: %llu bytes, estimate %llu, compaction took off %.0f\n", name,
                    static_cast<unsigned long long>(result.bytesBefore),
                    static_cast<unsigned long long>(estimate.reclaimableBytes), gained);
        const uint32_t pageSize = jet::Database::open(file)->format().pageSize;
        EXPECT_LE(double(estimate.reclaimableBytes), gained * 1.25 + 4.0 * pageSize) << name;
        EXPECT_GE(double(estimate.reclaimableBytes), gained * 0.75 - 4.0 * pageSize) << name;
        EXPECT_LE(jet::estimateReclaimable(file).reclaimableBytes, 4u * pageSize) << name << " once compacted";
    }
}

}  // namespace
