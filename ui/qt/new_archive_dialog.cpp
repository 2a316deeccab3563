/*
 * Builds the modal new-archive dialog's controls, places them in twips and wires its two buttons,
 * then serves as the CommandView through which Commands::archiveAndPurge reports back. A click on
 * Command1 hands the six ticks, the date text and the dialog itself to the controller, which then
 * reports through setBusy, showProgress, showCopiedFiles and showSummary. busy_ is the state these
 * share: while it is set, the cursor waits and closeEvent refuses to close. refresh lets the
 * window system's paint requests through during the command.
 */
#include "ui/qt/new_archive_dialog.h"

#include "ui/window_texts.h"
#include "ui/qt/look.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>


namespace ui::qt {

// CustomizeWindowHint with only the title, system menu and close hints leaves the frame without
// minimise, maximise or help buttons.
NewArchiveDialog::NewArchiveDialog(commands::Commands& commands, commands::CommandView& mainView, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                               | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      commands_(commands),
      mainView_(mainView)
{
    setObjectName(QStringLiteral("nvelmo"));
    setWindowTitle(QString::fromUtf8(kNewArchiveTitle));
    setWindowIcon(programIcon());
    setFont(windowFont());
    setModal(true);

    // Label1 and Check1 are filled by index, so kNewArchiveLabels needs at least four entries and
    // categoryCaption(i) is the caption of category i; object names such as Label1(2) mirror the
    // array slots.
    for (size_t i = 0; i < Label1.size(); ++i) {
        Label1[i] = new QLabel(QString::fromUtf8(kNewArchiveLabels[i]), this);
        Label1[i]->setObjectName(QStringLiteral("Label1(%1)").arg(i));
    }
    for (size_t i = 0; i < Check1.size(); ++i) {
        Check1[i] = new QCheckBox(QString::fromStdString(categoryCaption(i)), this);
        Check1[i]->setObjectName(QStringLiteral("Check1(%1)").arg(i));
    }
    Text1[0] = new QLineEdit(this);
    Text1[0]->setObjectName(QStringLiteral("Text1(0)"));
    // The cutoff date box accepts at most ten characters.
    Text1[0]->setMaxLength(10);
    Command1 = makeButton(this, "Command1", QString::fromUtf8(kPurgeButton));
    Command2 = makeButton(this, "Command2", QString::fromUtf8(kCloseDialogButton));

    List1 = new QListWidget(this);
    List1->setObjectName(QStringLiteral("List1"));
    // The list takes the application font, not the dialog's windowFont() set above.
    List1->setFont(QApplication::font());
    List1->hide();

    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The client size is set first, then each control is put at its rectangle or corner from
    // new_archive_layout.
    setClientSizeInTwips(this, new_archive_layout::kClient);
    for (size_t i = 0; i < Label1.size(); ++i)
        placeLabelInTwips(Label1[i], new_archive_layout::kLabel1[i]);
    for (size_t i = 0; i < Check1.size(); ++i)
        placeInTwips(Check1[i], new_archive_layout::kCheck1[i]);
    placeInTwips(Text1[0], new_archive_layout::kText1);
    placeInTwips(Command1, new_archive_layout::kCommand1);
    placeInTwips(Command2, new_archive_layout::kCommand2);
    placeInTwips(List1, new_archive_layout::kList1);
    placeInTwips(Label2, new_archive_layout::kLabel2);

    // Tab runs through the date box, the six boxes in index order, Command1 and then Command2;
    // Check1[5] is the last of the six.
    setTabOrder(Text1[0], Check1[0]);
    for (size_t i = 1; i < Check1.size(); ++i)
        setTabOrder(Check1[i - 1], Check1[i]);
    setTabOrder(Check1[5], Command1);
    setTabOrder(Command1, Command2);
    Text1[0]->setFocus();

    connect(Command1, &QPushButton::clicked, this, &NewArchiveDialog::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &NewArchiveDialog::Command2_Click);

    centreOnScreen(this);
}

NewArchiveDialog::~NewArchiveDialog() = default;

void NewArchiveDialog::Command1_Click()
{
    // The ticks are copied by index, so ticked[i] is category i; passing *this as the view makes
    // the controller's progress and summary land in this dialog.
    std::array<bool, 6> ticked{};
    for (size_t i = 0; i < Check1.size(); ++i)
        ticked[i] = Check1[i]->isChecked();
    commands_.archiveAndPurge(ticked, Text1[0]->text().toStdString(), *this);
}

void NewArchiveDialog::Command2_Click()
{
    close();
}

void NewArchiveDialog::setBusy(bool busy)
{
    busy_ = busy;
    if (busy) {
        // refresh lets the wait cursor show before the command's work goes on.
        setCursor(Qt::WaitCursor);
        refresh();
    } else {
        unsetCursor();
        // Going idle empties Label2 of whatever it last showed.
        Label2->clear();
    }
}

void NewArchiveDialog::showArchiveSelection()
{
    // Forwards to the main window, where the archive list is.
    mainView_.showArchiveSelection();
}

void NewArchiveDialog::showProgress(const std::string& text, bool)
{
    Label2->setText(QString::fromStdString(text));
    // repaint draws the label at once instead of queueing an update, so each progress text shows
    // while the command runs.
    Label2->repaint();
    refresh();
}

void NewArchiveDialog::showCopiedFiles(const std::vector<std::string>& files)
{
    List1->clear();
    for (const std::string& file : files)
        List1->addItem(QString::fromStdString(file));
}

void NewArchiveDialog::showSummary(const std::string& text)
{
    Label2->setText(QString::fromStdString(text));
}

void NewArchiveDialog::refresh()
{
    // Lets the window system's paint requests through (a box closed or a
    // window moved over the dialog), never the user's input; closing is
    // refused while busy.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void NewArchiveDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();  // no cancel button: Esc does nothing
        return;
    }
    QDialog::keyPressEvent(event);
}

void NewArchiveDialog::closeEvent(QCloseEvent* event)
{
    // Both Command2's close() and the close box arrive here, so neither closes the dialog while
    // busy_ is set.
    if (busy_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace ui::qt
