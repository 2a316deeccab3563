// MainWindow: the main window, "Pasar Datos a Histórico" (the old program's
// form velmo), built from standard Win32 controls; it looks and behaves as
// the Qt main window.
//
// Shows the archive list of the application folder (List1, pale yellow) and
// three commands: delete the selected archive (Command3), open the
// new-archive dialog (Command4), end the program (Command5). The list's
// context menu (mnuHistorico, by right click on an entry or the menu key)
// offers "Restaurar Histórico…" (mnuRestaurar). Tab and the access keys
// (Alt+B, Alt+N, Alt+S) go through the dialog manager; no button is the
// default or the cancel button, so Enter and Esc do nothing here.
//
// Once shown, the window runs the controller's start (Commands::start): what
// an interrupted command left is finished, then the list is built;
// Form_Activate rebuilds it when the new-archive dialog has closed, never
// when the user comes back from another application. The window owns what lives for the whole run:
// the controller (Commands). It builds and wires its controls; what the
// commands do is the controller's, to which the window is the view.
#pragma once

#include "commands/commands.h"

#include <windows.h>

#include <filesystem>

namespace ui::win32 {

class MainWindow : public commands::CommandView {
public:
    // `sources` makes the purger's data sources; the Jet engine's by default.
    MainWindow(std::filesystem::path appFolder, commands::Prompter& prompter,
          purge::DataSourceFactory sources = purge::jetDataSourceFactory());
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Shows the window centred; the controller's start (recovery, then the
    // list) runs from the message loop once it is on screen.
    void show();
    HWND window() const { return window_; }

    // Controls, named as the program names them.
    HWND Label2 = nullptr;
    HWND List1 = nullptr;     // the archive list
    HWND Command3 = nullptr;  // "&Borrar Histórico"
    HWND Command4 = nullptr;  // "&Nuevo Histórico"
    HWND Command5 = nullptr;  // "&Salir"
    HWND List2 = nullptr;     // never visible: the folder list of the last rebuild
    HMENU mnuHistorico = nullptr;  // List1's context menu: "Restaurar Histórico…"

    commands::Commands& commands() { return commands_; }

    // CommandView: the busy pointer over the window; List1 and List2 as the
    // archive list holds them now, or only List1's selection.
    void setBusy(bool busy) override;
    void showArchives() override;
    void showArchiveSelection() override;

    void Form_Activate();
    void Command3_Click();
    void Command4_Click();
    void Command5_Click();
    // `at`: where the menu was asked for, in screen coordinates; (-1, -1)
    // from the keyboard, for the selected entry. A right click selects the
    // entry under it; where there is no entry there is no menu.
    void List1_ContextMenu(POINT at);
    void mnuRestaurar_Click();

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    // Font, positions and row height for `dpi`.
    void layout(UINT dpi);
    // With more archives than List1 shows, its scroll bar takes part of the
    // entries' width: when the widest entry no longer fits a pixel in from
    // each side, List1 gets the window font not bold (and, if that is not
    // enough, narrowed a pixel at a time), as the Qt window's entries fit
    // beside its own scroll bar; otherwise the window font itself.
    void fitListFont();

    commands::Commands commands_;
    HWND window_ = nullptr;
    HFONT font_ = nullptr;
    HBRUSH listBrush_ = nullptr;
    HFONT narrowListFont_ = nullptr;  // List1's font beside its scroll bar, when the window font is too wide
    HWND lastFocus_ = nullptr;
    bool busy_ = false;
};

}  // namespace ui::win32
