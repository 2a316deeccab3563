// NewArchiveDialog: the new-archive dialog, "Nuevo Histórico" (the old
// program's form nvelmo), built from standard Win32 controls; it looks and
// behaves as the Qt dialog.
//
// The user ticks purge categories (Check1[0..5], the index is the category),
// types the cutoff date (Text1[0], at most 10 characters) and clicks
// "&Borrar Datos" (Command1), which makes the next archive and purges the
// ticked categories up to that date (Commands::archiveAndPurge), showing its
// progress in Label2; after "Borrado completo" Label2 shows what was done
// (and, after the compaction the controller may then offer, each
// database's size before and after).
// The dialog stays open with its ticks and date; "&Salir" (Command2) or the
// close box closes it, never while the command runs.
//
// Each opening is a new dialog: nothing ticked, the date empty, the caret in
// the date box. It is modal over the main window. Tab visits the date box,
// the six check boxes, "&Borrar Datos" and "&Salir"; neither button is the
// default (Enter) or cancel (Esc) button.
#pragma once

#include "commands/commands.h"

#include <windows.h>

#include <array>

namespace ui::win32 {

class NewArchiveDialog : public commands::CommandView {
public:
    // `commands` runs "&Borrar Datos"; `mainView`, the main window, shows
    // the archive list's selection; the dialog is modal over `owner`.
    NewArchiveDialog(commands::Commands& commands, commands::CommandView& mainView, HWND owner);
    ~NewArchiveDialog() override;
    NewArchiveDialog(const NewArchiveDialog&) = delete;
    NewArchiveDialog& operator=(const NewArchiveDialog&) = delete;

    // Shows the dialog modally, centred: the main window takes no input
    // until it closes. Returns once it has closed.
    void run();
    HWND window() const { return window_; }

    // Controls, named as the program names them.
    std::array<HWND, 4> Label1{};
    std::array<HWND, 6> Check1{};
    std::array<HWND, 1> Text1{};
    HWND Command1 = nullptr;  // "&Borrar Datos"
    HWND Command2 = nullptr;  // "&Salir"
    HWND List1 = nullptr;     // never visible: the files copied into the last archive
    HWND Label2 = nullptr;    // progress of "&Borrar Datos", then what it did

    // True while "&Borrar Datos" runs.
    bool busy() const { return busy_; }

    // CommandView: the busy pointer (Label2 cleared when it goes off);
    // progress in Label2, repainted at once; the files copied in List1; the
    // summary in Label2; the archive list's selection in the main window.
    void setBusy(bool busy) override;
    void showArchiveSelection() override;
    void showProgress(const std::string& text, bool always) override;
    void showCopiedFiles(const std::vector<std::string>& files) override;
    void showSummary(const std::string& text) override;
    void refresh() override;

    void Command1_Click();
    void Command2_Click();

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void layout(UINT dpi);

    commands::Commands& commands_;
    commands::CommandView& mainView_;
    HWND owner_;
    HWND window_ = nullptr;
    HFONT font_ = nullptr;
    HWND lastFocus_ = nullptr;
    bool open_ = true;
    bool busy_ = false;
};

}  // namespace ui::win32
