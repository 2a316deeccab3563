// The new-archive dialog driven through the main window: its layout and
// start state, the password, the date, the in-use check, the archive and the
// purge behind "&Borrar Datos", and failures that leave the program running.
#include "tests/commands/fake_databases.h"
#include "window_test_support.h"

#include "commands/command_texts.h"
#include "commands/deletion_password.h"
#include "os/faults.h"
#include "purge/purge.h"
#include "tools/sample_data.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>

#include <set>

using namespace windowtest;
using ui::qt::NewArchiveDialog;
using commands::ScriptedPrompter;

namespace {

// The exact texts the prompter must have shown. kPassword is the answer the tests treat as correct
// for a fresh folder; AsksForThePasswordSetForTheFolder changes the folder's password to make
// kPassword fail.
const std::string kPrompt = "Clave para borrado de datos y paso a histórico:";
const std::string kPromptTitle = "Introduzca clave borrado";
const std::string kWrongPassword = "Clave Incorrecta";
const std::string kInvalidDate = "Introduzca una fecha válida con la forma dd-mm-yyyy";
const std::string kDone = "Borrado completo";
const std::string kPassword = "QUIMERA";

// The four database files makeAppFolder leaves in the folder. expectCompleteArchive requires an
// archive to hold exactly these names, no more and no fewer.
const std::set<std::string> kDatabases = {"CLIENTES.MDB", "NOTAS.MDB", "PLANNING.MDB", "ALMACEN.MDB"};

using testsupport::readFile;

// Each test gets its own temporary folder, scripted prompter and fake databases. open() must run
// before withDialog, because window starts out null. Members are destroyed in reverse order, so
// the window goes first, before the prompter and fakes it was built with, and the folder goes
// last.
class DialogTest : public ::testing::Test {
protected:
    // Runs once per suite, before any test builds a widget.
    static void SetUpTestSuite() { application(); }

    // `archives` names archive folders that already exist. With the default empty list, the first
    // archive made is "01"; with {"01", "02"} it is "03".
    void open(const std::vector<std::string>& archives = {})
    {
        makeAppFolder(dir.path(), archives);
        window = std::make_unique<ui::qt::MainWindow>(dir.path(), prompter, databases.factory());
        showWindow(*window);
    }

    // Ticks the categories in `ticks` and types `date`, as the user would.
    static void fill(NewArchiveDialog& dialog, const std::vector<int>& ticks, const QString& date)
    {
        // Space toggles a box, so an index listed twice would untick it again. Indices follow
        // Check1: 0 Facturas, 1 Trabajos, 2 Planning, 3 Almacén, 4 Históricos, 5 Gastos.
        for (int i : ticks)
            QTest::keyClick(dialog.Check1[static_cast<size_t>(i)], Qt::Key_Space);
        // keyClicks appends to the field. The dialog opens with an empty date, so the field ends
        // up holding `date`, cut to the 10 characters that maxLength allows.
        QTest::keyClicks(dialog.Text1[0], date);
    }

    // Clicks "&Borrar Datos" and answers the password box with `password`.
    void borrarDatos(NewArchiveDialog& dialog, std::optional<std::string> password)
    {
        // The answer is queued before the click because the password box is answered from this
        // queue during the click. std::nullopt stands for cancelling the box. Each call queues one
        // answer, so two calls answer two prompts.
        prompter.passwordAnswers.push_back(std::move(password));
        QTest::mouseClick(dialog.Command1, Qt::LeftButton);
    }

    // Returns the checked state of each box in Check1 order; tests compare it with six-element
    // vectors.
    std::vector<bool> ticks(const NewArchiveDialog& dialog) const
    {
        std::vector<bool> t;
        for (const QCheckBox* box : dialog.Check1)
            t.push_back(box->isChecked());
        return t;
    }

    // The archive folder `name` holds exactly the live databases, byte for byte.
    void expectCompleteArchive(const std::string& name) const
    {
        std::set<std::string> files;
        // Each file in the archive must match, byte for byte, the file of the same name in the
        // application folder.
        for (const auto& entry : fs::directory_iterator(dir.path() / name)) {
            files.insert(entry.path().filename().string());
            EXPECT_EQ(readFile(entry.path()), readFile(dir.path() / entry.path().filename()))
                << entry.path();
        }
        // Comparing the collected names as a set catches both missing and extra files.
        EXPECT_EQ(files, kDatabases);
    }

