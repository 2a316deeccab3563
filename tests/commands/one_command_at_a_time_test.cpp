// Two copies of the program on one folder, and a restore cut off at any
// step, with real databases: the second command is refused before it
// archives or changes anything, every archive is whole, no reported result
// is lost, and a restore leaves all the databases one thing.
#include "archive/archive_list.h"
#include "archive/archive_store.h"
#include "archive/folder_lock.h"
#include "jet/check.h"
#include "jet/database.h"
#include "jet/storage/page_file.h"
#include "jet/storage/usage_map.h"
#include "os/faults.h"
#include "os/hold.h"
#include "tests/support/platform.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/stop_at_step.h"
#include "tests/support/testdata.h"
#include "tools/sample_data.h"
#include "commands/command_log.h"
#include "commands/command_texts.h"
#include "commands/commands.h"
#include "tests/commands/scripted_prompter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using commands::Commands;
using commands::ScriptedPrompter;

const std::array<const char*, 4> kDatabases = {"CLIENTES.MDB", "NOTAS.MDB", "PLANNING.MDB", "ALMACEN.MDB"};
const std::array<bool, 6> kAll = {true, true, true, true, true, true};

using testsupport::readFile;

// The four databases of `folder`, by name.
std::map<std::string, std::string> databasesOf(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const char* name : kDatabases)
        files[name] = readFile(folder / name);
    return files;
}

// Every file under `folder` but the log and the lock file, with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != "historico.log" && name != "historico.lck")
            files[fs::relative(entry.path(), folder).string()] = readFile(entry.path());
    }
    return files;
}

// Every database under `folder` (live and archived) passes the checker.
void expectAllConsistent(const fs::path& folder)
{
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() != ".MDB")
            continue;
        auto db = jet::Database::open(entry.path());
        EXPECT_EQ(jet::checkDatabase(*db).problems, std::vector<std::string>{}) << entry.path();
    }
}

std::string logText(const fs::path& folder) { return readFile(commands::CommandLog::file(folder)); }

class NoView : public commands::CommandView {
public:
    void setBusy(bool) override {}
};

// A sample folder with one archive "01" of its databases as they are.
void layFolder(const fs::path& app)
{
    sample::Options small;
    small.invoices = 60;
    sample::writeDatabases(app, small);
    archive::ArchiveList list;
    archive::createArchive(app, list);
}

// Runs `command` in a copy of the program started on `app` whose user
// answers everything rightly: "purge" (every category up to 31-12-2019),
// "restore" or "delete" (of the first archive). Returns what it showed.
std::vector<std::string> runInACopy(const fs::path& app, const std::string& command)
{
    ScriptedPrompter prompter;
    NoView view;
    Commands commands(app, prompter, purge::jetDataSourceFactory());
    commands.rebuildArchives(view);
    commands.archives().select(0);
    prompter.passwordAnswers = {"QUIMERA"};
    prompter.confirmAnswers = {true};
    if (command == "purge")
        commands.archiveAndPurge(kAll, "31-12-2019", view);
    else if (command == "restore")
        commands.restoreSelectedArchive(view);
    else
        commands.deleteSelectedArchive(view);
    return prompter.messages();
}

// Runs every command in a second copy of the program, with right answers:
// each must be refused with the busy-folder message, changing nothing.
void expectEveryCommandRefused(const fs::path& app)
{
    const auto before = snapshot(app);
    const std::string busy = commands::folderBusyMessage(app);
    for (const char* command : {"purge", "restore", "delete"})
        EXPECT_EQ(runInACopy(app, command), std::vector<std::string>{busy}) << command;
    EXPECT_EQ(snapshot(app), before) << "the refused commands changed the folder";
    EXPECT_NE(logText(app).find("Borrar Datos: fallo: " + busy), std::string::npos);
}

// Held by this very process (another Commands, or Windows' way of a second
// copy), the folder's lock refuses every command before anything.
TEST(OneCommandAtATime, EveryCommandIsRefusedWhileTheFolderIsLocked)
{
    testsupport::TempDir dir;
    layFolder(dir.path());
    const std::optional<archive::FolderLock> held = archive::FolderLock::tryTake(dir.path());
    ASSERT_TRUE(held);
    expectEveryCommandRefused(dir.path());
}

