// Restoring an archive from the main window: the archive list's context menu,
// the password, the question, the in-use check, and what a restore leaves.
#include "window_test_support.h"

#include "windows/controller/command_texts.h"
#include "windows/controller/deletion_password.h"

#include <QContextMenuEvent>
#include <QMenu>

#include <map>

using namespace windowtest;
using windows::ScriptedPrompter;

namespace {

// Every file under `folder` but the log, by relative path, with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    // std::map keeps the keys sorted, so two snapshots compare equal only when they hold the same
    // files with the same bytes.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // The log is left out because commands append to it. Otherwise even a refused restore
        // would look like a change.
        if (!entry.is_regular_file() || entry.path().filename() == "historico.log")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // Keys are paths relative to the folder, such as "02/NOTAS.MDB", which is how the tests
        // look up archived files.
        files[fs::relative(entry.path(), folder).string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

class RestoreTest : public ::testing::Test {
protected:
    // The shared application is built once, before the first window of the suite.
    static void SetUpTestSuite() { application(); }

    void open(const std::vector<std::string>& archives, const fs::path& in = {})
    {
        // With no folder given, the fixture's own temporary folder is used. Tests that need a
        // fresh folder for each case pass one in.
        folder = in.empty() ? dir.path() : in;
        makeAppFolder(folder, archives);
        // The window holds the fixture's prompter, so answers queued there later are the ones it
        // receives.
        window = std::make_unique<windows::velmo>(folder, prompter);
        showWindow(*window);
    }

    // A context menu event on List1 as a right click on row `row` or the menu key.
    void contextMenu(int row, bool fromKeyboard)
    {
        QListWidget* list = window->List1;
        if (fromKeyboard) {
            // What the window system sends the focused list for the menu key.
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(2, 2), list->mapToGlobal(QPoint(2, 2)));
            QApplication::sendEvent(list, &event);
        } else {
            // A negative row aims five pixels in from the bottom-left of the viewport. With a
            // short list that spot is below every item, so no entry is hit. A mouse event takes
            // viewport coordinates and goes to the viewport.
            const QPoint at = row < 0 ? QPoint(5, list->viewport()->height() - 5)
                                      : list->visualItemRect(list->item(row)).center();
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list->viewport(), &event);
        }
    }

    // Restores the selected archive with these answers to the password box and the question.
    void restore(std::optional<std::string> password, std::optional<bool> answer)
    {
        // A password is queued even when it is nullopt, which the tests use for a cancelled box.
        prompter.passwordAnswers.push_back(std::move(password));
        // The answer to the question is queued only when one is given. Cases where the question
        // must not appear leave the queue empty.
        if (answer)
            prompter.confirmAnswers.push_back(*answer);
        // The action is triggered directly, without opening the menu.
        window->mnuRestaurar->trigger();
    }

    // Members are destroyed in reverse order, so the window goes before the prompter and the
    // folder it uses.
    testsupport::TempDir dir;
    fs::path folder;
    ScriptedPrompter prompter;
    std::unique_ptr<windows::velmo> window;
};

