// Making an archive: what is copied, how, and what a failure leaves.
#include "archive/archive_store.h"
#include "os/copy.h"
#include "tests/archive/archive_fixture.h"
#include "tests/support/platform.h"

#include <map>
#include <optional>

using archive::ArchiveError;
using archive::ArchiveList;
using archive::ArchiveOperation;
using namespace archivetest;

namespace {

class CreationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeArchive(app, "01", "CLIENTES.MDB");
        // The live databases, in mixed letter case, dated long ago.
        for (const char* name : {"CLIENTES.MDB", "NOTAS.MDB", "Planning.mdb", "almacen.Mdb"}) {
            writeFile(app / name, std::string("contenido de ") + name + std::string(100000, 'x'));
            fs::last_write_time(app / name, localNoon(2003, 1, 23));
        }
        // Not copied: other files, hidden files, folders, anything deeper.
        writeFile(app / "leeme.txt");
        writeFile(app / "datos.mdb.bak");
        writeFile(app / ".oculto.mdb");
        fs::create_directory(app / "viejo.mdb");
        fs::create_directory(app / "sub");
        writeFile(app / "sub" / "OTRA.MDB");
        list.rebuild(app);
    }

    std::vector<std::string> liveDatabasesInDirectoryOrder() const
    {
        std::vector<std::string> names;
        for (const auto& name : directoryOrder(app)) {
            if (name == "CLIENTES.MDB" || name == "NOTAS.MDB" || name == "Planning.mdb" || name == "almacen.Mdb")
                names.push_back(name);
        }
        return names;
    }

    testsupport::TempDir holder;
    const fs::path& app = holder.path();
    ArchiveList list;
};

TEST_F(CreationTest, CopiesEveryMdbFileUnderItsNameInDirectoryOrder)
{
    std::vector<std::string> reportedFiles;
    std::uint64_t lastDone = 0;
    std::uint64_t total = 0;
    bool monotonic = true;
    const auto before = std::chrono::system_clock::now();
    const auto created = archive::createArchive(app, list, [&](const archive::CopyProgress& p) {
        if (reportedFiles.empty() || reportedFiles.back() != p.file)
            reportedFiles.push_back(p.file);
        monotonic = monotonic && p.bytesDone >= lastDone && p.fileBytesDone <= p.fileBytes;
        lastDone = p.bytesDone;
        total = p.totalBytes;
    });
    const auto after = std::chrono::system_clock::now();

    EXPECT_EQ(created.number, "02");
    EXPECT_EQ(created.folder, app / "02");
    EXPECT_EQ(created.files, liveDatabasesInDirectoryOrder());
    EXPECT_EQ(directoryOrder(created.folder).size(), 4u);
    std::uint64_t bytes = 0;
    for (const auto& name : created.files) {
        EXPECT_EQ(readFile(created.folder / name), readFile(app / name)) << name;
        bytes += fs::file_size(app / name);
        // The copy is dated when it was made, not when its source was.
        const auto modified = fs::last_write_time(created.folder / name);
        EXPECT_GE(modified, std::chrono::file_clock::from_sys(before) - std::chrono::seconds(2)) << name;
        EXPECT_LE(modified, std::chrono::file_clock::from_sys(after) + std::chrono::seconds(2)) << name;
    }
    EXPECT_EQ(reportedFiles, created.files);
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(total, bytes);
    EXPECT_EQ(lastDone, bytes);

    // Creation moved the selection to the last entry and did not touch the
    // list; the next rebuild shows the archive, dated today.
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(list.selectedIndex(), 0);
    list.rebuild(app);
    ASSERT_EQ(list.count(), 2);
    const std::string date = archive::archiveNameOf(list.text(1)) == "02" ? list.text(1).substr(16) : "";
    EXPECT_TRUE(date == dateText(before) || date == dateText(after)) << list.text(1);

    // And the archive after it is numbered on from there.
    EXPECT_EQ(archive::createArchive(app, list).number, "03");
}

// A folder left by a creation that was killed part-way (some copies, no
// clients file, so not in the list) is numbered past and left alone.
TEST_F(CreationTest, LeftoverFolderIsNumberedPastAndLeftAlone)
{
    fs::create_directory(app / "06");
    writeFile(app / "06" / "NOTAS.MDB", "no tocar");
    writeFile(app / "06" / ".CLIENTES.MDB.parcial", "a medias");
    list.rebuild(app);
    ASSERT_EQ(list.count(), 1);

    const auto created = archive::createArchive(app, list);
    EXPECT_EQ(created.number, "07");
    for (const auto& name : liveDatabasesInDirectoryOrder())
        EXPECT_EQ(readFile(app / "07" / name), readFile(app / name)) << name;
    EXPECT_EQ(sortedNames(app / "06"), (std::vector<std::string>{".CLIENTES.MDB.parcial", "NOTAS.MDB"}));
    EXPECT_EQ(readFile(app / "06" / "NOTAS.MDB"), "no tocar");
}

