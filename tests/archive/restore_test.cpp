// Putting an archive back in place of the live databases.
#include "archive/archive_store.h"
#include "archive/interrupted.h"
#include "tests/archive/archive_fixture.h"
#include "tests/support/platform.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/stop_at_step.h"

#include <map>
#include <memory>
#include <set>

using archive::ArchiveError;
using archive::ArchiveFault;
using archive::ArchiveReason;
using archive::ArchiveList;
using archive::ArchiveOperation;
using namespace archivetest;

namespace {

using Files = std::map<std::string, std::string>;  // name -> bytes

const std::string kEntry = "03 realizado el 23-01-2003";

// The live databases, and archive "03" made before they changed. The archive
// names one database in other letter case, holds one the folder no longer
// has, and lacks one the folder has since gained.
const Files kLive = {
    {"CLIENTES.MDB", "clientes de hoy" + std::string(70000, 'c')},
    {"NOTAS.MDB", "notas de hoy" + std::string(30000, 'n')},
    {"Planning.mdb", "planning de hoy" + std::string(50000, 'p')},
    {"NUEVA.MDB", "creada después del histórico"},
};
const Files kArchived = {
    {"clientes.mdb", "clientes de entonces" + std::string(90000, 'C')},
    {"NOTAS.MDB", "notas de entonces"},
    {"PLANNING.MDB", "planning de entonces" + std::string(40000, 'P')},
    {"VIEJA.MDB", "borrada después del histórico" + std::string(20000, 'v')},
};
// The live folder once "03" is put back.
const Files kRestored = {
    {"CLIENTES.MDB", kArchived.at("clientes.mdb")},
    {"NOTAS.MDB", kArchived.at("NOTAS.MDB")},
    {"Planning.mdb", kArchived.at("PLANNING.MDB")},
    {"VIEJA.MDB", kArchived.at("VIEJA.MDB")},
    {"NUEVA.MDB", kLive.at("NUEVA.MDB")},
};

void lay(const fs::path& app)
{
    for (const auto& [name, bytes] : kLive)
        writeFile(app / name, bytes);
    fs::create_directory(app / "03");
    for (const auto& [name, bytes] : kArchived)
        writeFile(app / "03" / name, bytes);
    writeFile(app / "leeme.txt", "no es una base de datos");
}

// The plain files directly in `folder`, hidden ones included.
Files filesOf(const fs::path& folder)
{
    Files files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = readFile(entry.path());
    }
    return files;
}

Files databasesOf(const fs::path& folder)
{
    Files files = filesOf(folder);
    std::erase_if(files, [](const auto& file) { return file.first.front() == '.' || file.first == "leeme.txt"; });
    return files;
}

// What the file system in `folder` shows of the permission bits `mode`
// once a file holding them is renamed, as a restore renames its copies into
// place: all of them on a local disk, none on exFAT (every file is 0777),
// only the write bits on a Samba share (the owner's execute bit there is the
// DOS archive flag, which the server sets on a rename).
fs::perms modeKeptThroughRename(const fs::path& folder, fs::perms mode)
{
    writeFile(folder / "sonda");
    fs::permissions(folder / "sonda", mode);
    fs::rename(folder / "sonda", folder / "sonda-renombrada");
    const fs::perms kept = fs::status(folder / "sonda-renombrada").permissions() & fs::perms::all;
    fs::remove(folder / "sonda-renombrada");
    return kept;
}

archive::RestoredArchive restore(const fs::path& app,
                                 const std::function<void(const archive::CopyProgress&)>& progress = {})
{
    ArchiveList list;
    list.rebuild(app);
    return archive::restoreArchive(app, kEntry, list, progress);
}

