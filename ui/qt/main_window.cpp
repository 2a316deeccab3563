/*
 * Builds the main window's controls, places them in twips from main_layout and forwards each
 * command to the Commands controller, which the window serves as CommandView through setBusy,
 * showArchives and showArchiveSelection. Selection flows both ways: user changes in List1 go to
 * archives().select, and showArchiveSelection pushes the controller's selection into List1, with
 * showingList_ keeping those changes from being sent back. The controller's start runs once,
 * deferred until the first show. The context menu is driven by an event filter on List1 and its
 * viewport.
 */
#include "ui/qt/main_window.h"

#include "commands/command_texts.h"
#include "ui/window_texts.h"
#include "ui/qt/look.h"
#include "ui/qt/new_archive_dialog.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>

namespace ui::qt {

namespace {

// Rows tall enough for the accents of capitals (Á).
class ArchiveRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Only the height is replaced, converted at the resolution of the list's screen; the width
        // stays Qt's own.
        size.setHeight(twipsToPixels(main_layout::kList1RowHeight, logicalDpiOf(option.widget)));
        return size;
    }
};

}  // namespace

// CustomizeWindowHint switches off the default title-bar buttons, so the window has a title, a
// system menu and a close button but no minimise or maximise.
MainWindow::MainWindow(std::filesystem::path appFolder, commands::Prompter& prompter, purge::DataSourceFactory sources,
             QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint),
      commands_(std::move(appFolder), prompter, std::move(sources))
{
    setObjectName(QStringLiteral("velmo"));
    setWindowTitle(QString::fromUtf8(kMainWindowTitle));
    setWindowIcon(programIcon());
    setFont(windowFont());

    Label2 = new QLabel(QString::fromUtf8(kArchiveListLabel), this);
    Label2->setObjectName(QStringLiteral("Label2"));

    List1 = new QListWidget(this);
    List1->setObjectName(QStringLiteral("List1"));
    List1->setSelectionMode(QAbstractItemView::SingleSelection);
    // The delegate is parented to List1 and is deleted with it.
    List1->setItemDelegate(new ArchiveRowDelegate(List1));
    QPalette pale = List1->palette();
    pale.setColor(QPalette::Base, QColor(255, 255, 192));
    List1->setPalette(pale);

    Command3 = makeButton(this, "Command3", QString::fromUtf8(kDeleteArchiveButton));
    Command4 = makeButton(this, "Command4", QString::fromUtf8(kNewArchiveButton));
    Command5 = makeButton(this, "Command5", QString::fromUtf8(kExitButton));

    List2 = new QListWidget(this);
    List2->setObjectName(QStringLiteral("List2"));
    List2->hide();

    mnuHistorico = new QMenu(this);
    mnuHistorico->setObjectName(QStringLiteral("mnuHistorico"));
    mnuRestaurar = mnuHistorico->addAction(QString::fromUtf8(commands::kRestoreCommand));
    mnuRestaurar->setObjectName(QStringLiteral("mnuRestaurar"));
    // The list's own context menu events: a right click reaches its viewport,
    // the menu key the list itself.
    List1->installEventFilter(this);
    List1->viewport()->installEventFilter(this);

    // The client size is fixed before the children are placed, and centring is done last so that
    // frameGeometry reflects that size.
    setClientSizeInTwips(this, main_layout::kClient);
    placeLabelInTwips(Label2, main_layout::kLabel2);
    placeInTwips(List1, main_layout::kList1);
    placeInTwips(Command3, main_layout::kCommand3);
    placeInTwips(Command4, main_layout::kCommand4);
    placeInTwips(Command5, main_layout::kCommand5);
    placeInTwips(List2, main_layout::kList2);

    setTabOrder(List1, Command3);
    setTabOrder(Command3, Command4);
    setTabOrder(Command4, Command5);

    // This is ignored while showingList_ is set, so refills and reselection by the controller are
    // not sent back to select; an empty selection is passed as -1.
    connect(List1, &QListWidget::itemSelectionChanged, this, [this] {
        if (showingList_)
            return;
        const QList<QListWidgetItem*> selected = List1->selectedItems();
        commands_.archives().select(selected.isEmpty() ? -1 : List1->row(selected.front()));
    });
    connect(Command3, &QPushButton::clicked, this, &MainWindow::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &MainWindow::Command4_Click);
    connect(Command5, &QPushButton::clicked, this, &MainWindow::Command5_Click);
    connect(mnuRestaurar, &QAction::triggered, this, &MainWindow::mnuRestaurar_Click);

    centreOnScreen(this);
}

