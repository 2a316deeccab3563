// historico.exe [CARPETA]
// historico.exe --cambiar-clave [CARPETA]
//
// The application folder is CARPETA when given, otherwise the program's own
// folder. The first form opens the main window on it and runs the message
// loop until the main window closes; the second sets a new deletion password
// for it, asked twice in the password box.
#include "os/system.h"
#include "commands/command_texts.h"
#include "commands/deletion_password.h"
#include "ui/window_texts.h"
#include "ui/win32/look.h"
#include "ui/win32/utf16.h"
#include "ui/win32/main_window.h"
#include "ui/win32/password_box.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace {

const char* const kUsage =
    "Uso: historico.exe [CARPETA]\n"
    "       historico.exe --cambiar-clave [CARPETA]\n\n"
    "CARPETA es la carpeta de la aplicación, la de las bases de datos; sin ella, la carpeta del programa.";

std::vector<std::wstring> arguments()
{
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args;
    for (int i = 1; list && i < count; ++i)
        args.emplace_back(list[i]);
    if (list)
        LocalFree(list);
    return args;
}

// Asks for the new password twice and stores it; the outcome is shown.
int changePassword(const std::filesystem::path& appFolder)
{
    using namespace ui;
    win32::Win32Prompter prompter;
    const std::optional<std::string> first = prompter.askPassword(kNewPasswordPrompt, kChangePasswordTitle);
    const std::optional<std::string> second =
        first ? prompter.askPassword(kRepeatPasswordPrompt, kChangePasswordTitle) : std::nullopt;
    if (!first || !second) {
        win32::showStartFailure(kPasswordAnswersMissing);
        return 1;
    }
    if (*first != *second) {
        win32::showStartFailure(kPasswordAnswersDiffer);
        return 1;
    }
    try {
        commands::DeletionPassword(appFolder).change(*first);
    } catch (const commands::PasswordError& error) {
        win32::showStartFailure(passwordNotChanged(error.what()));
        return 1;
    }
    prompter.message(passwordChanged(win32::toUtf8(commands::DeletionPassword::settingsFile(appFolder).wstring())));
    return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    std::vector<std::wstring> args = arguments();
    const bool changingPassword = !args.empty() && args[0] == L"--cambiar-clave";
    if (changingPassword)
        args.erase(args.begin());
    if (args.size() > 1 || (args.size() == 1 && (args[0].empty() || args[0][0] == L'-'))) {
        ui::win32::showStartFailure(kUsage);
        return 2;
    }

    std::error_code ec;
    const std::filesystem::path given = args.empty() ? os::executablePath().parent_path() : std::filesystem::path(args[0]);
    const std::filesystem::path appFolder = std::filesystem::absolute(given, ec).lexically_normal();
    if (!std::filesystem::is_directory(appFolder, ec)) {
        ui::win32::showStartFailure(
            ui::missingFolderMessage(ui::win32::toUtf8(appFolder.wstring())));
        return 1;
    }
    if (changingPassword)
        return changePassword(appFolder);

    try {
        ui::win32::Win32Prompter prompter;
        ui::win32::MainWindow mainWindow(appFolder, prompter);
        mainWindow.show();
        ui::win32::runMessages([] { return false; });
    } catch (const std::exception& error) {
        ui::win32::showStartFailure(commands::failureMessage(error));
        return 1;
    }
    return 0;
}
