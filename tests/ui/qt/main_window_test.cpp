// The main window driven as a user would: its layout, what it does at start,
// the archive list and when it is rebuilt, and the deletion of an archive.
#include "window_test_support.h"

#include "jet/storage/journal.h"
#include "tests/support/killed_purge.h"

#include <QFontInfo>
#include <QLabel>

#include <set>

using namespace windowtest;
using commands::ScriptedPrompter;

namespace {

const std::string kConfirmText = "Esta seguro de Borrar el Histórico";

// Each test gets a fresh TempDir and ScriptedPrompter; makeAppFolder must run before open(),
// because the tests expect the archive list to be built when the window is shown.
class MainWindowTest : public ::testing::Test {
protected:
    // One application for the whole suite, made before any test builds a window.
    static void SetUpTestSuite() { application(); }

    void open()
    {
        // Every box the window shows goes through the prompter, where the tests read it back from
        // prompter.shown.
        window = std::make_unique<ui::qt::MainWindow>(dir.path(), prompter);
        showWindow(*window);
    }

    testsupport::TempDir dir;
    ScriptedPrompter prompter;
    std::unique_ptr<ui::qt::MainWindow> window;
};

// One control's expected geometry in twips, turned into pixels by px() at the window's DPI;
// caption is null for the lists.
struct ControlPlace {
    const char* name;
    int left, top, width, height;  // twips
    const char* caption;
};

TEST_F(MainWindowTest, LayoutCaptionsAndKeysAreTheProgramsOwn)
{
    makeAppFolder(dir.path(), {"01"});
    open();
    const double dpi = ui::qt::logicalDpiOf(window.get());
    auto px = [dpi](int twips) { return ui::qt::twipsToPixels(twips, dpi); };

    EXPECT_EQ(window->windowTitle(), QStringLiteral("Pasar Datos a Histórico"));
    EXPECT_EQ(window->size(), QSize(px(4245), px(2175)));
    // Equal minimum and maximum sizes mean a fixed size.
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the user cannot resize it";
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(window->windowIcon().availableSizes().isEmpty());

    // The '&' in a caption marks the Alt access key that AccessKeysReachTheCommands presses.
    const ControlPlace places[] = {
        {"List1", 30, 315, 2520, 1815, nullptr},
        {"Command3", 2625, 360, 1575, 390, "&Borrar Histórico"},
        {"Command4", 2625, 870, 1575, 390, "&Nuevo Histórico"},
        {"Command5", 2610, 1725, 1575, 390, "&Salir"},
        {"List2", 3015, 1320, 1035, 255, nullptr},
    };
    for (const ControlPlace& place : places) {
        auto* control = window->findChild<QWidget*>(QLatin1String(place.name));
        ASSERT_NE(control, nullptr) << place.name;
        EXPECT_EQ(control->geometry(), QRect(px(place.left), px(place.top), px(place.width), px(place.height)))
            << place.name;
        if (place.caption) {
            // Only rows with a caption are buttons, so the cast is taken only for them.
            EXPECT_EQ(qobject_cast<QPushButton*>(control)->text(), QString::fromUtf8(place.caption));
        }
    }
    EXPECT_EQ(window->Label2->text(), QStringLiteral("Lista de Históricos"));
    EXPECT_EQ(window->Label2->pos(), QPoint(px(60), px(60)));
    EXPECT_EQ(window->Label2->width(), window->Label2->sizeHint().width()) << "sizes itself to its caption";

    EXPECT_EQ(window->List1->palette().color(QPalette::Base), QColor(255, 255, 192));
    EXPECT_EQ(window->List1->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(window->List1->isVisible());
    EXPECT_FALSE(window->List2->isVisible());
    for (QPushButton* button : {window->Command3, window->Command4, window->Command5}) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }

    EXPECT_EQ(window->font().family(), QStringLiteral("Tahoma"));
    EXPECT_DOUBLE_EQ(window->font().pointSizeF(), 8.25);
    EXPECT_TRUE(window->font().bold());
    EXPECT_EQ(window->Command3->font(), window->font()) << "every control uses the window's font";
    // The font's resolved family is checked only where Tahoma could be registered.
    if (ui::qt::registerTahoma()) {
        EXPECT_EQ(QFontInfo(window->font()).family(), QStringLiteral("Tahoma"));
    }

    // Tab order: List1, Command3, Command4, Command5, then round again.
    std::vector<std::string> order;
    // Walks the focus chain once round from List1 and back, keeping visible widgets that take Tab
    // focus; List2 is hidden, so it is left out.
    QWidget* w = window->List1;
    do {
        if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus))
            order.push_back(w->objectName().toStdString());
        w = w->nextInFocusChain();
    } while (w != window->List1);
    EXPECT_EQ(order, (std::vector<std::string>{"List1", "Command3", "Command4", "Command5"}));
}