    testsupport::TempDir dir;
    ScriptedPrompter prompter;
    FakeDatabases databases;
    std::unique_ptr<ui::qt::MainWindow> window;
};

// Expected geometry in twips, turned into pixels with the dialog's own DPI so the check holds on
// any screen.
struct ControlPlace {
    QWidget* control;
    int left, top, width, height;  // twips
};

TEST_F(DialogTest, OpensLaidOutWithNothingTickedAndTheCaretInTheDate)
{
    open();
    withDialog(*window, [&](NewArchiveDialog& d) {
        // A twip is 1/1440 inch. At 96 dpi the expected 5535 × 4035 twips therefore come to 369 ×
        // 269 pixels.
        const double dpi = ui::qt::logicalDpiOf(&d);
        auto px = [dpi](int twips) { return ui::qt::twipsToPixels(twips, dpi); };
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Nuevo Histórico"));
        EXPECT_TRUE(d.isModal());
        EXPECT_EQ(d.size(), QSize(px(5535), px(4035)));
        // A minimum size equal to the maximum size means the dialog cannot be resized.
        EXPECT_EQ(d.minimumSize(), d.maximumSize());
        EXPECT_FALSE(d.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
                                        | Qt::WindowContextHelpButtonHint));

        const ControlPlace places[] = {
            {d.Check1[0], 495, 255, 2100, 435},  {d.Check1[1], 495, 600, 2100, 435},
            {d.Check1[2], 495, 945, 2550, 435},  {d.Check1[3], 495, 1290, 2100, 435},
            {d.Check1[4], 495, 1635, 2715, 435}, {d.Check1[5], 495, 1980, 3090, 435},
            {d.Text1[0], 4215, 2760, 1200, 285}, {d.Command1, 780, 3585, 1530, 330},
            {d.Command2, 3225, 3585, 1530, 330}, {d.List1, 4125, 735, 1185, 1230},
        };
        for (const ControlPlace& p : places) {
            // The control's objectName goes into the failure message, so a wrong geometry names
            // its control.
            EXPECT_EQ(p.control->geometry(), QRect(px(p.left), px(p.top), px(p.width), px(p.height)))
                << p.control->objectName().toStdString();
        }
        // The & in each caption marks its access key; Alt+A, tried at the end, reaches "&Almacén".
        const char* captions[] = {"&Facturas", "&Trabajos Realizados", "&Planning (Sólo Orzan 2000)",
                                  "&Almacén", "&Históricos de Clientes", "&Gastos Asociados a Clientes"};
        for (size_t i = 0; i < d.Check1.size(); ++i)
            EXPECT_EQ(d.Check1[i]->text(), QString::fromUtf8(captions[i]));
        const struct {
            const char* text;
            int left, top;
        } labels[] = {{"1.- Marque las Bases de Datos para Borrar", 105, 75},
                      {"Borrar Datos hasta la Fecha (dd-mm-yyyy):", 390, 2805},
                      {"2.- Introduzca la fecha hasta la que quiere borrar", 105, 2460},
                      {"3.- Haga click en el botón Borrar Datos", 105, 3210}};
        // Labels are matched by Label1 index, not top to bottom. Label1[2] sits above Label1[1]
        // (2460 against 2805 twips).
        for (size_t i = 0; i < d.Label1.size(); ++i) {
            EXPECT_EQ(d.Label1[i]->text(), QString::fromUtf8(labels[i].text));
            EXPECT_EQ(d.Label1[i]->pos(), QPoint(px(labels[i].left), px(labels[i].top)));
            // The width must equal sizeHint, so each label is exactly as wide as its text.
            EXPECT_EQ(d.Label1[i]->width(), d.Label1[i]->sizeHint().width());
        }
        EXPECT_EQ(d.Command1->text(), QStringLiteral("&Borrar Datos"));
        EXPECT_EQ(d.Command2->text(), QStringLiteral("&Salir"));
        // Neither button is default or autoDefault, so Return in the date field clicks nothing;
        // the check below depends on this.
        for (QPushButton* button : {d.Command1, d.Command2})
            EXPECT_FALSE(button->isDefault() || button->autoDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(d.List1->isVisible());
        // Ten characters is the length of dd-mm-yyyy.
        EXPECT_EQ(d.Text1[0]->maxLength(), 10);
        EXPECT_EQ(d.font().family(), QStringLiteral("Tahoma"));
        EXPECT_DOUBLE_EQ(d.font().pointSizeF(), 8.25);
        EXPECT_TRUE(d.font().bold());

        // Start state.
        EXPECT_EQ(ticks(d), std::vector<bool>(6, false));
        EXPECT_TRUE(d.Text1[0]->text().isEmpty());
        EXPECT_TRUE(d.Label2->text().isEmpty());
        // Focus is checked only once the dialog is the active window, waiting at most two seconds
        // for that.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &d; }, 2000));
        EXPECT_EQ(QApplication::focusWidget(), d.Text1[0]);

        // Tab: the six boxes in category order, then the two buttons.
        std::vector<QWidget*> order;
        // Walks the whole focus chain from the date field back to itself, keeping visible widgets
        // that accept Tab. The hidden List1 and the labels drop out.
        QWidget* w = d.Text1[0];
        do {
            if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus))
                order.push_back(w);
            w = w->nextInFocusChain();
        } while (w != d.Text1[0]);
        EXPECT_EQ(order, (std::vector<QWidget*>{d.Text1[0], d.Check1[0], d.Check1[1], d.Check1[2], d.Check1[3],
                                                d.Check1[4], d.Check1[5], d.Command1, d.Command2}));

        // No default button, no cancel button.
        QTest::keyClick(d.Text1[0], Qt::Key_Return);
        // Return and Escape are both sent, then 150 ms are given for any close or prompt to happen
        // before checking.
        QTest::keyClick(d.Text1[0], Qt::Key_Escape);
        QTest::qWait(150);
        EXPECT_TRUE(d.isVisible()) << "Esc does not close it";
        EXPECT_TRUE(prompter.shown.empty()) << "Enter does not start the command";

        // Access keys: Alt+A ticks "&Almacén".
        QTest::keyClick(&d, Qt::Key_A, Qt::AltModifier);
        // Alt+A ticks Check1[3], "&Almacén". The wait allows for the shortcut being delivered
        // through the event loop.
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.Check1[3]->isChecked(); }, 2000));
    });
}

