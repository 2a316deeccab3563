#include "os/file.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <fstream>

#include "tests/support/testdata.h"

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& content = "datos")
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// A name found in the wrong letter case must be the same entry every time
// (the first in byte order), the exact name must win, and a name that is
// not there must not match a longer or shorter one.
TEST(FindIgnoringCase, PicksTheExactNameElseTheFirstMatchInByteOrder)
{
    testsupport::TempDir dir;
    for (const char* name : {"clientes.mdb", "Clientes.MDB", "NOTAS.MDB", "notas.mdb.bak"})
        writeFile(dir.path() / name);
    struct Case {
        const char* wanted;
        const char* found;  // nullptr: none
    };
    for (const Case& c : std::array<Case, 5>{{{"CLIENTES.MDB", "Clientes.MDB"},
                                             {"clientes.mdb", "clientes.mdb"},
                                             {"notas.mdb", "NOTAS.MDB"},
                                             {"NOTAS.MDB.BAK", "notas.mdb.bak"},
                                             {"notas.md", nullptr}}}) {
        const auto found = os::findIgnoringCase(dir.path(), c.wanted);
        if (c.found == nullptr)
            EXPECT_FALSE(found) << c.wanted;
        else
            EXPECT_EQ(found, dir.path() / c.found) << c.wanted;
    }
    EXPECT_FALSE(os::findIgnoringCase(dir.path() / "missing", "x.mdb"));
}

TEST(ProbeInUse, SeesAccessLockFileInAnyCaseAndAnotherWritersLock)
{
    testsupport::TempDir dir;
    const fs::path database = dir.path() / "CLIENTES.MDB";
    EXPECT_EQ(os::probeInUse(database), os::InUse::No);  // missing
    writeFile(database);
    EXPECT_EQ(os::probeInUse(database), os::InUse::No);

    os::File writer;
    ASSERT_EQ(os::File::open(database.string(), os::OpenMode::ReadWrite, writer), 0);
    ASSERT_EQ(writer.tryLockExclusive(), 0);
    EXPECT_EQ(os::probeInUse(database), os::InUse::ByAnotherWriter);
    os::File second;
    ASSERT_EQ(os::File::open(database.string(), os::OpenMode::ReadWrite, second), 0);
    EXPECT_EQ(second.tryLockExclusive(), EWOULDBLOCK);
    ASSERT_EQ(writer.close(), 0);

    writeFile(dir.path() / "clientes.LDB");
    fs::path lock;
    EXPECT_EQ(os::probeInUse(database, &lock), os::InUse::ByAccess);
    EXPECT_EQ(lock, dir.path() / "clientes.LDB");
}

TEST(File, ReadAtTellsTheEndOfTheFileFromAFullRead)
{
    testsupport::TempDir dir;
    const fs::path path = dir.path() / "f";
    writeFile(path, "0123456789");
    os::File file;
    ASSERT_EQ(os::File::open(path.string(), os::OpenMode::Read, file), 0);
    std::array<std::uint8_t, 4> out{};
    EXPECT_EQ(file.readAt(6, out), 0);
    EXPECT_EQ(out[3], '9');
    EXPECT_EQ(file.readAt(8, out), os::kEndOfFile);
    EXPECT_EQ(os::File::open((dir.path() / "none").string(), os::OpenMode::Read, file), ENOENT);
    EXPECT_EQ(os::File::open(path.string(), os::OpenMode::CreateNew, file), EEXIST);
}

// The fault seam is asked before the operation runs: a refused rename
// leaves both names as they were.
TEST(RenameWithoutReplacing, NeverReplacesAndHonoursTheSeam)
{
    testsupport::TempDir dir;
    const std::string from = (dir.path() / "a").string();
    const std::string to = (dir.path() / "b").string();
    writeFile(from, "new");
    writeFile(to, "old");
    const char* failed = "";
    EXPECT_EQ(os::renameWithoutReplacing(from, to, failed), EEXIST);
    fs::remove(to);

    struct RefuseAll : os::FileFaults {
        int before(os::FileOp, const std::string&) override { return EIO; }
    } refuse;
    os::FileFaults* previous = os::setFileFaults(&refuse);
    EXPECT_EQ(os::renameWithoutReplacing(from, to, failed), EIO);
    os::setFileFaults(previous);
    EXPECT_TRUE(fs::exists(from));
    EXPECT_FALSE(fs::exists(to));

    EXPECT_EQ(os::renameWithoutReplacing(from, to, failed), 0);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_TRUE(fs::exists(to));
}

}  // namespace