MainWindow::~MainWindow() = default;

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // shownOnce_ limits the start to the first show; later shows skip it.
    if (shownOnce_)
        return;
    shownOnce_ = true;
    // Once the window is on screen, so that the start's busy pointer and
    // messages have a window: recovery at start, then the list.
    QTimer::singleShot(0, this, [this] { commands_.start(*this); });
}

void MainWindow::Form_Activate()
{
    commands_.rebuildArchives(*this);
}

void MainWindow::Command3_Click()
{
    commands_.deleteSelectedArchive(*this);
}

void MainWindow::Command4_Click()
{
    {
        // The dialog lives in its own block, so it is destroyed before the window is reactivated
        // and the list rebuilt.
        NewArchiveDialog dialog(commands_, *this, this);
        dialog.exec();
    }
    activateWindow();
    Form_Activate();
}

void MainWindow::Command5_Click()
{
    // All top-level windows are closed first; quit then ends the event loop, so app.exec in main
    // returns.
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The event is consumed by returning true, so Qt's default context-menu handling does not also
    // run.
    if (event->type() == QEvent::ContextMenu && (watched == List1 || watched == List1->viewport())) {
        auto* menu = static_cast<QContextMenuEvent*>(event);
        const bool fromKeyboard = menu->reason() == QContextMenuEvent::Keyboard;
        // A mouse position is mapped from the watched widget into viewport coordinates, which
        // removes List1's frame offset when the event came to List1 itself. A keyboard request
        // passes an empty point, which is then not used.
        List1_ContextMenu(fromKeyboard ? QPoint() : List1->viewport()->mapFrom(static_cast<QWidget*>(watched), menu->pos()),
                          fromKeyboard);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::List1_ContextMenu(const QPoint& pos, bool fromKeyboard)
{
    // From the keyboard the current item is used only if it is selected; a right click takes the
    // item under the pointer, and empty space gives none.
    QListWidgetItem* item = fromKeyboard ? List1->currentItem() : List1->itemAt(pos);
    if (!item || (fromKeyboard && !item->isSelected()))
        return;
    // Selecting the entry emits itemSelectionChanged while showingList_ is false, so the
    // controller's selection follows the click.
    List1->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
    List1->scrollToItem(item);
    // A keyboard menu opens at the entry's bottom-left corner and a mouse menu at the click; both
    // are viewport points mapped to screen coordinates.
    const QPoint where = fromKeyboard ? List1->visualItemRect(item).bottomLeft() : pos;
    mnuHistorico->popup(List1->viewport()->mapToGlobal(where));
}

void MainWindow::mnuRestaurar_Click()
{
    commands_.restoreSelectedArchive(*this);
}

void MainWindow::setBusy(bool busy)
{
    if (busy)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

void MainWindow::showArchives()
{
    // The flag covers clear and addItem, which can change the selection; it is reset before
    // showArchiveSelection, which sets it again itself.
    showingList_ = true;
    List1->clear();
    const archive::ArchiveList& archives = commands_.archives();
    for (int i = 0; i < archives.count(); ++i)
        List1->addItem(QString::fromStdString(archives.text(i)));
    List2->clear();
    for (const std::string& folder : archives.folders())
        List2->addItem(QString::fromStdString(folder));
    showingList_ = false;
    showArchiveSelection();
}

void MainWindow::showArchiveSelection()
{
    showingList_ = true;
    const int selected = commands_.archives().selectedIndex();
    // An index outside 0 to count - 1, including -1 for no selection, clears both the selection
    // and the current item, so the menu key then finds no entry.
    if (selected >= 0 && selected < List1->count()) {
        List1->setCurrentRow(selected, QItemSelectionModel::ClearAndSelect);
        List1->scrollToItem(List1->item(selected));
    } else {
        List1->clearSelection();
        List1->setCurrentItem(nullptr);
    }
    showingList_ = false;
}

}  // namespace ui::qt
