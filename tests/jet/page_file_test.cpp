// PageFile: reads served from its read-ahead windows are the file's bytes,
// also while two readers take their pages in turn and pages they read ahead
// are written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jet/storage/page_file.h"
#include "jet/write/db_writer.h"
#include "tests/support/testdata.h"

namespace {

// A file of a few hundred pages: one table of numbered rows.
void writeFile(const std::filesystem::path& path)
{
    auto db = jet::DatabaseWriter::create(path);
    jet::NewTable table;
    table.name = "filas";
    table.columns = {{"n", jet::ColumnType::Long}, {"texto", jet::ColumnType::Text, 200}};
    jet::TableWriter& t = db->addTable(table);
    for (int i = 0; i < 20000; ++i)
        t.insert(std::vector<jet::Value>{jet::Value::longInt(i), jet::Value::text(std::string(120, char('a' + i % 26)))});
    db->finish();
}

}  // namespace

TEST(PageFile, ReadersInTurnSeeEveryWriteToPagesTheyReadAhead)
{
    testsupport::TempDir dir;
    const auto path = dir.path() / "p.mdb";
    writeFile(path);
    auto file = jet::PageFile::open(path, jet::OpenMode::ReadWrite);
    const uint32_t size = file->pageSize();
    ASSERT_GT(file->pageCount(), 300u);

    // What each page holds: as read one by one from a fresh file.
    std::vector<std::vector<uint8_t>> expected(file->pageCount());
    {
        auto reference = jet::PageFile::open(path, jet::OpenMode::ReadOnly);
        for (uint32_t p = 1; p < reference->pageCount(); p += 2)  // never two in a row: no window
            expected[p] = reference->read(p);
        for (uint32_t p = 2; p < reference->pageCount(); p += 2)
            expected[p] = reference->read(p);
    }

    // Two readers in turn, each going through its pages in order (each gets
    // a window); pages of both windows, and of the stretch past them, are
    // written while they read.
    const uint32_t a = 5, b = 150, steps = 140;
    for (uint32_t i = 0; i < steps; ++i) {
        if (i == 10 || i == 70) {
            for (const uint32_t page : {a + i + 5, b + i + 30, a + i + 64}) {
                std::vector<uint8_t> bytes(size, uint8_t(page * 7 + i));
                file->write(page, bytes);
                expected[page] = bytes;
            }
        }
        EXPECT_EQ(file->read(a + i), expected[a + i]) << "page " << a + i;
        EXPECT_EQ(file->read(b + i), expected[b + i]) << "page " << b + i;
    }
}
