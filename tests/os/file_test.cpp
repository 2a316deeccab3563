#include "os/file.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <fstream>

#include "tests/support/platform.h"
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
    writeFile(dir.path() / "probe");
    if (fs::exists(dir.path() / "PROBE"))
        GTEST_SKIP() << "this file system ignores letter case: one name per file, see the next test";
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

// Where the file system itself ignores letter case (Windows), a name in
// another case still comes back as the entry's own spelling.
TEST(FindIgnoringCase, GivesTheEntrysOwnSpellingWhereTheFileSystemIgnoresCase)
{
    testsupport::TempDir dir;
    for (const char* name : {"Clientes.MDB", "notas.mdb"})
        writeFile(dir.path() / name);
    if (!fs::exists(dir.path() / "CLIENTES.MDB"))
        GTEST_SKIP() << "this file system tells letter case apart: see the test before";
    EXPECT_EQ(os::findIgnoringCase(dir.path(), "CLIENTES.MDB"), dir.path() / "Clientes.MDB");
    EXPECT_EQ(os::findIgnoringCase(dir.path(), "NOTAS.MDB"), dir.path() / "notas.mdb");
    EXPECT_FALSE(os::findIgnoringCase(dir.path(), "notas.md"));
}

TEST(ProbeInUse, SeesAnotherWritersLock)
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
}

// Programs other than ours (and file servers) lock byte ranges with fcntl,
// which a flock does not see.
TEST(ProbeInUse, SeesAByteRangeLockOfAnotherProcess)
{
    testsupport::TempDir dir;
    const fs::path database = dir.path() / "CLIENTES.MDB";
    writeFile(database);
    {
        testsupport::RangeLockedElsewhere other(database);
        if (!other.active())
            GTEST_SKIP() << other.why();
        EXPECT_EQ(os::probeInUse(database), os::InUse::ByAnotherWriter);
    }
    EXPECT_EQ(os::probeInUse(database), os::InUse::No);
}

// The lock a command holds on its folder keeps out a second holder in this
// process and in any other, whichever kind of lock that one asks for, and
// goes with the file's closing.
TEST(File, LockSeenEverywhereExcludesEveryOtherLocker)
{
    testsupport::TempDir dir;
    const fs::path path = dir.path() / "historico.lck";
    os::File first;
    ASSERT_EQ(os::File::open(path.string(), os::OpenMode::OpenOrCreate, first), 0);
    ASSERT_EQ(first.tryLockExclusiveEverywhere(), 0);

    os::File second;
    ASSERT_EQ(os::File::open(path.string(), os::OpenMode::OpenOrCreate, second), 0);
    EXPECT_EQ(second.tryLockExclusiveEverywhere(), EWOULDBLOCK);
    EXPECT_EQ(second.tryLockExclusive(), EWOULDBLOCK);
    ASSERT_EQ(first.close(), 0);
    EXPECT_EQ(second.tryLockExclusiveEverywhere(), 0);
    ASSERT_EQ(second.close(), 0);

    testsupport::RangeLockedElsewhere other(path);
    if (!other.active())
        return;  // no byte-range locks on this system: the lock above is all
    os::File third;
    ASSERT_EQ(os::File::open(path.string(), os::OpenMode::OpenOrCreate, third), 0);
    EXPECT_EQ(third.tryLockExclusiveEverywhere(), EWOULDBLOCK);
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

// The free space of a file system that reports no size at all (a Samba
// share through smbnetfs says 0 blocks, 0 free) is unknown, not nothing:
// otherwise a restore there would be refused for want of room.
TEST(FreeSpace, IsUnknownWhereTheFileSystemReportsNoSize)
{
    testsupport::TempDir dir;
    std::uint64_t bytes = 0;
    EXPECT_EQ(os::freeSpace(dir.path().string(), bytes), 0);
    EXPECT_GT(bytes, 0u);
    const auto noSize = testsupport::folderOfNoSize();
    if (!noSize)
        GTEST_SKIP() << "no file system of no size here";
    EXPECT_EQ(os::freeSpace(noSize->string(), bytes), ENOTSUP);
}

// Paths are UTF-8 at the layer: a folder and a file with accented names are
// made, written, found and renamed under those very names (on Windows, the
// layer's UTF-16 names are the ones std::filesystem lists).
TEST(File, AccentedNamesRoundTrip)
{
    testsupport::TempDir dir;
    const std::string folder = dir.path().string() + "/Históricos año 2024";
    const fs::path folderPath(std::u8string(folder.begin(), folder.end()));
    ASSERT_TRUE(fs::create_directory(folderPath));
    const std::string file = folder + "/Clientes_Señor.mdb";
    {
        os::File out;
        ASSERT_EQ(os::File::open(file, os::OpenMode::CreateNew, out), 0);
        const std::array<std::uint8_t, 3> bytes{'a', 'b', 'c'};
        ASSERT_EQ(out.writeAt(0, bytes), 0);
        ASSERT_EQ(out.close(), 0);
    }
    bool there = false;
    ASSERT_EQ(os::exists(file, there), 0);
    EXPECT_TRUE(there);
    EXPECT_FALSE(os::findIgnoringCase(folderPath, "clientes_seÑor.mdb")) << "only ASCII letters fold";
    const auto exact = os::findIgnoringCase(folderPath, "CLIENTES_Señor.MDB");
    ASSERT_TRUE(exact);
    const std::u8string name = exact->filename().u8string();
    EXPECT_EQ(std::string(name.begin(), name.end()), "Clientes_Señor.mdb");

    const std::string renamed = folder + "/Año.mdb";
    const char* failed = "";
    ASSERT_EQ(os::renameWithoutReplacing(file, renamed, failed), 0);
    os::File in;
    ASSERT_EQ(os::File::open(renamed, os::OpenMode::Read, in), 0);
    std::uint64_t size = 0;
    ASSERT_EQ(in.size(size), 0);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(os::File::open(file, os::OpenMode::Read, in), ENOENT);
}

}  // namespace
