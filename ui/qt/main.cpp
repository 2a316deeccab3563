// historico [CARPETA]
// historico --cambiar-clave [CARPETA]
//
// The Qt program. The start (commands::Startup) reads the command line; the
// usage and the password change speak on the console, and otherwise the
// main window opens on the application folder.
#include "commands/console_prompter.h"
#include "commands/startup.h"
#include "ui/qt/look.h"
#include "ui/qt/main_window.h"
#include "ui/qt/password_box.h"

#include <QApplication>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const commands::Startup start(std::vector<std::string>(argv + 1, argv + argc),
                                  commands::Startup::programFolder(argv[0]));
    if (start.action() != commands::Startup::Action::OpenWindows) {
        commands::ConsolePrompter console(std::cin, std::cout, std::cerr);
        return start.runWithoutWindows(console, console);
    }

    QApplication app(argc, argv);
    ui::qt::registerTahoma();
    QApplication::setWindowIcon(ui::qt::programIcon());
    ui::qt::QtPrompter prompter;
    if (!start.folderReady(prompter))
        return 1;
    ui::qt::MainWindow mainWindow(start.appFolder(), prompter);
    mainWindow.show();
    return app.exec();
}
