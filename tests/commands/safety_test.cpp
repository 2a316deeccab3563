// "&Borrar Datos" and "Restaurar Histórico…" when the databases are not as
// they should be: left half-changed by a killed purge, missing, damaged or
// read-only, or a purge that fails part-way. Nothing is archived that should
// not be, and the message says what was done and where the data is kept.
#include "jet/storage/journal.h"
#include "tests/commands/app_folder.h"
#include "tests/support/killed_purge.h"
#include "tests/support/platform.h"
#include "tests/support/testdata.h"
#include "tests/commands/fake_databases.h"
#include "commands/command_log.h"

#include <functional>
#include <initializer_list>
#include <optional>

namespace {

namespace fs = std::filesystem;
using testsupport::contains;
using testsupport::makeAppFolder;
using testsupport::readFile;
using testsupport::writeFile;
using commands::Commands;
using commands::ScriptedPrompter;

const std::string kPassword = "QUIMERA";
const std::string kDone = "Borrado completo";

// The categories numbered in `numbers` ticked, the others not.
std::array<bool, 6> ticked(std::initializer_list<int> numbers)
{
    std::array<bool, 6> ticks{};
    for (int i : numbers)
        ticks.at(static_cast<size_t>(i)) = true;
    return ticks;
}

class SafetyTest : public ::testing::Test {
protected:
    // The commands on a folder with `archives`, their purge on stand-in data
    // sources unless `realPurge`, started as the program starts them.
    void open(const std::vector<std::string>& archives = {}, bool realPurge = false)
    {
        makeAppFolder(dir.path(), archives);
        commands.emplace(dir.path(), prompter, realPurge ? purge::jetDataSourceFactory() : databases.factory());
        commands->recoverAtStart(view);
        commands->rebuildArchives(view);
    }

    // "&Borrar Datos" with the categories `ticks`, `date` and the password.
    void borrarDatos(std::initializer_list<int> ticks, const std::string& date = "31-12-2019")
    {
        prompter.passwordAnswers.push_back(kPassword);
        commands->archiveAndPurge(ticked(ticks), date, view);
    }

    // The one message shown.
    std::string message() const
    {
        const std::vector<std::string> messages = prompter.messages();
        EXPECT_EQ(messages.size(), 1u);
        return messages.empty() ? std::string() : messages.back();
    }

    std::string log() const { return readFile(commands::CommandLog::file(dir.path())); }

