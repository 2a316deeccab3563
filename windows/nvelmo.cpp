/*
 * nvelmo is the modal new-archive dialog in Qt: six category check boxes, a date entry, "&Borrar
 * Datos" and "&Salir", a hidden file list and a progress label, placed in twips at the screen's
 * logical DPI. It reaches the prompter, log, purger, archive list and app folder through the velmo
 * window it is given, which is also its parent. Command1_Click checks the ticks and the date, asks
 * for the password, and then, while busy, stops on a database in use, recovers the databases,
 * creates an archive and purges the ticked categories. It writes one log line and shows throttled
 * progress in Label2. While busy, closing is refused and only paint events are processed.
 */
#include "windows/nvelmo.h"

#include "archive/archive_store.h"
#include "purge/purge.h"
#include "windows/command_log.h"
#include "windows/command_texts.h"
#include "windows/look.h"
#include "windows/controller/deletion_password.h"
#include "windows/velmo.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>

namespace windows {

namespace {

const QString kInvalidDate = QStringLiteral("Introduzca una fecha válida con la forma dd-mm-yyyy");
const QString kDone = QStringLiteral("Borrado completo");

// Repaints of the progress text at most this often.
constexpr qint64 kProgressIntervalMs = 100;

struct CheckLayout {
    const char* caption;
    int left, top, width, height;
};

const std::array<CheckLayout, 6> kChecks = {{
    {"&Facturas", 495, 255, 2100, 435},
    {"&Trabajos Realizados", 495, 600, 2100, 435},
    {"&Planning (Sólo Orzan 2000)", 495, 945, 2550, 435},
    {"&Almacén", 495, 1290, 2100, 435},
    {"&Históricos de Clientes", 495, 1635, 2715, 435},
    {"&Gastos Asociados a Clientes", 495, 1980, 3090, 435},
}};

struct LabelLayout {
    const char* caption;
    int left, top;
};

const std::array<LabelLayout, 4> kLabels = {{
    {"1.- Marque las Bases de Datos para Borrar", 105, 75},
    {"Borrar Datos hasta la Fecha (dd-mm-yyyy):", 390, 2805},
    {"2.- Introduzca la fecha hasta la que quiere borrar", 105, 2460},
    {"3.- Haga click en el botón Borrar Datos", 105, 3210},
}};

QString categoryName(const QCheckBox* box)
{
    // "&Facturas" becomes "Facturas"; these names go into the log line, the stop message and the
    // summary.
    return box->text().remove(QLatin1Char('&'));
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);  // in a dialog Qt would make Enter click it
    // With neither default nor auto-default set, no button is clicked by Enter.
    button->setDefault(false);
    return button;
}

}  // namespace