TEST_F(DialogTest, ReopeningStartsFresh)
{
    open();
    // The first opening ticks two boxes and types a date; the second opening must carry none of
    // that, nor any file list.
    withDialog(*window, [&](NewArchiveDialog& d) { fill(d, {1, 4}, QStringLiteral("31-12-2001")); });
    withDialog(*window, [&](NewArchiveDialog& d) {
        EXPECT_EQ(ticks(d), std::vector<bool>(6, false));
        EXPECT_TRUE(d.Text1[0]->text().isEmpty());
        EXPECT_EQ(d.List1->count(), 0);
    });
}

// The parameter is the password answer; std::nullopt cancels the box.
class WrongPassword : public DialogTest, public ::testing::WithParamInterface<std::optional<std::string>> {};

TEST_P(WrongPassword, IsRefusedAndChangesNothing)
{
    // With "01" present, a successful run would make "02", so the absence of "02" at the end shows
    // that no archive was made.
    open({"01"});
    withDialog(*window, [&](NewArchiveDialog& d) {
        fill(d, {0, 1, 2, 3, 4, 5}, QStringLiteral("31-12-2001"));
        borrarDatos(d, GetParam());
        // Exactly two boxes: the password prompt, then the refusal message.
        ASSERT_EQ(prompter.shown.size(), 2u);
        EXPECT_EQ(prompter.shown[0].kind, ScriptedPrompter::Kind::Password);
        EXPECT_EQ(prompter.shown[0].text, kPrompt);
        EXPECT_EQ(prompter.shown[0].title, kPromptTitle);
        EXPECT_EQ(prompter.messages(), std::vector<std::string>{kWrongPassword});
        EXPECT_FALSE(busyPointer(&d));
        // A refusal keeps all six ticks.
        EXPECT_EQ(ticks(d), std::vector<bool>(6, true));
    });
    EXPECT_FALSE(fs::exists(dir.path() / "02")) << "no archive made";
    // No database was opened, so the password is checked before any database work.
    EXPECT_EQ(databases.sourcesMade, 0) << "no database opened";
}

std::string wrongPasswordName(const ::testing::TestParamInfo<std::optional<std::string>>& info)
{
    // Names are picked by parameter position and must stay in step with the five Values below.
    static const char* const kNames[] = {"OtherCase", "LeadingBlank", "TrailingBlank", "Empty", "Cancel"};
    return kNames[info.index];
}

