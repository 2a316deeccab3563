// MainWindow: the main window, "Pasar Datos a Histórico" (the old program's
// form velmo).
//
// Shows the archive list of the application folder (List1) and three
// commands: delete the selected archive (Command3), open the new-archive
// dialog (Command4), end the program (Command5). The list's context menu
// (mnuHistorico, by right click or the menu key on an entry) offers
// "Restaurar Histórico…" (mnuRestaurar): behind the deletion password and a
// question, the live databases are replaced by the archive's, after a new
// archive has kept them. It owns what lives for the whole run: the
// controller (Commands), with the archive list, the purger and the command log.
//
// When first shown, the window runs the controller's start (Commands::start):
// what an interrupted command left is finished, then the list is built. The
// list is rebuilt by Form_Activate when the new-archive dialog has closed;
// Qt's own activation events (the user coming back from another
// application) do not rebuild it. Every failure is shown as a message naming the operation and
// the file; the window stays usable.
//
// The window builds its controls and wires them; what the commands do is the
// controller's, to which the window is the view.
#pragma once

#include "commands/commands.h"

#include <QWidget>

#include <filesystem>

class QLabel;
class QListWidget;
class QMenu;
class QPushButton;

namespace ui::qt {

class MainWindow : public QWidget, public commands::CommandView {
    Q_OBJECT

public:
    // `sources` makes the purger's data sources; the Jet engine's by default.
    MainWindow(std::filesystem::path appFolder, commands::Prompter& prompter,
          purge::DataSourceFactory sources = purge::jetDataSourceFactory(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // Controls, named as the program names them.
    QLabel* Label2;
    QListWidget* List1;     // the archive list
    QPushButton* Command3;  // "&Borrar Histórico"
    QPushButton* Command4;  // "&Nuevo Histórico"
    QPushButton* Command5;  // "&Salir"
    QListWidget* List2;     // never visible: the folder list of the last rebuild
    QMenu* mnuHistorico;    // List1's context menu
    QAction* mnuRestaurar;  // "Restaurar Histórico…"

    commands::Commands& commands() { return commands_; }
    const std::filesystem::path& appFolder() const { return commands_.appFolder(); }
    archive::ArchiveList& archives() { return commands_.archives(); }
    commands::Prompter& prompter() { return commands_.prompter(); }

    // CommandView: the busy pointer over the window; List1 and List2 as the
    // archive list holds them now, or only List1's selection (archive
    // creation moves it to the last entry).
    void setBusy(bool busy) override;
    void showArchives() override;
    void showArchiveSelection() override;

public slots:
    void Form_Activate();
    void Command3_Click();
    void Command4_Click();
    void Command5_Click();
    // Shows mnuHistorico for the entry under `pos` (List1's viewport
    // coordinates), which it selects; from the keyboard (the menu key) for
    // the selected entry. No menu where there is no entry.
    void List1_ContextMenu(const QPoint& pos, bool fromKeyboard);
    void mnuRestaurar_Click();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    commands::Commands commands_;
    bool shownOnce_ = false;
    bool showingList_ = false;  // List1 is being refilled: its signals are ours
};

}  // namespace ui::qt
