// "&Borrar Datos" and "Restaurar Histórico…" when the databases are not as
// they should be: left half-changed by a killed purge, missing, damaged or
// read-only, or a purge that fails part-way. Nothing is archived that should
// not be, and the message says what was done and where the data is kept.
#include "fake_databases.h"
#include "window_test_support.h"

#include "jet/storage/journal.h"
#include "os/faults.h"
#include "tests/support/killed_purge.h"

#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>

#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

using namespace windowtest;
using windows::nvelmo;
using windows::ScriptedPrompter;

namespace {

// No settings file is written in these tests, so the default password is the one that matches.
const std::string kPassword = "QUIMERA";
// The whole message shown after a command that succeeds.
const std::string kDone = "Borrado completo";

// Returns an empty string when the file cannot be opened.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes `file` read-only for every process, root included: a read-only bind
// mount of the file over itself, in a mount namespace of this process only.
bool makeReadOnlyForAll(const fs::path& file, std::string& why)
{
    // This is static, so the namespace is set up at most once per process and a failure is
    // remembered. The euid check comes first and short-circuits. Making "/" recursively private
    // keeps the bind mounts below from spreading outside this namespace.
    static const bool privateNamespace = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0
                                         && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!privateNamespace) {
        why = "no private mount namespace (needs root)";
        return false;
    }
    // A bind mount cannot be made read-only in the same call. It takes a bind, then a remount with
    // MS_RDONLY.
    if (::mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0
        || ::mount(nullptr, file.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        why = std::string("cannot bind-mount read-only: ") + std::strerror(errno);
        return false;
    }
    return true;
}

class SafetyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { application(); }

    // With fakePurge the window gets the FakeDatabases factory, whose counters and hooks the tests
    // set. Without it the window purges the real files.
    void open(const std::vector<std::string>& archives = {}, bool fakePurge = true)
    {
        makeAppFolder(dir.path(), archives);
        window = fakePurge ? std::make_unique<windows::velmo>(dir.path(), prompter, databases.factory())
                           : std::make_unique<windows::velmo>(dir.path(), prompter);
        showWindow(*window);
    }

    // Ticks `ticks`, types `date` and runs "&Borrar Datos" with the password.
    void borrarDatos(const std::vector<int>& ticks, const QString& date = QStringLiteral("31-12-2019"))
    {
        // The ticks, the date and the queued password must all be in place before Command1 is
        // clicked, since the click asks for the password.
        withDialog(*window, [&](nvelmo& d) {
            for (int i : ticks)
                d.Check1[static_cast<size_t>(i)]->setChecked(true);
            d.Text1[0]->setText(date);
            prompter.passwordAnswers.push_back(kPassword);
            QTest::mouseClick(d.Command1, Qt::LeftButton);
            // Label2 is read while the dialog still exists.
            label = d.Label2->text();
        });
    }

    // The one message shown.
    std::string message() const
    {
        const std::vector<std::string> messages = prompter.messages();
        // The check expects exactly one message. Returning the last one, or an empty string when
        // there are none, keeps callers running after a failure.
        EXPECT_EQ(messages.size(), 1u);
        return messages.empty() ? std::string() : messages.back();
    }

    std::string log() const { return readFile(dir.path() / "historico.log"); }

    testsupport::TempDir dir;
    ScriptedPrompter prompter;
    FakeDatabases databases;
    std::unique_ptr<windows::velmo> window;
    QString label;  // the dialog's Label2 once the command ended
};