// Wrong case and a blank at either end are refused, so the comparison neither folds case nor
// trims. An empty answer and a cancel are refused too.
INSTANTIATE_TEST_SUITE_P(Answers, WrongPassword,
                         ::testing::Values("quimera", " QUIMERA", "QUIMERA ", "", std::nullopt),
                         wrongPasswordName);

TEST_F(DialogTest, WithoutTicksMakesTheArchiveOnlyAndStaysOpen)
{
    // Two archives exist already, so this run must make "03".
    open({"01", "02"});
    withDialog(*window, [&](NewArchiveDialog& d) {
        fill(d, {}, QStringLiteral("sin fecha"));  // the date is not read when nothing is ticked
        // Starts true so that, if no message is shown at all, the check below fails.
        bool busyAtMessage = true;
        prompter.onShow = [&](const ScriptedPrompter::Shown& box) {
            if (box.kind == ScriptedPrompter::Kind::Message)
                busyAtMessage = busyPointer(&d);
        };
        borrarDatos(d, kPassword);

        EXPECT_EQ(prompter.messages(), std::vector<std::string>{kDone});
        EXPECT_FALSE(busyAtMessage) << "the pointer is restored before the message";
        expectCompleteArchive("03");
        // The dialog's file list shows the names of the files copied into the archive.
        const std::vector<std::string> listed = listTexts(d.List1);
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), kDatabases) << "the file list shows what was copied";
        // With nothing ticked, no database is opened at all.
        EXPECT_EQ(databases.sourcesMade, 0);

        // Still open as it was; the main window's list points at its last entry.
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.Text1[0]->text(), QStringLiteral("sin fecha"));
        // While the dialog is open, the main window's list keeps its old two entries with the last
        // one selected.
        EXPECT_EQ(selectedRow(window->List1), 1);
        EXPECT_EQ(window->List1->count(), 2) << "not rebuilt while the dialog is open";
    });
    // The log in the application folder records the new archive by its number.
    EXPECT_NE(readFile(dir.path() / "historico.log").find("Borrar Datos: histórico 03 creado"), std::string::npos);
    // After the dialog closes, the list is rebuilt with three entries, "03" is third, and the
    // selection returns to the first row.
    const std::vector<std::string> texts = listTexts(window->List1);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[2].substr(0, 3), "03 ");
    EXPECT_EQ(selectedRow(window->List1), 0);
}

// With no boxes ticked, each click only archives, so two clicks in one opening make "01" and then
// "02".
TEST_F(DialogTest, SecondRunInOneOpeningMakesTheNextArchive)
{
    open();
    withDialog(*window, [&](NewArchiveDialog& d) {
        borrarDatos(d, kPassword);
        borrarDatos(d, kPassword);
        EXPECT_EQ(prompter.messages(), (std::vector<std::string>{kDone, kDone}));
        EXPECT_TRUE(d.isVisible());
    });
    expectCompleteArchive("01");
    expectCompleteArchive("02");
}

TEST_F(DialogTest, AsksForThePasswordSetForTheFolder)
{
    open();
    // Stores "otra" as this folder's password before the dialog opens. kPassword is then refused
    // and "otra" accepted, so the check reads the folder's stored password.
    commands::DeletionPassword(dir.path()).change("otra");
    withDialog(*window, [&](NewArchiveDialog& d) {
        borrarDatos(d, kPassword);
        borrarDatos(d, "otra");
        EXPECT_EQ(prompter.messages(), (std::vector<std::string>{kWrongPassword, kDone}));
    });
    EXPECT_TRUE(fs::exists(dir.path() / "01"));
}

// Each parameter is a date text the dialog must refuse.
class InvalidDate : public DialogTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(InvalidDate, IsAskedForAgainBeforeAnything)
{
    open();
    withDialog(*window, [&](NewArchiveDialog& d) {
        // Category 1 is ticked because the date is only read when something is ticked.
        fill(d, {1}, QString::fromUtf8(GetParam()));
        borrarDatos(d, kPassword);
        EXPECT_EQ(prompter.messages(), std::vector<std::string>{kInvalidDate});
        // No password prompt was shown, so the date is checked before the password is asked for.
        EXPECT_TRUE(prompter.shownOf(ScriptedPrompter::Kind::Password).empty()) << "the date comes first";
        EXPECT_FALSE(busyPointer(&d));
    });
    EXPECT_FALSE(fs::exists(dir.path() / "01"));
    EXPECT_EQ(databases.sourcesMade, 0);
}

