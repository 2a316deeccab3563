// Access's lock file beside a database means the database is in use,
// whatever else holds the file; without one, another writer's lock does.
#include "access/lock_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "os/file.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

TEST(LockFile, AccessLockFileInAnyCaseWinsOverAnotherWritersLock)
{
    testsupport::TempDir dir;
    const fs::path database = dir.path() / "CLIENTES.MDB";
    EXPECT_EQ(msaccess::probeInUse(database), msaccess::InUse::No);  // missing
    std::ofstream(database) << "datos";
    std::ofstream(dir.path() / "NOTAS.ldb") << "PC1";  // another database's
    EXPECT_EQ(msaccess::probeInUse(database), msaccess::InUse::No);
    EXPECT_EQ(msaccess::lockFile(database), std::nullopt);

    os::File writer;
    ASSERT_EQ(os::File::open(database.string(), os::OpenMode::ReadWrite, writer), 0);
    ASSERT_EQ(writer.tryLockExclusive(), 0);
    EXPECT_EQ(msaccess::probeInUse(database), msaccess::InUse::ByAnotherWriter);

    std::ofstream(dir.path() / "clientes.LDB") << "PC1";
    fs::path lock;
    EXPECT_EQ(msaccess::probeInUse(database, &lock), msaccess::InUse::ByAccess);
    EXPECT_EQ(lock, dir.path() / "clientes.LDB");
    ASSERT_EQ(writer.close(), 0);
    EXPECT_EQ(msaccess::probeInUse(database), msaccess::InUse::ByAccess);
    EXPECT_EQ(msaccess::lockFile(database), dir.path() / "clientes.LDB");
}

}  // namespace