TEST(Restore, PutsTheArchiveInPlaceAfterArchivingTheLiveDatabases)
{
    testsupport::TempDir holder;
    const fs::path& app = holder.path();
    lay(app);
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(app / "Planning.mdb", mode);
    const fs::perms planningMode = modeKeptThroughRename(app, mode);

    int lastIndex = -1;
    std::uint64_t lastDone = 0;
    std::uint64_t total = 0;
    bool ordered = true;
    const auto result = restore(app, [&](const archive::CopyProgress& p) {
        ordered = ordered && p.fileIndex >= lastIndex && p.bytesDone >= lastDone && p.fileCount == 8;
        lastIndex = p.fileIndex;
        lastDone = p.bytesDone;
        total = p.totalBytes;
    });

    EXPECT_EQ(result.restored, "03");
    EXPECT_EQ(result.safety.number, "04");
    EXPECT_EQ(databasesOf(app), kRestored);
    EXPECT_EQ(filesOf(app / "04"), kLive) << "the new archive holds the databases as they were";
    EXPECT_EQ(filesOf(app / "03"), kArchived) << "the archive put back is untouched";
    EXPECT_EQ(hiddenFiles(app), std::vector<std::string>{});
    if (testsupport::filesHavePermissionBits()) {
        EXPECT_EQ(fs::status(app / "Planning.mdb").permissions() & fs::perms::all, planningMode);
    }

    std::uint64_t bytes = 0;
    for (const auto& [name, content] : kLive)
        bytes += content.size();
    for (const auto& [name, content] : kArchived)
        bytes += content.size();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(lastIndex, 7);
    EXPECT_EQ(total, bytes);
    EXPECT_EQ(lastDone, bytes);
}

// Fails the writes to one file with `error`, as a full disk would.
class FailingWrites : public os::FileFaults {
public:
    FailingWrites(fs::path file, int error) : file_(std::move(file)), error_(error) {}
    int before(os::FileOp op, const std::string& path) override
    {
        return op == os::FileOp::Write && path == file_.string() ? error_ : 0;
    }

private:
    fs::path file_;
    int error_;
};

// Fails the renames onto some live databases (full paths) with EACCES;
// with `alsoWrites`, once the first has failed, fails every write too (so
// putting the old databases back fails as well).
class FailingRenames : public os::FileFaults {
public:
    FailingRenames(std::set<std::string> targets, bool alsoWrites = false)
        : targets_(std::move(targets)), alsoWrites_(alsoWrites)
    {
    }
    int before(os::FileOp op, const std::string& path) override
    {
        if (op == os::FileOp::Rename && targets_.count(path)) {
            failed_ = true;
            return EACCES;
        }
        return alsoWrites_ && failed_ && op == os::FileOp::Write ? EIO : 0;
    }

private:
    std::set<std::string> targets_;
    bool alsoWrites_;
    bool failed_ = false;
};

// A failure while the archived databases are copied (a full disk) or while
// they are renamed into place leaves every live database as it was, and the
// error says so and names the new archive; no hidden file stays.
TEST(Restore, FailureAtAnyFileLeavesEveryDatabaseAsItWas)
{
    struct Case {
        std::string what;
        std::function<std::unique_ptr<os::FileFaults>(const fs::path&)> faults;
    };
    std::vector<Case> cases;
    for (const std::string name : {"CLIENTES.MDB", "NOTAS.MDB", "Planning.mdb", "VIEJA.MDB"}) {
        cases.push_back({"disk full copying " + name, [name](const fs::path& app) {
                             return std::make_unique<FailingWrites>(app / ("." + name + ".parcial"), ENOSPC);
                         }});
        cases.push_back({"rename refused onto " + name, [name](const fs::path& app) {
                             return std::make_unique<FailingRenames>(std::set{(app / name).string()});
                         }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir holder;
        const fs::path& app = holder.path();
        lay(app);
        const std::unique_ptr<os::FileFaults> faults = c.faults(app);
        try {
            WithFileFaults installed(*faults);
            restore(app);
            ADD_FAILURE() << "no error";
        } catch (const ArchiveError& error) {
            EXPECT_EQ(error.safetyArchive(), "04");
            EXPECT_EQ(error.liveDatabases(), archive::LiveDatabases::Unchanged);
        }
        EXPECT_EQ(databasesOf(app), kLive);
        EXPECT_EQ(filesOf(app / "04"), kLive);
        EXPECT_EQ(hiddenFiles(app), std::vector<std::string>{});
    }

    // The error of a full disk names the file and what happened.
    testsupport::TempDir holder;
    const fs::path& app = holder.path();
    lay(app);
    FailingWrites full(app / ".Planning.mdb.parcial", ENOSPC);
    try {
        WithFileFaults installed(full);
        restore(app);
    } catch (const ArchiveError& error) {
        EXPECT_EQ(error.operation(), ArchiveOperation::RestoreFile);
        EXPECT_EQ(error.path(), app / "03" / "PLANNING.MDB");
        EXPECT_EQ(error.destination(), app);
        EXPECT_EQ(error.code(), std::errc::no_space_on_device);
        EXPECT_EQ(error.detail(), testsupport::copyCall() + ": ENOSPC (28) No space left on device");
    }
}

// When the old databases cannot be put back either, the record of what to
// do stays, so the next start (finishInterrupted) makes them all one thing.
TEST(Restore, FailedPuttingBackIsFinishedAtTheNextStart)
{
    testsupport::TempDir holder;
    const fs::path& app = holder.path();
    lay(app);
    FailingRenames faults({(app / "Planning.mdb").string()}, true);
    try {
        WithFileFaults installed(faults);
        restore(app);
        ADD_FAILURE() << "no error";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(error.liveDatabases(), archive::LiveDatabases::Mixed);
    }
    EXPECT_NE(databasesOf(app), kLive);
    EXPECT_NE(databasesOf(app), kRestored);
    const std::vector<archive::Finished> done = archive::finishInterrupted(app);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], (archive::Finished{archive::Finished::Kind::RestoreFinished, {}, "03", "04"}));
    EXPECT_EQ(databasesOf(app), kRestored);
    EXPECT_EQ(hiddenFiles(app), std::vector<std::string>{});
}