INSTANTIATE_TEST_SUITE_P(Texts, InvalidDate,
                         ::testing::Values("", "31-02-2001", "2001-12-31", "12-31-2001", "1-1-01", "hoy"));

TEST_F(DialogTest, CutoffAfterTodayIsQuestionedBeforeThePassword)
{
    // Today in the dialog's dd-mm-yyyy form. The today case must not be questioned, since only a
    // cutoff after today is.
    const std::string today = commands::formatDate(commands::today());
    const struct {
        std::string typed;
        bool asked;   // the future question shows
        bool answer;  // and is answered Sí
        // The date as it appears in the SQL: month first. For example, "05-03-2002" becomes
        // "03-05-2002".
        std::string literal;
    } cases[] = {
        {"31-12-9999", true, false, ""},
        {"31-12-9999", true, true, "12-31-9999"},
        {today, false, false, today.substr(3, 2) + "-" + today.substr(0, 2) + "-" + today.substr(6)},
    };
    // Each case builds its own folder, prompter, fakes and window, so counts and answers never
    // carry from one case to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed + (c.answer ? " Sí" : " No"));
        testsupport::TempDir caseDir;
        makeAppFolder(caseDir.path());
        ScriptedPrompter answers;
        FakeDatabases fakes;
        // Each statement on trabajos yields two rows, so a deleted count of 2 shows that the purge
        // ran.
        fakes.rowsPerStatement = {{"trabajos", 2}};
        ui::qt::MainWindow w(caseDir.path(), answers, fakes.factory());
        showWindow(w);
        withDialog(w, [&](NewArchiveDialog& d) {
            fill(d, {1}, QString::fromStdString(c.typed));
            // The question's answer is queued only when the question is expected, so an unexpected
            // question finds no answer.
            if (c.asked)
                answers.confirmAnswers.push_back(c.answer);
            answers.passwordAnswers.push_back(kPassword);
            QTest::mouseClick(d.Command1, Qt::LeftButton);
        });
        const auto questions = answers.shownOf(ScriptedPrompter::Kind::ConfirmDefaultNo);
        ASSERT_EQ(questions.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_TRUE(contains(questions[0].text, c.typed)) << questions[0].text;
            EXPECT_TRUE(contains(questions[0].text, "citas futuras")) << questions[0].text;
            // The first box shown is the question, so it comes before the password prompt.
            EXPECT_EQ(answers.shown.front().kind, ScriptedPrompter::Kind::ConfirmDefaultNo) << "before the password";
        }
        // The purge runs unless the question was asked and answered No.
        const bool runs = !c.asked || c.answer;
        EXPECT_EQ(answers.shownOf(ScriptedPrompter::Kind::Password).size(), runs ? 1u : 0u);
        EXPECT_EQ(fs::exists(caseDir.path() / "01"), runs);
        EXPECT_EQ(fakes.deleted["trabajos"], runs ? 2 : 0);
        if (runs) {
            // The first statement selects trabajos up to the cutoff, written month first between #
            // signs.
            EXPECT_EQ(fakes.statements.at(0), "Select * from trabajos where FECHA <= #" + c.literal + "#");
            EXPECT_EQ(answers.messages(), std::vector<std::string>{kDone});
        } else {
            EXPECT_TRUE(answers.messages().empty());
            EXPECT_EQ(fakes.sourcesMade, 0);
        }
    }
}

TEST_F(DialogTest, DatabaseInUseStopsBeforeTheArchive)
{
    open();
    writeFile(dir.path() / "CLIENTES.ldb");  // Access's lock file: someone has it open
    withDialog(*window, [&](NewArchiveDialog& d) {
        // Only Facturas is ticked, and its database, CLIENTES.MDB, is the one holding the lock
        // file.
        fill(d, {0}, QStringLiteral("31-12-2001"));
        borrarDatos(d, kPassword);
        const std::vector<std::string> messages = prompter.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(contains(messages[0], "CLIENTES.MDB")) << messages[0];
        EXPECT_TRUE(contains(messages[0], "en uso")) << messages[0];
        EXPECT_FALSE(busyPointer(&d));
    });
    EXPECT_FALSE(fs::exists(dir.path() / "01"));
    EXPECT_EQ(databases.sourcesMade, 0);
}