TEST_F(MainWindowTest, ListsArchivesSortedWithTheFirstSelected)
{
    // Given out of order; the list sorts as text, so "10" comes after "02" and "copia" last.
    makeAppFolder(dir.path(), {"10", "copia", "02", "01"});
    // Sub-folder 03 has no clientes.mdb and file 05 is not a folder: List1 shows neither, yet
    // List2 shows folder 03 and not file 05.
    fs::create_directory(dir.path() / "03");  // no clientes.mdb: not an archive
    writeFile(dir.path() / "05");             // a plain file named like one
    open();

    const std::vector<std::string> texts = listTexts(window->List1);
    ASSERT_EQ(texts.size(), 4u);
    const char* expected[] = {"01 realizado el ", "02 realizado el ", "10 realizado el ", "copia realizado el "};
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i].rfind(expected[i], 0), 0u) << texts[i];
    EXPECT_EQ(selectedRow(window->List1), 0);
    EXPECT_EQ(window->archives().selectedIndex(), 0);

    const std::vector<std::string> folders = listTexts(window->List2);
    // Compared as a set, since the order of List2 is not what this test checks.
    EXPECT_EQ(std::set<std::string>(folders.begin(), folders.end()),
              (std::set<std::string>{"01", "02", "03", "10", "copia"}));

    // A click selects for the archive list too.
    QTest::mouseClick(window->List1->viewport(), Qt::LeftButton, {},
                      window->List1->visualItemRect(window->List1->item(2)).center());
    EXPECT_EQ(window->archives().selectedText(), texts[2]);
}

TEST_F(MainWindowTest, DeleteWithAnEmptyListAsksNothing)
{
    makeAppFolder(dir.path());
    open();
    EXPECT_EQ(window->List1->count(), 0);
    EXPECT_EQ(selectedRow(window->List1), -1);
    QTest::mouseClick(window->Command3, Qt::LeftButton);
    EXPECT_TRUE(prompter.shown.empty());
}

// Deleting the selected archive: the answer, what is left, what is selected.
struct DeleteCase {
    const char* name;
    std::vector<std::string> archives;
    int select;  // row selected before the click
    bool answer;
    std::vector<std::string> left;  // archive folders left
    int selectedAfter;
};

// Lets gtest print a case by its name alone.
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class DeleteArchive : public MainWindowTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteArchive, AsksThenDeletesAndRebuilds)
{
    const DeleteCase& c = GetParam();
    makeAppFolder(dir.path(), c.archives);
    open();
    QTest::mouseClick(window->List1->viewport(), Qt::LeftButton, {},
                      window->List1->visualItemRect(window->List1->item(c.select)).center());
    ASSERT_EQ(selectedRow(window->List1), c.select);

    // Starts true so the check fails if the box is never shown; onShow records the pointer at the
    // moment the question appears.
    bool busyWhileAsking = true;
    prompter.onShow = [&](const ScriptedPrompter::Shown&) { busyWhileAsking = busyPointer(window.get()); };
    prompter.confirmAnswers = {c.answer};
    QTest::mouseClick(window->Command3, Qt::LeftButton);

    ASSERT_EQ(prompter.shown.size(), 1u) << "only the question, no other box";
    EXPECT_EQ(prompter.shown[0].kind, ScriptedPrompter::Kind::Confirm);
    EXPECT_EQ(prompter.shown[0].text, kConfirmText);
    EXPECT_EQ(prompter.shown[0].title, "Borrado de Histórico");
    EXPECT_FALSE(busyWhileAsking);
    EXPECT_FALSE(busyPointer(window.get())) << "pointer back to the default";

    for (const std::string& name : c.archives) {
        const bool kept = std::find(c.left.begin(), c.left.end(), name) != c.left.end();
        EXPECT_EQ(fs::exists(dir.path() / name), kept) << name;
    }
    EXPECT_EQ(window->List1->count(), static_cast<int>(c.left.size()));
    EXPECT_EQ(selectedRow(window->List1), c.selectedAfter);
    EXPECT_EQ(window->archives().selectedIndex(), c.selectedAfter);
}