TEST_F(SafetyTest, ADatabaseThatCannotBePurgedStopsTheCommandBeforeTheArchive)
{
    const struct {
        const char* name;
        const char* file;
        // spoil damages the named file in a fresh folder before the window opens.
        std::function<void(const fs::path&)> spoil;
        const char* says;
    } cases[] = {
        {"missing", "PLANNING.MDB", [](const fs::path& f) { fs::remove(f); }, "no existe"},
        {"cut short", "CLIENTES.MDB", [](const fs::path& f) { fs::resize_file(f, 3000); }, "CLIENTES.MDB"},
        {"not a database", "NOTAS.MDB", [](const fs::path& f) { writeFile(f, std::string(8192, 'x')); }, "NOTAS.MDB"},
    };
    // Each case has its own folder, prompter and fakes. The window is local to the iteration, so
    // it is destroyed before the folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir caseDir;
        ScriptedPrompter answers;
        FakeDatabases fakes;
        makeAppFolder(caseDir.path());
        c.spoil(caseDir.path() / c.file);
        windows::velmo w(caseDir.path(), answers, fakes.factory());
        showWindow(w);
        withDialog(w, [&](nvelmo& d) {
            // Only box 1 is ticked, with a date, so the command has a purge to attempt.
            d.Check1[1]->setChecked(true);
            d.Text1[0]->setText(QStringLiteral("31-12-2019"));
            answers.passwordAnswers.push_back(kPassword);
            QTest::mouseClick(d.Command1, Qt::LeftButton);
        });
        const std::vector<std::string> messages = answers.messages();
        ASSERT_EQ(messages.size(), 1u);
        // The message must name the damaged file and describe the problem in Spanish.
        EXPECT_TRUE(contains(messages[0], c.file)) << messages[0];
        EXPECT_TRUE(contains(messages[0], c.says)) << messages[0];
        // "page" or "No such" would be English text from a lower layer appearing in the message.
        EXPECT_FALSE(contains(messages[0], "page") || contains(messages[0], "No such"))
            << "no English: " << messages[0];
        // No archive 01 and no fake source mean the check ran before both the copy and the purge.
        EXPECT_FALSE(fs::exists(caseDir.path() / "01")) << "no archive made";
        EXPECT_EQ(fakes.sourcesMade, 0);
    }
}