TEST_F(CreationTest, SecondCreationWithoutRebuildTakesTheNextNumber)
{
    EXPECT_EQ(archive::createArchive(app, list).number, "02");
    const auto copies = sortedNames(app / "02");
    EXPECT_EQ(archive::createArchive(app, list).number, "03");
    EXPECT_EQ(sortedNames(app / "02"), copies);
    EXPECT_EQ(sortedNames(app / "03"), copies);
}

// Read-only databases are copied as they are: a copy needs no write access.
TEST_F(CreationTest, ReadOnlyDatabasesAreArchived)
{
    for (const auto& name : liveDatabasesInDirectoryOrder())
        fs::permissions(app / name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    WithoutRootOverride permissionsBind;
    if (!permissionsBind.active())
        GTEST_SKIP() << "cannot make file permissions bind this root process";
    const auto created = archive::createArchive(app, list);
    EXPECT_EQ(created.files, liveDatabasesInDirectoryOrder());
    for (const auto& name : created.files)
        EXPECT_EQ(readFile(created.folder / name), readFile(app / name)) << name;
}

// Refuses link() (file systems without hard links: FAT, many network shares)
// and, when told, the first rename too; `meanwhile` runs as link is asked,
// as another program would act in that moment.
class RefusedLinks : public os::FileFaults {
public:
    RefusedLinks(int linkError, int firstRenameError, std::function<void(const std::string&)> meanwhile = {})
        : linkError_(linkError), firstRenameError_(firstRenameError), meanwhile_(std::move(meanwhile))
    {
    }
    int before(os::FileOp op, const std::string& path) override
    {
        if (op == os::FileOp::Link) {
            ++links;
            if (meanwhile_)
                meanwhile_(path);
            return linkError_;
        }
        if (op == os::FileOp::Rename && renames++ == 0)
            return firstRenameError_;
        return 0;
    }
    int links = 0;
    int renames = 0;

private:
    int linkError_;
    int firstRenameError_;
    std::function<void(const std::string&)> meanwhile_;
};

// Where link() is refused the copy takes its name by a rename that replaces
// nothing (renameat2, or a check of the name then rename where the system
// lacks that): the archive is made whole, with no hidden file left.
TEST_F(CreationTest, ArchiveIsMadeWhereLinksAreRefused)
{
    if (!testsupport::renamesThroughLinks())
        GTEST_SKIP() << "the copy takes its name in one rename here: no link to refuse";
    const struct {
        int linkError;
        int renameError;  // of renameat2 (0: it runs)
    } cases[] = {
        {EPERM, 0}, {EOPNOTSUPP, 0}, {EXDEV, 0}, {EMLINK, 0}, {EPERM, EINVAL}, {EXDEV, ENOSYS}, {EMLINK, EOPNOTSUPP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(os::errnoName(c.linkError)) + ", renameat2 " +
                     (c.renameError ? os::errnoName(c.renameError) : "runs"));
        fs::remove_all(app / "02");
        RefusedLinks faults(c.linkError, c.renameError);
        {
            WithFileFaults installed(faults);
            const auto created = archive::createArchive(app, list);
            EXPECT_EQ(created.number, "02");
            EXPECT_EQ(sortedNames(created.folder).size(), 4u);
            for (const auto& name : liveDatabasesInDirectoryOrder())
                EXPECT_EQ(readFile(created.folder / name), readFile(app / name)) << name;
        }
        EXPECT_EQ(faults.links, 5);  // four copies, then the folder
        EXPECT_EQ(faults.renames, c.renameError ? 6 : 5);
        EXPECT_EQ(hiddenFiles(app / "02"), std::vector<std::string>{});
    }
}

// Without links, a name another program takes while the copy is put in
// place is never replaced: the creation fails on it and leaves that file.
// Any other refusal of link() is a failure with its system call in the
// detail.
TEST_F(CreationTest, CopyNeverReplacesANameTakenMeanwhile)
{
    if (!testsupport::renamesThroughLinks())
        GTEST_SKIP() << "one rename that refuses a taken name here: see the next test";
    const struct {
        int linkError;
        int renameError;
        bool takeName;
        std::errc reason;
        const char* detail;
    } cases[] = {
        {EPERM, 0, true, std::errc::file_exists, "renameat2: EEXIST (17) File exists"},
        {EPERM, EINVAL, true, std::errc::file_exists, "lstat: EEXIST (17) File exists"},
        {EACCES, 0, false, std::errc::permission_denied, "link: EACCES (13) Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        std::optional<fs::path> taken;
        RefusedLinks faults(c.linkError, c.renameError, [&](const std::string& path) {
            if (c.takeName && !taken) {
                taken = path;
                writeFile(path, "de otro programa");
            }
        });
        try {
            WithFileFaults installed(faults);
            archive::createArchive(app, list);
            ADD_FAILURE() << "no error";
        } catch (const ArchiveError& error) {
            EXPECT_EQ(error.operation(), ArchiveOperation::CopyFile);
            EXPECT_EQ(error.code(), c.reason);
            EXPECT_EQ(error.detail(), c.detail);
        }
        EXPECT_FALSE(fs::exists(app / "02"));
        if (taken) {
            // The creation took away only what it made.
            const fs::path building = fs::path(*taken).parent_path();
            EXPECT_EQ(sortedNames(building), std::vector<std::string>{fs::path(*taken).filename().string()});
            EXPECT_EQ(readFile(*taken), "de otro programa");
            fs::remove_all(building);
        }
    }
}

// Where the copy takes its name in one rename (Windows), a name another
// program takes just before it is never replaced either.
TEST_F(CreationTest, OneRenameNeverReplacesANameTakenMeanwhile)
{
    if (testsupport::renamesThroughLinks())
        GTEST_SKIP() << "the copy takes its name through a link here: see the test before";
    struct TakeNameBeforeRename : os::FileFaults {
        std::optional<fs::path> taken;
        int before(os::FileOp op, const std::string& path) override
        {
            if (op == os::FileOp::Rename && !taken) {
                taken = path;
                writeFile(path, "de otro programa");
            }
            return 0;
        }
    } faults;
    try {
        WithFileFaults installed(faults);
        archive::createArchive(app, list);
        ADD_FAILURE() << "no error";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(error.operation(), ArchiveOperation::CopyFile);
        EXPECT_EQ(error.code(), std::errc::file_exists);
        EXPECT_EQ(error.detail().substr(0, 20), "MoveFileExW: EEXIST ");
    }
    ASSERT_TRUE(faults.taken);
    EXPECT_EQ(sortedNames(faults.taken->parent_path()), std::vector<std::string>{faults.taken->filename().string()});
    EXPECT_EQ(readFile(*faults.taken), "de otro programa");
}

// A source that cannot be read stops the creation at that file: the error
// names it, and the copies made before it go with the folder.
TEST_F(CreationTest, FailedCopyNamesTheFileAndLeavesNoFolder)
{
    if (!testsupport::filesHavePermissionBits())
        GTEST_SKIP() << "no permission bits, FIFOs or users' symbolic links here";
    struct Fault {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::optional<std::errc> code;  // none: not a plain file
    };
    const std::vector<Fault> faults = {
        {"ROTO.MDB", [](const fs::path& p) { fs::create_symlink("no-existe.mdb", p); },
         std::errc::no_such_file_or_directory},
        {"TUBO.MDB", [](const fs::path& p) { ASSERT_TRUE(testsupport::makeFifo(p)); }, std::nullopt},
        {"BLOQUEADO.MDB",
         [](const fs::path& p) {
             writeFile(p);
             fs::permissions(p, fs::perms::none);
         },
         std::errc::permission_denied},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        testsupport::TempDir other;
        const fs::path& app = other.path();
        for (const char* name : {"CLIENTES.MDB", "NOTAS.MDB", "PLANNING.MDB", "ALMACEN.MDB", "EXTRA.MDB"})
            writeFile(app / name, std::string(name) + std::string(300000, 'y'));
        fault.make(app / fault.name);
        ArchiveList empty;
        empty.rebuild(app);
        const auto order = directoryOrder(app);

        WithoutRootOverride permissionsBind;
        if (!permissionsBind.active())
            GTEST_SKIP() << "cannot make file permissions bind this root process";
        try {
            archive::createArchive(app, empty);
            FAIL() << "no error";
        } catch (const ArchiveError& error) {
            EXPECT_EQ(error.operation(), ArchiveOperation::CopyFile);
            EXPECT_EQ(error.path(), app / fault.name);
            EXPECT_EQ(error.destination(), app / "01");
            if (fault.code) {
                EXPECT_EQ(error.code(), *fault.code);
            } else {
                EXPECT_EQ(error.fault(), archive::ArchiveFault::NotAPlainFile);
            }
        }
        EXPECT_FALSE(fs::exists(app / "01"));
        EXPECT_EQ(directoryOrder(app), order);
    }
}

// A copy that stops part-way leaves nothing behind: no truncated file and no
// folder.
TEST(Creation, CopyCutShortLeavesNoFolder)
{
    testsupport::TempDir holder;
    const fs::path& app = holder.path();
    writeFile(app / "NOTAS.MDB", std::string(1000, 'n'));
    writeFile(app / "PLANNING.MDB", std::string(1000, 'p'));
    writeFile(app / "CLIENTES.MDB", std::string(3 << 20, 'c'));
    ArchiveList list;
    list.rebuild(app);
    const auto order = directoryOrder(app);
    {
        testsupport::FileSizeLimit limit(1 << 20);
        if (!limit.active())
            GTEST_SKIP() << "no limit on file sizes here";
        try {
            archive::createArchive(app, list);
            FAIL() << "no error";
        } catch (const ArchiveError& error) {
            EXPECT_EQ(error.operation(), ArchiveOperation::CopyFile);
            EXPECT_EQ(error.path(), app / "CLIENTES.MDB");
            EXPECT_EQ(error.code(), std::errc::file_too_large);
        }
    }
    EXPECT_EQ(directoryOrder(app), order);
}

// A database reached through a symbolic link is copied as its content. With
// the target on another file system (/dev/shm) the kernel may refuse to copy
// between them, and the copy goes through the buffer instead.
TEST(Creation, LinkedDatabaseOnAnotherFileSystemIsCopiedWhole)
{
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    testsupport::TempDir holder;
    const fs::path target = "/dev/shm/historico-test-" + holder.path().filename().string() + ".mdb";
    std::string content;
    for (int i = 0; content.size() < (17u << 20); ++i)
        content += std::to_string(i) + ",";
    writeFile(target, content);
    std::error_code ec;
    fs::create_symlink(target, holder.path() / "NOTAS.MDB", ec);
    if (ec)
        GTEST_SKIP() << "no symbolic links here: " << ec.message();
    ArchiveList list;
    list.rebuild(holder.path());
    const auto created = archive::createArchive(holder.path(), list);
    fs::remove(target);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(created.folder / "NOTAS.MDB")));
    EXPECT_TRUE(readFile(created.folder / "NOTAS.MDB") == content);
}