nvelmo::nvelmo(velmo& mainWindow)
    : QDialog(&mainWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                               | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      main_(mainWindow)
{
    setObjectName(QStringLiteral("nvelmo"));
    setWindowTitle(QStringLiteral("Nuevo Histórico"));
    setWindowIcon(programIcon());
    setFont(windowFont());
    setModal(true);

    for (size_t i = 0; i < Label1.size(); ++i) {
        Label1[i] = new QLabel(QString::fromUtf8(kLabels[i].caption), this);
        Label1[i]->setObjectName(QStringLiteral("Label1(%1)").arg(i));
    }
    for (size_t i = 0; i < Check1.size(); ++i) {
        Check1[i] = new QCheckBox(QString::fromUtf8(kChecks[i].caption), this);
        Check1[i]->setObjectName(QStringLiteral("Check1(%1)").arg(i));
    }
    Text1[0] = new QLineEdit(this);
    Text1[0]->setObjectName(QStringLiteral("Text1(0)"));
    // dd-mm-yyyy is exactly 10 characters, so the entry takes no more.
    Text1[0]->setMaxLength(10);
    Command1 = makeButton(this, "Command1", QStringLiteral("&Borrar Datos"));
    Command2 = makeButton(this, "Command2", QStringLiteral("&Salir"));

    List1 = new QListWidget(this);
    List1->setObjectName(QStringLiteral("List1"));
    // The list uses the application font instead of the dialog's windowFont.
    List1->setFont(QApplication::font());
    // The list starts hidden; it is cleared and then filled with the files of each new archive.
    List1->hide();

    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    const double dpi = logicalDpiOf(this);
    // The client area is 5535 by 4035 twips, or 369 by 269 pixels at 96 dpi, where 15 twips make a
    // pixel.
    setFixedSize(twipsToPixels(5535, dpi), twipsToPixels(4035, dpi));
    for (size_t i = 0; i < Label1.size(); ++i)
        placeLabelInTwips(Label1[i], kLabels[i].left, kLabels[i].top);
    for (size_t i = 0; i < Check1.size(); ++i)
        placeInTwips(Check1[i], kChecks[i].left, kChecks[i].top, kChecks[i].width, kChecks[i].height);
    placeInTwips(Text1[0], 4215, 2760, 1200, 285);
    placeInTwips(Command1, 780, 3585, 1530, 330);
    placeInTwips(Command2, 3225, 3585, 1530, 330);
    placeInTwips(List1, 4125, 735, 1185, 1230);
    // Progress sits in the free column right of the check boxes.
    placeInTwips(Label2, 3660, 330, 1815, 1950);

    // Tab goes from the date entry through checks 0 to 5 and then to the two buttons; focus starts
    // on the date entry.
    setTabOrder(Text1[0], Check1[0]);
    for (size_t i = 1; i < Check1.size(); ++i)
        setTabOrder(Check1[i - 1], Check1[i]);
    setTabOrder(Check1[5], Command1);
    setTabOrder(Command1, Command2);
    Text1[0]->setFocus();

    connect(Command1, &QPushButton::clicked, this, &nvelmo::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &nvelmo::Command2_Click);

    centreOnScreen(this);
}

nvelmo::~nvelmo() = default;

void nvelmo::Command1_Click()
{
    std::array<bool, 6> ticked{};
    for (size_t i = 0; i < Check1.size(); ++i)
        ticked[i] = Check1[i]->isChecked();
    const bool anyTicked = std::any_of(ticked.begin(), ticked.end(), [](bool t) { return t; });

    // The date before the password, so a mistyped date does not cost the
    // password again; a date after today deletes what is still to come.
    std::optional<purge::Date> cutoff;
    if (anyTicked) {
        // toStdString converts to UTF-8, the encoding parseTypedDate receives.
        cutoff = purge::parseTypedDate(Text1[0]->text().toStdString());
        if (!cutoff) {
            main_.prompter().message(kInvalidDate);
            return;
        }
        if (*cutoff > today()
            && !main_.prompter().confirmDefaultNo(QString::fromStdString(futureCutoffQuestion(*cutoff)),
                                                  QString::fromUtf8(kFutureCutoffTitle))) {
            return;
        }
    }

    const std::optional<QString> typed = main_.prompter().askPassword(QString::fromUtf8(kPasswordPrompt),
                                                                            QString::fromUtf8(kPasswordTitle));
    repaintNow();  // where the input box was, before the password is checked
    // A cancelled box (nullopt) and a wrong password are treated alike: both are logged and shown
    // as kWrongPassword.
    if (!typed || !DeletionPassword(main_.appFolder()).matches(typed->toStdString())) {
        main_.log().write("Borrar Datos: clave incorrecta");
        main_.prompter().message(QString::fromUtf8(kWrongPassword));
        return;
    }

    // The category names come from the captions as shown, without "&".
    CategoryNames names;
    for (size_t i = 0; i < Check1.size(); ++i)
        names[i] = categoryName(Check1[i]).toStdString();

    // One log line for the whole command, written however it ends.
    std::string logLine = "Borrar Datos:";
    std::optional<archive::CreatedArchive> created;
    purge::PurgeReport report;
    setBusy(true);
    try {
        // A copy of a database another program is writing could be torn.
        if (const std::optional<purge::DatabaseInUse> inUse = main_.purger().findDatabaseInUse()) {
            main_.log().write(logLine + " " + inUse->message);
            fail(QString::fromStdString(inUse->message));
            return;
        }
        // An archive is never a copy of a database left half-changed; and
        // nothing is archived for a purge that could not start.
        purge::recoverDatabases(main_.appFolder());
        // The check runs before the archive is made, so a purge that cannot start leaves no
        // archive.
        if (anyTicked)
            main_.purger().checkDatabases();

        // The list is cleared so it ends up holding only this archive's files.
        List1->clear();
        created = archive::createArchive(main_.appFolder(), main_.archives(), [this](const archive::CopyProgress& p) {
            // Multiplying before dividing keeps integer precision: 250 of 1000 bytes gives 25. A
            // totalBytes of 0 gives 100 and avoids dividing by zero.
            const int percent = p.totalBytes ? static_cast<int>(p.bytesDone * 100 / p.totalBytes) : 100;
            // fileIndex is shown one-based, and the non-breaking space keeps "%" on the same line
            // as its number.
            showProgress(QStringLiteral("Copiando al histórico\n%1\narchivo %2 de %3\n%4\u00a0% copiado")
                             .arg(QString::fromStdString(p.file))
                             .arg(p.fileIndex + 1)
                             .arg(p.fileCount)
                             .arg(percent),
                         p.fileBytesDone == 0);
        });
        main_.showArchiveSelection();
        for (const std::string& file : created->files)
            List1->addItem(QString::fromStdString(file));
        logLine += " histórico " + created->number + " creado con " + std::to_string(created->files.size()) + " archivos;";

        if (anyTicked) {
            int shownCategory = -1;
            // shownCategory starts at -1, which matches no category, so the first report passes
            // true; a change of category passes true again.
            report = main_.purger().purge(ticked, *cutoff, [this, &shownCategory](const purge::PurgeProgress& p) {
                const bool newCategory = p.category != shownCategory;
                shownCategory = p.category;
                showProgress(QStringLiteral("Borrando %1\ntabla %2\nborrados: %3")
                                 .arg(categoryName(Check1[static_cast<size_t>(p.category)]))
                                 .arg(QString::fromStdString(p.table))
                                 .arg(p.deleted),
                             newCategory);
            });
            logLine += " borrado hasta " + formatDate(*cutoff) + ":";
            for (size_t i = 0; i < ticked.size(); ++i) {
                if (ticked[i])
                    logLine += " " + names[i] + " " + std::to_string(report.deleted[i]) + ";";
            }
        }
    } catch (const std::exception& error) {
        main_.showArchiveSelection();
        std::string shown = failureMessage(error).toStdString();
        const auto* purgeError = dynamic_cast<const purge::PurgeError*>(&error);
        // The stopped-purge message applies only when the archive was created and the PurgeError
        // carries a stop; earlier failures show the plain message.
        if (created && purgeError && purgeError->stop())
            shown = purgeStoppedMessage(shown, ticked, *purgeError->stop(), names, created->number);
        main_.log().write(failureLogText(logLine, shown, error));
        fail(QString::fromStdString(shown));
        return;
    }
    // The trailing ";" of the last entry is dropped; logLine always ends with one here.
    main_.log().write(logLine.substr(0, logLine.size() - 1));
    setBusy(false);
    main_.prompter().message(kDone);
    // What was done, once the user has acknowledged it.
    Label2->setText(QString::fromStdString(purgeSummary(created->number, ticked, report, names)));
}

void nvelmo::Command2_Click()
{
    close();
}

void nvelmo::setBusy(bool busy)
{
    // closeEvent reads busy_ to refuse closing.
    busy_ = busy;
    if (busy) {
        setCursor(Qt::WaitCursor);
        // Invalidating the timer lets the first progress after going busy show at once, whatever
        // the time.
        sinceShown_.invalidate();
        repaintNow();
    } else {
        unsetCursor();
        // Label2 is cleared when the busy state ends, so the summary must be set after
        // setBusy(false).
        Label2->clear();
    }
}

void nvelmo::fail(const QString& message)
{
    setBusy(false);
    // The busy state ends first, so the wait cursor is gone and Label2 is clear while the notice
    // is open.
    main_.prompter().message(message);
}

void nvelmo::showProgress(const QString& text, bool always)
{
    // With `always` false and reports at 0, 40 and 120 ms, the first is shown because the timer is
    // invalid, 40 is skipped as under 100, and 120 is shown.
    if (!always && sinceShown_.isValid() && sinceShown_.elapsed() < kProgressIntervalMs)
        return;
    sinceShown_.start();
    Label2->setText(text);
    // repaint() paints Label2 immediately instead of scheduling it; repaintNow then lets the other
    // pending paints through.
    Label2->repaint();
    repaintNow();
}

void nvelmo::repaintNow()
{
    // Lets the window system's paint requests through (a box closed or a
    // window moved over the dialog), never the user's input; closing is
    // refused while busy.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void nvelmo::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // QDialog would otherwise reject the dialog on Esc and close it.
        event->accept();  // no cancel button: Esc does nothing
        return;
    }
    QDialog::keyPressEvent(event);
}

void nvelmo::closeEvent(QCloseEvent* event)
{
    if (busy_) {
        // Ignoring the event keeps the dialog open; Command2_Click goes through close() and is
        // refused the same way until setBusy(false).
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace windows
