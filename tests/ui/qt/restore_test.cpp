// Restoring an archive from the main window: the archive list's context menu
// and the command it starts, for the entry it was opened on. What the
// restore then asks and does is the commands' own (tests/controller).
#include "window_test_support.h"

#include <QContextMenuEvent>
#include <QMenu>

using namespace windowtest;
using commands::ScriptedPrompter;

namespace {

class RestoreMenuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { application(); }

    void open(const std::vector<std::string>& archives)
    {
        makeAppFolder(dir.path(), archives);
        window = std::make_unique<ui::qt::MainWindow>(dir.path(), prompter);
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
            const QPoint at = row < 0 ? QPoint(5, list->viewport()->height() - 5)
                                      : list->visualItemRect(list->item(row)).center();
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list->viewport(), &event);
        }
    }

    testsupport::TempDir dir;
    ScriptedPrompter prompter;
    std::unique_ptr<ui::qt::MainWindow> window;
};

TEST_F(RestoreMenuTest, ContextMenuRestoresTheEntryItIsOpenedOn)
{
    open({"01", "02", "03"});
    ASSERT_EQ(window->mnuHistorico->actions().size(), 1);
    EXPECT_EQ(window->mnuRestaurar->text(), QStringLiteral("Restaurar Histórico…"));

    contextMenu(1, false);
    EXPECT_TRUE(window->mnuHistorico->isVisible()) << "a right click on an entry";
    EXPECT_EQ(selectedRow(window->List1), 1) << "the entry clicked is the one restored";
    EXPECT_EQ(window->archives().selectedIndex(), 1);
    window->mnuHistorico->hide();

    contextMenu(-1, false);
    EXPECT_FALSE(window->mnuHistorico->isVisible()) << "no entry under the pointer";

    window->List1->setCurrentRow(2);
    contextMenu(-1, true);
    EXPECT_TRUE(window->mnuHistorico->isVisible()) << "the menu key, for the selected entry";
    EXPECT_EQ(selectedRow(window->List1), 2);
    window->mnuHistorico->hide();
    EXPECT_TRUE(prompter.shown.empty());

    // Chosen from the menu opened on the second entry, the restore asks about
    // that entry; answered No, it leaves the window as it was.
    contextMenu(1, false);
    prompter.passwordAnswers.push_back("QUIMERA");
    prompter.confirmAnswers.push_back(false);
    window->mnuRestaurar->trigger();
    window->mnuHistorico->hide();
    const auto questions = prompter.shownOf(ScriptedPrompter::Kind::ConfirmDefaultNo);
    ASSERT_EQ(questions.size(), 1u);
    const std::string entry = window->List1->item(1)->text().toStdString();
    EXPECT_TRUE(contains(questions[0].text, "02, realizado el " + entry.substr(16))) << questions[0].text;
    EXPECT_TRUE(prompter.messages().empty());
    EXPECT_FALSE(busyPointer(window.get()));
    EXPECT_EQ(listTexts(window->List1).size(), 3u);
    EXPECT_EQ(selectedRow(window->List1), 1);
}

}  // namespace
