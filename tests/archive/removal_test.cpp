// Removing the archive an entry names.
#include "archive/archive_store.h"
#include "tests/archive/archive_fixture.h"

using archive::ArchiveError;
using archive::ArchiveList;
using archive::ArchiveOperation;
using namespace archivetest;

namespace {

// Fixture with three archives, "10", "100" and "copia", each holding the clients file, a notes
// file and a hidden file, so each folder starts with three entries; later counts of 3 rely on
// this.
class RemovalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // "10" is a prefix of "100", so a test can show that an entry resolves to its whole name
        // and not to a shorter archive name it begins with.
        for (const char* name : {"10", "100", "copia"}) {
            makeArchive(app, name, "CLIENTES.MDB");
            writeFile(app / name / "NOTAS.MDB");
            writeFile(app / name / ".oculto");
        }
    }
    // Lets the temporary folder be cleaned up after a test made "100" read-only.
    void TearDown() override
    {
        // The error_code overload keeps TearDown from throwing when "100" was already removed or
        // never made read-only.
        std::error_code ec;
        fs::permissions(app / "100", fs::perms::owner_all, fs::perm_options::add, ec);
    }

    // holder must be declared before app: members initialise in declaration order, and app binds
    // to the path holder owns.
    testsupport::TempDir holder;
    const fs::path& app = holder.path();
};

TEST_F(RemovalTest, RemovesTheFolderTheEntryNamesWithAllItsFiles)
{
    ArchiveList list;
    list.rebuild(app);
    ASSERT_EQ(list.count(), 3);
    // The entry of "100" begins with the name of archive "10".
    archive::removeArchive(app, "100 realizado el 23-01-2003");
    EXPECT_FALSE(fs::exists(app / "100"));
    // The hidden file of "10" still counts, so the removal of "100" touched no other folder.
    EXPECT_EQ(sortedNames(app / "10"), (std::vector<std::string>{".oculto", "CLIENTES.MDB", "NOTAS.MDB"}));

    archive::removeArchive(app, "copia realizado el 23-01-2003");
    EXPECT_FALSE(fs::exists(app / "copia"));
    list.rebuild(app);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.text(0), "10 realizado el 23-01-2003");
}

TEST_F(RemovalTest, EntryThatNamesNoArchiveFolderDeletesNothing)
{
    struct BadEntry {
        std::string text;
        ArchiveOperation operation;
    };
    // The first five entries are refused as RemoveFolder because their name part is empty,
    // missing, the parent, or a path. The well-formed name fails later, as ListFolder, when its
    // folder is read.
    const std::vector<BadEntry> entries = {
        {"", ArchiveOperation::RemoveFolder},
        {"10", ArchiveOperation::RemoveFolder},  // no " realizado el "
        {" realizado el 23-01-2003", ArchiveOperation::RemoveFolder},
        {".. realizado el 23-01-2003", ArchiveOperation::RemoveFolder},
        {"10/.. realizado el 23-01-2003", ArchiveOperation::RemoveFolder},
        {"55 realizado el 23-01-2003", ArchiveOperation::ListFolder},  // no such folder
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.text);
        try {
            archive::removeArchive(app, entry.text);
            ADD_FAILURE() << "no error";
        } catch (const ArchiveError& error) {
            EXPECT_EQ(error.operation(), entry.operation);
        }
    }
    EXPECT_EQ(sortedNames(app), (std::vector<std::string>{"10", "100", "copia"}));
    EXPECT_EQ(sortedNames(app / "10").size(), 3u);
}

TEST_F(RemovalTest, FileThatCannotBeDeletedStopsTheRemovalAndIsNamed)
{
    // Without write permission on "100", no file in it can be unlinked, though the folder itself
    // can still be read.
    fs::permissions(app / "100", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    {
        WithoutRootOverride permissionsBind;
        // Root ignores permission bits, so the test skips instead of passing without checking
        // anything.
        if (!permissionsBind.active())
            GTEST_SKIP() << "cannot make file permissions bind this root process";
        try {
            archive::removeArchive(app, "100 realizado el 23-01-2003");
            FAIL() << "no error";
        } catch (const ArchiveError& error) {
            EXPECT_EQ(error.operation(), ArchiveOperation::RemoveFile);
            EXPECT_EQ(error.path().parent_path(), app / "100");
            EXPECT_EQ(error.code(), std::errc::permission_denied);
        }
    }
    // All three files remain, so the first refused deletion ended the removal.
    EXPECT_EQ(sortedNames(app / "100").size(), 3u);
}

TEST_F(RemovalTest, SubfolderInsideKeepsTheFolderButItsFilesAreGone)
{
    fs::create_directory(app / "100" / "dentro");
    try {
        archive::removeArchive(app, "100 realizado el 23-01-2003");
        FAIL() << "no error";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(error.operation(), ArchiveOperation::RemoveFolder);
        EXPECT_EQ(error.path(), app / "100");
        EXPECT_EQ(error.code(), std::errc::directory_not_empty);
    }
    EXPECT_EQ(sortedNames(app / "100"), std::vector<std::string>{"dentro"});
    ArchiveList list;
    list.rebuild(app);
    // The folder "dentro" is left behind, but "100" no longer holds a clients file, so only "10"
    // and "copia" are listed.
    EXPECT_EQ(list.count(), 2);  // no clients file left, so no longer an archive
}

}  // namespace