TEST_F(DialogTest, FailureWhileMakingTheArchiveIsShownAndNothingIsPurged)
{
    open({"01"});
    // The link points at a file that does not exist, so copying ROTO.mdb into the archive fails.
    fs::create_symlink(dir.path() / "no-existe", dir.path() / "ROTO.mdb");  // a copy of it fails
    withDialog(*window, [&](NewArchiveDialog& d) {
        fill(d, {0, 1, 2, 3, 4, 5}, QStringLiteral("31-12-2001"));
        bool busyAtMessage = true;
        // Every box shown records the pointer state, including the failure message.
        prompter.onShow = [&](const ScriptedPrompter::Shown&) { busyAtMessage = busyPointer(&d); };
        borrarDatos(d, kPassword);

        const std::vector<std::string> messages = prompter.messages();
        ASSERT_EQ(messages.size(), 1u);
        // The failure message names the file that could not be copied.
        EXPECT_TRUE(contains(messages[0], "ROTO.mdb")) << messages[0];
        EXPECT_FALSE(busyAtMessage);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(ticks(d), std::vector<bool>(6, true));
    });
    // The databases were opened, to be held through the archive, and
    // nothing was purged.
    EXPECT_EQ(databases.sourcesMade, 11);
    EXPECT_TRUE(databases.statements.empty()) << "no purge after a failed archive";
    EXPECT_TRUE(databases.deleted.empty());
    EXPECT_TRUE(window->isVisible()) << "the program keeps running";
    // The main window's list was rebuilt after the failure and still lists at least the existing
    // "01".
    EXPECT_GE(window->List1->count(), 1) << "the list was rebuilt";
}

TEST_F(DialogTest, PurgeFollowsTheCompleteArchiveWithTheTypedCutoff)
{
    open();
    // Each statement on a named table yields that many rows. Tables not listed here yield none.
    databases.rowsPerStatement = {{"factu", 3}, {"linfactu", 2}, {"almacen", 4}, {"trabajos", 5}};
    ui::qt::NewArchiveDialog* dialog = nullptr;
    bool archiveCompleteFirst = true;
    bool busyThroughout = true;
    // At each refresh, checks that the archive already holds its files and that the pointer is
    // busy. The `dialog &&` guard covers any refresh before withDialog sets the pointer.
    databases.onRefresh = [&](const std::string&) {
        archiveCompleteFirst = archiveCompleteFirst && fs::exists(dir.path() / "01" / "ALMACEN.MDB")
                               && fs::exists(dir.path() / "01" / "CLIENTES.MDB");
        busyThroughout = busyThroughout && dialog && busyPointer(dialog);
    };
    // The databases are opened before the archive, and held through it.
    bool openedBeforeArchive = false;
    // Assigned rather than accumulated, so the last database opened decides the result; folder
    // "01" must not exist yet at that point.
    databases.onOpen = [&](const std::string&) { openedBeforeArchive = !fs::exists(dir.path() / "01"); };
    std::vector<std::string> progress;
    // Records the progress label at each deletion, to see how far the purge had got.
    databases.onDelete = [&](const std::string&) { progress.push_back(dialog->Label2->text().toStdString()); };

    withDialog(*window, [&](NewArchiveDialog& d) {
        dialog = &d;
        fill(d, {0, 3}, QStringLiteral("05-03-2002"));  // 5 March 2002
        QString labelAtMessage = QStringLiteral("?");
        // Records the label as the message box shows, to prove the progress text has been cleared
        // by then.
        prompter.onShow = [&](const ScriptedPrompter::Shown&) { labelAtMessage = d.Label2->text(); };
        borrarDatos(d, kPassword);
        EXPECT_EQ(prompter.messages(), std::vector<std::string>{kDone});
        EXPECT_TRUE(labelAtMessage.isEmpty()) << "no progress left at the message";
        // Once acknowledged: the archive made and what went, per category
        // (an invoice's lines count with the invoices).
        EXPECT_EQ(d.Label2->text(), QStringLiteral("Histórico 01 creado.\nRegistros borrados:\nFacturas: 9\nAlmacén: 4"));
        // The ticks and the date stay as typed after a purge.
        EXPECT_EQ(ticks(d), (std::vector<bool>{true, false, false, true, false, false}));
        EXPECT_EQ(d.Text1[0]->text(), QStringLiteral("05-03-2002"));
    });

    expectCompleteArchive("01");
    EXPECT_TRUE(archiveCompleteFirst) << "the archive is made before the purge starts";
    EXPECT_TRUE(busyThroughout);
    std::set<std::string> dated;
    // Statements containing " where nfactu = " select one invoice's lines; leaving them out keeps
    // only the dated statements.
    for (const std::string& s : databases.statements) {
        if (s.find(" where nfactu = ") == std::string::npos)
            dated.insert(s);
    }
    // The typed 05-03-2002 appears month first as 03-05-2002. The almacen statement also limits
    // the purge to clicod = 0.
    EXPECT_EQ(dated, (std::set<std::string>{"Select * from factu where fecha <= #03-05-2002#",
                                            "Select * from factupago where fecha <= #03-05-2002#",
                                            "Select * from almacen where fecha <= #03-05-2002# and clicod = 0"}));
    EXPECT_EQ(databases.deleted["factu"], 3);
    EXPECT_EQ(databases.deleted["linfactu"], 6);
    EXPECT_EQ(databases.deleted["almacen"], 4);
    // Trabajos was not ticked, so it has no deleted entry at all.
    EXPECT_EQ(databases.deleted.count("trabajos"), 0u);

    EXPECT_TRUE(openedBeforeArchive);
    // The dialog showed how far the purge had got.
    ASSERT_FALSE(progress.empty());
    // The first progress text names Facturas and the last names Almacén, following the tick order.
    EXPECT_NE(progress.front().find("Facturas"), std::string::npos) << progress.front();
    EXPECT_NE(progress.back().find("Almacén"), std::string::npos) << progress.back();
}

