// historico.exe [CARPETA]
// historico.exe --cambiar-clave [CARPETA]
//
// The Windows program. The start (commands::Startup) reads the command line;
// the usage and the password change speak in the program's boxes, and
// otherwise the main window opens on the application folder and the message
// loop runs until it closes.
#include "commands/command_texts.h"
#include "commands/startup.h"
#include "ui/win32/look.h"
#include "ui/win32/main_window.h"
#include "ui/win32/password_box.h"
#include "ui/win32/utf16.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

// The arguments after the program's name, as UTF-8.
std::vector<std::string> arguments()
{
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; list && i < count; ++i)
        args.push_back(ui::win32::toUtf8(list[i]));
    if (list)
        LocalFree(list);
    return args;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    ui::win32::Win32Prompter prompter;
    const commands::Startup start(arguments(), commands::Startup::programFolder(nullptr));
    if (start.action() != commands::Startup::Action::OpenWindows)
        return start.runWithoutWindows(prompter, prompter);
    if (!start.folderReady(prompter))
        return 1;

    try {
        ui::win32::MainWindow mainWindow(start.appFolder(), prompter);
        mainWindow.show();
        ui::win32::runMessages([] { return false; });
    } catch (const std::exception& error) {
        ui::win32::showStartFailure(commands::failureMessage(error));
        return 1;
    }
    return 0;
}