    testsupport::TempDir dir;
    ScriptedPrompter prompter;
    windowtest::FakeDatabases databases;
    testsupport::StateView view;
    std::optional<Commands> commands;
};

TEST_F(SafetyTest, ADatabaseThatCannotBePurgedStopsTheCommandBeforeTheArchive)
{
    const struct {
        const char* name;
        const char* file;
        std::function<void(const fs::path&)> spoil;
        const char* says;
    } cases[] = {
        {"missing", "PLANNING.MDB", [](const fs::path& f) { fs::remove(f); }, "no existe"},
        {"cut short", "CLIENTES.MDB", [](const fs::path& f) { fs::resize_file(f, 3000); }, "CLIENTES.MDB"},
        {"not a database", "NOTAS.MDB", [](const fs::path& f) { writeFile(f, std::string(8192, 'x')); }, "NOTAS.MDB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir caseDir;
        ScriptedPrompter answers;
        windowtest::FakeDatabases fakes;
        testsupport::StateView caseView;
        makeAppFolder(caseDir.path());
        c.spoil(caseDir.path() / c.file);
        Commands commands(caseDir.path(), answers, fakes.factory());
        commands.recoverAtStart(caseView);
        commands.rebuildArchives(caseView);
        answers.passwordAnswers.push_back(kPassword);
        commands.archiveAndPurge(ticked({1}), "31-12-2019", caseView);

        const std::vector<std::string> messages = answers.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(contains(messages[0], c.file)) << messages[0];
        EXPECT_TRUE(contains(messages[0], c.says)) << messages[0];
        EXPECT_FALSE(contains(messages[0], "page") || contains(messages[0], "No such"))
            << "no English: " << messages[0];
        EXPECT_FALSE(fs::exists(caseDir.path() / "01")) << "no archive made";
        EXPECT_EQ(fakes.sourcesMade, 0);
        EXPECT_FALSE(caseView.busy);
    }
}

// Makes files read-only to this process, root included, while it lives:
// the system's own flag (Linux's immutable flag, Windows' read-only
// attribute) or, where that is refused, the permission bits when they bind.
class ReadOnlyFiles {
public:
    ReadOnlyFiles() = default;
    ReadOnlyFiles(const ReadOnlyFiles&) = delete;
    ReadOnlyFiles& operator=(const ReadOnlyFiles&) = delete;
    ~ReadOnlyFiles()
    {
        for (const fs::path& file : files_) {
            testsupport::makeReadOnly(file, false);
            std::error_code ec;
            fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, ec);
        }
    }

    // False when `file` could not be made read-only here.
    bool add(const fs::path& file)
    {
        files_.push_back(file);
        if (testsupport::makeReadOnly(file, true))
            return true;
        if (!testsupport::filesHavePermissionBits())
            return false;
        fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        return testsupport::writesRefused(file);
    }

private:
    std::vector<fs::path> files_;
};

TEST_F(SafetyTest, ReadOnlyDatabasesAreArchivedButNotPurged)
{
    open();
    ReadOnlyFiles readOnly;
    for (const char* db : {"CLIENTES.MDB", "NOTAS.MDB", "PLANNING.MDB", "ALMACEN.MDB"}) {
        if (!readOnly.add(dir.path() / db))
            GTEST_SKIP() << "cannot make a file read-only to this process here";
    }

    borrarDatos({});
    EXPECT_EQ(prompter.messages(), std::vector<std::string>{kDone}) << "a copy needs no write access";
    EXPECT_TRUE(readFile(dir.path() / "01" / "CLIENTES.MDB") == readFile(dir.path() / "CLIENTES.MDB"));

    prompter.shown.clear();
    borrarDatos({3});
    EXPECT_TRUE(contains(message(), "solo lectura")) << message();
    EXPECT_FALSE(fs::exists(dir.path() / "02")) << "no archive for a purge that cannot start";
    EXPECT_EQ(databases.sourcesMade, 0);
}

TEST_F(SafetyTest, APurgeStoppedPartWaySaysWhatWasPurgedAndWhereEverythingIsKept)
{
    open({"01"});
    databases.rowsPerStatement = {{"factu", 2}, {"citas", 3}, {"opedia", 4}, {"almacen", 2}};
    databases.onDelete = [](const std::string& table) {
        if (table == "opedia")
            throw std::runtime_error("write CLIENTES.MDB: No space left on device");
    };
    borrarDatos({0, 2, 3});

    const std::string shown = message();
    for (const char* part : {"Se borró por completo «Facturas»", "«Planning (Sólo Orzan 2000)» se detuvo en la tabla",
                             "quedó como estaba", "ya se había borrado", "No se llegó a «Almacén»",
                             "El Histórico 02 guarda todas las bases de datos como estaban antes"})
        EXPECT_TRUE(contains(shown, part)) << part << "\n" << shown;
    EXPECT_FALSE(contains(shown, "No space")) << "no English in the message";
    EXPECT_TRUE(contains(log(), "No space left on device")) << "the detail goes to the log:\n" << log();
    EXPECT_TRUE(contains(log(), "histórico 02 creado")) << log();
    EXPECT_TRUE(view.summaries.empty()) << "no summary of a command that failed";
    EXPECT_FALSE(view.busy);
    EXPECT_EQ(databases.deleted["almacen"], 0);
}

TEST_F(SafetyTest, AKilledPurgeIsPutBackBeforeAnythingIsArchived)
{
    open({}, true);
    const std::string original = readFile(dir.path() / "CLIENTES.MDB");
    testsupport::killPurgeWritingClientes(dir.path(), purge::Date{2030, 1, 1});
    ASSERT_FALSE(readFile(dir.path() / "CLIENTES.MDB") == original) << "the kill left it half-changed";

    borrarDatos({});
    EXPECT_EQ(prompter.messages(), std::vector<std::string>{kDone});
    EXPECT_TRUE(readFile(dir.path() / "01" / "CLIENTES.MDB") == original) << "the archive holds the database put back";
    EXPECT_TRUE(readFile(dir.path() / "CLIENTES.MDB") == original);
    EXPECT_FALSE(fs::exists(jet::RollbackJournal::pathFor(dir.path() / "CLIENTES.MDB")));
}

TEST_F(SafetyTest, AKilledPurgeIsPutBackWhenTheProgramStarts)
{
    makeAppFolder(dir.path(), {"01"});
    const std::string original = readFile(dir.path() / "CLIENTES.MDB");
    testsupport::killPurgeWritingClientes(dir.path(), purge::Date{2030, 1, 1});

    Commands started(dir.path(), prompter, purge::jetDataSourceFactory());
    started.recoverAtStart(view);
    started.rebuildArchives(view);
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_FALSE(view.busy);
    EXPECT_TRUE(readFile(dir.path() / "CLIENTES.MDB") == original);
    EXPECT_FALSE(fs::exists(jet::RollbackJournal::pathFor(dir.path() / "CLIENTES.MDB")));
    EXPECT_TRUE(contains(log(), "Inicio: recuperado tras una interrupción: la base de datos")) << log();
    EXPECT_EQ(started.archives().count(), 1);
}

TEST_F(SafetyTest, AJournalThatCannotBeAppliedStopsEveryCommandThatWouldCopy)
{
    // The journal of a killed purge, beside a CLIENTES.MDB it was not written for.
    testsupport::writeJournalThatCannotBeApplied(dir.path());
    fs::create_directory(dir.path() / "01");
    writeFile(dir.path() / "01" / "clientes.mdb");

    Commands started(dir.path(), prompter, purge::jetDataSourceFactory());
    started.recoverAtStart(view);
    started.rebuildArchives(view);
    ASSERT_EQ(prompter.messages().size(), 1u) << "refused at start";
    const std::string atStart = prompter.messages()[0];
    EXPECT_TRUE(contains(atStart, "CLIENTES.MDB") && contains(atStart, "No borre")) << atStart;
    EXPECT_EQ(started.archives().count(), 1) << "the list is read all the same";

    // Borrar Datos, and a restore: each stops before it copies anything.
    prompter.shown.clear();
    prompter.passwordAnswers.push_back(kPassword);
    started.archiveAndPurge(ticked({}), "", view);
    started.archives().select(0);
    prompter.passwordAnswers.push_back(kPassword);
    prompter.confirmAnswers.push_back(true);
    started.restoreSelectedArchive(view);

    const std::vector<std::string> messages = prompter.messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const std::string& m : messages)
        EXPECT_TRUE(contains(m, "No borre")) << m;
    EXPECT_FALSE(view.busy);
    EXPECT_FALSE(fs::exists(dir.path() / "02")) << "nothing archived";
    EXPECT_TRUE(fs::exists(jet::RollbackJournal::pathFor(dir.path() / "CLIENTES.MDB"))) << "the journal stays";
}

}  // namespace
