// The file layer's Windows side, where Windows differs from POSIX: another
// program's open is seen through share modes, and the layer's own opens
// share everything so that they never lock out a reader.
#include "os/file.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <fstream>

#include "tests/support/testdata.h"

namespace {

namespace fs = std::filesystem;

// Access and the business product open a database sharing reads and writes
// and take no lock our layer knows of: the probe must still see them, and
// see nothing once they close it.
TEST(ProbeInUseOnWindows, SeesAProgramThatHasTheDatabaseOpenWithoutALock)
{
    testsupport::TempDir dir;
    const fs::path database = dir.path() / "CLIENTES.MDB";
    std::ofstream(database, std::ios::binary) << "datos";

    const HANDLE other = ::CreateFileW(database.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(os::probeInUse(database), os::InUse::ByAnotherWriter);
    // The layer's own opens share with it, as on POSIX, and may read.
    os::File reader;
    EXPECT_EQ(os::File::open(database.string(), os::OpenMode::Read, reader), 0);
    ::CloseHandle(other);
    EXPECT_EQ(os::probeInUse(database), os::InUse::ByAnotherWriter) << "any open handle counts, a reader's too";
    ASSERT_EQ(reader.close(), 0);
    EXPECT_EQ(os::probeInUse(database), os::InUse::No);
}

// The write lock is one byte far past the data: a second writer is refused
// the lock, while the bytes stay readable and writable through other handles.
TEST(ProbeInUseOnWindows, TheWriteLockNeverBlocksReadsOrWrites)
{
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "NOTAS.MDB").string();
    std::ofstream(path, std::ios::binary) << "0123456789";
    os::File writer, second;
    ASSERT_EQ(os::File::open(path, os::OpenMode::ReadWrite, writer), 0);
    ASSERT_EQ(writer.tryLockExclusive(), 0);
    ASSERT_EQ(os::File::open(path, os::OpenMode::ReadWrite, second), 0);
    EXPECT_EQ(second.tryLockExclusive(), EWOULDBLOCK);
    std::array<std::uint8_t, 4> bytes{};
    EXPECT_EQ(second.readAt(0, bytes), 0);
    EXPECT_EQ(second.writeAt(6, bytes), 0);
    ASSERT_EQ(writer.close(), 0);
    EXPECT_EQ(second.tryLockExclusive(), 0) << "the lock goes with the handle";
}

}  // namespace
