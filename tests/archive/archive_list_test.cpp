// Rebuilding the archive list from a real application folder.
#include "archive/archive_store.h"
#include "tests/archive/archive_fixture.h"

using archive::ArchiveList;
using namespace archivetest;

namespace {

// An application folder holding archives, look-alikes and odd entries.
class RebuildTest : public ::testing::Test {
protected:
    // Each folder made here tests one rule of the list: clients files in any letter case, names
    // that sort differently with and without case, a hidden folder, folders without a clients
    // file, plain files, and a folder whose date differs from its file's.
    void SetUp() override
    {
        makeArchive(app, "10", "clientes.mdb", 2003, 1, 23);
        makeArchive(app, "02", "clientes.mdb", 2004, 2, 5);
        makeArchive(app, "01", "CLIENTES.MDB", 2005, 3, 7);  // as creation stores it
        makeArchive(app, "08", "Clientes.mdb", 2006, 4, 9);
        makeArchive(app, "07", "CLIENTES.MDB", 2001, 1, 1);  // both names: the exact one counts
        makeArchive(app, "07", "clientes.mdb", 2007, 5, 11);
        makeArchive(app, "Zeta", "clientes.mdb", 2008, 6, 13);
        makeArchive(app, "copia", "clientes.mdb", 2009, 7, 15);
        makeArchive(app, ".oculto", "clientes.mdb");  // hidden folder
        fs::create_directory(app / "03");             // other databases, no clients file
        writeFile(app / "03" / "NOTAS.MDB");
        fs::create_directories(app / "06" / "clientes.mdb");  // a folder, not a file
        writeFile(app / "05");                                // a plain file named like an archive
        writeFile(app / "CLIENTES.MDB");                      // the live database
        // The folder's own date is not the entry's date.
        testsupport::setModifiedTime(app / "10", localNoon(2020, 12, 31));
    }

    testsupport::TempDir holder;
    const fs::path& app = holder.path();
};

// The expected order ignores case, so "copia" comes before "Zeta". "07" shows 11-05-2007 from its
// exact-case clients file, not 2001, and "10" shows its file's 23-01-2003, not the folder's 2020
// date. 03, 05, 06, .oculto and the live database give no entry.
TEST_F(RebuildTest, ListsEachArchiveSortedIgnoringCaseWithItsClientsFileDate)
{
    ArchiveList list;
    list.rebuild(app);

    const std::vector<std::string> expected = {
        "01 realizado el 07-03-2005", "02 realizado el 05-02-2004", "07 realizado el 11-05-2007",
        "08 realizado el 09-04-2006", "10 realizado el 23-01-2003", "copia realizado el 15-07-2009",
        "Zeta realizado el 13-06-2008",
    };
    std::vector<std::string> texts;
    for (int i = 0; i < list.count(); ++i)
        texts.push_back(list.text(i));
    EXPECT_EQ(texts, expected);
    // A fresh rebuild selects the first entry.
    EXPECT_EQ(list.selectedIndex(), 0);
    EXPECT_EQ(list.selectedText(), expected.front());
}

TEST_F(RebuildTest, FolderListHoldsEveryVisibleSubfolderInDirectoryOrder)
{
    ArchiveList list;
    list.rebuild(app);

    std::vector<std::string> expected;
    // Only the hidden folder and the plain file "05" are dropped. "03" and "06" have no clients
    // file but still count as folders, kept in stream order rather than sorted.
    for (const auto& name : directoryOrder(app)) {
        if (name.front() != '.' && fs::is_directory(app / name))
            expected.push_back(name);
    }
    ASSERT_EQ(expected.size(), 9u);  // 01 02 03 06 07 08 10 Zeta copia
    EXPECT_EQ(list.folders(), expected);
}

TEST_F(RebuildTest, RebuildReplacesEverythingAndIsRepeatable)
{
    ArchiveList list;
    list.rebuild(app);
    list.select(3);
    const int before = list.count();

    list.rebuild(app);
    EXPECT_EQ(list.count(), before);
    // Rebuilding drops the earlier select(3) and goes back to index 0.
    EXPECT_EQ(list.selectedIndex(), 0);
    ArchiveList again;
    again.rebuild(app);
    for (int i = 0; i < list.count(); ++i)
        EXPECT_EQ(list.text(i), again.text(i));
    EXPECT_EQ(list.folders(), again.folders());

    // Deleting folder 01 and only the clients file of 02 removes two entries, from 7 to 5, while
    // 02 stays a folder; the first entry is then 07.
    fs::remove_all(app / "01");
    fs::remove(app / "02" / "clientes.mdb");
    list.rebuild(app);
    EXPECT_EQ(list.count(), before - 2);
    EXPECT_EQ(list.selectedText(), "07 realizado el 11-05-2007");
}

TEST(Rebuild, FolderWithoutArchivesGivesEmptyListAndNoSelection)
{
    testsupport::TempDir holder;
    fs::create_directory(holder.path() / "01");
    writeFile(holder.path() / "01" / "NOTAS.MDB");
    ArchiveList list;
    list.rebuild(holder.path());
    EXPECT_EQ(list.count(), 0);
    // With no entries the selection is -1 and its text is empty, though the folder list still
    // holds "01".
    EXPECT_EQ(list.selectedIndex(), -1);
    EXPECT_EQ(list.selectedText(), "");
    EXPECT_EQ(list.folders(), std::vector<std::string>{"01"});
}

TEST(Rebuild, ThreeDigitArchiveSortsAmongTheOnes)
{
    testsupport::TempDir holder;
    for (const char* name : {"11", "100", "09"})
        makeArchive(holder.path(), name);
    ArchiveList list;
    list.rebuild(holder.path());
    ASSERT_EQ(list.count(), 3);
    // Names compare as text, not as numbers: "100" falls between "09" and "11" because its second
    // character '0' is less than '1'.
    EXPECT_EQ(archive::archiveNameOf(list.text(0)), "09");
    EXPECT_EQ(archive::archiveNameOf(list.text(1)), "100");
    EXPECT_EQ(archive::archiveNameOf(list.text(2)), "11");
}

TEST(Rebuild, UnreadableFolderIsAnErrorNamingItAndLeavesTheListEmpty)
{
    testsupport::TempDir holder;
    makeArchive(holder.path(), "01");
    const fs::path missing = holder.path() / "no-existe";
    ArchiveList list;
    list.rebuild(holder.path());
    ASSERT_EQ(list.count(), 1);
    try {
        // A failing rebuild empties the list it held before and reports ListFolder with the
        // missing path and its errno as a std::errc.
        list.rebuild(missing);
        FAIL() << "no error";
    } catch (const archive::ArchiveError& error) {
        EXPECT_EQ(error.operation(), archive::ArchiveOperation::ListFolder);
        EXPECT_EQ(error.path(), missing);
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.selectedIndex(), -1);
}

TEST(Select, AcceptsNoneAndRejectsIndexesOutsideTheList)
{
    testsupport::TempDir holder;
    makeArchive(holder.path(), "01");
    ArchiveList list;
    list.rebuild(holder.path());
    // -1 is accepted as no selection. With one entry, 1 and -2 are out of range for both select
    // and text.
    list.select(-1);
    EXPECT_EQ(list.selectedText(), "");
    EXPECT_THROW(list.select(1), std::out_of_range);
    EXPECT_THROW(list.select(-2), std::out_of_range);
    EXPECT_THROW(list.text(1), std::out_of_range);
}

}  // namespace