TEST_F(SafetyTest, ReadOnlyDatabasesAreArchivedButNotPurged)
{
    open({});
    // The destructor detaches every bind mount when the test ends, including after a skip or a
    // failed assertion. MNT_DETACH unmounts even a busy mount lazily.
    struct Unmount {
        std::vector<fs::path> files;
        ~Unmount()
        {
            for (const fs::path& f : files)
                ::umount2(f.c_str(), MNT_DETACH);
        }
    } mounted;
    std::string why;
    for (const char* db : {"CLIENTES.MDB", "NOTAS.MDB", "PLANNING.MDB", "ALMACEN.MDB"}) {
        // Permission bits alone do not stop root, so under root each file also gets a read-only
        // bind mount.
        fs::permissions(dir.path() / db, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        if (::geteuid() == 0) {
            // GTEST_SKIP leaves the test. Mounts already made are undone by mounted's destructor.
            if (!makeReadOnlyForAll(dir.path() / db, why))
                GTEST_SKIP() << why;
            mounted.files.push_back(dir.path() / db);
        }
    }

    // With nothing ticked the command only archives, and reading the files is enough for that.
    borrarDatos({});
    EXPECT_EQ(prompter.messages(), std::vector<std::string>{kDone}) << "a copy needs no write access";
    EXPECT_TRUE(readFile(dir.path() / "01" / "CLIENTES.MDB") == readFile(dir.path() / "CLIENTES.MDB"));

    prompter.shown.clear();
    // Ticking box 3 asks for a purge, which cannot start on read-only files. It is refused before
    // a second archive is made.
    borrarDatos({3});
    EXPECT_NE(message().find("solo lectura"), std::string::npos) << message();
    EXPECT_FALSE(fs::exists(dir.path() / "02")) << "no archive for a purge that cannot start";
    EXPECT_EQ(databases.sourcesMade, 0);
}

TEST_F(SafetyTest, APurgeStoppedPartWaySaysWhatWasPurgedAndWhereEverythingIsKept)
{
    open({"01"});
    // The fake deletes the given number of rows per statement from each table, and onDelete fails
    // once the purge reaches opedia. This stops the purge part-way, as a full disk would.
    databases.rowsPerStatement = {{"factu", 2}, {"citas", 3}, {"opedia", 4}, {"almacen", 2}};
    databases.onDelete = [](const std::string& table) {
        if (table == "opedia")
            throw std::runtime_error("write CLIENTES.MDB: No space left on device");
    };
    // The message must report one database as fully purged, one stopped at a table with earlier
    // tables already done, and one never reached, and must name archive 02 as holding everything
    // as it was.
    borrarDatos({0, 2, 3});

    const std::string shown = message();
    for (const char* part : {"Se borró por completo «Facturas»", "«Planning (Sólo Orzan 2000)» se detuvo en la tabla",
                             "quedó como estaba", "ya se había borrado", "No se llegó a «Almacén»",
                             "El Histórico 02 guarda todas las bases de datos como estaban antes"})
        EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
    // The exception's English detail must appear only in the log.
    EXPECT_EQ(shown.find("No space"), std::string::npos) << "no English in the message";
    EXPECT_NE(log().find("No space left on device"), std::string::npos) << "the detail goes to the log:\n" << log();
    EXPECT_NE(log().find("histórico 02 creado"), std::string::npos) << log();
    EXPECT_TRUE(label.isEmpty());
    // The purge stopped before reaching almacen, so no rows were deleted there.
    EXPECT_EQ(databases.deleted["almacen"], 0);
}

TEST_F(SafetyTest, AKilledPurgeIsPutBackBeforeAnythingIsArchived)
{
    // The real purge is used because a killed purge's journal has to be applied to the real files.
    open({}, false);
    const std::string original = readFile(dir.path() / "CLIENTES.MDB");
    // The kill leaves CLIENTES.MDB half-changed, with a rollback journal beside it.
    testsupport::killPurgeWritingClientes(dir.path(), purge::Date{2030, 1, 1});
    ASSERT_FALSE(readFile(dir.path() / "CLIENTES.MDB") == original) << "the kill left it half-changed";

    // The command first puts the database back from the journal. Archive 01 then holds the
    // original, the live file matches it, and the journal is gone.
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

    // Opening the window alone applies the journal, without showing any box, and still lists
    // archive 01.
    windows::velmo w(dir.path(), prompter);
    showWindow(w);
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_TRUE(readFile(dir.path() / "CLIENTES.MDB") == original);
    EXPECT_FALSE(fs::exists(jet::RollbackJournal::pathFor(dir.path() / "CLIENTES.MDB")));
    EXPECT_EQ(w.List1->count(), 1);
}

TEST_F(SafetyTest, AJournalThatCannotBeAppliedStopsEveryCommandThatWouldCopy)
{
    // The journal of a killed purge, beside a CLIENTES.MDB it was not written for.
    testsupport::TempDir other;
    // The journal comes from a killed purge in another folder. The databases here are generated
    // with different options, so the journal does not fit them.
    makeAppFolder(other.path());
    testsupport::killPurgeWritingClientes(other.path(), purge::Date{2030, 1, 1});
    sample::Options different;
    different.invoices = 30;
    different.seed = 7;
    sample::writeDatabases(dir.path(), different);
    fs::copy_file(jet::RollbackJournal::pathFor(other.path() / "CLIENTES.MDB"),
                  jet::RollbackJournal::pathFor(dir.path() / "CLIENTES.MDB"));
    // An archive entry is needed so that the restore below has something to select.
    fs::create_directory(dir.path() / "01");
    writeFile(dir.path() / "01" / "clientes.mdb");

    windows::velmo w(dir.path(), prompter);
    showWindow(w);
    // At start a single message is shown, naming CLIENTES.MDB and containing "No borre".
    ASSERT_EQ(prompter.messages().size(), 1u) << "refused at start";
    const std::string atStart = prompter.messages()[0];
    EXPECT_TRUE(contains(atStart, "CLIENTES.MDB") && contains(atStart, "No borre"))
        << atStart;
    EXPECT_EQ(w.List1->count(), 1) << "the list is built all the same";

    // Borrar Datos, and a restore: each stops before it copies anything.
    prompter.shown.clear();
    // Borrar Datos is clicked with nothing ticked, which would otherwise archive.
    withDialog(w, [&](nvelmo& d) {
        prompter.passwordAnswers.push_back(kPassword);
        QTest::mouseClick(d.Command1, Qt::LeftButton);
    });
    // Next the restore of entry 0, with the right password and Yes.
    w.List1->setCurrentRow(0);
    prompter.passwordAnswers.push_back(kPassword);
    prompter.confirmAnswers.push_back(true);
    w.mnuRestaurar->trigger();

    const std::vector<std::string> messages = prompter.messages();
    // One message per command, each with the same warning. Nothing is archived and the journal is
    // left in place.
    ASSERT_EQ(messages.size(), 2u);
    for (const std::string& m : messages)
        EXPECT_TRUE(contains(m, "No borre")) << m;
    EXPECT_FALSE(fs::exists(dir.path() / "02")) << "nothing archived";
    EXPECT_TRUE(fs::exists(jet::RollbackJournal::pathFor(dir.path() / "CLIENTES.MDB"))) << "the journal stays";
}

}  // namespace
