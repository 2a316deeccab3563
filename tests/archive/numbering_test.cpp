// The next archive number, from archive lists built on disk.
#include "archive/archive_store.h"
#include "tests/archive/archive_fixture.h"

using archive::ArchiveList;
using namespace archivetest;

namespace {

struct NumberingCase {
    std::vector<std::string> archives;  // folders holding a clients file
    std::string next;
    std::vector<std::string> leftovers = {};  // folders without one
    std::vector<std::string> files = {};      // plain files of the folder
};

TEST(NextArchiveNumber, IsOneMoreThanTheHighestAllDigitNameWithTwoDigitsAtLeast)
{
    const std::vector<NumberingCase> cases = {
        {{}, "01"},
        {{"01", "07"}, "08"},
        {{"09"}, "10"},
        {{"7"}, "08"},
        {{"008"}, "09"},
        {{"98", "99"}, "100"},
        {{"99", "100"}, "101"},      // "100" sorts before "99" and "11"
        {{"100", "11", "12"}, "101"},
        {{"07", "copia"}, "08"},     // the letter-named entry is the last
        {{"copia"}, "01"},
        {{"1a", "05"}, "06"},
        {{"999"}, "1000"},
        {{"99999999999999999999"}, "100000000000000000000"},
        // What is on disk counts too, archive or not.
        {{"01", "05"}, "07", {"06"}},
        {{}, "04", {"03", "copia"}},
        {{"07"}, "08", {"3", ".09"}},
        {{"02"}, "13", {}, {"12", "99.mdb"}},
    };
    for (const auto& row : cases) {
        testsupport::TempDir holder;
        for (const auto& name : row.archives)
            makeArchive(holder.path(), name, "CLIENTES.MDB");
        for (const auto& name : row.leftovers) {
            fs::create_directory(holder.path() / name);
            writeFile(holder.path() / name / "NOTAS.MDB");
        }
        for (const auto& name : row.files)
            writeFile(holder.path() / name);
        ArchiveList list;
        list.rebuild(holder.path());
        ASSERT_EQ(list.count(), static_cast<int>(row.archives.size()));

        EXPECT_EQ(archive::nextArchiveNumber(holder.path(), list), row.next) << ::testing::PrintToString(row.archives);
        // Numbering moves the selection to the last entry, as creation does.
        EXPECT_EQ(list.selectedIndex(), list.count() - 1);
        EXPECT_EQ(list.selectedText(), list.count() ? list.text(list.count() - 1) : "");
    }
}

}  // namespace