// With every category ticked the summary is the archive's line, a heading
// and six counts: all of it fits the label's fixed rectangle, word-wrapped as
// the label draws it; and no line needs wrapping, so that larger counts or
// a wider font cannot push its last lines out.
TEST_F(DialogTest, SummaryOfAllSixCategoriesFitsItsLabel)
{
    open();
    // Large counts test the width of the summary lines.
    databases.rowsPerStatement = {{"factu", 1200}, {"trabajos", 350}, {"almacen", 4000}, {"velmotra", 75}};
    withDialog(*window, [&](NewArchiveDialog& d) {
        fill(d, {0, 1, 2, 3, 4, 5}, QStringLiteral("31-12-2001"));
        borrarDatos(d, kPassword);
        ASSERT_EQ(prompter.messages(), std::vector<std::string>{kDone});
        const QString summary = d.Label2->text();
        // Seven line breaks make eight lines: the archive line, the heading and six counts.
        EXPECT_EQ(summary.count(QLatin1Char('\n')), 7) << summary.toStdString();
        // Planning, Históricos and Gastos have no rows set here, so only their names are checked.
        for (const char* name : {"Facturas: 1200", "Trabajos: 350", "Planning: ", "Almacén: 4000", "Históricos: ",
                                 "Gastos: "})
            EXPECT_TRUE(summary.contains(QString::fromUtf8(name))) << name << " in " << summary.toStdString();
        const QRect label = d.Label2->contentsRect();
        const QFontMetrics metrics(d.Label2->font());
        // The rectangle is ten times the label's height so the measurement is not cut short. Only
        // then is the height compared.
        const QRect needed = metrics.boundingRect(QRect(0, 0, label.width(), 10 * label.height()),
                                                  Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, summary);
        EXPECT_LE(needed.width(), label.width()) << summary.toStdString();
        EXPECT_LE(needed.height(), label.height()) << summary.toStdString();
        // Each line must fit the width on its own, so none of them wraps.
        for (const QString& line : summary.split(QLatin1Char('\n')))
            EXPECT_LE(metrics.horizontalAdvance(line), label.width()) << line.toStdString();
    });
}