// What the copies under their hidden names ask of the seam, by file name;
// with `refuseSystemCopy`, the first creation of each fails, as the
// system's copy does when a server or a share refuses it.
class CopyWatch : public os::FileFaults {
public:
    explicit CopyWatch(bool refuseSystemCopy) : refuse_(refuseSystemCopy) {}
    int before(os::FileOp op, const std::string& path) override
    {
        const std::string name = fs::path(path).filename().string();
        if (name.size() < 9 || name.substr(name.size() - 8) != ".parcial" || name.find(".MDB") == std::string::npos)
            return 0;
        if (op == os::FileOp::Create && creates[name]++ == 0 && refuse_)
            return EIO;
        if (op == os::FileOp::Write)
            ++writes[name];
        return 0;
    }
    std::map<std::string, int> creates, writes;

private:
    bool refuse_;
};

// Where the system copies whole files (Windows), each database goes to the
// archive through that one call (one creation, one write asked), its
// progress reaching the whole size; when the call fails, the copy falls
// back to the buffer (a second creation, a write per megabyte). Either way
// the archive holds exactly the databases.
TEST(Creation, SystemCopyOrItsFallbackGivesAnExactArchive)
{
    if (os::copyFile("no-existe.mdb", "no-existe-copia.mdb") == ENOSYS)
        GTEST_SKIP() << "this system has no copy of a whole file";
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "system copy refused" : "system copy");
        testsupport::TempDir holder;
        const fs::path& app = holder.path();
        std::map<std::string, std::string> live;
        for (const char* name : {"CLIENTES.MDB", "ALMACEN.MDB"}) {
            std::string bytes(3 * 1024 * 1024 + 512, '\0');
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>(i * 7 + name[0]);
            writeFile(app / name, bytes);
            live[name] = bytes;
        }
        ArchiveList list;
        CopyWatch watch(refused);
        std::uint64_t lastDone = 0, total = 0;
        archive::CreatedArchive created;
        {
            WithFileFaults installed(watch);
            created = archive::createArchive(app, list, [&](const archive::CopyProgress& p) {
                lastDone = p.bytesDone;
                total = p.totalBytes;
            });
        }
        for (const auto& [name, bytes] : live) {
            EXPECT_EQ(readFile(created.folder / name), bytes) << name;
            const std::string hidden = "." + name + ".parcial";
            EXPECT_EQ(watch.creates[hidden], refused ? 2 : 1) << name;
            EXPECT_EQ(watch.writes[hidden], refused ? 4 : 1) << name;
        }
        EXPECT_EQ(lastDone, total);
        EXPECT_EQ(total, 2u * (3 * 1024 * 1024 + 512));
    }
}

