// NewArchiveDialog: the new-archive dialog, "Nuevo Histórico" (the old
// program's form nvelmo).
//
// The user ticks purge categories (Check1[0..5], the index is the category),
// types the cutoff date (Text1[0]) and clicks "&Borrar Datos" (Command1),
// which makes the next archive and purges the ticked categories up to that
// date (Commands::archiveAndPurge says in which steps), showing its progress
// in Label2. After "Borrado completo" Label2 shows the archive made and the
// records deleted per category; after the compaction the controller may
// then offer, each database's size before and after. The dialog stays open with its ticks and
// date; "&Salir" (Command2) or the close box closes it, never while the
// command runs.
//
// Each opening is a new dialog: nothing ticked, the date empty, the caret in
// the date box. Neither button is the default (Enter) or cancel (Esc) button.
//
// The dialog builds its controls and wires them; what the command does is the
// controller's, to which the dialog is the view.
#pragma once

#include "commands/commands.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace ui::qt {

class NewArchiveDialog : public QDialog, public commands::CommandView {
    Q_OBJECT

public:
    // `commands` runs "&Borrar Datos"; `mainView`, the main window, shows
    // the archive list's selection; the dialog is modal over `parent`.
    NewArchiveDialog(commands::Commands& commands, commands::CommandView& mainView, QWidget* parent);
    ~NewArchiveDialog() override;

    // Controls, named as the program names them.
    std::array<QLabel*, 4> Label1;
    std::array<QCheckBox*, 6> Check1;
    std::array<QLineEdit*, 1> Text1;
    QPushButton* Command1;  // "&Borrar Datos"
    QPushButton* Command2;  // "&Salir"
    QListWidget* List1;     // never visible: the files copied into the last archive
    QLabel* Label2;         // progress of "&Borrar Datos", then what it did

    // True while "&Borrar Datos" runs.
    bool busy() const { return busy_; }

    // CommandView: the busy pointer (Label2 cleared when it goes off);
    // progress in Label2, repainted without handling input; the files
    // copied in List1; the summary
    // in Label2; the archive list's selection in the main window.
    void setBusy(bool busy) override;
    void showArchiveSelection() override;
    void showProgress(const std::string& text, bool always) override;
    void showCopiedFiles(const std::vector<std::string>& files) override;
    void showSummary(const std::string& text) override;
    void refresh() override;

public slots:
    void Command1_Click();
    void Command2_Click();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    commands::Commands& commands_;
    commands::CommandView& mainView_;
    bool busy_ = false;
};

}  // namespace ui::qt