// Stops its process at the first file step `matches` accepts: makes the
// file `ready`, then waits until the file `go` exists.
class PauseAt : public os::FileFaults {
public:
    PauseAt(std::function<bool(os::FileOp, const std::string&)> matches, fs::path ready, fs::path go)
        : matches_(std::move(matches)), ready_(std::move(ready)), go_(std::move(go))
    {
    }
    int before(os::FileOp op, const std::string& path) override
    {
        if (paused_ || !matches_(op, path))
            return 0;
        paused_ = true;
        std::ofstream(ready_) << "";
        for (int i = 0; i < 6000 && !fs::exists(go_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return 0;
    }

private:
    std::function<bool(os::FileOp, const std::string&)> matches_;
    fs::path ready_, go_;
    bool paused_ = false;
};

// A first copy of the program, in a child process, is stopped at several
// points of each command; a second copy then tries every command, and is
// refused each time. The first then ends: its archive is whole, what it
// reported is in the files, and every database checks.
TEST(OneCommandAtATime, ASecondCopyIsRefusedAtEveryPointOfAnotherCopysCommand)
{
    if (const std::string why = testsupport::whyNoOutsideKills(); !why.empty())
        GTEST_SKIP() << why;
    using Match = std::function<bool(os::FileOp, const std::string&)>;
    const auto contains = [](std::string part) {
        return Match([part](os::FileOp, const std::string& path) { return path.find(part) != std::string::npos; });
    };
    const struct {
        const char* what;
        const char* command;  // "purge", "restore", "delete"
        Match pauseAt;
    } cases[] = {
        {"purge, copying the archive", "purge", contains(".02.parcial")},
        {"purge, purging CLIENTES.MDB", "purge", contains("CLIENTES.MDB-journal")},
        {"purge, purging ALMACEN.MDB", "purge", contains("ALMACEN.MDB-journal")},
        {"restore, making its archive", "restore", contains(".02.parcial")},
        {"restore, copying the archive's databases", "restore", contains(".PLANNING.MDB.parcial")},
        {"restore, renaming", "restore",
         Match([](os::FileOp op, const std::string&) { return op == os::FileOp::Rename; })},
        {"deleting an archive", "delete",
         Match([](os::FileOp op, const std::string&) { return op == os::FileOp::Remove; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir holder;
        const fs::path app = holder.path() / "app";
        fs::create_directory(app);
        layFolder(app);
        const auto live = databasesOf(app);
        const fs::path ready = holder.path() / "ready", go = holder.path() / "go";

        const long child = testsupport::startChild(app, [&] {
            PauseAt pause(c.pauseAt, ready, go);
            os::setFileFaults(&pause);
            const std::string command = c.command;
            const std::vector<std::string> shown = runInACopy(app, command);
            const bool done = command == "delete" ? shown.empty()
                                                  : shown.size() == 1 && (shown[0] == commands::kDone ||
                                                                          shown[0].starts_with("Se ha restaurado"));
            return done ? 0 : 3;
        });
        for (int i = 0; i < 6000 && !fs::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(ready)) << "the first copy never reached its pause";

        expectEveryCommandRefused(app);

        std::ofstream(go) << "";
        const testsupport::ChildEnd end = testsupport::waitForChild(child);
        EXPECT_FALSE(end.killed);
        EXPECT_EQ(end.code, 0) << "the first copy's command did not complete";

        const std::string command = c.command;
        const std::string log = logText(app);
        if (command == "purge") {
            EXPECT_EQ(databasesOf(app / "02"), live) << "the archive is whole";
            EXPECT_NE(log.find("Borrar Datos: histórico 02 creado con 4 archivos; borrado hasta 31-12-2019:"),
                      std::string::npos)
                << log;
            EXPECT_NE(databasesOf(app), live) << "the reported purge is in the files";
        } else if (command == "restore") {
            EXPECT_EQ(databasesOf(app / "02"), live);
            EXPECT_EQ(databasesOf(app), databasesOf(app / "01"));
            EXPECT_NE(log.find("Restaurar Histórico: histórico 01 restaurado"), std::string::npos) << log;
        } else {
            EXPECT_FALSE(fs::exists(app / "01"));
        }
        expectAllConsistent(app);
        if (::testing::Test::HasFailure())
            return;
    }
}

// A restore killed before any file step, then the next start: the four
// databases are all the archive's or all as before, each checks, and the
// log says what the start found.
TEST(OneCommandAtATime, RestoreKilledAtAnyStepIsWholeAfterTheNextStart)
{
    int before = 0, restored = 0, finishedAtStart = 0;
    for (int step = 1; step <= 400; ++step) {
        SCOPED_TRACE("killed before file step " + std::to_string(step));
        testsupport::ScratchDir scratch;
        const fs::path& app = scratch.path();
        layFolder(app);
        // The archive differs from the live databases: a purge since.
        ASSERT_EQ(runInACopy(app, "purge"), std::vector<std::string>{commands::kDone});
        const auto live = databasesOf(app);
        const auto archived = databasesOf(app / "01");
        ASSERT_NE(live, archived);

        const testsupport::ChildEnd end = testsupport::waitForChild(testsupport::startChild(app, [&] {
            testsupport::StopAtStep stop(step);
            os::setFileFaults(&stop);
            runInACopy(app, "restore");
            return 0;
        }));
        if (!end.killed) {
            EXPECT_EQ(databasesOf(app), archived);
            EXPECT_GT(before, 0);
            EXPECT_GT(restored, 0);
            EXPECT_GT(finishedAtStart, 0);
            return;
        }

        ScriptedPrompter prompter;
        NoView view;
        Commands next(app, prompter, purge::jetDataSourceFactory());
        next.recoverAtStart(view);
        EXPECT_EQ(prompter.messages(), std::vector<std::string>{});
        const auto found = databasesOf(app);
        if (found == live) {
            ++before;
        } else if (found == archived) {
            ++restored;
            // Unless only the last flush was left, the start finished the renames.
            finishedAtStart += logText(app).find("Inicio: recuperado tras una interrupción: se terminó de restaurar "
                                                 "el Histórico 01") != std::string::npos;
        } else {
            ADD_FAILURE() << "a mix of databases";
        }
        // The start line is the command's first write (its first two file steps).
        if (step > 2) {
            EXPECT_NE(logText(app).find("Restaurar Histórico: comienza con el histórico 01"), std::string::npos);
        }
        for (const auto& entry : fs::directory_iterator(app))
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path() << " left in the folder";
        expectAllConsistent(app);
        if (::testing::Test::HasFailure())
            return;
    }
    ADD_FAILURE() << "the restore never ran to its end";
}

// A database another program holds with a byte-range lock is in use: the
// command stops before the archive, and the log says it failed.
TEST(OneCommandAtATime, ADatabaseLockedByAnotherProgramStopsThePurgeBeforeTheArchive)
{
    testsupport::TempDir dir;
    layFolder(dir.path());
    testsupport::RangeLockedElsewhere other(dir.path() / "NOTAS.MDB");
    if (!other.active())
        GTEST_SKIP() << other.why();
    ScriptedPrompter prompter;
    NoView view;
    Commands commands(dir.path(), prompter, purge::jetDataSourceFactory());
    commands.rebuildArchives(view);
    prompter.passwordAnswers = {"QUIMERA"};
    commands.archiveAndPurge(kAll, "31-12-2019", view);
    ASSERT_EQ(prompter.messages().size(), 1u);
    EXPECT_NE(prompter.messages()[0].find("NOTAS.MDB» está en uso"), std::string::npos) << prompter.messages()[0];
    EXPECT_FALSE(fs::exists(dir.path() / "02"));
    EXPECT_NE(logText(dir.path()).find("Borrar Datos: fallo: La base de datos «NOTAS.MDB» está en uso"),
              std::string::npos);
}

// Invoice pages overwritten with 0xFF: a purge of the invoices is
// refused before the archive, naming the file, with the detail in the log
// and nothing changed; it shows it was checking.
TEST(OneCommandAtATime, DamagedPagesAreFoundBeforeTheArchive)
{
    testsupport::TempDir dir;
    layFolder(dir.path());
    const fs::path clientes = dir.path() / "CLIENTES.MDB";
    {
        std::vector<uint32_t> pages;
        {
            auto db = jet::Database::open(clientes);
            pages = jet::UsageMap::read(db->pageFile(), db->tableDef("factu")->ownedMap).pages();
        }
        auto file = jet::PageFile::open(clientes, jet::OpenMode::ReadWrite);
        for (size_t i = 0; i < std::min<size_t>(3, pages.size()); ++i)
            file->write(pages.at(i), std::vector<uint8_t>(file->read(pages.at(i)).size(), 0xFF));
    }
    const auto before = snapshot(dir.path());

    ScriptedPrompter prompter;
    struct Progress : NoView {
        std::vector<std::string> texts;
        void showProgress(const std::string& text, bool) override { texts.push_back(text); }
    } view;
    Commands commands(dir.path(), prompter, purge::jetDataSourceFactory());
    commands.rebuildArchives(view);
    prompter.passwordAnswers = {"QUIMERA"};
    commands.archiveAndPurge({true, false, false, false, false, false}, "31-12-2019", view);

    ASSERT_EQ(prompter.messages().size(), 1u);
    const std::string shown = prompter.messages()[0];
    EXPECT_NE(shown.find("«" + clientes.string() + "» está dañada"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Repárela"), std::string::npos) << shown;
    EXPECT_EQ(snapshot(dir.path()), before) << "nothing archived, nothing deleted";
    EXPECT_NE(logText(dir.path()).find("table factu: page"), std::string::npos) << logText(dir.path());
    EXPECT_EQ(view.texts, std::vector<std::string>{"Comprobando CLIENTES.MDB…"});
}

// Runs "Borrar Datos" on `app` (every category up to 31-12-2019) with
// `view`; returns the messages shown.
std::vector<std::string> purgeAll(const fs::path& app, commands::CommandView& view)
{
    ScriptedPrompter prompter;
    Commands commands(app, prompter, purge::jetDataSourceFactory());
    commands.rebuildArchives(view);
    prompter.passwordAnswers = {"QUIMERA"};
    commands.archiveAndPurge(kAll, "31-12-2019", view);
    return prompter.messages();
}

// Another program opening CLIENTES.MDB for writing, in a process of its
// own, at the start of each file the archive copies and of each category
// the purge deletes: where the system keeps writers out (Windows), every
// open is refused with a sharing violation; the archive holds the databases
// exactly as they were, and the purge leaves them exactly as a purge no one
// disturbed does.
TEST(OneCommandAtATime, AnotherProgramCannotWriteADatabaseDuringTheArchiveOrThePurge)
{
    testsupport::TempDir dir, undisturbed;
    layFolder(dir.path());
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        const fs::path to = undisturbed.path() / fs::relative(entry.path(), dir.path());
        if (entry.is_directory())
            fs::create_directories(to);
        else
            fs::copy_file(entry.path(), to);
    }
    const auto before = databasesOf(dir.path());

    struct Opener : NoView {
        fs::path database;
        std::vector<std::pair<std::string, int>> opens;  // the progress text's first line, the open's errno
        void showProgress(const std::string& text, bool always) override
        {
            if (always)
                opens.emplace_back(text.substr(0, text.find('\n')),
                                   testsupport::openForWritingElsewhere(database));
        }
    } view;
    view.database = dir.path() / "CLIENTES.MDB";
    NoView quiet;
    const std::vector<std::string> shown = purgeAll(dir.path(), view);
    EXPECT_EQ(shown, purgeAll(undisturbed.path(), quiet));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], commands::kDone);

    const int expected = os::holdsKeepWritersOut() ? EBUSY : 0;
    int duringCopy = 0, duringPurge = 0;
    for (const auto& [stage, err] : view.opens) {
        duringCopy += stage == "Copiando al histórico";
        duringPurge += stage.rfind("Borrando ", 0) == 0;
        EXPECT_EQ(err, expected) << stage;
    }
    EXPECT_EQ(duringCopy, 4);
    EXPECT_EQ(duringPurge, 6);
    EXPECT_EQ(databasesOf(dir.path() / "02"), before);
    EXPECT_EQ(databasesOf(dir.path()), databasesOf(undisturbed.path()));
    EXPECT_EQ(testsupport::openForWritingElsewhere(view.database), 0) << "the hold ends with the command";
}

// Access opening PLANNING.MDB while the purge runs (its lock file appears
// beside it during the first category) stops the purge before any step on
// that database, with the in-use message; what was purged before stays
// purged, and PLANNING.MDB is left as it was.
TEST(OneCommandAtATime, AccessLockFileAppearingDuringThePurgeStopsItBeforeThatDatabase)
{
    testsupport::TempDir dir;
    layFolder(dir.path());
    const auto before = databasesOf(dir.path());
    struct AccessOpens : NoView {
        fs::path lockFile;
        void showProgress(const std::string& text, bool) override
        {
            if (text.rfind("Borrando ", 0) == 0 && !fs::exists(lockFile))
                std::ofstream(lockFile) << "Access";
        }
    } view;
    view.lockFile = dir.path() / "PLANNING.ldb";
    const std::vector<std::string> shown = purgeAll(dir.path(), view);

    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind(commands::purgeFailureMessage(purge::databaseInUse(dir.path() / "PLANNING.MDB", view.lockFile).failure), 0), 0u)
        << shown[0];
    EXPECT_NE(shown[0].find("se detuvo en la tabla opedia"), std::string::npos) << shown[0];
    const auto after = databasesOf(dir.path());
    EXPECT_EQ(after.at("PLANNING.MDB"), before.at("PLANNING.MDB"));
    EXPECT_NE(after.at("CLIENTES.MDB"), before.at("CLIENTES.MDB"));
    EXPECT_NE(logText(dir.path()).find("appeared during the purge"), std::string::npos);
}

}  // namespace
