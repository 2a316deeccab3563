// The commands run without any window: what the user is asked and told, and
// what the view is made to show, in the order it happens.
#include "tests/support/testdata.h"
#include "tests/commands/app_folder.h"
#include "tests/commands/fake_databases.h"
#include "tools/sample_data.h"
#include "commands/commands.h"
#include "tests/commands/scripted_prompter.h"

#include <fstream>

namespace {

namespace fs = std::filesystem;
using commands::Commands;
using commands::ScriptedPrompter;

const char* const kPrompt = "Clave para borrado de datos y paso a histórico:";

// Everything shown, boxes and view alike, as one list of events; a run of
// progress texts counts once.
struct Recorder : commands::CommandView {
    std::vector<std::string> events;

    void add(const std::string& event)
    {
        if (event == "progress" && !events.empty() && events.back() == event)
            return;
        events.push_back(event);
    }
    void setBusy(bool busy) override { add(busy ? "busy on" : "busy off"); }
    void showArchives() override { add("archives"); }
    void showArchiveSelection() override { add("selection"); }
    void showProgress(const std::string& text, bool) override
    {
        add("progress");
        progressTexts.push_back(text);
    }
    std::vector<std::string> progressTexts;
    void showCopiedFiles(const std::vector<std::string>& files) override { add(files.empty() ? "no files" : "files"); }
    void showSummary(const std::string& text) override { add("summary: " + text); }
    void refresh() override { add("refresh"); }
};

class CommandsTest : public ::testing::Test {
protected:
    CommandsTest()
    {
        sample::Options small;
        small.invoices = 12;
        sample::writeDatabases(dir.path(), small);
        prompter.onShow = [this](const ScriptedPrompter::Shown& box) { view.add("box: " + box.text); };
    }

    std::string lastLogLine() const
    {
        std::ifstream in(commands::CommandLog::file(dir.path()));
        std::string line, last;
        while (std::getline(in, line))
            last = line;
        return last;
    }