TEST_F(RestoreTest, ContextMenuOffersRestoreForTheEntryItIsOpenedOn)
{
    open({"01", "02", "03"});
    // The archive list's context menu holds a single action, the restore.
    ASSERT_EQ(window->mnuHistorico->actions().size(), 1);
    EXPECT_EQ(window->mnuRestaurar->text(), QStringLiteral("Restaurar Histórico…"));

    contextMenu(1, false);
    EXPECT_TRUE(window->mnuHistorico->isVisible()) << "a right click on an entry";
    // A right click also selects the row under the pointer, both in the list and in the window's
    // archive selection.
    EXPECT_EQ(selectedRow(window->List1), 1) << "the entry clicked is the one restored";
    EXPECT_EQ(window->archives().selectedIndex(), 1);
    // The menu is hidden so that the next check starts with it closed.
    window->mnuHistorico->hide();

    contextMenu(-1, false);
    EXPECT_FALSE(window->mnuHistorico->isVisible()) << "no entry under the pointer";

    // The menu key acts on the current row, here row 2.
    window->List1->setCurrentRow(2);
    contextMenu(-1, true);
    EXPECT_TRUE(window->mnuHistorico->isVisible()) << "the menu key, for the selected entry";
    EXPECT_EQ(selectedRow(window->List1), 2);
    window->mnuHistorico->hide();
    // Only opening the menu must show no box.
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(RestoreTest, PutsTheArchiveInPlaceAfterArchivingTheLiveDatabases)
{
    open({"01"});
    // Archive 02 is made by hand. Its CLIENTES database is named in lower case, to check that a
    // restore writes it under the live upper-case name.
    fs::create_directory(folder / "02");
    for (const char* db : {"clientes.mdb", "NOTAS.MDB", "PLANNING.MDB", "ALMACEN.MDB"})
        writeFile(folder / "02" / db, std::string("archivado ") + db);
    // Form_Activate reads the folder again so that List1 lists archive 02. Row 1 is then that
    // archive.
    window->Form_Activate();
    window->List1->setCurrentRow(1);
    const auto before = snapshot(folder);
    // The flag starts true so that the check fails if no message is ever shown.
    bool busyAtMessage = true;
    // onShow runs as each box appears. The pointer state is recorded at the message box, which
    // must come after the busy pointer has been cleared.
    prompter.onShow = [&](const ScriptedPrompter::Shown& box) {
        if (box.kind == ScriptedPrompter::Kind::Message)
            busyAtMessage = busyPointer(window.get());
    };

    // The right password, then Yes to the question.
    restore("QUIMERA", true);

    const auto after = snapshot(folder);
    // Each live file must now hold the archive's bytes, and a new archive 03 must hold the live
    // bytes from before. This shows the live databases were archived before being replaced.
    for (const char* live : {"CLIENTES.MDB", "NOTAS.MDB", "PLANNING.MDB", "ALMACEN.MDB"}) {
        // CLIENTES is the only database whose archived name differs in case from its live name.
        const std::string archived = live == std::string("CLIENTES.MDB") ? "clientes.mdb" : live;
        EXPECT_TRUE(after.at(live) == before.at("02/" + archived)) << live << " is the archive's";
        EXPECT_TRUE(after.at(std::string("03/") + live) == before.at(live)) << live << " as it was, in the new archive";
    }
    // No lower-case copy may be left in the main folder.
    EXPECT_EQ(after.count("clientes.mdb"), 0u) << "put in under the live name";
    const std::vector<std::string> messages = prompter.messages();
    ASSERT_EQ(messages.size(), 1u);
    // The single message names both the archive restored (02) and the archive made (03).
    EXPECT_TRUE(contains(messages[0], "Histórico 02") && contains(messages[0], "Histórico 03"))
        << messages[0];
    EXPECT_FALSE(busyAtMessage);
    // Three entries: 01, 02 and the new 03.
    EXPECT_EQ(window->List1->count(), 3) << "the list shows the new archive";
    std::ifstream log(folder / "historico.log");
    const std::string logged((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(logged.find("histórico 02 restaurado"), std::string::npos) << logged;
}

TEST_F(RestoreTest, RefusalsChangeNothing)
{
    const struct {
        const char* name;
        std::optional<std::string> password;
        std::optional<bool> answer;
        bool lockFile;          // another program has CLIENTES.MDB open
        bool asked;             // the question shows
        const char* message;    // the notice shown, part of it; none when null
    } cases[] = {
        {"wrong password", "quimera", std::nullopt, false, false, "Clave Incorrecta"},
        {"cancelled", std::nullopt, std::nullopt, false, false, "Clave Incorrecta"},
        {"answered No", "QUIMERA", false, false, true, nullptr},
        {"a database in use", "QUIMERA", true, true, true, "en uso"},
    };
    // Each case gets its own folder, a fresh prompter and a new window, so shown boxes and queued
    // answers do not carry over from one case to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir caseDir;
        // The prompter is reset in place, before the new window is built on it, because the window
        // holds a reference to it.
        prompter = ScriptedPrompter();
        open({"01", "02"}, caseDir.path());
        // An empty CLIENTES.ldb beside the database is enough for the in-use case.
        if (c.lockFile)
            writeFile(folder / "CLIENTES.ldb");
        window->List1->setCurrentRow(1);
        const auto before = snapshot(folder);

        restore(c.password, c.answer);

        // Only questions of the ConfirmDefaultNo kind are counted.
        const auto questions = prompter.shownOf(ScriptedPrompter::Kind::ConfirmDefaultNo);
        ASSERT_EQ(questions.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            const QString entry = window->List1->item(1)->text();
            // The question must quote the entry's text from index 16 on, after "realizado el".
            EXPECT_TRUE(contains(questions[0].text, "02, realizado el " + entry.mid(16).toStdString()))
                << questions[0].text;
            EXPECT_TRUE(contains(questions[0].text, "se sustituirán")) << questions[0].text;
            EXPECT_EQ(questions[0].title, "Restaurar Histórico");
        }
        const std::vector<std::string> messages = prompter.messages();
        // A wrong password and a cancel both show "Clave Incorrecta" without asking. A No shows
        // nothing more. The in-use case asks first and then shows its notice.
        ASSERT_EQ(messages.size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_TRUE(contains(messages[0], c.message)) << messages[0];
        }
        // No refusal may leave the pointer busy.
        EXPECT_FALSE(busyPointer(window.get()));
        // The snapshot comparison shows that no file (other than the log) was created, removed or
        // changed.
        EXPECT_TRUE(snapshot(folder) == before) << "no file touched";
        // The window is destroyed before this case's folder is removed at the end of the
        // iteration.
        window.reset();
    }
}

}  // namespace