// A live database reached through a symbolic link stays a link: the file it
// points to is the one replaced.
TEST(Restore, LinkedDatabaseHasTheFileItPointsToReplaced)
{
    testsupport::TempDir holder;
    const fs::path app = holder.path() / "app";
    fs::create_directories(holder.path() / "datos");
    fs::create_directory(app);
    lay(app);
    fs::rename(app / "NOTAS.MDB", holder.path() / "datos" / "NOTAS.MDB");
    std::error_code ec;
    fs::create_symlink("../datos/NOTAS.MDB", app / "NOTAS.MDB", ec);
    if (ec)
        GTEST_SKIP() << "no symbolic links here: " << ec.message();

    restore(app);
    EXPECT_TRUE(fs::is_symlink(app / "NOTAS.MDB"));
    EXPECT_EQ(readFile(holder.path() / "datos" / "NOTAS.MDB"), kArchived.at("NOTAS.MDB"));
    EXPECT_EQ(databasesOf(app), kRestored);
    EXPECT_EQ(hiddenFiles(holder.path()), std::vector<std::string>{});
}

// What cannot be restored is found before anything is made: no new
// archive, nothing replaced.
TEST(Restore, RefusesBeforeMakingAnything)
{
    const struct {
        const char* what;
        std::string entry;
        std::function<void(const fs::path&)> change;
        ArchiveOperation operation;
        ArchiveReason reason;  // System: the folder does not exist
    } cases[] = {
        {"entry without a date", "03", {}, ArchiveOperation::RestoreArchive,
         {ArchiveFault::NoArchiveFolder, "03"}},
        {"entry naming the parent", ".. realizado el 01-01-2003", {}, ArchiveOperation::RestoreArchive,
         {ArchiveFault::NoArchiveFolder, ".. realizado el 01-01-2003"}},
        {"folder gone", "07 realizado el 01-01-2003", {}, ArchiveOperation::RestoreArchive, {}},
        {"a file, not a folder", "05 realizado el 01-01-2003",
         [](const fs::path& app) { writeFile(app / "05"); }, ArchiveOperation::RestoreArchive,
         {ArchiveFault::NotAFolder}},
        {"folder without databases", kEntry,
         [](const fs::path& app) {
             for (const auto& [name, bytes] : kArchived)
                 fs::remove(app / "03" / name);
         },
         ArchiveOperation::RestoreArchive, {ArchiveFault::NoDatabases}},
        {"journal beside a live database", kEntry,
         [](const fs::path& app) { writeFile(app / "planning.MDB-JOURNAL", "pendiente"); },
         ArchiveOperation::RestoreFile, {ArchiveFault::JournalBeside, "Planning.mdb", "planning.MDB-JOURNAL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir holder;
        const fs::path& app = holder.path();
        lay(app);
        if (c.change)
            c.change(app);
        const auto before = sortedNames(app);
        const Files live = filesOf(app);
        ArchiveList list;
        list.rebuild(app);
        try {
            archive::restoreArchive(app, c.entry, list);
            ADD_FAILURE() << "no error";
        } catch (const ArchiveError& error) {
            EXPECT_EQ(error.operation(), c.operation);
            EXPECT_EQ(error.reason(), c.reason);
            if (c.reason.fault == ArchiveFault::System) {
                EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
            }
        }
        EXPECT_EQ(sortedNames(app), before);
        EXPECT_EQ(filesOf(app), live);
    }
}

// A live database that cannot be replaced, or a disk without room for the
// new archive and the copies, is found before anything is made.
TEST(Restore, ReadOnlyDatabaseOrFullDiskIsRefusedBeforeAnything)
{
    for (const std::string name : {"CLIENTES.MDB", "NOTAS.MDB", "Planning.mdb"}) {
        SCOPED_TRACE(name);
        testsupport::TempDir holder;
        const fs::path& app = holder.path();
        lay(app);
        if (!testsupport::makeReadOnly(app / name, true))
            GTEST_SKIP() << "cannot make a file read-only here";
        const auto before = sortedNames(app);
        try {
            restore(app);
            ADD_FAILURE() << "no error";
        } catch (const ArchiveError& error) {
            EXPECT_EQ(error.reason(), (ArchiveReason{ArchiveFault::DatabaseReadOnly, name}));
            EXPECT_EQ(error.safetyArchive(), "");
        }
        testsupport::makeReadOnly(app / name, false);
        EXPECT_EQ(sortedNames(app), before);
        EXPECT_EQ(databasesOf(app), kLive);
    }

    testsupport::TempDir holder;
    std::string why;
    const std::optional<testsupport::SmallDisk> disk =
        testsupport::SmallDisk::mount(holder.path(), "size=600k", why);
    if (!disk)
        GTEST_SKIP() << why;
    const fs::path& app = disk->path();
    lay(app);
    const auto before = sortedNames(app);
    try {
        restore(app);
        ADD_FAILURE() << "no error";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(error.operation(), ArchiveOperation::RestoreArchive);
        EXPECT_EQ(error.fault(), ArchiveFault::NotEnoughSpace);
        EXPECT_GT(error.reason().bytes, error.reason().otherBytes);
        EXPECT_LE(error.reason().bytes, std::uint64_t{1} << 20) << "needs 1 MB";
    }
    EXPECT_EQ(sortedNames(app), before);
}

using testsupport::StopAtStep;

// A restore killed before each of its file steps in turn (creations,
// writes, flushes, links, renames, removals, of the new archive and of the
// restore), then the next start's clean-up: the live databases are then all
// as they were or all restored, never a mix, no hidden file stays, and the
// next restore puts the archive back and archives the databases as it found
// them.
TEST(Restore, KilledAtEveryFileStepLeavesAllDatabasesOldOrAllRestored)
{
    int oldOnly = 0, restoredOnly = 0;
    for (int step = 1; step <= 1000; ++step) {
        SCOPED_TRACE("killed before file step " + std::to_string(step));
        testsupport::ScratchDir scratch;
        const fs::path& app = scratch.path();
        lay(app);

        const testsupport::ChildEnd end = testsupport::waitForChild(testsupport::startChild(app, [&] {
            StopAtStep stop(step);
            os::setFileFaults(&stop);
            restore(app);
            return 0;
        }));
        if (!end.killed) {
            EXPECT_EQ(end.code, 0);
            EXPECT_EQ(databasesOf(app), kRestored);
            EXPECT_GT(oldOnly, 0);
            EXPECT_GT(restoredOnly, 0) << "no kill fell after the restore committed";
            std::printf("  %d kills: %d left every database old, %d every database restored\n", step - 1, oldOnly,
                        restoredOnly);
            return;
        }

        try {
            archive::finishInterrupted(app);
        } catch (const ArchiveError& error) {
            ADD_FAILURE() << "the clean-up after the kill failed: " << error.what();
        }
        const Files found = databasesOf(app);
        if (found == kLive)
            ++oldOnly;
        else if (found == kRestored)
            ++restoredOnly;
        else
            ADD_FAILURE() << "a mix of old and restored databases";
        for (const auto& entry : fs::directory_iterator(app))
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path() << " left in the folder";

        try {
            const auto again = restore(app);
            EXPECT_EQ(databasesOf(app), kRestored);
            EXPECT_EQ(filesOf(again.safety.folder), found);
            EXPECT_EQ(filesOf(app / "03"), kArchived);
        } catch (const ArchiveError& error) {
            ADD_FAILURE() << "the restore after the kill failed: " << error.what();
        }
        if (::testing::Test::HasFailure())
            return;
    }
    ADD_FAILURE() << "the restore never ran to its end";
}

}  // namespace
