// "Restaurar Histórico…" on the selected archive: the password, the
// question, the in-use check, and what a restore leaves.
#include "tests/commands/app_folder.h"
#include "tests/support/testdata.h"
#include "commands/command_log.h"

#include <map>
#include <optional>

namespace {

namespace fs = std::filesystem;
using testsupport::contains;
using testsupport::makeAppFolder;
using testsupport::readFile;
using testsupport::writeFile;
using commands::Commands;
using commands::ScriptedPrompter;

// Every file under `folder` but the log, by relative path, with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() != "historico.log")
            files[fs::relative(entry.path(), folder).generic_string()] = readFile(entry.path());
    }
    return files;
}

class RestoreTest : public ::testing::Test {
protected:
    // The commands on `folder` with `archives`, started as the program
    // starts them, with entry `selected` of the archive list selected.
    Commands& open(const fs::path& folder, const std::vector<std::string>& archives, int selected)
    {
        makeAppFolder(folder, archives);
        commands.emplace(folder, prompter, purge::jetDataSourceFactory());
        commands->recoverAtStart(view);
        commands->rebuildArchives(view);
        commands->archives().select(selected);
        return *commands;
    }

    // Restores the selected archive with these answers to the password box and the question.
    void restore(std::optional<std::string> password, std::optional<bool> answer)
    {
        prompter.passwordAnswers.push_back(std::move(password));
        if (answer)
            prompter.confirmAnswers.push_back(*answer);
        commands->restoreSelectedArchive(view);
    }

    ScriptedPrompter prompter;
    testsupport::StateView view;
    std::optional<Commands> commands;
};

TEST_F(RestoreTest, PutsTheArchiveInPlaceAfterArchivingTheLiveDatabases)
{
    testsupport::TempDir dir;
    const fs::path& folder = dir.path();
    fs::create_directory(folder / "02");
    for (const char* db : {"clientes.mdb", "NOTAS.MDB", "PLANNING.MDB", "ALMACEN.MDB"})
        writeFile(folder / "02" / db, std::string("archivado ") + db);
    open(folder, {"01"}, 1);
    const auto before = snapshot(folder);
    bool busyAtMessage = true;
    prompter.onShow = [&](const ScriptedPrompter::Shown& box) {
        if (box.kind == ScriptedPrompter::Kind::Message)
            busyAtMessage = view.busy;
    };
    const int listsShown = view.archivesShown;

    restore("QUIMERA", true);

    const auto after = snapshot(folder);
    for (const char* live : {"CLIENTES.MDB", "NOTAS.MDB", "PLANNING.MDB", "ALMACEN.MDB"}) {
        const std::string archived = live == std::string("CLIENTES.MDB") ? "clientes.mdb" : live;
        EXPECT_TRUE(after.at(live) == before.at("02/" + archived)) << live << " is the archive's";
        EXPECT_TRUE(after.at(std::string("03/") + live) == before.at(live)) << live << " as it was, in the new archive";
    }
    EXPECT_EQ(after.count("clientes.mdb"), 0u) << "put in under the live name";
    const std::vector<std::string> messages = prompter.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(contains(messages[0], "Histórico 02") && contains(messages[0], "Histórico 03")) << messages[0];
    EXPECT_FALSE(busyAtMessage);
    EXPECT_GT(view.archivesShown, listsShown) << "the list is shown again";
    EXPECT_EQ(commands->archives().count(), 3) << "with the new archive";
    const std::string logged = readFile(commands::CommandLog::file(folder));
    EXPECT_TRUE(contains(logged, "histórico 02 restaurado")) << logged;
}

TEST_F(RestoreTest, RefusalsChangeNothing)
{
    const struct {
        const char* name;
        std::optional<std::string> password;
        std::optional<bool> answer;
        bool lockFile;        // Access has CLIENTES.MDB open
        bool asked;           // the question shows
        const char* message;  // the notice shown, part of it; none when null
    } cases[] = {
        {"wrong password", "quimera", std::nullopt, false, false, "Clave Incorrecta"},
        {"cancelled", std::nullopt, std::nullopt, false, false, "Clave Incorrecta"},
        {"answered No", "QUIMERA", false, false, true, nullptr},
        {"a database in use", "QUIMERA", true, true, true, "en uso"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        prompter = ScriptedPrompter();
        view = testsupport::StateView();
        open(dir.path(), {"01", "02"}, 1);
        if (c.lockFile)
            writeFile(dir.path() / "CLIENTES.ldb");
        const std::string entry = commands->archives().text(1);
        const auto before = snapshot(dir.path());

        restore(c.password, c.answer);

        const auto questions = prompter.shownOf(ScriptedPrompter::Kind::ConfirmDefaultNo);
        ASSERT_EQ(questions.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            // The entry's text is "02 realizado el <date>".
            EXPECT_TRUE(contains(questions[0].text, "02, realizado el " + entry.substr(16))) << questions[0].text;
            EXPECT_TRUE(contains(questions[0].text, "se sustituirán")) << questions[0].text;
            EXPECT_EQ(questions[0].title, "Restaurar Histórico");
        }
        const std::vector<std::string> messages = prompter.messages();
        ASSERT_EQ(messages.size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_TRUE(contains(messages[0], c.message)) << messages[0];
        }
        EXPECT_FALSE(view.busy);
        EXPECT_TRUE(snapshot(dir.path()) == before) << "no file touched";
        commands.reset();
    }
}

}  // namespace