// After "Borrado completo" on a real purge that leaves much unused, the
// compaction question shows over the dialog with the purge's summary in
// Label2 and the pointer normal; Sí compacts with the busy pointer and the
// file's name in Label2, then Label2 shows the sizes. The three databases
// a purge touches, at the widest sizes, fit the label as the purge's
// summary does.
TEST_F(DialogTest, CompactionIsOfferedThenItsSummaryFitsTheLabel)
{
    // Real sample databases with 1500 invoices stand in for the fakes, together with the real data
    // source factory, so the compaction has something to reclaim.
    sample::writeDatabases(dir.path(), {.invoices = 1500, .seed = 5});
    window = std::make_unique<ui::qt::MainWindow>(dir.path(), prompter, purge::jetDataSourceFactory());
    showWindow(*window);

    // Looks at the dialog as each compacted copy is renamed into place.
    struct AtRename : os::FileFaults {
        std::function<void()> look;
        int before(os::FileOp op, const std::string&) override
        {
            if (op == os::FileOp::Rename && look)
                look();
            return 0;
        }
    } atRename;
    withDialog(*window, [&](NewArchiveDialog& d) {
        fill(d, {0, 1, 2, 3, 4, 5}, QStringLiteral("31-12-2019"));
        QString labelAtQuestion;
        bool busyAtQuestion = true;
        std::vector<QString> progress;
        bool busyWhileCompacting = true;
        prompter.onShow = [&](const ScriptedPrompter::Shown& box) {
            // Only the compaction question, shown as Ask, reacts here; the password and message
            // boxes are ignored.
            if (box.kind != ScriptedPrompter::Kind::Ask)
                return;
            labelAtQuestion = d.Label2->text();
            busyAtQuestion = busyPointer(&d);
            // The hook is installed only once the question shows, so renames made while archiving
            // are not counted.
            atRename.look = [&] {
                progress.push_back(d.Label2->text());
                busyWhileCompacting = busyWhileCompacting && busyPointer(&d);
            };
            os::setFileFaults(&atRename);
        };
        // Answers Sí to the compaction question.
        prompter.confirmAnswers = {true};
        borrarDatos(d, kPassword);
        // The file hook is global, so it is removed before the checks. Otherwise it would outlive
        // `progress` and `d`, which it refers to.
        os::setFileFaults(nullptr);

        ASSERT_EQ(prompter.shownOf(ScriptedPrompter::Kind::Ask).size(), 1u);
        EXPECT_TRUE(labelAtQuestion.startsWith(QStringLiteral("Histórico 01 creado.\nRegistros borrados:")))
            << labelAtQuestion.toStdString();
        EXPECT_FALSE(busyAtQuestion);
        // One rename per compacted file, in the order CLIENTES, PLANNING, ALMACEN, with the label
        // naming each file as it is compacted.
        EXPECT_EQ(progress, (std::vector<QString>{QStringLiteral("Compactando CLIENTES.MDB…"),
                                                  QStringLiteral("Compactando PLANNING.MDB…"),
                                                  QStringLiteral("Compactando ALMACEN.MDB…")}));
        EXPECT_TRUE(busyWhileCompacting);
        EXPECT_FALSE(busyPointer(&d));
        const QString summary = d.Label2->text();
        EXPECT_TRUE(summary.startsWith(QStringLiteral("Histórico 01 creado.\nCompactado:\nCLIENTES.MDB\nde ")))
            << summary.toStdString();
        // Seven line breaks, the same as the purge summary, keep the compaction summary to eight
        // lines.
        EXPECT_EQ(summary.count(QLatin1Char('\n')), 7) << summary.toStdString();

        // 2047 << 20 is 2047 MiB, that is 2,146,435,072 bytes.
        constexpr uint64_t kWidest = uint64_t{2047} << 20;  // Access's limit: 2 GB
        // Shows a summary built from the widest sizes for the three compacted files, so the fit
        // checks below cover the worst case.
        d.showSummary(commands::compactSummary("99", {{"CLIENTES.MDB", kWidest, kWidest},
                                                      {"PLANNING.MDB", kWidest, kWidest},
                                                      {"ALMACEN.MDB", kWidest, kWidest}}));
        const QRect label = d.Label2->contentsRect();
        const QFontMetrics metrics(d.Label2->font());
        const QString widest = d.Label2->text();
        const QRect needed = metrics.boundingRect(QRect(0, 0, label.width(), 10 * label.height()),
                                                  Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, widest);
        // Only the height is compared here; the per-line check below covers the width.
        EXPECT_LE(needed.height(), label.height()) << widest.toStdString();
        for (const QString& line : widest.split(QLatin1Char('\n')))
            EXPECT_LE(metrics.horizontalAdvance(line), label.width()) << line.toStdString();
    });
}

}  // namespace