// "No" keeps all three and row 1 stays selected; "YesInTheMiddle" removes 02 and selects row 0;
// "YesOnTheOnlyOne" leaves an empty list with no row (-1).
INSTANTIATE_TEST_SUITE_P(
    Answers, DeleteArchive,
    ::testing::Values(DeleteCase{"No", {"01", "02", "03"}, 1, false, {"01", "02", "03"}, 1},
                      DeleteCase{"YesInTheMiddle", {"01", "02", "03"}, 1, true, {"01", "03"}, 0},
                      DeleteCase{"YesOnTheOnlyOne", {"01"}, 0, true, {}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, FailedDeletionIsShownAndTheWindowKeepsWorking)
{
    makeAppFolder(dir.path(), {"01", "02"});
    // A sub-folder left inside makes removing 01 fail after its files are gone; two answers are
    // scripted, one for each click.
    fs::create_directory(dir.path() / "01" / "dentro");  // the folder cannot be removed
    open();
    prompter.confirmAnswers = {true, true};
    QTest::mouseClick(window->Command3, Qt::LeftButton);

    const std::vector<std::string> messages = prompter.messages();
    ASSERT_EQ(messages.size(), 1u);
    // The one message names the folder that could not be removed.
    EXPECT_TRUE(contains(messages[0], (dir.path() / "01").string())) << messages[0];
    EXPECT_FALSE(busyPointer(window.get()));
    // Its files went before the failure, so it is no archive any more.
    EXPECT_EQ(listTexts(window->List1).size(), 1u);
    EXPECT_EQ(listTexts(window->List1)[0].substr(0, 2), "02");

    // After the failure Command3 still works: the second answer deletes 02 and the list empties.
    QTest::mouseClick(window->Command3, Qt::LeftButton);
    EXPECT_FALSE(fs::exists(dir.path() / "02"));
    EXPECT_EQ(window->List1->count(), 0);
}

TEST_F(MainWindowTest, RebuildsWhenTheDialogClosesNotWhenTheUserComesBack)
{
    makeAppFolder(dir.path(), {"01", "02", "03"});
    open();
    window->List1->setCurrentRow(2);
    ASSERT_EQ(window->archives().selectedIndex(), 2);
    // Made after the window is open, so only a rebuild can show it.
    makeAppFolder(dir.path(), {"04"});  // another program makes an archive meanwhile

    // Coming back from another application.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(window.get(), &activate);
    window->activateWindow();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->List1->count(), 3);
    EXPECT_EQ(selectedRow(window->List1), 2);

    // Closing the dialog rebuilds: 04 appears and the selection goes back to the first row.
    withDialog(*window, [](ui::qt::NewArchiveDialog&) {});
    EXPECT_EQ(window->List1->count(), 4);
    EXPECT_EQ(selectedRow(window->List1), 0);
    EXPECT_TRUE(prompter.shown.empty());
}

// Once shown, the window first finishes what an interrupted command left,
// then lists the archives; the list is built even when that fails. Here the
// journal of a killed purge beside a CLIENTES.MDB it was not written for.
TEST_F(MainWindowTest, AtStartFinishesInterruptedWorkThenLists)
{
    testsupport::writeJournalThatCannotBeApplied(dir.path());
    makeAppFolder(dir.path(), {"01"});
    // Stays -1 unless a box is shown; 0 at that moment proves the message comes before the list is
    // filled.
    int listedAtMessage = -1;
    prompter.onShow = [&](const ScriptedPrompter::Shown&) { listedAtMessage = window->List1->count(); };

    open();
    const std::vector<std::string> messages = prompter.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(contains(messages[0], "No borre")) << messages[0];
    EXPECT_EQ(listedAtMessage, 0) << "told before the list is built";
    EXPECT_EQ(window->List1->count(), 1);
    EXPECT_FALSE(busyPointer(window.get()));
}

TEST_F(MainWindowTest, AccessKeysReachTheCommands)
{
    makeAppFolder(dir.path(), {"01"});
    open();
    window->activateWindow();
    // Alt keys go to the active window, so the test waits up to 2000 ms for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window.get(); }, 2000));

    // Alt+B presses Command3; confirmAnswers is empty here, and the test expects 01 kept.
    QTest::keyClick(window.get(), Qt::Key_B, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !prompter.shown.empty(); }, 2000));
    EXPECT_TRUE(fs::exists(dir.path() / "01")) << "answered No";

    // Alt+S presses Command5, which closes the window.
    QTest::keyClick(window.get(), Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 2000)) << "Alt+S ends the program";
}

TEST_F(MainWindowTest, EnterAndEscOnTheListDoNothing)
{
    makeAppFolder(dir.path(), {"01"});
    open();
    window->List1->setFocus();
    QTest::keyClick(window->List1, Qt::Key_Return);
    QTest::keyClick(window->List1, Qt::Key_Escape);
    // Gives any queued reaction to Return or Escape 200 ms to run before the checks.
    QTest::qWait(200);
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(fs::exists(dir.path() / "01"));
}

}  // namespace
