// historico [CARPETA]
// historico --cambiar-clave [CARPETA]
//
// The application folder is CARPETA when given, otherwise the program's own
// folder. The first form opens the main window on it; the second sets a new
// deletion password for it, asked twice on the console.
#include "ui/qt/change_password.h"
#include "os/system.h"
#include "ui/window_texts.h"
#include "ui/qt/look.h"
#include "ui/qt/password_box.h"
#include "ui/qt/main_window.h"

#include <QApplication>
#include <QMessageBox>

#include <filesystem>
#include <iostream>

namespace {

const char* const kUsage =
    "Uso: historico [CARPETA]\n"
    "     historico --cambiar-clave [CARPETA]\n"
    "CARPETA es la carpeta de la aplicación, la de las bases de datos; sin ella, la carpeta del programa.\n";

std::filesystem::path programFolder(const char* argv0)
{
    std::filesystem::path self = os::executablePath();
    std::error_code ec;
    if (self.empty())
        self = std::filesystem::absolute(argv0, ec);
    return self.parent_path();
}

}  // namespace

int main(int argc, char** argv)
{
    bool changePassword = false;
    std::optional<std::filesystem::path> folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cambiar-clave" && !changePassword && !folder) {
            changePassword = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            std::cerr << "Opción desconocida: " << arg << "\n" << kUsage;
            return 2;
        } else if (!folder) {
            folder = arg;
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    std::error_code ec;
    const std::filesystem::path appFolder =
        std::filesystem::absolute(folder ? *folder : programFolder(argv[0]), ec).lexically_normal();
    const bool folderExists = std::filesystem::is_directory(appFolder, ec);
    const std::string missingFolder = ui::missingFolderMessage(appFolder.string());

    if (changePassword) {
        if (!folderExists) {
            std::cerr << missingFolder << "\n";
            return 1;
        }
        return historico::runChangePassword(appFolder, std::cin, std::cout, std::cerr);
    }

    QApplication app(argc, argv);
    ui::qt::registerTahoma();
    QApplication::setWindowIcon(ui::qt::programIcon());

    if (!folderExists) {
        QMessageBox box(QMessageBox::Critical, QString::fromUtf8(ui::kApplicationTitle),
                        QString::fromStdString(missingFolder));
        box.addButton(QString::fromUtf8(ui::kOkButton), QMessageBox::AcceptRole);
        box.exec();
        return 1;
    }

    ui::qt::QtPrompter prompter;
    ui::qt::MainWindow mainWindow(appFolder, prompter);
    mainWindow.show();
    return app.exec();
}
