// The file layer's Windows side, where Windows differs from POSIX: another
// program's open is seen through share modes, and the layer's own opens
// share everything so that they never lock out a reader; a hold keeps other
// writers out and lets this process's own opens through; the system copies
// a whole file.
#include "os/copy.h"
#include "os/file.h"
#include "os/hold.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <vector>

#include "tests/support/platform.h"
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

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// While held, for reading or for writing, another process is refused the
// file for writing with a sharing violation, and may still read it; this
// process's own opens go through the hold (writes too, where the hold
// writes), the probe sees no other writer, and the file is free again once
// released.
TEST(FileHold, KeepsOtherProcessesFromWritingButLetsThisOneThrough)
{
    for (const os::HoldAccess access : {os::HoldAccess::Read, os::HoldAccess::ReadWrite}) {
        const bool writes = access == os::HoldAccess::ReadWrite;
        SCOPED_TRACE(writes ? "held to write" : "held to read");
        testsupport::TempDir dir;
        const fs::path database = dir.path() / "PLANNING.MDB";
        std::ofstream(database, std::ios::binary) << "0123456789";

        os::FileHold hold;
        ASSERT_EQ(os::FileHold::take(database.string(), access, hold), 0);
        EXPECT_EQ(testsupport::openForWritingElsewhere(database), EBUSY);
        EXPECT_EQ(os::probeInUse(database), os::InUse::No);

        os::File reader, writer;
        ASSERT_EQ(os::File::open(database.string(), os::OpenMode::Read, reader), 0);
        std::array<std::uint8_t, 4> bytes{};
        EXPECT_EQ(reader.readAt(2, bytes), 0);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "2345");
        const int opened = os::File::open(database.string(), os::OpenMode::ReadWrite, writer);
        if (writes) {
            ASSERT_EQ(opened, 0);
            ASSERT_EQ(writer.tryLockExclusive(), 0);
            EXPECT_EQ(writer.writeAt(0, std::array<std::uint8_t, 2>{'a', 'b'}), 0);
            EXPECT_EQ(writer.sync(), 0);
        } else {
            EXPECT_EQ(opened, EBUSY) << "a hold that only reads gives no writes";
        }
        ASSERT_EQ(reader.close(), 0);
        writer = os::File();
        hold.release();
        EXPECT_EQ(testsupport::openForWritingElsewhere(database), 0);
        EXPECT_EQ(readAll(database), writes ? "ab23456789" : "0123456789");
    }
}

// A program that has the database open for writing makes the hold fail as
// in use; one that only reads it does not.
TEST(FileHold, IsRefusedWhileAnotherHasTheFileOpenForWriting)
{
    testsupport::TempDir dir;
    const fs::path database = dir.path() / "NOTAS.MDB";
    std::ofstream(database, std::ios::binary) << "datos";
    for (const DWORD rights : {DWORD(GENERIC_READ | GENERIC_WRITE), DWORD(GENERIC_READ)}) {
        const HANDLE other = ::CreateFileW(database.wstring().c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        os::FileHold hold;
        EXPECT_EQ(os::FileHold::take(database.string(), os::HoldAccess::Read, hold),
                  rights & GENERIC_WRITE ? EBUSY : 0);
        ::CloseHandle(other);
    }
}

// The system's copy: byte for byte, reported up to the whole size, a plain
// writable file of its own time even from a read-only, older source, and
// possible while the source is held against writers (for reading, or for
// writing as a purge holds it); a taken name is never replaced.
TEST(SystemCopy, CopiesWholeFilesUnderAHold)
{
    for (const os::HoldAccess access : {os::HoldAccess::Read, os::HoldAccess::ReadWrite}) {
        const bool readOnly = access == os::HoldAccess::Read;
        SCOPED_TRACE(readOnly ? "read-only source held to read" : "source held to write");
        testsupport::TempDir dir;
        const fs::path source = dir.path() / "ALMACEN.MDB";
        std::string bytes(3 * 1024 * 1024 + 4096, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 131 + (i >> 12));
        std::ofstream(source, std::ios::binary) << bytes;
        fs::last_write_time(source, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
        if (readOnly) {
            ASSERT_TRUE(::SetFileAttributesW(source.wstring().c_str(), FILE_ATTRIBUTE_READONLY));
        }

        os::FileHold hold;
        ASSERT_EQ(os::FileHold::take(source.string(), access, hold), 0);
        const fs::path copy = dir.path() / ".ALMACEN.MDB.parcial";
        std::vector<std::uint64_t> reports;
        ASSERT_EQ(os::copyFile(source.string(), copy.string(), [&](std::uint64_t done) { reports.push_back(done); }),
                  0);
        EXPECT_EQ(readAll(copy), bytes);
        ASSERT_FALSE(reports.empty());
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        EXPECT_EQ(reports.back(), bytes.size());
        EXPECT_EQ(::GetFileAttributesW(copy.wstring().c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
        EXPECT_GT(fs::last_write_time(copy), fs::file_time_type::clock::now() - std::chrono::hours(1));
        EXPECT_EQ(os::copyFile(source.string(), copy.string()), EEXIST);
        EXPECT_EQ(readAll(copy), bytes);
        hold.release();
        ::SetFileAttributesW(source.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

}  // namespace