    testsupport::TempDir dir;
    windowtest::FakeDatabases fakes;
    ScriptedPrompter prompter;
    Recorder view;
};

TEST_F(CommandsTest, BorrarDatosShowsItsWorkThenTheEndThenTheSummary)
{
    fakes.rowsPerStatement = {{"trabajos", 2}};
    Commands commands(dir.path(), prompter, fakes.factory());
    commands.rebuildArchives(view);
    view.events.clear();
    prompter.passwordAnswers = {"QUIMERA"};
    commands.archiveAndPurge({false, true, false, false, false, false}, "31-12-2019", view);

    const std::vector<std::string> expected = {
        std::string("box: ") + kPrompt, "refresh", "busy on", "progress", "no files", "progress", "selection",
        "files", "progress", "busy off", "box: Borrado completo",
        "summary: Histórico 01 creado.\nRegistros borrados:\nTrabajos: 2"};
    EXPECT_EQ(view.events, expected);
    // First the one database "Trabajos Realizados" deletes from is checked.
    ASSERT_FALSE(view.progressTexts.empty());
    EXPECT_EQ(view.progressTexts.front(), "Comprobando CLIENTES.MDB…");
    EXPECT_EQ(view.progressTexts.at(1).rfind("Copiando al histórico", 0), 0u);
    EXPECT_NE(lastLogLine().find("Borrar Datos: histórico 01 creado con"), std::string::npos) << lastLogLine();
    EXPECT_NE(lastLogLine().find("borrado hasta 31-12-2019: Trabajos Realizados 2"), std::string::npos)
        << lastLogLine();
}

// A failure turns the busy pointer off before its message; the list is shown
// as the folder is once the user has read it, and a refusal changes nothing.
TEST_F(CommandsTest, FailuresEndTheBusyPointerBeforeTheirMessage)
{
    const struct {
        const char* name;
        std::function<void(Commands&)> run;
        std::vector<std::string> expected;
    } cases[] = {
        {"Borrar Histórico, a folder it cannot remove",
         [&](Commands& c) {
             fs::create_directory(dir.path() / "01" / "dentro");
             prompter.confirmAnswers = {true};
             c.deleteSelectedArchive(view);
             fs::remove_all(dir.path() / "01" / "dentro");
         },
         {"box: Esta seguro de Borrar el Histórico", "busy on", "busy off", "box", "archives"}},
        {"Borrar Datos, a database in use",
         [&](Commands& c) {
             prompter.passwordAnswers = {"QUIMERA"};
             c.archiveAndPurge({true, false, false, false, false, false}, "31-12-2019", view);
         },
         {std::string("box: ") + kPrompt, "refresh", "busy on", "busy off", "box"}},
        {"Restaurar Histórico, a database in use",
         [&](Commands& c) {
             prompter.passwordAnswers = {"QUIMERA"};
             prompter.confirmAnswers = {true};
             c.restoreSelectedArchive(view);
         },
         {std::string("box: ") + kPrompt, "refresh", "box", "busy on", "busy off", "box"}},
    };
    for (const auto& c : cases) {
        fs::create_directory(dir.path() / "01");
        for (const char* file : {"clientes.mdb", "NOTAS.MDB"})
            std::ofstream(dir.path() / "01" / file) << "x";
        const bool inUse = std::string(c.name).find("in use") != std::string::npos;
        if (inUse)
            std::ofstream(dir.path() / "CLIENTES.ldb") << "";
        Commands commands(dir.path(), prompter, fakes.factory());
        commands.rebuildArchives(view);
        commands.archives().select(0);
        view.events.clear();
        c.run(commands);
        fs::remove(dir.path() / "CLIENTES.ldb");

        // Boxes other than these two name the temporary folder or the day.
        std::vector<std::string> events = view.events;
        for (std::string& event : events) {
            if (event.rfind("box: ", 0) == 0 && event != std::string("box: ") + kPrompt
                && event != "box: Esta seguro de Borrar el Histórico")
                event = "box";
        }
        EXPECT_EQ(events, c.expected) << c.name;
        EXPECT_EQ(prompter.unanswered, 0) << c.name;
        EXPECT_TRUE(fs::exists(dir.path() / "CLIENTES.MDB")) << c.name;
    }
}

// The start a main window runs once it is on screen, here without one: what
// interrupted commands left is finished under the busy pointer and logged,
// a failure told, and then, whatever the recovery did, the list shown.
TEST_F(CommandsTest, StartFinishesInterruptedWorkThenShowsTheList)
{
    fs::create_directory(dir.path() / "01");
    std::ofstream(dir.path() / "01" / "clientes.mdb") << "x";
    // What killed commands leave: a hidden copy and an archive being made.
    std::ofstream(dir.path() / ".NOTAS.MDB.parcial") << "a medias";
    fs::create_directory(dir.path() / ".02.parcial");
    std::ofstream(dir.path() / ".02.parcial" / "CLIENTES.MDB") << "copia";

    Commands commands(dir.path(), prompter, fakes.factory());
    commands.start(view);
    EXPECT_EQ(view.events, (std::vector<std::string>{"busy on", "busy off", "archives"}));
    EXPECT_EQ(commands.archives().count(), 1);
    EXPECT_FALSE(fs::exists(dir.path() / ".NOTAS.MDB.parcial"));
    EXPECT_FALSE(fs::exists(dir.path() / ".02.parcial"));
    const std::string log = testsupport::readFile(commands::CommandLog::file(dir.path()));
    for (const char* line : {"Inicio: recuperado tras una interrupción: se borró la copia a medio hacer «.NOTAS.MDB.parcial»",
                             "Inicio: recuperado tras una interrupción: se borró el histórico a medio hacer «.02.parcial»"})
        EXPECT_NE(log.find(line), std::string::npos) << log;

    // A journal that cannot be applied is told before the list is shown.
    for (const char* name : {"CLIENTES.MDB", "NOTAS.MDB", "PLANNING.MDB", "ALMACEN.MDB"})
        fs::remove(dir.path() / name);
    testsupport::writeJournalThatCannotBeApplied(dir.path());
    view.events.clear();
    Commands again(dir.path(), prompter, fakes.factory());
    again.start(view);
    ASSERT_EQ(view.events.size(), 4u);
    EXPECT_EQ(view.events[0], "busy on");
    EXPECT_EQ(view.events[1], "busy off");
    EXPECT_TRUE(testsupport::contains(view.events[2], "No borre el archivo «CLIENTES.MDB-journal»")) << view.events[2];
    EXPECT_EQ(view.events[3], "archives");
    EXPECT_EQ(again.archives().count(), 1);
}

}  // namespace