TEST(Creation, FolderWithoutDatabasesGivesAnEmptyArchive)
{
    testsupport::TempDir holder;
    writeFile(holder.path() / "leeme.txt");
    ArchiveList list;
    list.rebuild(holder.path());
    const auto created = archive::createArchive(holder.path(), list);
    EXPECT_EQ(created.number, "01");
    EXPECT_TRUE(created.files.empty());
    EXPECT_TRUE(fs::is_directory(holder.path() / "01"));
    EXPECT_TRUE(fs::is_empty(holder.path() / "01"));
}

// The disk itself refusing during a creation (a small file system of the
// test's own): the error says what failed and why, the half-made archive is
// gone, the live databases are untouched, and once the user makes room (or
// the disk can be written again) the next creation is complete.
TEST(Creation, DiskThatFillsUpOrTurnsReadOnlyLeavesNoHalfMadeArchive)
{
    struct Case {
        const char* what;
        std::string options;    // of the tmpfs
        bool readOnly;          // turned read-only once the folder is laid out
        ArchiveOperation operation;
        std::errc reason;
    };
    const Case cases[] = {
        {"no room left for the large copy", "size=2m", false, ArchiveOperation::CopyFile,
         std::errc::no_space_on_device},
        {"no file can be made after the first copies", "size=8m,nr_inodes=11", false, ArchiveOperation::CopyFile,
         std::errc::no_space_on_device},
        {"read-only disk", "size=8m", true, ArchiveOperation::CreateFolder, std::errc::read_only_file_system},
    };
    const std::map<std::string, std::string> live = {
        {"CLIENTES.MDB", std::string(600 << 10, 'c')},
        {"NOTAS.MDB", std::string(20 << 10, 'n')},
        {"PLANNING.MDB", std::string(20 << 10, 'p')},
        {"ALMACEN.MDB", std::string(20 << 10, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir holder;
        std::string why;
        std::optional<testsupport::SmallDisk> disk =
            testsupport::SmallDisk::mount(holder.path() / "disco", c.options, why);
        if (!disk)
            GTEST_SKIP() << why;
        const fs::path& app = disk->path();
        makeArchive(app, "01");
        writeFile(app / "01" / "VIEJO.MDB", std::string(800 << 10, 'v'));  // room the user can free
        for (const auto& [name, content] : live)
            writeFile(app / name, content);
        if (c.readOnly) {
            ASSERT_TRUE(disk->makeReadOnly());
        }
        ArchiveList list;
        list.rebuild(app);
        const auto order = directoryOrder(app);

        try {
            archive::createArchive(app, list);
            ADD_FAILURE() << "no error";
            continue;
        } catch (const ArchiveError& error) {
            EXPECT_EQ(error.operation(), c.operation) << error.what();
            EXPECT_EQ(error.code(), c.reason) << error.what();
            if (c.operation == ArchiveOperation::CopyFile) {
                EXPECT_TRUE(live.count(error.path().filename().string())) << error.what();
            }
            EXPECT_FALSE(error.detail().empty());
        }
        EXPECT_EQ(directoryOrder(app), order);
        for (const auto& [name, content] : live)
            EXPECT_TRUE(readFile(app / name) == content) << name;

        // The user frees the disk; the next creation is whole.
        if (c.readOnly) {
            ASSERT_TRUE(disk->makeWritable());
        }
        fs::remove_all(app / "01");
        list.rebuild(app);
        try {
            const auto created = archive::createArchive(app, list);
            for (const auto& [name, content] : live)
                EXPECT_TRUE(readFile(created.folder / name) == content) << name;
        } catch (const ArchiveError& error) {
            ADD_FAILURE() << "after freeing the disk: " << error.what();
        }
    }
}

}  // namespace
